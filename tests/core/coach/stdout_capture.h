#pragma once

#include <QByteArray>
#include <QTemporaryFile>

namespace tvm::test {

// Sends everything written to standard output (the console lines) into a temporary file
// while it lives; text() gives what was written so far.
class StdoutCapture final
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    QByteArray text();

private:
    QTemporaryFile file_;
    int saved_fd_ = -1;
};

} // namespace tvm::test

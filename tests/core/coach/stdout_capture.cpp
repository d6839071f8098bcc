/*
 * Points the process's stdout descriptor at a temporary file for the object's lifetime, flushing
 * stdio before each switch so buffered text lands on the side it was written for.
 */
#include "stdout_capture.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace tvm::test {

StdoutCapture::StdoutCapture()
{
    if (!file_.open())
        return;
    std::fflush(stdout);
    saved_fd_ = ::dup(STDOUT_FILENO);
    ::dup2(int(file_.handle()), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    if (saved_fd_ < 0)
        return;
    std::fflush(stdout);
    ::dup2(saved_fd_, STDOUT_FILENO);
    ::close(saved_fd_);
}

QByteArray StdoutCapture::text()
{
    std::fflush(stdout);
    // A second handle reads from the start of the file and leaves the write position alone.
    QFile reader(file_.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return {};
    return reader.readAll();
}

} // namespace tvm::test

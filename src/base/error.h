#pragma once

#include <QString>

#include <stdexcept>

namespace tvm {

// A failure that carries the message the user (or the console) is to see.
// Modules throw it; the main window catches it where the user acted.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message)
        : std::runtime_error(message.toStdString())
        , message_(message)
    {}

    const QString &message() const noexcept { return message_; }

private:
    QString message_;
};

// The message of any exception, as text.
inline QString error_text(const std::exception &e)
{
    if (const auto *err = dynamic_cast<const Error *>(&e))
        return err->message();
    return QString::fromUtf8(e.what());
}

} // namespace tvm

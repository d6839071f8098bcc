#pragma once

#include <QByteArray>

namespace tvm {

// The platform's line separator for text files the user may open: CRLF on Windows, LF elsewhere.
QByteArray platform_line_end();

} // namespace tvm

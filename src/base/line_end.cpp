/*
 * Picks the line separator at compile time from the target platform.
 */
#include "line_end.h"

namespace tvm {

QByteArray platform_line_end()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

} // namespace tvm

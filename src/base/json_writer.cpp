/*
 * Converts between JSON values and bytes, turning the library's exceptions into tvm::Error so that
 * callers have a single error type to handle.
 */
#include "json_writer.h"

#include "error.h"
#include "line_end.h"

namespace tvm {

QByteArray to_json_bytes(const nlohmann::ordered_json &value, JsonLineEnds line_ends)
{
    std::string text;
    try {
        // The last argument asks for ASCII output; with the default error handler, dump throws on
        // a string that is not valid UTF-8.
        text = value.dump(2, ' ', true);
    } catch (const nlohmann::json::exception &e) {
        throw Error(QStringLiteral("Could not write JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    QByteArray bytes = QByteArray::fromStdString(text);
    if (line_ends == JsonLineEnds::Platform) {
        // With every non-ASCII and control character escaped, each LF left is a line break.
        const QByteArray separator = platform_line_end();
        if (separator != "\n")
            bytes.replace('\n', separator);
        bytes += separator;
    }
    return bytes;
}

nlohmann::ordered_json parse_json_bytes(const QByteArray &bytes)
{
    try {
        // The explicit end pointer makes the parser stop at size(), with no reliance on a
        // terminating zero.
        return nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception &e) {
        throw Error(QString::fromUtf8(e.what()));
    }
}

} // namespace tvm

#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace tvm {

// How the lines of a JSON document end.
enum class JsonLineEnds {
    Lf, // LF between lines on every platform, nothing after the closing bracket
    Platform, // the platform's line separator between lines and after the last one
};

// A JSON document as pure-ASCII UTF-8 bytes: two-space indentation, keys in insertion order,
// ": " after keys, "[]" and "{}" for empty containers, non-ASCII characters as \u escapes
// (surrogate pairs beyond the BMP) and floats in the shortest form that reads back the same
// (1.0 stays 1.0). Throws tvm::Error for a string that is not valid UTF-8.
QByteArray to_json_bytes(const nlohmann::ordered_json &value,
                         JsonLineEnds line_ends = JsonLineEnds::Lf);

// Parses UTF-8 JSON text, keeping the order of keys. Throws tvm::Error with the parser's
// message on malformed input.
nlohmann::ordered_json parse_json_bytes(const QByteArray &bytes);

} // namespace tvm

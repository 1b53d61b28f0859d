#pragma once

// The canonical JSON text that approval digests and packet keys are computed over: ", " and ": "
// separators, every non-ASCII character as \uXXXX (lowercase hex, surrogate pairs above the basic plane),
// integers in decimal, reals in their shortest round-trip form with ".0" on whole reals.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pellory {

// Deepest nesting of arrays and objects that parse_json accepts. Our own files never come near it; the
// bound keeps a hostile file or reply from exhausting the stack of the code that walks, copies or prints it.
inline constexpr int MAX_JSON_DEPTH = 256;

// nlohmann::ordered_json::parse with nesting bounded by MAX_JSON_DEPTH. Text nested deeper is a parse
// error like any other: Json::parse_error is thrown, or with `allow_exceptions` false a discarded value is
// returned.
nlohmann::ordered_json parse_json(std::string_view text, bool allow_exceptions = true);

std::string canonical_json(const nlohmann::ordered_json& value);
// The shortest text that reads back to the same double, in the usual repr rules ("0.25", "1e-05", "1.0").
std::string real_text(double value);
// Lowercase hexadecimal SHA-256 of bytes.
QString sha256_hex(const QByteArray& bytes);

}  // namespace pellory

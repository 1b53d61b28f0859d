#pragma once

// The canonical JSON text that approval digests and packet keys are computed over: ", " and ": "
// separators, every non-ASCII character as \uXXXX (lowercase hex, surrogate pairs above the basic plane),
// integers in decimal, reals in their shortest round-trip form with ".0" on whole reals.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace pellory {

std::string canonical_json(const nlohmann::ordered_json& value);
// The shortest text that reads back to the same double, in the usual repr rules ("0.25", "1e-05", "1.0").
std::string real_text(double value);
// Lowercase hexadecimal SHA-256 of bytes.
QString sha256_hex(const QByteArray& bytes);

}  // namespace pellory

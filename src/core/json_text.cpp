/*
 * Reads JSON with a nesting limit and writes values as one fixed ASCII text, so that the same
 * value gives the same bytes to hash. canonical_json walks a value recursively through write,
 * which passes strings to write_string and reals to real_text. Object members come out in their
 * stored order, so the same members in another order give another text. The recursion goes as deep
 * as the value does, which parse_json keeps within MAX_JSON_DEPTH.
 */
#include "core/json_text.h"

#include <QCryptographicHash>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace pellory {

nlohmann::ordered_json parse_json(std::string_view text, bool allow_exceptions) {
    using Json = nlohmann::ordered_json;
    // A private type that nlohmann does not catch, so throwing it leaves the parser at once, even
    // when allow_exceptions is false.
    struct TooDeep {};
    // The callback sees every opening bracket with the depth it opens at, before anything below is read.
    const Json::parser_callback_t bound = [](int depth, Json::parse_event_t event, Json&) {
        // The outermost bracket opens at depth 0. With a limit of 256, the 256th nested bracket
        // opens at 255 and passes, and the 257th opens at 256 and stops the parse.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= MAX_JSON_DEPTH)
            throw TooDeep{};
        // True keeps the element; false would drop it from the result.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), bound, allow_exceptions);
    } catch (const TooDeep&) {
        // The same result that nlohmann gives for a syntax error in this mode, so callers need one
        // is_discarded() check.
        if (!allow_exceptions) return Json(Json::value_t::discarded);
        throw Json::parse_error::create(
            101, 0, "nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep", nullptr);
    }
}

std::string real_text(double value) {
    // Handled before the digit work below, which relies on an exponent that to_chars does not
    // write for NaN or infinity.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest digits in scientific form: "d.ddde±XX".
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back to the same double.
    // The longest case has a sign, 17 digits, a point and a three-digit exponent, 24 characters in
    // all, so the buffer suffices.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, end);
    const bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const auto e_pos = sci.find('e');
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    std::string digits = sci.substr(0, e_pos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());

    std::string out;
    // 0.0001 is the smallest power of ten written plainly, and 1e16 the first written with an
    // exponent.
    if (exponent >= -4 && exponent < 16) {
        // Plain notation.
        if (exponent < 0) {
            // 0.00025 has digits "25" and exponent -4, so three zeros go between the point and the
            // digits.
            out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exponent + 1) {
            // 1500 has digits "15" and exponent 3: two zeros fill it up to four places, giving
            // "1500.0".
            out = digits +
                  std::string(static_cast<size_t>(exponent + 1 - static_cast<int>(digits.size())), '0') +
                  ".0";
        } else {
            // 24.5 has digits "245" and exponent 1, so the point goes after two digits.
            out = digits.substr(0, static_cast<size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<size_t>(exponent + 1));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char exp[16];
        // At least two exponent digits are written, as in "1e-05"; larger exponents use three, as
        // in "1e+100".
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    }
    if (negative) out.insert(out.begin(), '-');
    return out;
}

namespace {

void write_string(std::string& out, const std::string& utf8) {
    out += '"';
    const QString text = QString::fromStdString(utf8);
    char buf[8];
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    // UTF-16 code units: characters above the basic plane come out as surrogate pairs.
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                }
        }
    }
    out += '"';
}

void write(std::string& out, const nlohmann::ordered_json& v) {
    // The stored number type decides the text: integer 1 gives "1" and real 1.0 gives "1.0", so
    // the two hash differently.
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::null:
            out += "null";
            break;
        case nlohmann::ordered_json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case nlohmann::ordered_json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case nlohmann::ordered_json::value_t::number_unsigned:
            // Read as unsigned so that values above the signed 64-bit maximum keep their digits.
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case nlohmann::ordered_json::value_t::number_float:
            out += real_text(v.get<double>());
            break;
        case nlohmann::ordered_json::value_t::string:
            write_string(out, v.get_ref<const std::string&>());
            break;
        case nlohmann::ordered_json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                write(out, item);
            }
            out += ']';
            break;
        }
        case nlohmann::ordered_json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                write_string(out, key);
                out += ": ";
                write(out, item);
            }
            out += '}';
            break;
        }
        // Binary and discarded values end up here.
        default:
            out += "null";
    }
}

}  // namespace

std::string canonical_json(const nlohmann::ordered_json& value) {
    std::string out;
    write(out, value);
    return out;
}

QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace pellory

#pragma once

// Exact decimal numbers for money, rates, token counts and prices: {sign, integer coefficient, exponent}
// on GMP, with the rules of the common decimal arithmetic (28 significant digits, half-even rounding).
// No binary floating point ever holds an amount.

#include <gmpxx.h>

#include <QString>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace pellory {

class Decimal {
public:
    enum class Rounding { HalfEven, HalfUp, Down, Up, Ceiling, Floor };
    static constexpr int PRECISION = 28;

    Decimal();                      // 0
    Decimal(long long value);       // NOLINT: exact integers convert implicitly
    Decimal(int value) : Decimal(static_cast<long long>(value)) {}  // NOLINT

    // Parses decimal text in the common syntax ("24.50", "-3", "1e-5", " 7 " is NOT trimmed).
    // NaN, infinities and anything that is not a number give nullopt.
    static std::optional<Decimal> parse(std::string_view text);
    static std::optional<Decimal> parse(const QString& text);

    // Rounds to `places` digits after the point (places may be negative for tens, hundreds...).
    // Gives nullopt when the result needs more than PRECISION digits.
    std::optional<Decimal> quantize(int places, Rounding rounding = Rounding::HalfEven) const;

    // Arithmetic: + - * are exact then rounded to PRECISION significant digits (half-even);
    // division is rounded to PRECISION significant digits; dividing by zero throws std::domain_error.
    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    Decimal operator*(const Decimal& other) const;
    Decimal operator/(const Decimal& other) const;
    Decimal operator-() const;
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
    Decimal& operator*=(const Decimal& other) { return *this = *this * other; }
    Decimal& operator/=(const Decimal& other) { return *this = *this / other; }

    // Numeric comparison: 1.0 == 1.00.
    bool operator==(const Decimal& other) const;
    std::strong_ordering operator<=>(const Decimal& other) const;

    bool is_zero() const;
    bool is_negative() const;  // strictly below zero
    int sign() const;          // -1, 0 or 1
    Decimal abs() const;
    int exponent() const { return exponent_; }
    // Number of digits of the coefficient (at least 1).
    int digits() const;

    // The common scientific-string form of the decimal module: "24.50", "-3.00", "1E-7", "0.00165".
    std::string to_string() const;
    QString to_qstring() const { return QString::fromStdString(to_string()); }
    // Plain notation with exactly `places` digits after the point (rounded half-even), never an exponent.
    std::string to_fixed(int places) const;
    // Plain notation, never an exponent, with the digits the value has ("0.0000001", "1200").
    std::string to_plain() const;
    // For display and geometry only; never for amounts.
    double to_double() const;

private:
    Decimal(bool negative, mpz_class coefficient, int exponent);
    static Decimal round_to_precision(bool negative, mpz_class coefficient, int exponent);

    bool negative_ = false;
    mpz_class coefficient_;  // never negative
    int exponent_ = 0;
};

}  // namespace pellory

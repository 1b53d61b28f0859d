/*
 * Implements decimal arithmetic as a sign, a non-negative GMP integer and a power-of-ten exponent.
 * Operators compute a wide enough result on those integers and pass it through fix, which rounds
 * to 28 digits and throws on overflow. Parsing, quantize and to_fixed skip fix, so a value may
 * hold more digits than the context until arithmetic rounds it. Rounding by an explicit mode goes
 * through rescale and drop_digits, and the text functions place the point in the coefficient's
 * digits. Parsing and quantize report failure as nullopt, while arithmetic throws.
 */
#include "core/decimal.h"

#include <QChar>
#include <array>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace pellory {

namespace {

// The limits of the default decimal context: exponents from Emin to Emax for adjusted values, and the
// smallest exponent a subnormal result may have.
constexpr long long EMAX = 999999;
constexpr long long EMIN = -999999;
// Works out to -1000026: a subnormal value may keep fewer than 28 digits, down to this last place.
constexpr long long ETINY = EMIN - Decimal::PRECISION + 1;
// Works out to 999972, the highest exponent a full 28-digit coefficient may have, since its first
// digit then stands at 999999.
constexpr long long ETOP = EMAX - Decimal::PRECISION + 1;
// Exponents written in parsed text beyond this are refused rather than carried around.
constexpr long long PARSE_EXPONENT_LIMIT = 999999999;

// Powers below 80 come from a table built once. Larger ones share one buffer per thread, so a
// returned reference holds its value only until the next large call on that thread; use it up or
// copy it before calling again.
const mpz_class& pow10(unsigned long n) {
    static const std::array<mpz_class, 80> small = [] {
        std::array<mpz_class, 80> table;
        table[0] = 1;
        for (size_t i = 1; i < table.size(); ++i)
            table[i] = table[i - 1] * 10;
        return table;
    }();
    if (n < small.size()) return small[n];
    thread_local mpz_class big;
    mpz_ui_pow_ui(big.get_mpz_t(), 10, n);
    return big;
}

// Zero counts as one digit.
long long count_digits(const mpz_class& c) {
    if (c == 0) return 1;
    // For base 10, GMP's size is either exact or one too big, so a single comparison with a power
    // of ten settles it: if 9 were reported as 2 digits, 9 < 10 brings it back to 1.
    long long n = static_cast<long long>(mpz_sizeinbase(c.get_mpz_t(), 10));
    if (c < pow10(static_cast<unsigned long>(n - 1))) --n;
    return n;
}

// Whether dropping the lowest digits of a coefficient, leaving `quotient` with `remainder` of `half` * 2
// cut off, rounds the quotient up by one.
bool rounds_up(Decimal::Rounding rounding, bool negative, const mpz_class& quotient,
               const mpz_class& remainder, const mpz_class& half) {
    if (remainder == 0) return false;
    switch (rounding) {
        case Decimal::Rounding::HalfEven: {
            const int c = cmp(remainder, half);
            // An exact tie goes to the even neighbour: 25 cut to tens keeps quotient 2, while 35
            // turns quotient 3 into 4.
            return c > 0 || (c == 0 && mpz_odd_p(quotient.get_mpz_t()));
        }
        case Decimal::Rounding::HalfUp:
            return cmp(remainder, half) >= 0;
        case Decimal::Rounding::Down:
            return false;
        case Decimal::Rounding::Up:
            return true;
        case Decimal::Rounding::Ceiling:
            // The coefficient carries no sign, so the directed modes need it separately: towards
            // plus infinity, a positive magnitude grows and a negative one is just cut.
            return !negative;
        case Decimal::Rounding::Floor:
            return negative;
    }
    return false;
}

// Drops `drop` (> 0) lowest digits of the coefficient with the given rounding.
mpz_class drop_digits(const mpz_class& coefficient, long long drop, bool negative,
                      Decimal::Rounding rounding) {
    // This may refer to the shared buffer of pow10, so nothing below may call pow10 while it is in
    // use.
    const mpz_class& scale = pow10(static_cast<unsigned long>(drop));
    mpz_class quotient, remainder;
    mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), coefficient.get_mpz_t(), scale.get_mpz_t());
    // Exact, because a power of ten with at least one zero is even.
    const mpz_class half = scale / 2;
    if (rounds_up(rounding, negative, quotient, remainder, half)) quotient += 1;
    return quotient;
}

// An intermediate result. The exponent is wider than the one in Decimal so that sums and shifts
// can be tested against the limits before narrowing.
struct Parts {
    bool negative;
    mpz_class coefficient;
    long long exponent;
};

// Rescales to exactly `exponent`, rounding when digits are lost; the coefficient may then have any length.
Parts rescale(bool negative, const mpz_class& coefficient, long long exponent, long long target,
              Decimal::Rounding rounding) {
    if (coefficient == 0) return {negative, 0, target};
    // Moving to a smaller exponent loses nothing: 5 at exponent 0 becomes 500 at exponent -2.
    if (exponent >= target)
        return {negative, coefficient * pow10(static_cast<unsigned long>(exponent - target)), target};
    const long long length = count_digits(coefficient);
    // Digits left after the cut. 24505 at exponent -3 with target -2 keeps 4 and drops 1. Zero
    // left is still a normal case: 7 at -3 with target -2 gives quotient 0, remainder 7, and
    // rounds to 1 in half-even.
    long long keep = length + exponent - target;
    mpz_class c = coefficient;
    long long drop = length - keep;
    if (keep < 0) {
        // Far below one unit of the target: stands for any positive amount under a tenth of a unit.
        c = 1;
        // One tenth of a unit rounds the same way in each mode as the real amount would, and no
        // huge power of ten is built for a distant exponent.
        drop = 1;
    }
    return {negative, drop_digits(c, drop, negative, rounding), target};
}

// Checks a finite result against the context: rounds to PRECISION digits (half-even), raises the
// exponent of subnormal results, and fails on overflow.
Parts fix(bool negative, mpz_class coefficient, long long exponent) {
    // Zero has no digits to round, so its exponent is clamped into range instead of failing.
    if (coefficient == 0) return {negative, 0, std::min(std::max(exponent, ETINY), EMAX)};
    const long long length = count_digits(coefficient);
    // The exponent at which the result has exactly 28 digits. A 29-digit coefficient at exponent 0
    // gives 1, so one digit must go.
    long long exp_min = length + exponent - Decimal::PRECISION;
    if (exp_min > ETOP) throw std::overflow_error("decimal overflow");
    // Below this floor the result keeps fewer digits and may round to zero without an error.
    if (exp_min < ETINY) exp_min = ETINY;
    if (exponent >= exp_min) return {negative, std::move(coefficient), exponent};
    Parts rounded = rescale(negative, coefficient, exponent, exp_min, Decimal::Rounding::HalfEven);
    // Rounding can carry into a new digit: 29 nines become 10^28, which has 29 digits. Dividing by
    // 10 is exact here, but the raised exponent must be tested for overflow again.
    if (rounded.coefficient != 0 && count_digits(rounded.coefficient) > Decimal::PRECISION) {
        rounded.coefficient /= 10;
        rounded.exponent += 1;
        if (rounded.exponent > ETOP) throw std::overflow_error("decimal overflow");
    }
    return rounded;
}

// Narrows without a test of its own, so the value must already fit an int. parse keeps exponents
// within PARSE_EXPONENT_LIMIT and fix within the context's limits.
int checked_int(long long exponent) {
    return static_cast<int>(exponent);
}

}  // namespace

Decimal::Decimal() = default;

Decimal::Decimal(long long value) {
    negative_ = value < 0;
    // Through unsigned arithmetic so that the smallest long long converts too.
    unsigned long long magnitude =
        negative_ ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    coefficient_ = mpz_class(std::to_string(magnitude), 10);
}

// Stores the parts as given, without rounding; the coefficient must not be negative.
Decimal::Decimal(bool negative, mpz_class coefficient, int exponent)
    : negative_(negative), coefficient_(std::move(coefficient)), exponent_(exponent) {}

Decimal Decimal::round_to_precision(bool negative, mpz_class coefficient, int exponent) {
    Parts p = fix(negative, std::move(coefficient), exponent);
    return Decimal(p.negative, std::move(p.coefficient), checked_int(p.exponent));
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    // sign? (digits [. digits?] | . digits) (e sign? digits)?, case-insensitive; underscores are ignored
    // wherever they stand, as the common implementation does.
    std::string clean;
    clean.reserve(text.size());
    for (char ch : text)
        if (ch != '_') clean.push_back(ch);
    size_t i = 0;
    const size_t n = clean.size();
    bool negative = false;
    if (i < n && (clean[i] == '+' || clean[i] == '-')) negative = clean[i++] == '-';
    std::string digits;
    size_t int_digits = 0, frac_digits = 0;
    while (i < n && clean[i] >= '0' && clean[i] <= '9') {
        digits.push_back(clean[i++]);
        ++int_digits;
    }
    if (i < n && clean[i] == '.') {
        ++i;
        while (i < n && clean[i] >= '0' && clean[i] <= '9') {
            digits.push_back(clean[i++]);
            ++frac_digits;
        }
    }
    // At least one digit is needed on either side of the point, so "5." and ".5" pass while "."
    // fails.
    if (int_digits + frac_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < n && (clean[i] == 'e' || clean[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (clean[i] == '+' || clean[i] == '-')) exp_negative = clean[i++] == '-';
        const size_t start = i;
        while (i < n && clean[i] >= '0' && clean[i] <= '9') {
            // Stops accumulating once past the limit, so a long run of exponent digits cannot
            // overflow; the loop still consumes them.
            if (exponent <= PARSE_EXPONENT_LIMIT) exponent = exponent * 10 + (clean[i] - '0');
            ++i;
        }
        if (i == start) return std::nullopt;
        if (exponent > PARSE_EXPONENT_LIMIT) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    // Anything left over, a trailing space included, refuses the whole text.
    if (i != n) return std::nullopt;
    // The point is dropped from the digits and moved into the exponent: "1.5e3" is 15 at exponent
    // 3 - 1 = 2. This can only lower the exponent, so just the lower limit is tested again.
    exponent -= static_cast<long long>(frac_digits);
    if (exponent < -PARSE_EXPONENT_LIMIT) return std::nullopt;
    const size_t first = digits.find_first_not_of('0');
    mpz_class coefficient;
    // Text of zeros alone leaves the coefficient at 0 but keeps sign and exponent, so "0.00"
    // prints back as "0.00".
    if (first != std::string::npos) coefficient = mpz_class(digits.substr(first), 10);
    return Decimal(negative, std::move(coefficient), checked_int(exponent));
}

std::optional<Decimal> Decimal::parse(const QString& text) {
    // Decimal digits of any script count as digits, as in the common implementation.
    std::string ascii;
    ascii.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.unicode() < 128) {
            // ASCII is passed on untested, since the other overload checks the syntax.
            ascii.push_back(static_cast<char>(ch.unicode()));
            continue;
        }
        char32_t code = ch.unicode();
        // Digits beyond the 16-bit range take two units; a lone surrogate is not a decimal digit
        // and is refused below.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(ch, text[i + 1]);
            ++i;
        }
        if (QChar::category(code) != QChar::Number_DecimalDigit) return std::nullopt;
        const int value = QChar::digitValue(code);
        if (value < 0 || value > 9) return std::nullopt;
        ascii.push_back(static_cast<char>('0' + value));
    }
    return parse(std::string_view(ascii));
}

std::optional<Decimal> Decimal::quantize(int places, Rounding rounding) const {
    const long long target = -static_cast<long long>(places);
    if (target < ETINY || target > EMAX) return std::nullopt;
    if (coefficient_ == 0) return Decimal(negative_, 0, checked_int(target));
    const long long adjusted = count_digits(coefficient_) + exponent_ - 1;
    if (adjusted > EMAX) return std::nullopt;
    // The left side is the digit count before any carry: 24.505 at 2 places has adjusted 1, so 1 +
    // 2 + 1 = 4. Testing it first also bounds the power of ten that rescale multiplies by.
    if (adjusted - target + 1 > PRECISION) return std::nullopt;
    Parts p = rescale(negative_, coefficient_, exponent_, target, rounding);
    const long long length = count_digits(p.coefficient);
    // Rounding may have carried into one more digit, as 9.99 at one place turns 99 into 100, so
    // the length is tested again.
    if (length > PRECISION) return std::nullopt;
    if (p.coefficient != 0 && length + p.exponent - 1 > EMAX) return std::nullopt;
    return Decimal(p.negative, std::move(p.coefficient), checked_int(p.exponent));
}

Decimal Decimal::operator+(const Decimal& other) const {
    long long exp = std::min(exponent_, other.exponent_);
    if (coefficient_ == 0 && other.coefficient_ == 0)
        return round_to_precision(negative_ && other.negative_, 0, checked_int(exp));
    if (coefficient_ == 0 || other.coefficient_ == 0) {
        const Decimal& value = coefficient_ == 0 ? other : *this;
        // Adding zero still adopts the smaller exponent, so 1 + 0.00 is 1.00. The padding stops 29
        // places below the value, because round_to_precision would cut further zeros anyway.
        exp = std::max(exp, static_cast<long long>(value.exponent_) - PRECISION - 1);
        Parts p = rescale(value.negative_, value.coefficient_, value.exponent_, exp, Rounding::HalfEven);
        return round_to_precision(p.negative, std::move(p.coefficient), checked_int(p.exponent));
    }
    // Align on the smaller exponent. An operand far below the other's last digit only matters through its
    // sign for the rounding, so it is replaced by one unit just below that digit.
    const Decimal* high = this;
    const Decimal* low = &other;
    if (exponent_ < other.exponent_) std::swap(high, low);
    mpz_class low_coefficient = low->coefficient_;
    long long low_exponent = low->exponent_;
    const long long high_length = count_digits(high->coefficient_);
    // For 1 + 1E-50 the limit is 0 + min(-1, 1 - 30) = -29, so the small operand becomes 1E-29.
    // That is far enough down to leave the 28 kept digits right, and the aligned coefficient stays
    // short.
    const long long limit = high->exponent_ + std::min(-1LL, high_length - PRECISION - 2);
    if (count_digits(low_coefficient) + low_exponent - 1 < limit) {
        low_coefficient = 1;
        low_exponent = limit;
    }
    const mpz_class high_coefficient =
        high->coefficient_ * pow10(static_cast<unsigned long>(high->exponent_ - low_exponent));
    mpz_class a = high->negative_ ? mpz_class(-high_coefficient) : high_coefficient;
    mpz_class b = low->negative_ ? mpz_class(-low_coefficient) : low_coefficient;
    mpz_class sum = a + b;
    // Operands that cancel give a positive zero with the aligned exponent: 1.00 - 1 is 0.00.
    if (sum == 0) return round_to_precision(false, 0, checked_int(low_exponent));
    const bool negative = sum < 0;
    if (negative) sum = -sum;
    return round_to_precision(negative, std::move(sum), checked_int(low_exponent));
}

Decimal Decimal::operator-(const Decimal& other) const {
    Decimal negated = other;
    // Flips the flag directly, as unary minus would round the operand to 28 digits before the
    // addition.
    negated.negative_ = !negated.negative_;
    return *this + negated;
}

Decimal Decimal::operator*(const Decimal& other) const {
    const long long exp = static_cast<long long>(exponent_) + other.exponent_;
    // The product is exact before the one rounding: 1.5 * 0.20 is 15 * 20 = 300 at exponent -3,
    // printed as 0.300.
    Parts p = fix(negative_ != other.negative_, coefficient_ * other.coefficient_, exp);
    return Decimal(p.negative, std::move(p.coefficient), checked_int(p.exponent));
}

Decimal Decimal::operator/(const Decimal& other) const {
    // Tested before the zero dividend, so 0 / 0 throws as well.
    if (other.coefficient_ == 0) throw std::domain_error("division by zero");
    const bool negative = negative_ != other.negative_;
    // The exponent an exact quotient should have if its digits allow it.
    const long long ideal = static_cast<long long>(exponent_) - other.exponent_;
    if (coefficient_ == 0) {
        Parts p = fix(negative, 0, ideal);
        return Decimal(p.negative, 0, checked_int(p.exponent));
    }
    // Scales so that the integer quotient has 29 or 30 digits, at least one more than is kept. For
    // 1 / 3 the shift is 29 and the quotient is 29 threes.
    const long long shift = count_digits(other.coefficient_) - count_digits(coefficient_) + PRECISION + 1;
    long long exp = ideal - shift;
    mpz_class quotient, remainder;
    if (shift >= 0) {
        const mpz_class scaled = coefficient_ * pow10(static_cast<unsigned long>(shift));
        mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), scaled.get_mpz_t(),
                    other.coefficient_.get_mpz_t());
    } else {
        // A dividend much longer than the divisor already has digits to spare, so the divisor is
        // scaled up instead and the cut digits end up in the remainder.
        const mpz_class scaled = other.coefficient_ * pow10(static_cast<unsigned long>(-shift));
        mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), coefficient_.get_mpz_t(),
                    scaled.get_mpz_t());
    }
    if (remainder != 0) {
        // Inexact: a last digit of 0 or 5 would round as an exact tie or cut; nudge it so it does not.
        if (mpz_divisible_ui_p(quotient.get_mpz_t(), 5)) quotient += 1;
    } else {
        // An exact quotient sheds its padding zeros, but not beyond the ideal exponent: 1 / 4
        // shrinks from 25 followed by 27 zeros to 0.25, while 100 / 5 stays 20 rather than 2E+1.
        while (exp < ideal && mpz_divisible_ui_p(quotient.get_mpz_t(), 10)) {
            quotient /= 10;
            ++exp;
        }
    }
    Parts p = fix(negative, std::move(quotient), exp);
    return Decimal(p.negative, std::move(p.coefficient), checked_int(p.exponent));
}

Decimal Decimal::operator-() const {
    // Negation rounds to the context like every operation; zero comes out positive.
    if (coefficient_ == 0) return round_to_precision(false, 0, exponent_);
    return round_to_precision(!negative_, coefficient_, exponent_);
}

bool Decimal::operator==(const Decimal& other) const {
    return (*this <=> other) == 0;
}

// Orders by value, so numbers with different digits and exponents can be equal: 1.0 and 1.00 are,
// although to_string tells them apart.
std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
    const int a = sign();
    const int b = other.sign();
    if (a != b) return a <=> b;
    if (a == 0) return std::strong_ordering::equal;
    // Same sign, both nonzero: compare magnitudes, then flip for negatives.
    std::strong_ordering magnitude = std::strong_ordering::equal;
    // Position of the leading digit, which decides unless equal: 950 gives 3 and 1E+3 gives 4.
    // When equal, the exponents differ by no more than the digit counts do, so the alignment below
    // stays cheap.
    const long long adj_a = count_digits(coefficient_) + exponent_;
    const long long adj_b = count_digits(other.coefficient_) + other.exponent_;
    if (adj_a != adj_b) {
        magnitude = adj_a <=> adj_b;
    } else {
        const int low = std::min(exponent_, other.exponent_);
        const mpz_class x = coefficient_ * pow10(static_cast<unsigned long>(exponent_ - low));
        const mpz_class y = other.coefficient_ * pow10(static_cast<unsigned long>(other.exponent_ - low));
        const int c = cmp(x, y);
        magnitude = c < 0 ? std::strong_ordering::less
                          : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
    if (a > 0) return magnitude;
    // Comparing 0 with the ordering reverses it: of two negatives, the larger magnitude is the
    // smaller number.
    return 0 <=> magnitude;
}

bool Decimal::is_zero() const {
    return coefficient_ == 0;
}

bool Decimal::is_negative() const {
    // A zero may carry the sign flag, for example from parsing "-0", and does not count as
    // negative.
    return negative_ && coefficient_ != 0;
}

int Decimal::sign() const {
    if (coefficient_ == 0) return 0;
    return negative_ ? -1 : 1;
}

Decimal Decimal::abs() const {
    // Also clears the sign of a negative zero, since unary minus makes zero positive. Both paths
    // round to 28 digits.
    if (negative_) return -*this;
    return round_to_precision(false, coefficient_, exponent_);
}

int Decimal::digits() const {
    return static_cast<int>(count_digits(coefficient_));
}

std::string Decimal::to_string() const {
    const std::string digits = coefficient_.get_str(10);
    const long long length = static_cast<long long>(digits.size());
    // The power of ten of the first digit. It picks the form: 165 at exponent -5 has adjusted -3
    // and prints as 0.00165, 1 at exponent -7 prints as 1E-7, and a positive exponent uses E
    // notation.
    const long long adjusted = exponent_ + length - 1;
    std::string out = negative_ ? "-" : "";
    if (exponent_ <= 0 && adjusted >= -6) {
        if (exponent_ == 0) {
            out += digits;
        } else if (length > -exponent_) {
            const size_t point = static_cast<size_t>(length + exponent_);
            out += digits.substr(0, point) + "." + digits.substr(point);
        } else {
            // Zeros between the point and the first digit: for 165 at exponent -5 that is 5 - 3 =
            // 2.
            out += "0." + std::string(static_cast<size_t>(-exponent_ - length), '0') + digits;
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (length > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += "E";
    out += adjusted >= 0 ? "+" : "-";
    out += std::to_string(adjusted >= 0 ? adjusted : -adjusted);
    return out;
}

std::string Decimal::to_fixed(int places) const {
    if (places < 0) places = 0;
    // Uses rescale rather than quantize, so no 28-digit limit applies and there is no failure to
    // report. The sign survives rounding to zero: -0.001 at 2 places gives "-0.00".
    Parts p =
        rescale(negative_, coefficient_, exponent_, -static_cast<long long>(places), Rounding::HalfEven);
    return Decimal(p.negative, std::move(p.coefficient), checked_int(p.exponent)).to_plain();
}

std::string Decimal::to_plain() const {
    const std::string digits = coefficient_.get_str(10);
    std::string out = negative_ ? "-" : "";
    if (exponent_ >= 0) {
        out += digits;
        // A zero with a positive exponent prints as a single "0" instead of a row of zeros.
        if (coefficient_ != 0) out += std::string(static_cast<size_t>(exponent_), '0');
        return out;
    }
    const long long length = static_cast<long long>(digits.size());
    if (length > -exponent_) {
        const size_t point = static_cast<size_t>(length + exponent_);
        out += digits.substr(0, point) + "." + digits.substr(point);
    } else {
        out += "0." + std::string(static_cast<size_t>(-exponent_ - length), '0') + digits;
    }
    return out;
}

double Decimal::to_double() const {
    // Goes through the decimal text so that strtod picks the double; digits beyond a double's
    // precision are lost.
    return std::strtod(to_string().c_str(), nullptr);
}

}  // namespace pellory

/*
 * Checks decimal arithmetic by the exact text of its results, so digits, exponent and the sign of
 * zero all count. Literals pass through a helper that turns a failed parse into an exception,
 * while the parsing tests look at the optional result themselves. Larger tests walk tables of
 * input and expected text; single expectations cover thrown errors, rounding modes and comparison.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/decimal.h"

using pellory::Decimal;

namespace {

Decimal D(const char* text) {
    auto value = Decimal::parse(std::string_view(text));
    // Throwing keeps a mistyped literal from dereferencing an empty optional; the test then fails
    // with the bad text in the message.
    if (!value) throw std::invalid_argument(std::string("not a decimal: ") + text);
    return *value;
}

}  // namespace

// Parsing keeps the exact digits and exponent; the text form is the scientific string of the common
// decimal arithmetic.
TEST(Decimal, ParsesAndPrintsLikeTheCommonForm) {
    struct Case {
        const char* input;
        const char* str;
    };
    // An exponent above zero, or a leading digit beyond the sixth decimal place, gives scientific
    // form: 12E+2 has digits 12 and exponent 2 and prints 1.2E+3, while 0.000001 stays plain and
    // 0.0000001 becomes 1E-7.
    const std::vector<Case> cases = {
        {"24.50", "24.50"},         {"-3", "-3"},        {"1E-7", "1E-7"},     {"0.0000001", "1E-7"},
        {"0.000001", "0.000001"},   {"1e-5", "0.00001"}, {"12E+2", "1.2E+3"},  {"1E2", "1E+2"},
        {"00123.4500", "123.4500"}, {"1.", "1"},         {".5", "0.5"},        {"+.5", "0.5"},
        {"1.e5", "1E+5"},           {"-0", "-0"},        {"0.000", "0.000"},   {"0E-7", "0E-7"},
        {"-1.5e-3", "-0.0015"},     {"1_000", "1000"},   {"12e+05", "1.2E+6"}, {"0.00165", "0.00165"},
    };
    for (const auto& c : cases) {
        auto value = Decimal::parse(std::string_view(c.input));
        // A failed assertion leaves the whole test, so the rows after it are not tried.
        ASSERT_TRUE(value) << c.input;
        // Text is compared because equality ignores trailing zeros: 1.0 equals 1.00.
        EXPECT_EQ(value->to_string(), c.str) << c.input;
    }
}

TEST(Decimal, RefusesSpecialValuesAndNonNumbers) {
    // Surrounding spaces are refused too, so a caller must trim first.
    for (const char* text : {"NaN", "nan", "sNaN", "Infinity", "-Inf", "inf", "", ".", "1e", "e5", "1.2.3",
                             " 7 ", "7 ", "1,5", "--1", "0x10", "1e+", "€5"}) {
        EXPECT_FALSE(Decimal::parse(std::string_view(text))) << text;
        EXPECT_FALSE(Decimal::parse(QString::fromUtf8(text))) << text;
    }
}

TEST(Decimal, DigitsOfAnyScriptAndLeadingZerosAreDecimal) {
    // "045" must not be read in base 8.
    EXPECT_EQ(D("045").to_string(), "45");
    EXPECT_EQ(D("0099.10").to_string(), "99.10");
    // Non-ASCII digits go in through the QString overload and come out as ASCII.
    auto arabic = Decimal::parse(QString::fromUtf8("١٢.٥"));
    ASSERT_TRUE(arabic);
    EXPECT_EQ(arabic->to_string(), "12.5");
}

TEST(Decimal, ArithmeticMatchesTheDefaultContext) {
    struct Case {
        const char* a;
        char op;
        const char* b;
        const char* result;
    };
    // Results are rounded to 28 significant digits: the 29-digit sum ending in 8.9 becomes one
    // ending in 9. Exact quotients drop padding zeros, so 100 / 4 is 25, but 1.00 / 1 keeps the
    // dividend's two places.
    const std::vector<Case> cases = {
        {"1.1", '+', "2.20", "3.30"},
        {"1E+2", '+', "1", "101"},
        {"5", '-', "5", "0"},
        {"-0", '+', "-0", "-0"},
        {"-0", '+', "0", "0"},
        {"1234567890123456789012345678.9", '+', "0", "1234567890123456789012345679"},
        {"1E+30", '+', "1E-30", "1.000000000000000000000000000E+30"},
        {"1", '-', "1E-40", "1.000000000000000000000000000"},
        {"1.30", '*', "1.2", "1.560"},
        {"-2", '*', "0", "-0"},
        {"1", '/', "3", "0.3333333333333333333333333333"},
        {"2", '/', "3", "0.6666666666666666666666666667"},
        {"0.05", '/', "2", "0.025"},
        {"10", '/', "4", "2.5"},
        {"100", '/', "4", "25"},
        {"1.00", '/', "1", "1.00"},
        {"-7", '/', "2", "-3.5"},
        {"26.95", '/', "1.1", "24.5"},
        {"0", '/', "5", "0"},
    };
    for (const auto& c : cases) {
        const Decimal a = D(c.a), b = D(c.b);
        Decimal r;
        switch (c.op) {
            case '+':
                r = a + b;
                break;
            case '-':
                r = a - b;
                break;
            case '*':
                r = a * b;
                break;
            default:
                r = a / b;
                break;
        }
        EXPECT_EQ(r.to_string(), c.result) << c.a << ' ' << c.op << ' ' << c.b;
    }
    EXPECT_THROW(D("1") / D("0"), std::domain_error);
    EXPECT_THROW(D("0") / D("0.00"), std::domain_error);
    // The product would be 9.0E+1000000, past the largest exponent arithmetic allows. Parsing
    // alone accepts larger ones, as the 1E+999999999 row of the quantize test shows.
    EXPECT_THROW(D("9E+999999") * D("10"), std::overflow_error);
    // Negating zero gives plain 0, unlike -2 * 0, which keeps its sign.
    EXPECT_EQ((-D("0")).to_string(), "0");
    EXPECT_EQ((-D("1.5")).to_string(), "-1.5");
}

TEST(Decimal, QuantizeRoundsHalfEvenAndRefusesTooManyDigits) {
    struct Case {
        const char* value;
        int places;
        const char* result;  // nullptr: no result
    };
    // The result may hold at most 28 digits, counted after rounding. 26 nines with .99 just fit;
    // with .995 they carry to 1 and 26 zeros plus two places, 29 digits, so there is no result.
    // Negative places round left of the point: 1250 at -2 is 12.5 hundreds, a tie that goes to 12.
    const std::vector<Case> cases = {
        {"2.345", 2, "2.34"},
        {"2.355", 2, "2.36"},
        {"-2.345", 2, "-2.34"},
        {"0.025", 2, "0.02"},
        {"0.035", 2, "0.04"},
        {"999.995", 2, "1000.00"},
        {"7", 2, "7.00"},
        {"-0.001", 2, "-0.00"},
        {"1E-40", 2, "0.00"},
        {"1250", -2, "1.2E+3"},
        {"9999999999999999999999999.999", 2, "10000000000000000000000000.00"},
        {"99999999999999999999999999.99", 2, "99999999999999999999999999.99"},
        {"99999999999999999999999999.995", 2, nullptr},
        {"1E+26", 2, nullptr},
        {"1E+999999999", 2, nullptr},
    };
    for (const auto& c : cases) {
        auto r = D(c.value).quantize(c.places);
        if (c.result) {
            ASSERT_TRUE(r) << c.value;
            EXPECT_EQ(r->to_string(), c.result) << c.value;
        } else {
            EXPECT_FALSE(r) << c.value << " gave " << r->to_string();
        }
    }
    // 0.05 / 2 is exactly 0.025, a tie that goes to the even digit.
    EXPECT_EQ((D("0.05") / D("2")).quantize(2)->to_string(), "0.02");
    EXPECT_EQ(D("2.345").quantize(2, Decimal::Rounding::HalfUp)->to_string(), "2.35");
    // Up moves away from zero and Down towards it, whatever the discarded digits; Floor and
    // Ceiling follow the sign, so -2.341 floors to -2.35.
    EXPECT_EQ(D("2.341").quantize(2, Decimal::Rounding::Up)->to_string(), "2.35");
    EXPECT_EQ(D("-2.349").quantize(2, Decimal::Rounding::Down)->to_string(), "-2.34");
    EXPECT_EQ(D("-2.341").quantize(2, Decimal::Rounding::Floor)->to_string(), "-2.35");
    EXPECT_EQ(D("-2.349").quantize(2, Decimal::Rounding::Ceiling)->to_string(), "-2.34");
}

TEST(Decimal, ComparesByValue) {
    EXPECT_EQ(D("1.0"), D("1.00"));
    EXPECT_EQ(D("-0"), D("0.000"));
    EXPECT_LT(D("-2"), D("-1.5"));
    EXPECT_LT(D("9.99"), D("1E+1"));
    EXPECT_GT(D("1E-7"), D("0"));
    EXPECT_GT(D("1E+100"), D("99999999999999999999"));
    EXPECT_LT(D("-1E+100"), D("-99999999999999999999"));
    EXPECT_TRUE(D("-0").is_zero());
    // Negative zero prints its sign but does not count as negative.
    EXPECT_FALSE(D("-0").is_negative());
    EXPECT_EQ(D("-3.5").sign(), -1);
    EXPECT_EQ(D("-3.5").abs().to_string(), "3.5");
    // Trailing zeros count as digits, and zero itself has one.
    EXPECT_EQ(D("123.450").digits(), 6);
    EXPECT_EQ(D("0").digits(), 1);
    // The smallest 64-bit value is written as a subtraction because its magnitude does not fit a
    // long long literal. Negating it as a long long would overflow, so it tests the constructor's
    // edge.
    EXPECT_EQ(Decimal(-9223372036854775807LL - 1).to_string(), "-9223372036854775808");
}

TEST(Decimal, PlainAndFixedNotation) {
    EXPECT_EQ(D("1E-7").to_plain(), "0.0000001");
    EXPECT_EQ(D("12E+2").to_plain(), "1200");
    EXPECT_EQ(D("-0.00").to_plain(), "-0.00");
    // Ties go to the even digit here as well; half-up would give 2.35.
    EXPECT_EQ(D("2.345").to_fixed(2), "2.34");
    EXPECT_EQ(D("999.995").to_fixed(2), "1000.00");
    EXPECT_EQ(D("7").to_fixed(2), "7.00");
    EXPECT_EQ(D("1.5").to_fixed(0), "2");
    EXPECT_DOUBLE_EQ(D("24.50").to_double(), 24.5);
}

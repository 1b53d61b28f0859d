/*
 * Pins the exact text that the JSON helpers write and the nesting that parse_json accepts. The
 * first two tests compare whole strings, so a change of one character in a number, separator or
 * escape fails them. The last one feeds parse_json text at and beyond MAX_JSON_DEPTH and checks
 * both ways in which it reports failure.
 */
#include <gtest/gtest.h>

#include "core/json_text.h"

using namespace pellory;

TEST(CanonicalJson, RealsTakeTheirShortestReprForm) {
    // Exponents are used below 0.0001 and from 1e16 upwards: 0.0001 and 1e15 are written out,
    // while 1e-05 and 1e+16 carry a sign and two digits. Whole values keep their .0.
    const std::pair<double, const char*> cases[] = {
        {0.25, "0.25"},
        {1e-05, "1e-05"},
        {1.0, "1.0"},
        {0.0001, "0.0001"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
        {0.3333333333333333, "0.3333333333333333"},
        {1.5e-7, "1.5e-07"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(real_text(value), text);
}

TEST(CanonicalJson, SeparatorsAndEscapes) {
    nlohmann::ordered_json v = nlohmann::ordered_json::array(
        {1, "Müüja \"OÜ\"\n", nlohmann::ordered_json::array({0.05, 1.0}), true, nullptr, "\xF0\x9F\x98\x80"});
    EXPECT_EQ(canonical_json(v),
              "[1, \"M\\u00fc\\u00fcja \\\"O\\u00dc\\\"\\n\", [0.05, 1.0], true, null, "
              "\"\\ud83d\\ude00\"]");
    nlohmann::ordered_json o = {{"b", 1}, {"a", "x"}};
    EXPECT_EQ(canonical_json(o), "{\"b\": 1, \"a\": \"x\"}");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ParseJson, NestingIsBounded) {
    using Json = nlohmann::ordered_json;
    const auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto objects = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "{\"a\": ";
        return text + "1" + std::string(depth, '}');
    };
    // Nested empty arrays dump as one bracket each way per level, so a length of twice the depth
    // shows that no level was lost.
    EXPECT_EQ(parse_json(arrays(MAX_JSON_DEPTH)).dump().size(), 2u * MAX_JSON_DEPTH);
    EXPECT_TRUE(parse_json(objects(MAX_JSON_DEPTH)).is_object());
    // Brackets inside a string are not nesting and must not count towards the limit.
    EXPECT_EQ(parse_json(R"({"a": [1, {"b": "[[[["}]})"), Json::parse(R"({"a": [1, {"b": "[[[["}]})"));
    // About 200 KB nested 100,000 deep, as a hostile file or reply would be.
    for (const std::string& text : {arrays(MAX_JSON_DEPTH + 1), objects(MAX_JSON_DEPTH + 1), arrays(100000),
                                    std::string(100000, '[')}) {
        EXPECT_THROW(parse_json(text), Json::parse_error);
        // With false as the second argument the same failure comes back as a discarded value
        // instead of an exception.
        EXPECT_TRUE(parse_json(text, false).is_discarded());
    }
    EXPECT_THROW(parse_json("{\"a\": "), Json::parse_error);
    EXPECT_TRUE(parse_json("{\"a\": ", false).is_discarded());
}

/*
 * Tries parse_xml at and just past a byte limit and a depth limit, then with an entity declaration
 * and with nesting beyond the parser's own bound. A refusal must be a FileError that starts with
 * the file name and contains the case's text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "io/xml.h"

namespace pellory {
namespace {

std::string nested(int depth) {
    std::string text;
    for (int k = 0; k < depth; ++k)
        text += "<a>";
    for (int k = 0; k < depth; ++k)
        text += "</a>";
    return text;
}

TEST(XmlLimits, DocumentsTooLargeOrTooDeepAreRefused) {
    // The byte limit counts the tags too: "<r>" and "</r>" take 7 bytes, so 993 characters make
    // exactly 1000.
    const XmlLimits limits{1000, 10};
    const struct {
        std::string text;
        const char* failure;  // nullptr: accepted
    } cases[] = {
        {nested(11), nullptr},  // the root and ten levels below it
        {nested(12), "nested deeper than 10 levels"},
        {"<r>" + std::string(993, 'x') + "</r>", nullptr},
        {"<r>" + std::string(994, 'x') + "</r>", "too large"},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", "document type declaration"},
        {nested(100000), "not well-formed"},  // beyond the parser's own depth limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        if (!c.failure) {
            EXPECT_NO_THROW(parse_xml(c.text, "invoice.xml", limits));
            continue;
        }
        // nested(100000) is 700,000 bytes and could be refused for its size alone; a limit of
        // 1,048,576 bytes lets it reach the nesting check.
        const XmlLimits roomy =
            c.text.size() > 1000 && std::string(c.failure) != "too large" ? XmlLimits{1u << 20, 10} : limits;
        try {
            parse_xml(c.text, "invoice.xml", roomy);
            ADD_FAILURE() << "accepted";
        } catch (const FileError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("invoice.xml", 0), 0u) << message;
            EXPECT_NE(message.find(c.failure), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace pellory

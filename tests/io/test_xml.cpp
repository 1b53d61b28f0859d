/*
 * Checks parse_xml and the helpers that edit, search and serialise its result. Rejected input is
 * fed through failure_of, which turns the thrown FileError into text, so the tests can look for
 * the part name and the reason in the message.
 */
#include "io/xml.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "support/test_support.h"

namespace pellory {
namespace {

// Gives the message of the FileError, or "no failure" if parsing succeeds, which then fails the
// caller's search for the expected wording. Other exceptions pass through and fail the test.
std::string failure_of(const std::string& text) {
    try {
        parse_xml(text, "part.xml");
    } catch (const FileError& error) {
        return error.what();
    }
    return "no failure";
}

TEST(Xml, DocumentTypesAreRefusedAndNothingIsFetchedOrExpanded) {
    test::TempDir dir;
    test::write_bytes(dir / "secret.txt", "TOPSECRET");
    // The first case would expand to 4 * 8 * 8 = 256 copies of eight letters. The others point to
    // a local file or a network address.
    const std::string cases[] = {
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;&c;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + (dir / "secret.txt").string() + "\">]><r>&x;</r>",
        "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + (dir / "secret.txt").string() + "\"> %p;]><r/>",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const std::string message = failure_of(text);
        EXPECT_NE(message.find("part.xml has a document type declaration"), std::string::npos) << message;
        EXPECT_EQ(message.find("TOPSECRET"), std::string::npos);
    }
}

TEST(Xml, MalformedTextNamesThePartAndLine) {
    EXPECT_NE(failure_of("<a>\n<b></a>").find("part.xml is not well-formed XML (line 2"), std::string::npos);
    EXPECT_NE(failure_of("").find("part.xml is not well-formed XML"), std::string::npos);
}

TEST(Xml, SerialisingKeepsTheTextAndAddsTheDeclaration) {
    XmlDocument doc = parse_xml("<a xmlns=\"urn:x\" k=\"1\" m=\"2\">\n  <b>x &amp; y</b>\n</a>", "a");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    set_attribute(root, "k", "3");
    remove_attribute(root, "m");
    EXPECT_EQ(serialize_xml(doc.get()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a xmlns=\"urn:x\" k=\"3\">\n  <b>x &amp; "
              "y</b>\n</a>\n");
    // The prefixless b inherits the default namespace urn:x, so it is found under that name but
    // not with a null namespace.
    EXPECT_EQ(text_content(first_child_element(root, "b", "urn:x")), "x & y");
    EXPECT_EQ(first_child_element(root, "b", nullptr), nullptr);
}

}  // namespace
}  // namespace pellory

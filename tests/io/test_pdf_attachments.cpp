/*
 * Checks which embedded files PdfDocument::attachments reports for PDFs made by write_hybrid_pdf.
 * The first test varies how the files are referenced, the second the size limit and the maximum
 * count passed to the call.
 */
#include <gtest/gtest.h>

#include "io/pdf.h"
#include "support/hybrid_pdf.h"
#include "support/test_support.h"

namespace pellory {
namespace {

using test::Attach;

TEST(PdfAttachments, EmbeddedFilesAreFoundOnceWhereverTheyAreReferenced) {
    test::TempDir dir;
    const std::vector<test::EmbeddedFile> files = {{"factur-x.xml", "<Invoice/>"},
                                                   {"notes.txt", "plain text"}};
    const struct {
        Attach attach;
        const char* label;
    } cases[] = {{Attach::NameTree, "name tree and associated files"},
                 {Attach::Annotation, "file-attachment annotation"},
                 {Attach::Both, "all of them"}};
    // The same path is rewritten for each case, and the trace label tells which one failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = dir / "hybrid.pdf";
        test::write_hybrid_pdf(path, {{"Invoice 1"}, {"Page 2"}}, files, c.attach);
        const PdfDocument document(QString::fromStdString(path.string()));
        const std::vector<PdfAttachment> found = document.attachments(1 << 20);
        // With Attach::Both each file can be reached in two ways, yet must still be listed once.
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].name, "factur-x.xml");
        EXPECT_EQ(found[0].bytes, "<Invoice/>");
        EXPECT_EQ(found[1].name, "notes.txt");
        EXPECT_EQ(found[1].bytes, "plain text");
        EXPECT_FALSE(found[0].too_large);
    }
}

TEST(PdfAttachments, FilesOverTheLimitComeWithoutTheirBytesAndPlainPdfsHaveNone) {
    test::TempDir dir;
    const auto path = dir / "big.pdf";
    test::write_hybrid_pdf(path, {{"Invoice 1"}},
                           {{"big.xml", std::string(5000, 'x')}, {"small.xml", "<a/>"}});
    const PdfDocument document(QString::fromStdString(path.string()));
    // One byte below the size of big.xml: the entry stays in the list, flagged and empty, and the
    // smaller file after it is still read.
    const std::vector<PdfAttachment> found = document.attachments(4999);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].too_large);
    EXPECT_TRUE(found[0].bytes.empty());
    EXPECT_EQ(found[1].bytes, "<a/>");
    // The limit is inclusive, so exactly 5000 bytes are delivered.
    EXPECT_EQ(document.attachments(5000)[0].bytes.size(), 5000u);
    // The second argument caps how many attachments are returned.
    EXPECT_EQ(document.attachments(1 << 20, 1).size(), 1u);

    const auto plain = dir / "plain.pdf";
    test::write_hybrid_pdf(plain, {{"Invoice 1"}}, {});
    EXPECT_TRUE(PdfDocument(QString::fromStdString(plain.string())).attachments(1 << 20).empty());
}

}  // namespace
}  // namespace pellory

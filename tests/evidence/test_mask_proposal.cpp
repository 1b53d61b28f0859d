/*
 * Checks which parts of a page are proposed for masking and how balance lines are located. The
 * first test gives propose_masks boxes as fractions of the page and compares the result with exact
 * expectations and with general rules. The second writes a small PDF, reads its words back and
 * follows them through statement parsing to page_balance_boxes, which must find nothing once the
 * records no longer fit the page.
 */
#include <gtest/gtest.h>

#include "evidence/bank.h"
#include "evidence/mask_proposal.h"
#include "support/test_support.h"
#include "support/text_pdf.h"

using namespace pellory;

namespace {

// Left, top, right, bottom, as fractions of the page size.
std::vector<double> row(double top, double bottom) {
    return {0.05, top, 0.95, bottom};
}

// Strict comparisons: boxes that merely share an edge do not intersect, which masks cut back to a
// kept row rely on.
bool intersects(const Box& a, const std::vector<double>& b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

}  // namespace

TEST(MaskProposal, RowsThatAreNotEvidenceAndPersonalLinesAreProposed) {
    const std::vector<double> paid = row(0.30, 0.32), holder = {0.1, 0.05, 0.4, 0.08};
    struct Case {
        const char* name;
        MaskProposalInput input;
        Boxes expected;
    };
    // Each input lists other rows, boxes to keep, further regions to hide, and masks already
    // drawn. The sliver case leaves strips of 0.001 above and below the paid row, too thin to be
    // proposed. The invalid boxes are empty, have their right edge left of the left one, or reach
    // past 1.
    const std::vector<Case> cases = {
        {"empty page", {}, {}},
        {"only evidence", {{}, {paid, holder}, {}, {}}, {}},
        {"other rows and a balance, top to bottom",
         {{row(0.40, 0.42), row(0.35, 0.37)}, {paid, holder}, {{0.05, 0.25, 0.95, 0.27}}, {}},
         {{0.05, 0.25, 0.95, 0.27}, {0.05, 0.35, 0.95, 0.37}, {0.05, 0.40, 0.95, 0.42}}},
        // A neighbour's padded box reaching into the paid row is cut back to the paid row's edge.
        {"overlapping the evidence row", {{row(0.315, 0.34)}, {paid}, {}, {}}, {{0.05, 0.32, 0.95, 0.34}}},
        // A region spanning the paid row keeps its parts above and below it; a sliver is no mask.
        {"spanning the evidence row",
         {{}, {paid}, {{0.0, 0.20, 1.0, 0.45}}, {}},
         {{0.0, 0.20, 1.0, 0.30}, {0.0, 0.32, 1.0, 0.45}}},
        {"a sliver beside the evidence row", {{row(0.299, 0.321)}, {paid}, {}, {}}, {}},
        // Proposing again adds nothing over the masks already drawn; duplicates are proposed once.
        {"already masked", {{row(0.35, 0.37), row(0.35, 0.37)}, {paid}, {}, {{0.0, 0.34, 1.0, 0.38}}}, {}},
        {"personal line twice",
         {{}, {}, {{0.1, 0.1, 0.2, 0.2}, {0.1, 0.1, 0.2, 0.2}}, {}},
         {{0.1, 0.1, 0.2, 0.2}}},
        {"invalid boxes ignored", {{{}, {0.5, 0.5, 0.4, 0.6}}, {}, {{0, 0, 1, 1.5}}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Boxes got = propose_masks(c.input);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got[i][k], c.expected[i][k], 1e-12) << i << "," << k;
        for (const Box& mask : got) {
            EXPECT_TRUE(valid_box(mask));
            // An invalid kept box protects nothing, so it is left out of the overlap check.
            for (const std::vector<double>& kept : c.input.keep)
                EXPECT_FALSE(valid_box(kept) && intersects(mask, kept));
        }
    }
}

TEST(MaskProposal, BalanceRowsComeFromTheTextOfAnUnchangedPdfPage) {
    test::TempDir dir;
    const std::filesystem::path pdf = dir / "statement.pdf";
    std::vector<test::PdfText> page = test::example_statement_page();
    page.push_back({40, 162, "Opening balance"});
    page.push_back({500, 162, "610.00"});
    page.push_back({40, 200, "Closing balance"});
    page.push_back({500, 200, "500.00"});
    test::write_text_pdf(pdf, {page});

    const std::vector<Word> words = pdf_words(QString::fromStdString(pdf.string()), 1);
    const Boxes balances = balance_boxes(words);
    ASSERT_EQ(balances.size(), 2u);
    // The text was placed at 162 on a page 800 high; the middle of its box is expected about 4
    // units above that.
    EXPECT_NEAR((balances[0][1] + balances[0][3]) / 2, 158.0 / 800, 0.01);
    EXPECT_NEAR((balances[1][1] + balances[1][3]) / 2, 196.0 / 800, 0.01);

    std::vector<Receipt> records = statement_records(parse_statement(words), "/cache/page.png");
    ASSERT_EQ(records.size(), 2u);
    // The statement page comes first, followed by its transactions.
    Receipt statement = records[0];
    statement.source_path = QString::fromStdString(pdf.string());
    statement.page = 1;
    const std::vector<Receipt> rows(records.begin() + 1, records.end());
    EXPECT_EQ(page_balance_boxes(statement, rows), balances);

    // The row no longer lies where the text puts it (the page was turned or cropped), another page of the
    // file, or no file: nothing is located.
    std::vector<Receipt> moved = rows;
    // Moves the transaction to the middle of the page while the PDF text stays put.
    moved[0].row_box = {0.1, 0.5, 0.9, 0.52};
    EXPECT_TRUE(page_balance_boxes(statement, moved).empty());
    Receipt second = statement;
    second.page = 2;
    EXPECT_TRUE(page_balance_boxes(second, rows).empty());
    Receipt photo = statement;
    photo.source_path = "/cache/scan.jpg";
    EXPECT_TRUE(page_balance_boxes(photo, rows).empty());
}

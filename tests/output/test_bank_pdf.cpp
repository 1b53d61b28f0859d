/*
 * Writes a bank statement page with two matched payment rows through create_bank_pdf and reads the
 * PDF back. The records are tied by ids: a row names its statement, a purchase names its row.
 * Writing needs a review signature stored on the statement, so the test first expects a refusal,
 * then signs, writes and measures where the numbers stand.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "core/errors.h"
#include "evidence/bank_groups.h"
#include "io/image.h"
#include "io/pdf.h"
#include "io/pdf_writer.h"
#include "output/bank_pdf.h"
#include "support/test_support.h"

using namespace pellory;
using pellory::test::TempDir;

TEST(BankPdf, OnePagePerStatementWithNumbersBesideTheirRows) {
    TempDir dir;
    QImage page(900, 1200, QImage::Format_RGB888);
    page.fill(Qt::white);
    const QString image = QString::fromStdString((dir / "page.png").string());
    save_png(page, image);

    Receipt s;
    s.kind = Kind::Statement;
    s.image = image;
    s.page = 3;
    s.holder_boxes = {{0.1, 0.05, 0.3, 0.07}};
    std::vector<Receipt> all = {s};
    std::vector<Receipt> group;
    for (int i = 0; i < 2; ++i) {
        Receipt t;
        t.kind = Kind::Bank;
        t.statement_id = s.id;
        // Boxes are fractions of the image measured from its top: the rows span 0.30 to 0.33 and
        // 0.50 to 0.53, with centres at 0.315 and 0.515.
        t.row_box = {0.05, 0.3 + 0.2 * i, 0.95, 0.33 + 0.2 * i};
        t.total = "10.00";
        t.date = "2026-07-02";
        Receipt p;
        p.company = i ? "Beta" : "Alpha";
        p.pairing = Pairing::Paired;
        p.pair_id = t.id;
        all.push_back(t);
        all.push_back(p);
        group.push_back(p);
    }
    const QString dest = QString::fromStdString((dir / "bank.pdf").string());
    // Not approved yet: nothing is written.
    EXPECT_THROW(create_bank_pdf(dest, group, all, "EE-Tamm-VAT-JULY2026-VAT-Form1.xlsx"), UserError);

    auto groups = bank_groups(group, all);
    ASSERT_EQ(groups.size(), 1u);
    // The signature is computed from the statement, all[0], and its matches, so bank_groups has to
    // run first.
    all[0].redaction_reviews = {review_signature(all[0], groups[0].matches)};
    create_bank_pdf(dest, group, all, "EE-Tamm-VAT-JULY2026-VAT-Form1.xlsx");

    PdfDocument doc(dest);
    ASSERT_EQ(doc.page_count(), 1);
    PdfPage pdf_page = doc.page(0);
    const QString text = pdf_page.text();
    EXPECT_TRUE(text.contains("BANK STATEMENT - PAYMENT EVIDENCE"));
    EXPECT_TRUE(text.contains("EE-Tamm-VAT-JULY2026-VAT-Form1.xlsx"));
    EXPECT_TRUE(text.contains("Statement page 3 - manual redactions only"));
    EXPECT_TRUE(text.contains("1 of 1"));
    const auto images = pdf_page.images();
    ASSERT_EQ(images.size(), 1u);
    const PdfBox drawn = images[0].bounds;

    // Each number stands left of the image, beside its row's centre.
    for (int i = 0; i < 2; ++i) {
        // PDF heights grow upwards, so the fraction is turned round: 0.315 from the top is 0.685
        // of the drawn height above the bottom.
        const double centre = drawn.bottom + drawn.height() * (1 - (0.315 + 0.2 * i));
        bool found = false;
        for (const PdfTextLine& line : pdf_page.text_page().lines()) {
            if (line.text.trimmed() != QString::number(i + 1)) continue;
            // A match ends at least 8 points left of the image and overlaps the 6 points below the
            // row's centre.
            if (line.box.right > drawn.left - 8 || line.box.bottom > centre || line.box.top < centre - 6)
                continue;
            found = true;
        }
        EXPECT_TRUE(found) << "number " << i + 1;
    }
}

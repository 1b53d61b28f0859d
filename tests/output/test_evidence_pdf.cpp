/*
 * Writes evidence PDFs from records with drawn images, then reads back their text and image boxes
 * to check page order, headings, footers and placement. create_pdf gets the purchases to print and
 * the full record list, in which their payment evidence is found by pair_id. The other tests call
 * the text fitting and image embedding directly and check that missing evidence is refused.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include "core/errors.h"
#include "io/image.h"
#include "io/pdf.h"
#include "output/evidence_pdf.h"
#include "support/test_support.h"

using namespace pellory;
using pellory::test::TempDir;

namespace {

// A page image of the given size, drawn in code.
QString make_image(const TempDir& dir, const QString& name, int w, int h, QColor color = Qt::white) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(color);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.drawRect(5, 5, w - 10, h - 10);
    p.end();
    const QString path = QString::fromStdString((dir / name.toStdString()).string());
    save_jpeg(image, path);
    return path;
}

// The pairing needs no payment record until a test changes it. The total "24,5" has a decimal
// comma and one decimal, so the heading check also covers its rewriting to 24.50.
Receipt purchase(const QString& company, const QString& image) {
    Receipt r;
    r.company = company;
    r.invoice = "A-17";
    r.date = "2026-07-03";
    r.total = "24,5";
    r.vat = "4.08";
    r.image = image;
    r.pairing = Pairing::UseAlone;
    return r;
}

struct Written {
    std::vector<QString> texts;
    std::vector<std::vector<PdfBox>> images;
};

// Page i fills entry i of both lists; a page without images still adds an empty list, which keeps
// the two aligned.
Written read_back(const QString& path) {
    PdfDocument doc(path);
    Written out;
    for (int i = 0; i < doc.page_count(); ++i) {
        PdfPage page = doc.page(i);
        out.texts.push_back(page.text());
        std::vector<PdfBox> boxes;
        for (const auto& image : page.images())
            boxes.push_back(image.bounds);
        out.images.push_back(boxes);
    }
    return out;
}

}  // namespace

TEST(EvidencePdf, PagesHeadingsCountersAndFooters) {
    TempDir dir;
    Receipt card;
    card.kind = Kind::Card;
    card.image = make_image(dir, "card.jpg", 300, 600);
    card.images = {make_image(dir, "card2.jpg", 300, 600)};
    Receipt first = purchase("Alpha OÜ", make_image(dir, "a.jpg", 600, 800));
    first.images = {make_image(dir, "a2.jpg", 600, 800)};
    first.pairing = Pairing::Paired;
    first.pair_id = card.id;
    Receipt bank;
    bank.kind = Kind::Bank;
    Receipt second = purchase("Beta AS", make_image(dir, "b.jpg", 800, 400));
    second.pairing = Pairing::Paired;
    second.pair_id = bank.id;
    Receipt third = purchase("Gamma", make_image(dir, "c.jpg", 40, 50));
    third.pairing = Pairing::Exempt;

    const QString dest = QString::fromStdString((dir / "out.pdf").string());
    // The second list also holds the card and bank records that the first two purchases name by
    // pair_id.
    create_pdf(dest, {first, second, third}, {card, first, bank, second, third});
    const Written w = read_back(dest);
    ASSERT_EQ(w.texts.size(), 5u);

    struct Expect {
        const char* heading;
        const char* footer;
        const char* position;
        size_t images;
    };
    // The first purchase and its card have two images each. The first of each share page 1, then
    // a2.jpg and card2.jpg get a page of their own; with one page for each other purchase that
    // makes 3 + 1 + 1 = 5.
    const Expect expect[] = {
        {"VAT RECEIPT", "Card receipt attached", "Purchase 1 of 3  ·  Page 1 of 5", 2},
        {"INVOICE CONTINUED · 2 of 3", "Card receipt attached", "Purchase 1 of 3  ·  Page 2 of 5", 1},
        {"CARD RECEIPT CONTINUED · 3 of 3", "Card receipt attached", "Purchase 1 of 3  ·  Page 3 of 5", 1},
        {"VAT RECEIPT", "See matching BankStatement PDF for payment evidence",
         "Purchase 2 of 3  ·  Page 4 of 5", 1},
        {"VAT RECEIPT", "Separate card receipt not required", "Purchase 3 of 3  ·  Page 5 of 5", 1},
    };
    for (size_t i = 0; i < 5; ++i) {
        const QString& text = w.texts[i];
        EXPECT_TRUE(text.contains(QString::fromUtf8(expect[i].heading))) << i << text.toStdString();
        EXPECT_TRUE(text.contains(expect[i].footer)) << i;
        EXPECT_TRUE(text.contains(QString::fromUtf8(expect[i].position))) << i << text.toStdString();
        EXPECT_EQ(w.images[i].size(), expect[i].images) << i;
        // The lookahead passes over "CARD RECEIPT CONTINUED" on the third page, so the plain
        // heading must stand on the first page alone. The footer "Card receipt attached" differs
        // in case and does not match.
        EXPECT_EQ(text.contains(QRegularExpression("CARD RECEIPT(?! CONTINUED)")), i == 0) << i;
    }
    EXPECT_TRUE(w.texts[0].contains("Alpha OÜ"));
    // Extracted text may keep or collapse runs of spaces, so both spacings are accepted.
    EXPECT_TRUE(w.texts[0].contains("2026-07-03    Invoice A-17    Total EUR 24.50    VAT EUR 4.08") ||
                w.texts[0].contains("2026-07-03 Invoice A-17 Total EUR 24.50 VAT EUR 4.08"))
        << w.texts[0].toStdString();

    // First page: the purchase in the left column, the card slip in the right one, both against the top.
    const double w_pt = A4_WIDTH, h_pt = A4_HEIGHT, column = (w_pt - 70) / 2;
    const auto& side = w.images[0];
    EXPECT_NEAR(side[0].top, h_pt - 100, 0.5);
    EXPECT_NEAR(side[1].top, h_pt - 100, 0.5);
    EXPECT_GE(side[0].left, 28 - 0.5);
    EXPECT_LE(side[0].right, 28 + column + 0.5);
    // The 70 points taken off the width are two margins of 28 and a gap of 14, so the right column
    // starts at 28 + column + 14 = 42 + column.
    EXPECT_GE(side[1].left, 42 + column - 0.5);
    EXPECT_LE(side[1].right, w_pt - 28 + 0.5);
    // A landscape image fills the width at the top; a tiny image is enlarged to fill its area.
    const PdfBox landscape = w.images[3][0];
    EXPECT_NEAR(landscape.left, 28, 0.5);
    EXPECT_NEAR(landscape.right, w_pt - 28, 0.5);
    EXPECT_NEAR(landscape.top, h_pt - 100, 0.5);
    const PdfBox tiny = w.images[4][0];
    EXPECT_NEAR(tiny.right - tiny.left, w_pt - 56, 0.5);  // 40 x 50 pixels: the width limits
}

TEST(EvidencePdf, LongCompanyNamesAreShortenedWithinTheHeader) {
    TempDir dir;
    register_fonts();
    register_fonts();  // a second call does nothing
    PdfWriter c(QString::fromStdString((dir / "scratch.pdf").string()));
    // Text widths depend on the font and size set on the writer, so this comes before the calls
    // that measure.
    c.set_font("Pellory-Bold", 11);
    const QString ordinary = "Rimi Eesti Food AS";
    EXPECT_EQ(fit_text(c, ordinary, A4_WIDTH - 122), ordinary);
    const QString long_name = QString("Väga Pika Nimega Osaühing ").repeated(6);
    const QString fitted = fit_text(c, long_name, A4_WIDTH - 122);
    EXPECT_TRUE(fitted.endsWith(QString::fromUtf8("…")));
    EXPECT_LE(c.text_width(fitted), A4_WIDTH - 122);
    // One character fewer than the fitted text's stem would still be too wide with the ellipsis back on.
    const QString stem = fitted.chopped(1);
    // Puts one more character of the long name before the ellipsis; since that is too wide, the
    // cut keeps as much as fits.
    EXPECT_GT(c.text_width(long_name.left(stem.size() + 1) + QString::fromUtf8("…")), A4_WIDTH - 122);
    c.finish();
}

TEST(EvidencePdf, ImagesAreEmbeddedAsBoundedJpegs) {
    TempDir dir;
    const QString big = make_image(dir, "big.jpg", 4000, 3000);
    const EmbeddedImage image = pdf_image_jpeg(big);
    // The width is scaled by 3300 / 4000 = 0.825, and 3000 x 0.825 = 2475 keeps the proportions.
    EXPECT_EQ(image.width, 3300);
    EXPECT_EQ(image.height, 2475);
    EXPECT_TRUE(image.jpeg.startsWith("\xFF\xD8"));

    Receipt missing_evidence = purchase("Delta", big);
    missing_evidence.pairing = Pairing::Paired;
    // No record in the list has this id, so the purchase is marked Paired without any evidence to
    // print.
    missing_evidence.pair_id = "nobody";
    EXPECT_THROW(
        create_pdf(QString::fromStdString((dir / "x.pdf").string()), {missing_evidence}, {missing_evidence}),
        UserError);
}

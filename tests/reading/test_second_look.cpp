#include "reading/second_look.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <opencv2/imgproc.hpp>

#include "reading/extraction.h"
#include "reading/ocr_engine.h"
#include "reading/recognition_image.h"

namespace pellory {
namespace {

// A grey page of lines of text in a monospaced face, dark on light paper.
QImage printed(const QStringList& lines, int pixels = 40, QSize size = {900, 0}) {
    const int height = size.height() > 0 ? size.height() : 120 + static_cast<int>(lines.size()) * pixels * 2;
    QImage image(size.width(), height, QImage::Format_Grayscale8);
    image.fill(235);
    QPainter painter(&image);
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(pixels);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    int y = 60 + pixels;
    for (const QString& line : lines) {
        painter.drawText(QPoint(40, y), line);
        y += pixels * 2;
    }
    return image;
}

// The same lines as a dot-matrix printer strikes them: set small without smoothing, each set pixel a
// round dot with a gap to the next.
QImage dotted(const QStringList& lines) {
    constexpr int step = 4;
    QImage small(300, 40 + static_cast<int>(lines.size()) * 20, QImage::Format_Grayscale8);
    small.fill(255);
    {
        QPainter p(&small);
        QFont font("DejaVu Sans Mono");
        font.setPixelSize(11);
        font.setStyleStrategy(QFont::NoAntialias);
        p.setFont(font);
        p.setPen(Qt::black);
        int y = 20;
        for (const QString& line : lines) {
            p.drawText(QPoint(8, y), line);
            y += 20;
        }
    }
    QImage page(small.width() * step, small.height() * step, QImage::Format_Grayscale8);
    page.fill(235);
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            if (small.pixelColor(x, y).value() < 128)
                p.drawEllipse(QPointF(x * step + 2.0, y * step + 2.0), 1.3, 1.3);
    return page;
}

int marks(const QImage& grey) {
    cv::Mat ink;
    const cv::Mat view(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.constBits()),
                       static_cast<size_t>(grey.bytesPerLine()));
    cv::threshold(view, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::Mat labels;
    return cv::connectedComponents(ink, labels, 8) - 1;
}

// A line of a reading with its words and their confidences, boxes one after another; by default, a line's
// pitch under the one made before it.
ReadLine line(const QString& text, std::vector<float> confidences = {}, int top = -1) {
    static int next = 10;
    if (top < 0) {
        top = next;
        next += 40;
    }
    ReadLine read{text, {}, {}};
    int x = 10;
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    for (qsizetype k = 0; k < words.size(); ++k) {
        const float confidence = k < static_cast<qsizetype>(confidences.size()) ? confidences[k] : 95.0f;
        const QRect box(x, top, 20 * static_cast<int>(words[k].size()), 30);
        read.words.push_back(ReadWord{words[k], box, confidence});
        read.box = read.box.united(box);
        x += box.width() + 20;
    }
    return read;
}

TEST(SecondLook, LinesToLookAtForTheFieldsTheRecordLacks) {
    Receipt complete;
    complete.date = "2026-06-26";
    complete.total = "80.36";
    complete.vat = "15.55";
    complete.card_evidence = "**** 9826";
    Receipt no_card = complete;
    no_card.card_evidence = "****";
    Receipt no_total = complete;
    no_total.total.clear();
    no_total.card_evidence = "**** 1234";
    Receipt no_date = no_total;
    no_date.total = "80.36";
    no_date.date.clear();
    const struct {
        const char* name;
        std::vector<ReadLine> lines;
        Receipt first;
        std::vector<std::pair<size_t, Look>> looks;
    } cases[] = {
        // The stars read as unsure letters under a payment line; on the label's own line only what
        // follows the label is read again.
        {"mask under card payment",
         {line("Card payment 80.36"), line("AAA AAA KKK 826", {40, 35, 30, 60})},
         no_card,
         {{1, Look::Card}}},
        {"misread scheme on its own line",
         {line("Pangakaart 44,67"), line("Hastercard 10001 10000 300M 6B44", {70, 50, 50, 40, 60})},
         no_card,
         {{1, Look::Card}}},
        {"the card's line itself",
         {line("Visa Electron XXXXXxx x!", {95, 95, 40, 30})},
         no_card,
         {{0, Look::Card}}},
        // A loyalty or customer card's digits are never looked for, its label misread or not.
        {"customer card misread", {line("Kliemdikaart ****6E63", {70, 60})}, no_card, {}},
        {"under a loyalty card's label", {line("Loyalty card"), line("****3685", {50})}, no_card, {}},
        {"card digits already read", {line("Mastercard ****1854")}, no_total, {}},
        {"nothing lacking", {line("Card payment"), line("HAA KKK 826", {40, 30, 60})}, complete, {}},
        // A scheme's line with a line's room under it: the line itself, and the number dropped under it.
        // A label and its amount read apart are one row: the mask under them is under the card's label.
        {"label and amount read apart",
         {line("Pangakaart", {}, 10), line("AAA KKK 654", {40, 30, 60}, 50), line("147,03", {}, 11)},
         no_card,
         {{0, Look::Card}, {1, Look::Card}}},
        // Room for a line between two others when a field is lacking: a line dropped whole may stand there.
        {"room for a dropped line",
         {line("SEPA HOTELL", {}, 10), line("Riia 2, Paide", {}, 50), line("TID: 44206499", {}, 90),
          line("Receipt 80920", {}, 170)},
         no_date,
         {{2, Look::Line}}},
        {"number dropped under the scheme",
         {line("OST", {}, 10), line("Terminal 76368811", {}, 50), line("Visa Electron", {}, 90),
          line("Autoriseerimiskood 234180", {}, 170)},
         no_card,
         {{2, Look::Card}, {2, Look::Card}, {3, Look::Card}}},
        {"total label without its amount",
         {line("KOKKU EUR"), line("Sularaha 90,00")},
         no_total,
         {{0, Look::Amount}}},
        {"total label with its amount", {line("KOKKU 80,36")}, no_total, {}},
        {"date digits misread", {line("Kuupäev 26.O6.2026 15:20", {95, 40, 90})}, no_date, {{0, Look::Date}}},
        {"date read", {line("26.06.2026 15:20")}, no_date, {}},
        {"no such day", {line("68.05.2026 14:22", {60, 90})}, no_date, {{0, Look::Date}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<size_t, Look>> found;
        for (const LineLook& look : lines_to_look_at(c.lines, c.first))
            found.emplace_back(look.line, look.look);
        EXPECT_EQ(found, c.looks) << c.name;
    }
}

TEST(SecondLook, OnlyThePartAfterTheLabelIsReadAgain) {
    Receipt first;
    first.total = "44.67";
    const std::vector<LineLook> looks =
        lines_to_look_at({line("Maksekaart XXXX XXXK XXX 588", {96, 40, 40, 40, 70})}, first);
    ASSERT_EQ(looks.size(), 1u);
    EXPECT_EQ(looks[0].first_word, 1u);
    EXPECT_EQ(looks[0].last_word, 4u);
}

TEST(SecondLook, ReadLinesReplaceTheirOwnLinesOfTheText) {
    const std::vector<ReadLine> lines = {line("KOKKU 12,00"), line("Card payment"), line("AAA 826"),
                                         line("AAA 826")};
    const QString text = "KOKKU 12,00\n\nCard payment\n AAA 826\nAAA 826\n";
    // Each line of the reading stands in the text after the one before it, blank lines and all.
    EXPECT_EQ(with_lines_replaced(text, lines, {{3, "****9826"}}).toStdString(),
              "KOKKU 12,00\n\nCard payment\n AAA 826\n****9826\n");
    EXPECT_EQ(with_lines_replaced(text, lines, {{2, "****9826"}}).toStdString(),
              "KOKKU 12,00\n\nCard payment\n****9826\nAAA 826\n");
    EXPECT_EQ(with_lines_replaced(text, {line("Not in the text")}, {{0, "x"}}), text);
}

TEST(SecondLook, TheSecondReadingIsKeptWhereItAddsAndContradictsNothing) {
    Receipt first;
    first.kind = Kind::Support;
    first.date = "2026-06-26";
    first.card_evidence = "****";
    Receipt adds = first;
    adds.kind = Kind::Purchase;
    adds.total = "80.36";
    adds.card_evidence = "****9826";
    Receipt disagrees = adds;
    disagrees.date = "2026-06-28";
    Receipt same = first;
    same.notes = "read again";

    const Receipt whole = kept_reading(first, adds);
    EXPECT_EQ(whole.kind, Kind::Purchase);
    EXPECT_EQ(whole.total, "80.36");
    EXPECT_EQ(whole.card_evidence, "****9826");

    const Receipt filled = kept_reading(first, disagrees);
    EXPECT_EQ(filled.kind, Kind::Support);
    EXPECT_EQ(filled.date, "2026-06-26");
    EXPECT_EQ(filled.total, "80.36");
    EXPECT_EQ(filled.card_evidence, "****9826");

    EXPECT_TRUE(kept_reading(first, same).notes.isEmpty());
}

TEST(SecondLook, DigitsAfterAMaskAreFoundWhateverTheMaskIsMadeOf) {
    const QImage page = printed(
        {"************9826", "XXXX XXXX XXXX 8985", "TOTAL 80.36", "Kaart **** 4715", "Receipt 3-234693"});
    const auto cut = [&page](int row) { return line_image(page, QRect(20, 54 + row * 80, 860, 60)); };
    // The digits are the last four of the characters: right of the mask.
    for (const int row : {0, 1, 3}) {
        const QImage line = cut(row);
        const QRect digits = digits_after_mask(line);
        ASSERT_FALSE(digits.isNull()) << row;
        EXPECT_GT(digits.left(), line.width() / 4) << row;
        EXPECT_GT(digits.width(), digits.height() * 2) << row;
        EXPECT_LT(digits.width(), digits.height() * 4) << row;
    }
    EXPECT_TRUE(digits_after_mask(cut(2)).isNull());
    EXPECT_TRUE(digits_after_mask(cut(4)).isNull());
}

TEST(SecondLook, TheLineBetweenTwoLinesIsFoundWithoutThem) {
    QImage page = printed({"Kaardimakse 27,16", "****6365", "Kupong kehtib"});
    // The paper's edge in the photo: a dark band down the right.
    for (int y = 0; y < page.height(); ++y)
        std::fill_n(page.scanLine(y) + page.width() - 30, 30, 40);
    // Each line's letters stand from about 30 pixels above its baseline to 10 below (digits and stars to
    // the baseline); the baselines are 80 pixels apart, from 100. The area reaches into the lines above
    // and below.
    const QRect area(QPoint(20, 105), QPoint(page.width() - 1, 235));
    const QRect band = inked_rows(page, area, 40);
    ASSERT_FALSE(band.isNull());
    EXPECT_GE(band.top(), 140);
    EXPECT_LE(band.top(), 155);
    EXPECT_GE(band.bottom(), 176);
    EXPECT_LE(band.bottom(), 200);
    EXPECT_LT(band.right(), page.width() - 30);
    // A crease through the line: still found, and painted over it leaves the letters and takes the crease.
    QImage creased = page;
    for (int y = 168; y < 171; ++y)
        std::fill_n(creased.scanLine(y) + 20, page.width() - 60, 120);
    const QRect through = inked_rows(creased, area, 40);
    EXPECT_NEAR(through.top(), band.top(), 2);
    EXPECT_NEAR(through.bottom(), band.bottom(), 2);
    const auto dark = [](const QImage& image, const QRect& part) {
        int count = 0;
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                count += image.constScanLine(y)[x] < 160 ? 1 : 0;
        return count;
    };
    const QRect letters(40, 140, 200, 50), past(400, 165, 400, 10);
    ASSERT_TRUE(clear_rules(creased, 40));
    QImage clean = page;
    EXPECT_FALSE(clear_rules(clean, 40));
    EXPECT_EQ(dark(creased, past), 0);
    EXPECT_GT(dark(creased, letters), dark(page, letters) * 8 / 10);
    // The room between two lines, only paper: no line.
    EXPECT_TRUE(inked_rows(page, QRect(QPoint(20, 196), QPoint(page.width() - 1, 222)), 16).isNull());
}

TEST(SecondLook, JoiningDotsMakesDottedLettersWholeStrokes) {
    QImage page = dotted({"KOKKU 80,36"});
    const int before = marks(page);
    join_dots(page);
    // Each dotted letter is dozens of dots; joined, about one mark a letter.
    EXPECT_GT(before, 150);
    EXPECT_LT(marks(page), 20);
}

class SecondLookReading : public testing::Test {
  protected:
    static void SetUpTestSuite() { engine = std::make_unique<OcrEngine>(); }
    static void TearDownTestSuite() { engine.reset(); }
    static std::unique_ptr<OcrEngine> engine;
};
std::unique_ptr<OcrEngine> SecondLookReading::engine;

TEST_F(SecondLookReading, TheCardsLastDigitsComeBackFromTheStarsLine) {
    const QImage page = printed({"NORTHWIND FUEL", "Receipt 3-234693", "TOTAL 80.36", "Card payment 80.36",
                                 "************9826", "24% VAT 15.55"});
    const auto [text, upright] = engine->read(page);
    const Receipt first = extract_text(text);
    // The first reading drops the stars' line or makes letters of it; read again, under its label, it
    // gives the digits.
    const Receipt read = look_again(*engine, first, {}, engine->second_reading());
    EXPECT_TRUE(read.card_evidence.endsWith("9826")) << text.toStdString();
    EXPECT_EQ(read.total, "80.36");
}

TEST_F(SecondLookReading, DottedPrintIsReadWithItsDotsJoinedAndCleanPrintAsItIs) {
    const QStringList lines = {"PAIKESE CAFE OU", "Kuupaev 02.10.2026", "Cappuccino 4.58", "KOKKU 170.71",
                               "KM 24% 33.04"};
    const QImage page = dotted(lines);
    const auto [text, upright] = engine->read(page);
    EXPECT_EQ(engine->reading_page(), reading_image(page, 4200, true, true));
    // Not read at all with the dots apart.
    EXPECT_TRUE(text.contains("KOKKU")) << text.toStdString();
    EXPECT_TRUE(text.contains("4.58")) << text.toStdString();
    const QImage clean = printed(lines);
    const auto [clean_text, clean_upright] = engine->read(clean);
    // Clean print is read from the page as prepared, not from its strokes thickened.
    EXPECT_EQ(engine->reading_page(), reading_image(clean, 4200, true)) << clean_text.toStdString();
}

}  // namespace
}  // namespace pellory

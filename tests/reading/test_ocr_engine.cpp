#include "reading/ocr_engine.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "core/platform_support.h"
#include "io/image.h"
#include "reading/cropping.h"
#include "reading/extraction.h"
#include "reading/recognition_image.h"
#include "support/test_support.h"
#include "support/till_receipt.h"

namespace pellory {
namespace {

// A white page with large, clear lines of text.
QImage page(const QStringList& lines, QSize size = {1000, 1300}) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(54);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = 150;
    for (const QString& line : lines) {
        painter.drawText(QPoint(80, y), line);
        y += 110;
    }
    return image;
}

// The image turned clockwise by a quarter-turn multiple.
QImage clockwise(const QImage& image, int angle) {
    return image.transformed(QTransform().rotate(angle));
}

const QStringList SLIP = {"EXAMPLE SHOP", "VISA", "APPROVED", "TOTAL EUR 24.50"};

class OcrEngineTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { engine = std::make_unique<OcrEngine>(); }
    static void TearDownTestSuite() { engine.reset(); }
    static std::unique_ptr<OcrEngine> engine;
};
std::unique_ptr<OcrEngine> OcrEngineTest::engine;

TEST_F(OcrEngineTest, QuarterTurnedSlipComesBackUprightAtFullSizeOnBothPaths) {
    const QImage upright = page(SLIP);
    const QImage sideways = clockwise(upright, 90);
    EXPECT_FALSE(engine->last_rotation().has_value());
    EXPECT_TRUE(engine->second_reading().isEmpty());

    const auto [text, image] = engine->read(sideways);
    EXPECT_EQ(engine->last_rotation(), 90);
    EXPECT_EQ(image.size(), upright.size());
    EXPECT_EQ(image.format(), sideways.format());
    EXPECT_EQ(image, upright);  // quarter turns are exact
    EXPECT_TRUE(text.contains("24.50")) << text.toStdString();
    EXPECT_TRUE(text.contains("APPROVED")) << text.toStdString();
    EXPECT_TRUE(engine->second_reading().contains("24.50")) << engine->second_reading().toStdString();
}

TEST_F(OcrEngineTest, EveryTurnAndASlightTiltIsReadUpright) {
    // A receipt photographed a quarter turn either way, upside down or a few degrees off straight is read
    // as well as the upright one, and turned back by the quarter turn (the tilt is the reading's own).
    const QImage upright =
        page({"EXAMPLE SHOP OÜ", "Piim 2.50", "Leib 1.90", "KOKKU EUR 24.50", "VISA **** 1234"});
    const struct {
        int clockwise;
        double tilt;
        int rotation;
    } cases[] = {{0, 0, 0}, {90, 0, 90}, {180, 0, 180}, {270, 0, 270}, {0, 6, 0}, {90, -5, 90}};
    for (const auto& c : cases) {
        QImage image = clockwise(upright, c.clockwise);
        if (c.tilt != 0) {
            QImage tilted(image.size() * 1.2, QImage::Format_RGB888);
            tilted.fill(Qt::white);
            QPainter painter(&tilted);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.translate(tilted.width() / 2.0, tilted.height() / 2.0);
            painter.rotate(c.tilt);
            painter.drawImage(QPointF(-image.width() / 2.0, -image.height() / 2.0), image);
            painter.end();
            image = tilted;
        }
        const auto [text, turned] = engine->read(image);
        EXPECT_EQ(engine->last_rotation(), c.rotation) << c.clockwise << " " << c.tilt;
        const Receipt r = extract_text(text, "", engine->second_reading());
        EXPECT_EQ(r.total, "24.50") << c.clockwise << " " << c.tilt << "\n" << text.toStdString();
    }
}

TEST_F(OcrEngineTest, BlankPageAndNoOrientStayAtZero) {
    QImage blank(700, 500, QImage::Format_Grayscale8);
    blank.fill(Qt::white);
    const auto [text, image] = engine->read(blank);
    EXPECT_EQ(engine->last_rotation(), 0);
    EXPECT_EQ(image, blank);
    EXPECT_TRUE(text.trimmed().isEmpty());

    const QImage sideways = clockwise(page(SLIP), 270);
    const auto [unturned_text, unturned] = engine->read(sideways, false);
    EXPECT_EQ(engine->last_rotation(), 0);
    EXPECT_EQ(unturned, sideways);
}

TEST_F(OcrEngineTest, WordsHaveBoxesAsFractionsOfTheImage) {
    // Larger than the recognition bound, so the boxes must not depend on the reduced size.
    const QImage image = page(SLIP).scaled(3900, 5070);
    const std::vector<Word> words = engine->words(image);
    ASSERT_FALSE(words.empty());
    const Word* approved = nullptr;
    for (const Word& word : words) {
        EXPECT_FALSE(word.text.isEmpty());
        EXPECT_FALSE(word.text.contains(' '));
        EXPECT_TRUE(valid_box(word.box)) << word.text.toStdString();
        if (word.text == "APPROVED") approved = &word;
    }
    ASSERT_NE(approved, nullptr);
    // Drawn at x 80 on a 1000 px line whose baseline is y 370 of 1300.
    EXPECT_NEAR(approved->box[0], 0.08, 0.02);
    EXPECT_NEAR(approved->box[3], 370.0 / 1300, 0.02);
    EXPECT_EQ(words.front().text, "EXAMPLE");
}

TEST_F(OcrEngineTest, StatementProbeFindsATurnedStatementAndNotASlip) {
    const QImage statement =
        page({"ACCOUNT STATEMENT", "Date  Description  Amount", "03.01  Grocery  12.40", "Balance 1000.00"});
    EXPECT_TRUE(engine->statement_probe(clockwise(statement, 180)));
    EXPECT_FALSE(engine->statement_probe(page(SLIP)));
}

TEST_F(OcrEngineTest, LightReceiptsOnALightWallAreReadWithLocalThresholds) {
    // Two white receipts photographed against a white wall: one threshold for the whole picture falls
    // between paper and wall, turning the wall black and losing every letter.
    const QString path = path_text(test::testdata("receipts/mindee-test-data/multi_receipt_2.jpg"));
    const QImage photo = decode_image(path).first();
    const auto [text, upright] = engine->read(photo);
    const Receipt r = extract_text(text, "", engine->second_reading());
    EXPECT_EQ(r.date, "2022-08-23") << text.toStdString();
    EXPECT_EQ(r.total, "14.50") << text.toStdString();
    // Detection parts the two receipts, which the paper threshold cannot part from the wall.
    EXPECT_EQ(detect_receipts(photo).size(), 2u);
}

// Receipts of Estonian tills as a phone sees them: a few degrees off straight, the amounts at the right edge,
// several total words and VAT layouts, and one printed so small that it must be enlarged to be read.
struct TillCase {
    const char* name;
    test::TillReceipt receipt;
    const char *company, *date, *total, *vat;
};

const TillCase TILLS[] = {
    {"kokku_one_rate_tilted",
     {"Näide Kaubandus OÜ",
      "EE100200300",
      "05.03.2026",
      {{"Leib rukki 500g", "1,89"}, {"Piim 2,5% 1L", "1,19"}, {"Kohv 400g", "9,32"}},
      "KOKKU",
      "12,40",
      {{"24", "10,00", "2,40", "12,40"}},
      "",
      3.0},
     "Näide Kaubandus OÜ",
     "2026-03-05",
     "12.40",
     "2.40"},
    {"pharmacy_two_rates_kokku_tasuda",
     {"Metsa Apteek OÜ",
      "EE101010101",
      "17.09.2025",
      {{"Ibuprofeen 400mg", "5,45"}, {"Kreem 50ml", "12,40"}},
      "Kokku tasuda",
      "17,85",
      {{"9", "5,00", "0,45", "5,45"}, {"24", "10,00", "2,40", "12,40"}},
      "",
      -4.0},
     "Metsa Apteek OÜ",
     "2025-09-17",
     "17.85",
     "2.85"},
    {"bookshop_table_tasuda",
     {"Raamatuküla OÜ",
      "EE102030405",
      "02.02.2026",
      {{"Eesti keele grammatika", "21,80"}, {"Kaart Tallinn", "6,20"}},
      "TASUDA",
      "28,00",
      {{"9", "20,00", "1,80", "21,80"}, {"24", "5,00", "1,20", "6,20"}},
      "KM% Neto KM Kokku",
      2.5},
     "Raamatuküla OÜ",
     "2026-02-02",
     "28.00",
     "3.00"},
    {"hotel_table_maksta",
     {"Vanalinna Hotell OÜ",
      "EE109876543",
      "11.01.2026",
      {{"Majutus 1 öö", "113,00"}, {"Minibaar", "6,20"}},
      "Maksta",
      "119,20",
      {{"13", "100,00", "13,00", "113,00"}, {"24", "5,00", "1,20", "6,20"}},
      "KM% Neto KM Kokku",
      -2.0},
     "Vanalinna Hotell OÜ",
     "2026-01-11",
     "119.20",
     "14.20"},
    {"small_print_before_july_2025",
     {"Kalamaja Pood OÜ",
      "EE100999888",
      "28.06.2025",
      {{"Saiake", "1,22"}, {"Mahl 1L", "2,44"}},
      "Summa",
      "3,66",
      {{"22", "3,00", "0,66", "3,66"}},
      "",
      0.0,
      11},
     "Kalamaja Pood OÜ",
     "2025-06-28",
     "3.66",
     "0.66"},
};

class TillReceipts : public OcrEngineTest, public testing::WithParamInterface<TillCase> {};

TEST_P(TillReceipts, ReadSellerDateTotalAndVat) {
    const TillCase& c = GetParam();
    const auto [text, upright] = engine->read(test::till_receipt(c.receipt));
    const Receipt r = extract_text(text);
    EXPECT_EQ(r.kind, Kind::Purchase) << text.toStdString();
    EXPECT_EQ(r.company, QString::fromUtf8(c.company)) << text.toStdString();
    EXPECT_EQ(r.date, c.date) << text.toStdString();
    EXPECT_EQ(r.total, c.total) << text.toStdString();
    EXPECT_EQ(r.vat, c.vat) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Drawn, TillReceipts, testing::ValuesIn(TILLS),
                         [](const testing::TestParamInfo<TillCase>& till) {
                             return std::string(till.param.name);
                         });

QImage grey(const QImage& image) {
    return image.convertToFormat(QImage::Format_Grayscale8);
}

TEST(ReadingImage, LetterHeightAndTiltOfADrawnReceipt) {
    test::TillReceipt receipt = TILLS[0].receipt;
    receipt.letter_pixels = 24;
    // Capitals and digits of DejaVu Sans Mono stand about 0.73 of the font size.
    EXPECT_NEAR(letter_height(grey(test::till_receipt(receipt))), 0.73 * 24, 2.5);
    EXPECT_EQ(letter_height(grey(page({"AB"}))), 0);  // too few letters to tell

    for (const double tilt : {0.0, 3.0, -4.0, 6.5}) {
        receipt.tilt = tilt;
        const QImage image = grey(test::till_receipt(receipt));
        EXPECT_NEAR(skew_angle(image), tilt, 0.3) << tilt;
        // Lying on its side, the lines run down the page: the same tilt.
        EXPECT_NEAR(skew_angle(clockwise(image, 90)), tilt, 0.3) << tilt;
    }
    QImage blank(400, 600, QImage::Format_Grayscale8);
    blank.fill(255);
    EXPECT_EQ(skew_angle(blank), 0);
}

TEST(ReadingImage, LettersAreBroughtToReadableHeightWithinTheBound) {
    struct Case {
        QSize size;
        double letters;
        double scale;
    };
    const Case cases[] = {
        {{1000, 1300}, 0, 1.0},            // letters unknown: as it is
        {{6000, 1300}, 0, 2800.0 / 6000},  // letters unknown: only shrunk to the bound
        {{1000, 1300}, 30, 1.0},           // readable: as it is
        {{463, 1013}, 15, 2.0},            // small scan: letters to 30 pixels
        {{1000, 1300}, 60, 0.5},           // large letters: shrunk to 30 pixels
        {{300, 600}, 6, 3.0},              // tiny letters: at most threefold
        {{1000, 1300}, 150, 1.0 / 3},      // huge letters: at most to a third
        {{1200, 2000}, 8, 1.4},            // never past the bound
        {{4000, 3000}, 40, 0.7},           // large photo: shrunk to the bound
        {{4000, 3000}, 10, 0.7},           // shrunk even when that leaves its letters small
    };
    for (const Case& c : cases)
        EXPECT_NEAR(reading_scale(c.size, c.letters, 2800), c.scale, 1e-9)
            << c.size.width() << "x" << c.size.height() << " letters " << c.letters;
}

// The image with the light falling off across it: each pixel multiplied by `light` (0..1) of its position.
QImage lit(const QImage& image, const std::function<double(double x, double y)>& light) {
    QImage out = image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < out.width() * 3; ++x)
            row[x] = static_cast<uchar>(std::lround(row[x] * light(static_cast<double>(x / 3) / out.width(),
                                                                   static_cast<double>(y) / out.height())));
    }
    return out;
}

// The ways light falls on a photographed receipt: a hard shadow over its left part, a soft one, light
// falling off towards one corner, and yellowed, faded paper (all ink lighter than the darkest shadow).
const struct Lighting {
    const char* name;
    std::function<double(double, double)> light;
} LIGHTINGS[] = {
    {"hard shadow", [](double x, double) { return x < 0.45 ? 0.3 : 0.9; }},
    {"soft shadow", [](double x, double) { return 0.3 + 0.6 * std::clamp((x - 0.2) / 0.5, 0.0, 1.0); }},
    {"corner falloff", [](double x, double y) { return 0.95 - 0.6 * (x + y) / 2; }},
    {"faded paper", [](double x, double) { return 0.75 - 0.25 * x; }},
};

TEST(ReadingImage, FlatteningLeavesPaperEvenAndInkDarkUnderAnyLight) {
    const QImage receipt = test::till_receipt(TILLS[0].receipt);
    // Where the unlit receipt has ink and where it has paper.
    const QImage original = grey(receipt);
    for (const Lighting& lighting : LIGHTINGS) {
        QImage page = grey(lit(receipt, lighting.light));
        flatten_illumination(page);
        stretch_contrast(page);
        // One threshold for the page parts ink from paper everywhere: nearly every pixel of ink falls on
        // the dark side and nearly all paper on the light side.
        cv::Mat ink;
        const cv::Mat view(page.height(), page.width(), CV_8UC1, page.bits(),
                           static_cast<size_t>(page.bytesPerLine()));
        cv::threshold(view, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        long ink_kept = 0, ink_total = 0, paper_lost = 0, paper_total = 0;
        for (int y = 0; y < page.height(); ++y) {
            const uchar* was = original.constScanLine(y);
            for (int x = 0; x < page.width(); ++x) {
                const bool dark = ink.at<uchar>(y, x) != 0;
                if (was[x] < 64) {
                    ++ink_total;
                    ink_kept += dark;
                } else if (was[x] > 230) {
                    ++paper_total;
                    paper_lost += dark;
                }
            }
        }
        EXPECT_GT(ink_kept, ink_total * 95 / 100) << lighting.name;
        EXPECT_LT(paper_lost, paper_total / 100) << lighting.name;
    }
    // An evenly lit page, a clean scan, is left exactly as it is.
    QImage even = grey(page(SLIP));
    flatten_illumination(even);
    EXPECT_EQ(even, grey(page(SLIP)));
}

TEST_F(OcrEngineTest, ReceiptsUnderShadowAndUnevenLightAreRead) {
    const TillCase& c = TILLS[0];
    for (const Lighting& lighting : LIGHTINGS) {
        const auto [text, upright] = engine->read(lit(test::till_receipt(c.receipt), lighting.light));
        const Receipt r = extract_text(text, "", engine->second_reading());
        EXPECT_EQ(r.date, c.date) << lighting.name << "\n" << text.toStdString();
        EXPECT_EQ(r.total, c.total) << lighting.name << "\n" << text.toStdString();
        EXPECT_EQ(r.vat, c.vat) << lighting.name << "\n" << text.toStdString();
    }
}

TEST(OcrScore, CountsWordsCluesAndPunishesShortTexts) {
    EXPECT_EQ(OcrEngine::score("", 0), -50);
    EXPECT_EQ(OcrEngine::score("TOTAL EUR 24.50", 90), 90 + 2 * 2 + 4 * 2);
    // Word and clue parts are capped.
    QString many;
    for (int i = 0; i < 20; ++i)
        many += "kokku summa ";
    EXPECT_EQ(OcrEngine::score(many, 50), 50 + 24 + 28);
    EXPECT_EQ(OcrEngine::score("ab 1", 10), 10 + 2 - 50);
}

}  // namespace
}  // namespace pellory

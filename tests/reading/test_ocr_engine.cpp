#include "reading/ocr_engine.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTransform>
#include <memory>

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

    const auto [text, image] = engine->read(sideways);
    EXPECT_EQ(engine->last_rotation(), 90);
    EXPECT_EQ(image.size(), upright.size());
    EXPECT_EQ(image.format(), sideways.format());
    EXPECT_EQ(image, upright);  // quarter turns are exact
    EXPECT_TRUE(text.contains("24.50")) << text.toStdString();
    EXPECT_TRUE(text.contains("APPROVED")) << text.toStdString();

    // The one-thread engine reads the same text and picks the same turn.
    OcrEngine single(OcrEngine::Threads::Single);
    const auto [single_text, single_image] = single.read(sideways);
    EXPECT_EQ(single.last_rotation(), 90);
    EXPECT_EQ(single_text, text);
    single.close();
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

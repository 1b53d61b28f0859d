#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "io/image.h"
#include "io/pdf.h"
#include "io/pdf_writer.h"
#include "support/test_support.h"

using namespace pellory;

// The JPEG reaches the file byte for byte, drawn where asked at its own pixel size, and shows its pixels
// (a reader that found nothing to decode would show a blank or black image instead).
TEST(PdfWriter, JpegBytesAreEmbeddedAsTheyAreAndDrawnWhereAsked) {
    test::TempDir dir;
    QImage picture(120, 80, QImage::Format_RGB888);
    picture.fill(QColor(200, 30, 30));
    const QByteArray jpeg = encode_jpeg(picture, 90, Chroma::Half);
    const QString path = QString::fromStdString((dir / "out.pdf").string());
    {
        PdfWriter writer(path);
        writer.draw_jpeg(jpeg, 100, 400, 240, 160);
        writer.show_page();
        writer.draw_jpeg(jpeg, 50, 50, 60, 40);
        writer.finish();
    }
    EXPECT_NE(test::read_bytes(dir / "out.pdf").find(jpeg.toStdString()), std::string::npos);

    PdfDocument document(path);
    ASSERT_EQ(document.page_count(), 2);
    const struct {
        int page;
        PdfBox bounds;
    } cases[] = {{0, {100, 400, 340, 560}}, {1, {50, 50, 110, 90}}};
    for (const auto& c : cases) {
        const std::vector<PdfImage> images = document.page(c.page).images();
        ASSERT_EQ(images.size(), 1u) << "page " << c.page;
        EXPECT_EQ(images[0].image.size(), QSize(120, 80));
        EXPECT_NEAR(images[0].bounds.left, c.bounds.left, 0.01);
        EXPECT_NEAR(images[0].bounds.bottom, c.bounds.bottom, 0.01);
        EXPECT_NEAR(images[0].bounds.right, c.bounds.right, 0.01);
        EXPECT_NEAR(images[0].bounds.top, c.bounds.top, 0.01);
        const QColor centre = images[0].image.pixelColor(60, 40);
        EXPECT_GT(centre.red(), 170);
        EXPECT_LT(centre.green(), 70);
    }
}

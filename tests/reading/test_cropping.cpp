#include "reading/cropping.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>
#include <cmath>

#include "core/errors.h"

namespace pellory {
namespace {

constexpr double PI = 3.14159265358979323846;

// A white paper receipt lying on a table: centre and size in page pixels, turned clockwise by `angle`
// degrees.
struct Paper {
    QPointF centre;
    QSizeF size;
    double angle;

    // The corner (sx, sy) = (-1 or 1, -1 or 1) of the paper pushed `out` pixels outward along both of its
    // edges.
    QPointF corner(int sx, int sy, double out) const {
        // The image's y axis points down, so this rotation turns clockwise, the same way as
        // QPainter::rotate in photo(); the two must agree or the expected corners drift off the
        // drawn ones.
        const double a = angle * PI / 180;
        // The push is added before the rotation, so it is measured along the paper's own edges. A
        // negative `out` gives a point inside the paper.
        const double x = sx * (size.width() / 2 + out), y = sy * (size.height() / 2 + out);
        return centre + QPointF(x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a));
    }
};

// A photo of papers on a table, dark unless told. Each paper carries a black heading bar and lines of text.
QImage photo(QSize size, const std::vector<Paper>& papers, QColor table = QColor(52, 48, 44),
             const QString& line = QStringLiteral("MILK 1L        2.49")) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(table);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Paper& p : papers) {
        // Saving and restoring per paper keeps one paper's shift and turn from adding to the next
        // one's.
        painter.save();
        // From here on the origin is the paper's centre and the axes follow its edges, so
        // everything below is laid out as if the paper were upright.
        painter.translate(p.centre);
        painter.rotate(p.angle);
        const QRectF rect(-p.size.width() / 2, -p.size.height() / 2, p.size.width(), p.size.height());
        painter.fillRect(rect, QColor(246, 245, 240));
        // The bar covers rows 20 to 44 of the paper. With a 12 pixel margin it lands on rows 32 to
        // 56 of a detected region, which is where the detection test looks for it.
        painter.fillRect(QRectF(rect.left() + 20, rect.top() + 20, rect.width() - 40, 24), Qt::black);
        painter.setPen(Qt::black);
        painter.setFont(QFont("DejaVu Sans", 12));
        // Baselines start 70 pixels down, clear of the heading bar, and stop 20 short of the
        // bottom. A paper 130 high still gets two lines, at 70 and 92.
        for (double y = rect.top() + 70; y < rect.bottom() - 20; y += 22)
            painter.drawText(QPointF(rect.left() + 20, y), line);
        painter.restore();
    }
    return image;
}

// The rectangle must lie inside the image and must not be empty, since its area is the divisor.
// QRect::right() and bottom() are the last pixels inside, so the loops include them and visit
// exactly width times height pixels.
double mean_grey(const QImage& image, const QRect& rect) {
    double sum = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (rect.width() * rect.height());
}

void expect_points_near(const Quad& actual, const Quad& expected, double tolerance) {
    // Stops before the loop indexes a shorter quad. A fatal assertion leaves only this helper, so
    // the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i][0], expected[i][0], tolerance) << "corner " << i;
        EXPECT_NEAR(actual[i][1], expected[i][1], tolerance) << "corner " << i;
    }
}

// The picture as a light falls on it: each pixel of `area` (the whole picture when empty) multiplied by the
// light's grey there, a shadow or a lamp's pool.
void light_by(QImage& image, const QBrush& light, QRectF area = {}) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.fillRect(area.isEmpty() ? QRectF(image.rect()) : area, light);
}

TEST(Cropping, DetectsReceiptsInReadingOrderWithAMarginAroundEach) {
    // 2400 x 1800 is worked on at 1600 x 1200 (scale 2/3). The first two centres lie 45 working pixels apart
    // in height (same row), the third 150 working pixels below the first.
    const std::vector<Paper> papers = {
        {{1500, 420}, {520, 700}, -4},  // right, slightly higher: still after the left one
        {{600, 487.5}, {460, 760}, 3},  // left
        {{1400, 1310}, {900, 540}, 2},  // lower row
    };
    const QSize size(2400, 1800);
    const QImage image = photo(size, papers);
    const std::vector<DetectedRegion> regions = detect_receipts(image);
    ASSERT_EQ(regions.size(), 3u);

    // Index into `papers` of each expected region. Paper 1 comes first although its centre is 67.5
    // page pixels lower than paper 0's, because both count as one row and it lies further left.
    const std::vector<int> order = {1, 0, 2};
    for (size_t i = 0; i < regions.size(); ++i) {
        SCOPED_TRACE(i);
        const Paper& paper = papers[order[i]];
        const DetectedRegion& region = regions[i];
        EXPECT_EQ(region.image.format(), QImage::Format_RGB888);
        // The 24 is the 12 pixel margin on both sides. The region must be cut at full page
        // resolution: paper 0 gives about 544 pixels across, where a cut from the 2/3 working copy
        // would give about 363.
        EXPECT_NEAR(region.image.width(), paper.size.width() + 24, 5);
        EXPECT_NEAR(region.image.height(), paper.size.height() + 24, 5);
        // Upright: the heading bar is at the top; the margin is white.
        const int w = region.image.width(), h = region.image.height();
        EXPECT_LT(mean_grey(region.image, QRect(40, 36, w - 80, 16)), 60);
        // The table has a grey of about 48 and the paper about 244, so even a thin strip of table
        // left in the margin pulls the mean under 235.
        EXPECT_GT(mean_grey(region.image, QRect(0, 0, w, 8)), 235);
        EXPECT_GT(mean_grey(region.image, QRect(0, h - 8, w, 8)), 235);
        // The quad lies 12 pixels outside the paper's corners.
        const auto frac = [&](QPointF p) {
            // Dividing by size minus one puts 0 on the first pixel and 1 on the last, so x = 2399
            // becomes exactly 1.
            return Point{p.x() / (size.width() - 1), p.y() / (size.height() - 1)};
        };
        const Quad expected = {frac(paper.corner(-1, -1, 12)), frac(paper.corner(1, -1, 12)),
                               frac(paper.corner(1, 1, 12)), frac(paper.corner(-1, 1, 12))};
        // One tolerance serves both axes: 4 pixels across, and about 3 pixels down because the
        // page is less high than wide.
        expect_points_near(region.quad, expected, 4.0 / size.width());
        EXPECT_TRUE(valid_quad(region.quad));
    }
}

TEST(Cropping, QuadMayReachPastThePageEdge) {
    const QSize size(1600, 1200);
    const Paper paper{{306, 600}, {600, 1200 - 12}, 0};  // 6 pixels from the left, top and bottom edges
    const std::vector<DetectedRegion> regions = detect_receipts(photo(size, {paper}));
    ASSERT_EQ(regions.size(), 1u);
    ASSERT_EQ(regions[0].quad.size(), 4u);
    // The paper's edge is at pixel 6 and the margin is 12, so the corner lies at 6 - 12 = -6, a
    // negative fraction that must not be clamped to 0.
    EXPECT_NEAR(regions[0].quad[0][0], -6.0 / 1599, 2.0 / 1599);
    EXPECT_NEAR(regions[0].quad[0][1], -6.0 / 1199, 2.0 / 1199);
    // The paper ends at 1194, and 1194 + 12 = 1206 is past the last row, 1199.
    EXPECT_GT(regions[0].quad[2][1], 1.0);
    // What lies beyond the page is white.
    EXPECT_GT(mean_grey(regions[0].image, QRect(0, 0, 6, regions[0].image.height())), 250);
}

TEST(Cropping, WithoutSeparatePapersTheWholePageIsTheOnlyResult) {
    QImage blank(900, 700, QImage::Format_RGB888);
    blank.fill(Qt::white);
    QImage dark(900, 700, QImage::Format_RGB888);
    dark.fill(QColor(30, 30, 30));
    // The strip covers 84000 pixels and the scrap only 16900, so the strip checks that a narrow
    // shape is refused even when its area is several times larger.
    const struct {
        const char* name;
        QImage image;
    } cases[] = {
        {"scan filling the picture", photo({1000, 1400}, {{{500, 700}, {980, 1380}, 0}})},
        {"white on white", blank},
        {"empty table", dark},
        {"scrap too small", photo({2000, 1500}, {{{1000, 750}, {130, 130}, 0}})},
        {"strip too narrow", photo({2000, 1500}, {{{1000, 750}, {70, 1200}, 0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DetectedRegion> regions = detect_receipts(c.image);
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_TRUE(regions[0].quad.empty());
        // QImage equality compares pixels, so the fallback must hand back the page unscaled and
        // unfiltered, changed in format only.
        EXPECT_EQ(regions[0].image, c.image.convertToFormat(QImage::Format_RGB888));
    }
}

TEST(Cropping, ReceiptsSideBySideOnALightSurfaceAreParted) {
    const QSize size(1400, 1000);
    const QColor light(238, 238, 236);
    const QString line = QStringLiteral("2 x LATTE LARGE    7.80");
    const std::vector<Paper> apart = {{{380, 500}, {340, 780}, 2}, {{1000, 470}, {360, 720}, -3}};
    // A shadow falling across both receipts and the gap between them.
    QImage shaded = photo(size, apart, light, line);
    {
        QPainter painter(&shaded);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(215, 215, 215));
        painter.drawPolygon(
            QPolygonF({QPointF(0, 300), QPointF(1400, 520), QPointF(1400, 700), QPointF(0, 480)}));
    }
    // A short receipt beside a long one, the table round them darker towards the picture's edges.
    const std::vector<Paper> short_one = {{{450, 500}, {340, 720}, 1}, {{950, 470}, {340, 430}, -2}};
    QImage framed = photo(size, short_one, light, QStringLiteral("2 x LATTE LARGE       7.80 EUR"));
    {
        QRadialGradient lamp(QPointF(700, 500), 820);
        lamp.setColorAt(0.75, Qt::white);
        lamp.setColorAt(0.8, QColor(170, 170, 170));
        light_by(framed, lamp);
    }
    const struct {
        const char* name;
        QImage image;
        std::vector<Paper> papers;
    } cases[] = {
        {"on a table as light as their paper", photo(size, apart, light, line), apart},
        {"a shadow across the gap", shaded, apart},
        {"a short receipt beside a long one", framed, short_one},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DetectedRegion> regions = detect_receipts(c.image);
        EXPECT_EQ(regions.size(), 2u);
        if (regions.size() != 2u) continue;
        const auto inside = [&](const Quad& quad, QPointF p) {
            const double x = p.x() / (size.width() - 1), y = p.y() / (size.height() - 1);
            return x > quad[0][0] && x < quad[1][0] && y > quad[0][1] && y < quad[3][1];
        };
        for (size_t i = 0; i < 2; ++i) {
            // Each region holds its own paper's lines and nothing of the other paper; left one first.
            SCOPED_TRACE(i);
            const Quad& quad = regions[i].quad;
            ASSERT_TRUE(valid_quad(quad));
            EXPECT_TRUE(inside(quad, c.papers[i].corner(-1, -1, -24)));
            EXPECT_TRUE(inside(quad, c.papers[i].corner(-1, 1, -24)));
            EXPECT_TRUE(inside(quad, c.papers[i].centre));
            EXPECT_FALSE(inside(quad, c.papers[1 - i].centre));
        }
    }
}

TEST(Cropping, ColumnsOfOneDocumentStayTogether) {
    // A page with a wide column of text on either side of a blank band.
    const auto page = [](int right_pitch, bool rules) {
        QImage image(1400, 1000, QImage::Format_RGB888);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.setFont(QFont("DejaVu Sans", 14));
        for (int y = 120; y < 900; y += 32)
            painter.drawText(QPointF(60, y), QStringLiteral("Platinum web hosting package"));
        // With a pitch of 32 every right-hand line shares its baseline with a left-hand one. With
        // 45 only the first pair, at 120, lines up, so matching lines cannot be what holds the
        // columns together.
        for (int y = 120; y < 900; y += right_pitch)
            painter.drawText(QPointF(880, y), QStringLiteral("3    $2,100.00    $2,100.00"));
        if (rules) {
            painter.setPen(QPen(QColor(190, 190, 190), 2));
            // Gives two rules, at 310 and 610, running from 40 to 1360 and so crossing the blank
            // band.
            for (int y = 300; y < 900; y += 300)
                painter.drawLine(40, y + 10, 1360, y + 10);
        }
        return image;
    };
    const struct {
        const char* name;
        QImage image;
    } cases[] = {
        {"lines printed side by side", page(32, false)},
        {"rules across the gap", page(45, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DetectedRegion> regions = detect_receipts(c.image);
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_TRUE(regions[0].quad.empty());
    }
}

// Whether the region's quad holds the page point p (in page pixels), for an upright quad.
bool holds(const Quad& quad, QSize size, QPointF p) {
    const double x = p.x() / (size.width() - 1), y = p.y() / (size.height() - 1);
    return x > std::min(quad[0][0], quad[3][0]) && x < std::max(quad[1][0], quad[2][0]) &&
           y > std::min(quad[0][1], quad[1][1]) && y < std::max(quad[2][1], quad[3][1]);
}

TEST(Cropping, OneSheetComesOutWhole) {
    const QSize size(1600, 1200);
    const Paper paper{{800, 600}, {520, 900}, 0};
    // A crease across the sheet: a dark fold line as wide as the opening that cleans the paper mask.
    QImage creased = photo(size, {paper});
    {
        QPainter painter(&creased);
        painter.fillRect(QRectF(540, 560, 520, 9), QColor(40, 40, 40));
    }
    // The lower part of the sheet in a shadow: darker than the lit part, still brighter than the table.
    QImage shaded = photo(size, {paper}, QColor(90, 90, 90));
    light_by(shaded, QColor(150, 150, 150), QRectF(0, 760, 1600, 440));
    // A lit patch of the table beside the sheet: as bright as paper and as square, but with no print.
    QImage lit = photo(size, {paper});
    {
        QPainter painter(&lit);
        painter.fillRect(QRectF(1200, 300, 260, 400), QColor(246, 245, 240));
    }
    const struct {
        const char* name;
        QImage image;
    } cases[] = {{"crease", creased}, {"shadow over its foot", shaded}, {"lit patch beside it", lit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DetectedRegion> regions = detect_receipts(c.image);
        ASSERT_EQ(regions.size(), 1u);
        ASSERT_TRUE(valid_quad(regions[0].quad));
        EXPECT_TRUE(holds(regions[0].quad, size, paper.corner(-1, -1, -6)));
        EXPECT_TRUE(holds(regions[0].quad, size, paper.corner(1, 1, -6)));
        EXPECT_NEAR(regions[0].image.height(), paper.size.height() + 24, 12);
    }
}

TEST(Cropping, AReceiptInTheShadowOfABrightOneIsFound) {
    // The brightly lit receipt sets the paper threshold above the shaded one, which is still brighter than
    // the table around it.
    const QSize size(1600, 1200);
    const std::vector<Paper> papers = {{{420, 600}, {420, 700}, 2}, {{1120, 560}, {460, 820}, -3}};
    QImage image = photo(size, papers, QColor(110, 110, 110));
    light_by(image, QColor(165, 165, 165), QRectF(0, 0, 760, 1200));
    const std::vector<DetectedRegion> regions = detect_receipts(image);
    ASSERT_EQ(regions.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(holds(regions[i].quad, size, papers[i].centre));
        EXPECT_TRUE(holds(regions[i].quad, size, papers[i].corner(-1, -1, -10)));
        EXPECT_FALSE(holds(regions[i].quad, size, papers[1 - i].centre));
    }
}

TEST(Cropping, ASheetLitUnevenlyOnALightSurfaceKeepsItsWholePrint) {
    // A lamp to the upper right: the table there is as bright as the paper in the far corner, so one
    // threshold takes the lit half of the sheet with the table beside it and cuts through the print.
    const QSize size(1600, 1200);
    const Paper paper{{760, 560}, {900, 640}, 0};
    QImage image =
        photo(size, {paper}, QColor(214, 210, 204),
              QStringLiteral("Club card XXXX2338    Company code 10295897    Paid by card    12.40"));
    {
        QRadialGradient lamp(QPointF(1450, 250), 1000);
        lamp.setColorAt(0, Qt::white);
        lamp.setColorAt(1, QColor(110, 110, 110));
        light_by(image, lamp);
    }
    const std::vector<DetectedRegion> regions = detect_receipts(image);
    ASSERT_EQ(regions.size(), 1u);
    ASSERT_TRUE(valid_quad(regions[0].quad)) << ::testing::PrintToString(regions[0].quad);
    for (const auto& [sx, sy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
        EXPECT_TRUE(holds(regions[0].quad, size, paper.corner(sx, sy, -8))) << sx << ", " << sy;
}

TEST(Cropping, AReceiptBesideALitOneIsFound) {
    // A lamp lights a pool of the table round the right receipt, brighter than the paper of the receipt in
    // the shade, whose edge lies right beside the pool. That receipt is found only against the table's own
    // light, against the lit piece, yet no print runs from one to the other: it is a receipt of its own.
    const QSize size(1600, 1200);
    const std::vector<Paper> papers = {{{400, 600}, {440, 700}, 0}, {{1110, 600}, {440, 760}, 0}};
    QImage image = photo(size, papers, QColor(214, 210, 204));
    {
        QRadialGradient lamp(QPointF(1110, 600), 480);
        lamp.setColorAt(0, Qt::white);
        lamp.setColorAt(0.99, Qt::white);
        lamp.setColorAt(1, QColor(150, 150, 150));
        light_by(image, lamp);
    }
    const std::vector<DetectedRegion> regions = detect_receipts(image);
    ASSERT_EQ(regions.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(holds(regions[i].quad, size, papers[i].corner(-1, -1, -10)));
        EXPECT_TRUE(holds(regions[i].quad, size, papers[i].corner(1, 1, -10)));
        EXPECT_FALSE(holds(regions[i].quad, size, papers[1 - i].centre));
    }
}

TEST(Cropping, PrintRunningDownThePictureIsPartedAcrossItsLines) {
    // White paper filling the picture with print turned a quarter: two blocks of lines, or two receipts one
    // above the other on a light surface, each block with lines running down the picture.
    const auto page = [](bool two_receipts) {
        QImage image(1400, 1000, QImage::Format_RGB888);
        image.fill(QColor(238, 238, 236));
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.setFont(QFont("DejaVu Sans", two_receipts ? 14 : 22));
        // `lines` lines of `text` from the right edge `right` leftwards, each starting at `top`.
        const auto block = [&](double right, double top, int lines, double pitch, const QString& text) {
            for (int i = 0; i < lines; ++i) {
                painter.save();
                painter.translate(right - pitch * i, top);
                painter.rotate(90);
                painter.drawText(QPointF(0, 0), text);
                painter.restore();
            }
        };
        if (two_receipts) {
            block(1300, 60, 30, 34, QStringLiteral("2 x LATTE LARGE    7.80"));
            block(1300, 560, 36, 28, QStringLiteral("2 x LATTE LARGE    7.80"));
        } else {
            // The items, then the totals after a blank band as wide as a receipt's column.
            block(1300, 120, 14, 40, QStringLiteral("Pannkoogid moosiga 2 x 3,45      6,90"));
            block(520, 120, 8, 40, QStringLiteral("Summa kokku EUR                  41,20"));
        }
        return image;
    };
    const std::vector<DetectedRegion> one = detect_receipts(page(false));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].quad.empty());

    const QSize size(1400, 1000);
    const std::vector<DetectedRegion> two = detect_receipts(page(true));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(holds(two[0].quad, size, {1000, 200}));
    EXPECT_FALSE(holds(two[0].quad, size, {1000, 700}));
    EXPECT_TRUE(holds(two[1].quad, size, {1000, 700}));
}

TEST(Cropping, QuadGeometry) {
    // The first corner is where the crop's top left lies on the page. Here that is the page's top
    // right, which means the page is turned a quarter counter-clockwise.
    const Quad turned90 = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const Quad turned180 = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
    const Quad turned270 = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (const auto& [angle, expected] : std::vector<std::pair<int, Quad>>{{0, UNIT_QUAD},
                                                                           {90, turned90},
                                                                           {180, turned180},
                                                                           {270, turned270},
                                                                           {360, UNIT_QUAD},
                                                                           {450, turned90},
                                                                           {-90, turned270},
                                                                           {-180, turned180},
                                                                           {-270, turned90}}) {
        // The comparison is exact, so the rounding left by a sine or cosine could fail it. Angles
        // wrap in both directions: 450 equals 90 and -90 equals 270.
        EXPECT_EQ(rotated_quad(UNIT_QUAD, angle), expected) << angle;
    }

    const double nan = std::nan("");
    // Corners a little outside 0 to 1 stay valid, as crops near a page edge need them. The two
    // tiny squares bracket the smallest accepted area, and a single NaN coordinate is enough to
    // refuse a quad.
    for (const auto& [quad, valid] : std::vector<std::pair<Quad, bool>>{
             {UNIT_QUAD, true},
             {turned90, true},
             {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true},  // listed the other way round, still convex
             {{{-0.05, -0.02}, {1.04, 0.0}, {1.0, 1.03}, {0.0, 1.0}}, true},
             {{{0, 0}, {0.004, 0}, {0.004, 0.004}, {0, 0.004}}, true},   // area 0.000016
             {{{0, 0}, {0.003, 0}, {0.003, 0.003}, {0, 0.003}}, false},  // area 0.000009
             {{{0, 0}, {1, 0}, {1, 1}}, false},
             {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}, false},  // bow-tie
             {{{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, false},
             {{{0, 0}, {1, 0}, {0.3, 0.3}, {0, 1}}, false},  // dented
             {{{0, 0}, {1, 0}, {1, nan}, {0, 1}}, false},
         }) {
        EXPECT_EQ(valid_quad(quad), valid) << ::testing::PrintToString(quad);
    }

    EXPECT_EQ(box_quad({0.1, 0.2, 0.3, 0.4}), (Quad{{0.1, 0.2}, {0.3, 0.2}, {0.3, 0.4}, {0.1, 0.4}}));
    // A crop of a crop: the parent's corners come back, and the centre lands where the parent's centre is.
    const Quad parent = {{0.2, 0.3}, {0.6, 0.3}, {0.6, 0.9}, {0.2, 0.9}};
    expect_points_near(project_quad(parent, UNIT_QUAD), parent, 1e-12);
    // Traced for the first point: 0.2 + 0.5 * 0.4 = 0.4 across and 0.3 + 0.5 * 0.6 = 0.6 down. Two
    // points are enough as input; only the parent needs four corners.
    expect_points_near(project_quad(parent, {{0.5, 0.5}, {0.25, 1.0}}), {{0.4, 0.6}, {0.3, 0.9}}, 1e-12);
    // Opposite corners do not add up to the same point (0.9 against 1.1 across), so this is no
    // parallelogram and only a perspective mapping can hit all four corners.
    const Quad skewed = {{0.1, 0.1}, {0.9, 0.2}, {0.8, 0.9}, {0.2, 0.8}};
    expect_points_near(project_quad(skewed, UNIT_QUAD), skewed, 1e-12);
}

TEST(Cropping, RemapBoxFollowsAChangedCrop) {
    const Quad left_half = {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}};
    struct Case {
        Box box;
        Quad from, to;
        bool clip;
        std::optional<Box> expected;
    };
    // In the first case the new crop is half as wide, so 0.1 / 0.5 = 0.2 and 0.2 / 0.5 = 0.4, with
    // heights unchanged. In the quarter turn a page point (x, y) lands at (y, 1 - x), so the box's
    // left edge becomes its bottom edge and the edges must be put back in order.
    const Case cases[] = {
        {{0.1, 0.1, 0.2, 0.2}, UNIT_QUAD, left_half, true, Box{0.2, 0.1, 0.4, 0.2}},
        {{0.2, 0.1, 0.4, 0.2}, left_half, UNIT_QUAD, true, Box{0.1, 0.1, 0.2, 0.2}},
        {{0.6, 0.1, 0.7, 0.2}, UNIT_QUAD, left_half, true, std::nullopt},              // clipped away
        {{0.6, 0.1, 0.7, 0.2}, UNIT_QUAD, left_half, false, Box{1.2, 0.1, 1.4, 0.2}},  // kept outside
        {{0.4, 0.1, 0.7, 0.2}, UNIT_QUAD, left_half, true, Box{0.8, 0.1, 1.0, 0.2}},   // cut at the edge
        {{0.1, 0.1, 0.2, 0.2}, {}, left_half, true, Box{0.2, 0.1, 0.4, 0.2}},          // no quad: whole page
        // The crop was turned a quarter counter-clockwise: a box at the top left of the old crop is now at
        // the bottom left.
        {{0.0, 0.0, 0.2, 0.1}, UNIT_QUAD, rotated_quad(UNIT_QUAD, 90), true, Box{0.0, 0.8, 0.1, 1.0}},
        {{0.3, 0.3, 0.3, 0.5}, UNIT_QUAD, UNIT_QUAD, false, std::nullopt},  // no width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.box));
        const std::optional<Box> out = remap_box(c.box, c.from, c.to, c.clip);
        // Once both sides agree on having a value, the check on `out` below also covers reading
        // `expected`.
        ASSERT_EQ(out.has_value(), c.expected.has_value());
        if (!out) continue;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR((*out)[k], (*c.expected)[k], 1e-9);
    }
}

// A page with enough detail for feature matching: shapes and text from a fixed seed.
QImage busy_page(QSize size, quint32 seed) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The same seed repeats the same shapes on each run, while a different seed gives a page that
    // shares no layout with this one.
    QRandomGenerator rng(seed);
    for (int i = 0; i < 160; ++i) {
        // Channels stay below 200, so each shape stands out from the white page.
        const QColor colour(rng.bounded(200), rng.bounded(200), rng.bounded(200));
        const QRect rect(rng.bounded(size.width()), rng.bounded(size.height()), 10 + rng.bounded(90),
                         10 + rng.bounded(60));
        if (i % 3 == 0)
            painter.fillRect(rect, colour);
        else if (i % 3 == 1)
            painter.setBrush(colour), painter.setPen(Qt::NoPen), painter.drawEllipse(rect);
        else
            painter.setPen(colour), painter.setFont(QFont("DejaVu Sans", 10 + rng.bounded(16))),
                painter.drawText(rect.topLeft(),
                                 QStringLiteral("TOTAL %1.%2").arg(rng.bounded(100)).arg(rng.bounded(100)));
    }
    return image;
}

TEST(Cropping, RenderCropStraightensAndTurns) {
    const QImage page = busy_page({1000, 650}, 7);
    // Exact equality: a crop of the whole page must not be blurred by resampling. The page is not
    // square, so swapping width and height in the turned case below would show.
    EXPECT_EQ(render_crop(page, UNIT_QUAD), page);
    // The quad of a page turned a quarter counter-clockwise cuts out exactly that turned page.
    EXPECT_EQ(render_crop(page, rotated_quad(UNIT_QUAD, 90)), page.transformed(QTransform().rotate(-90)));
    // A box: pixel 100..299 by 65..194 (fractions of width - 1 and height - 1).
    const QImage part = render_crop(page, box_quad({100.0 / 999, 65.0 / 649, 299.0 / 999, 194.0 / 649}));
    EXPECT_EQ(part, page.copy(100, 65, 200, 130));
    // A degenerate crop still gives a picture of at least 2 x 2.
    EXPECT_EQ(render_crop(page, box_quad({0.5, 0.5, 0.5001, 0.6})).width(), 2);

    // The last quad is convex and has plenty of area, but would need a picture about a billion
    // pixels wide, so it is refused for its size and not its shape.
    for (const Quad& bad : std::vector<Quad>{{{0, 0}, {1, 0}, {1, 1}},
                                             {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
                                             {{0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}},
                                             {{0, 0}, {1e6, 0}, {1e6, 1e6}, {0, 1e6}}}) {
        // Caught by hand because the message shown to the user is checked too, not just the
        // exception's type.
        try {
            render_crop(page, bad);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(bad);
        } catch (const UserError& e) {
            EXPECT_EQ(e.text(), "Choose a crop with four corners and a visible area.");
        }
    }
}

TEST(Cropping, LocateCropFindsAnOldCropOnItsPage) {
    const QImage page = busy_page({1400, 1000}, 11);
    struct Case {
        const char* name;
        QImage crop;
        Quad expected;
        double tolerance;
    };
    // Slanted on all sides, so finding it takes more than a shift and a scale.
    const Quad part = {{0.2, 0.15}, {0.7, 0.18}, {0.68, 0.8}, {0.22, 0.78}};
    // Only 71 x 51 pixels, which leaves little detail for feature matching. The tolerance of 0.003
    // is about 4 pixels across and 3 down.
    const Quad small = box_quad({700.0 / 1399, 500.0 / 999, 770.0 / 1399, 550.0 / 999});
    // A tolerance of 0 demands the exact corners. For turned crops the expected quad starts at
    // another corner: upside down, it begins with the part's bottom right, (0.68, 0.8). An empty
    // quad means the crop must not be found.
    const Case cases[] = {
        {"whole page", page, UNIT_QUAD, 0},
        {"whole page turned", page.transformed(QTransform().rotate(-90)), rotated_quad(UNIT_QUAD, 90), 0},
        {"part by features", render_crop(page, part), part, 0.01},
        {"part turned upside down", render_crop(page, rotated_quad(part, 180)), rotated_quad(part, 180),
         0.01},
        {"small part by template", render_crop(page, small), small, 0.003},
        {"unrelated picture", busy_page({900, 1200}, 99), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Quad found = locate_crop(page, c.crop);
        if (c.expected.empty()) {
            EXPECT_TRUE(found.empty());
        } else {
            expect_points_near(found, c.expected, c.tolerance);
        }
    }
}

}  // namespace
}  // namespace pellory

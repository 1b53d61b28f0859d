/*
 * Tests the editing of receipt outlines on a page image, from single mouse drags on the canvas up
 * to the dialog around it and the loading of its page. Outlines are stored as fractions of the
 * page while the mouse works in canvas pixels, so many checks convert between the two. The Canvas
 * helper supplies a page with two outlines and turns a drag into press, move and release. The
 * dialog tests then follow how edits on the canvas reach the list, the summary and the question
 * asked before changes are dropped.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "core/errors.h"
#include "core/platform_support.h"
#include "support/test_support.h"
#include "ui/crop_dialog.h"
#include "ui/prompts.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

// Corners are x and y fractions of the page, running from top left to top right, bottom right and
// bottom left. Index 2 is therefore the bottom right corner.
const Quad LEFT = {{0.1, 0.2}, {0.4, 0.2}, {0.4, 0.8}, {0.1, 0.8}};
// The same shape as LEFT, half a page further right, so the two do not overlap.
const Quad RIGHT = {{0.6, 0.2}, {0.9, 0.2}, {0.9, 0.8}, {0.6, 0.8}};

// The page is twice as wide as it is high, which is the proportion the canvas has to keep.
QImage page_image() {
    QImage image(1000, 500, QImage::Format_RGB888);
    image.fill(Qt::lightGray);
    return image;
}

// A canvas showing the 1000 by 500 page at `display` size, with two outlines, the first selected.
struct Canvas {
    explicit Canvas(QSize display) : canvas(page_image(), {}, display) {
        // The order in this list matters: it is the order of painting, so a later outline lies on
        // top of an earlier one. The last value of each region is its lock.
        canvas.regions = {{"a", LEFT, "A", false}, {"b", RIGHT, "B", false}};
        canvas.select(0);
    }
    // Turns page fractions into the nearest whole canvas pixel. On a canvas of 600 by 300, (0.75,
    // 0.5) becomes (450, 150).
    QPoint at(double x, double y) const {
        return QPoint(qRound(x * canvas.width()), qRound(y * canvas.height()));
    }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
        QTest::mouseMove(&canvas, to);
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
    }
    CropCanvas canvas;
};

// The size check comes first because the loop indexes both outlines. A failed ASSERT leaves only
// this helper, not the calling test. A tolerance of 0 asks for identical values, which is used
// where nothing may have changed.
void expect_quad(const Quad& actual, const Quad& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i][0], expected[i][0], tolerance) << "corner " << i;
        EXPECT_NEAR(actual[i][1], expected[i][1], tolerance) << "corner " << i;
    }
}

TEST(CropCanvas, DragsWorkInPageFractionsAtEveryDisplayScale) {
    // The first two sizes have the page's 2 to 1 shape. The third does not, so there the canvas
    // cannot fill the whole maximum.
    for (const QSize display : {QSize(300, 150), QSize(600, 300), QSize(1050, 610)}) {
        SCOPED_TRACE(display.width());
        // The canvas keeps the page's proportions inside the maximum.
        Canvas c(display);
        const double w = c.canvas.width(), h = c.canvas.height();
        EXPECT_NEAR(w / h, 2.0, 0.02);

        // The third corner moves 20 canvas pixels right and 10 down; the other outline stays.
        const QPoint corner = c.canvas.points(LEFT)[2].toPoint();
        c.drag(corner, corner + QPoint(20, 10));
        Quad moved = LEFT;
        // The expected corner starts from the rounded pixel that was pressed, not from 0.4 and
        // 0.8. On a canvas of 300 by 150 the press is at (120, 120) and the release at (140, 130),
        // which gives 140/300 and 130/150.
        moved[2] = {corner.x() / w + 20 / w, corner.y() / h + 10 / h};
        expect_quad(c.canvas.regions[0].quad, moved, 1e-9);
        expect_quad(c.canvas.regions[1].quad, RIGHT, 0);

        // A corner dragged past the page edge is pinned to it.
        const QPoint pinned = c.canvas.points(moved)[1].toPoint();
        c.drag(pinned, QPoint(pinned.x(), -40));
        // The release lies 40 pixels above the canvas, and the corner must be exactly 0, not a
        // negative fraction.
        EXPECT_EQ(c.canvas.regions[0].quad[1][1], 0.0);

        // A corner dragged across the opposite edge would fold the outline: it stays as it was.
        const Quad before_fold = c.canvas.regions[0].quad;
        // The top left corner is dragged beyond the bottom right one. The tolerance of 0 below
        // means the drag is refused altogether, not stopped halfway.
        c.drag(c.canvas.points(before_fold)[0].toPoint(), c.at(0.7, 0.9));
        expect_quad(c.canvas.regions[0].quad, before_fold, 0);

        // The whole outline moved far left stops at the edge, keeping its shape.
        c.canvas.regions[0].quad = LEFT;
        // The outline is taken by its middle and pushed a full canvas width to the left. Its left
        // side has only 0.1 to go, so every x drops by 0.1 and the width of 0.3 stays.
        c.drag(c.at(0.25, 0.5), c.at(0.25, 0.5) - QPoint(int(w), 0));
        expect_quad(c.canvas.regions[0].quad, {{0.0, 0.2}, {0.3, 0.2}, {0.3, 0.8}, {0.0, 0.8}}, 1e-9);
    }
}

TEST(CropCanvas, HitPrefersCornersOfTheSelectedThenTheSelectedThenTheTopmost) {
    Canvas c(QSize(1000, 500));
    // At 1000 by 500 a canvas pixel is a page pixel, so C covers x 300 to 700 and y 150 to 350. It
    // overlaps both A, which ends at x 400, and B, which begins at x 600.
    c.canvas.regions.push_back({"c", {{0.3, 0.3}, {0.7, 0.3}, {0.7, 0.7}, {0.3, 0.7}}, "C", false});
    struct Case {
        int selected;
        QPoint point;
        // An index into the regions, or -1 when the point hits no outline.
        int region;
        std::optional<int> corner;
    };
    const Case cases[] = {
        {0, {106, 106}, 0, 0},   // within 14 Manhattan pixels of (100, 100)
        {0, {110, 110}, 0, {}},  // 20 away: inside, no corner
        {0, {350, 250}, 0, {}},  // overlap of A and C: the selected wins
        {1, {350, 250}, 2, {}},  // otherwise the one painted last
        {1, {500, 50}, -1, {}},  // empty page
    };
    for (const Case& k : cases) {
        // The selection is set anew for every case because the result of hit depends on it: (350,
        // 250) gives A when A is selected and C when B is.
        c.canvas.select(k.selected);
        const auto [region, corner] = c.canvas.hit(k.point);
        EXPECT_EQ(region, k.region) << k.point.x();
        EXPECT_EQ(corner, k.corner) << k.point.x();
    }
}

TEST(CropCanvas, BoxesAreDrawnOnlyInAddModeAndOnlyWhenLargeEnough) {
    Canvas c(QSize(600, 300));
    // The spy is attached once the helper has set up its outlines and selection, so it counts only
    // what the following drags cause.
    QSignalSpy changed(&c.canvas, &CropCanvas::changed);

    // Clicking or dragging on empty page area without Add box changes nothing.
    c.drag(QPoint(250, 10), QPoint(330, 100));
    EXPECT_EQ(c.canvas.regions.size(), 2u);
    EXPECT_EQ(changed.count(), 0);

    c.canvas.add_box();
    EXPECT_EQ(c.canvas.selected, -1);
    // Each end is too small in one direction only: 15 by 190 pixels, then 150 by 15. Neither makes
    // a box, and add mode stays on for another try.
    for (const QPoint end : {QPoint(265, 200), QPoint(400, 25)}) {  // 15 wide, then 15 high
        c.drag(QPoint(250, 10), end);
        EXPECT_EQ(c.canvas.regions.size(), 2u);
        EXPECT_TRUE(c.canvas.add_mode);
    }
    // At 16 by 16 pixels the box is accepted, so the limit lies between 15 and 16 in both
    // directions.
    c.drag(QPoint(250, 10), QPoint(266, 26));
    ASSERT_EQ(c.canvas.regions.size(), 3u);
    EXPECT_EQ(c.canvas.regions[2].title, "New receipt");
    EXPECT_TRUE(c.canvas.regions[2].receipt_id.isEmpty());
    expect_quad(c.canvas.regions[2].quad,
                {{250 / 600.0, 10 / 300.0},
                 {266 / 600.0, 10 / 300.0},
                 {266 / 600.0, 26 / 300.0},
                 {250 / 600.0, 26 / 300.0}},
                1e-9);
    EXPECT_EQ(c.canvas.selected, 2);
    EXPECT_FALSE(c.canvas.add_mode);

    // A region that could not be located gets its box from the next drag.
    c.canvas.regions.push_back({"d", {}, "D", false});
    c.canvas.select(3);
    c.drag(QPoint(20, 250), QPoint(60, 290));
    // The drag filled the outline of the selected region without add_box being called. The count
    // stays at 4 because no new region was made.
    EXPECT_EQ(c.canvas.regions.size(), 4u);
    EXPECT_EQ(c.canvas.regions[3].quad.size(), 4u);
}

TEST(CropCanvas, LockedRegionsCanBeSelectedButNotChanged) {
    Canvas c(QSize(600, 300));
    c.canvas.regions[1].locked = true;
    // The press inside the locked outline still selects it, but the movement that follows must
    // leave its corners exactly as they were.
    c.drag(c.at(0.75, 0.5), c.at(0.5, 0.5));
    EXPECT_EQ(c.canvas.selected, 1);
    expect_quad(c.canvas.regions[1].quad, RIGHT, 0);
    // The key and the direct call are both tried, since either one could get past the lock.
    QTest::keyClick(&c.canvas, Qt::Key_Delete);
    c.canvas.remove_selected();
    EXPECT_EQ(c.canvas.regions.size(), 2u);

    c.canvas.select(0);
    QTest::keyClick(&c.canvas, Qt::Key_Backspace);
    ASSERT_EQ(c.canvas.regions.size(), 1u);
    EXPECT_EQ(c.canvas.selected, 0);  // the region now in its place
}

TEST(CropDialog, ListAndSummaryFollowTheEdits) {
    CropPage page;
    page.path = "page.png";
    page.record_id = "a";
    page.original = page_image();
    page.display = page_image().scaled(600, 300);
    // One region of each sort: freely editable, locked because it was exported, and without an
    // outline because it was not located.
    page.regions = {
        {"a", LEFT, "Cafe · 12", false}, {"b", RIGHT, "Books · 7", true}, {"c", {}, "Old · card", false}};
    Receipt own;
    own.id = "a";
    CropDialog dialog(page, own);
    EXPECT_EQ(dialog.windowTitle(), "Adjust receipt crops");
    EXPECT_EQ(dialog.canvas->selected, 0);
    EXPECT_EQ(dialog.choice->itemText(1), "2. Books · 7 (exported, read only)");
    EXPECT_EQ(dialog.choice->itemText(2), "3. Old · card (draw its box)");
    // The unlocated region counts among the 3 existing ones and also brings the last two sentences
    // of the summary.
    EXPECT_EQ(dialog.summary->text(),
              "3 existing · 0 new · 0 removed. Removed receipts move to Ignored. New boxes are read after "
              "applying. 1 existing crop(s) could not be located. Select one and draw its box, or leave its "
              "current image unchanged.");

    dialog.choice->setCurrentIndex(1);
    EXPECT_EQ(dialog.canvas->selected, 1);
    // The lock on the second region reaches the dialog as a disabled button, so the list cannot be
    // used to remove an exported receipt.
    EXPECT_FALSE(dialog.remove_button->isEnabled());
    dialog.choice->setCurrentIndex(2);
    QTest::mouseClick(dialog.remove_button, Qt::LeftButton);
    QTest::mouseClick(dialog.add_button, Qt::LeftButton);
    EXPECT_TRUE(dialog.add_button->isChecked());
    // On this 600 by 300 display the drag starts above the second outline and ends inside it. With
    // add mode on it draws a new box of 95 by 110 pixels.
    QTest::mousePress(dialog.canvas, Qt::LeftButton, {}, QPoint(440, 30));
    QTest::mouseMove(dialog.canvas, QPoint(535, 140));
    QTest::mouseRelease(dialog.canvas, Qt::LeftButton, {}, QPoint(535, 140));
    EXPECT_FALSE(dialog.add_button->isChecked());
    // The third region was removed just before, so the new box takes number 3 in the list.
    EXPECT_EQ(dialog.choice->currentText(), "3. New receipt");
    EXPECT_TRUE(dialog.summary->text().startsWith("2 existing · 1 new · 1 removed."));
    EXPECT_EQ(dialog.initial.size(), 3u);

    // Cancel asks before the drawn outlines go: kept open when the user says no, closed on "Discard".
    struct Answers : Prompts {
        bool yes = false;
        int asked = 0;
        bool confirm(QWidget*, const QString& title, const QString&, const QString& button) override {
            // Only a question with exactly this title and button adds to the count. Any other
            // confirmation is answered but not counted.
            asked += title == "Discard your changes?" && button == "Discard";
            return yes;
        }
    };
    auto owned = std::make_unique<Answers>();
    // Ownership moves to set_prompts in the next line, so the plain pointer is taken first. It may
    // be used only while these prompts are installed.
    Answers* answers = owned.get();
    std::unique_ptr<Prompts> previous = set_prompts(std::move(owned));
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    answers->yes = true;
    // By now the answer is yes, so the same question comes a second time and the dialog closes.
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(answers->asked, 2);
    // Untouched outlines close without a question.
    CropDialog untouched(page, own);
    untouched.show();
    untouched.reject();
    EXPECT_FALSE(untouched.isVisible());
    // The count is still 2, which shows that closing the unchanged dialog asked nothing.
    EXPECT_EQ(answers->asked, 2);
    set_prompts(std::move(previous));
}

TEST(CropDialog, PageLoadingFindsTheOutlineOfEveryReceipt) {
    test::TempDir dir;
    const QString page_path = path_text(dir / "page.png");
    page_image().save(page_path);
    Receipt own;
    own.original = page_path;
    own.crop_quad = LEFT;
    own.image = "own.jpg";
    Receipt whole;
    // The image is the page itself, so no crop was made and the outline is expected to be the
    // whole page. The exported flag makes the region locked.
    whole.original = whole.image = page_path;
    whole.exported = true;
    Receipt lost;
    lost.original = page_path;
    // There is no stored outline, and the cropped file does not exist, so nothing is left from
    // which the outline could be found.
    lost.image = path_text(dir / "gone.jpg");
    Receipt bad_quad = lost;
    // The copy carries the id of `lost`, so it needs a new one to count as another receipt.
    bad_quad.id = Receipt::new_id();
    // Four equal corners enclose no area. This outline and the next, which lies wholly outside the
    // page, must be treated as not located.
    bad_quad.crop_quad = {{0.1, 0.1}, {0.1, 0.1}, {0.1, 0.1}, {0.1, 0.1}};
    Receipt far_off = lost;
    far_off.id = Receipt::new_id();
    far_off.crop_quad = {{5, 5}, {6, 5}, {6, 6}, {5, 6}};
    Receipt row;
    row.kind = Kind::Bank;
    row.original = page_path;
    Receipt ignored = own;
    ignored.id = Receipt::new_id();
    ignored.ignored = true;
    Receipt elsewhere;
    elsewhere.original = "other.png";
    // Five of these eight become regions, in this order. The bank row, the ignored receipt and the
    // one from another page are left out.
    const std::vector<Receipt> list = {own, whole, lost, bad_quad, far_off, row, ignored, elsewhere};

    const CropPage page = load_crop_page(list, own.id, QSize(500, 500));
    EXPECT_EQ(page.path, page_path);
    // The page of 1000 by 500 is halved to fit into 500 by 500, with its proportions kept.
    EXPECT_EQ(page.display.size(), QSize(500, 250));
    ASSERT_EQ(page.regions.size(), 5u);
    EXPECT_EQ(page.regions[0].quad, LEFT);
    EXPECT_EQ(page.regions[1].quad, UNIT_QUAD);
    EXPECT_TRUE(page.regions[1].locked);
    EXPECT_TRUE(page.regions[2].quad.empty());
    EXPECT_TRUE(page.regions[3].quad.empty());
    EXPECT_TRUE(page.regions[4].quad.empty());

    Receipt orphan;
    orphan.image = path_text(dir / "missing.png");
    EXPECT_THROW(load_crop_page({orphan}, orphan.id, QSize(500, 500)), UserError);
}

}  // namespace
}  // namespace pellory

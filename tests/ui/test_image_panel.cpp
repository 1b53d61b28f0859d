/*
 * Drives the image panels, their zoom loupes and the controller that closes them with synthetic
 * mouse, wheel and key events, then compares what is shown with known source positions. Most
 * images are colour gradients, so a grabbed pixel can be turned back into the place it came from
 * and checked against the panel's or the loupe's own mapping. A shared fixture puts two panels, a
 * field and a background in one window. Images may load in the background, so tests wait for
 * loading before they open a loupe.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/platform_support.h"
#include "support/test_support.h"
#include "ui/image_panel.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

// An image whose colour tells where each pixel is: red grows with x and green with y from 0 to 255, so a
// pixel read back from the screen names its source position to within about (size / 255) pixels, even
// after smooth scaling.
QImage gradient(QSize size) {
    // This format stores one QRgb per pixel, which is what makes the cast of each scan line below
    // valid.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The divisor is at least 1, so an image one pixel wide or high does not divide by zero.
        // In a 400 pixel wide image x = 200 gives 200 * 255 / 399 = 127, which position_of turns
        // back into 198.7.
        for (int x = 0; x < size.width(); ++x)
            line[x] =
                qRgb(x * 255 / std::max(1, size.width() - 1), y * 255 / std::max(1, size.height() - 1), 128);
    }
    return image;
}

// An existing file of the same name is overwritten, which the mapping test uses by saving each
// case as page.png.
QString save_gradient(const test::TempDir& dir, const std::string& name, QSize size) {
    const QString path = path_text(dir / name);
    EXPECT_TRUE(gradient(size).save(path));
    return path;
}

// The source position a screen pixel of a gradient image shows.
QPointF position_of(QRgb colour, QSize size) {
    return {qRed(colour) * (size.width() - 1) / 255.0, qGreen(colour) * (size.height() - 1) / 255.0};
}

// A failed ASSERT here returns only from this helper; the calling test carries on.
void show_loaded(ImagePanel& panel, const QString& path) {
    panel.show_path(path);
    ASSERT_TRUE(panel.wait_loaded());
}

// Two panels side by side, an editing field and a plain background, under one controller.
struct Review {
    QWidget window;
    ImagePanel* receipt = new ImagePanel("VAT receipt preview");
    ImagePanel* proof = new ImagePanel;
    QLineEdit* field = new QLineEdit;
    QWidget* background = new QWidget;
    // Stays null until the constructor body has the widgets in place, because the controller is
    // given both panels and the field.
    PreviewController* controller = nullptr;

    Review() {
        // Adding the widgets to this layout makes them children of the window, which deletes them.
        // That is why the plain pointers above are never deleted here.
        auto* row = new QHBoxLayout(&window);
        row->addWidget(receipt, 1);
        row->addWidget(proof, 1);
        auto* side = new QVBoxLayout;
        side->addWidget(field);
        side->addWidget(background, 1);
        row->addLayout(side);
        // Keeps a strip free beside the panels, so a test has somewhere to click that is neither
        // an image nor a field.
        background->setFixedWidth(150);
        window.resize(1100, 700);
        controller = new PreviewController(&window, {receipt, proof}, {field});
        window.show();
        // Keyboard focus and window shortcuts depend on the window being active, not just visible.
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // May be called while loupes are already open. The click points are read from the current
    // image_rect each time, because a thumbnail moves and shrinks once its loupe is open.
    void open_both() {
        QTest::mouseClick(receipt, Qt::LeftButton, {}, receipt->image_rect().center());
        QTest::mouseClick(proof, Qt::LeftButton, {}, proof->image_rect().center());
        ASSERT_TRUE(open(receipt) && open(proof));
    }
    // A panel has no callout before its first inspection and may have a hidden one later; both
    // count as closed.
    static bool open(ImagePanel* panel) { return panel->callout && panel->callout->isVisible(); }
};

TEST(ImagePanel, PanelAndLoupePixelsMapToTheSameSourcePixels) {
    test::TempDir dir;
    struct Case {
        QSize image;
        QSize panel;
    };
    // Shrunk, enlarged, and tall in a wide panel; the last one is decoded in the background.
    for (const Case& c :
         {Case{{400, 300}, {520, 420}}, Case{{120, 400}, {600, 420}}, Case{{1200, 900}, {300, 600}}}) {
        SCOPED_TRACE(testing::Message() << c.image.width() << "x" << c.image.height());
        QWidget window;
        auto* panel = new ImagePanel("none", &window);
        panel->setGeometry(QRect(QPoint(10, 10), c.panel));
        window.resize(c.panel + QSize(20, 20));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        show_loaded(*panel, save_gradient(dir, "page.png", c.image));
        // One colour step of the gradient, plus the source pixels one screen pixel spans, plus rounding.
        auto expect_near = [&](QPointF seen, QPointF source, double per_screen_pixel) {
            // For the 400 pixel wide image at zoom 0.25 a screen pixel spans 4 source pixels, so x
            // may differ by 1.5 + 1.57 + 4 = 7.07; at zoom 8 the limit falls to about 3.2.
            EXPECT_NEAR(seen.x(), source.x(), 1.5 + c.image.width() / 255.0 + per_screen_pixel);
            EXPECT_NEAR(seen.y(), source.y(), 1.5 + c.image.height() / 255.0 + per_screen_pixel);
        };

        // The thumbnail pixel under a panel point shows the source pixel panel_to_source names.
        const QImage shown = panel->grab().toImage();
        const QRect rect = panel->image_rect();
        const double thumbnail_scale = double(c.image.width()) / rect.width();
        // The corner points lie 3 pixels inside, away from the border where smooth scaling may
        // blend colours. They must be inside the image, since value() throws when there is no
        // source position.
        for (QPoint p : {rect.center(), rect.topLeft() + QPoint(3, 3), rect.bottomRight() - QPoint(3, 3)}) {
            const QPointF source = panel->panel_to_source(p).value();
            expect_near(position_of(shown.pixel(p), c.image), source, thumbnail_scale);
            const QPointF back = panel->source_to_panel(source);
            EXPECT_NEAR(back.x(), p.x(), 1e-6);
            EXPECT_NEAR(back.y(), p.y(), 1e-6);
        }
        // Two pixels outside the thumbnail there is no source position, rather than one clamped to
        // the edge.
        EXPECT_FALSE(panel->panel_to_source(rect.topLeft() - QPoint(2, 2)));

        // Every lens pixel that shows the image shows the source pixel source_at names, at every zoom.
        panel->inspect_at(rect.center());
        ZoomCallout* loupe = panel->callout;
        ASSERT_TRUE(loupe && loupe->isVisible());
        // A centre this close to the corner can leave part of the lens beyond the image, which is
        // what exercises the past-the-edge colour below.
        const QPointF near_corner(std::min(24.0, c.image.width() / 4.0),
                                  std::min(24.0, c.image.height() / 4.0));
        for (double zoom : {0.25, 1.0, 2.7, 8.0}) {
            SCOPED_TRACE(zoom);
            loupe->zoom = zoom;
            for (QPointF centre : {QPointF(c.image.width() / 3.0, c.image.height() / 2.0), near_corner}) {
                loupe->inspect(centre);
                const QImage lens = loupe->grab().toImage();
                const QRect area = loupe->lens_rect();
                for (QPoint p :
                     {area.center(), area.topLeft() + QPoint(4, 4), area.bottomRight() - QPoint(4, 4)}) {
                    const QPointF source = loupe->source_at(p);
                    if (!QRectF(0, 0, c.image.width(), c.image.height()).contains(source)) {
                        // The gradient's blue is 128 everywhere, so this fill, with blue 0xf6,
                        // cannot be mistaken for an image pixel.
                        EXPECT_EQ(lens.pixel(p), qRgb(0xed, 0xf1, 0xf6)) << "past the edge";
                        continue;
                    }
                    expect_near(position_of(lens.pixel(p), c.image), source, 1 / zoom);
                }
            }
        }
    }
}

TEST(ImagePanel, FirstZoomIsTwoAndAHalfTimesTheThumbnailScale) {
    test::TempDir dir;
    struct Case {
        int source_width;
        // The expected value is 2.5 * 600 / source_width, held between 1 and 8. A width of 3000
        // gives 0.5, raised to 1; 400 gives 3.75 unchanged; 150 gives 10, lowered to 8.
        double zoom;
    };
    // Every image is shown 600 pixels wide.
    for (const Case& c : {Case{3000, 1.0}, Case{400, 3.75}, Case{150, 8.0}}) {
        SCOPED_TRACE(c.source_width);
        QWidget window;
        auto* panel = new ImagePanel({}, &window);
        // The image is 12 pixels narrower than the panel. The 30 pixel source height keeps width
        // the limiting side: even the 150 pixel wide image is only 120 high when enlarged to 600.
        panel->setGeometry(0, 0, 612, 400);
        window.resize(612, 400);
        window.show();
        show_loaded(*panel,
                    save_gradient(dir, std::to_string(c.source_width) + ".png", {c.source_width, 30}));
        ASSERT_EQ(panel->image_rect().width(), 600);
        panel->inspect_at(panel->image_rect().center());
        ASSERT_TRUE(panel->callout);
        EXPECT_DOUBLE_EQ(panel->callout->zoom, c.zoom);
        // The thumbnail has made room for the loupe, which keeps its zoom when moved.
        EXPECT_LT(panel->image_rect().width(), 600);
        // Differs from all the first zooms above, so inspecting again would be caught if it
        // computed the zoom afresh.
        panel->callout->zoom = 2.0;
        panel->inspect_at(panel->image_rect().center());
        EXPECT_EQ(panel->callout->zoom, 2.0);
    }
}

TEST(ImagePanel, WheelZoomsOnlyTheLoupeUnderIt) {
    test::TempDir dir;
    Review review;
    show_loaded(*review.receipt, save_gradient(dir, "a.png", {400, 600}));
    show_loaded(*review.proof, save_gradient(dir, "b.png", {400, 600}));
    review.open_both();
    struct Case {
        QPoint angle, pixels;
        double start, expected;
    };
    // Each step multiplies or divides the zoom by 1.2, and 120 angle units or 40 pixels make one
    // step. Two steps down from 1.44 give 1.44 / 1.2 / 1.2 = 1. Ten steps up from 1 give about
    // 6.19, still below 8, so that case tests the step limit and not the zoom limit. Ten steps
    // down from 0.5 would give about 0.08, hence 0.1.
    const Case cases[] = {
        {{0, 120}, {}, 1.0, 1.2},                     // one notch up
        {{0, -240}, {}, 1.44, 1.0},                   // two notches down
        {{0, 0}, {0, 40}, 1.0, 1.2},                  // a touchpad's pixels when there is no angle
        {{0, 120 * 30}, {}, 1.0, std::pow(1.2, 10)},  // at most ten steps at a time
        {{0, 120}, {}, 7.0, 8.0},                     // at most 8
        {{0, -120 * 30}, {}, 0.5, 0.1},               // at least 0.1
    };
    for (const Case& c : cases) {
        ZoomCallout* loupe = review.receipt->callout;
        // Both zooms are set afresh for each case, so no case depends on the result of the one
        // before.
        loupe->zoom = c.start;
        review.proof->callout->zoom = 2.0;
        const QPointF at = loupe->rect().center();
        QWheelEvent wheel(at, loupe->mapToGlobal(at), c.pixels, c.angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // sendEvent delivers at once, so the zoom can be read without running the event loop.
        QApplication::sendEvent(loupe, &wheel);
        // An ignored wheel event would be passed on to the parent widgets.
        EXPECT_TRUE(wheel.isAccepted());
        EXPECT_NEAR(loupe->zoom, c.expected, 1e-9);
        EXPECT_EQ(review.proof->callout->zoom, 2.0);
    }
}

TEST(ImagePanel, DraggingAcrossTheImageMovesTheLoupeWithIt) {
    test::TempDir dir;
    Review review;
    const QSize size(800, 1000);
    show_loaded(*review.receipt, save_gradient(dir, "a.png", size));
    show_loaded(*review.proof, save_gradient(dir, "b.png", {400, 600}));
    QTest::mouseClick(review.proof, Qt::LeftButton, {}, review.proof->image_rect().center());
    // Kept to show at the end that dragging on one panel neither moves nor closes the loupe of the
    // other.
    const QPointF other = review.proof->callout->center;

    ImagePanel* panel = review.receipt;
    const QRect before = panel->image_rect();
    const int y = before.center().y();
    // The press is a quarter of the way across and the ten moves add ten twentieths of the width,
    // so the drag ends at three quarters: 0.75 * 800 = 600 in the source. The tolerance of 3
    // covers rounding to whole screen pixels.
    QTest::mousePress(panel, Qt::LeftButton, {}, {before.x() + before.width() / 4, y});
    EXPECT_TRUE(Review::open(panel));
    EXPECT_EQ(panel->image_rect(), before) << "the thumbnail must not move under the pointer";
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(panel, {before.x() + before.width() / 4 + step * before.width() / 20, y});
    EXPECT_EQ(panel->image_rect(), before);
    EXPECT_NEAR(panel->callout->center.x(), 0.75 * size.width(), 3);
    // Past the image the loupe stays on its nearest edge.
    QTest::mouseMove(panel, {before.right() + 40, before.top() - 40});
    // The pointer is beyond both the right and the top edge, so each coordinate is clamped
    // separately, giving the top right corner (800, 0).
    EXPECT_EQ(panel->callout->center, QPointF(size.width(), 0));
    // Back to three quarters before letting go, so the centre after release can be compared with
    // the same value.
    QTest::mouseMove(panel, {before.x() + before.width() * 3 / 4, y});
    QTest::mouseRelease(panel, Qt::LeftButton, {}, {before.x() + before.width() * 3 / 4, y});

    EXPECT_NEAR(panel->callout->center.x(), 0.75 * size.width(), 3);
    // drag_rect is set only for the length of a drag; once it is empty the thumbnail is free to
    // take its smaller place, as the next check requires.
    EXPECT_FALSE(panel->drag_rect);
    EXPECT_LT(panel->image_rect().width(), before.width()) << "after release the thumbnail makes room";
    EXPECT_EQ(review.proof->callout->center, other);
    EXPECT_TRUE(Review::open(review.proof));
}

TEST(ImagePanel, DraggingInsideTheLensPansThePicture) {
    test::TempDir dir;
    Review review;
    show_loaded(*review.receipt, save_gradient(dir, "a.png", {800, 1000}));
    review.receipt->inspect_at(review.receipt->image_rect().center());
    ZoomCallout* loupe = review.receipt->callout;
    loupe->zoom = 2.0;
    loupe->inspect({400, 500});
    const QPoint start = loupe->lens_rect().center() + QPoint(20, 0);
    // Read before the press, because the press recentres the lens and the same point then names
    // another source position. At zoom 2, 20 screen pixels right of the middle is 10 source
    // pixels, so this is about (410, 500).
    const QPointF picked = loupe->source_at(start);

    QTest::mousePress(loupe, Qt::LeftButton, {}, start);
    EXPECT_EQ(loupe->center, picked);
    QTest::mouseMove(loupe, start + QPoint(-40, 10));
    // The picture follows the pointer, so the centre moves the opposite way, divided by the zoom:
    // -40 pixels across become +20 and 10 pixels down become -5.
    EXPECT_NEAR(loupe->center.x(), picked.x() + 20, 1e-9);
    EXPECT_NEAR(loupe->center.y(), picked.y() - 5, 1e-9);
    QTest::mouseRelease(loupe, Qt::LeftButton, {}, start + QPoint(-40, 10));
    EXPECT_FALSE(loupe->drag_start);
    EXPECT_TRUE(loupe->isVisible());
}

// Counts the Escape presses that reach it.
struct EscapeCounter : QLineEdit {
    int escapes = 0;
    // Counts only keys that get as far as the widget; one consumed by an event filter or a
    // shortcut leaves the count alone. The base class still handles the key as usual.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) ++escapes;
        QLineEdit::keyPressEvent(event);
    }
};

TEST(PreviewController, EscapeClosesTheLoupesAndIsConsumed) {
    test::TempDir dir;
    Review review;
    auto* focused = new EscapeCounter;
    review.window.layout()->addWidget(focused);
    show_loaded(*review.receipt, save_gradient(dir, "a.png", {400, 600}));
    show_loaded(*review.proof, save_gradient(dir, "b.png", {400, 600}));
    focused->setFocus();

    review.open_both();
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_FALSE(Review::open(review.receipt));
    EXPECT_FALSE(Review::open(review.proof));
    // The focused widget must not see the press that closed the loupes, or one key would do two
    // things.
    EXPECT_EQ(focused->escapes, 0);
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_EQ(focused->escapes, 1) << "with no loupe open Escape reaches the focused widget";

    // A window shortcut on Escape does not take it from an open loupe.
    int shortcut = 0;
    // Created only after the checks above, since it would take the Escape that the focused widget
    // was meant to count. It is declared after the review, so it is destroyed before the window
    // that is its parent.
    QShortcut escape(QKeySequence(Qt::Key_Escape), &review.window);
    QObject::connect(&escape, &QShortcut::activated, [&] { ++shortcut; });
    // A shortcut of this kind fires only in the active window, so without this wait a count of
    // zero below would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&review.window));
    review.open_both();
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_FALSE(Review::open(review.receipt));
    EXPECT_EQ(shortcut, 0);
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_EQ(shortcut, 1);
}

TEST(PreviewController, PressesOnFieldsPanelsAndLoupesKeepLoupesOpen) {
    test::TempDir dir;
    Review review;
    show_loaded(*review.receipt, save_gradient(dir, "a.png", {400, 600}));
    show_loaded(*review.proof, save_gradient(dir, "b.png", {400, 600}));
    struct Case {
        const char* where;
        // A function rather than a stored point, because the loupes do not exist when the table is
        // built and the thumbnails move when they open. It is called after open_both.
        std::function<std::pair<QWidget*, QPoint>()> target;
        bool stays_open;
    };
    // A press that closes anything closes both loupes, whichever panel it falls on; being inside a
    // panel is not enough, it has to hit the image.
    const Case cases[] = {
        {"editing field",
         [&] { return std::pair<QWidget*, QPoint>(review.field, review.field->rect().center()); }, true},
        {"a loupe", [&] { return std::pair<QWidget*, QPoint>(review.proof->callout, QPoint(30, 30)); }, true},
        {"the other image",
         [&] { return std::pair<QWidget*, QPoint>(review.proof, review.proof->image_rect().topLeft()); },
         true},
        {"a panel beside its image",
         [&] { return std::pair<QWidget*, QPoint>(review.receipt, QPoint(2, 2)); }, false},
        {"the background",
         [&] { return std::pair<QWidget*, QPoint>(review.background, review.background->rect().center()); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Reopens what the case before may have closed.
        review.open_both();
        const auto [widget, point] = c.target();
        QTest::mouseClick(widget, Qt::LeftButton, {}, point);
        EXPECT_EQ(Review::open(review.receipt), c.stays_open);
        EXPECT_EQ(Review::open(review.proof), c.stays_open);
    }
    // Typing into a field keeps them open too.
    review.open_both();
    QTest::mouseClick(review.field, Qt::LeftButton);
    QTest::keyClicks(review.field, "12.50");
    EXPECT_EQ(review.field->text(), "12.50");
    EXPECT_TRUE(Review::open(review.receipt) && Review::open(review.proof));
    // So does a move of the window, which only moves the loupes along.
    review.window.move(review.window.pos() + QPoint(15, 0));
    QTest::qWait(20);
    EXPECT_TRUE(Review::open(review.receipt));
    // The loupe sits 6 pixels inside the panel's right edge, worked out in window coordinates. A
    // panel at x 10 that is 450 wide, with a loupe 200 wide, would put it at 10 + 450 - 200 - 6 =
    // 254.
    EXPECT_EQ(review.receipt->callout->x(), review.receipt->mapTo(&review.window, QPoint()).x() +
                                                review.receipt->width() - review.receipt->callout->width() -
                                                6);
}

TEST(ImagePanel, SameFileKeepsTheLoupeAndAChangedOneClosesIt) {
    test::TempDir dir;
    Review review;
    const QString page = save_gradient(dir, "a.png", {400, 600});
    const QString other = save_gradient(dir, "b.png", {300, 300});
    struct Case {
        const char* change;
        // Runs only once the loupe is open, so the file is rewritten while it is being inspected.
        // It returns the path to show next.
        std::function<QString()> show;
        bool stays_open;
        QSize shown;
    };
    const Case cases[] = {
        {"same file", [&] { return page; }, true, {400, 600}},
        {"rewritten file",
         [&] {
             gradient({600, 400}).save(page);
             // The rewrite may fall within one tick of the file system's clock, so the time is
             // moved on by two seconds to make sure it differs.
             fs::last_write_time(to_path(page), fs::last_write_time(to_path(page)) + std::chrono::seconds(2));
             return page;
         },
         false,
         {600, 400}},
        {"other file", [&] { return other; }, false, {300, 300}},
        {"no file", [&] { return QString(); }, false, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Starts every case from the page as it now is on disk, which is 600 by 400 after the
        // rewriting case.
        show_loaded(*review.receipt, page);
        // Off the middle on purpose: a loupe that was reset to the centre of the image would
        // otherwise pass as kept.
        review.receipt->inspect_at(review.receipt->image_rect().center() + QPoint(7, 9));
        const QPointF centre = review.receipt->callout->center;
        review.receipt->show_path(c.show());
        // The result is not checked, because the last case has no file to load; the size below
        // decides instead, and a null image has size (0, 0).
        review.receipt->wait_loaded();
        EXPECT_EQ(Review::open(review.receipt), c.stays_open);
        EXPECT_EQ(review.receipt->original.size(), c.shown);
        if (c.stays_open) {
            EXPECT_EQ(review.receipt->callout->center, centre);
        }
    }
}

TEST(ImagePanel, LargeFilesArriveInTheBackgroundAndOnlyTheLatestIsApplied) {
    test::TempDir dir;
    ImagePanel panel;
    panel.resize(400, 500);
    // Must be listening before the first request, since the total number of signals is checked
    // later.
    QSignalSpy loaded(&panel, &ImagePanel::loaded);
    const QString large = save_gradient(dir, "large.png", {1400, 1000});
    const QString larger = save_gradient(dir, "larger.png", {1000, 1400});
    const QString small = save_gradient(dir, "small.png", {200, 100});

    panel.show_path(large);
    EXPECT_TRUE(panel.loading());
    EXPECT_TRUE(panel.original.isNull());
    // Replaces the first request while it is still loading, so the wait below has to end with the
    // second image and not with whichever finishes first.
    panel.show_path(larger);
    ASSERT_TRUE(panel.wait_loaded());
    EXPECT_EQ(panel.original.size(), QSize(1000, 1400));
    EXPECT_FALSE(panel.thumbnail.isNull());

    // A small file is shown at once; the large one asked for just before never replaces it.
    panel.show_path(large);
    panel.show_path(small);
    EXPECT_FALSE(panel.loading());
    EXPECT_EQ(panel.original.size(), QSize(200, 100));
    // Both waits are needed before the size is checked again: this one lets the background
    // decoding end, and the next runs the event loop so that a late result would be delivered.
    // Without them the check could pass merely because nothing had arrived yet.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(20);
    EXPECT_EQ(panel.original.size(), QSize(200, 100));
    EXPECT_EQ(panel.path, small);
    // One signal for the larger image and one for the small one; the two replaced requests for the
    // large image send none.
    EXPECT_EQ(loaded.count(), 2);

    // A file that is not an image shows the placeholder.
    test::write_bytes(dir / "broken.png", "not an image");
    panel.show_path(path_text(dir / "broken.png"));
    // A failed load ends the wait with false rather than hanging.
    EXPECT_FALSE(panel.wait_loaded());
    EXPECT_TRUE(panel.thumbnail.isNull());
}

TEST(PreviewController, LoupeOfAPanelScrolledOutOfViewCloses) {
    test::TempDir dir;
    QWidget window;
    auto* scroll = new QScrollArea(&window);
    scroll->setGeometry(0, 0, 500, 400);
    auto* content = new QWidget;
    content->resize(480, 2000);
    auto* panel = new ImagePanel({}, content);
    panel->setGeometry(0, 0, 480, 350);
    scroll->setWidget(content);
    new PreviewController(&window, {panel});
    window.resize(500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    show_loaded(*panel, save_gradient(dir, "a.png", {400, 600}));
    panel->inspect_at(panel->image_rect().center());
    ASSERT_TRUE(Review::open(panel));

    // Scrolls by roughly 1600 pixels, far past the panel's 350. Only the content widget moves, so
    // the panel gets no move event of its own and the loupe has to react to its ancestor.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QTest::qWait(20);
    EXPECT_FALSE(Review::open(panel));
}

TEST(PreviewController, DetachesWhenItsDialogCloses) {
    test::TempDir dir;
    const QString page = save_gradient(dir, "a.png", {400, 600});
    auto* dialog = new QDialog;
    auto* panel = new ImagePanel({}, dialog);
    auto* focused = new EscapeCounter;
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(panel);
    layout->addWidget(focused);
    auto* controller = new PreviewController(dialog, {panel});
    dialog->resize(500, 600);
    dialog->show();
    show_loaded(*panel, page);
    panel->inspect_at(panel->image_rect().center());
    ASSERT_TRUE(Review::open(panel));

    dialog->accept();
    // Checked directly after accept(), with no event loop run between, so detaching and closing
    // the loupe must happen at once. The controller object itself still exists here.
    EXPECT_FALSE(controller->attached);
    EXPECT_FALSE(Review::open(panel));
    // Afterwards it no longer filters: Escape goes on and leaves a loupe alone.
    dialog->show();
    focused->setFocus();
    // The panel can open its loupe without the controller, which only decides when loupes close.
    panel->inspect_at(panel->image_rect().center());
    ASSERT_TRUE(Review::open(panel));
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_EQ(focused->escapes, 1);
    // Takes the panel and the field with it, as both are its children.
    delete dialog;
}

}  // namespace
}  // namespace pellory

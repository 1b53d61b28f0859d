#pragma once

// Image panels with zoom loupes.
//
// An ImagePanel shows one image file scaled to fit and can open one ZoomCallout (a loupe): a floating
// callout beside the image that magnifies the spot the user clicked, drawn from the full-resolution pixels.
// A PreviewController watches one window's events and closes or moves the loupes of its panels.
//
// Coordinate systems. Every point and rectangle below is in one of three systems, named where it is used:
// - panel pixels: the ImagePanel's own widget coordinates (logical pixels, origin at its top left);
// - source pixels: pixels of the panel's `original` image (device pixel ratio 1, so one unit is one image
//   pixel), real-valued, origin at the image's top left, x right and y down; (0, 0) to (width, height);
// - callout pixels: the ZoomCallout's own widget coordinates.
// The image rectangle (panel pixels) is where the thumbnail is drawn; panel_to_source/source_to_panel convert
// through it, and the callout's lens shows source_rect() scaled by `zoom` (screen pixels per source pixel).
//
// Performance. Files are decoded off the window thread when they are large (see show_path); the thumbnail
// is scaled in refresh(), only when its size changes, from a reduced copy of the image when that is big
// enough; the loupe paints only the part of `original` it shows. Nothing is rescaled in paintEvent.

#include <QImage>
#include <QLabel>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "ui/jobs.h"

class QTimer;

namespace pellory {

class ZoomCallout;

// What identifies one version of a file on disk: its path, size and modification time in nanoseconds.
struct ImageStamp {
    QString path;
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const ImageStamp&, const ImageStamp&) = default;
};

// The stamp of a file, or nothing for an empty path or a file whose status cannot be read.
std::optional<ImageStamp> image_stamp(const QString& path);

// Images up to this many pixels are decoded at once in show_path; larger ones in the background.
inline constexpr std::int64_t SYNC_DECODE_PIXELS = 1'000'000;
// Thumbnails are scaled from a copy of the image reduced to fit this square, when they fit in it too.
inline constexpr int REDUCED_SIDE = 2048;

class ImagePanel : public QLabel {
    Q_OBJECT

  public:
    explicit ImagePanel(const QString& placeholder = {}, QWidget* parent = nullptr);
    ~ImagePanel() override;

    // Shows a file, or nothing for an empty path. When the file's stamp differs from the held one the loupe
    // closes and the file is loaded again; showing the same unchanged file keeps an open loupe where it is.
    // Small images are decoded here; large ones are decoded in the background and applied when they arrive,
    // provided the panel still wants that file (`loaded` is emitted then; see wait_loaded).
    void show_path(const QString& path);
    // Rescales the thumbnail (when its size changed), repaints, and moves a visible loupe.
    virtual void refresh();
    // Geometry in panel pixels (see the header comment).
    virtual QRect thumbnail_area() const;
    virtual QRect callout_area() const;
    QRect image_rect() const;
    // True when an image is loaded and `point` (panel pixels) lies in the image rectangle.
    virtual bool keeps_preview_open(const QPoint& point) const;
    // The source pixel under a panel point, or nothing when the image rectangle is empty or misses it.
    std::optional<QPointF> panel_to_source(const QPointF& point) const;
    // The panel point of a source pixel.
    QPointF source_to_panel(const QPointF& point) const;
    // Opens the loupe on the panel point, or moves an open one there (keeping its zoom).
    void inspect_at(const QPointF& point);
    // Hides the loupe and lets the thumbnail grow back.
    void close_callout();

    // True while a background decode for the held stamp is under way.
    bool loading() const { return decode_.pending(); }
    // Blocks until a background decode has finished and is applied; true when an image is loaded. Meant for
    // tests and scripted runs: it waits on the window thread.
    bool wait_loaded();

    QString placeholder;
    QString path;
    QImage original;   // full resolution, device pixel ratio 1: one unit is one source pixel
    QImage thumbnail;  // `original` scaled to fit the thumbnail area
    std::optional<ImageStamp> stamp;
    QPointer<ZoomCallout> callout;
    std::optional<QRect> drag_rect;  // image rectangle frozen while the left button is held
    std::optional<QRect> drag_area;  // thumbnail area frozen likewise

  signals:
    // A file finished loading (its image, or an empty one when it could not be read).
    void loaded();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    struct Decoded {
        QImage original;
        QImage reduced;
    };
    static Decoded decode(const QString& path);
    void apply(Decoded decoded);

    QImage reduced_;  // `original`, or a copy reduced to REDUCED_SIDE for thumbnails
    // The background decode of the file shown last: showing another file supersedes it.
    LatestJob<Decoded> decode_;
};

// The loupe: a child of the panel's top-level window, so that it floats over neighbouring widgets.
class ZoomCallout : public QWidget {
    Q_OBJECT

  public:
    explicit ZoomCallout(ImagePanel* panel);

    // Centres the loupe on a source point (clamped into the image) and shows it; `reset_zoom` starts at two
    // and a half times the thumbnail's scale, between 1 and 8.
    void inspect(const QPointF& source_point, bool reset_zoom = false);
    // Places the loupe beside its panel's callout area, its arrow pointing at the inspected spot.
    void reposition();
    // The loupe's size for the panel's current callout area.
    QSize dimensions() const;
    // Callout pixels: the square in which the magnified image is drawn.
    QRect lens_rect() const;
    // Source pixels: the part of the image the lens shows (may run past the image's edges).
    QRectF source_rect() const;
    // The source point under a callout point.
    QPointF source_at(const QPointF& point) const;

    QPointer<ImagePanel> panel;
    QPointF center;                      // source pixels
    double zoom = 1.0;                   // screen pixels per source pixel
    double arrow_y = 30.0;               // callout pixels
    std::optional<QPointF> drag_start;   // global pointer position where a pan began
    std::optional<QPointF> drag_center;  // `center` when it began

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Watches every event of the application on behalf of one window: closes that window's loupes on Escape,
// on a press outside the panels, editing fields and loupes, and when the window is deactivated, hidden or
// closed; moves them when a panel or one of its ancestors moves or is resized. Parented to the window.
class PreviewController : public QObject {
    Q_OBJECT

  public:
    PreviewController(QWidget* window, const QList<ImagePanel*>& panels,
                      const QList<QWidget*>& editing_fields = {});
    ~PreviewController() override;

    // Stops watching for good and closes the loupes. Runs once; later calls do nothing.
    void detach();
    // The panels that still exist.
    QList<ImagePanel*> live_panels() const;
    void close_all();
    // True when a press at this global point keeps the loupes open.
    bool contains(const QPoint& global_point) const;
    // Moves the visible loupes, or closes those whose image is out of view.
    void reposition();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> window;
    QList<QPointer<ImagePanel>> panels;
    QList<QPointer<QWidget>> editing_fields;  // clicking in these keeps loupes open
    bool reposition_pending = false;
    bool attached = true;

  private:
    bool any_loupe_visible() const;
    bool moves_a_panel(QObject* watched) const;

    QPointer<QTimer> timer_;
};

}  // namespace pellory

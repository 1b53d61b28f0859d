#include "ui/image_panel.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "core/errors.h"
#include "core/platform_support.h"
#include "io/image.h"

namespace pellory {

namespace {

const QString PANEL_TOOLTIP = QStringLiteral(
    "Click a spot for a zoom callout. Both receipts stay open while editing fields. Scroll over a callout to "
    "zoom; press Esc or click the background to close.");
const QString CALLOUT_TOOLTIP = QStringLiteral(
    "Scroll here to zoom, or drag to pan. Click or drag across the receipt to inspect another spot. Editing "
    "fields keeps previews open; press Esc or click the background to close.");

const QColor ACCENT(0x19, 0x5f, 0xc6);

// Rounds half to even, as the layout rules expect.
int rounded(double value) {
    return int(std::nearbyint(value));
}

}  // namespace

// Gives nothing for an empty path, for anything but a regular file, or when size or time can't be
// read; the error_code overloads report such failures without throwing. show_path compares the
// result with the previous stamp to tell a rewritten file from an unchanged one.
std::optional<ImageStamp> image_stamp(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file = to_path(path);
    const auto status = fs::status(file, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) return std::nullopt;
    const auto modified = fs::last_write_time(file, error);
    if (error) return std::nullopt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return ImageStamp{path, size, std::int64_t(ns)};
}

// ---------------------------------------------------------------------------------------------------------
// ImagePanel

ImagePanel::ImagePanel(const QString& placeholder_text, QWidget* parent)
    : QLabel(parent), placeholder(placeholder_text) {
    setMinimumSize(160, 210);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setCursor(Qt::CrossCursor);
    setToolTip(PANEL_TOOLTIP);
}

ImagePanel::~ImagePanel() {
    // The loupe belongs to the window, not to the panel: take it along.
    delete callout.data();
}

// Runs on the calling thread for small images and on a pool thread for others, so it works only on
// its argument and its result. It asks for a single frame and returns null images when there is
// none.
ImagePanel::Decoded ImagePanel::decode(const QString& file) {
    Decoded out;
    try {
        ImageFrames frames(file);
        QImage image;
        if (!frames.next_any_rgb(image)) return out;
        // 32-bit pixels are what the painter scales fastest.
        if (image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
        image.setDevicePixelRatio(1.0);
        out.original = image;
        out.reduced = image;
        if (image.width() > REDUCED_SIDE || image.height() > REDUCED_SIDE)
            out.reduced =
                image.scaled(REDUCED_SIDE, REDUCED_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } catch (const UserError&) {
        // An unreadable image shows as none: the placeholder says so.
        return {};
    }
    return out;
}

// Dropping the thumbnail forces refresh to build a new one; it would otherwise keep the old
// picture whenever the new image comes out at the same size.
void ImagePanel::apply(Decoded decoded) {
    original = std::move(decoded.original);
    reduced_ = std::move(decoded.reduced);
    thumbnail = QImage();
}

void ImagePanel::show_path(const QString& file) {
    const std::optional<ImageStamp> next = image_stamp(file);
    if (next != stamp) {
        close_callout();
        stamp = next;
        apply({});
        decode_.drop();
        if (next) {
            const QSize declared = QImageReader(file).size();
            const bool small = declared.isValid() &&
                               std::int64_t(declared.width()) * declared.height() <= SYNC_DECODE_PIXELS;
            if (small) {
                apply(decode(file));
            } else {
                // Applied only while the panel still wants this file: a later show_path supersedes it.
                decode_.request([file](const JobControl&) { return decode(file); },
                                [this](JobOutcome<Decoded> outcome) {
                                    apply(outcome.value ? std::move(*outcome.value) : Decoded{});
                                    refresh();
                                    emit loaded();
                                });
            }
        }
        path = file;
        refresh();
        if (!decode_.pending()) emit loaded();
        return;
    }
    path = file;
    refresh();
}

bool ImagePanel::wait_loaded() {
    if (decode_.pending()) decode_.wait();
    return !original.isNull();
}

// Rescales only when the target size has changed, then lets a visible loupe follow, in this order
// because the loupe's arrow is placed from the thumbnail's rectangle. A 1000 x 2000 image in an
// area of 124 x 588 gives 124 x 248. The lower bounds of 1 keep a tiny panel from asking for an
// empty size.
void ImagePanel::refresh() {
    if (original.isNull()) {
        thumbnail = QImage();
    } else {
        const QSize target = original.size()
                                 .scaled(thumbnail_area().size().expandedTo({1, 1}), Qt::KeepAspectRatio)
                                 .expandedTo({1, 1});
        if (thumbnail.size() != target) {
            // The reduced copy serves whenever it is at least as large as the thumbnail.
            const QImage& from = reduced_.width() >= target.width() && reduced_.height() >= target.height()
                                     ? reduced_
                                     : original;
            thumbnail = from.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            thumbnail.setDevicePixelRatio(1.0);
        }
    }
    update();
    if (callout && callout->isVisible()) callout->reposition();
}

// Leaves a margin of 6, and the loupe's width on the right while it is visible. In a 400 x 600
// panel the loupe is 264 wide, which leaves 124 for the picture, from x 6 to 130, just where the
// loupe begins.
QRect ImagePanel::thumbnail_area() const {
    if (drag_area) return *drag_area;
    int right = 6;
    if (callout && callout->isVisible()) right += callout->dimensions().width();
    return QRect(6, 6, width() - 6 - right, height() - 12);
}

// Takes no account of the loupe: dimensions() is computed from this area and thumbnail_area() from
// dimensions(), so the narrowed area here would make them depend on each other in a circle.
QRect ImagePanel::callout_area() const {
    return rect();
}

// Centres the thumbnail in its area: 124 x 248 in an area of 124 x 588 at (6, 6) lands at (6,
// 176). Without a thumbnail the rectangle is empty, which the conversions below test for.
QRect ImagePanel::image_rect() const {
    const QRect area = thumbnail_area();
    const QSize size = thumbnail.size();
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

// Asked by PreviewController about clicks. The frame around the picture counts as background.
bool ImagePanel::keeps_preview_open(const QPoint& point) const {
    return !original.isNull() && image_rect().contains(point);
}

// Scales by the ratio of image to thumbnail: with a 1000 x 2000 image shown as 124 x 248 at (6,
// 176), panel point (68, 300) is source point (500, 1000). Points outside the picture give
// nothing.
std::optional<QPointF> ImagePanel::panel_to_source(const QPointF& point) const {
    const QRect rect = image_rect();
    if (rect.isEmpty() || original.isNull() || !QRectF(rect).contains(point)) return std::nullopt;
    return QPointF((point.x() - rect.x()) * original.width() / rect.width(),
                   (point.y() - rect.y()) * original.height() / rect.height());
}

// The inverse of panel_to_source. Without an image it returns the rectangle's corner rather than
// dividing by zero.
QPointF ImagePanel::source_to_panel(const QPointF& point) const {
    const QRect rect = image_rect();
    if (rect.isEmpty() || original.isNull()) return QPointF(rect.topLeft());
    return QPointF(rect.x() + point.x() * rect.width() / original.width(),
                   rect.y() + point.y() * rect.height() / original.height());
}

// Makes the loupe at the first click on the picture and reuses it while it exists. The zoom is
// chosen afresh only when the loupe was hidden, so moving to another spot keeps the zoom the user
// has set.
void ImagePanel::inspect_at(const QPointF& point) {
    const std::optional<QPointF> source = panel_to_source(point);
    if (!source) return;
    if (!callout) callout = new ZoomCallout(this);
    callout->inspect(*source, !callout->isVisible());
}

void ImagePanel::close_callout() {
    if (callout && callout->isVisible()) {
        // Hidden before the refresh, so that thumbnail_area gives the loupe's room back to the
        // picture.
        callout->hide();
        refresh();
    }
    update();
}

void ImagePanel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ImagePanel::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    close_callout();
}

void ImagePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0xd7, 0xe0, 0xec));
    painter.setBrush(QColor(0xe9, 0xed, 0xf3));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    if (thumbnail.isNull()) {
        // While a file is still being decoded the frame stays empty rather than flashing the placeholder.
        if (loading()) return;
        painter.setPen(QColor(0x52, 0x64, 0x7e));
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, placeholder);
        return;
    }
    painter.drawImage(image_rect().topLeft(), thumbnail);
    if (callout && callout->isVisible()) {
        const QPointF spot = source_to_panel(callout->center);
        painter.setBrush(Qt::NoBrush);
        // A white ring 4 wide under an accent ring 2 wide leaves a white edge on both sides, so
        // the mark stands out on dark and light images.
        painter.setPen(QPen(Qt::white, 4));
        painter.drawEllipse(spot, 5, 5);
        painter.setPen(QPen(ACCENT, 2));
        painter.drawEllipse(spot, 5, 5);
    }
}

void ImagePanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    event->accept();
    if (original.isNull() || !image_rect().contains(event->position().toPoint())) return;
    // Freeze the geometry so the thumbnail does not move under the pointer when the loupe opens.
    drag_rect = image_rect();
    // Must be set before inspect_at, which shows the loupe and refreshes the thumbnail: while it
    // is set, thumbnail_area returns it unchanged.
    drag_area = thumbnail_area();
    inspect_at(event->position());
}

void ImagePanel::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !drag_rect) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    event->accept();
    if (!callout || original.isNull() || drag_rect->isEmpty()) return;
    const QRectF frozen(*drag_rect);
    // Clamping keeps a drag beyond the picture on its border: with a frozen rectangle from x 6 and
    // 124 wide, pointer x 200 gives 1.0, the right edge of the image.
    const double x = std::clamp((event->position().x() - frozen.x()) / frozen.width(), 0.0, 1.0);
    const double y = std::clamp((event->position().y() - frozen.y()) / frozen.height(), 0.0, 1.0);
    callout->inspect(QPointF(x * original.width(), y * original.height()));
}

void ImagePanel::mouseReleaseEvent(QMouseEvent* event) {
    if (!drag_rect && !drag_area) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    drag_rect.reset();
    drag_area.reset();
    // With the frozen area gone, this narrows the thumbnail beside the loupe and sets the arrow
    // anew.
    refresh();
}

// ---------------------------------------------------------------------------------------------------------
// ZoomCallout

ZoomCallout::ZoomCallout(ImagePanel* owner) : QWidget(owner->window()), panel(owner) {
    hide();
    setAttribute(Qt::WA_TranslucentBackground);
    // A click in the loupe leaves the keyboard focus in the field being edited.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::CrossCursor);
    setToolTip(CALLOUT_TOOLTIP);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(21, 42, 78, 75));
    setGraphicsEffect(shadow);
}

// Clamps the point to the image, then shows the loupe before refreshing the panel, because refresh
// makes room for a loupe and repositions it only when it is visible.
void ZoomCallout::inspect(const QPointF& source_point, bool reset_zoom) {
    if (!panel) return;
    const QImage& image = panel->original;
    center = QPointF(std::clamp(source_point.x(), 0.0, double(image.width())),
                     std::clamp(source_point.y(), 0.0, double(image.height())));
    if (reset_zoom && image.width() > 0) {
        // Taken before the panel narrows its thumbnail for the loupe.
        const double scale = double(panel->image_rect().width()) / image.width();
        // Two and a half times the thumbnail's scale, within 1 to 8: an image 600 wide shown 300
        // wide opens at 1.25, and one 1000 wide shown 300 wide at 1 instead of 0.75.
        zoom = std::min(8.0, std::max(1.0, scale * 2.5));
    }
    show();
    panel->refresh();
    raise();
    update();
    panel->update();
}

QSize ZoomCallout::dimensions() const {
    const QRect area = panel ? panel->callout_area() : QRect();
    // The tightest of three limits, but at least 60. For a panel of 400 x 600 they are 340, 264
    // and 580, so the loupe is 264 x 278.
    const int width = std::max(60, std::min({340, rounded(area.width() * 0.66), area.height() - 20}));
    return {width, width + 14};
}

QRect ZoomCallout::lens_rect() const {
    // Leaves 18 on the left for arrow and border and 6 on the right. In a loupe of 264 x 278 the
    // lens is 240 x 240 and ends at y 246, with the caption beneath it.
    const int side = width() - 24;
    return QRect(18, 6, side, side);
}

QRectF ZoomCallout::source_rect() const {
    // Source pixels under the lens, which may reach beyond the image: at zoom 2 a lens of 240
    // covers 120 x 120.
    const QSizeF size = QSizeF(lens_rect().size()) / zoom;
    return QRectF(center.x() - size.width() / 2, center.y() - size.height() / 2, size.width(), size.height());
}

QPointF ZoomCallout::source_at(const QPointF& point) const {
    return source_rect().topLeft() + (point - QPointF(lens_rect().topLeft())) / zoom;
}

void ZoomCallout::reposition() {
    if (!panel || !parentWidget()) return;
    // The loupe is a child of the window and not of the panel, so the panel's origin is needed in
    // the window's coordinates.
    const QPoint origin = parentWidget()->mapFromGlobal(panel->mapToGlobal(QPoint(0, 0)));
    const QRect area = panel->callout_area();
    const QSize size = dimensions();
    const double left = origin.x() + area.x() + area.width() - size.width() - 6;
    const double top = origin.y() + area.y() + (area.height() - size.height()) / 2.0;
    const int x = rounded(left);
    const int y = rounded(top);
    const double spot_y = origin.y() + panel->source_to_panel(center).y();
    // The arrow points at the marker's height but stays 18 from top and bottom: it reaches 10 to
    // each side, and the outline's rounded corners end 8 from the edge. At a height of 278 the
    // range is 18 to 260.
    arrow_y = std::clamp(spot_y - y, 18.0, std::max(18.0, double(size.height()) - 18));
    setGeometry(x, y, size.width(), size.height());
    update();
}

void ZoomCallout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    QPainterPath outline;
    outline.addRoundedRect(QRectF(13, 1, width() - 14, height() - 2), 7, 7);
    QPainterPath arrow;
    arrow.moveTo(13, arrow_y - 10);
    arrow.lineTo(1, arrow_y);
    arrow.lineTo(13, arrow_y + 10);
    arrow.closeSubpath();
    outline = outline.united(arrow);
    painter.setPen(QPen(ACCENT, 2));
    painter.setBrush(Qt::white);
    painter.drawPath(outline);

    const QRect lens = lens_rect();
    painter.fillRect(lens, QColor(0xed, 0xf1, 0xf6));
    if (panel && !panel->original.isNull()) {
        const QImage& image = panel->original;
        const QRectF source = source_rect();
        // At zoom 2 with the centre at x 0, a lens of 240 starts at source x -60, and only 60 of
        // its 120 columns exist. They are drawn from 120 onwards, so the left half keeps the grey
        // fill and the centre stays in the middle.
        const QRectF shown = source.intersected(QRectF(0, 0, image.width(), image.height()));
        if (!shown.isEmpty()) {
            // Only the visible part of the full-resolution image is scaled, straight into the lens.
            const QRectF target(QPointF(lens.topLeft()) + (shown.topLeft() - source.topLeft()) * zoom,
                                shown.size() * zoom);
            painter.save();
            painter.setClipRect(lens);
            painter.drawImage(target, image, shown);
            painter.restore();
        }
    }

    QString caption = QString::number(rounded(zoom * 100)) + "%";
    const QString longer = caption + QStringLiteral(" · Scroll to zoom");
    if (QFontMetrics(font()).horizontalAdvance(longer) <= lens.width()) caption = longer;
    painter.setPen(QColor(0x36, 0x54, 0x77));
    painter.drawText(QRect(lens.x(), lens.y() + lens.height() + 3, lens.width(), 22), Qt::AlignCenter,
                     caption);
}

void ZoomCallout::wheelEvent(QWheelEvent* event) {
    event->accept();
    // A wheel notch commonly reports 120 and multiplies the zoom by 1.2, so two notches take 1.0
    // to 1.44. When there is no angle, 40 pixels count as a step. The centre stays put, so neither
    // arrow nor marker has to move.
    double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) steps = event->pixelDelta().y() / 40.0;
    steps = std::clamp(steps, -10.0, 10.0);
    zoom = std::clamp(zoom * std::pow(1.2, steps), 0.1, 8.0);
    update();
}

void ZoomCallout::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !panel || !lens_rect().contains(event->position().toPoint()))
        return;
    const QPointF source = source_at(event->position());
    const QImage& image = panel->original;
    // A point on the grey beyond the image is ignored, as is any point when there is no image,
    // because the rectangle is then empty.
    if (!QRectF(0, 0, image.width(), image.height()).contains(source)) return;
    center = source;
    drag_start = event->globalPosition();
    drag_center = center;
    reposition();
    panel->update();
}

void ZoomCallout::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!(event->buttons() & Qt::LeftButton) || !drag_start || !drag_center || !panel) return;
    const QImage& image = panel->original;
    // Computed from the start of the drag and not from the last event, so clamping at an edge adds
    // up no error. At zoom 2, 30 pixels to the right move the centre 15 source pixels to the left.
    const QPointF moved = *drag_center - (event->globalPosition() - *drag_start) / zoom;
    // The picture follows the pointer; the centre stays on the image so the loupe never loses it.
    center = QPointF(std::clamp(moved.x(), 0.0, double(image.width())),
                     std::clamp(moved.y(), 0.0, double(image.height())));
    reposition();
    panel->update();
}

void ZoomCallout::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    drag_start.reset();
    drag_center.reset();
}

// ---------------------------------------------------------------------------------------------------------
// PreviewController

PreviewController::PreviewController(QWidget* watched_window, const QList<ImagePanel*>& panel_list,
                                     const QList<QWidget*>& fields)
    : QObject(watched_window), window(watched_window) {
    for (ImagePanel* panel : panel_list)
        panels.append(panel);
    for (QWidget* field : fields)
        editing_fields.append(field);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    // A timeout of 0 fires once the event loop has dealt with waiting events, so a burst of moves
    // and resizes ends in one reposition.
    timer_->setInterval(0);
    connect(timer_, &QTimer::timeout, this, &PreviewController::reposition);
    qApp->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &PreviewController::detach);
    if (watched_window) {
        connect(watched_window, &QObject::destroyed, this, &PreviewController::detach);
        if (auto* dialog = qobject_cast<QDialog*>(watched_window))
            connect(dialog, &QDialog::finished, this, &PreviewController::detach);
    }
}

PreviewController::~PreviewController() {
    if (attached && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

// May be reached several times, from a finished dialog, its destruction and the application's
// quit; later calls return at once. The filter is removed before close_all, so the events from
// hiding loupes do not come back through it.
void PreviewController::detach() {
    if (!attached) return;
    attached = false;
    reposition_pending = false;
    if (timer_) timer_->stop();
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    close_all();
}

QList<ImagePanel*> PreviewController::live_panels() const {
    QList<ImagePanel*> out;
    for (const QPointer<ImagePanel>& panel : panels)
        if (panel) out.append(panel.data());
    return out;
}

void PreviewController::close_all() {
    for (ImagePanel* panel : live_panels())
        panel->close_callout();
}

bool PreviewController::any_loupe_visible() const {
    for (ImagePanel* panel : live_panels())
        if (panel->callout && panel->callout->isVisible()) return true;
    return false;
}

// A click keeps the loupes open when it falls on a listed field, on the picture in one of the
// panels or on a visible loupe. visibleRegion leaves out parts scrolled out of view, so a point
// within a widget's bounds alone is not enough.
bool PreviewController::contains(const QPoint& global_point) const {
    for (const QPointer<QWidget>& field : editing_fields)
        if (field && field->isVisible() &&
            field->visibleRegion().contains(field->mapFromGlobal(global_point)))
            return true;
    for (ImagePanel* panel : live_panels()) {
        if (!panel->isVisible()) continue;
        const QPoint local = panel->mapFromGlobal(global_point);
        if (panel->visibleRegion().contains(local) && panel->keeps_preview_open(local)) return true;
    }
    for (ImagePanel* panel : live_panels()) {
        ZoomCallout* loupe = panel->callout;
        if (loupe && loupe->isVisible() && loupe->rect().contains(loupe->mapFromGlobal(global_point)))
            return true;
    }
    return false;
}

void PreviewController::reposition() {
    reposition_pending = false;
    if (!attached) return;
    for (ImagePanel* panel : live_panels()) {
        if (!panel->callout || !panel->callout->isVisible()) continue;
        // A picture scrolled wholly out of sight takes its loupe with it; as a child of the
        // window, the loupe would otherwise stay behind.
        if (!panel->isVisible() || !panel->visibleRegion().intersects(panel->image_rect()))
            panel->close_callout();
        else
            panel->callout->reposition();
    }
}

// Moving an ancestor, such as the content of a scroll area, shifts a panel on screen without
// sending it a move event of its own. A loupe is no ancestor of a panel, so its own setGeometry
// starts no further round.
bool PreviewController::moves_a_panel(QObject* watched) const {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    for (ImagePanel* panel : live_panels())
        if (widget == panel || widget->isAncestorOf(panel)) return true;
    return false;
}

// Sees events from the whole application, so it leaves early when no loupe is open. Of the events
// it handles it consumes only Escape; a click that closes the loupes still reaches its target.
bool PreviewController::eventFilter(QObject* watched, QEvent* event) {
    if (!attached) return false;
    if (watched == window && event->type() == QEvent::DeferredDelete) {
        detach();
        return false;
    }
    if (!any_loupe_visible()) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* press = static_cast<QMouseEvent*>(event);
            if (!contains(press->globalPosition().toPoint())) close_all();
            return false;
        }
        case QEvent::ShortcutOverride:
            // Escape belongs to the loupes while one is open: no window shortcut may take it first.
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                // Accepting the override makes Qt deliver Escape as an ordinary key press, which
                // the next case uses to close the loupes. A dialog therefore does not see this
                // Escape, but it does get the next one.
                event->accept();
                return true;
            }
            return false;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                close_all();
                return true;
            }
            return false;
        case QEvent::WindowDeactivate:
        case QEvent::Hide:
        case QEvent::Close:
            if (watched == window) close_all();
            return false;
        case QEvent::Move:
        case QEvent::Resize:
            if (!reposition_pending && moves_a_panel(watched)) {
                reposition_pending = true;
                if (timer_) timer_->start();
            }
            return false;
        default:
            return false;
    }
}

}  // namespace pellory

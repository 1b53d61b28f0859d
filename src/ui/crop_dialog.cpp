#include "ui/crop_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/errors.h"
#include "core/platform_support.h"
#include "io/image.h"
#include "ui/image_tools.h"
#include "ui/prompts.h"
#include "ui/review_logic.h"
#include "ui/widgets.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

constexpr double CORNER_REACH = 14;  // Manhattan distance, canvas pixels
constexpr double SMALLEST_BOX = 15;  // a drawn box must be wider and higher than this, canvas pixels

// Reads one frame, so a file with several pages yields its first. The UserError ends the opening
// of the editor when the page itself fails, but load_crop_page catches it for a single crop.
QImage first_frame(const QString& path) {
    ImageFrames frames(path);
    QImage frame;
    if (!frames.next(frame) || frame.isNull())
        throw UserError(QStringLiteral("The page image could not be read."));
    return frame;
}

// Detection may place corners a little outside the page; an outline far outside it comes from damaged data
// and could not be reached on the canvas.
bool on_page(const Quad& quad) {
    // A tenth of the page on each side: a corner at x = -0.08 passes, one at 1.15 does not.
    constexpr double slack = 0.1;
    return valid_quad(quad) && std::all_of(quad.begin(), quad.end(), [](const Point& p) {
               return p[0] >= -slack && p[0] <= 1 + slack && p[1] >= -slack && p[1] <= 1 + slack;
           });
}

// Keeps the proportions, so usually one side ends below the maximum: a 3000 x 2000 page in 1050 x
// 610 becomes 915 x 610. Smaller pictures are enlarged the same way.
QImage fit(const QImage& original, QSize maximum) {
    if (original.isNull()) return {};
    return original.scaled(maximum, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString region_title(const Receipt& record) {
    QString name = record.company;
    if (name.isEmpty()) name = record.source;
    if (name.isEmpty()) name = QStringLiteral("Receipt");
    const QString number = record.invoice.isEmpty() ? to_text(record.kind) : record.invoice;
    return name + QStringLiteral(" · ") + number;
}

}  // namespace

// Leaves room for the window frame and the controls, with a floor for tiny screens. A 1366 x 768
// screen gives 1050 x 498; a 360 x 400 screen gives 320 x 180.
QSize crop_canvas_maximum(QSize screen) {
    return {std::min(CROP_CANVAS_MAXIMUM.width(), std::max(320, screen.width() - 70)),
            std::min(CROP_CANVAS_MAXIMUM.height(), std::max(180, screen.height() - 270))};
}

// The fallback image is not checked here, so load_crop_page tests the returned path again.
QString crop_page_path(const Receipt& record) {
    return file_exists(record.original) ? record.original : record.image;
}

CropPage load_crop_page(const std::vector<Receipt>& records, const QString& record_id, QSize maximum) {
    const Receipt* own = nullptr;
    for (const Receipt& record : records)
        if (record.id == record_id) own = &record;
    if (!own) throw UserError(QStringLiteral("This item is no longer in the list."));
    CropPage page;
    page.record_id = record_id;
    page.path = crop_page_path(*own);
    if (!file_exists(page.path))
        throw UserError(QStringLiteral(
            "The page this item was cut from is no longer available, so its crops cannot be changed."));
    page.original = first_frame(page.path);
    page.display = fit(page.original, maximum);
    for (const Receipt& record : records) {
        // This test comes before the id test, so an ignored or bank record gets no region even
        // when the editor was opened for it; the dialog then starts with nothing selected.
        if (is_bank(record) || record.ignored) continue;
        // The record being edited stays in even when its original is not this page, which happens
        // when crop_page_path fell back to its image.
        if (record.id != record_id && record.original != page.path) continue;
        CropRegion region;
        region.receipt_id = record.id;
        region.title = region_title(record);
        region.locked = image_locked(records, &record);
        // The order matters: a stored outline wins, a record whose image is the page itself covers
        // it whole, and the picture search comes last because it decodes another file. A quad left
        // empty means "not placed yet", which placing() and update_controls rely on.
        if (record.original == page.path && on_page(record.crop_quad)) {
            region.quad = record.crop_quad;
        } else if (record.image == page.path) {
            region.quad = UNIT_QUAD;
        } else if (file_exists(record.image)) {
            try {
                region.quad = locate_crop(page.original, first_frame(record.image));
            } catch (const std::exception&) {
                // An image that cannot be read cannot be placed: the user may draw its box.
                region.quad.clear();
            }
        }
        page.regions.push_back(region);
    }
    return page;
}

// ---- Canvas ----

CropCanvas::CropCanvas(const QString& file, QSize maximum, QWidget* parent) : QLabel(parent) {
    // display is still null here, so setup scales it. An unreadable file makes the constructor
    // throw UserError.
    original = first_frame(file);
    setup(maximum);
}

CropCanvas::CropCanvas(const QImage& page, const QImage& scaled, QSize maximum, QWidget* parent)
    : QLabel(parent), original(page), display(scaled) {
    setup(maximum);
}

// A picture that already fits both sides is used as it is, which spares a second smooth scaling; a
// null or larger one is made again from original.
void CropCanvas::setup(QSize maximum) {
    if (display.isNull() || display.width() > maximum.width() || display.height() > maximum.height())
        display = fit(original, maximum);
    // The widget must be exactly as large as the picture: points, follow and the release handler
    // convert with width() and height(), so any margin would shift the outlines.
    setFixedSize(display.size());
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, Qt reports moves only while a button is held, and the cursor could not
    // change on hover.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
}

// On an 800 x 600 canvas the fraction (0.25, 0.5) becomes (200, 300). An empty quad gives an empty
// polygon.
QPolygonF CropCanvas::points(const Quad& quad) const {
    QPolygonF polygon;
    for (const Point& p : quad)
        polygon << QPointF(p[0] * width(), p[1] * height());
    return polygon;
}

// An index outside the list means no selection, so the combo box may pass its -1 straight in.
// add_mode is cleared before the signal because the dialog reads it in its slot to set the Add box
// button.
void CropCanvas::select(int index) {
    selected = index >= 0 && index < static_cast<int>(regions.size()) ? index : -1;
    add_mode = false;
    emit selection_changed(selected);
    update();
}

// Creates no region yet: it only arms the next press, and the release appends the box. After a
// draw that is too small add_mode stays on, so the user can try again at once.
void CropCanvas::add_box() {
    selected = -1;
    add_mode = true;
    emit selection_changed(-1);
    setFocus(Qt::OtherFocusReason);
    update();
}

void CropCanvas::remove_selected() {
    if (selected < 0 || selected >= static_cast<int>(regions.size())) return;
    if (regions[static_cast<size_t>(selected)].locked) return;
    regions.erase(regions.begin() + selected);
    const int count = static_cast<int>(regions.size());
    // The region that moved into the gap becomes selected, or the new last one: erasing index 2 of
    // three leaves two, and min(2, 1) selects index 1. This precedes changed, since
    // update_controls copies canvas->selected into the list.
    select(count == 0 ? -1 : std::min(selected, count - 1));
    emit changed();
}

// Handles of the selected outline are tested first, so they can be grabbed slightly outside it or
// where another box overlaps. Inside overlapping boxes the selected one wins, else the last in the
// list, which is painted on top. Locked regions are reported too; the press handler checks the
// lock.
std::pair<int, std::optional<int>> CropCanvas::hit(const QPointF& position) const {
    if (selected >= 0 && selected < static_cast<int>(regions.size())) {
        const QPolygonF corners = points(regions[static_cast<size_t>(selected)].quad);
        // Manhattan distance adds both offsets: 8 across and 6 down is 14 and hits, 10 and 5 is 15
        // and misses.
        for (int i = 0; i < corners.size(); ++i)
            if ((corners[i] - position).manhattanLength() <= CORNER_REACH) return {selected, i};
    }
    int found = -1;
    for (int i = 0; i < static_cast<int>(regions.size()); ++i) {
        const Quad& quad = regions[static_cast<size_t>(i)].quad;
        if (!valid_quad(quad) || !points(quad).containsPoint(position, Qt::OddEvenFill)) continue;
        if (i == selected) return {i, std::nullopt};
        found = i;
    }
    return {found, std::nullopt};
}

// True when the selected receipt is editable but has no outline, so the next drawn box belongs to
// it and does not become a new receipt.
bool CropCanvas::placing() const {
    return !add_mode && selected >= 0 && selected < static_cast<int>(regions.size()) &&
           !regions[static_cast<size_t>(selected)].locked &&
           regions[static_cast<size_t>(selected)].quad.empty();
}

void CropCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const QPointF position = event->position();
    const bool place = placing();
    // Skipped while adding or placing, so that a box may be started on top of an existing outline.
    if (!add_mode && !place) {
        const auto [index, corner] = hit(position);
        if (index >= 0) {
            if (index != selected) select(index);
            const CropRegion& region = regions[static_cast<size_t>(index)];
            if (!region.locked) {
                // The quad is copied at press time; follow computes each step from this copy. A
                // locked region can be selected but starts no drag.
                drag =
                    Drag{corner ? DragMode::Corner : DragMode::Move, index, corner.value_or(-1), region.quad};
                start = position;
            }
            return;
        }
        // With regions present, a press on bare page does nothing until Add box is used. On a page
        // without regions the user may draw straight away.
        if (!regions.empty()) return;
    }
    drag = Drag{DragMode::Draw, place ? selected : -1, -1, {}};
    start = position;
    // Starts with no size, so a click without movement stays under SMALLEST_BOX and adds nothing.
    current = QRectF(position, QSizeF(0, 0));
    update();
}

void CropCanvas::follow(const QPointF& position) {
    if (!drag) return;
    const double w = width(), h = height();
    if (drag->mode == DragMode::Draw) {
        const QRectF bounds(0, 0, w, h);
        // Normalizing allows drawing in any direction: from (200, 150) to (120, 90) gives an 80 x
        // 60 box at (120, 90). The part beyond the canvas is cut off.
        current = QRectF(start, position).normalized().intersected(bounds);
        update();
        return;
    }
    // Starts from the press-time outline rather than the region's present one; otherwise the
    // offset from start would be added again with every mouse move.
    Quad quad = drag->quad;
    if (drag->mode == DragMode::Corner) {
        quad[static_cast<size_t>(drag->corner)] = {std::clamp(position.x() / w, 0.0, 1.0),
                                                   std::clamp(position.y() / h, 0.0, 1.0)};
    } else {
        double low_x = 1, high_x = 0, low_y = 1, high_y = 0;
        for (const Point& p : quad) {
            low_x = std::min(low_x, p[0]);
            high_x = std::max(high_x, p[0]);
            low_y = std::min(low_y, p[1]);
            high_y = std::max(high_y, p[1]);
        }
        // An outline whose corners lie slightly off the page can be wider than 1, which makes low
        // greater than high. std::clamp is undefined for that, so the outline does not move along
        // that axis.
        auto limit = [](double offset, double low, double high) {
            return low > high ? 0.0 : std::clamp(offset, low, high);
        };
        // The offset is limited so the whole outline ends on the page. For a box from x 0.2 to 0.5
        // it lies between -0.2 and 0.5: dragging 600 pixels right on an 800 pixel canvas asks for
        // 0.75, gets 0.5 and lands at 0.7 to 1.0.
        const double dx = limit((position.x() - start.x()) / w, -low_x, 1 - high_x);
        const double dy = limit((position.y() - start.y()) / h, -low_y, 1 - high_y);
        for (Point& p : quad)
            p = {p[0] + dx, p[1] + dy};
    }
    // A shape that would fold or vanish is not taken: the outline stays as it was last valid.
    if (valid_quad(quad)) regions[static_cast<size_t>(drag->region)].quad = quad;
    update();
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (drag) {
        follow(event->position());
        return;
    }
    const auto [index, corner] =
        add_mode ? std::pair<int, std::optional<int>>{-1, std::nullopt} : hit(event->position());
    // Corners run clockwise from the top left in a drawn box, so the even ones (0 and 2) lie on
    // the falling diagonal and the odd ones on the rising one.
    if (index < 0)
        setCursor(Qt::CrossCursor);
    else if (corner)
        setCursor(*corner % 2 == 0 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    else
        setCursor(Qt::SizeAllCursor);
}

void CropCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !drag) return;
    // The button may come up at a position no move event reported, so the last step is taken here.
    follow(event->position());
    // Copied and cleared before any signal goes out, so the slots see a canvas with no drag in
    // progress.
    const Drag done = *drag;
    drag.reset();
    if (done.mode == DragMode::Draw) {
        const QRectF box = current;
        current = QRectF();
        if (box.width() > SMALLEST_BOX && box.height() > SMALLEST_BOX) {
            const double w = width(), h = height();
            // Back to page fractions: on an 800 x 600 canvas a box from (200, 150) to (600, 450)
            // becomes 0.25 to 0.75 on both axes.
            const double x0 = box.left() / w, y0 = box.top() / h, x1 = box.right() / w, y1 = box.bottom() / h;
            const Quad quad = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
            if (done.region >= 0 && done.region < static_cast<int>(regions.size())) {
                regions[static_cast<size_t>(done.region)].quad = quad;
                select(done.region);
            } else {
                // receipt_id stays empty, which is how update_controls tells a new box from an
                // existing receipt.
                CropRegion added;
                added.quad = quad;
                added.title = QStringLiteral("New receipt");
                regions.push_back(added);
                select(static_cast<int>(regions.size()) - 1);
            }
        }
    }
    // Sent even when the drag altered nothing, so a listener may not take it as proof of an edit;
    // outlines_changed compares the outlines themselves.
    emit changed();
    update();
}

void CropCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        remove_selected();
        return;
    }
    // Other keys go on to the base class, which lets Escape reach the dialog.
    QLabel::keyPressEvent(event);
}

void CropCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPoint(0, 0), display);
    for (int i = 0; i < static_cast<int>(regions.size()); ++i) {
        const CropRegion& region = regions[static_cast<size_t>(i)];
        // A region without a usable outline is not drawn but keeps its number, so the numbers on
        // the page match those in the combo box.
        if (!valid_quad(region.quad)) continue;
        const bool chosen = i == selected;
        QColor colour(QLatin1String(region.locked ? "#8795a8" : chosen ? "#1464dc" : "#638bc3"));
        painter.setPen(QPen(colour, chosen ? 3 : 2));
        QColor fill = colour;
        fill.setAlpha(chosen ? 28 : 10);
        painter.setBrush(fill);
        const QPolygonF polygon = points(region.quad);
        painter.drawPolygon(polygon);
        const QRectF bounds = polygon.boundingRect();
        painter.setPen(colour);
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(bounds.topLeft() + QPointF(7, 19), QString::number(i + 1));
        if (chosen && !region.locked) {
            painter.setPen(QPen(colour, 1));
            painter.setBrush(Qt::white);
            for (const QPointF& corner : polygon)
                painter.drawRect(QRectF(corner - QPointF(5, 5), QSizeF(10, 10)));
        }
    }
    if (drag && drag->mode == DragMode::Draw) {
        QPen pen(QColor(QLatin1String("#1464dc")), 2, Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(QColor(20, 100, 220, 25));
        painter.drawRect(current);
    }
}

// ---- Dialog ----

CropDialog::CropDialog(CropPage page, const Receipt& record, QWidget* parent)
    : QDialog(parent), receipt(record), path(page.path), initial(page.regions) {
    setWindowTitle(QStringLiteral("Adjust receipt crops"));
    // Passing the picture's own size as the maximum makes the canvas keep it unscaled. Without a
    // picture the default applies and the canvas scales the original.
    const QSize maximum =
        page.display.isNull() ? CROP_CANVAS_MAXIMUM : page.display.size().expandedTo(QSize(1, 1));
    // Creates the canvas and controls that the following lines use. update_controls must then fill
    // the list before select, whose signal picks an entry in it.
    build(page.original, page.display, maximum);
    canvas->regions = std::move(page.regions);
    int own = -1;
    for (int i = 0; i < static_cast<int>(canvas->regions.size()); ++i)
        if (canvas->regions[static_cast<size_t>(i)].receipt_id == receipt.id) own = i;
    update_controls();
    canvas->select(own);
}

void CropDialog::build(const QImage& original, const QImage& display, QSize maximum) {
    auto* layout = new QVBoxLayout(this);
    QLabel* instructions = label(
        QStringLiteral("Adjust the existing boxes on the original page. Drag a corner to resize, or drag "
                       "inside to move. Select a box to remove it. Only Add box creates another receipt. "
                       "Existing details and matches are kept."));
    instructions->setWordWrap(true);
    layout->addWidget(instructions);

    auto* row = new QHBoxLayout;
    row->addWidget(label(QStringLiteral("Selected crop")));
    choice = new QComboBox;
    // Sizes the box for 12 characters whatever its entries hold, so a long company name cannot
    // widen the dialog.
    choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    choice->setMinimumContentsLength(12);
    row->addWidget(choice, 1);
    add_button = button(QStringLiteral("Add box"), [this] { canvas->add_box(); });
    add_button->setCheckable(true);
    row->addWidget(add_button);
    remove_button = button(QStringLiteral("Remove selected box"), [this] { canvas->remove_selected(); });
    row->addWidget(remove_button);
    layout->addLayout(row);

    canvas = new CropCanvas(original, display, maximum);
    layout->addWidget(canvas, 0, Qt::AlignHCenter);
    summary = label(QString());
    summary->setWordWrap(true);
    layout->addWidget(summary);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button(QStringLiteral("Cancel"), [this] { reject(); }));
    apply_button = button(
        QStringLiteral("Apply crops"), [this] { accept(); }, true);
    buttons->addWidget(apply_button);
    layout->addLayout(buttons);

    connect(choice, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!syncing_) canvas->select(index);
    });
    connect(canvas, &CropCanvas::selection_changed, this, [this](int index) { selection_changed(index); });
    connect(canvas, &CropCanvas::changed, this, [this] { update_controls(); });
    // The instructions wrap to the canvas's width rather than stretching the dialog.
    instructions->setMinimumWidth(std::min(canvas->width(), 520));
    setMinimumSize(sizeHint());
}

// Compares position by position, because new boxes are appended. Removing A from A, B and drawing
// one box keeps the count at two, but the ids no longer line up.
bool CropDialog::outlines_changed() const {
    if (canvas->regions.size() != initial.size()) return true;
    for (size_t i = 0; i < initial.size(); ++i)
        if (canvas->regions[i].receipt_id != initial[i].receipt_id ||
            canvas->regions[i].quad != initial[i].quad)
            return true;
    return false;
}

// Accept and reject both end here, and returning without the base call keeps the window open.
// Applying skips the question.
void CropDialog::done(int result) {
    if (result == QDialog::Rejected && outlines_changed() &&
        !prompts().confirm(this, QStringLiteral("Discard your changes?"),
                           QStringLiteral("The outlines you drew or moved in this window will be lost."),
                           QStringLiteral("Discard")))
        return;
    QDialog::done(result);
}

void CropDialog::selection_changed(int index) {
    {
        // The list must not answer back: its index signal would call canvas->select, which clears
        // add_mode, and Add box would switch itself off at once.
        syncing_ = true;
        const QSignalBlocker blocker(choice);
        choice->setCurrentIndex(index);
        syncing_ = false;
    }
    const bool removable = index >= 0 && index < static_cast<int>(canvas->regions.size()) &&
                           !canvas->regions[static_cast<size_t>(index)].locked;
    remove_button->setEnabled(removable);
    add_button->setChecked(canvas->add_mode);
}

void CropDialog::update_controls() {
    {
        syncing_ = true;
        const QSignalBlocker blocker(choice);
        choice->clear();
        // Entry i stands for region i, since the list's index is passed to canvas->select
        // unchanged.
        for (int i = 0; i < static_cast<int>(canvas->regions.size()); ++i) {
            const CropRegion& region = canvas->regions[static_cast<size_t>(i)];
            QString entry = QString::number(i + 1) + QStringLiteral(". ") + region.title;
            if (region.locked)
                entry += QStringLiteral(" (exported, read only)");
            else if (region.quad.empty())
                entry += QStringLiteral(" (draw its box)");
            choice->addItem(entry);
        }
        choice->setCurrentIndex(canvas->selected);
        syncing_ = false;
    }
    QSet<QString> existing, present;
    int added = 0, unplaced = 0;
    for (const CropRegion& region : canvas->regions) {
        if (region.receipt_id.isEmpty())
            ++added;
        else
            existing.insert(region.receipt_id);
        if (region.quad.empty()) ++unplaced;
    }
    // Counts ids present at opening but gone now. Opening with A, B and C, removing B and drawing
    // one box gives 2 existing, 1 new, 1 removed.
    int removed = 0;
    for (const CropRegion& region : initial)
        if (!region.receipt_id.isEmpty() && !existing.contains(region.receipt_id)) ++removed;
    QString text = QStringLiteral(
                       "%1 existing · %2 new · %3 removed. Removed receipts move to Ignored. New boxes "
                       "are read after applying.")
                       .arg(existing.size())
                       .arg(added)
                       .arg(removed);
    if (unplaced > 0)
        text += QStringLiteral(
                    " %1 existing crop(s) could not be located. Select one and draw its box, or leave "
                    "its current image unchanged.")
                    .arg(unplaced);
    summary->setText(text);
    selection_changed(canvas->selected);
}

}  // namespace pellory

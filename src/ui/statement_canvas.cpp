#include "ui/statement_canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <memory>

#include "evidence/bank.h"
#include "evidence/bank_groups.h"
#include "io/image.h"

namespace pellory {

namespace {

const QColor HOLDER_COLOUR(0x17, 0x83, 0x3f);
const QColor MASK_COLOUR(0xc7, 0x37, 0x37);
const QColor ROW_COLOUR(0x12, 0x54, 0xc4);
const QColor CONTEXT_COLOUR(0x74, 0x9b, 0xd6);

// The valid boxes of a list; stored data may hold others, which the canvas neither draws nor burns in.
Boxes valid_only(const Boxes& boxes) {
    Boxes out;
    std::copy_if(boxes.begin(), boxes.end(), std::back_inserter(out),
                 [](const Box& b) { return valid_box(b); });
    return out;
}

}  // namespace

StatementCanvas::StatementCanvas(const QImage& page, bool review, bool context, QWidget* parent)
    : QWidget(parent), gutter(context ? 126 : 46), packet_review(review) {
    // Hovering over a mask that can be moved shows it by the cursor.
    setMouseTracking(true);
    if (page.isNull()) {
        // The page is still being decoded: room for the note that says so.
        setFixedSize(690 + gutter + 6, 400);
    } else {
        set_page(to_rgb(page));
    }
}

// The picture's job waits for its end.
StatementCanvas::~StatementCanvas() = default;

void StatementCanvas::set_page(const QImage& page) {
    original = page;
    shown_.reset();
    scaled_ = QImage();
    scale = original.width() > 0 ? std::min(1.0, 690.0 / original.width()) : 1.0;
    set_scale(scale);
}

void StatementCanvas::render(const std::optional<Boxes>& burnt) {
    wanted_.burn = burnt.has_value();
    wanted_.burnt = burnt ? valid_only(*burnt) : Boxes{};
    make_picture();
    update();
}

void StatementCanvas::set_scale(double value) {
    scale = value;
    if (original.isNull()) return;
    const QSize size(static_cast<int>(std::lround(original.width() * scale)),
                     static_cast<int>(std::lround(original.height() * scale)));
    setFixedSize(size.width() + gutter + 6, size.height() + 12);
    wanted_.size = size;
    make_picture();
    update();
}

bool StatementCanvas::picture_current() const {
    return !original.isNull() && shown_ == wanted_;
}

void StatementCanvas::make_picture() {
    if (original.isNull() || wanted_.size.isEmpty()) return;
    if (shown_ == wanted_) {
        // Back to the picture shown: whatever was asked for since is not wanted any more.
        picture_job_.drop();
        return;
    }
    if (picture_job_.pending() && asked_ == wanted_) return;
    asked_ = wanted_;
    // The job works on its own copies; the page is shared read-only with it.
    picture_job_.request(
        [order = wanted_, page = original](const JobControl&) {
            try {
                const QImage source = order.burn ? masked_image(page, order.burnt) : page;
                return source.scaled(order.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            } catch (const std::exception&) {
                // An invalid mask cannot be burnt in: the plain page, with the outlines showing where it is.
                return page.scaled(order.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
        },
        [this, order = wanted_](JobOutcome<QImage> outcome) {
            if (!outcome.value) return;
            scaled_ = std::move(*outcome.value);
            shown_ = order;
            update();
            if (picture_current()) emit picture_ready();
        });
}

QRect StatementCanvas::image_rect() const {
    return QRect(gutter, 6, static_cast<int>(std::lround(original.width() * scale)),
                 static_cast<int>(std::lround(original.height() * scale)));
}

QPoint StatementCanvas::to_canvas(double x, double y) const {
    const QRect r = image_rect();
    return QPoint(r.left() + static_cast<int>(std::lround(x * r.width())),
                  r.top() + static_cast<int>(std::lround(y * r.height())));
}

Box StatementCanvas::to_box(const QRect& rect) const {
    const QRect r = image_rect();
    const double w = std::max(1, r.width()), h = std::max(1, r.height());
    // A QRect's right edge is one pixel short of left + width: the fractions use the full width.
    auto fx = [&](int x) { return std::clamp((x - r.left()) / w, 0.0, 1.0); };
    auto fy = [&](int y) { return std::clamp((y - r.top()) / h, 0.0, 1.0); };
    return {fx(rect.left()), fy(rect.top()), fx(rect.left() + rect.width()), fy(rect.top() + rect.height())};
}

int StatementCanvas::movable_at(const QPoint& at) const {
    const QRect r = image_rect();
    if (original.isNull() || !r.contains(at)) return -1;
    const double x = (at.x() - r.left()) / double(std::max(1, r.width()));
    const double y = (at.y() - r.top()) / double(std::max(1, r.height()));
    for (int i = static_cast<int>(movable.size()) - 1; i >= 0; --i) {
        const Box& b = movable[size_t(i)];
        if (valid_box(b) && x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3]) return i;
    }
    return -1;
}

bool StatementCanvas::can_move() const {
    // In the modes that draw holder and row boxes a drag always draws: those boxes may lie under a mask.
    return mode == CanvasMode::Inspect || mode == CanvasMode::Redact;
}

Box StatementCanvas::moved_box(const QPoint& at) const {
    if (move_->index >= static_cast<int>(movable.size())) return move_->box;  // the masks changed meanwhile
    const QRect r = image_rect();
    const Box& was = movable[size_t(move_->index)];
    const double w = was[2] - was[0], h = was[3] - was[1];
    // The same size, kept inside the page however far the pointer goes.
    const double x0 =
        std::clamp(was[0] + (at.x() - move_->from.x()) / double(std::max(1, r.width())), 0.0, 1.0 - w);
    const double y0 =
        std::clamp(was[1] + (at.y() - move_->from.y()) / double(std::max(1, r.height())), 0.0, 1.0 - h);
    return {x0, y0, x0 + w, y0 + h};
}

QRect StatementCanvas::drawn_rect() const {
    if (!start || !current) return {};
    const QRect r = image_rect();
    const int x0 = std::min(start->x(), current->x()), x1 = std::max(start->x(), current->x());
    const int y0 = std::min(start->y(), current->y()), y1 = std::max(start->y(), current->y());
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(r.adjusted(0, 0, 1, 1));
}

void StatementCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRect area = image_rect();
    if (original.isNull() || scaled_.isNull()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Preparing the page…"));
        if (original.isNull()) return;
    } else if (scaled_.size() == area.size()) {
        painter.drawImage(area.topLeft(), scaled_);
    } else {
        painter.drawImage(area, scaled_);  // the last picture until the one at this size is made
    }
    auto outline = [&](const auto& box, const QColor& colour, int width) {
        painter.setPen(QPen(colour, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(to_canvas(box[0], box[1]), to_canvas(box[2], box[3])));
    };
    if (!preview) {
        for (const Box& box : valid_only(holder_boxes))
            outline(box, HOLDER_COLOUR, 2);
        for (const Box& box : valid_only(masks))
            outline(box, MASK_COLOUR, 2);
        if (valid_box(selected)) outline(selected, ROW_COLOUR, 3);
    }
    paint_numbers(painter);
    const QRect drawing = drawn_rect();
    if (!drawing.isEmpty()) {
        painter.setPen(QPen(ROW_COLOUR, 2));
        painter.setBrush(QColor(20, 100, 220, 35));
        painter.drawRect(drawing);
    }
    if (move_) {
        // Where the mask goes, over the picture in both views.
        const Box& box = move_->box;
        painter.setPen(QPen(MASK_COLOUR, 2));
        painter.setBrush(QColor(0, 0, 0, 90));
        painter.drawRect(QRect(to_canvas(box[0], box[1]), to_canvas(box[2], box[3])));
    }
}

// Numbers beside their rows, sized to the closest pair of rows.
void StatementCanvas::paint_numbers(QPainter& painter) {
    std::vector<int> centres;
    for (const Label& each : labels)
        if (valid_box(each.box)) centres.push_back(to_canvas(0, (each.box[1] + each.box[3]) / 2).y());
    std::sort(centres.begin(), centres.end());
    centres.erase(std::unique(centres.begin(), centres.end()), centres.end());
    double spacing = 24;
    if (centres.size() >= 2) {
        spacing = centres[1] - centres[0];
        for (size_t i = 2; i < centres.size(); ++i)
            spacing = std::min<double>(spacing, centres[i] - centres[i - 1]);
    }
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::min(18, std::max(8, static_cast<int>(spacing * 0.75))));
    painter.setFont(font);
    for (const Label& each : labels) {
        if (!valid_box(each.box)) continue;
        const int centre = to_canvas(0, (each.box[1] + each.box[3]) / 2).y();
        painter.setPen(each.context ? CONTEXT_COLOUR : ROW_COLOUR);
        const QRect place =
            each.context ? QRect(0, centre - 11, gutter - 52, 22) : QRect(gutter - 46, centre - 11, 39, 22);
        painter.drawText(place, Qt::AlignRight | Qt::AlignVCenter, each.text);
    }
}

void StatementCanvas::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::RightButton && !start && !move_ && image_rect().contains(at)) {
        const QRect r = image_rect();
        emit remove_at((at.x() - r.left()) / double(std::max(1, r.width())),
                       (at.y() - r.top()) / double(std::max(1, r.height())));
        return;
    }
    if (event->button() != Qt::LeftButton || start || move_) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press on a mask that may change picks it up; elsewhere a drawing mode starts a rectangle.
    if (const int index = can_move() ? movable_at(at) : -1; index >= 0) {
        move_ = Move{index, at, movable[size_t(index)]};
        setCursor(Qt::ClosedHandCursor);
        update();
        return;
    }
    if (mode == CanvasMode::Inspect || !image_rect().contains(at)) {
        QWidget::mousePressEvent(event);
        return;
    }
    start = at;
    current = start;
    update();
}

void StatementCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (move_) {
        move_->box = moved_box(at);
        update();
        return;
    }
    if (!start) {
        // Hovering: a mask that a drag would move shows an open hand.
        if (can_move() && movable_at(at) >= 0)
            setCursor(Qt::OpenHandCursor);
        else
            setCursor(mode == CanvasMode::Inspect ? Qt::ArrowCursor : Qt::CrossCursor);
        return;
    }
    const QRect r = image_rect();
    current = QPoint(std::clamp(at.x(), r.left(), r.left() + r.width()),
                     std::clamp(at.y(), r.top(), r.top() + r.height()));
    update();
}

void StatementCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (move_) {
        const QPoint at = event->position().toPoint();
        const Move done{move_->index, move_->from, moved_box(at)};
        move_.reset();
        setCursor(Qt::OpenHandCursor);
        update();
        // A click on a mask, or a slip of the hand, leaves it where it is.
        if ((at - done.from).manhattanLength() > 3 && done.index < static_cast<int>(movable.size()) &&
            done.box != movable[size_t(done.index)])
            emit mask_moved(done.index, done.box);
        return;
    }
    if (!start) return;
    mouseMoveEvent(event);
    const QRect r = image_rect();
    const int x0 = std::min(start->x(), current->x()), x1 = std::max(start->x(), current->x());
    const int y0 = std::min(start->y(), current->y()), y1 = std::max(start->y(), current->y());
    start.reset();
    current.reset();
    update();
    // A click or a slip of the hand is not a region.
    if (x1 - x0 > 3 && y1 - y0 > 3 && r.width() > 0 && r.height() > 0) {
        const Box box = to_box(QRect(x0, y0, x1 - x0, y1 - y0));
        if (valid_box(box)) emit marked(box);
    }
}

}  // namespace pellory

#pragma once

// The statement page of the statement dialog, drawn at a scale beside a gutter for the purchase numbers.
// Rectangles drawn on it with the mouse are reported as boxes of page fractions, and the masks the dialog may
// change can be dragged to another place. Burning masks into the page and smooth scaling it are a job of the
// canvas's own, so the window stays responsive on large pages; the latest picture asked for wins, and until
// it arrives the last one is shown stretched to the new size.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "core/models.h"
#include "ui/jobs.h"

class QPainter;

namespace pellory {

// What a drag on the page does besides moving masks: nothing more (inspect), or draw the holder-name box, the
// selected row's box or a mask.
enum class CanvasMode { Inspect, Holder, Row, Redact };

class StatementCanvas : public QWidget {
    Q_OBJECT

  public:
    // One number beside a row: the text, the row's box and whether it belongs to another packet.
    struct Label {
        QString text;
        std::vector<double> box;
        bool context = false;
    };

    // `page` is the decoded page image, or a null image until set_page gives it; `context` gives the wider
    // gutter for form.purchase labels.
    StatementCanvas(const QImage& page, bool packet_review, bool context, QWidget* parent = nullptr);
    ~StatementCanvas() override;

    // The decoded page, once it is known.
    void set_page(const QImage& page);
    // Shows the page, with the valid ones of `burnt` filled black as the bank PDF prints them when given,
    // with the outlines and numbers below, at the current scale.
    void render(const std::optional<Boxes>& burnt);
    void set_scale(double value);
    // True when the picture shown is the one last asked for at the current scale.
    bool picture_current() const;
    // The image rectangle on the canvas.
    QRect image_rect() const;
    // A canvas rectangle as fractions of the image rectangle, clamped to the page.
    Box to_box(const QRect& rect) const;
    // The canvas point of a page fraction.
    QPoint to_canvas(double x, double y) const;
    // The last of the `movable` masks under a canvas point, or -1.
    int movable_at(const QPoint& at) const;

    int gutter = 46;
    QImage original;  // the page, RGB; null until known
    double scale = 1;
    CanvasMode mode = CanvasMode::Inspect;
    bool preview = false;
    bool packet_review = false;
    Boxes holder_boxes;
    Boxes masks;    // outlined: all that apply to the page here
    Boxes movable;  // those the dialog may change, in its order: dragged while inspecting or adding masks
    std::vector<double> selected;  // the selected transaction's row box
    std::vector<Label> labels;
    std::optional<QPoint> start;
    std::optional<QPoint> current;

  signals:
    void marked(const pellory::Box& box);
    // Mask `index` of `movable` was dragged to `box` (the same size, inside the page).
    void mask_moved(int index, const pellory::Box& box);
    // A new picture is shown.
    void picture_ready();
    // A right click on the page, at page fractions: the mask under it is to be removed.
    void remove_at(double x, double y);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // What a picture is made of: the masks burnt in (when `burn`) and its size.
    struct Picture {
        bool burn = false;
        Boxes burnt;
        QSize size;
        bool operator==(const Picture&) const = default;
    };
    // A mask being dragged: which one, where the press was and where the mask is now.
    struct Move {
        int index = -1;
        QPoint from;
        Box box{};
    };
    QRect drawn_rect() const;
    // The mask being dragged, moved by the pointer's way from the press, kept inside the page.
    Box moved_box(const QPoint& at) const;
    bool can_move() const;
    void paint_numbers(QPainter& painter);
    // Asks for the wanted picture unless it is shown or already asked for.
    void make_picture();
    QImage scaled_;                 // the picture shown
    std::optional<Picture> shown_;  // what `scaled_` was made of
    Picture wanted_;
    Picture asked_;  // the picture asked for last, while it is being made
    std::optional<Move> move_;
    LatestJob<QImage> picture_job_;
};

}  // namespace pellory

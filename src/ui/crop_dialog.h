#pragma once

// The crop outline editor: every receipt cut from one original page shown as a numbered four-cornered
// outline on that page. Outlines are reshaped by their corners or moved whole, removed, or added for a
// receipt that detection missed. Nothing changes on the records while the dialog is open; the image tools
// apply the outlines afterwards.
//
// Coordinates: outlines are kept as page fractions (x and y from 0 to 1 over the page picture); the canvas
// works in canvas pixels, where the page is drawn scaled to exactly the canvas size. A fraction times the
// canvas width (or height) is a canvas pixel.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/models.h"
#include "reading/cropping.h"

class QComboBox;
class QPushButton;

namespace pellory {

// The page of a crop edit with the regions on it as they are when the editor opens.
struct CropPage {
    QString path;       // the page image file
    QString record_id;  // the record the editor was opened for
    QImage original;    // the page at full size
    QImage display;     // the page scaled to fit the canvas maximum
    std::vector<CropRegion> regions;
};

// The default largest canvas.
inline constexpr QSize CROP_CANVAS_MAXIMUM{1050, 610};

// The canvas maximum for a screen whose available size is `screen`.
QSize crop_canvas_maximum(QSize screen);
// The page a record was cut from: its original when that file exists, else its own image.
QString crop_page_path(const Receipt& record);
// Decodes the page of `record_id`, scales it for the canvas and finds every receipt on it (locating older
// crops without an outline). Slow for large photos: run it off the window thread on a copy of the records.
// Throws UserError when the page cannot be read.
CropPage load_crop_page(const std::vector<Receipt>& records, const QString& record_id, QSize maximum);

class CropCanvas : public QLabel {
    Q_OBJECT

  public:
    enum class DragMode { Draw, Corner, Move };
    struct Drag {
        DragMode mode = DragMode::Draw;
        int region = -1;  // the region dragged, or the placing region for a draw (-1 for a new box)
        int corner = -1;  // for a corner drag
        Quad quad;        // the outline at press time
    };

    // Loads the page file (tests and small pages; the dialog hands over a page decoded in the background).
    explicit CropCanvas(const QString& path, QSize maximum = CROP_CANVAS_MAXIMUM, QWidget* parent = nullptr);
    // A page already decoded; `display` is scaled from `original` when it is null.
    CropCanvas(const QImage& original, const QImage& display, QSize maximum = CROP_CANVAS_MAXIMUM,
               QWidget* parent = nullptr);

    // The outline in canvas pixels.
    QPolygonF points(const Quad& quad) const;
    void select(int index);
    void add_box();
    void remove_selected();
    // (region index, corner index) under a canvas position; (-1, none) when nothing is hit.
    std::pair<int, std::optional<int>> hit(const QPointF& position) const;

    QImage original;
    QImage display;
    std::vector<CropRegion> regions;
    int selected = -1;
    bool add_mode = false;
    std::optional<Drag> drag;
    QPointF start;
    QRectF current;

  signals:
    void changed();
    void selection_changed(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void setup(QSize maximum);
    bool placing() const;
    void follow(const QPointF& position);
};

class CropDialog : public QDialog {
    Q_OBJECT

  public:
    // Opens on a page prepared by load_crop_page.
    CropDialog(CropPage page, const Receipt& receipt, QWidget* parent = nullptr);

    void selection_changed(int index);
    void update_controls();
    // True when the outlines differ from those the dialog opened with (moved, added or removed).
    bool outlines_changed() const;
    // Cancel, Escape and the close button ask before the drawn outlines are thrown away.
    void done(int result) override;

    Receipt receipt;
    QString path;
    CropCanvas* canvas = nullptr;
    std::vector<CropRegion> initial;
    QComboBox* choice = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;
    QLabel* summary = nullptr;
    QPushButton* apply_button = nullptr;

  private:
    void build(const QImage& original, const QImage& display, QSize maximum);
    bool syncing_ = false;
};

}  // namespace pellory

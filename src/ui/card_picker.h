#pragma once

// The payment-evidence preview of the review page, which turns into a picker: a carousel of the unpaired card
// slips (the neighbouring slips at the sides) or a list of bank transaction row images in statement order,
// with a search over the text already read. Browsing never pairs anything: only Select emits a choice.

#include <QLineEdit>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <functional>
#include <utility>
#include <vector>

#include "evidence/evidence_search.h"
#include "ui/image_panel.h"

class QComboBox;
class QPushButton;
class QTimer;
class QToolButton;

namespace pellory {

// Transaction id -> path of its row image (empty when there is none).
using RowImageLoader = std::function<QString(const QString&)>;

inline constexpr int MAX_ROW_PICTURES = 32;

// The search box: Return and Enter are kept here, so they neither choose nor close the picker.
class EvidenceSearch : public QLineEdit {
    Q_OBJECT

  public:
    using QLineEdit::QLineEdit;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Paints one bank row: its title, its row image and its statement context.
class TransactionDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The bank transactions as a vertical list of row images; the wheel moves the selection row by row and the
// selection is kept in the middle of the view.
class BankTransactionList : public QListWidget {
    Q_OBJECT

  public:
    explicit BankTransactionList(QWidget* parent = nullptr);

    void set_rows(const std::vector<EvidenceEntry>& rows, RowImageLoader image_loader);
    // The row image of a transaction, decoded at most once while it stays among the last 32 asked for.
    QImage preview(const QString& transaction_id);
    // Row images that became available: decoded again when next painted.
    void images_ready(const QStringList& transaction_ids);
    // Centres the current row once the event loop turns (several calls centre once).
    void center_selection(int row = -1);
    void center_current();
    // Moves the current row by `steps`, clamped to the first and last row.
    void advance(int steps);
    // The entry of the current row, or null.
    const EvidenceEntry* current_entry() const;

    std::vector<EvidenceEntry> rows;
    RowImageLoader image_loader;
    // True while a transaction's row image is still being drawn (its frame says so rather than
    // "unavailable").
    std::function<bool(const QString&)> image_pending;
    std::vector<std::pair<QString, QImage>> pictures;  // in the order they were loaded
    double wheel_steps = 0;
    QTimer* center_timer = nullptr;

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class CardPicker : public ImagePanel {
    Q_OBJECT

  public:
    explicit CardPicker(QWidget* parent = nullptr);

    // Called each time a purchase is shown. `matched_path` is the image of its current evidence (empty for
    // none); `enabled` allows browsing; `placeholder` is the text of an empty preview.
    void set_context(const QString& owner_id, const QString& matched_path,
                     const std::vector<EvidenceEntry>& cards, bool enabled = false,
                     const QString& placeholder = {}, const std::vector<EvidenceEntry>& bank_rows = {},
                     RowImageLoader bank_image_loader = {}, bool can_unpair = false);
    // The id of the card or transaction offered now; empty when closed or when nothing is offered.
    QString current_id() const;
    bool browsing_bank() const;
    void open_picker();
    // Closes the picker without changing anything.
    void dismiss();
    // Emits the offered item when Select may be pressed.
    void choose();
    // Moves to the next (+1) or previous (-1) slip, wrapping; in bank mode moves the list's selection.
    void advance(int step);

    void refresh() override;
    QRect thumbnail_area() const override;
    QRect callout_area() const override;
    bool keeps_preview_open(const QPoint& point) const override;

    // Geometry in picker pixels.
    QRect viewer_rect() const;
    QRect neighbor_rect(int step) const;
    // The closed state's placeholder, with the browsing hint when browsing is allowed.
    QString closed_placeholder() const;

    QString owner_id;
    bool can_browse = false;
    bool can_unpair = false;
    bool browsing = false;
    std::vector<EvidenceEntry> all_cards, all_bank_rows, cards;
    int index = 0;
    RowImageLoader bank_image_loader;
    double wheel_steps = 0;
    QString empty_text;
    std::vector<std::pair<int, QImage>> neighbors;

    QComboBox* source_choice = nullptr;
    EvidenceSearch* search = nullptr;
    BankTransactionList* bank_list = nullptr;
    QPushButton* select_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QToolButton* previous_button = nullptr;
    QToolButton* next_button = nullptr;
    QToolButton* close_button = nullptr;
    QToolButton* unpair_button = nullptr;

  signals:
    void selected(const QString& id);
    void browsing_changed(bool open);
    void unpair_requested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void apply_filter();
    void source_changed();
    void show_candidate();
    void update_controls();
    void set_closed_look();
    bool loupe_visible() const;
    // Clears the search text without filtering again.
    void clear_search();
    bool filtering_ = true;
};

// Whole wheel steps taken out of an accumulator: angle delta / 120, or pixel delta / 40 when there is none.
int take_wheel_steps(double& accumulated, const QWheelEvent& event);

}  // namespace pellory

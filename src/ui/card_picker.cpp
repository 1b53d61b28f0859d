/*
 * Runs a preview panel that opens into a browser over two filtered lists, card slips held in
 * `cards` and bank rows held in a list widget. Typing, changing the source, opening or new data
 * all go through apply_filter(), which rebuilds both lists and, while browsing, hands over to
 * show_candidate() for the picture, neighbors and placeholder. update_controls() then derives each
 * child's geometry, visibility and enabled state from the current fields, so those fields must be
 * set before it runs. Wheel, arrow keys and clicks end in advance(), while choose() and dismiss()
 * only emit signals or reset state. Bank row images are fetched lazily when the delegate paints
 * them.
 */
#include "ui/card_picker.h"

#include <QComboBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pellory {

namespace {

const QString TOOL_STYLE = QStringLiteral(
    "QToolButton { background: white; color: #195fc6; border: 1px solid #b8cae2; border-radius: 5px; "
    "padding: 0; "
    "} QToolButton:hover { background: #dceaff; }");
const QColor TEXT_COLOR(0x36, 0x54, 0x77);
const QString DEFAULT_EMPTY = QStringLiteral("No matching card slip found yet");
const QString BROWSE_HINT = QStringLiteral("Click here to browse card slips or bank statements");
const QString CLOSED_BROWSE_TIP = QStringLiteral(
    "Click to browse card slips or bank statements. Nothing is paired until you press Select.");
const QString CLOSED_TIP = QStringLiteral("Click or drag to magnify. Scroll over the callout to zoom.");
const QString CARD_TIP = QStringLiteral(
    "Scroll here or click an arrow or neighboring slip to browse. Click or drag on the center slip to "
    "magnify; "
    "scroll over the callout to zoom. Select pairs the displayed slip.");
const QString BANK_TIP = QStringLiteral(
    "Scroll to browse transactions in statement order. Select pairs only the highlighted outgoing, "
    "unassigned "
    "transaction.");

// The buttons refuse keyboard focus, so clicking an arrow leaves the arrow keys and Return with
// whichever widget had them. The tip doubles as the accessible name until a caller sets another,
// as the two "×" buttons do.
QToolButton* tool_button(QWidget* parent, const QString& text, const QString& tip) {
    auto* result = new QToolButton(parent);
    result->setText(text);
    result->setToolTip(tip);
    result->setAccessibleName(tip);
    result->setStyleSheet(TOOL_STYLE);
    result->setFocusPolicy(Qt::NoFocus);
    return result;
}

int rounded(double value) {
    return static_cast<int>(std::lround(value));
}

// A slip beside the centre one: decoded no larger than it is ever drawn, at device pixel ratio 1.
QImage neighbor_image(const QString& path, const QSize& fit) {
    // An empty path or a failed read gives a null image, which paintEvent() skips.
    if (path.isEmpty()) return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The size is asked for before decoding, so that a large photo can be reduced during the read.
    // With a fit of 54x239, the bound is 108x478, and a 3000x4000 photo is decoded at 108x144. If
    // the size can't be told beforehand, the image is decoded in full.
    const QSize full = reader.size();
    if (full.isValid() && fit.isValid() &&
        (full.width() > 2 * fit.width() || full.height() > 2 * fit.height()))
        reader.setScaledSize(full.scaled(fit * 2, Qt::KeepAspectRatio));
    QImage image = reader.read();
    image.setDevicePixelRatio(1);
    return image;
}

}  // namespace

// Small deltas from fine wheels and touchpads add up in `accumulated` until they make a whole
// step. Three events of angle 50 add about 0.42 each: the first two return 0, the third reaches
// 1.25, returns 1 and leaves 0.25. A positive result means the wheel was turned up, so callers
// negate it to move down a list.
int take_wheel_steps(double& accumulated, const QWheelEvent& event) {
    const QPoint angle = event.angleDelta();
    if (angle.y() != 0 || angle.x() != 0) {
        // The vertical axis wins; the horizontal one counts only when the vertical delta is zero.
        accumulated += (angle.y() != 0 ? angle.y() : angle.x()) / 120.0;
    } else {
        const QPoint pixels = event.pixelDelta();
        accumulated += (pixels.y() != 0 ? pixels.y() : pixels.x()) / 40.0;
    }
    // Truncation goes towards zero, so both directions behave alike: -1.25 gives -1 and keeps
    // -0.25.
    const int whole = static_cast<int>(std::trunc(accumulated));
    accumulated -= whole;
    return whole;
}

// ---- EvidenceSearch ----

void EvidenceSearch::keyPressEvent(QKeyEvent* event) {
    // Accepting the event here stops it from travelling up to the parent picker, where Return
    // calls choose(). The base class isn't called for these keys, so returnPressed isn't emitted
    // for them either.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- TransactionDelegate ----

QSize TransactionDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The height must agree with the offsets in paint(): 118 less the 3-pixel margins leaves a
    // 112-pixel frame, and the title (29) and context (24) bands leave 59 pixels for the row
    // image. The list assumes uniform item sizes, so this can't vary by row.
    return {200, 118};
}

void TransactionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // Text and id come from the parent list's `rows`, looked up by row number, so `rows` must stay
    // in the same order as the items. With another kind of parent, or a row outside `rows`,
    // nothing is painted.
    auto* list = qobject_cast<BankTransactionList*>(parent());
    if (!list || index.row() < 0 || index.row() >= static_cast<int>(list->rows.size())) return;
    const EvidenceEntry& row = list->rows[static_cast<size_t>(index.row())];
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect area = option.rect.adjusted(3, 3, -3, -3);
    painter->setBrush(selected ? QColor(0xe0, 0xed, 0xff) : QColor(Qt::white));
    painter->setPen(selected ? QPen(QColor(0x19, 0x5f, 0xc6), 2) : QPen(QColor(0xcd, 0xd8, 0xe6), 1));
    painter->drawRect(area);

    const QFontMetrics metrics(option.font);
    painter->setPen(selected ? QColor(0x14, 0x3e, 0x79) : QColor(0x20, 0x31, 0x4b));
    const QString title = (selected ? QStringLiteral("Selected · ") : QString()) + row.title;
    const QRect title_rect = area.adjusted(9, 4, -9, 0);
    painter->drawText(title_rect, Qt::AlignLeft | Qt::AlignTop,
                      metrics.elidedText(title, Qt::ElideRight, area.width() - 18));

    const QRect image_area = area.adjusted(9, 29, -9, -24);
    // This may read the image from disk during painting; the list's cache keeps later repaints
    // from doing so again.
    const QImage picture = list->preview(row.id);
    if (!picture.isNull()) {
        // The image is fitted and centred in the space between the two text bands. A 1000x50 strip
        // in a 300x59 space becomes 300x15, with 22 pixels above it.
        const QSize size = picture.size().scaled(image_area.size(), Qt::KeepAspectRatio);
        const QRect target(image_area.x() + (image_area.width() - size.width()) / 2,
                           image_area.y() + (image_area.height() - size.height()) / 2, size.width(),
                           size.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, picture);
    } else {
        painter->setPen(QColor(0x52, 0x64, 0x7e));
        // `image_pending` is optional; without it, a missing image is reported as unavailable.
        const bool pending = list->image_pending && list->image_pending(row.id);
        painter->drawText(image_area, Qt::AlignCenter | Qt::TextWordWrap,
                          pending ? QStringLiteral("Preparing the row image…")
                                  : QStringLiteral("Row image unavailable — check Statement details"));
    }
    painter->setPen(QColor(0x52, 0x64, 0x7e));
    const QRect context(area.left() + 9, area.bottom() - 21, area.width() - 18, 20);
    painter->drawText(context, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(row.context, Qt::ElideRight, context.width()));
    painter->restore();
}

// ---- BankTransactionList ----

BankTransactionList::BankTransactionList(QWidget* parent) : QListWidget(parent) {
    setAccessibleName(QStringLiteral("Bank statement transactions; scroll to select adjacent rows"));
    setItemDelegate(new TransactionDelegate(this));
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setStyleSheet(QStringLiteral("QListWidget { background: #e9edf3; border: none; }"));
    // With a zero interval the timer fires once the queued events are handled, so scrolling
    // happens after the layout has settled. Starting a running timer restarts it, which merges a
    // burst of requests into one.
    center_timer = new QTimer(this);
    center_timer->setSingleShot(true);
    center_timer->setInterval(0);
    connect(center_timer, &QTimer::timeout, this, [this] { center_current(); });
    connect(this, &QListWidget::currentRowChanged, this, [this](int row) { center_selection(row); });
}

// Replaces the rows but keeps the current transaction by id when it is still among them; otherwise
// the first row becomes current, or none when the list is empty.
void BankTransactionList::set_rows(const std::vector<EvidenceEntry>& given, RowImageLoader loader) {
    // The id must be read before clear() deletes the items.
    const QString remembered = currentItem() ? currentItem()->data(Qt::UserRole).toString() : QString();
    {
        // Without the blocker, clear() and setCurrentRow() would emit currentRowChanged while rows
        // and items disagree. Since that signal stays silent, the centring is requested explicitly
        // below, and the owner has to refresh its own controls after this call.
        const QSignalBlocker blocker(this);
        clear();
        rows = given;
        image_loader = std::move(loader);
        pictures.clear();
        wheel_steps = 0;
        int current = rows.empty() ? -1 : 0;
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const EvidenceEntry& row = rows[static_cast<size_t>(i)];
            const QString text = row.title + QStringLiteral(" · ") + row.context;
            auto* item = new QListWidgetItem(text, this);
            item->setData(Qt::UserRole, row.id);
            item->setToolTip(text);
            if (!remembered.isEmpty() && row.id == remembered) current = i;
        }
        setCurrentRow(current);
    }
    center_selection();
}

// A hit doesn't move its entry, so eviction follows loading order: with 32 pictures held, a 33rd
// id drops the one loaded first. Null results are cached too, so a missing image isn't looked up
// at each repaint; it is tried again after images_ready(), eviction or set_rows().
QImage BankTransactionList::preview(const QString& transaction_id) {
    for (const auto& [id, picture] : pictures)
        if (id == transaction_id) return picture;
    if (static_cast<int>(pictures.size()) >= MAX_ROW_PICTURES) pictures.erase(pictures.begin());
    QImage picture;
    if (image_loader) {
        const QString path = image_loader(transaction_id);
        if (!path.isEmpty()) picture = QImage(path);
    }
    pictures.emplace_back(transaction_id, picture);
    return picture;
}

void BankTransactionList::images_ready(const QStringList& transaction_ids) {
    // Dropping the entries, including cached null ones, makes the next paint call the loader again
    // for these ids.
    std::erase_if(pictures, [&](const auto& entry) { return transaction_ids.contains(entry.first); });
    viewport()->update();
}

// The row argument is ignored; it only matches the signal. The timer centres whichever row is
// current when it fires.
void BankTransactionList::center_selection(int) {
    center_timer->start();
}

void BankTransactionList::center_current() {
    if (QListWidgetItem* item = currentItem()) scrollToItem(item, QAbstractItemView::PositionAtCenter);
}

void BankTransactionList::advance(int steps) {
    // An empty list must leave here, because std::clamp with an upper bound of -1 below its lower
    // bound of 0 is undefined.
    if (count() == 0) return;
    // From row 2 of 5 rows, 10 steps end at row 4; unlike the card carousel, the list doesn't
    // wrap.
    setCurrentRow(std::clamp(currentRow() + steps, 0, count() - 1));
    center_selection();
}

// The pointer refers into `rows`, so it is valid only until the next set_rows().
const EvidenceEntry* BankTransactionList::current_entry() const {
    const int row = currentRow();
    if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
    return &rows[static_cast<size_t>(row)];
}

void BankTransactionList::wheelEvent(QWheelEvent* event) {
    const int steps = take_wheel_steps(wheel_steps, *event);
    if (steps != 0) advance(-steps);
    // Even a partial step is accepted. Otherwise the event would reach the parent picker, which
    // would add the same turn to its own accumulator.
    event->accept();
}

void BankTransactionList::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    center_selection();
}

void BankTransactionList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();  // the picker handles them
        return;
    }
    QListWidget::keyPressEvent(event);
}

// ---- CardPicker ----

CardPicker::CardPicker(QWidget* parent) : ImagePanel(DEFAULT_EMPTY, parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Payment evidence preview and picker"));
    empty_text = DEFAULT_EMPTY;

    source_choice = new QComboBox(this);
    source_choice->addItems({QStringLiteral("Card slips"), QStringLiteral("Bank statements")});
    source_choice->setAccessibleName(QStringLiteral("Payment evidence to browse"));
    search = new EvidenceSearch(this);
    search->setClearButtonEnabled(true);
    search->setAccessibleName(QStringLiteral("Search payment evidence"));
    search->setPlaceholderText(QStringLiteral("Search card slips…"));
    search->setToolTip(QStringLiteral(
        "Search saved text, merchant, date, amount or filename. All search terms must match."));
    bank_list = new BankTransactionList(this);
    select_button = new QPushButton(QStringLiteral("Select this card slip"), this);
    select_button->setObjectName(QStringLiteral("primary"));
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_button->setToolTip(QStringLiteral("Return to review without changing the match"));
    previous_button = tool_button(this, QString(), QStringLiteral("Previous card slip"));
    previous_button->setArrowType(Qt::LeftArrow);
    next_button = tool_button(this, QString(), QStringLiteral("Next card slip"));
    next_button->setArrowType(Qt::RightArrow);
    close_button =
        tool_button(this, QStringLiteral("×"), QStringLiteral("Close the picker without changing the match"));
    close_button->setAccessibleName(QStringLiteral("Close card picker"));
    unpair_button = tool_button(this, QStringLiteral("×"),
                                QStringLiteral("Unpair this payment evidence and choose another match"));
    unpair_button->setAccessibleName(QStringLiteral("Unpair payment evidence"));

    // textChanged also fires for clear() calls made in code; `filtering_` lets clear_search()
    // reset the text without starting a filter run.
    connect(search, &QLineEdit::textChanged, this, [this] {
        if (filtering_) apply_filter();
    });
    // Connected after addItems(), which itself makes the first entry current, so source_changed()
    // doesn't run before the search box and bank list exist.
    connect(source_choice, &QComboBox::currentIndexChanged, this, [this] { source_changed(); });
    // The buttons depend on whether the current row is available, and the painted "n of m" title
    // on its number, so both are renewed.
    connect(bank_list, &QListWidget::currentRowChanged, this, [this] {
        update_controls();
        update();
    });
    connect(select_button, &QPushButton::clicked, this, [this] { choose(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { dismiss(); });
    connect(close_button, &QToolButton::clicked, this, [this] { dismiss(); });
    connect(previous_button, &QToolButton::clicked, this, [this] { advance(-1); });
    connect(next_button, &QToolButton::clicked, this, [this] { advance(1); });
    connect(unpair_button, &QToolButton::clicked, this, [this] { emit unpair_requested(); });
    set_closed_look();
    update_controls();
}

QString CardPicker::closed_placeholder() const {
    return can_browse ? empty_text + QStringLiteral("\n\n") + BROWSE_HINT : empty_text;
}

// Reads `can_browse` and `empty_text`, so set_context() assigns both before calling this.
void CardPicker::set_closed_look() {
    placeholder = closed_placeholder();
    setCursor(can_browse ? Qt::PointingHandCursor : Qt::CrossCursor);
    setToolTip(can_browse ? CLOSED_BROWSE_TIP : CLOSED_TIP);
}

// The caller must run apply_filter() afterwards, or `cards` still reflects the old query.
void CardPicker::clear_search() {
    filtering_ = false;
    search->clear();
    filtering_ = true;
}

void CardPicker::set_context(const QString& owner, const QString& matched_path,
                             const std::vector<EvidenceEntry>& card_list, bool enabled, const QString& empty,
                             const std::vector<EvidenceEntry>& bank_rows, RowImageLoader loader,
                             bool unpair) {
    // Kept so that the signal at the end is emitted only for a real change, once the new state is
    // complete.
    const bool was_open = browsing;
    const bool owner_changed = owner != owner_id;
    owner_id = owner;
    can_browse = enabled;
    can_unpair = unpair;
    all_cards = card_list;
    all_bank_rows = bank_rows;
    bank_image_loader = std::move(loader);
    empty_text = empty.isEmpty() ? DEFAULT_EMPTY : empty;
    // An open picker survives a call for the same owner with no match and browsing still allowed,
    // so refreshed lists don't interrupt the user: search text and, where possible, the displayed
    // item are kept. Another owner, a match or disabled browsing closes it.
    if (owner_changed || !matched_path.isEmpty() || !can_browse) {
        browsing = false;
        index = 0;
        neighbors.clear();
    }
    if (owner_changed) clear_search();
    // Runs after `browsing` is decided, because that flag determines whether the bank list is
    // filled or emptied.
    apply_filter();
    if (!browsing) {
        set_closed_look();
        show_path(matched_path);
        update_controls();
    }
    if (browsing != was_open) emit browsing_changed(browsing);
}

// Returns the id of an unavailable bank row as well; choose() is what holds such a row back.
QString CardPicker::current_id() const {
    if (!browsing) return {};
    if (browsing_bank()) {
        const EvidenceEntry* entry = bank_list->current_entry();
        return entry ? entry->id : QString();
    }
    if (cards.empty()) return {};
    return cards[static_cast<size_t>(index)].id;
}

bool CardPicker::browsing_bank() const {
    // Index 1 depends on the order in which the constructor adds the two sources.
    return source_choice->currentIndex() == 1;
}

// The displayed slip is followed by id, as its position shifts with the filter. If the fifth slip
// is second among the matches, `index` goes from 4 to 1; if it no longer matches, `index` becomes
// 0. With no slips `index` is also 0, so code that reads `cards[index]` must first check for an
// empty list.
void CardPicker::apply_filter() {
    const QString remembered = index >= 0 && index < static_cast<int>(cards.size())
                                   ? cards[static_cast<size_t>(index)].id
                                   : QString();
    const QString query = search->text();
    cards = filter_evidence(all_cards, query);
    index = 0;
    for (int i = 0; i < static_cast<int>(cards.size()); ++i)
        if (cards[static_cast<size_t>(i)].id == remembered) index = i;
    // The list is only seen while browsing; a closed picker keeps it empty rather than filling a thousand
    // rows for every purchase shown.
    if (browsing)
        bank_list->set_rows(filter_evidence(all_bank_rows, query), bank_image_loader);
    else if (bank_list->count() > 0)
        bank_list->set_rows({}, {});
    // A partial wheel turn made over the old results must not count towards a step in the new
    // ones.
    wheel_steps = 0;
    if (browsing) show_candidate();
}

void CardPicker::source_changed() {
    search->setPlaceholderText(browsing_bank() ? QStringLiteral("Search bank transactions…")
                                               : QStringLiteral("Search card slips…"));
    // While closed, only the hint text changes; open_picker() filters when the lists are needed.
    if (browsing) {
        wheel_steps = 0;
        apply_filter();
    }
}

void CardPicker::open_picker() {
    if (!can_browse || browsing) return;
    // Must be set before apply_filter(), which fills the bank list and shows a candidate only
    // while browsing.
    browsing = true;
    index = 0;
    wheel_steps = 0;
    clear_search();
    {
        // The blocker keeps source_changed() from filtering here and again below; that is why the
        // search hint is set by hand.
        const QSignalBlocker blocker(source_choice);
        // Card slips come first unless there are none and bank rows exist: 0 slips and 5 rows
        // start with the bank, 0 and 0 with the slips.
        source_choice->setCurrentIndex(!all_cards.empty() || all_bank_rows.empty() ? 0 : 1);
    }
    search->setPlaceholderText(browsing_bank() ? QStringLiteral("Search bank transactions…")
                                               : QStringLiteral("Search card slips…"));
    // Takes the keyboard focus so that arrows, Return and Escape reach keyPressEvent() at once.
    setFocus(Qt::OtherFocusReason);
    apply_filter();
    emit browsing_changed(true);
}

void CardPicker::dismiss() {
    if (!browsing) return;
    browsing = false;
    neighbors.clear();
    set_closed_look();
    show_path(QString());
    update_controls();
    emit browsing_changed(false);
}

// The button's enabled state is the gate for clicks and for Return alike, so it must be current.
// The picker stays open after emitting; closing is left to dismiss() or set_context().
void CardPicker::choose() {
    if (!browsing || !select_button->isEnabled()) return;
    const QString id = current_id();
    if (!id.isEmpty()) emit selected(id);
}

void CardPicker::advance(int step) {
    if (browsing_bank()) {
        bank_list->advance(step);
        return;
    }
    // Fewer than two slips leave nothing to move to, and with none the remainder below would
    // divide by zero.
    const int count = static_cast<int>(cards.size());
    if (!browsing || count < 2) return;
    // C++ remainders keep the sign of the dividend, hence the added count: from slip 0 of 5, step
    // -1 gives -1, then 4.
    index = ((index + step) % count + count) % count;
    show_candidate();
}

// Puts the current item on screen in either mode. The placeholder is set before show_path(), so it
// already fits the item if there is no picture to draw.
void CardPicker::show_candidate() {
    neighbors.clear();
    const bool searching = !search->text().trimmed().isEmpty();
    if (browsing_bank()) {
        if (bank_list->count() > 0)
            placeholder.clear();
        else if (searching)
            placeholder = QStringLiteral(
                "No bank transactions match your search.\n\nClear or change the search to "
                "browse again.");
        else
            placeholder = QStringLiteral(
                "No bank transactions are available.\n\nUse Add files to include a bank statement.");
        // The bank list covers the viewer and draws its own images, so the panel's picture is
        // emptied.
        show_path(QString());
        setToolTip(BANK_TIP);
        bank_list->center_selection();
        update_controls();
        update();
        return;
    }
    if (cards.empty())
        placeholder = searching ? QStringLiteral(
                                      "No card slips match your search.\n\nClear or change the search "
                                      "to browse again.")
                                : QStringLiteral(
                                      "No unpaired card slips are available.\n\nUse Add files to "
                                      "include another slip.");
    else
        placeholder =
            QStringLiteral("This image is unavailable. Check the original file before selecting it.");
    show_path(cards.empty() ? QString() : cards[static_cast<size_t>(index)].image);
    const int count = static_cast<int>(cards.size());
    if (count > 1) {
        // Both side boxes have the same size, so one serves for the two. Neighbors are decoded for
        // the present size; a later resize only changes how paintEvent() scales them.
        const QSize fit = neighbor_rect(1).size();
        for (const int step : {-1, 1}) {
            // With two slips, wrapping would show the same other slip on both sides. Slip 0
            // therefore gets only a right neighbor and slip 1 only a left one. From three slips
            // on, both sides are filled: at slip 0 of 3 they are slips 2 and 1.
            if (count == 2 && (index + step < 0 || index + step > 1)) continue;
            const int at = ((index + step) % count + count) % count;
            neighbors.emplace_back(step, neighbor_image(cards[static_cast<size_t>(at)].image, fit));
        }
    }
    setCursor(Qt::CrossCursor);
    setToolTip(CARD_TIP);
    update_controls();
    refresh();
}

bool CardPicker::loupe_visible() const {
    return callout && callout->isVisible();
}

// The 72-pixel bands hold the painted texts and the controls: search row and title above, slip
// title and buttons below. Changing them means changing the offsets in update_controls() and
// paintEvent() too. A 400x500 picker leaves a viewer of 388x356.
QRect CardPicker::viewer_rect() const {
    return rect().adjusted(6, 72, -6, -72);
}

// For that 388x356 viewer, the boxes are 54x239 with their top at 130, the left one at x 6 and the
// right one at x 340. paintEvent() and mousePressEvent() both use this, so the drawn slip and its
// click target stay together.
QRect CardPicker::neighbor_rect(int step) const {
    const QRect viewer = viewer_rect();
    const int w = std::max(20, rounded(viewer.width() * 0.14));
    const int h = rounded(viewer.height() * 0.67);
    const int top = viewer.top() + (viewer.height() - h) / 2;
    const int left = step < 0 ? viewer.left() : viewer.left() + viewer.width() - w;
    return {left, top, w, h};
}

QRect CardPicker::thumbnail_area() const {
    if (!browsing) {
        QRect area = ImagePanel::thumbnail_area();
        // Keeps the picture below the unpair button, which reaches down to pixel 26.
        if (can_unpair) area.setTop(area.top() + 30);
        return area;
    }
    // A set `drag_area` takes precedence over the layout computed below.
    if (drag_area) return *drag_area;
    QRect viewer = viewer_rect();
    if (loupe_visible()) {
        // The visible callout takes its width plus a 6-pixel gap from the right; the neighbors and
        // arrows are hidden then, so no side margins are reserved.
        viewer.setRight(viewer.right() - callout->dimensions().width() - 6);
    } else if (cards.size() > 1 && !browsing_bank()) {
        // Slightly wider than a neighbor's 14 percent, so a gap remains: in a 388-pixel viewer, 62
        // pixels a side against a 54-pixel neighbor, leaving 264 for the centre slip.
        const int side = std::max(22, rounded(viewer.width() * 0.16));
        viewer.adjust(side, 0, -side, 0);
    }
    return viewer;
}

QRect CardPicker::callout_area() const {
    if (browsing) return viewer_rect();
    QRect area = rect();
    if (can_unpair) area.setTop(area.top() + 30);
    return area;
}

bool CardPicker::keeps_preview_open(const QPoint& point) const {
    if (browsing || can_browse) return rect().contains(point);
    return ImagePanel::keeps_preview_open(point);
}

void CardPicker::refresh() {
    ImagePanel::refresh();
    // The arrows depend on whether the callout is visible, so the controls are derived again after
    // the base class has refreshed.
    update_controls();
}

// There is no layout manager; positions are computed from the picker's size. The function can be
// repeated freely, and has to run after a change to the mode, the lists, the callout or the size.
void CardPicker::update_controls() {
    const int W = width(), H = height();
    const bool bank = browsing_bank();
    // The source box gets two fifths of the free width, between 100 and 200 pixels. At a width of
    // 400 it is 138, the search box runs from 155 to 361, and the close button begins at 371.
    const int source_width = std::min(200, std::max(100, (W - 55) * 2 / 5));
    source_choice->setGeometry(9, 5, source_width, 36);
    search->setGeometry(17 + source_width, 5, std::max(1, W - source_width - 56), 36);
    source_choice->setVisible(browsing);
    search->setVisible(browsing);
    bank_list->setGeometry(viewer_rect());
    // An empty bank list is hidden so that the panel's placeholder can be seen in its place.
    bank_list->setVisible(browsing && bank && bank_list->count() > 0);
    const EvidenceEntry* row = bank_list->current_entry();
    // A bank row must be current and available; for slips, one in the filtered list is enough.
    select_button->setEnabled(bank ? row && row->available : !cards.empty());
    select_button->setText(bank ? QStringLiteral("Select this transaction")
                                : QStringLiteral("Select this card slip"));
    const bool several = cards.size() > 1;
    previous_button->setEnabled(several);
    next_button->setEnabled(several);
    const bool arrows = browsing && !bank && !loupe_visible() && several;
    previous_button->setVisible(arrows);
    next_button->setVisible(arrows);
    // Cancel takes its preferred width, but at least 84 pixels and at most about a third of the
    // row; Select gets the rest. The lower bounds of 1 keep widths positive in a very narrow
    // picker.
    const int cancel_width =
        std::min(std::max(84, cancel_button->sizeHint().width()), std::max(1, (W - 24) / 3));
    cancel_button->setGeometry(8, H - 43, cancel_width, 35);
    select_button->setGeometry(16 + cancel_width, H - 43, std::max(1, W - 24 - cancel_width), 35);
    cancel_button->setVisible(browsing);
    select_button->setVisible(browsing);
    // Both "×" buttons share one place. Close needs `browsing` and unpair needs its opposite, so
    // they don't appear together.
    close_button->setGeometry(W - 29, 5, 23, 21);
    unpair_button->setGeometry(W - 29, 5, 23, 21);
    close_button->setVisible(browsing);
    unpair_button->setVisible(!browsing && can_unpair);
    const int center_y = viewer_rect().center().y();
    previous_button->setGeometry(6, center_y - 14, 25, 28);
    next_button->setGeometry(W - 31, center_y - 14, 25, 28);
}

void CardPicker::paintEvent(QPaintEvent* event) {
    // The base class paints first, so that the titles and neighbors lie on top of its picture or
    // placeholder.
    ImagePanel::paintEvent(event);
    if (!browsing) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(TEXT_COLOR);
    const int W = width(), H = height();
    const QFontMetrics metrics = fontMetrics();
    QString title;
    if (browsing_bank()) {
        title = QStringLiteral("Bank transactions · %1 of %2 · scroll to browse")
                    .arg(bank_list->currentRow() + 1)
                    .arg(bank_list->count());
    } else {
        title = cards.empty()
                    ? QStringLiteral("Unpaired card slips")
                    : QStringLiteral("Unpaired card slips · %1 of %2").arg(index + 1).arg(cards.size());
    }
    painter.drawText(QRect(9, 46, W - 18, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(title, Qt::ElideRight, W - 42));
    const QRect strip(9, H - 68, W - 18, 22);
    if (browsing_bank()) {
        painter.drawText(strip, Qt::AlignCenter, QStringLiteral("Select an unassigned outgoing transaction"));
        return;
    }
    if (!loupe_visible()) {
        // Dims the side slips against the centre one; the opacity is restored before the slip
        // title is drawn.
        painter.setOpacity(0.65);
        for (const auto& [step, image] : neighbors) {
            if (image.isNull()) continue;
            const QRect box = neighbor_rect(step);
            const QSize size = image.size().scaled(box.size(), Qt::KeepAspectRatio);
            painter.drawImage(
                QRect(box.x() + (box.width() - size.width()) / 2,
                      box.y() + (box.height() - size.height()) / 2, size.width(), size.height()),
                image);
        }
        painter.setOpacity(1.0);
    }
    if (!cards.empty())
        painter.drawText(
            strip, Qt::AlignCenter,
            metrics.elidedText(cards[static_cast<size_t>(index)].title, Qt::ElideRight, strip.width()));
}

void CardPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // On a closed picker that allows browsing, the left click opens it and doesn't reach the
        // base class's handling of the press.
        if (!browsing && can_browse) {
            event->accept();
            open_picker();
            return;
        }
        if (browsing && !browsing_bank() && !loupe_visible()) {
            for (const auto& [step, image] : neighbors) {
                // A neighbor without a readable image can still be clicked, as only its box is
                // tested.
                if (neighbor_rect(step).contains(event->position().toPoint())) {
                    event->accept();
                    advance(step);
                    // Must leave at once: advance() rebuilds `neighbors`, which invalidates the
                    // loop's iterator and references.
                    return;
                }
            }
        }
    }
    ImagePanel::mousePressEvent(event);
}

void CardPicker::wheelEvent(QWheelEvent* event) {
    if (!browsing) {
        // QWidget's handler ignores the event, so a closed picker lets the wheel pass to the
        // widget around it.
        QWidget::wheelEvent(event);
        return;
    }
    const int steps = take_wheel_steps(wheel_steps, *event);
    if (steps != 0) advance(-steps);
    event->accept();
}

// Receives keys while the picker has the focus, and those a child passes up, such as Return and
// Escape from the bank list. While browsing, the arrows act on slips or bank rows through the same
// advance().
void CardPicker::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (!browsing) {
        if (can_browse && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            open_picker();
            event->accept();
            return;
        }
        ImagePanel::keyPressEvent(event);
        return;
    }
    switch (key) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            advance(-1);
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            advance(1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            choose();
            break;
        case Qt::Key_Escape:
            dismiss();
            break;
        default:
            ImagePanel::keyPressEvent(event);
            return;
    }
    event->accept();
}

void CardPicker::resizeEvent(QResizeEvent* event) {
    ImagePanel::resizeEvent(event);
    // Child positions depend on the width and height, so they are computed again for the new size.
    update_controls();
}

}  // namespace pellory

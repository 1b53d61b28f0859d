#include "ui/statement_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <set>

#include "core/errors.h"
#include "evidence/bank.h"
#include "evidence/exchange.h"
#include "evidence/mask_proposal.h"
#include "evidence/review_actions.h"
#include "ui/prompts.h"
#include "ui/rate_lookup.h"

namespace pellory {

// Everything that can be drawn, as one string that is easy to compare: the four box lists of the
// statement and the row box of each transaction. The ids go in as well, so adding or removing a
// row changes the string even when that row has no box.
std::string StatementDialog::drawn_work() const {
    Json drawn = Json::array();
    const Json page = statement.to_dict();
    for (const char* key : {"holder_boxes", "sensitive_boxes", "manual_redactions", "packet_redactions"})
        drawn.push_back(page[key]);
    for (const Receipt& t : transactions)
        drawn.push_back(Json::array({t.id.toStdString(), t.to_dict()["row_box"]}));
    return drawn.dump();
}

// The dialog's runner stops its jobs and waits for them.
StatementDialog::~StatementDialog() = default;

// The pointer leads into `transactions` and holds only until a row is added or removed.
Receipt* StatementDialog::find_transaction(const QString& id) {
    for (Receipt& t : transactions)
        if (t.id == id) return &t;
    return nullptr;
}

// This page's rows are searched first, so edits made in the dialog count; others_ answers only for
// rows that are not on this page.
const Receipt* StatementDialog::transaction_for(const QString& id) const {
    for (const Receipt& t : transactions)
        if (t.id == id) return &t;
    const auto other = others_.find(id);
    return other == others_.end() ? nullptr : &other->second;
}

// Builds the matches anew from the stored ids on each call, so they show the current state of the
// rows. A match whose purchase or transaction cannot be found is left out. Use the result before
// `transactions` changes, since it points into it.
std::vector<BankMatch> StatementDialog::matches() const {
    std::vector<BankMatch> out;
    for (const MatchRef& ref : match_refs_) {
        const auto purchase = others_.find(ref.purchase_id);
        const Receipt* transaction = transaction_for(ref.transaction_id);
        if (purchase == others_.end() || !transaction) continue;
        out.push_back({ref.number, &purchase->second, transaction});
    }
    return out;
}

// The key under which the statement keeps the masks of this packet. It comes from the matches, so
// a different set of matches may lead to different masks.
QString StatementDialog::packet() const {
    return packet_key(matches());
}

// The masks this window may change: in Statement details those that apply to every packet, in
// approval only those of this packet. It returns a copy, so a change takes effect only through
// set_editable_masks().
Boxes StatementDialog::editable_masks() const {
    if (!approving) return statement.manual_redactions;
    const Boxes* own = statement.packet_boxes(packet());
    return own ? *own : Boxes{};
}

// The masks that count for the page as shown, which the canvas draws and propose() takes as
// already there. In approval this may include masks the user cannot remove in this window.
Boxes StatementDialog::effective_masks() const {
    if (!approving) return statement.manual_redactions;
    const std::vector<BankMatch> current_matches = matches();
    return manual_boxes(statement, &current_matches);
}

// Wider than the numbering in the constructor, which skips exported purchases and those not yet
// paired. Here any purchase that is not ignored and names the row counts, so a row can read
// "Matched" without having a number.
bool StatementDialog::is_matched(const Receipt& transaction) const {
    return std::any_of(receipts.begin(), receipts.end(),
                       [&](const Receipt& r) { return !r.ignored && r.pair_id == transaction.id; });
}

// Missing values are shown as such: a new EUR row without details reads "Date? · New transaction ·
// EUR ?".
QString StatementDialog::item_text(const Receipt& t) const {
    return (t.date.isEmpty() ? QStringLiteral("Date?") : t.date) + QStringLiteral(" · ") +
           (t.company.isEmpty() ? QStringLiteral("New transaction") : t.company) + QStringLiteral(" · ") +
           t.bank_currency + QLatin1Char(' ') + (t.total.isEmpty() ? QStringLiteral("?") : t.total);
}

// The index is worked out from the pointer, so `current` must be null or point into `transactions`
// as it is now.
int StatementDialog::current_row() const {
    return current ? static_cast<int>(current - transactions.data()) : -1;
}

// Rebuilds the list after rows were added or removed. `current` may point to moved memory by then,
// so it is dropped before select_transaction() runs, whose first step would otherwise save the old
// field texts through it.
void StatementDialog::populate(int selected_row) {
    loading = true;
    list->clear();
    for (const Receipt& t : transactions)
        list->addItem((is_matched(t) ? QStringLiteral("Matched · ") : QString()) + item_text(t));
    loading = false;
    current = nullptr;
    if (transactions.empty()) {
        fill_fields();
        update_rate_note();
        canvas->selected.clear();
        canvas->update();
        return;
    }
    const int row = std::clamp(selected_row, 0, static_cast<int>(transactions.size()) - 1);
    // The list's own signal is held back so that the row is selected once, by the direct call
    // below. That call is needed because the signal would not come if the row was already current.
    loading = true;
    list->setCurrentRow(row);
    loading = false;
    select_transaction(row);
}

// The fields still show the previous row, so they are saved before `current` moves. In the other
// order the old texts would be written into the new row. A row outside the list, such as -1 for no
// selection, leaves nothing selected.
void StatementDialog::select_transaction(int row) {
    save_current(false);
    current = row >= 0 && row < static_cast<int>(transactions.size()) ? &transactions[size_t(row)] : nullptr;
    fill_fields();
    canvas->selected = current ? current->row_box : std::vector<double>{};
    canvas->update();
    update_rate_note();
    QTimer::singleShot(0, this, [this] { scroll_to_selected(); });
}

void StatementDialog::fill_fields() {
    loading = true;
    const Receipt* t = current;
    merchant_edit->setText(t ? t->company : QString());
    date_edit->setText(t ? t->date : QString());
    amount_edit->setText(t ? t->total : QString());
    rate_edit->setText(t ? t->fx_rate : QString());
    rate_date_edit->setText(t ? t->fx_date : QString());
    currency->setCurrentIndex(t && t->bank_currency == QStringLiteral("USD") ? 1 : 0);
    outgoing->setChecked(t ? t->bank_debit : true);
    // Fields are locked in approval, for exported rows and during a rate lookup. set_busy() calls
    // this function to have the lock worked out again.
    const bool editable = t && !approving && !t->exported && !rate_running();
    for (QWidget* field : std::initializer_list<QWidget*>{merchant_edit, date_edit, amount_edit, rate_edit,
                                                          rate_date_edit, currency, outgoing})
        field->setEnabled(editable);
    loading = false;
}

void StatementDialog::save_current(bool relabel) {
    if (loading || !current || approving || current->exported) return;
    Receipt& t = *current;
    const TransactionEdit edit{merchant_edit->text(), date_edit->text(),      amount_edit->text(),
                               rate_edit->text(),     rate_date_edit->text(), currency->currentText(),
                               outgoing->isChecked()};
    if (edit_transaction(t, edit)) {
        loading = true;
        rate_edit->clear();
        rate_date_edit->clear();
        loading = false;
    }
    if (relabel) {
        // The row keeps saying that a purchase uses it: renaming a transaction does not unpair it.
        if (QListWidgetItem* item = list->item(current_row()))
            item->setText((is_matched(t) ? QStringLiteral("Matched · ") : QString()) + item_text(t));
    }
    update_rate_note();
}

// There are three outcomes: an estimate, no estimate because no euro amount can be given, or a
// value that cannot be used, whose message appears in place of the estimate. Only USD rows name a
// rate, since EUR rows need none.
void StatementDialog::update_rate_note() {
    if (!current) {
        rate_note->clear();
        return;
    }
    const Receipt& t = *current;
    try {
        const std::optional<Decimal> euro = euro_amount(t);
        if (!euro) {
            rate_note->setText(QStringLiteral(
                "No EUR matching estimate. Exchange rates are optional; you can choose bank evidence, save "
                "redactions and export without one."));
            return;
        }
        QString text = QStringLiteral("Matching estimate: EUR ") + QString::fromStdString(euro->to_fixed(2));
        if (t.bank_currency == QStringLiteral("USD"))
            text += QLatin1Char('\n') + (t.fx_source.isEmpty() ? QStringLiteral("Manual") : t.fx_source) +
                    QStringLiteral(" rate dated ") + (t.fx_date.isEmpty() ? QStringLiteral("?") : t.fx_date) +
                    QStringLiteral(". Bank fees may cause differences.");
        rate_note->setText(text);
    } catch (const UserError& error) {
        rate_note->setText(QString::fromUtf8(error.what()));
    }
}

void StatementDialog::marked(const Box& box) {
    const CanvasMode mode = canvas->mode;
    if (mode == CanvasMode::Holder) {
        statement.holder_boxes = {box};
    } else if (mode == CanvasMode::Row) {
        if (!current) {
            note->setText(QStringLiteral("Select a transaction or add a row first."));
            return;
        }
        current->row_box.assign(box.begin(), box.end());
        canvas->selected = current->row_box;
    } else if (mode == CanvasMode::Redact) {
        Boxes own = editable_masks();
        own.push_back(box);
        set_editable_masks(own);
        added_.push_back(1);
    } else {
        return;
    }
    render();
}

// In approval the masks are stored under the packet's key. Rows cannot be added or removed in that
// mode, so editable_masks() finds them again under the same key.
void StatementDialog::set_editable_masks(const Boxes& masks) {
    if (approving)
        statement.set_packet_boxes(packet(), masks);
    else
        statement.manual_redactions = masks;
}

void StatementDialog::move_mask(int index, const Box& box) {
    Boxes own = editable_masks();
    if (index < 0 || index >= static_cast<int>(own.size()) || !valid_box(box)) return;
    // The mask keeps its place in the list, so "Undo last added redaction" still takes back the masks added
    // last, wherever they are now: a move adds nothing, and dragging the mask again puts it back. The note
    // keeps its guidance: the mask is seen where it went.
    own[size_t(index)] = box;
    set_editable_masks(own);
    render();
}

void StatementDialog::propose() {
    if (!page_ready_) return;
    save_current();
    // Evidence: in approval this packet's rows; in the details, every row a purchase uses, since masks drawn
    // there apply to every packet.
    std::set<QString> evidence;
    if (approving) {
        for (const BankMatch& m : matches())
            evidence.insert(m.transaction->id);
    } else {
        for (const Receipt& t : transactions)
            if (is_matched(t)) evidence.insert(t.id);
    }
    MaskProposalInput input;
    for (const Receipt& t : transactions)
        (evidence.count(t.id) ? input.keep : input.other_rows).push_back(t.row_box);
    for (const BankMatch& m : matches())
        input.keep.push_back(m.transaction->row_box);
    for (const Box& b : statement.holder_boxes)
        input.keep.push_back({b[0], b[1], b[2], b[3]});
    input.personal = statement.sensitive_boxes;
    input.personal.insert(input.personal.end(), balance_boxes_.begin(), balance_boxes_.end());
    input.existing = effective_masks();
    const Boxes proposed = propose_masks(input);
    if (proposed.empty()) {
        note->setText(
            QStringLiteral("Nothing to propose: every other row and balance line found on this page "
                           "is masked already. Draw any other area you want to hide."));
        return;
    }
    Boxes own = editable_masks();
    own.insert(own.end(), proposed.begin(), proposed.end());
    set_editable_masks(own);
    added_.push_back(proposed.size());
    note->setText(
        QStringLiteral(
            "%1 mask(s) proposed over rows that are not evidence %2 and over balance lines found on "
            "the page. Check them: drag a mask to move it, right-click one to remove it, draw any "
            "others; \"Undo last added redaction\" takes the whole proposal back. Nothing is hidden "
            "until you %3.")
            .arg(proposed.size())
            .arg(approving ? QStringLiteral("in this packet") : QStringLiteral("for any purchase"))
            .arg(approving ? QStringLiteral("approve the page")
                           : QStringLiteral("save and approve the page")));
    render();
}

void StatementDialog::remove_mask_at(double x, double y) {
    if (!page_ready_) return;
    Boxes own = editable_masks();
    // The topmost (last drawn) of the masks under the point that this window may change.
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
        const Box& b = *it;
        if (!(x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3])) continue;
        // A reverse iterator's base() points one place past its element. With three masks,
        // rbegin() stands for index 2 but its base is index 3; stepping on by one first gives the
        // forward iterator for index 2, the mask to erase.
        own.erase(std::next(it).base());
        set_editable_masks(own);
        // The counts of the last additions no longer describe the end of the list: undo goes one by one.
        added_.clear();
        note->setText(QStringLiteral("Mask removed."));
        render();
        return;
    }
    // Nothing this window may change lies under the point. If a mask from Statement details does,
    // the user is told where to remove it; otherwise the click has no effect.
    if (approving) {
        const Boxes wide = statement.manual_redactions;
        if (std::any_of(wide.begin(), wide.end(),
                        [&](const Box& b) { return x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3]; }))
            note->setText(QStringLiteral(
                "This mask applies to every packet: remove it in Statement details on the review page."));
    }
}

void StatementDialog::undo_redaction() {
    Boxes own = editable_masks();
    if (own.empty()) return;
    // The last drawing or proposal as a whole; masks that were there when the dialog opened, one at a time.
    size_t count = 1;
    if (!added_.empty()) {
        // The limit keeps the erase below from reaching past the start of the list.
        count = std::min(added_.back(), own.size());
        added_.pop_back();
    }
    own.erase(own.end() - static_cast<std::ptrdiff_t>(count), own.end());
    set_editable_masks(own);
    render();
}

void StatementDialog::set_mode(CanvasMode mode) {
    canvas->mode = mode;
    if (QPushButton* choice = mode_buttons.count(mode) ? mode_buttons.at(mode) : nullptr)
        choice->setChecked(true);
    canvas->setCursor(mode == CanvasMode::Inspect ? Qt::ArrowCursor : Qt::CrossCursor);
}

// A repaint would not be enough: the picture itself must be made again, with or without the masks
// burnt in.
void StatementDialog::toggle_output(bool on) {
    canvas->preview = on;
    render();
}

void StatementDialog::render() {
    canvas->holder_boxes = statement.holder_boxes;
    canvas->masks = effective_masks();
    canvas->movable = editable_masks();
    canvas->selected = current ? current->row_box : std::vector<double>{};
    canvas->labels.clear();
    for (const BankMatch& m : matches())
        canvas->labels.push_back({QString::number(m.number), m.transaction->row_box, false});
    for (const ContextRef& c : context_refs_) {
        if (const Receipt* t = transaction_for(c.transaction_id))
            canvas->labels.push_back({QStringLiteral("%1.%2").arg(c.form).arg(c.number), t->row_box, true});
    }
    // The output view shows the masks burnt in exactly as the bank PDF prints them.
    canvas->render(canvas->preview ? std::optional<Boxes>(canvas->masks) : std::nullopt);
}

void StatementDialog::set_zoom(const QString& choice) {
    zoom_mode = choice == QStringLiteral("Fit page")    ? Zoom::FitPage
                : choice == QStringLiteral("Fit width") ? Zoom::FitWidth
                                                        : Zoom::Fixed;
    zoom_scale = choice == QStringLiteral("150%") ? 1.5 : choice == QStringLiteral("200%") ? 2.0 : 1.0;
    fit_canvas();
    QTimer::singleShot(0, this, [this] { scroll_to_selected(); });
}

void StatementDialog::fit_canvas() {
    if (canvas->original.isNull()) return;
    const double width = std::max(1, canvas->original.width()),
                 height = std::max(1, canvas->original.height());
    double value = 1;
    if (zoom_mode != Zoom::Fixed) {
        const QSize view = scroll->viewport()->size();
        value = std::max(40, view.width() - canvas->gutter - 10) / width;
        if (zoom_mode == Zoom::FitPage) value = std::min(value, std::max(40, view.height() - 16) / height);
        value = std::min(value, 1.0);
    } else {
        value = zoom_scale;
    }
    canvas->set_scale(value);
}

void StatementDialog::scroll_to_selected() {
    if (!current || !valid_box(current->row_box)) return;
    const std::vector<double>& box = current->row_box;
    const QPoint centre = canvas->to_canvas((box[0] + box[2]) / 2, (box[1] + box[3]) / 2);
    scroll->ensureVisible(centre.x(), centre.y(), 20, 40);
}

void StatementDialog::add_row() {
    save_current();
    transactions.push_back(new_bank_row(statement));
    populate(static_cast<int>(transactions.size()) - 1);
    set_mode(CanvasMode::Row);
    render();
}

void StatementDialog::remove_row() {
    if (!current) return;
    const int row = current_row();
    if (const std::optional<QString> refused =
            remove_bank_row(transactions, static_cast<size_t>(row), is_matched(*current))) {
        note->setText(*refused);
        return;
    }
    current = nullptr;
    populate(0);
    render();
}

bool StatementDialog::rate_running() const {
    return rates_running_;
}

// fill_fields() asks rate_running() itself and does not see `busy`. So this must be called after
// the worker has started, and after rate_worker has been cleared at the end; otherwise the fields
// get the wrong state.
void StatementDialog::set_busy(bool busy) {
    list->setEnabled(!busy);
    for (QPushButton* each : {add_button, remove_button, rates_button})
        each->setEnabled(!busy && !approving);
    save_button->setEnabled(!busy && page_ready_);
    fill_fields();
}

void StatementDialog::get_rates() {
    if (rate_running()) return;
    save_current();
    rates_running_ = true;
    jobs.run<RatedTransactions>(
        this,
        [copies = transactions, cache = cache_path, given = settings](const JobControl& control) {
            return look_up_rates(copies, cache, given, control.cancelled);
        },
        [this](JobOutcome<RatedTransactions> outcome) {
            rates_running_ = false;
            // A stopped lookup changes nothing; the lookup turns its own failures into a message.
            if (outcome.value) {
                rates_ready(outcome.value->transactions, outcome.value->message);
            } else {
                set_busy(false);
                if (!outcome.failure.isEmpty()) note->setText(outcome.failure);
            }
        });
    set_busy(true);
    note->setText(
        QStringLiteral("Getting public ECB rates. Only dates are sent; statement content stays here."));
}

void StatementDialog::rates_ready(const std::vector<Receipt>& rated, const QString& message) {
    for (const Receipt& copy : rated) {
        if (Receipt* t = find_transaction(copy.id)) {
            t->fx_rate = copy.fx_rate;
            t->fx_date = copy.fx_date;
            t->fx_source = copy.fx_source;
        }
    }
    set_busy(false);
    update_rate_note();
    note->setText(message);
}

void StatementDialog::accept() {
    if (rate_running()) {
        note->setText(QStringLiteral("Wait for the historical-rate lookup to finish."));
        return;
    }
    if (!page_ready_) {
        note->setText(QStringLiteral("Preparing the page…"));
        return;
    }
    // Takes in a field whose editing has not ended yet, before anything is checked or signed.
    save_current();
    statement.account_holder = holder_edit->text().trimmed();
    if (!approving) {
        QDialog::accept();
        return;
    }
    try {
        const std::vector<BankMatch> current_matches = matches();
        validate_statement(statement, current_matches, false);
        // Approval requires the output view. With it off, the first click only turns it on, which
        // redraws the page with the masks burnt in, and the second click approves.
        if (!output_box->isChecked()) {
            output_box->setChecked(true);
            note->setText(QStringLiteral(
                "Inspect the output with your manual redactions, then click Approve this page again."));
            return;
        }
        // The signature covers the statement, its matches and the digest of the image read at
        // opening. It is added once, so approving the same state again does not make the list
        // grow.
        const QString digest = review_signature(statement, current_matches, image_sha256_);
        if (!statement.redaction_reviews.contains(digest)) statement.redaction_reviews << digest;
    } catch (const std::exception& error) {
        // Only expected problems are shown as a message, with the dialog left open. Any other
        // exception is passed on.
        if (!dynamic_cast<const UserError*>(&error) && !dynamic_cast<const FileError*>(&error) &&
            !dynamic_cast<const std::filesystem::filesystem_error*>(&error))
            throw;
        prompts().information(this, QStringLiteral("Check statement details"),
                              QString::fromUtf8(error.what()));
        return;
    }
    QDialog::accept();
}

// QDialog's accept() and reject() both end here, so the rate check applies to either. The question
// about drawn work is asked only on rejection, and only when the boxes differ from those at
// opening.
void StatementDialog::done(int result) {
    if (rate_running()) {
        note->setText(QStringLiteral("Wait for the historical-rate lookup to finish."));
        return;
    }
    // Cancel, Escape and the close button would throw away what was drawn: only after asking.
    if (result == QDialog::Rejected && drawn_work() != drawn_at_open_ &&
        !prompts().confirm(this, QStringLiteral("Discard your changes?"),
                           QStringLiteral("The masks, row boxes and account-holder boxes you drew in this "
                                          "window will be lost."),
                           QStringLiteral("Discard")))
        return;
    QDialog::done(result);
}

void StatementDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (zoom_mode != Zoom::Fixed) QTimer::singleShot(0, this, [this] { fit_canvas(); });
}

void StatementDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first showing fits the page and scrolls to the selected row, since the viewport has
    // no real size before that. Later showings keep the position the user left.
    if (shown_) return;
    shown_ = true;
    QTimer::singleShot(0, this, [this] {
        fit_canvas();
        scroll_to_selected();
    });
}

}  // namespace pellory

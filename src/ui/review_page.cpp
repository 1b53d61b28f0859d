#include "ui/review_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank_groups.h"
#include "evidence/duplicates.h"
#include "evidence/pair_returns.h"
#include "evidence/pairing.h"
#include "ui/bank_row_images.h"
#include "ui/card_picker.h"
#include "ui/image_panel.h"
#include "ui/image_tools.h"
#include "ui/prompts.h"
#include "ui/session.h"
#include "ui/widgets.h"
#include "ui/window_services.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

const QString NO_SELECTION = QStringLiteral("Select an item to check its details.");

}  // namespace

ReviewPage::ReviewPage(Session& records, WindowServices& window) : session(records), services(window) {
    connect(&session, &Session::changed, this, [this] {
        if (!committing_) refresh();
    });
    connect(&session, &Session::replaced, this, [this] { records_replaced(); });
    row_images = new BankRowImages(this);
    connect(row_images, &BankRowImages::ready, this,
            [this](const QStringList& ids) { row_images_ready(ids); });
    tools = new ImageTools(session, services, *this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 18, 8, 8);

    auto* top = new QHBoxLayout;
    summary = label(QStringLiteral("Review purchases"), QStringLiteral("heading"));
    top->addWidget(summary, 1);
    filter = new QComboBox;
    filter->addItems(REVIEW_FILTERS);
    connect(filter, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    top->addWidget(filter);
    add_button = button(QStringLiteral("Add files"), [this] { emit add_files_asked(); });
    top->addWidget(add_button);
    photo_button = button(QStringLiteral("Take photo"), [this] { emit photo_asked(); });
    top->addWidget(photo_button);
    outer->addLayout(top);

    splitter = new QSplitter(Qt::Horizontal);
    table = new QTableWidget(0, 4);
    table->setHorizontalHeaderLabels({QStringLiteral("Status"), QStringLiteral("Seller / source"),
                                      QStringLiteral("Date"), QStringLiteral("Total €")});
    table->setToolTip(QStringLiteral(
        "Paired card slips appear beside their purchase. Unpaired card slips appear in this list."));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = table->horizontalHeader();
    header->setMinimumSectionSize(82);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    // Column widths are measured on the first rows only, so a long list refreshes quickly.
    header->setResizeContentsPrecision(200);
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] { select_item(); });
    splitter->addWidget(table);

    auto* panel = new QWidget;
    panel->setMinimumWidth(680);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    details = build_details();
    detail_scroll = scroll_page(details);
    // The details always fit the panel's width beside the vertical scroll bar, so no horizontal bar shows
    // when a long record brings the vertical one.
    detail_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel->setMinimumWidth(std::max(
        panel->minimumWidth(),
        details->minimumSizeHint().width() + detail_scroll->verticalScrollBar()->sizeHint().width()));
    panel_layout->addWidget(detail_scroll, 1);
    auto* actions = new QHBoxLayout;
    // Wide enough for both of its texts, so it neither clips "Restore item" nor moves its neighbours.
    ignore_button = button(QStringLiteral("Restore item"), [this] { ignore(); });
    ignore_button->ensurePolished();
    ignore_button->setMinimumWidth(ignore_button->sizeHint().width());
    ignore_button->setText(QStringLiteral("Ignore item"));
    duplicate_button = button(QStringLiteral("This is a separate purchase"), [this] { clear_duplicate(); });
    confirm_button = button(
        QStringLiteral("Confirm and next"), [this] { confirm(); }, true);
    actions->addWidget(ignore_button);
    actions->addWidget(duplicate_button);
    actions->addStretch(1);
    actions->addWidget(confirm_button);
    panel_layout->addLayout(actions);
    splitter->addWidget(panel);
    splitter->setSizes({510, 770});
    splitter->setStretchFactor(1, 1);
    outer->addWidget(splitter, 1);

    // Controls that come and go with the record keep their place, so nothing moves under the pointer
    // between two clicks of one review.
    for (QWidget* keeps_place :
         {static_cast<QWidget*>(statement_button), static_cast<QWidget*>(evidence_list),
          static_cast<QWidget*>(duplicate_button)}) {
        QSizePolicy policy = keeps_place->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        keeps_place->setSizePolicy(policy);
    }

    QList<QWidget*> editing;
    for (QLineEdit* field : fields)
        editing << field;
    editing << evidence_list;
    previews = new PreviewController(&services.frame(), {receipt_panel, picker}, editing);
    clear_details();
}

ReviewPage::~ReviewPage() = default;

QWidget* ReviewPage::image_column(const ImageSide side, const QString& title, ImagePanel* panel,
                                  QVBoxLayout*& column) {
    auto* holder = new QWidget;
    column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(panel, 1);
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    struct Tool {
        ImageAction action;
        const char* caption;
        int row, col, span;
    };
    static const Tool TOOLS[] = {{ImageAction::Rotate, "Rotate", 0, 0, 2},
                                 {ImageAction::Crop, "Split / crop", 0, 2, 2},
                                 {ImageAction::Text, "Read text", 0, 4, 2},
                                 {ImageAction::Attach, "Attach a page", 1, 0, 3},
                                 {ImageAction::Pages, "View all pages", 1, 3, 3}};
    for (const Tool& tool : TOOLS) {
        const QString caption = QString::fromUtf8(tool.caption);
        QPushButton* tool_button =
            button(caption, [this, side, action = tool.action] { image_tool(side, action); });
        tool_button->setToolTip(caption + QStringLiteral(": ") + title.toLower());
        grid->addWidget(tool_button, tool.row, tool.col, 1, tool.span);
        image_buttons[to_text(side)][to_text(tool.action)] = tool_button;
    }
    column->addLayout(grid);
    return holder;
}

QWidget* ReviewPage::build_details() {
    auto* area = new QWidget;
    auto* layout = new QVBoxLayout(area);
    source_line = label(NO_SELECTION, QStringLiteral("muted"));
    source_line->setTextFormat(Qt::RichText);
    source_line->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(source_line, &QLabel::linkActivated, this, [this](const QString& link) { open_original(link); });
    layout->addWidget(source_line);

    receipt_panel = new ImagePanel(QStringLiteral("VAT receipt preview"));
    picker = new CardPicker;
    connect(picker, &CardPicker::selected, this, [this](const QString& id) { select_browsed_card(id); });
    connect(picker, &CardPicker::unpair_requested, this, [this] { unpair_evidence(); });
    connect(picker, &CardPicker::browsing_changed, this, [this](bool open) { expand_card_picker(open); });
    picker->bank_list->image_pending = [this](const QString& id) { return row_images->pending(id); };
    auto* images = new QHBoxLayout;
    images->addWidget(
        image_column(ImageSide::Receipt, QStringLiteral("Selected receipt"), receipt_panel, receipt_column),
        1);
    images->addWidget(
        image_column(ImageSide::Proof, QStringLiteral("Matched payment evidence"), picker, proof_column), 1);
    // The panels ignore their images' sizes; this height keeps the small print readable beside the fields.
    receipt_panel->setMinimumHeight(340);
    picker->setMinimumHeight(340);
    layout->addLayout(images);

    statement_button =
        button(QStringLiteral("Statement details and redactions"), [this] { emit statement_asked(); });
    layout->addWidget(statement_button);

    auto* grid = new QGridLayout;
    const QStringList captions = {"Legal company name", "Invoice / receipt number", "Invoice date",
                                  "Total including VAT (€)", "VAT amount only (€)"};
    for (int i = 0; i < REVIEW_FIELDS.size(); ++i) {
        auto* field = new QLineEdit;
        field->setAccessibleName(captions[i]);
        if (REVIEW_FIELDS[i] == QStringLiteral("date"))
            field->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
        connect(field, &QLineEdit::editingFinished, this, [this] { save_current(); });
        fields[REVIEW_FIELDS[i]] = field;
        const int row = i < 3 ? 0 : 2, col = i < 3 ? i : i - 3;
        grid->addWidget(label(captions[i]), row, col);
        grid->addWidget(field, row + 1, col);
    }
    for (int col = 0; col < 3; ++col)
        grid->setColumnStretch(col, 1);
    layout->addLayout(grid);

    layout->addWidget(label(QStringLiteral("Item type")));
    auto* kinds = new QGridLayout;
    kind_group_ = new QButtonGroup(this);
    const QList<QPair<Kind, QString>> kind_captions = {{Kind::Purchase, "Purchase / VAT invoice"},
                                                       {Kind::Card, "Card receipt"},
                                                       {Kind::Support, "Supporting page"},
                                                       {Kind::Statement, "Bank statement"}};
    for (int i = 0; i < kind_captions.size(); ++i) {
        const Kind kind = kind_captions[i].first;
        QPushButton* choice = button(kind_captions[i].second, [this, kind] { kind_changed(kind); });
        choice->setCheckable(true);
        kind_group_->addButton(choice);
        kind_buttons[to_text(kind)] = choice;
        kinds->addWidget(choice, i / 2, i % 2);
    }
    kinds->setColumnStretch(0, 1);
    kinds->setColumnStretch(1, 1);
    layout->addLayout(kinds);

    layout->addWidget(label(QStringLiteral("Card receipt or bank transaction / proof of purchase")));
    auto* proofs = new QHBoxLayout;
    proof_group_ = new QButtonGroup(this);
    struct ProofCaption {
        Pairing state;
        QString caption, tip;
    };
    const QList<ProofCaption> proof_captions = {
        {Pairing::Paired, "Match payment evidence",
         "Use a card slip or an associated bank statement transaction."},
        {Pairing::Exempt, "No card receipt needed",
         "The VAT invoice already has purchaser name or card details. No additional slip is required."},
        {Pairing::UseAlone, "Use without a card receipt",
         "The expected slip is missing. Include this purchase anyway."}};
    for (const ProofCaption& proof : proof_captions) {
        QPushButton* choice = button(proof.caption, [this, state = proof.state] { proof_changed(state); });
        choice->setCheckable(true);
        choice->setToolTip(proof.tip);
        proof_group_->addButton(choice);
        proof_buttons[to_text(proof.state)] = choice;
        proofs->addWidget(choice, 1);
    }
    layout->addLayout(proofs);

    // Pairing moves evidence away from other purchases: only an opened and picked entry may change it.
    evidence_list = new PickOnlyComboBox;
    evidence_list->setFocusPolicy(Qt::StrongFocus);
    evidence_list->setAccessibleName(QStringLiteral("Payment evidence"));
    evidence_list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    evidence_list->setMinimumContentsLength(30);
    connect(evidence_list, &QComboBox::currentIndexChanged, this, [this] { pair_changed(); });
    layout->addWidget(evidence_list);
    notice_label = label(QString(), QStringLiteral("notice"));
    found_label = label(QString(), QStringLiteral("muted"));
    notes_label = label(QString(), QStringLiteral("warning"));
    layout->addWidget(notice_label);
    layout->addWidget(found_label);
    layout->addWidget(notes_label);
    layout->addStretch(1);
    return area;
}

// Looks the id up afresh on each call and gives null when nothing is selected. Handlers call it
// again after save_current or a prompt instead of trusting a pointer fetched earlier.
Receipt* ReviewPage::current() {
    return selected.isEmpty() ? nullptr : session.find(selected);
}

// The ids come in the order shown, so they hold only the records that pass the current filter.
// refresh stores the id in each cell; column 0 is the one read here.
QStringList ReviewPage::table_ids() const {
    QStringList ids;
    ids.reserve(table->rowCount());
    for (int row = 0; row < table->rowCount(); ++row)
        if (QTableWidgetItem* item = table->item(row, 0)) ids << item->data(Qt::UserRole).toString();
    return ids;
}

// An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
// states are set. A null target matches no button and leaves the whole group unchecked.
void ReviewPage::set_checked(QButtonGroup* group, QPushButton* target) {
    group->setExclusive(false);
    for (QAbstractButton* each : group->buttons())
        each->setChecked(each == target);
    group->setExclusive(true);
}

void ReviewPage::refresh() {
    const QString remembered = selected;
    const std::vector<ReviewRow> rows = review_rows(session.receipts, filter->currentIndex());
    summary->setText(ready_summary(session.receipts));
    int chosen = rows.empty() ? -1 : 0;
    {
        const QSignalBlocker blocker(table);
        table->setUpdatesEnabled(false);
        // Columns sized to their contents would be measured again for every item set; they are measured once
        // after the table is filled.
        QHeaderView* header = table->horizontalHeader();
        for (const int col : {0, 2, 3})
            header->setSectionResizeMode(col, QHeaderView::Interactive);
        table->clearContents();
        table->setRowCount(static_cast<int>(rows.size()));
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const ReviewRow& row = rows[static_cast<size_t>(i)];
            const QString texts[] = {row.status, row.title, row.date, row.total};
            for (int col = 0; col < 4; ++col) {
                auto* item = new QTableWidgetItem(texts[col]);
                item->setData(Qt::UserRole, row.id);
                item->setToolTip(row.tooltip);
                if (col == 0) item->setForeground(QColor(row.color));
                table->setItem(i, col, item);
            }
            if (row.id == remembered) chosen = i;
        }
        if (chosen >= 0)
            table->selectRow(chosen);
        else
            table->clearSelection();
        for (const int col : {0, 2, 3})
            header->setSectionResizeMode(col, QHeaderView::ResizeToContents);
        table->setUpdatesEnabled(true);
    }
    if (chosen >= 0) {
        select_item();
    } else {
        selected.clear();
        clear_details();
    }
}

// Puts the page in its state without a record. updating is held throughout, so emptying the
// evidence list does not reach pair_changed.
void ReviewPage::clear_details() {
    updating = true;
    details->setEnabled(false);
    source_line->setText(NO_SELECTION);
    for (QLineEdit* field : fields)
        field->clear();
    evidence_list->clear();
    notice_label->clear();
    found_label->clear();
    notes_label->clear();
    notes_label->hide();
    set_checked(kind_group_, nullptr);
    set_checked(proof_group_, nullptr);
    receipt_panel->show_path(QString());
    picker->set_context(QString(), QString(), {}, false, QStringLiteral("No matching card slip found yet"));
    statement_button->hide();
    confirm_button->setEnabled(false);
    ignore_button->setEnabled(false);
    duplicate_button->setEnabled(false);
    duplicate_button->hide();
    if (tools) tools->update_buttons();
    updating = false;
}

void ReviewPage::select_item() {
    const int row = table->currentRow();
    QTableWidgetItem* item = row >= 0 ? table->item(row, 0) : nullptr;
    if (!item) return;
    const QString id = item->data(Qt::UserRole).toString();
    if (id != preview_receipt_id) {
        previews->close_all();
        preview_receipt_id = id;
    }
    if (!selected.isEmpty() && selected != id) save_current(false);
    selected = id;
    Receipt* found = current();
    if (!found) return;
    const Receipt& r = *found;
    updating = true;
    const RecordIndex index(session.receipts);

    details->setEnabled(!r.exported);

    // Source line, with the evidence's source under it.
    QString source = QStringLiteral("<a href=\"original\">") +
                     (r.source.isEmpty() ? QStringLiteral("Original image") : r.source.toHtmlEscaped()) +
                     QStringLiteral("</a> · page ") + QString::number(r.page);
    if (!r.images.isEmpty()) source += QStringLiteral(" · %1 attached pages").arg(r.images.size() + 1);
    source += QStringLiteral(" · click or drag to magnify · scroll over the callout to zoom");
    const Receipt* evidence = is_paired(r) && !r.pair_id.isEmpty() ? index.find(r.pair_id) : nullptr;
    if (evidence && !evidence->source.isEmpty())
        source += QStringLiteral("<br>Payment evidence: <a href=\"proof\">") +
                  evidence->source.toHtmlEscaped() + QStringLiteral("</a> · page ") +
                  QString::number(evidence->page);
    else
        source += QStringLiteral("<br>&nbsp;");  // keeps the evidence line's place, so the fields stay put
    source_line->setText(source);

    receipt_panel->show_path(r.image);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        it.value()->setText(review_field(*found, it.key()));
        it.value()->setEnabled(!is_statement(r));
    }

    set_checked(kind_group_, kind_buttons.value(kind_word(r), kind_buttons.value(QStringLiteral("support"))));
    const QString proof_state = shown_proof_state(r);
    set_checked(proof_group_, proof_buttons.value(proof_state));
    for (QPushButton* choice : proof_buttons)
        choice->setEnabled(is_purchase(r) && !r.ignored);

    evidence_list->clear();
    if (is_purchase(r)) {
        for (const EvidenceChoice& choice : evidence_choices(r, index)) {
            evidence_list->addItem(choice.text, QStringList{choice.state, choice.id});
            evidence_list->setItemData(evidence_list->count() - 1, choice.tooltip, Qt::ToolTipRole);
        }
        evidence_list->setCurrentIndex(pair_index(pairing_word(r), r.pair_id));
    }
    evidence_list->setEnabled(is_purchase(r) && !r.ignored);
    evidence_list->setVisible(is_purchase(r) && proof_state == QStringLiteral("paired"));

    statement_button->setVisible(is_statement(r) || (is_purchase(r) && evidence && is_bank(*evidence)));

    const bool has_evidence = evidence != nullptr;
    QString matched;
    if (evidence && !evidence->ignored)
        matched = is_bank(*evidence) ? bank_row_image(evidence->id) : evidence->image;
    QString empty = QStringLiteral("No matching card slip found yet");
    if (r.pairing == Pairing::Exempt) empty = QStringLiteral("No card slip needed: proof is on this invoice");
    if (r.pairing == Pairing::UseAlone) empty = QStringLiteral("Included without a card slip");
    if (matched.isEmpty() && evidence && is_bank(*evidence) && row_images->pending(evidence->id))
        empty = QStringLiteral("Preparing the bank row image…");
    const bool browsable = is_active_purchase(r) && !has_evidence;
    picker->set_context(
        r.id, matched, browsable ? card_entries(index, &search_memo_) : std::vector<EvidenceEntry>{},
        browsable, empty, browsable ? bank_picker_rows() : std::vector<EvidenceEntry>{},
        [this](const QString& transaction) { return bank_row_image(transaction); },
        is_active_purchase(r) && has_evidence);

    notice_label->setText(match_notice(r, index));
    const QString found_text = evidence_found(r);
    found_label->setText(found_text);
    found_label->setVisible(!found_text.isEmpty());
    const QString notes = review_notes(r);
    notes_label->setText(notes);
    notes_label->setVisible(!notes.isEmpty());

    ignore_button->setText(r.ignored ? QStringLiteral("Restore item") : QStringLiteral("Ignore item"));
    ignore_button->setEnabled(!r.exported);
    duplicate_button->setVisible(!r.duplicate_of.isEmpty());
    duplicate_button->setEnabled(!r.exported);
    confirm_button->setEnabled(is_active_purchase(r));
    if (tools) tools->update_buttons();
    updating = false;
}

void ReviewPage::image_tool(const ImageSide side, const ImageAction action) {
    if (!tools || updating) return;
    switch (action) {
        case ImageAction::Rotate:
            return tools->rotate(side);
        case ImageAction::Crop:
            return tools->crop(side);
        case ImageAction::Text:
            return tools->show_text(side);
        case ImageAction::Attach:
            return tools->attach_page(side);
        case ImageAction::Pages:
            return tools->view_pages(side);
    }
}

bool ReviewPage::save_current(bool again) {
    if (updating) return false;
    Receipt* r = current();
    if (!r || r->exported) return false;
    // Only what the user typed is written back: a field still showing what was loaded into it never
    // overwrites a record that changed elsewhere since.
    QMap<QString, QString> typed;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!it.value()->isModified()) continue;
        it.value()->setModified(false);
        typed.insert(it.key(), it.value()->text());
    }
    if (!edit_fields(session.receipts, session.separate, r->id, typed)) return false;
    commit();
    if (again) refresh();
    return true;
}

void ReviewPage::kind_changed(const Kind kind) {
    if (updating || !current()) return;
    save_current(false);
    Receipt* r = current();
    if (!r || r->kind == kind) return;
    if (const std::optional<Notice> refused = change_kind(session.receipts, session.separate, r->id, kind)) {
        prompts().information(&services.frame(), refused->title, refused->text);
        refresh();
        return;
    }
    commit();
    refresh();
}

QStringList ReviewPage::onward_review_ids() const {
    // The qualified name is needed because the member hides the free function of the same name.
    return pellory::onward_review_ids(table_ids(), selected);
}

// Moves to the first pending record among the given ids and returns whether there was one. It sets
// only the id and leaves it to refresh to find the row; with nothing pending, the selection stays
// where it was.
bool ReviewPage::advance_review(const QStringList& onward) {
    const RecordIndex index(session.receipts);
    const QString next = first_pending(onward, index);
    if (!next.isEmpty()) selected = next;
    refresh();
    if (table->currentItem()) table->scrollToItem(table->currentItem());
    return !next.isEmpty();
}

void ReviewPage::confirm() {
    if (!current()) return;
    const QStringList onward = onward_review_ids();
    const bool changed = save_current(false);
    Receipt* r = current();
    if (!r || !is_active_purchase(*r)) return;
    const QStringList problems = r->problems();
    if (!problems.isEmpty()) {
        if (changed) refresh();
        prompts().information(&services.frame(), QStringLiteral("Check these details"),
                              problems.join(QStringLiteral("\n")));
        return;
    }
    // A pair whose totals or dates disagree is looked at once more before it counts.
    const QStringList doubts = pair_doubts(*r, RecordIndex(session.receipts));
    if (!doubts.isEmpty()) {
        if (changed) refresh();
        const bool sure = prompts().confirm(
            &services.frame(), QStringLiteral("Check this match"),
            doubts.join(QStringLiteral("\n")) +
                QStringLiteral("\n\nConfirm this purchase with this payment evidence anyway?"),
            QStringLiteral("Confirm anyway"));
        if (!sure) return;
        r = current();
        if (!r || !is_active_purchase(*r)) return;
    }
    r->confirmed = true;
    commit();
    if (!advance_review(onward))
        services.set_status(QStringLiteral(
            "All purchases are reviewed. Check any remaining supporting pages, then create your files."));
}

void ReviewPage::ignore() {
    if (!current()) return;
    const QStringList onward = onward_review_ids();
    save_current(false);
    Receipt* r = current();
    if (!r) return;
    const std::optional<bool> now_ignored = toggle_ignore(session.receipts, session.separate, r->id);
    if (!now_ignored) return;
    commit();
    if (*now_ignored)
        advance_review(onward);
    else
        refresh();
}

void ReviewPage::clear_duplicate() {
    Receipt* r = current();
    if (!r || r->exported) return;
    save_current(false);
    r = current();
    if (!r || !pellory::clear_duplicate(session.receipts, session.separate, r->id)) return;
    commit();
    refresh();
}

void ReviewPage::commit() {
    const QScopedValueRollback hold(committing_, true);
    session.commit();
}

// Goes back to the first filter entry after the records were exchanged. The filter's signal is
// blocked so that only the one refresh below runs.
void ReviewPage::records_replaced() {
    {
        const QSignalBlocker hold(filter);
        filter->setCurrentIndex(0);
    }
    refresh();
}

void ReviewPage::leave() {
    save_current();
    picker->dismiss();
}

void ReviewPage::open_original(const QString& link) {
    const Receipt* r = current();
    if (!r) return;
    if (link == QStringLiteral("proof"))
        r = is_paired(*r) && !r->pair_id.isEmpty() ? session.find(r->pair_id) : nullptr;
    if (!r) return;
    QString file;
    QStringList tries = {r->source_path};
    if (!r->source.isEmpty()) {
        tries << path_text(session.store->work / to_path(r->source));
        for (const QString& remembered : session.imported)
            if (QFileInfo(remembered).fileName() == r->source) tries << remembered;
    }
    for (const QString& path : tries) {
        if (file_exists(path)) {
            file = path;
            break;
        }
    }
    if (file.isEmpty() && r->source_path.isEmpty() && file_exists(r->original)) file = r->original;
    if (file.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        prompts().information(
            &services.frame(), QStringLiteral("Original file unavailable"),
            QStringLiteral("The original file was moved or could not be opened. The saved receipt "
                           "preview is still available."));
}

}  // namespace pellory

#include "ui/review_page.h"

// The evidence side of the review page: the proof buttons and the evidence list, the picker's choices, and
// the full-screen layout of both previews while the picker is open.

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/errors.h"
#include "evidence/pair_returns.h"
#include "evidence/pairing.h"
#include "ui/bank_row_images.h"
#include "ui/card_picker.h"
#include "ui/image_panel.h"
#include "ui/prompts.h"
#include "ui/session.h"
#include "ui/widgets.h"
#include "ui/window_services.h"

namespace pellory {

namespace {

// The shown name of a purchase in messages: its company or source, " / ", its invoice number.
QString purchase_name(const Receipt& r) {
    return (r.company.isEmpty() ? r.source : r.company) + QStringLiteral(" / ") + r.invoice;
}

}  // namespace

void ReviewPage::proof_changed(const Pairing state) {
    if (updating) return;
    Receipt* r = current();
    if (!r) return;
    if (state == Pairing::Paired) {
        if (is_paired(*r)) return;
        apply_pair_choice(Pairing::Unresolved);
        return;
    }
    apply_pair_choice(state);
}

void ReviewPage::pair_changed() {
    if (updating || !current()) return;
    const QStringList choice = evidence_list->currentData().toStringList();
    if (choice.size() != 2) return;
    apply_pair_choice(pairing_from_text(choice[0]).value_or(Pairing::Unresolved), choice[1]);
}

void ReviewPage::select_browsed_card(const QString& card_id) {
    Receipt* r = current();
    if (!r || picker->owner_id != r->id) return;
    save_current(false);
    r = current();
    if (!r) return;
    const RecordIndex index(session.receipts);
    bool offered = card_id == r->pair_id && !card_id.isEmpty();
    for (const Receipt* card : unpaired_cards(index))
        offered = offered || card->id == card_id;
    if (!offered) {
        for (const EvidenceEntry& row : bank_picker_rows())
            if (row.id == card_id && row.available) offered = true;
    }
    if (!offered) {
        refresh();
        services.set_status(
            QStringLiteral("That payment evidence is no longer available. Choose another unassigned item."));
        return;
    }
    apply_pair_choice(Pairing::Paired, card_id);
}

void ReviewPage::apply_pair_choice(const Pairing chosen, const QString& card_id) {
    save_current(false);
    Receipt* r = current();
    if (!r) return;
    std::vector<Receipt*> displaced;
    std::vector<TakenEvidence> taking =
        chosen == Pairing::Paired ? holders_of(session.receipts, *r, card_id) : std::vector<TakenEvidence>{};
    try {
        displaced = choose_pair(session.receipts, *r, chosen, card_id);
    } catch (const UserError& error) {
        prompts().information(&services.frame(), QStringLiteral("Check this card receipt"),
                              QString::fromUtf8(error.what()));
        refresh();
        return;
    }
    QStringList names;
    for (const Receipt* other : displaced)
        names << purchase_name(*other);
    // Evidence this choice released goes back to the purchase it was once taken from.
    taken_.insert(taken_.end(), taking.begin(), taking.end());
    if (!give_back(session.receipts, taken_).isEmpty()) auto_pair(session.receipts);
    picker->dismiss();
    commit();
    refresh();
    services.set_status(
        names.isEmpty()
            ? QStringLiteral("Pairing updated. Any released card slip is available to other purchases.")
            : QStringLiteral("Card moved to this purchase. ") + names.join(QStringLiteral(", ")) +
                  QStringLiteral(" was rematched where possible and needs review again."));
}

void ReviewPage::unpair_evidence() {
    if (updating) return;
    Receipt* r = current();
    if (!r || picker->owner_id != r->id || !is_active_purchase(*r) || !is_paired(*r)) return;
    save_current(false);
    r = current();
    try {
        clear_pair(*r);
    } catch (const UserError& error) {
        prompts().information(&services.frame(), QStringLiteral("Check this card receipt"),
                              QString::fromUtf8(error.what()));
        return;
    }
    picker->close_callout();
    commit();
    refresh();
    services.set_status(
        QStringLiteral("Payment evidence unpaired. Click the empty preview to choose another match."));
}

int ReviewPage::pair_index(const QString& state, const QString& rid) const {
    for (int i = 0; i < evidence_list->count(); ++i) {
        const QStringList choice = evidence_list->itemData(i).toStringList();
        if (choice.size() == 2 && choice[0] == state && choice[1] == rid) return i;
    }
    return 0;
}

std::vector<EvidenceEntry> ReviewPage::bank_picker_rows() {
    return pellory::bank_picker_rows(session.receipts, &search_memo_);
}

QString ReviewPage::bank_row_image(const QString& transaction_id) {
    const Receipt* transaction = session.find(transaction_id);
    if (!transaction) return {};
    const Receipt* statement = session.find(transaction->statement_id);
    if (!statement) return {};
    return row_images->path(*transaction, *statement, session.store->cache);
}

void ReviewPage::row_images_ready(const QStringList& transaction_ids) {
    picker->bank_list->images_ready(transaction_ids);
    // The proof preview of the purchase on show waits for its transaction's row.
    const Receipt* r = current();
    if (r && is_paired(*r) && !picker->browsing && picker->owner_id == r->id &&
        transaction_ids.contains(r->pair_id))
        picker->show_path(bank_row_image(r->pair_id));
}

void ReviewPage::expand_card_picker(bool expanded) {
    if (expanded == restore.has_value()) return;
    QWidget& frame = services.frame();
    const bool receipt_loupe = receipt_panel->callout && receipt_panel->callout->isVisible();
    const bool proof_loupe = picker->callout && picker->callout->isVisible();
    if (expanded) {
        restore = PickerRestore{frame.windowState(), frame.geometry(), frame.normalGeometry(),
                                frame.minimumSize(), detail_scroll->verticalScrollBar()->value()};
        if (!picker_workspace) {
            picker_workspace = new QWidget;
            auto* columns = new QHBoxLayout(picker_workspace);
            columns->setContentsMargins(12, 12, 12, 12);
            columns->setSpacing(12);
            for (const QString& heading :
                 {QStringLiteral("Purchase / VAT invoice"), QStringLiteral("Choose payment evidence")}) {
                auto* column = new QVBoxLayout;
                column->addWidget(label(heading, QStringLiteral("heading")));
                columns->addLayout(column, 1);
            }
            services.workspace_stack().addWidget(picker_workspace);
        }
        auto* columns = static_cast<QHBoxLayout*>(picker_workspace->layout());
        static_cast<QVBoxLayout*>(columns->itemAt(0)->layout())->addWidget(receipt_panel, 1);
        static_cast<QVBoxLayout*>(columns->itemAt(1)->layout())->addWidget(picker, 1);
        services.workspace_stack().setCurrentWidget(picker_workspace);
        frame.setMinimumSize(0, 0);
        frame.showFullScreen();
    } else {
        const PickerRestore before = *restore;
        restore.reset();
        receipt_column->insertWidget(0, receipt_panel, 1);
        proof_column->insertWidget(0, picker, 1);
        services.workspace_stack().setCurrentIndex(0);
        frame.setMinimumSize(before.minimum_size);
        if (!(before.state & Qt::WindowFullScreen)) {
            frame.showNormal();
            if (before.state & Qt::WindowMaximized)
                frame.setGeometry(before.normal_geometry);
            else
                frame.setGeometry(before.geometry);
        }
        frame.setWindowState(before.state);
        details->layout()->activate();
        detail_scroll->widget()->adjustSize();
        detail_scroll->verticalScrollBar()->setValue(before.scroll);
    }
    if (services.workspace_stack().layout()) services.workspace_stack().layout()->activate();
    receipt_panel->show();
    picker->show();
    for (const auto& [panel, visible] :
         {std::pair<ImagePanel*, bool>{receipt_panel, receipt_loupe}, {picker, proof_loupe}}) {
        if (visible && panel->isVisible() && panel->callout) {
            panel->callout->show();
            panel->callout->raise();
        }
        panel->refresh();
    }
    picker->setFocus(Qt::OtherFocusReason);
}

}  // namespace pellory

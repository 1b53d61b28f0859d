#pragma once

// The rules of the review page that need no widget: which records the table shows and in what order, the
// status of each, the review order, the texts of the evidence choices and notices, the unpaired card slips
// and the bank rows the picker offers. All of it reads the record list; nothing here changes a record.

#include <QHash>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

#include "core/models.h"
#include "evidence/evidence_search.h"
#include "evidence/review_actions.h"

namespace pellory {

// The stored word of a record's kind and pairing.
inline QString kind_word(const Receipt& r) {
    return to_text(r.kind);
}
inline QString pairing_word(const Receipt& r) {
    return to_text(r.pairing);
}
// The pairing state shown by the evidence buttons: "exempt" and "use_alone" as they are, else "paired".
QString shown_proof_state(const Receipt& r);

// Entries of the filter list, by index.
inline const QStringList REVIEW_FILTERS = {"All items",     "Needs review",     "Purchases",
                                           "Card receipts", "Supporting pages", "Ignored",
                                           "Exported",      "Bank statements"};

// Who holds each piece of evidence: evidence id -> the non-ignored paired purchase that names it (a later
// purchase wins), and the index of every record by id. Built once per refresh.
struct RecordIndex {
    explicit RecordIndex(const std::vector<Receipt>& receipts);
    const Receipt* find(const QString& id) const;
    const Receipt* owner(const QString& evidence_id) const;

    const std::vector<Receipt>& receipts;
    QHash<QString, const Receipt*> by_id;
    QHash<QString, const Receipt*> owners;
};

// The text of the "Status" column and its colour.
QString item_status(const Receipt& r, const RecordIndex& index);
QString status_color(const Receipt& r);

// One row of the review table.
struct ReviewRow {
    QString id;
    QString status;
    QString color;
    QString title;
    QString date;
    QString total;
    QString tooltip;
};
// The rows shown under the filter, in display order.
std::vector<ReviewRow> review_rows(const std::vector<Receipt>& receipts, int filter);
// "R of P purchases ready".
QString ready_summary(const std::vector<Receipt>& receipts);

// The ids after `selected` in display order, wrapping to the top and leaving `selected` out; all of them when
// `selected` is not among them.
QStringList onward_review_ids(const QStringList& ids, const QString& selected);
// The first of `ids` that is still a purchase neither ignored, exported nor confirmed; empty for none.
QString first_pending(const QStringList& ids, const RecordIndex& index);

// Card slips neither ignored, exported nor held by a non-ignored paired purchase, in review order.
std::vector<const Receipt*> unpaired_cards(const RecordIndex& index);

// Texts of one piece of evidence in the evidence list and the picker.
QString card_title(const Receipt& card);
QString bank_choice_title(const Receipt& transaction);
// " ≈ €<amount>" or " · no EUR estimate" for a USD transaction; empty otherwise.
QString euro_estimate_text(const Receipt& transaction);

// One entry of the evidence list: the state and evidence id it applies, its text and tooltip.
struct EvidenceChoice {
    QString state;
    QString id;
    QString text;
    QString tooltip;
};
std::vector<EvidenceChoice> evidence_choices(const Receipt& purchase, const RecordIndex& index);

// Normalised search texts by their raw text, so that showing the next purchase does not normalise every slip
// and row again.
using SearchMemo = QHash<QString, QString>;

// The picker's card entries for the unpaired slips.
std::vector<EvidenceEntry> card_entries(const RecordIndex& index, SearchMemo* memo = nullptr);
// One entry per bank transaction of an active statement page, statement by statement and top to bottom.
std::vector<EvidenceEntry> bank_picker_rows(const std::vector<Receipt>& receipts, SearchMemo* memo = nullptr);

// Reasons to look again before confirming `purchase` with its evidence: totals that differ (for a USD
// transaction, beyond its conversion tolerance) and dates more than MAX_CONFIRM_GAP_DAYS apart, one
// sentence each. Empty when the pair agrees or the purchase has no evidence.
inline constexpr int MAX_CONFIRM_GAP_DAYS = 3;
QStringList pair_doubts(const Receipt& purchase, const RecordIndex& index);

// The match notice, the "evidence found" line and the notes shown under the evidence list.
QString match_notice(const Receipt& r, const RecordIndex& index);
QString evidence_found(const Receipt& r);
QString review_notes(const Receipt& r);

// The window's state before the full-screen picker layout, put back exactly when it closes.
struct PickerRestore {
    Qt::WindowStates state;
    QRect geometry;
    QRect normal_geometry;
    QSize minimum_size;
    int scroll = 0;
};

}  // namespace pellory

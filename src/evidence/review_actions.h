#pragma once

// The rules by which the user's review changes the record list: typed field edits, a change of kind,
// ignoring and restoring, a duplicate declared separate, and the transaction rows of a statement page. Each
// is a plain function over the records (and the separate purchases), so the review page and the statement
// dialog only read their widgets, call one of them and save; pellory-cli and tests reach them without
// widgets. After a change the records are marked for duplicates and paired again where the rule says so.

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/models.h"
#include "evidence/duplicates.h"

namespace pellory {

// Tests of a record's kind and pairing state, for the review rules and their callers.
inline bool is_purchase(const Receipt& r) {
    return r.kind == Kind::Purchase;
}
inline bool is_card(const Receipt& r) {
    return r.kind == Kind::Card;
}
inline bool is_bank(const Receipt& r) {
    return r.kind == Kind::Bank;
}
inline bool is_statement(const Receipt& r) {
    return r.kind == Kind::Statement;
}
inline bool is_support(const Receipt& r) {
    return r.kind == Kind::Support;
}
inline bool is_paired(const Receipt& r) {
    return r.pairing == Pairing::Paired;
}
inline bool is_unresolved(const Receipt& r) {
    return r.pairing == Pairing::Unresolved;
}
inline bool is_active_purchase(const Receipt& r) {
    return is_purchase(r) && !r.ignored && !r.exported;
}

// The record with this id, or null (also for an empty id).
Receipt* find_record(std::vector<Receipt>& records, const QString& id);
const Receipt* find_record(const std::vector<Receipt>& records, const QString& id);

// A message for the user: a title and its text.
struct Notice {
    QString title;
    QString text;
};

// A new record of `kind` that comes from the same place as `from`: its image, original page, source, source
// path and page number. Everything else is new (a fresh id).
Receipt derived_page(const Receipt& from, Kind kind);

// The detail fields a user types, by key: "company", "invoice", "date", "total", "vat".
inline const QStringList REVIEW_FIELDS = {"company", "invoice", "date", "total", "vat"};
// The text of one of them (an unknown key names "vat").
QString& review_field(Receipt& r, const QString& key);

// Writes the typed texts (trimmed; keys of REVIEW_FIELDS) into the record `id` when they differ. When
// anything changed, the record and every unexported purchase paired with it (it may be a card slip) lose
// their confirmation, and duplicates and pairs are looked at again: a typed invoice number, date, company
// or total can make a purchase a copy of another one. Exported records are not changed. True when anything
// changed.
bool edit_fields(std::vector<Receipt>& records, SeparatePairs& separate, const QString& id,
                 const QMap<QString, QString>& typed);

// Makes record `id` a `kind`. A statement page with transaction rows keeps its kind (the returned notice
// says why). A new statement page is named "Bank statement" and shows its original page again. The record
// and everything paired with it lose their pairs; duplicates and pairs are looked at again. Nothing when the
// kind is already `kind`.
std::optional<Notice> change_kind(std::vector<Receipt>& records, SeparatePairs& separate, const QString& id,
                                  Kind kind);

// Ignores record `id`, or restores it when ignored; either way it is no longer confirmed. An ignored record
// lets go of its evidence and of the purchases that used it as theirs; duplicates and pairs are looked at
// again. Returns whether the record is now ignored; nothing for a missing or exported record.
std::optional<bool> toggle_ignore(std::vector<Receipt>& records, SeparatePairs& separate, const QString& id);

// "This is a separate purchase": purchase `id` is no copy of the one it was marked a duplicate of; pairs are
// looked at again. False for a missing or exported record.
bool clear_duplicate(std::vector<Receipt>& records, SeparatePairs& separate, const QString& id);

// ---- Transaction rows of a statement page ----

// What the statement dialog's fields say about one transaction.
struct TransactionEdit {
    QString merchant;
    QString date;
    QString amount;
    QString rate;
    QString rate_date;
    QString currency;
    bool debit = true;
};

// Writes the edit into the transaction. A rate or rate date typed by the user is a "Manual" rate; a rate
// belongs to its date and currency, so a change of either without a typed rate clears the rate, its date and
// its source. Returns true when the rate was cleared that way.
bool edit_transaction(Receipt& transaction, const TransactionEdit& edit);

// A new, empty transaction row on `statement`: its page, currency and reading confidence.
Receipt new_bank_row(const Receipt& statement);

// Removes row `row` of `transactions` unless a purchase uses it (`matched`); the returned text says why not.
std::optional<QString> remove_bank_row(std::vector<Receipt>& transactions, size_t row, bool matched);

}  // namespace pellory

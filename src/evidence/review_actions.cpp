#include "evidence/review_actions.h"

#include "evidence/pairing.h"

namespace pellory {

namespace {

// Duplicates marked again and pairs preselected again after a change of the records.
void look_again(std::vector<Receipt>& records, const SeparatePairs& separate) {
    mark_duplicates(records, separate);
    auto_pair(records);
}

// Resets the pairs of every record that names `id` as its evidence.
void release_users(std::vector<Receipt>& records, const QString& id) {
    for (Receipt& other : records)
        if (other.pair_id == id) reset_pair(other);
}

}  // namespace

Receipt* find_record(std::vector<Receipt>& records, const QString& id) {
    if (id.isEmpty()) return nullptr;
    for (Receipt& record : records)
        if (record.id == id) return &record;
    return nullptr;
}

const Receipt* find_record(const std::vector<Receipt>& records, const QString& id) {
    return find_record(const_cast<std::vector<Receipt>&>(records), id);
}

Receipt derived_page(const Receipt& from, const Kind kind) {
    Receipt page;
    page.kind = kind;
    page.image = from.image;
    page.original = from.original;
    page.source = from.source;
    page.source_path = from.source_path;
    page.page = from.page;
    return page;
}

QString& review_field(Receipt& r, const QString& key) {
    if (key == QStringLiteral("company")) return r.company;
    if (key == QStringLiteral("invoice")) return r.invoice;
    if (key == QStringLiteral("date")) return r.date;
    if (key == QStringLiteral("total")) return r.total;
    return r.vat;
}

bool edit_fields(std::vector<Receipt>& records, SeparatePairs& separate, const QString& id,
                 const QMap<QString, QString>& typed) {
    Receipt* r = find_record(records, id);
    if (!r || r->exported) return false;
    bool changed = false;
    for (auto it = typed.begin(); it != typed.end(); ++it) {
        QString& value = review_field(*r, it.key());
        const QString text = it.value().trimmed();
        if (text == value) continue;
        value = text;
        changed = true;
    }
    if (!changed) return false;
    r->confirmed = false;
    if (is_card(*r)) {
        for (Receipt& purchase : records)
            if (is_purchase(purchase) && !purchase.exported && purchase.pair_id == id)
                purchase.confirmed = false;
    }
    look_again(records, separate);
    return true;
}

std::optional<Notice> change_kind(std::vector<Receipt>& records, SeparatePairs& separate, const QString& id,
                                  const Kind kind) {
    Receipt* r = find_record(records, id);
    if (!r || r->kind == kind) return std::nullopt;
    if (is_statement(*r)) {
        for (const Receipt& other : records)
            if (is_bank(other) && other.statement_id == id)
                return Notice{
                    QStringLiteral("Statement has transactions"),
                    QStringLiteral(
                        "Remove its transaction rows in Statement details before changing its item type.")};
    }
    r->kind = kind;
    if (is_statement(*r)) {
        r->company = QStringLiteral("Bank statement");
        if (!r->original.isEmpty()) r->image = r->original;
    }
    reset_pair(*r);
    release_users(records, id);
    look_again(records, separate);
    return std::nullopt;
}

std::optional<bool> toggle_ignore(std::vector<Receipt>& records, SeparatePairs& separate, const QString& id) {
    Receipt* r = find_record(records, id);
    if (!r || r->exported) return std::nullopt;
    r->ignored = !r->ignored;
    r->confirmed = false;
    const bool now_ignored = r->ignored;
    if (now_ignored) {
        if (is_purchase(*r) && is_paired(*r)) reset_pair(*r);
        release_users(records, id);
    }
    look_again(records, separate);
    return now_ignored;
}

bool clear_duplicate(std::vector<Receipt>& records, SeparatePairs& separate, const QString& id) {
    Receipt* r = find_record(records, id);
    if (!r || r->exported) return false;
    declare_separate(*r, separate);
    auto_pair(records);
    return true;
}

bool edit_transaction(Receipt& t, const TransactionEdit& edit) {
    const QString rate = edit.rate.trimmed(), rate_date = edit.rate_date.trimmed();
    const QString date = edit.date.trimmed();
    const bool rate_edited = rate != t.fx_rate || rate_date != t.fx_date;
    const bool context_changed = date != t.date || edit.currency != t.bank_currency;
    if (rate_edited) t.fx_source = QStringLiteral("Manual");
    t.company = edit.merchant.trimmed();
    t.merchant = t.company;
    t.date = date;
    t.total = edit.amount.trimmed();
    t.fx_rate = rate;
    t.fx_date = rate_date;
    t.bank_currency = edit.currency;
    t.bank_debit = edit.debit;
    if (!context_changed || rate_edited) return false;
    t.fx_rate.clear();
    t.fx_date.clear();
    t.fx_source.clear();
    return true;
}

Receipt new_bank_row(const Receipt& statement) {
    Receipt row = derived_page(statement, Kind::Bank);
    row.statement_id = statement.id;
    row.bank_currency = statement.bank_currency;
    row.confidence = statement.confidence;
    return row;
}

std::optional<QString> remove_bank_row(std::vector<Receipt>& transactions, const size_t row,
                                       const bool matched) {
    if (matched) return QStringLiteral("Unpair this transaction from its purchase before removing it.");
    if (row < transactions.size())
        transactions.erase(transactions.begin() + static_cast<std::ptrdiff_t>(row));
    return std::nullopt;
}

}  // namespace pellory

/*
 * Turns the record list into the rows, choices and texts of the review page. A RecordIndex built
 * from the list answers two questions for most functions here: which record has an id, and which
 * purchase holds a piece of evidence. The index and the lists of cards keep pointers into the
 * caller's vector, so that vector must outlive them and must not be resized or reordered
 * meanwhile. Sorting works on such pointers and leaves the records where they are.
 */
#include "ui/review_logic.h"

#include <QDate>
#include <QMap>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>

#include "core/errors.h"
#include "evidence/exchange.h"
#include "evidence/pairing.h"

namespace pellory {

namespace {

QString or_text(const QString& value, const QString& fallback) {
    return value.isEmpty() ? fallback : value;
}

// Dates are compared as text, which is chronological for ISO dates. "9999" sorts after a date such
// as "2024-03-01", so undated records come last.
QString date_key(const QString& date) {
    return date.isEmpty() ? QStringLiteral("9999") : date;
}

// Key of the statement document a page belongs to.
QString source_key(const Receipt& r) {
    // The id is the last resort: it keeps pages that name neither a path nor a source from being
    // grouped as one document.
    if (!r.source_path.isEmpty()) return r.source_path;
    if (!r.source.isEmpty()) return r.source;
    return r.id;
}

// The memo is keyed by the raw text itself, so an edited record simply misses and is normalised
// anew; no entry has to be invalidated. Without a memo the text is computed on each call.
QString search_text(const Receipt& r, const QStringList& extra, SearchMemo* memo) {
    if (!memo) return evidence_text(r, extra);
    const QString raw = evidence_raw_text(r, extra);
    const auto found = memo->constFind(raw);
    if (found != memo->constEnd()) return *found;
    // Bounds the memo, since texts of edited records are not removed one by one. The test runs
    // before the insert, so it holds at most 50001 entries.
    if (memo->size() > 50000) memo->clear();
    const QString text = normalize_search(raw);
    memo->insert(raw, text);
    return text;
}

}  // namespace

// Unresolved purchases also give "paired", as that is the state in which evidence is chosen.
QString shown_proof_state(const Receipt& r) {
    if (r.pairing == Pairing::Exempt || r.pairing == Pairing::UseAlone) return to_text(r.pairing);
    return QStringLiteral("paired");
}

RecordIndex::RecordIndex(const std::vector<Receipt>& list) : receipts(list) {
    by_id.reserve(static_cast<qsizetype>(list.size()));
    for (const Receipt& r : list) {
        by_id.insert(r.id, &r);
        // An ignored purchase gives up its hold on the evidence, while an exported one keeps it,
        // so the evidence does not become free again after export.
        if (is_purchase(r) && is_paired(r) && !r.ignored && !r.pair_id.isEmpty())
            owners.insert(r.pair_id, &r);
    }
}

const Receipt* RecordIndex::find(const QString& id) const {
    return by_id.value(id, nullptr);
}

const Receipt* RecordIndex::owner(const QString& evidence_id) const {
    return owners.value(evidence_id, nullptr);
}

// The first test that holds decides, so the order is the rule: a record both exported and ignored
// reads "Exported", and a confirmed purchase reads "Ready" even if its pair was automatic. Kinds
// other than purchase are settled before the pairing tests.
QString item_status(const Receipt& r, const RecordIndex& index) {
    if (r.exported) return QStringLiteral("Exported");
    if (r.ignored) return QStringLiteral("Ignored");
    if (!r.duplicate_of.isEmpty()) return QStringLiteral("Duplicate?");
    if (is_card(r)) return index.owner(r.id) ? QStringLiteral("Paired card") : QStringLiteral("Card slip");
    if (is_support(r)) return QStringLiteral("Page to check");
    if (is_statement(r)) return QStringLiteral("Statement");
    if (r.confirmed) return QStringLiteral("Ready");
    if (r.pair_origin == PairOrigin::Auto && is_paired(r))
        return r.pair_confidence == PairConfidence::Strong ? QStringLiteral("Auto-paired")
                                                           : QStringLiteral("Check match");
    if (is_unresolved(r)) return QStringLiteral("Pair / review");
    return QStringLiteral("Review details");
}

QString status_color(const Receipt& r) {
    if (r.confirmed) return QStringLiteral("#18794e");
    if (r.ignored) return QStringLiteral("#8a95a5");
    return QStringLiteral("#956215");
}

// Works in four steps: collect facts about the statements, pick the records the filter admits,
// sort them, and build the row texts. The facts need a full pass of their own because a
// statement's pages and transactions may stand anywhere in the list.
std::vector<ReviewRow> review_rows(const std::vector<Receipt>& receipts, const int filter) {
    const RecordIndex index(receipts);
    // The first page of each statement document, and the earliest transaction date of each page.
    QMap<QString, const Receipt*> first_pages;
    // Keyed by the id of the statement page, which each bank transaction carries in statement_id.
    QHash<QString, QString> earliest;
    for (const Receipt& r : receipts) {
        if (is_statement(r)) {
            // A reference into the map: a new key starts as null, and the assignment below stores
            // the page. On equal page numbers the record met first stays.
            const Receipt*& first = first_pages[source_key(r)];
            if (!first || r.page < first->page) first = &r;
        } else if (is_bank(r) && !r.date.isEmpty()) {
            // Also a reference into the hash, starting empty. Dates 2024-03-05, then 2024-03-02,
            // leave 2024-03-02.
            QString& date = earliest[r.statement_id];
            if (date.isEmpty() || r.date < date) date = r.date;
        }
    }
    std::vector<const Receipt*> shown;
    for (const Receipt& r : receipts) {
        // Transactions get no row under any filter; their statement page stands for them.
        if (is_bank(r)) continue;
        // A held slip is represented by its purchase and is left out under every filter, including
        // "Card receipts".
        if (is_card(r) && index.owner(r.id)) continue;
        if (is_statement(r)) {
            if (filter == 1) continue;
            // "All items" shows one row for each statement document, the page with the lowest
            // number. The other filters that admit statements list their pages singly.
            if (filter == 0 && first_pages.value(source_key(r)) != &r) continue;
        }
        bool admitted = false;
        // The numbers are positions in REVIEW_FILTERS, so the two must change together. An index
        // outside the list, such as -1, admits everything that passed the tests above, with each
        // statement page on its own row.
        switch (filter) {
            case 0:
                admitted = true;
                break;
            case 1:
                admitted = !r.ignored && !r.exported && !r.confirmed;
                break;
            case 2:
                admitted = is_purchase(r) && !r.ignored;
                break;
            case 3:
                admitted = is_card(r) && !r.ignored;
                break;
            case 4:
                admitted = is_support(r) && !r.ignored;
                break;
            case 5:
                admitted = r.ignored;
                break;
            case 6:
                admitted = r.exported;
                break;
            case 7:
                admitted = is_statement(r) && !r.ignored;
                break;
            default:
                admitted = true;
        }
        if (admitted) shown.push_back(&r);
    }
    // Records equal in date, source and page keep their order from the list, so a refresh does not
    // shuffle them.
    std::stable_sort(shown.begin(), shown.end(), [](const Receipt* a, const Receipt* b) {
        const QString da = date_key(a->date), db = date_key(b->date);
        if (da != db) return da < db;
        if (a->source != b->source) return a->source < b->source;
        return a->page < b->page;
    });
    std::vector<ReviewRow> rows;
    rows.reserve(shown.size());
    for (const Receipt* r : shown) {
        ReviewRow row;
        row.id = r->id;
        row.status = item_status(*r, index);
        row.color = status_color(*r);
        row.title = or_text(r->company, r->source);
        row.date = r->date;
        if (is_statement(*r)) {
            row.title += QStringLiteral(" · page ") + QString::number(r->page);
            // Replaces the page's own date for display; the sort above used the record's date
            // field. Empty when the page has no dated transaction.
            row.date = earliest.value(r->id);
        }
        row.total = r->total;
        row.tooltip = r->source + QStringLiteral(" · page ") + QString::number(r->page);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Ignored and exported purchases count on neither side. Of five purchases, with one ignored, one
// exported and one of the rest confirmed, the text is "1 of 3 purchases ready".
QString ready_summary(const std::vector<Receipt>& receipts) {
    int ready = 0, purchases = 0;
    for (const Receipt& r : receipts) {
        if (!is_active_purchase(r)) continue;
        ++purchases;
        ready += r.confirmed ? 1 : 0;
    }
    return QStringLiteral("%1 of %2 purchases ready").arg(ready).arg(purchases);
}

QStringList onward_review_ids(const QStringList& ids, const QString& selected) {
    const qsizetype at = ids.indexOf(selected);
    if (selected.isEmpty() || at < 0) return ids;
    // With a, b, c, d and b selected, at is 1: the first part gives c, d and the second a. For the
    // last id the first part is empty.
    return ids.mid(at + 1) + ids.mid(0, at);
}

// The ids may come from an earlier state of the list: one that no longer has a record is skipped,
// and the others are judged by their present flags.
QString first_pending(const QStringList& ids, const RecordIndex& index) {
    for (const QString& id : ids) {
        const Receipt* r = index.find(id);
        if (r && is_active_purchase(*r) && !r->confirmed) return id;
    }
    return {};
}

std::vector<const Receipt*> unpaired_cards(const RecordIndex& index) {
    std::vector<const Receipt*> cards;
    for (const Receipt& r : index.receipts)
        if (is_card(r) && !r.ignored && !r.exported && !index.owner(r.id)) cards.push_back(&r);
    // The id as last key makes the order independent of the list's own order. Companies compare
    // without regard to case.
    std::stable_sort(cards.begin(), cards.end(), [](const Receipt* a, const Receipt* b) {
        const QString da = date_key(a->date), db = date_key(b->date);
        if (da != db) return da < db;
        const QString ca = casefold(a->company), cb = casefold(b->company);
        if (ca != cb) return ca < cb;
        if (a->source != b->source) return a->source < b->source;
        if (a->page != b->page) return a->page < b->page;
        return a->id < b->id;
    });
    return cards;
}

// The merchant is preferred to the company, and the company to the source. Gaps stay visible: a
// slip without date and total reads "Shop · date unknown · €?".
QString card_title(const Receipt& card) {
    return or_text(or_text(card.merchant, card.company), card.source) + QStringLiteral(" · ") +
           or_text(card.date, QStringLiteral("date unknown")) + QStringLiteral(" · €") +
           or_text(card.total, QStringLiteral("?"));
}

// A missing rate result and an amount that throws end in the same text, so building a title does
// not fail on a bad amount.
QString euro_estimate_text(const Receipt& transaction) {
    if (transaction.bank_currency != QStringLiteral("USD")) return {};
    try {
        if (const std::optional<Decimal> euros = euro_amount(transaction))
            return QStringLiteral(" ≈ €") + QString::fromStdString(euros->to_string());
    } catch (const std::exception&) {
        // An unreadable amount has no estimate.
    }
    return QStringLiteral(" · no EUR estimate");
}

QString bank_choice_title(const Receipt& t) {
    return QStringLiteral("Bank · ") + or_text(t.company, QStringLiteral("Transaction")) +
           QStringLiteral(" · ") + or_text(t.date, QStringLiteral("date unknown")) + QStringLiteral(" · ") +
           t.bank_currency + QStringLiteral(" ") + or_text(t.total, QStringLiteral("?")) +
           euro_estimate_text(t);
}

// Amounts and dates are checked independently, and each can add one sentence. Evidence whose id is
// not in the index gives no doubts.
QStringList pair_doubts(const Receipt& purchase, const RecordIndex& index) {
    QStringList doubts;
    if (!is_paired(purchase) || purchase.pair_id.isEmpty()) return doubts;
    const Receipt* evidence = index.find(purchase.pair_id);
    if (!evidence) return doubts;
    const bool usd = is_bank(*evidence) && evidence->bank_currency == QStringLiteral("USD");
    try {
        const Decimal total = money(purchase.total);
        // Stays empty when a transaction has no euro amount or a slip has no total; the amounts
        // are then not compared, but the dates still are.
        std::optional<Decimal> paid;
        if (is_bank(*evidence))
            paid = euro_amount(*evidence);
        else if (!strip_white(evidence->total).isEmpty())
            paid = money(evidence->total);
        if (paid) {
            const Decimal difference = (total - *paid).abs();
            // One cent covers rounding: 10.00 against 10.01 passes, 10.00 against 10.02 is
            // reported.
            Decimal allowed = money(QStringLiteral("0.01"));
            if (usd) {
                // The bank's own rate and charges differ from the reference rate.
                const Decimal share = total * Decimal(5) / Decimal(100);
                // The allowance is 5% of the purchase total but at least 0.50. A total of 6.00
                // gives 0.30, so 0.50 applies; a total of 40.00 allows 2.00. The floor matters
                // below 10.00.
                allowed = std::max(money(QStringLiteral("0.50")), share);
            }
            if (difference > allowed)
                doubts << QStringLiteral(
                              "The totals differ by €%1 (this purchase €%2, the payment evidence €%3%4).")
                              .arg(QString::fromStdString(difference.to_fixed(2)),
                                   QString::fromStdString(total.to_fixed(2)),
                                   QString::fromStdString(paid->to_fixed(2)),
                                   usd ? QStringLiteral(" estimated from USD") : QString());
        }
    } catch (const std::exception&) {
        // An unreadable amount is one of the purchase's own problems.
    }
    const QDate bought = QDate::fromString(purchase.date, Qt::ISODate);
    const QDate paid_on = QDate::fromString(evidence->date, Qt::ISODate);
    // An empty or unreadable date parses as invalid, and the gap is then not judged.
    if (bought.isValid() && paid_on.isValid()) {
        // The sign is dropped, so paying before the purchase counts like paying after it. From
        // 2024-03-01 to 2024-03-04 is 3 days and passes; 2024-03-05 makes 4 and is reported.
        const qint64 gap = std::abs(bought.daysTo(paid_on));
        if (gap > MAX_CONFIRM_GAP_DAYS)
            doubts << QStringLiteral(
                          "The dates are %1 days apart (this purchase %2, the payment evidence %3).")
                          .arg(gap)
                          .arg(purchase.date, evidence->date);
    }
    return doubts;
}

// The first entry is the unresolved state with an empty id, so the list is not empty even when
// pair_candidates finds nothing. The candidates follow in the order they are returned.
std::vector<EvidenceChoice> evidence_choices(const Receipt& purchase, const RecordIndex& index) {
    std::vector<EvidenceChoice> choices;
    choices.push_back({QStringLiteral("unresolved"), QString(),
                       QStringLiteral("No match selected — choose payment evidence…"), QString()});
    for (const Receipt* evidence : pair_candidates(purchase, index.receipts)) {
        EvidenceChoice choice{QStringLiteral("paired"), evidence->id,
                              is_bank(*evidence) ? bank_choice_title(*evidence) : card_title(*evidence),
                              match_evidence(purchase, *evidence).reasons.join(QStringLiteral(" · "))};
        const Receipt* holder = index.owner(evidence->id);
        // Evidence held by another purchase stays selectable but says who has it. When the holder
        // is this purchase, no warning is added.
        if (holder && holder->id != purchase.id) {
            choice.text += QStringLiteral(" · assigned to ") + or_text(holder->company, holder->source) +
                           QStringLiteral(" / ") + holder->invoice;
            choice.tooltip += QStringLiteral(
                "\nChoosing this slip moves it here and rematches the other "
                "purchase. Both purchases need review.");
        }
        choices.push_back(std::move(choice));
    }
    return choices;
}

// Keeps the order of unpaired_cards, so the picker shows the slips in review order.
std::vector<EvidenceEntry> card_entries(const RecordIndex& index, SearchMemo* memo) {
    std::vector<EvidenceEntry> entries;
    for (const Receipt* card : unpaired_cards(index)) {
        EvidenceEntry entry;
        entry.id = card->id;
        entry.image = card->image;
        entry.title = card_title(*card);
        entry.search_text = search_text(*card, {}, memo);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Ranks the active statement pages first, then sorts the transactions by that rank and their place
// on the page, and last builds the entries. Transactions that are ignored, or whose page is
// missing, ignored or exported, are left out.
std::vector<EvidenceEntry> bank_picker_rows(const std::vector<Receipt>& receipts, SearchMemo* memo) {
    const RecordIndex index(receipts);
    std::vector<const Receipt*> statements;
    for (const Receipt& r : receipts)
        if (is_statement(r) && !r.ignored && !r.exported) statements.push_back(&r);
    std::stable_sort(statements.begin(), statements.end(), [](const Receipt* a, const Receipt* b) {
        const QString sa = casefold(a->source), sb = casefold(b->source);
        if (sa != sb) return sa < sb;
        if (a->page != b->page) return a->page < b->page;
        return a->id < b->id;
    });
    // The rank is also the page's position in `statements`, which is used below to get back from a
    // row to its page. The vector must not be reordered after this.
    QHash<QString, int> rank;
    for (int i = 0; i < static_cast<int>(statements.size()); ++i)
        rank.insert(statements[i]->id, i);

    struct Row {
        const Receipt* transaction;
        int rank;
        double top, left;
    };
    std::vector<Row> rows;
    for (const Receipt& r : receipts) {
        if (!is_bank(r) || r.ignored || !rank.contains(r.statement_id)) continue;
        // A usable box has four numbers, with the first below the third and the second below the
        // fourth; an empty or inverted one does not count.
        const bool valid =
            r.row_box.size() == 4 && r.row_box[0] < r.row_box[2] && r.row_box[1] < r.row_box[3];
        // Rows without a usable box get top 1.0 and left 0.0, which puts them after the rows of
        // that page whose top is smaller.
        rows.push_back(
            {&r, rank.value(r.statement_id), valid ? r.row_box[1] : 1.0, valid ? r.row_box[0] : 0.0});
    }
    // Date and id decide between rows at the same place, which includes those that share the
    // substitute position.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.top != b.top) return a.top < b.top;
        if (a.left != b.left) return a.left < b.left;
        if (a.transaction->date != b.transaction->date) return a.transaction->date < b.transaction->date;
        return a.transaction->id < b.transaction->id;
    });

    std::vector<EvidenceEntry> entries;
    entries.reserve(rows.size());
    for (const Row& row : rows) {
        const Receipt& t = *row.transaction;
        const Receipt& statement = *statements[static_cast<size_t>(row.rank)];
        const Receipt* holder = index.owner(t.id);
        // The first reason that applies is named, so an exported transaction that also has a
        // holder reads "Already exported". "Available" is reached under the same conditions that
        // set entry.available below.
        QString status;
        if (t.exported)
            status = QStringLiteral("Already exported");
        else if (holder)
            status = QStringLiteral("Assigned to ") + or_text(holder->company, holder->source);
        else if (!t.bank_debit)
            status = QStringLiteral("Incoming payment — context only");
        else
            status = QStringLiteral("Available");
        EvidenceEntry entry;
        entry.id = t.id;
        entry.available = t.bank_debit && !t.exported && !holder;
        entry.title = or_text(t.date, QStringLiteral("Date unknown")) + QStringLiteral(" · ") +
                      or_text(t.company, QStringLiteral("Transaction")) + QStringLiteral(" · ") +
                      t.bank_currency + QStringLiteral(" ") + or_text(t.total, QStringLiteral("?")) +
                      euro_estimate_text(t);
        entry.context = or_text(statement.source, statement.company) + QStringLiteral(" · page ") +
                        QString::number(statement.page) + QStringLiteral(" · ") + status;
        // Title and context are part of the text, so a search also finds the amount, the page and
        // the status. When the status changes, the raw text changes with it and the memo gets a
        // new entry.
        entry.search_text = search_text(t, {entry.title, entry.context, statement.account_holder}, memo);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Statement pages get a count, other records that are not purchases name their holder, and
// purchases are explained by their pairing state. Each branch returns, so the closing text is left
// for purchases without evidence or a chosen exception.
QString match_notice(const Receipt& r, const RecordIndex& index) {
    if (is_statement(r)) {
        int rows = 0, matched = 0;
        for (const Receipt& t : index.receipts) {
            if (!is_bank(t) || t.statement_id != r.id) continue;
            ++rows;
            matched += index.owner(t.id) ? 1 : 0;
        }
        return QStringLiteral(
                   "%1 bank transaction(s) on this page, %2 matched. Open Statement details to check "
                   "rows, currencies and redactions. Use the Bank statements filter to see every "
                   "page. Unused transactions do not block export.")
            .arg(rows)
            .arg(matched);
    }
    if (!is_purchase(r)) {
        if (const Receipt* holder = index.owner(r.id))
            return QStringLiteral("Assigned to ") + or_text(holder->company, holder->source) +
                   QStringLiteral(" · invoice ") + holder->invoice + QStringLiteral(".");
        return QStringLiteral("This item can be paired with a purchase or attached as a supporting page.");
    }
    if (is_paired(r) && !r.pair_id.isEmpty()) {
        // May be null when the paired record is not in the list, hence the checks before each use
        // below.
        const Receipt* evidence = index.find(r.pair_id);
        QString title;
        if (r.pair_origin == PairOrigin::Auto) {
            if (r.pair_confidence == PairConfidence::Strong)
                title = QStringLiteral("Automatic match");
            else if (r.pair_confidence == PairConfidence::Weak)
                title = QStringLiteral("Tentative match — check carefully");
            else
                title = QStringLiteral("Possible match — check carefully");
        } else {
            // Without the evidence record its kind is unknown, and the card wording is used.
            title = evidence && is_bank(*evidence) ? QStringLiteral("Your selected bank transaction")
                                                   : QStringLiteral("Your selected card receipt");
        }
        // The reason stored with the pair comes first; it is worked out again from the two records
        // only when it is empty.
        QString reason = r.pair_reason;
        if (reason.isEmpty() && evidence)
            reason = match_evidence(r, *evidence).reasons.join(QStringLiteral(" · "));
        return title + QStringLiteral("\n") + reason;
    }
    if (r.pairing == Pairing::Exempt)
        return QStringLiteral(
            "No separate slip required: the purchaser name or card details are already on the VAT invoice.");
    if (r.pairing == Pairing::UseAlone)
        return QStringLiteral("The expected card slip is missing. This purchase will be included anyway.");
    // Tells a pair that was undone from a search without result, so the text can offer to search
    // again.
    if (r.pairing_cleared)
        return QStringLiteral(
            "Payment evidence unpaired. Browse for a match, or click Match payment evidence to "
            "search automatically again.");
    return QStringLiteral(
        "No plausible match found. Add payment evidence, choose a card slip or bank "
        "transaction, or select an option above.");
}

QString evidence_found(const Receipt& r) {
    if (!is_purchase(r)) return {};
    QStringList parts;
    // Either part may be absent; with neither, the joined text is empty.
    if (!r.name_evidence.isEmpty()) parts << QStringLiteral("Purchaser name found: ") + r.name_evidence;
    // A loyalty card that a reader quoted identifies the shopper, not a payment: it is not shown as proof.
    if (!r.card_evidence.isEmpty() && !loyalty_card_text(r.card_evidence))
        parts << QStringLiteral("Card information found: ") + r.card_evidence;
    return parts.join(QStringLiteral(" · "));
}

QString review_notes(const Receipt& r) {
    QStringList lines;
    // Blank VAT counts as not found, while an entered "0.00" does not bring up the note.
    if (is_purchase(r) && r.vat.trimmed().isEmpty())
        lines << QStringLiteral(
            "VAT was not found. Check the receipt and enter the amount; zero is not assumed.");
    if (!r.duplicate_of.isEmpty())
        lines << QStringLiteral("Possible duplicate invoice. Compare it before including it.");
    // The record's own notes come last, trimmed, so that blank notes add no empty line.
    const QString notes = r.notes.trimmed();
    if (!notes.isEmpty()) lines << notes;
    return lines.join(QStringLiteral("\n"));
}

}  // namespace pellory

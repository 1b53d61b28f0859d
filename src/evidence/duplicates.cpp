/*
 * Decides which purchases repeat another one, keeps that decision as a mark on the record, and
 * words the message for a purchase claimed twice. duplicated_purchase judges one purchase against
 * the list, and mark_duplicates applies it to the whole list and writes the differences. List
 * order matters: a numbered purchase is compared only with those before it. Pairs declared
 * separate are left out of both the marks and the claim check.
 */
#include "evidence/duplicates.h"

#include <optional>

#include "core/errors.h"

namespace pellory {

namespace {

bool candidate(const Receipt& r) {
    return r.kind == Kind::Purchase && !r.ignored;
}

QString folded(const QString& value) {
    return casefold(strip_white(value));
}

std::optional<Decimal> amount(const QString& value) {
    // A blank total is unknown, not zero, so two purchases without totals do not match.
    if (strip_white(value).isEmpty()) return std::nullopt;
    return parse_money(value);
}

// Two blank invoice numbers compare equal here, so callers first make sure that one of them is
// filled.
bool same_invoice(const Receipt& a, const Receipt& b) {
    return folded(a.invoice) == folded(b.invoice) && strip_white(a.date) == strip_white(b.date) &&
           folded(a.company) == folded(b.company);
}

// Same company, date and total, each of them known.
bool same_purchase_without_number(const Receipt& a, const Receipt& b) {
    // Checking `a` is enough, as the next line requires `b` to be equal.
    if (folded(a.company).isEmpty() || strip_white(a.date).isEmpty()) return false;
    if (folded(a.company) != folded(b.company) || strip_white(a.date) != strip_white(b.date)) return false;
    const std::optional<Decimal> x = amount(a.total), y = amount(b.total);
    return x && y && *x == *y;
}

QString shown_name(const Receipt& r) {
    return r.company.isEmpty() ? r.source : r.company;
}

}  // namespace

namespace {

// Puts the smaller id first, so a pair is found whichever way round it is asked for: p7 with p2
// and p2 with p7 both give (p2, p7).
std::pair<QString, QString> key(const QString& a, const QString& b) {
    return a < b ? std::pair{a, b} : std::pair{b, a};
}

}  // namespace

bool declared_separate(const Receipt& a, const Receipt& b, const SeparatePairs& separate) {
    return separate.count(key(a.id, b.id)) > 0;
}

Json separate_pairs_json(const SeparatePairs& separate) {
    Json out = Json::array();
    for (const auto& [a, b] : separate)
        out.push_back(Json::array({a.toStdString(), b.toStdString()}));
    return out;
}

SeparatePairs separate_pairs_from_json(const Json& data) {
    SeparatePairs out;
    if (!data.is_array()) return out;
    for (const Json& pair : data)
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
            out.insert(key(QString::fromStdString(pair[0].get<std::string>()),
                           QString::fromStdString(pair[1].get<std::string>())));
    return out;
}

std::filesystem::path separate_pairs_file(const Store& store) {
    return store.session_file.parent_path() / "separate-purchases.json";
}

SeparatePairs load_separate_pairs(Store& store) {
    return separate_pairs_from_json(store.read_json(separate_pairs_file(store), Json::array()));
}

const Receipt* duplicated_purchase(const Receipt& r, const std::vector<Receipt>& receipts,
                                   const SeparatePairs& separate) {
    if (!candidate(r) || r.exported) return nullptr;
    const bool numbered = !strip_white(r.invoice).isEmpty();
    const Receipt* found = nullptr;
    bool earlier = true;
    for (const Receipt& other : receipts) {
        // Recognised by address, so `r` must be an element of `receipts` and not a copy, which
        // would match its own entry. A numbered purchase stops here; one without a number goes on,
        // because a numbered purchase further down can still be its original.
        if (&other == &r) {
            earlier = false;
            if (numbered) break;
            continue;
        }
        if (!candidate(other) || declared_separate(r, other, separate)) continue;
        if (numbered) {
            if (same_invoice(r, other)) found = &other;
            continue;
        }
        const bool other_numbered = !strip_white(other.invoice).isEmpty();
        // Take A and B without numbers and then C with one, all of the same company, date and
        // total: A and B both point to C. Without C, B points to A and A to nothing.
        if ((other_numbered || earlier) && same_purchase_without_number(r, other)) {
            // A purchase with its own number is the better original; else the last earlier one.
            if (other_numbered) return &other;
            found = &other;
        }
    }
    return found;
}

bool mark_duplicates(std::vector<Receipt>& receipts, const SeparatePairs& separate) {
    // Decided on the list as it is, then written, so that one mark never hides another purchase's.
    std::vector<std::pair<Receipt*, QString>> marks;
    for (Receipt& r : receipts) {
        if (!candidate(r) || r.exported) continue;
        const Receipt* original = duplicated_purchase(r, receipts, separate);
        const QString mark = original ? original->id : QString();
        if (mark != r.duplicate_of) marks.emplace_back(&r, mark);
    }
    for (auto& [r, mark] : marks) {
        // Setting or changing a mark withdraws the confirmation; removing a mark leaves it as it
        // is.
        if (!mark.isEmpty()) r->confirmed = false;
        r->duplicate_of = mark;
    }
    return !marks.empty();
}

void declare_separate(Receipt& purchase, SeparatePairs& separate) {
    // The pair is built from the mark, so it must be stored before the mark is cleared.
    if (!purchase.duplicate_of.isEmpty()) separate.insert(key(purchase.id, purchase.duplicate_of));
    purchase.duplicate_of.clear();
}

QString double_claim(const std::vector<Receipt>& receipts, const SeparatePairs& separate) {
    auto claimed = [](const Receipt& r) { return candidate(r) && (r.confirmed || r.exported); };
    for (size_t i = 0; i < receipts.size(); ++i) {
        const Receipt& r = receipts[i];
        if (!claimed(r) || r.exported || strip_white(r.invoice).isEmpty()) continue;
        for (size_t j = 0; j < receipts.size(); ++j) {
            const Receipt& other = receipts[j];
            // Two confirmed purchases are reported once, from the later one: with positions 0 and
            // 2, the pair is found at i = 2. An exported one counts wherever it stands, as it is
            // never `r` itself.
            if (j == i || !claimed(other) || (!other.exported && j > i)) continue;
            if (!same_invoice(r, other) || declared_separate(r, other, separate)) continue;
            // The four texts go in with one arg call, so a percent sign inside an invoice number
            // is not taken for a placeholder.
            return QStringLiteral(
                       "Invoice %1 of %2 from %3 is claimed twice%4. Ignore the copy, or choose "
                       "\"This is a separate purchase\" on the review page when they are two "
                       "purchases.")
                .arg(strip_white(r.invoice), r.date, shown_name(r),
                     other.exported ? QStringLiteral(" (it is already in a written packet)") : QString());
        }
    }
    return {};
}

}  // namespace pellory

#include "evidence/pairing.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <optional>

#include "core/errors.h"

namespace pellory {

namespace {

using namespace scoring;

const QString DOT = QString::fromUtf8(" · ");
const char* const INACTIVE = "Select an active purchase first.";
const char* const EXEMPT_REASON = "Card details or purchaser name found on this invoice.";

// Days apart beyond which a card slip is always in conflict with a purchase, and a bank transaction
// never plausible.
constexpr qint64 CARD_DAYS = 7;
constexpr qint64 BANK_DAYS = 14;

// A card-slip match worth keeping: plausible, or acceptable as a leftover.
struct CardCandidate {
    size_t row, column;
    double score;
    bool plausible, leftover;
};

// Evidence by day, to find what lies within some days of a purchase.
class DayIndex {
  public:
    explicit DayIndex(const std::vector<std::optional<qint64>>& days) : count_(days.size()) {
        for (size_t i = 0; i < days.size(); ++i) {
            if (days[i])
                dated_.emplace_back(*days[i], i);
            else
                undated_.push_back(i);
        }
        std::sort(dated_.begin(), dated_.end());
    }

    // Into `out`, in ascending order: the items dated at most `reach` days from `day` and those without
    // a date; every item when `day` is unknown.
    void around(const std::optional<qint64>& day, qint64 reach, std::vector<size_t>& out) const {
        out.clear();
        if (!day) {
            for (size_t i = 0; i < count_; ++i)
                out.push_back(i);
            return;
        }
        auto it = std::lower_bound(dated_.begin(), dated_.end(), std::make_pair(*day - reach, size_t{0}));
        for (; it != dated_.end() && it->first <= *day + reach; ++it)
            out.push_back(it->second);
        out.insert(out.end(), undated_.begin(), undated_.end());
        std::sort(out.begin(), out.end());
    }

  private:
    size_t count_;
    std::vector<std::pair<qint64, size_t>> dated_;
    std::vector<size_t> undated_;
};

// ---- record roles ------------------------------------------------------------------------------------

bool active_purchase(const Receipt& r) {
    return r.kind == Kind::Purchase && !r.ignored && !r.exported;
}

// Card details of a loyalty card (as a reader may quote them) are no proof of payment.
bool has_own_evidence(const Receipt& r) {
    const QString card = strip_white(r.card_evidence);
    return (!card.isEmpty() && !loyalty_card_text(card)) || !strip_white(r.name_evidence).isEmpty();
}

QHash<QString, int> index_by_id(const std::vector<Receipt>& receipts) {
    QHash<QString, int> out;
    out.reserve(static_cast<qsizetype>(receipts.size()));
    for (size_t i = 0; i < receipts.size(); ++i)
        out.insert(receipts[i].id, static_cast<int>(i));
    return out;
}

const Receipt* lookup(const std::vector<Receipt>& receipts, const QHash<QString, int>& ids,
                      const QString& id) {
    auto it = ids.find(id);
    return it == ids.end() ? nullptr : &receipts[static_cast<size_t>(it.value())];
}

// A bank transaction on a statement page that exists and is not ignored, going out.
bool active_debit(const Receipt& t, const std::vector<Receipt>& receipts, const QHash<QString, int>& ids) {
    if (!t.bank_debit) return false;
    const Receipt* page = lookup(receipts, ids, t.statement_id);
    return page && !page->ignored;
}

bool usable_evidence(const Receipt* e, const std::vector<Receipt>& receipts, const QHash<QString, int>& ids) {
    if (!e || e->ignored || e->exported) return false;
    if (e->kind == Kind::Card) return true;
    return e->kind == Kind::Bank && active_debit(*e, receipts, ids);
}

// ---- the steps of the automatic pairing -------------------------------------------------------------

// The purchases that take part in automatic pairing, and the evidence that others hold.
struct Takers {
    std::vector<size_t> eligible;  // purchases, by index in the record list
    QSet<QString> locked;          // evidence of exported purchases and of choices that stand
};

// Which purchases keep their state, which lose it, and which take part.
Takers settle_states(std::vector<Receipt>& receipts, const QHash<QString, int>& ids) {
    Takers out;
    for (size_t i = 0; i < receipts.size(); ++i) {
        Receipt& r = receipts[i];
        if (r.kind != Kind::Purchase || r.ignored) continue;
        if (r.exported) {
            if (r.pairing == Pairing::Paired && !r.pair_id.isEmpty()) out.locked.insert(r.pair_id);
            continue;
        }
        if (r.pairing == Pairing::Paired && !usable_evidence(lookup(receipts, ids, r.pair_id), receipts, ids))
            reset_pair(r);
        if (r.confirmed || r.pairing_cleared ||
            (r.pairing != Pairing::Unresolved && r.pair_origin != PairOrigin::Auto)) {
            if (r.pairing == Pairing::Paired) out.locked.insert(r.pair_id);
            continue;
        }
        if (r.pair_origin == PairOrigin::Auto) reset_pair(r);
        if (r.duplicate_of.isEmpty()) out.eligible.push_back(i);
    }
    return out;
}

// The free card slips and the matches worth keeping between them and the eligible purchases (rows).
struct CardScores {
    std::vector<size_t> cards;  // by index in the record list
    std::vector<Party> parties;
    // The matches that are plausible or acceptable as leftovers, row by row; every other pair weighs
    // nothing in either assignment.
    std::vector<CardCandidate> candidates;
    std::vector<size_t> row_start;  // where each row's candidates begin, and one past the last
    std::vector<std::vector<size_t>> plausible_in_column;

    size_t rows() const { return row_start.size() - 1; }
    size_t columns() const { return cards.size(); }
};

// Only slips within a week of a purchase (or without a date) can match it at all, so only those are scored.
CardScores score_cards(const std::vector<Receipt>& receipts, const QSet<QString>& locked,
                       const std::vector<PurchaseSide>& sides, TextTable& table) {
    CardScores out;
    for (size_t i = 0; i < receipts.size(); ++i) {
        const Receipt& r = receipts[i];
        if (r.kind == Kind::Card && !r.ignored && !r.exported && !locked.contains(r.id)) {
            out.cards.push_back(i);
            out.parties.push_back(party_of(r, table, parse_money(r.total)));
        }
    }
    const size_t rows = sides.size(), cols = out.cards.size();
    std::vector<std::optional<qint64>> card_days;
    card_days.reserve(cols);
    for (const Party& c : out.parties)
        card_days.push_back(c.day);
    const DayIndex card_index(card_days);
    out.row_start.assign(rows + 1, 0);
    out.plausible_in_column.resize(cols);
    std::vector<size_t> nearby;
    for (size_t a = 0; a < rows; ++a) {
        out.row_start[a] = out.candidates.size();
        const Party& p = sides[a].party;
        card_index.around(p.day, CARD_DAYS, nearby);
        for (size_t b : nearby) {
            const Party& c = out.parties[b];
            if (far_apart(p, c) && !common_number(p, c)) continue;  // a conflict whatever the names
            const Match m = card_score(p, c, table, false).match;
            if (!m.plausible && !m.leftover) continue;
            if (m.plausible) out.plausible_in_column[b].push_back(out.candidates.size());
            out.candidates.push_back({a, b, m.score, m.plausible, m.leftover});
        }
    }
    out.row_start[rows] = out.candidates.size();
    return out;
}

// The strong assignment over the plausible matches.
std::map<int, int> strong_pairs(const CardScores& scores) {
    std::vector<WeightedCell> strong;
    for (const CardCandidate& c : scores.candidates)
        if (c.plausible) strong.push_back({static_cast<int>(c.row), static_cast<int>(c.column), c.score});
    return assignment_of(scores.rows(), scores.columns(), strong);
}

// Tentative pairs among what the strong assignment left, for purchases that asked for evidence or have
// none of their own. `only_pair` tells whether exactly one purchase and one slip were left.
std::map<int, int> tentative_pairs(const std::vector<Receipt>& receipts, const std::vector<size_t>& eligible,
                                   const CardScores& scores, const std::map<int, int>& chosen,
                                   bool& only_pair) {
    const size_t rows = scores.rows(), cols = scores.columns();
    std::vector<size_t> rest_rows, rest_cols;
    std::vector<char> row_taken(rows, 0), col_taken(cols, 0);
    for (const auto& [a, b] : chosen) {
        row_taken[static_cast<size_t>(a)] = 1;
        col_taken[static_cast<size_t>(b)] = 1;
    }
    std::vector<int> rest_col_of(cols, -1);
    for (size_t a = 0; a < rows; ++a)
        if (!row_taken[a]) rest_rows.push_back(a);
    for (size_t b = 0; b < cols; ++b)
        if (!col_taken[b]) {
            rest_col_of[b] = static_cast<int>(rest_cols.size());
            rest_cols.push_back(b);
        }
    only_pair = rest_rows.size() == 1 && rest_cols.size() == 1;
    std::map<int, int> tentative;
    if (rest_rows.empty() || rest_cols.empty()) return tentative;
    std::vector<WeightedCell> weights;
    for (size_t x = 0; x < rest_rows.size(); ++x) {
        const size_t a = rest_rows[x];
        const Receipt& purchase = receipts[eligible[a]];
        if (!(purchase.evidence_requested || !has_own_evidence(purchase))) continue;
        for (size_t k = scores.row_start[a]; k < scores.row_start[a + 1]; ++k) {
            const CardCandidate& c = scores.candidates[k];
            if (c.leftover && rest_col_of[c.column] >= 0)
                weights.push_back({static_cast<int>(x), rest_col_of[c.column], std::max(1.0, c.score)});
        }
    }
    for (const auto& [x, y] : assignment_of(rest_rows.size(), rest_cols.size(), weights))
        tentative[static_cast<int>(rest_rows[static_cast<size_t>(x)])] =
            static_cast<int>(rest_cols[static_cast<size_t>(y)]);
    return tentative;
}

// The best score of a rival to pair (a, b): another plausible slip for purchase a, or another purchase
// for which slip b is plausible; nothing when there is none.
std::optional<double> rival_score(const CardScores& scores, size_t a, size_t b) {
    std::optional<double> rival;
    for (size_t k = scores.row_start[a]; k < scores.row_start[a + 1]; ++k) {
        const CardCandidate& c = scores.candidates[k];
        if (c.column != b && c.plausible && (!rival || c.score > *rival)) rival = c.score;
    }
    for (size_t k : scores.plausible_in_column[b]) {
        const CardCandidate& c = scores.candidates[k];
        if (c.row != a && (!rival || c.score > *rival)) rival = c.score;
    }
    return rival;
}

// The score of pair (a, b) among the kept matches; 0 when it is not one of them.
double pair_score(const CardScores& scores, size_t a, size_t b) {
    double score = 0.0;
    for (size_t k = scores.row_start[a]; k < scores.row_start[a + 1]; ++k)
        if (scores.candidates[k].column == b) score = scores.candidates[k].score;
    return score;
}

// Results of the card passes: each eligible purchase is paired (strongly, possibly or tentatively), made
// exempt by its own card or name details, or left open.
void apply_card_pairs(std::vector<Receipt>& receipts, const std::vector<size_t>& eligible,
                      const std::vector<PurchaseSide>& sides, const CardScores& scores,
                      const std::map<int, int>& chosen, const std::map<int, int>& tentative, bool only_pair,
                      TextTable& table) {
    for (size_t a = 0; a < scores.rows(); ++a) {
        Receipt& purchase = receipts[eligible[a]];
        auto strong_it = chosen.find(static_cast<int>(a));
        auto tentative_it = tentative.find(static_cast<int>(a));
        const bool is_tentative = strong_it == chosen.end() && tentative_it != tentative.end();
        if (strong_it == chosen.end() && !is_tentative) {
            if (!purchase.evidence_requested && has_own_evidence(purchase)) {
                purchase.pairing = Pairing::Exempt;
                purchase.pair_id.clear();
                purchase.pair_origin = PairOrigin::Auto;
                purchase.pair_confidence = PairConfidence::None;
                purchase.pair_reason = EXEMPT_REASON;
            }
            continue;
        }
        const size_t b = static_cast<size_t>(is_tentative ? tentative_it->second : strong_it->second);
        const double score = pair_score(scores, a, b);
        const double margin = score - rival_score(scores, a, b).value_or(0.0);
        const Receipt& card = receipts[scores.cards[b]];
        const QStringList reasons = card_score(sides[a].party, scores.parties[b], table, true).match.reasons;
        QString prefix;
        if (is_tentative) {
            purchase.pair_confidence = PairConfidence::Weak;
            prefix =
                only_pair ? "Only remaining plausible pair. " : "Tentatively matched among remaining items. ";
        } else {
            purchase.pair_confidence =
                score >= 75 && margin >= 10 ? PairConfidence::Strong : PairConfidence::Possible;
            if (margin < 10) prefix = "Other similar matches exist. ";
        }
        purchase.pairing = Pairing::Paired;
        purchase.pair_id = card.id;
        purchase.pair_origin = PairOrigin::Auto;
        purchase.pair_reason = prefix + reasons.join(DOT);
    }
}

// Bank transactions for the purchases still open; only those within two weeks of a purchase can be
// plausible.
void pair_bank_transactions(std::vector<Receipt>& receipts, const QHash<QString, int>& ids,
                            const QSet<QString>& locked, const std::vector<size_t>& eligible,
                            const std::vector<PurchaseSide>& sides, TextTable& table) {
    std::vector<size_t> pending;
    for (size_t a = 0; a < eligible.size(); ++a)
        if (receipts[eligible[a]].pairing == Pairing::Unresolved) pending.push_back(a);
    if (pending.empty()) return;
    std::vector<size_t> banks;
    std::vector<BankSide> bank_sides;
    for (size_t i = 0; i < receipts.size(); ++i) {
        const Receipt& r = receipts[i];
        if (r.kind == Kind::Bank && !r.ignored && !r.exported && !locked.contains(r.id) &&
            active_debit(r, receipts, ids)) {
            banks.push_back(i);
            bank_sides.push_back(bank_side(r, table));
        }
    }
    if (banks.empty()) return;
    std::vector<std::optional<qint64>> bank_days;
    bank_days.reserve(banks.size());
    for (const BankSide& side : bank_sides)
        bank_days.push_back(side.party.day);
    const DayIndex bank_index(bank_days);
    std::vector<WeightedCell> weights;
    std::vector<size_t> nearby;
    for (size_t x = 0; x < pending.size(); ++x) {
        const PurchaseSide& side = sides[pending[x]];
        if (!side.failure.isEmpty() || !side.party.day) continue;  // no transaction can be plausible
        bank_index.around(side.party.day, BANK_DAYS, nearby);
        for (size_t y : nearby) {
            const Match m = bank_score(side, receipts[banks[y]], bank_sides[y], table, false);
            if (m.plausible) weights.push_back({static_cast<int>(x), static_cast<int>(y), m.score});
        }
    }
    for (const auto& [x, y] : assignment_of(pending.size(), banks.size(), weights)) {
        const size_t a = pending[static_cast<size_t>(x)];
        Receipt& purchase = receipts[eligible[a]];
        const Receipt& transaction = receipts[banks[static_cast<size_t>(y)]];
        const Match m = bank_score(sides[a], transaction, bank_sides[static_cast<size_t>(y)], table, true);
        purchase.pairing = Pairing::Paired;
        purchase.pair_id = transaction.id;
        purchase.pair_origin = PairOrigin::Auto;
        purchase.pair_confidence = PairConfidence::Possible;
        purchase.pair_reason = "Bank statement match - check the transaction. " + m.reasons.join(DOT);
    }
}

}  // namespace

// ---- public functions --------------------------------------------------------------------------------

void reset_pair(Receipt& receipt) {
    receipt.pairing = Pairing::Unresolved;
    receipt.pair_id.clear();
    receipt.pair_origin = PairOrigin::None;
    receipt.pair_confidence = PairConfidence::None;
    receipt.pair_reason.clear();
    receipt.confirmed = false;
    receipt.pairing_cleared = false;
}

void clear_pair(Receipt& purchase) {
    if (!active_purchase(purchase)) throw UserError(INACTIVE);
    reset_pair(purchase);
    purchase.pair_origin = PairOrigin::Manual;
    purchase.evidence_requested = true;
    purchase.pairing_cleared = true;
}

void auto_pair(std::vector<Receipt>& receipts) {
    const QHash<QString, int> ids = index_by_id(receipts);
    const Takers takers = settle_states(receipts, ids);
    if (takers.eligible.empty()) return;

    TextTable table;
    std::vector<PurchaseSide> sides;
    sides.reserve(takers.eligible.size());
    for (size_t i : takers.eligible)
        sides.push_back(purchase_side(receipts[i], table));

    const CardScores scores = score_cards(receipts, takers.locked, sides, table);
    const std::map<int, int> chosen = strong_pairs(scores);
    bool only_pair = false;
    const std::map<int, int> tentative =
        tentative_pairs(receipts, takers.eligible, scores, chosen, only_pair);
    apply_card_pairs(receipts, takers.eligible, sides, scores, chosen, tentative, only_pair, table);
    pair_bank_transactions(receipts, ids, takers.locked, takers.eligible, sides, table);
}

std::vector<Receipt*> choose_pair(std::vector<Receipt>& receipts, Receipt& purchase, Pairing state,
                                  const QString& card_id) {
    if (!active_purchase(purchase)) throw UserError(INACTIVE);
    if (!pairing_from_text(to_text(state))) throw UserError("Choose a valid pairing option.");
    std::vector<Receipt*> displaced;
    if (state == Pairing::Paired) {
        const QHash<QString, int> ids = index_by_id(receipts);
        const Receipt* evidence = lookup(receipts, ids, card_id);
        std::vector<Receipt*> owners;
        for (Receipt& r : receipts)
            if (&r != &purchase && r.kind == Kind::Purchase && !r.ignored && r.pairing == Pairing::Paired &&
                r.pair_id == card_id)
                owners.push_back(&r);
        const bool owner_exported =
            std::any_of(owners.begin(), owners.end(), [](const Receipt* r) { return r->exported; });
        if (!evidence || (evidence->kind != Kind::Card && evidence->kind != Kind::Bank) ||
            evidence->ignored || evidence->exported || owner_exported)
            throw UserError("That payment evidence is unavailable or belongs to an exported purchase.");
        if (evidence->kind == Kind::Bank && !active_debit(*evidence, receipts, ids))
            throw UserError("Choose an outgoing transaction from an active bank statement.");
        for (Receipt* owner : owners) {
            reset_pair(*owner);
            displaced.push_back(owner);
        }
    }
    purchase.pairing = state;
    purchase.pairing_cleared = false;
    purchase.evidence_requested = state == Pairing::Paired || state == Pairing::Unresolved;
    purchase.pair_id = state == Pairing::Paired ? card_id : QString();
    purchase.pair_origin = PairOrigin::Manual;
    purchase.pair_confidence = PairConfidence::None;
    purchase.pair_reason.clear();
    purchase.confirmed = false;
    auto_pair(receipts);
    return displaced;
}

void suggest_pairs(std::vector<Receipt>& receipts) {
    // The latest earlier non-ignored purchase with each (invoice, date, company).
    QHash<QString, QString> seen;
    for (Receipt& r : receipts) {
        if (r.kind != Kind::Purchase || r.ignored) continue;
        const QString key = casefold(r.invoice) + QChar(0) + r.date + QChar(0) + casefold(r.company);
        if (!r.exported && !strip_white(r.invoice).isEmpty()) {
            auto it = seen.find(key);
            if (it != seen.end()) r.duplicate_of = it.value();
        }
        seen.insert(key, r.id);
    }
    auto_pair(receipts);
}

std::vector<const Receipt*> pair_candidates(const Receipt& purchase, const std::vector<Receipt>& receipts) {
    const QHash<QString, int> ids = index_by_id(receipts);
    QSet<QString> taken;
    for (const Receipt& r : receipts)
        if (r.kind == Kind::Purchase && r.exported && r.pairing == Pairing::Paired && !r.pair_id.isEmpty())
            taken.insert(r.pair_id);
    struct Offer {
        const Receipt* record;
        double score;
    };
    std::vector<Offer> cards, banks;
    for (const Receipt& r : receipts) {
        if (r.ignored || r.exported || taken.contains(r.id)) continue;
        if (r.kind == Kind::Card)
            cards.push_back({&r, match_evidence(purchase, r).score});
        else if (r.kind == Kind::Bank && active_debit(r, receipts, ids))
            banks.push_back({&r, match_evidence(purchase, r).score});
    }
    auto by_score = [](const Offer& a, const Offer& b) { return a.score > b.score; };
    std::stable_sort(cards.begin(), cards.end(), by_score);
    std::stable_sort(banks.begin(), banks.end(), by_score);
    std::vector<const Receipt*> out;
    for (const Offer& o : cards)
        out.push_back(o.record);
    for (const Offer& o : banks)
        out.push_back(o.record);
    return out;
}

}  // namespace pellory

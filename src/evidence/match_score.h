#pragma once

// An explainable score of one purchase against one piece of payment evidence (a card slip or a bank
// transaction): seller names, address, totals and dates, each adding to the score and giving a reason,
// and whether the match is good enough for automatic pairing. The automatic pairing reads each record once
// into what a score needs (the `scoring` parts below) and scores it against many others with one
// TextTable.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/decimal.h"
#include "core/models.h"
#include "evidence/text_similarity.h"

namespace pellory {

// The score of one purchase against one card slip or bank transaction.
struct Match {
    double score = 0;        // rounded to three decimals; may be negative
    QStringList reasons;     // short texts for the user, in a fixed order
    bool plausible = false;  // good enough for automatic pairing
    bool leftover = false;   // acceptable as a tentative pair among the items left over
};

// Score of `purchase` against `evidence` (a card slip, or a bank transaction when its kind is "bank").
// Never throws: unreadable amounts and dates become reasons.
Match match_evidence(const Receipt& purchase, const Receipt& evidence);

namespace scoring {

// A readable amount, with its value in cents when small enough for integer comparison.
struct Amount {
    Decimal value;
    std::optional<long long> cents;
};

// One record as a score sees it.
struct Party {
    std::vector<int> names;       // interned, without repeats
    int address = -1;             // interned, -1 when there is none
    QStringList numbers;          // house-number tokens of the address, sorted
    std::optional<Amount> total;  // the readable total, any sign
    std::optional<qint64> day;
};

// A purchase as a bank score needs it: the message when its total or date is unreadable, else empty.
struct PurchaseSide {
    QString failure;
    Party party;
};

// What a bank transaction needs before it can be scored: its euro amount or the reason it has none.
struct BankSide {
    QString failure;              // the message when the amount, currency or date cannot be read
    std::optional<Decimal> euro;  // empty: no EUR estimate
    Party party;                  // the transaction as a card slip whose total is the euro amount
};

// A card-slip score and the seller-name similarity behind it (exact when at least 0.68, else below that).
struct Scored {
    Match match;
    double vendor = 0;
};

// `r` with `total` as its total; its names and address are interned in `table`.
Party party_of(const Receipt& r, TextTable& table, const std::optional<Decimal>& total);
PurchaseSide purchase_side(const Receipt& p, TextTable& table);
BankSide bank_side(const Receipt& t, TextTable& table);

// Both have an address, and the addresses share a house number: only then are addresses compared.
bool common_number(const Party& p, const Party& c);
// Both totals readable and far enough apart to be a conflict unless the addresses are alike (integer
// amounts only; false when unsure).
bool far_apart(const Party& p, const Party& c);

// Purchase `p` against card slip `c`; the reasons are written only when `reasons` is true (the score and
// flags are the same either way).
Scored card_score(const Party& p, const Party& c, TextTable& table, bool reasons);
// Purchase `p` against bank transaction `t` read as `b`; reasons as for card_score().
Match bank_score(const PurchaseSide& p, const Receipt& t, const BankSide& b, TextTable& table, bool reasons);

}  // namespace scoring

}  // namespace pellory

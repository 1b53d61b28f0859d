#pragma once

// How alike two texts are, as pairing compares seller names and addresses: the comparison form of a text,
// the Ratcliff/Obershelp ratio, the names and address a record offers for comparison, and a table that
// prepares each text once and remembers the similarities worked out between texts.

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "core/models.h"

namespace pellory {

// Comparison form of a text: full case folding, compatibility decomposition without combining marks, then
// the runs of a-z and 0-9 joined by single blanks ("Müüja OÜ" -> "muuja ou").
QString normalized(const QString& value);

// Ratcliff/Obershelp similarity (0 to 1) of the texts as they are and with their words sorted, whichever
// is larger; 0 when either is empty. Characters that make up more than one percent of a second text of 200
// or more characters are not used as anchors, as in the common implementation of the ratio.
double similar(const QString& a, const QString& b);
// The plain ratio: twice the matching characters over the total length (1 for two empty texts).
double sequence_ratio(const QString& a, const QString& b);

// Normalised seller names of a record: company, merchant and likely name lines of its text, without
// legal-form words; repeats are kept.
QStringList merchant_names(const Receipt& receipt);

// Normalised address of a record (its address field, or the first street-like line of its text), or empty.
QString receipt_address(const Receipt& receipt);

// True for the text of a loyalty, bonus or customer card ("Kliendikaart ****2160", "Loyalty card 4221"): such
// a card identifies the shopper to the shop, never a payment.
bool loyalty_card_text(const QString& text);

// Normalised texts interned as small numbers and compared many times: each text is prepared for the ratio
// once, and each ordered pair of texts is compared at most once (the memory is bounded: past about a
// million pairs it starts afresh). Not for sharing between threads.
class TextTable {
  public:
    TextTable();
    ~TextTable();
    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;

    // The number of `text`, the same for equal texts.
    int intern(const QString& text);

    // similar() of the texts numbered `a` and `b` (a first) when it can reach `floor`; otherwise some value
    // below `floor`. 0 when either text is empty, 1 for a text with itself.
    double similar_at_least(int a, int b, double floor);

  private:
    struct Prepared;
    struct Known {
        double value;
        double below;  // 0: the exact value; else the value was only found to be under this floor
    };
    static constexpr std::size_t MEMO_LIMIT = 1 << 20;
    std::vector<Prepared> texts_;
    QHash<QString, int> ids_;
    std::unordered_map<unsigned long long, Known> memo_;
};

}  // namespace pellory

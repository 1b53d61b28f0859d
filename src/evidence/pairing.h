#pragma once

// Pairing of purchases with their payment evidence (card slips and bank transactions): an explainable
// score of one purchase against one piece of evidence, a global one-to-one preselection solved as a
// maximum-weight assignment, the user's explicit choices, duplicate marks and the ordered list of evidence
// offered for a purchase.

#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "core/models.h"

namespace pellory {

// The score of one purchase against one card slip or bank transaction.
struct Match {
    double score = 0;        // rounded to three decimals; may be negative
    QStringList reasons;     // short texts for the user, in a fixed order
    bool plausible = false;  // good enough for automatic pairing
    bool leftover = false;   // acceptable as a tentative pair among the items left over
};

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

// Score of `purchase` against `evidence` (a card slip, or a bank transaction when its kind is "bank").
// Never throws: unreadable amounts and dates become reasons.
Match match_evidence(const Receipt& purchase, const Receipt& evidence);

// Maximum-weight one-to-one assignment over non-negative weights (rows are purchases, columns evidence):
// row index -> column index, only for cells whose weight is above zero.
std::map<int, int> best_assignment(const std::vector<std::vector<double>>& weights);

// One cell of a sparse weight matrix.
struct WeightedCell {
    int row = 0, column = 0;
    double weight = 0;
};

// The same assignment over a sparse matrix of `rows` x `columns`: cells not listed weigh zero, cells of
// weight zero or less and cells outside the matrix are left out, and of a cell listed twice the larger
// weight counts. Time and memory grow with the cells listed rather than with rows x columns; the total
// weight is the dense assignment's, and among equally good assignments either may be returned.
std::map<int, int> sparse_assignment(int rows, int columns, const std::vector<WeightedCell>& cells);

// Back to "unresolved": no evidence, no origin, confidence or reason, unconfirmed, not cleared.
// `evidence_requested` stays as it is.
void reset_pair(Receipt& receipt);

// The user released the evidence: reset, and automatic pairing leaves the purchase alone until the user
// chooses again. UserError "Select an active purchase first." for anything but an active purchase.
void clear_pair(Receipt& purchase);

// Automatic preselection over the whole record list; never confirms anything.
void auto_pair(std::vector<Receipt>& receipts);

// Applies the user's choice of `state` (Paired with `card_id`, Exempt, UseAlone or Unresolved)
// to `purchase`, an element of `receipts`, then reruns automatic pairing. Returns the other purchases that
// lost this evidence. UserError with the user's message when the choice is not possible; nothing changes
// then.
std::vector<Receipt*> choose_pair(std::vector<Receipt>& receipts, Receipt& purchase, Pairing state,
                                  const QString& card_id = {});

// Marks purchases with the invoice number, date and company of an earlier purchase as its duplicates, then
// runs automatic pairing.
void suggest_pairs(std::vector<Receipt>& receipts);

// The evidence records that can be offered for `purchase`: card slips first, then bank transactions, each
// by descending score; equal scores keep list order.
std::vector<const Receipt*> pair_candidates(const Receipt& purchase, const std::vector<Receipt>& receipts);

}  // namespace pellory

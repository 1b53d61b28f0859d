#pragma once

// Pairing of purchases with their payment evidence (card slips and bank transactions): the pairing state
// of each purchase, the global one-to-one preselection, the user's explicit choices, duplicate marks and
// the ordered list of evidence offered for a purchase. The pieces it is built from (text similarity,
// match scores, the assignment) come with it.

#include <QString>
#include <vector>

#include "core/models.h"
#include "evidence/assignment.h"
#include "evidence/match_score.h"
#include "evidence/text_similarity.h"

namespace pellory {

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

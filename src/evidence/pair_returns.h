#pragma once

// Evidence taken from one purchase by the user's choice for another goes back where it came from once it is
// free again: choosing a slip or bank row that another purchase holds, then choosing something else, must
// not leave that row without its purchase.

#include <QString>
#include <QStringList>
#include <vector>

#include "core/models.h"

namespace pellory {

// What a purchase held before another purchase took its evidence.
struct TakenEvidence {
    QString purchase_id;
    QString evidence_id;
    PairOrigin origin = PairOrigin::None;
    PairConfidence confidence = PairConfidence::None;
    QString reason;
    bool evidence_requested = false;
};

// The purchases other than `chooser` that hold `evidence_id` now, as they are: what choosing that evidence
// for `chooser` takes from them. Empty for an empty id.
std::vector<TakenEvidence> holders_of(const std::vector<Receipt>& receipts, const Receipt& chooser,
                                      const QString& evidence_id);

// Gives each remembered piece of evidence that nobody holds any more back to the purchase it was taken from,
// when that purchase is still active and has found no evidence of its own since (it is paired as before and
// unconfirmed). Entries given back, or whose purchase moved on, are dropped; the rest wait. Returns the ids
// of the purchases that got their evidence back. Automatic pairing is the caller's to run.
QStringList give_back(std::vector<Receipt>& receipts, std::vector<TakenEvidence>& taken);

}  // namespace pellory

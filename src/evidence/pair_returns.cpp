#include "evidence/pair_returns.h"

#include <algorithm>

#include "evidence/pairing.h"
#include "evidence/review_actions.h"

namespace pellory {

namespace {

bool held(const std::vector<Receipt>& receipts, const QString& evidence_id) {
    return std::any_of(receipts.begin(), receipts.end(), [&](const Receipt& r) {
        return r.kind == Kind::Purchase && !r.ignored && r.pairing == Pairing::Paired &&
               r.pair_id == evidence_id;
    });
}

}  // namespace

// The chooser is recognised by its address, so it must be the element inside `receipts`; a copy
// would be listed as a holder itself.
std::vector<TakenEvidence> holders_of(const std::vector<Receipt>& receipts, const Receipt& chooser,
                                      const QString& evidence_id) {
    std::vector<TakenEvidence> out;
    if (evidence_id.isEmpty()) return out;
    for (const Receipt& r : receipts)
        if (&r != &chooser && r.kind == Kind::Purchase && !r.ignored && !r.exported &&
            r.pairing == Pairing::Paired && r.pair_id == evidence_id)
            out.push_back(
                {r.id, evidence_id, r.pair_origin, r.pair_confidence, r.pair_reason, r.evidence_requested});
    return out;
}

QStringList give_back(std::vector<Receipt>& receipts, std::vector<TakenEvidence>& taken) {
    QStringList given;
    std::vector<TakenEvidence> waiting;
    for (const TakenEvidence& entry : taken) {
        Receipt* purchase = find_record(receipts, entry.purchase_id);
        // The purchase moved on: gone, set aside, or given evidence or a way without it since.
        if (!purchase || purchase->kind != Kind::Purchase || purchase->ignored || purchase->exported ||
            purchase->pairing != Pairing::Unresolved || purchase->pairing_cleared || purchase->confirmed)
            continue;
        if (held(receipts, entry.evidence_id)) {
            waiting.push_back(entry);
            continue;
        }
        const std::vector<const Receipt*> offered = pair_candidates(*purchase, receipts);
        const bool available = std::any_of(offered.begin(), offered.end(),
                                           [&](const Receipt* e) { return e->id == entry.evidence_id; });
        if (!available) continue;
        purchase->pairing = Pairing::Paired;
        purchase->pair_id = entry.evidence_id;
        purchase->pair_origin = entry.origin == PairOrigin::None ? PairOrigin::Manual : entry.origin;
        purchase->pair_confidence = entry.confidence;
        purchase->pair_reason = entry.reason;
        purchase->evidence_requested = entry.evidence_requested;
        purchase->confirmed = false;
        given << purchase->id;
    }
    taken = std::move(waiting);
    return given;
}

}  // namespace pellory

#pragma once

// Purchases that may be the same purchase twice (a receipt photographed twice, a copy completed by hand):
// the marks the review page shows, the user's answer that two purchases are separate, and the check that
// keeps a purchase from being claimed twice.

#include <QString>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "core/models.h"
#include "core/storage.h"

namespace pellory {

// Pairs of purchases the user declared separate ("This is a separate purchase"), each as its two ids in
// order. The window keeps them beside the session.
using SeparatePairs = std::set<std::pair<QString, QString>>;

// True when the user declared the two purchases separate.
bool declared_separate(const Receipt& a, const Receipt& b, const SeparatePairs& separate);
// Their stored form [[id, id], ...] and back; anything that is not a pair of texts is left out.
Json separate_pairs_json(const SeparatePairs& separate);
SeparatePairs separate_pairs_from_json(const Json& data);
// Where they are kept: "separate-purchases.json" beside the session file of `store`.
std::filesystem::path separate_pairs_file(const Store& store);
// The pairs kept for the folder of `store`; none when the file is missing. A file that can't be read counts
// as none and is reported as other unreadable saved data is.
SeparatePairs load_separate_pairs(Store& store);

// The purchase `r` (a purchase neither ignored nor exported) duplicates, or null:
// - with an invoice number of its own: the last earlier non-ignored purchase with the same invoice number
//   (any case), the same date and the same company (any case);
// - without one: a non-ignored purchase with an invoice number, or an earlier one without, of the same
//   company (any case), the same date and the same total.
// Pairs the user declared separate never count.
const Receipt* duplicated_purchase(const Receipt& r, const std::vector<Receipt>& receipts,
                                   const SeparatePairs& separate = {});

// Looks at every purchase that is neither ignored nor exported again: a purchase that duplicates another is
// marked (`duplicate_of`), a mark whose reason is gone is removed. A purchase marked anew loses its
// confirmation. Returns whether any record changed. Automatic pairing is the caller's to run.
bool mark_duplicates(std::vector<Receipt>& receipts, const SeparatePairs& separate = {});

// The user's answer "This is a separate purchase" for `purchase`: its mark is removed and it stays
// separate from the purchase it was marked against, whatever is looked at again later.
void declare_separate(Receipt& purchase, SeparatePairs& separate);

// Two purchases claimed twice: a confirmed purchase neither ignored nor exported with the same invoice
// number, date and company as another one that is confirmed or already exported, and not declared
// separate. Empty when there is none, else the message that stops the export.
QString double_claim(const std::vector<Receipt>& receipts, const SeparatePairs& separate = {});

}  // namespace pellory

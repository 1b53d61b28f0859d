#pragma once

// The seller of an invoice read from the rows of its text layer: a name under a seller's label or heading,
// else the legal name printed most often outside the buyer's block, else a labelled name without its legal
// form, else the name printed largest at the head of the first page.

#include <QString>
#include <vector>

#include "reading/invoice_text.h"

namespace pellory {

// The seller's name as printed, or empty.
QString read_seller(const std::vector<TextRow>& rows);

// True when the name carries a legal form ("GmbH", "B.V.", "OÜ", "Ltd" and their kin).
bool has_legal_form(const QString& name);

}  // namespace pellory

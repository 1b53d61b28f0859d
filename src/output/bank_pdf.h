#pragma once

// The BankStatement PDF of a packet: every statement page the packet uses, redacted, with the purchase
// number beside each matched row.

#include <QString>
#include <vector>

#include "core/models.h"
#include "evidence/bank_groups.h"

namespace pellory {

// Writes the bank PDF of one packet to `dest`; `form_name` is the file name of the packet's workbook.
// Every page is validated (approval required) before anything is drawn; UserError on the first failure.
void create_bank_pdf(const QString& dest, const std::vector<Receipt>& group,
                     const std::vector<Receipt>& receipts, const QString& form_name);
// The same for the packet's statement groups as bank_groups() gives them.
void create_bank_pdf(const QString& dest, const std::vector<StatementGroup>& groups,
                     const QString& form_name);

}  // namespace pellory

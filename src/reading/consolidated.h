#pragma once

// Invoices that cover many purchases (monthly, summary, card-statement invoices): their invoice date, billing
// period end and overall totals read from recognised text, the note such a record carries, and the rules for
// keeping the pages of one invoice together.

#include <QString>
#include <QStringList>

#include "core/models.h"

namespace pellory {

namespace consolidated {
// A year-first date with a 20xx year, or a day-first date with a four- or two-digit year, not inside a longer
// digit run.
inline constexpr const char* DATE_TOKEN =
    R"((?<!\d)(?:20\d{2}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[./-]\d{1,2}[./-](?:20\d{2}|\d{2}))(?!\d))";
// An amount with exactly two decimals, thousands grouped by spaces or commas.
inline constexpr const char* AMOUNT = R"((?<!\d)(?:\d{1,3}(?:[ ,]\d{3})+|\d+)[.,]\d{2}(?!\d))";
}  // namespace consolidated

// ISO dates of every date token in the text that is a real date, in text order.
QStringList dates(const QString& text);

// Sets the invoice date, period end and consolidated flag of a purchase from its recognised text, and for a
// consolidated invoice its date, issuer, overall totals and note. An unreadable amount on the totals line
// raises the amount error.
void apply_invoice_details(Receipt& receipt, const QString& text);

// Writes the consolidated-invoice note at the top of the notes; does nothing for other records.
void describe_invoice(Receipt& receipt);

// True when the dates of two page records do not contradict each other.
bool same_invoice_dates(const Receipt& first, const Receipt& following);

// Carries a following page's document details (flag, dates, overall totals) into the first page's record.
void merge_invoice_details(Receipt& first, const Receipt& following);

}  // namespace pellory

#pragma once

// Invoices read from the text layer of a PDF: the words as the PDF positions them, grouped into rows, and the
// label rules for the seller, invoice number, date, total and VAT in the languages a claimant in Estonia
// meets (Estonian, English, German, French, Finnish, Swedish, Latvian, Russian, and Dutch).

#include <QString>
#include <vector>

#include "evidence/bank.h"

namespace pellory {

// One row of words on one page, left to right. `text` joins the words with one blank, or two where a column
// gap separates them; `starts` holds each word's offset in `text`.
struct TextRow {
    int page = 1;
    QString text;
    std::vector<Word> words;
    std::vector<int> starts;
};

// The rows of one page's words, top to bottom.
std::vector<TextRow> text_rows(const std::vector<Word>& words, int page);

// What the label rules found; a field stays empty when no rule gave it. Amounts have two places.
struct InvoiceFields {
    QString seller;
    QString number;
    QString date;
    QString total;
    QString vat;
};

InvoiceFields read_invoice_rows(const std::vector<TextRow>& rows);

// True when a line of the text labels an invoice number and the number follows the label.
bool names_invoice_number(const QString& text);

// How an ambiguous numeric date is read: day first everywhere, except on an English invoice in US dollars.
enum class DateOrder { DayFirst, MonthFirst };

// The language-dependent reading order of dates in these rows.
DateOrder date_order(const std::vector<TextRow>& rows);

// The first date in the text (numeric, or with a month name in one of the languages), as YYYY-MM-DD, or
// empty. A numeric date whose first part cannot be a month is read day first whatever `order` says, and one
// whose second part cannot be a month month first.
QString first_date(const QString& text, DateOrder order = DateOrder::DayFirst);

}  // namespace pellory

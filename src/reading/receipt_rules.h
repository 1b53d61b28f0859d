#pragma once

// The field rules behind `extract_text`, one file a field: the prepared lines of a text (receipt_text),
// the seller (receipt_company), the invoice number, date and card evidence (receipt_fields), and the total
// and VAT checked against each other (receipt_amounts, with the choice of the VAT in receipt_vat). Only
// reading/extraction uses the rules; the pattern helpers `rx` and `has` serve the rest of reading/ too.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace pellory::rules {

using RX = QRegularExpression;

// A Unicode-aware pattern, case-insensitive unless asked otherwise.
RX rx(const QString& pattern, bool case_sensitive = false);
RX rx(const char* pattern, bool case_sensitive = false);
bool has(const RX& re, const QString& text);

// Non-blank lines with runs of white space collapsed to one blank and trimmed.
QStringList prepared_lines(const QString& text);
// The working copy of recognised text with the recognizer's usual slips inside amounts and dates undone.
QString repaired(const QString& text);
// True for a line of words rather than the recognizer's reading of a logo or a rule.
bool wordy(const QString& line);

// The seller's name as printed (empty when none is found), and its clean-up.
QString find_company(const QStringList& lines);
QString clean_company(QString company);
// The shop's name as its head prints it, other than the company, checked against another reading of the
// page (may be empty). Empty when none is found.
QString find_merchant(const QStringList& lines, const QStringList& second_lines, const QString& company);

// The invoice or receipt number of the working text, or empty.
QString find_invoice(const QString& text);
// The purchase date as YYYY-MM-DD, or empty.
QString find_date(const QStringList& lines);
// The date of a text, checked against another reading of it (may be empty).
QString find_date(const QStringList& lines, const QStringList& second_lines);
// What a line says of the cards it names ("Pangakaart", "Kliendikaart", "Visa", "Loyalty card"), their
// kinds compared allowing for a letter or two misread: whether it names a card at all, and whether every card
// it names is one that pays rather than a loyalty or customer card.
struct CardNames {
    bool named = false, paying = true;
};
CardNames card_names(const QString& line);
// A line that names a payment card and no other.
bool names_paying_card(const QString& line);
// A line that names a card that does not pay, a loyalty or customer card, or a loyalty scheme's word.
bool names_other_card(const QString& line);
// Masked payment-card digits or a card scheme with its last digits; never a loyalty card. Empty when none.
QString find_card_evidence(const QStringList& lines);

// The total and VAT of a receipt from the lines of its text and of another reading of it (may be empty),
// each checked against what the receipt prints. `vat_note` says why a VAT that was read is left out.
struct AmountReading {
    QString total;
    QString vat;
    QString vat_note;
};
AmountReading read_amounts(const QStringList& lines, const QStringList& second_lines,
                           const QString& second_total);

}  // namespace pellory::rules

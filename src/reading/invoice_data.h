#pragma once

// Structured invoices: the XML invoice a hybrid PDF carries as an attachment (the cross-industry invoice in
// its current form and its older 1.0 form, any profile from the smallest up) or a UBL invoice or credit note,
// read into the few fields a purchase needs. Amounts are exact, as the document states them.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "io/pdf.h"

namespace pellory {

struct InvoiceData {
    QString format;     // "CII", "CII 1.0" or "UBL"
    QString seller;     // the seller's legal name, white space collapsed
    QString number;     // the invoice number
    QString date;       // the issue date, YYYY-MM-DD, or empty when the document gives none we can read
    QString total;      // the grand total with VAT, two places ("529.87"); negative for a credit note
    QString vat;        // the VAT of all rates together, two places; negative for a credit note
    QString currency;   // the invoice currency code ("EUR")
    QString type_code;  // the document type code as written ("380")
    bool credit_note = false;
};

// Largest structured invoice read, and deepest nesting accepted.
inline constexpr std::size_t INVOICE_XML_MAX_BYTES = 8u << 20;
inline constexpr int INVOICE_XML_MAX_DEPTH = 64;

// The invoice in `bytes`, or nullopt when the XML is no invoice of a known kind. FileError when the bytes are
// not well-formed, declare a document type, or exceed the size or nesting bounds; UserError when an amount of
// the invoice is no number.
std::optional<InvoiceData> read_invoice_xml(const std::string& bytes);

// The first embedded attachment that is a structured invoice, or nullopt. Attachments that are no invoice,
// are too large, or are refused by the XML layer are passed over.
std::optional<InvoiceData> invoice_from_attachments(const std::vector<PdfAttachment>& attachments);

// A purchase record of the invoice: company, invoice number, date, total, VAT and confidence, with notes for
// a credit note or a negative total (which the user must decide on) and for a currency other than the euro.
Receipt invoice_record(const InvoiceData& data);

// Adds a note to the record when the visible text's total or VAT (read from the page texts; empty when the
// text gives none) differ from the structured invoice's.
void compare_visible(Receipt& record, const QString& visible_total, const QString& visible_vat);

}  // namespace pellory

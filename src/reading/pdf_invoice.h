#pragma once

// PDF invoices read without recognising their pictures: from the structured invoice a hybrid PDF carries,
// else from the words of its text layer. One record per invoice, with every page of it; the page images are
// rendered and cached as for any PDF, for the review and the Invoices PDF.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/models.h"
#include "reading/statement_reading.h"

namespace pellory {

// The note of a purchase that has pages joined to it.
inline constexpr const char* CONTINUATION_NOTE = "Continuation page attached. Verify all pages.";

struct PdfInvoiceReading {
    // One purchase per invoice in page order; `page` is its first page, `images` its further pages.
    std::vector<Receipt> records;
    // Read from the structured invoice embedded in the file.
    bool embedded = false;
    // Every record has its seller, number, date, total and VAT.
    bool complete() const;
};

// The invoices of a PDF read locally, or nullopt when the file carries no structured invoice and some page
// has too little native text, or reads as a bank statement. Page images go to `cache`. `cancelled` is asked
// between pages (Interrupted); `on_page` receives each page number (from 1) as it is read.
std::optional<PdfInvoiceReading> read_pdf_invoice(const std::filesystem::path& path,
                                                  const std::filesystem::path& cache,
                                                  const QString& last_name = {},
                                                  const Cancelled& cancelled = {},
                                                  const std::function<void(int)>& on_page = {});

// True when read_pdf_invoice would read the PDF locally: it carries a structured invoice, or every page has
// native text and none reads as a statement. Nothing is rendered. False for anything that cannot be opened.
bool reads_locally(const std::filesystem::path& path);

}  // namespace pellory

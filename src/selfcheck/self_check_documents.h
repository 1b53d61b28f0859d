#pragma once

// The documents the self-check reads, drawn on the spot so that the check needs no file from outside: a photo
// of two receipts on a dark table, a card slip that pays the first, a bank statement (a PDF with a text
// layer) with a row paying the second, and a two-page monthly invoice.

#include <QString>
#include <filesystem>
#include <vector>

namespace pellory {

// What the check expects to read back from one purchase or slip.
struct ExpectedRecord {
    QString kind;
    QString total;
    QString date;
};

struct SelfCheckDocuments {
    std::filesystem::path photo, slip, statement, invoice;
    std::vector<ExpectedRecord> expected;  // purchases and slips, in no particular order
    QString bank_total;                    // the statement row that pays the second receipt
    QString holder_last_name;              // the statement's account holder
};

// Draws the documents into `folder` (which must exist).
SelfCheckDocuments draw_self_check_documents(const std::filesystem::path& folder);

}  // namespace pellory

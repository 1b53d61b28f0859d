#pragma once

// Reopening completed packets: filling a revision session from a packet's archive or, for packets written
// before archives existed, from the packet's workbook and PDFs alone; and re-linking purchases of an older
// session to the completed packets that hold them.

#include <QDate>
#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "core/models.h"
#include "core/storage.h"
#include "evidence/bank.h"
#include "evidence/exchange.h"
#include "io/pdf.h"
#include "output/packets.h"

namespace pellory {

inline constexpr const char* RECOVERED_NOTE =
    "Recovered from completed output. Check details and every page before confirming.";
inline constexpr const char* RECOVERED_BANK_NOTE =
    "Recovered bank PDF: existing black areas are permanent. Check transaction fields, row bounds and manual "
    "redactions.";
inline constexpr const char* BLANK_TRANSACTION_NOTE =
    "Enter the printed bank transaction details and check the row bounds.";
// Half the height of the row band a printed purchase number points into, as a fraction of the page image.
inline constexpr double BANK_ROW_MARGIN = 0.015;

// The first worksheet's cells by reference ("A22") as text: the value element's text for numbers, dates
// and formulas, the concatenated inline string, or the shared string; empty when a cell has no value. With
// the workbook's date origin: 1904-01-01 for the 1904 date system, else 1899-12-30. FileError when the file
// is not a workbook that can be read.
std::pair<std::map<QString, QString>, QDate> workbook_values(const std::filesystem::path& path);

// Purchase id -> workbook file name, for the purchases of `receipts` found in the completed packets of
// `output`. A purchase goes to the newest packet that holds it; a workbook whose rows do not each match
// exactly one purchase yields nothing.
TextMap infer_packet_assignments(const std::vector<Receipt>& receipts, const std::filesystem::path& output);

// Fills the revision session of `store` for the completed packet `workbook`: resumes an earlier revision
// still in progress, else starts afresh from the packet's archive or, without one, from its output files.
// Nothing is saved when this fails.
void prepare_revision(PacketStore& store, const std::filesystem::path& workbook,
                      const Progress& progress = {});

// The images drawn on a page, each decoded at its own pixel size and saved as a new cache image in `cache`,
// with the bounds it is drawn in, sorted by left edge.
std::vector<std::pair<PdfBox, QString>> pdf_images(const PdfPage& page, const std::filesystem::path& cache);

// Rebuilds the records (purchases in form order, card slips in page order, then statement and transaction
// records) and the claimant's details of the packet of `workbook` from its workbook, Invoices PDF and
// BankStatement PDF. New images go into `cache`. UserError for anything that does not fit the layout.
std::pair<std::vector<Receipt>, Json> recover_legacy(const std::filesystem::path& workbook,
                                                     const std::filesystem::path& cache,
                                                     const Progress& progress = {});

// Reads the BankStatement PDF at `path` back into statement and transaction records (words of each page
// image by local text recognition) and pairs each purchase of `purchases` (purchase number -> record) with
// the transaction its number is printed beside.
std::vector<Receipt> recover_bank(const std::filesystem::path& path, std::map<int, Receipt*>& purchases,
                                  const std::filesystem::path& cache, const QString& last_name,
                                  const Progress& progress = {});

// Test seam: the words of a bank page image; empty restores local text recognition.
using ImageWords = std::function<std::vector<Word>(const QImage& image)>;
void set_bank_word_reader(ImageWords reader);

}  // namespace pellory

#pragma once

// Local statement screening and the folder inspection.
//
// Bank statements never go to an AI provider. StatementReader decides, from a file's native PDF text or from
// a cheap local text recognition, whether the file is a bank statement, and remembers the answer per file
// fingerprint in the receipt folder's `.pellory/statement-types`, so the same file is never recognised twice.
// inspect_folder counts the new files, pages and receipt regions of a receipt folder for the cost estimate,
// without reading them.

#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "core/models.h"

namespace pellory {

class OcrEngine;

// Asked between files, pages and crops; true means the caller wants to stop.
using Cancelled = std::function<bool()>;

// Name of the folder of remembered screening answers inside the receipt folder's data folder.
inline constexpr const char* STATEMENT_TYPES_NAME = "statement-types";
// A page whose darkest grey value is at least this is blank.
inline constexpr int BLANK_GREY = 253;
// Native page text shorter than this (after trimming) is not enough to read a page from.
inline constexpr int NATIVE_TEXT_MINIMUM = 70;

// The darkest grey value (0 to 255, luma 299/587/114) of the image; 255 for an empty image.
int darkest_grey(const QImage& image);

// Throws Interrupted with READING_STOPPED when `cancelled` is set and says to stop.
void check_cancelled(const Cancelled& cancelled);

class StatementReader {
  public:
    // `cache` is the folder of remembered answers; nothing is created until an answer is remembered.
    explicit StatementReader(std::filesystem::path cache);
    ~StatementReader();
    StatementReader(const StatementReader&) = delete;
    StatementReader& operator=(const StatementReader&) = delete;

    std::filesystem::path cache;
    // The local engine, made on first use by ocr(); null before.
    std::unique_ptr<OcrEngine> engine;

    // The local engine, created on first use.
    OcrEngine& ocr();
    // Closes the local engine if it was created.
    void close();

    // False for a blank image, otherwise the local engine's statement probe.
    bool image_is_statement(const QImage& image);
    // The remembered-answer file of an input file: "<fingerprint>.json" in `cache`. Throws FileError when
    // the file cannot be read.
    std::filesystem::path cache_path(const std::filesystem::path& path) const;
    // Remembers the answer for the file. A failure of the file system is ignored.
    void remember(const std::filesystem::path& path, bool statement);
    // The remembered answer, or a screening of the file's pages that is then remembered. Throws Interrupted
    // when `cancelled` says so before a page (nothing is remembered then).
    bool file_is_statement(const std::filesystem::path& path, const Cancelled& cancelled = {});
};

// What inspect_folder found.
struct FolderInspection {
    int files = 0;             // new files inspected
    int pages = 0;             // their pages
    std::vector<QSize> sizes;  // every receipt region of the non-statement pages, in order
    int skipped = 0;           // files already read, or repeated within the folder
    QStringList errors;        // names of files that could not be inspected
    int bank_files = 0;        // statement files among `files`
    int bank_pages = 0;        // and their pages
    int local_files = 0;       // PDF invoices among `files` read from their embedded data or text, for free
    int local_pages = 0;       // and their pages

    // {"files", "pages", "sizes" ([[w, h], ...]), "skipped", "errors", "bank_files", "bank_pages",
    //  "local_files", "local_pages"}
    Json to_json() const;
};

// Files looked at so far and the files of the folder.
using InspectionProgress = std::function<void(int done, int total)>;

// Counts the new files of a receipt folder, their pages and receipt regions. `imported` holds the
// fingerprints already read. Per-file failures go to `errors`; a folder that cannot be listed throws
// std::filesystem::filesystem_error, and `cancelled` ends the inspection with Interrupted. `progress` is
// called before each file and once at the end.
FolderInspection inspect_folder(const std::filesystem::path& folder, const QSet<QString>& imported = {},
                                const Cancelled& cancelled = {}, const InspectionProgress& progress = {});

}  // namespace pellory

/*
 * Screens files for bank statements and counts what is new in a receipt folder. file_is_statement
 * looks for a small JSON answer stored under the file's fingerprint; without one it goes through
 * the pages until one proves to be a statement, then stores the result. inspect_folder
 * fingerprints each file, drops repeats, screens the rest and counts their pages, with one
 * StatementReader for the whole folder, so the local engine is made at most once. A stop request
 * travels as Interrupted through all of this, while the failure of a single file only adds its
 * name to the errors.
 */
#include "reading/statement_reading.h"

#include <QFileInfo>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/storage.h"
#include "evidence/bank.h"
#include "reading/cropping.h"
#include "reading/ocr_engine.h"
#include "reading/pages.h"
#include "reading/pdf_invoice.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

QString file_name(const fs::path& path) {
    return QString::fromStdString(path.filename().string());
}

// The remembered answer in `file`, or nothing when the file is missing, unreadable or malformed.
std::optional<bool> remembered(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Json data = parse_json(bytes, false);
    // Malformed content counts as no answer, so the file is screened again instead of failing.
    if (!data.is_object()) return std::nullopt;
    const auto version = data.find("version");
    const auto statement = data.find("statement");
    // The version must match the one written by remember(). Raising the number in both places
    // makes old answers count as absent, so their files are screened afresh.
    if (version == data.end() || !version->is_number() || version->get<double>() != 1.0) return std::nullopt;
    if (statement == data.end() || !statement->is_boolean()) return std::nullopt;
    return statement->get<bool>();
}

}  // namespace

int darkest_grey(const QImage& image) {
    if (image.isNull()) return 255;
    const QImage rgb =
        image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    int darkest = 255;
    for (int y = 0; y < rgb.height(); ++y) {
        // Rows of a QImage can end in padding bytes, so each row is addressed by its own pointer
        // and not by one running offset.
        const uchar* line = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            // Three bytes a pixel, red first. The weights below sum to 65536, so white stays 255,
            // and adding 0x8000 rounds to the nearest level: pure red gives (255 * 19595 + 32768)
            // >> 16 = 76.
            const uchar* p = line + 3 * x;
            // Fixed-point ITU-R 601-2 luma, as the common imaging libraries compute it.
            const int grey = (p[0] * 19595 + p[1] * 38470 + p[2] * 7471 + 0x8000) >> 16;
            if (grey < darkest) {
                darkest = grey;
                if (darkest == 0) return 0;
            }
        }
    }
    return darkest;
}

// The function is tested before it is called because calling an empty std::function throws.
void check_cancelled(const Cancelled& cancelled) {
    if (cancelled && cancelled()) throw Interrupted(READING_STOPPED);
}

// ---- StatementReader ----

StatementReader::StatementReader(fs::path cache_folder) : cache(std::move(cache_folder)) {}

// Defined here because destroying the unique_ptr needs the complete OcrEngine type, which the
// header only declares.
StatementReader::~StatementReader() {
    close();
}

OcrEngine& StatementReader::ocr() {
    if (!engine) engine = std::make_unique<OcrEngine>();
    return *engine;
}

// May be called repeatedly; a later ocr() makes a new engine.
void StatementReader::close() {
    if (engine) {
        engine->close();
        engine.reset();
    }
}

bool StatementReader::image_is_statement(const QImage& image) {
    // Tested first so that a blank page does not start the engine: a darkest grey of 253 ends
    // here, 252 goes on to the probe.
    if (darkest_grey(image) >= BLANK_GREY) return false;
    return ocr().statement_probe(image);
}

fs::path StatementReader::cache_path(const fs::path& path) const {
    return cache / (fingerprint(path).toStdString() + ".json");
}

void StatementReader::remember(const fs::path& path, bool statement) {
    Json data = Json::object();
    data["version"] = 1;
    data["statement"] = statement;
    // cache_path is inside the try as well, since fingerprinting the file can throw FileError.
    try {
        atomic_write(cache_path(path), data.dump());
    } catch (const fs::filesystem_error&) {
        // Not remembered: the file is simply screened again next time.
    } catch (const FileError&) {
    }
}

bool StatementReader::file_is_statement(const fs::path& path, const Cancelled& cancelled) {
    // Outside any try: when the file cannot be fingerprinted, the FileError goes to the caller.
    if (const std::optional<bool> answer = remembered(cache_path(path))) return *answer;

    bool statement = false;
    Pages pages(path, true, false);
    Page page;
    while (pages.next(page)) {
        check_cancelled(cancelled);
        // Native text is judged first because it needs no recognition. Only a page with fewer than
        // 70 characters after trimming is probed as an image: 69 are probed, 70 are not.
        if (is_statement(page.text) ||
            (strip_white(page.text).size() < NATIVE_TEXT_MINIMUM && image_is_statement(page.image))) {
            statement = true;
            break;
        }
    }
    // Reached only when the loop ended by itself, so an interrupted screening leaves no
    // half-founded "no" behind.
    remember(path, statement);
    return statement;
}

// ---- Folder inspection ----

Json FolderInspection::to_json() const {
    Json out = Json::object();
    out["files"] = files;
    out["pages"] = pages;
    Json list = Json::array();
    for (const QSize& size : sizes)
        list.push_back(Json::array({size.width(), size.height()}));
    out["sizes"] = list;
    out["skipped"] = skipped;
    Json names = Json::array();
    for (const QString& name : errors)
        names.push_back(name.toStdString());
    out["errors"] = names;
    out["bank_files"] = bank_files;
    out["bank_pages"] = bank_pages;
    out["local_files"] = local_files;
    out["local_pages"] = local_pages;
    return out;
}

FolderInspection inspect_folder(const fs::path& folder, const QSet<QString>& imported,
                                const Cancelled& cancelled, const InspectionProgress& progress) {
    const std::vector<fs::path> files = receipt_files(folder);
    StatementReader screener(folder / ".pellory" / STATEMENT_TYPES_NAME);
    FolderInspection result;
    // Starts with the imported fingerprints and grows with the folder's own, so the second of two
    // identical files is skipped too.
    QSet<QString> seen = imported;
    const int total = static_cast<int>(files.size());
    int done = 0;
    for (const fs::path& path : files) {
        check_cancelled(cancelled);
        // Reports the files finished before this one: three files give 0, 1 and 2, and the call
        // after the loop gives 3.
        if (progress) progress(done++, total);
        try {
            const QString print = fingerprint(path);
            if (seen.contains(print)) {
                ++result.skipped;
                continue;
            }
            // Entered before the screening, so a copy of a file that fails is skipped and not
            // listed as a second error.
            seen.insert(print);

            const bool statement = screener.file_is_statement(path, cancelled);
            // Sizes and pages are gathered per file and added to the result only after the last
            // page, so a file that fails on its third page leaves no partial counts.
            std::vector<QSize> sizes;
            int count = 0;
            // A PDF invoice read from its embedded data or its text is never sent to a provider.
            const bool local = !statement &&
                               QFileInfo(path).suffix().compare("pdf", Qt::CaseInsensitive) == 0 &&
                               reads_locally(path);
            Pages pages(path, false, false);
            if (local) {
                count = pages.count();
                result.local_files += 1;
                result.local_pages += count;
            }
            Page page;
            // For a local file the loop body never runs, as its pages were counted above.
            // Statement pages are counted here but not searched for receipts.
            while (!local && pages.next(page)) {
                check_cancelled(cancelled);
                if (!statement)
                    for (const DetectedRegion& region : detect_receipts(page.image))
                        sizes.push_back(region.image.size());
                ++count;
            }

            result.sizes.insert(result.sizes.end(), sizes.begin(), sizes.end());
            result.pages += count;
            ++result.files;
            if (statement) {
                ++result.bank_files;
                result.bank_pages += count;
            }
        } catch (const Interrupted&) {
            // A stop ends the whole inspection and must not be listed as a failure of this file.
            throw;
        } catch (const std::exception&) {
            result.errors.append(file_name(path));
        }
    }
    if (progress) progress(total, total);
    return result;
}

}  // namespace pellory

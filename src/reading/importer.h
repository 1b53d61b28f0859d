#pragma once

// The import driver: one input file, or one image, into Receipt records.
//
// The importer drives the chosen reading engine page by page, splits photos into separate receipts, keeps
// bank statements away from the AI providers (they are screened and read locally, from native PDF text where
// there is enough of it), joins continuation pages to the purchase they continue, straightens digital PDF
// pages by their printed text direction, links statement pages to their holder page and fills in exchange
// rates for USD transactions. One importer serves one reading run on one thread.

#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/models.h"
#include "reading/statement_reading.h"

namespace pellory {

class AiEngine;
class OcrEngine;

// Receives the status texts of a reading run.
using ProgressText = std::function<void(const QString&)>;

// How read_image treats one image.
struct ReadOptions {
    // Look for several receipts on the image; false reads the image as one receipt.
    bool split = true;
    // The image is a page of a file known to hold bank statements: it is read locally as one.
    bool statement_context = false;
    // The statement screener has already looked at the image: it is not asked again.
    bool screened = false;
    // Keep only the largest item the AI engine returns.
    bool single = false;
    // Null, or an object with company, invoice, invoice_date and period_end of the invoice the image
    // continues.
    Json invoice_context;
};

// An importer, its engines and its statement screener belong to one thread at a time: make it on the
// thread that reads with it, or hand it over before the first read; nothing of it is called from another
// thread while it is in use.
class Importer {
  public:
    // `cache` is the store's image cache folder (.pellory/images). `mode` is "OCR", "AI" or "Claude"
    // (UserError "Choose Text recognition, OpenAI or Claude." otherwise). `settings` are the user settings,
    // for the base addresses of the AI providers and of the rate service. Engine construction errors pass
    // on (an AI mode without key fails).
    explicit Importer(std::filesystem::path cache, const QString& mode = "OCR", const QString& key = {},
                      const QString& model = "gpt-5.4", const QString& last_name = {},
                      const QString& workspace_id = {}, const Json& settings = Json::object());
    ~Importer();
    Importer(const Importer&) = delete;
    Importer& operator=(const Importer&) = delete;

    // Fixed when the importer is made.
    const std::filesystem::path& cache() const { return cache_; }
    const QString& mode() const { return mode_; }
    const QString& last_name() const { return last_name_; }
    const Json& settings() const { return settings_; }
    // True in the two AI modes.
    bool ai() const { return ai_; }
    // The AI engine (null in "OCR" mode). The reading thread may replace its on_usage to record each
    // request, before the first read.
    AiEngine* ai_engine() const { return ai_engine_.get(); }
    // The local statement screener on .pellory/statement-types.
    StatementReader& statements() { return statements_; }

    // Reads a whole file; its records in page order. `progress` receives status texts; `cancelled` is asked
    // between pages and crops (Interrupted with READING_STOPPED, and no records of this file). The file is
    // read from a snapshot (see FileSnapshot); `fingerprint`, when given, receives that of the bytes read.
    std::vector<Receipt> file(const std::filesystem::path& path, const ProgressText& progress = {},
                              const Cancelled& cancelled = {}, QString* fingerprint = nullptr);

    // Reads one page image, or a crop the user drew. Without `original` a fresh cached copy of the image is
    // made and used.
    std::vector<Receipt> read_image(const QImage& image, const QString& source = {}, int page = 1,
                                    const QString& original = {}, const ReadOptions& options = {});

    // Reads one statement page image locally: the statement page record, then one "bank" record per
    // transaction.
    std::vector<Receipt> read_statement(const QImage& image);

    // Closes the local engine ("OCR" mode) and the screener's engine.
    void close();

  private:
    OcrEngine& local();
    std::vector<Receipt> read_ai(const QImage& image, const ReadOptions& options);
    std::vector<Receipt> read_ocr(const QImage& image, bool split);

    std::filesystem::path cache_;
    QString mode_;
    QString last_name_;
    bool ai_ = false;
    Json settings_;
    // The reading engine: the local engine in "OCR" mode (made on first use), else the AI engine.
    std::unique_ptr<OcrEngine> ocr_engine_;
    std::unique_ptr<AiEngine> ai_engine_;
    StatementReader statements_;
    Cancelled cancelled_;  // of the file being read, asked between crops
};

}  // namespace pellory

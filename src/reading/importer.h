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

    std::filesystem::path cache;
    QString mode;
    QString last_name;
    bool ai = false;
    Json settings;
    // The reading engine: the local engine in "OCR" mode, else the AI engine (whose on_usage the reading
    // thread replaces to record each request).
    std::unique_ptr<OcrEngine> ocr_engine;
    std::unique_ptr<AiEngine> ai_engine;
    // The local statement screener on .pellory/statement-types.
    StatementReader statements;

    // Reads a whole file; its records in page order. `progress` receives status texts; `cancelled` is asked
    // between pages and crops (Interrupted with READING_STOPPED, and no records of this file).
    std::vector<Receipt> file(const std::filesystem::path& path, const ProgressText& progress = {},
                              const Cancelled& cancelled = {});

    // Reads one page image, or a crop the user drew. Without `original` a fresh cached copy of the image is
    // made and used. `invoice_context` is null or an object with company, invoice, invoice_date and
    // period_end. With `single` only the largest item the AI engine returns is kept.
    std::vector<Receipt> read_image(const QImage& image, const QString& source = {}, int page = 1,
                                    const QString& original = {}, bool split = true,
                                    bool statement_context = false, const Json& invoice_context = Json(),
                                    bool screened = false, bool single = false);

    // Reads one statement page image locally: the statement page record, then one "bank" record per
    // transaction.
    std::vector<Receipt> read_statement(const QImage& image);

    // Closes the local engine ("OCR" mode) and the screener's engine.
    void close();

  private:
    OcrEngine& local();
    std::vector<Receipt> read_ai(const QImage& image, bool split, const Json& invoice_context, bool single);
    std::vector<Receipt> read_ocr(const QImage& image, bool split);

    Cancelled cancelled_;  // of the file being read, asked between crops
};

}  // namespace pellory

#include "ui/read_job.h"

#include <QFileInfo>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/exchange.h"
#include "reading/ai_engine.h"
#include "reading/cropping.h"
#include "reading/folder_reading.h"
#include "reading/pages.h"

namespace pellory {

namespace {

void read_crops(Importer& importer, const ReadRequest& request, const ReadEvents& events,
                const Cancelled& cancelled) {
    std::vector<Receipt> all;
    const int count = static_cast<int>(request.crops.size());
    for (int i = 0; i < count; ++i) {
        const CropRequest& crop = request.crops[static_cast<size_t>(i)];
        if (cancelled()) throw Interrupted("Reading stopped. Original receipt kept.");
        events.files_progress(i, count);
        events.progress(QStringLiteral("Reading selected receipt %1 of %2").arg(i + 1).arg(count));
        std::vector<Receipt> records;
        if (!crop.original.isEmpty()) {
            ReadOptions single;
            single.split = false;
            single.single = true;
            records = request.statement_context
                          ? importer.read_statement(crop.image)
                          : importer.read_image(crop.image, request.source, crop.page, crop.original, single);
            if (!records.empty() && !crop.receipt_id.isEmpty()) {
                const QString old_id = records.front().id;
                records.front().id = crop.receipt_id;
                for (Receipt& record : records)
                    if (record.statement_id == old_id) record.statement_id = crop.receipt_id;
            }
            const Quad parent = crop.quad.empty() ? UNIT_QUAD : crop.quad;
            for (Receipt& record : records) {
                record.source_path = crop.source_path;
                record.source = request.source;
                record.page = crop.page;
                record.original = crop.original;
                const Quad own = record.crop_quad.empty() ? UNIT_QUAD : record.crop_quad;
                record.crop_quad = project_quad(parent, own);
            }
        } else if (request.statement_context) {
            records = importer.read_statement(crop.image);
            for (Receipt& record : records) {
                record.source = request.source;
                record.page = i + 1;
                record.original = record.image;
            }
        } else {
            ReadOptions whole;
            whole.split = false;
            records = importer.read_image(crop.image, request.source, 1, {}, whole);
        }
        all.insert(all.end(), records.begin(), records.end());
    }
    if (request.statement_context) {
        std::vector<Receipt*> transactions;
        for (Receipt& record : all)
            transactions.push_back(&record);
        const QString rates = path_text(request.cache.parent_path() / "exchange-rates.json");
        update_rates(transactions, rates, events.progress, request.settings);
    }
    events.file_ready(std::move(all), QString(), request.source);
}

}  // namespace

void read_documents(ReadRequest request, const ReadEvents& events, const Cancelled& cancelled,
                    const FileReader& stand_in) {
    std::unique_ptr<Importer> importer;
    try {
        if (!stand_in || !request.crops.empty()) {
            const Json& settings = request.settings;
            const QString workspace =
                settings.contains("claude_workspace") && settings["claude_workspace"].is_string()
                    ? QString::fromStdString(settings["claude_workspace"].get<std::string>())
                    : QString();
            importer = std::make_unique<Importer>(
                request.cache, to_text(request.mode), request.key, request.model, request.last_name,
                request.mode == ReadingMode::Claude ? workspace.trimmed() : QString(), settings);
            if (importer->ai() && importer->ai_engine() && events.usage)
                importer->ai_engine()->on_usage = events.usage;
        }
        if (!request.crops.empty()) {
            read_crops(*importer, request, events, cancelled);
        } else {
            const bool ai = request.mode != ReadingMode::Ocr;
            const QStringList& files = request.files;
            const int total = static_cast<int>(files.size());
            // Each file's result, in the files' order; false stops the run (a stop, or a failure in the AI
            // modes).
            const FileDone handle = [&](size_t index, FileResult& result) {
                const QString& file = files[static_cast<int>(index)];
                try {
                    if (result.error) std::rethrow_exception(result.error);
                    // The importer gives the fingerprint of exactly the bytes it read.
                    if (result.fingerprint.isEmpty()) result.fingerprint = fingerprint(to_path(file));
                    events.file_ready(std::move(result.records), result.fingerprint, file);
                } catch (const Interrupted&) {
                    return false;
                } catch (const std::exception& error) {
                    events.failure(QFileInfo(file).fileName() + QStringLiteral(": ") +
                                   QString::fromUtf8(error.what()));
                    if (ai) return false;
                }
                if (static_cast<int>(index) + 1 < total)
                    events.files_progress(static_cast<int>(index) + 1, total);
                return true;
            };
            if (total > 0) events.files_progress(0, total);
            std::vector<std::filesystem::path> paths;
            for (const QString& file : files)
                paths.push_back(to_path(file));
            if (stand_in) {
                for (size_t index = 0; index < paths.size() && !cancelled(); ++index) {
                    FileResult result;
                    try {
                        result.records = stand_in(paths[index], events.progress, cancelled);
                    } catch (...) {
                        result.error = std::current_exception();
                    }
                    if (!handle(index, result)) break;
                }
            } else {
                read_files(*importer, paths, handle, events.progress, cancelled,
                           ai ? 1 : reading_threads(paths.size()));
            }
        }
    } catch (const Interrupted&) {
        // Stopped between or inside crops: the window reports the stop itself; it is no failure.
    } catch (const std::exception& error) {
        events.failure(QString::fromUtf8(error.what()));
    }
    if (importer) importer->close();
    request.key.fill(QChar(' '));
    request.key.clear();
}

}  // namespace pellory

#include "ui/workers.h"

#include <QFileInfo>
#include <mutex>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/exchange.h"
#include "evidence/pairing.h"
#include "reading/ai_engine.h"
#include "reading/cropping.h"
#include "reading/folder_reading.h"
#include "reading/pages.h"

namespace pellory {

namespace {

// Guards the replacement reader, which one thread may set while a reading thread copies it.
std::mutex reader_mutex;
FileReader& replacement_reader() {
    static FileReader reader;
    return reader;
}

const int registered = [] {
    qRegisterMetaType<std::vector<Receipt>>();
    return 0;
}();

}  // namespace

void ReadWorker::set_file_reader(FileReader reader) {
    std::lock_guard lock(reader_mutex);
    replacement_reader() = std::move(reader);
}

ReadWorker::ReadWorker(Store& store, const Json& profile, const QString& mode, const QString& key,
                       const QString& model, const QStringList& files, std::vector<CropRequest> crops,
                       const QString& source, QObject* parent, bool statement_context)
    : QThread(parent),
      store_(store),
      cache_(store.cache),
      settings_(store.settings),
      mode_(mode),
      key_(key),
      model_(model),
      files_(files),
      crops_(std::move(crops)),
      source_(source),
      statement_context_(statement_context) {
    (void)registered;
    if (profile.is_object() && profile.contains("last_name") && profile["last_name"].is_string())
        last_name_ = QString::fromStdString(profile["last_name"].get<std::string>());
}

ReadWorker::~ReadWorker() {
    key_.fill(QChar(' '));
    key_.clear();
}

void ReadWorker::run() {
    const Cancelled cancelled = [this] { return stop_requested(); };
    FileReader reader;
    {
        std::lock_guard lock(reader_mutex);
        reader = replacement_reader();
    }
    std::unique_ptr<Importer> importer;
    try {
        if (!reader || !crops_.empty()) {
            const QString workspace =
                settings_.contains("claude_workspace") && settings_["claude_workspace"].is_string()
                    ? QString::fromStdString(settings_["claude_workspace"].get<std::string>())
                    : QString();
            importer =
                std::make_unique<Importer>(cache_, mode_, key_, model_, last_name_,
                                           mode_ == "Claude" ? workspace.trimmed() : QString(), settings_);
            if (importer->ai() && importer->ai_engine()) {
                importer->ai_engine()->on_usage = [this](const Json& record) {
                    store_.record_usage(record);
                    emit usage_changed();
                };
            }
        }
        if (!crops_.empty()) {
            read_crops(*importer);
        } else {
            const bool ai = mode_ != "OCR";
            const int total = static_cast<int>(files_.size());
            const ProgressText progress_text = [this](const QString& text) { emit progress(text); };
            // Each file's result, in the files' order; false stops the run (a stop, or a failure in the AI
            // modes).
            const FileDone handle = [&](size_t index, FileResult& result) {
                const QString& file = files_[static_cast<int>(index)];
                try {
                    if (result.error) std::rethrow_exception(result.error);
                    // The importer gives the fingerprint of exactly the bytes it read.
                    if (result.fingerprint.isEmpty()) result.fingerprint = fingerprint(to_path(file));
                    emit file_ready(result.records, result.fingerprint, file);
                } catch (const Interrupted&) {
                    return false;
                } catch (const std::exception& error) {
                    emit failure(QFileInfo(file).fileName() + QStringLiteral(": ") +
                                 QString::fromUtf8(error.what()));
                    if (ai) return false;
                }
                if (static_cast<int>(index) + 1 < total)
                    emit files_progress(static_cast<int>(index) + 1, total);
                return true;
            };
            if (total > 0) emit files_progress(0, total);
            std::vector<std::filesystem::path> paths;
            for (const QString& file : files_)
                paths.push_back(to_path(file));
            if (reader) {
                for (size_t index = 0; index < paths.size() && !stop_requested(); ++index) {
                    FileResult result;
                    try {
                        result.records = reader(paths[index], progress_text, cancelled);
                    } catch (...) {
                        result.error = std::current_exception();
                    }
                    if (!handle(index, result)) break;
                }
            } else {
                read_files(*importer, paths, handle, progress_text, cancelled,
                           ai ? 1 : reading_threads(paths.size()));
            }
        }
    } catch (const Interrupted&) {
        // Stopped between or inside crops: the window reports the stop itself; it is no failure.
    } catch (const std::exception& error) {
        emit failure(QString::fromUtf8(error.what()));
    }
    if (importer) importer->close();
    key_.fill(QChar(' '));
    key_.clear();
}

void PairWorker::run() {
    auto_pair(records);
}

// Collects the records of the whole selection and emits them once at the end. A stop or an error
// in a later crop leaves by exception, so the records of earlier crops are not delivered either.
void ReadWorker::read_crops(Importer& importer) {
    std::vector<Receipt> all;
    const int count = static_cast<int>(crops_.size());
    for (int i = 0; i < count; ++i) {
        const CropRequest& crop = crops_[static_cast<size_t>(i)];
        if (stop_requested()) throw Interrupted("Reading stopped. Original receipt kept.");
        emit files_progress(i, count);
        emit progress(QStringLiteral("Reading selected receipt %1 of %2").arg(i + 1).arg(count));
        std::vector<Receipt> records;
        if (!crop.original.isEmpty()) {
            ReadOptions single;
            single.split = false;
            single.single = true;
            records = statement_context_
                          ? importer.read_statement(crop.image)
                          : importer.read_image(crop.image, source_, crop.page, crop.original, single);
            // The first record takes over the identity of the record being replaced. Records that
            // named its fresh id as their statement must follow: if the reading gave "a" and the
            // replaced record is "r7", a statement_id of "a" becomes "r7".
            if (!records.empty() && !crop.receipt_id.isEmpty()) {
                const QString old_id = records.front().id;
                records.front().id = crop.receipt_id;
                for (Receipt& record : records)
                    if (record.statement_id == old_id) record.statement_id = crop.receipt_id;
            }
            // An empty quad stands for the whole image. The record's own quad is relative to the
            // crop, so it is projected through the crop's place to become relative to the page.
            const Quad parent = crop.quad.empty() ? UNIT_QUAD : crop.quad;
            for (Receipt& record : records) {
                record.source_path = crop.source_path;
                record.source = source_;
                record.page = crop.page;
                record.original = crop.original;
                const Quad own = record.crop_quad.empty() ? UNIT_QUAD : record.crop_quad;
                record.crop_quad = project_quad(parent, own);
            }
        } else if (statement_context_) {
            records = importer.read_statement(crop.image);
            for (Receipt& record : records) {
                record.source = source_;
                // Plain statement images have no page number of their own, so their position in
                // the selection serves: the first image is page 1.
                record.page = i + 1;
                record.original = record.image;
            }
        } else {
            ReadOptions whole;
            whole.split = false;
            records = importer.read_image(crop.image, source_, 1, {}, whole);
        }
        all.insert(all.end(), records.begin(), records.end());
    }
    if (statement_context_) {
        // The pointers are gathered only now that the list is complete; inserting more records
        // could move the vector's storage and leave them dangling.
        std::vector<Receipt*> transactions;
        for (Receipt& record : all)
            transactions.push_back(&record);
        const QString rates = path_text(cache_.parent_path() / "exchange-rates.json");
        update_rates(
            transactions, rates, [this](const QString& text) { emit progress(text); }, settings_);
    }
    emit file_ready(all, QString(), source_);
}

}  // namespace pellory

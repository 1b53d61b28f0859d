#pragma once

// The background threads of the window: the reading of documents and the pairing of a large list. They never
// touch the window's records: they work on copies and report through queued signals.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/models.h"
#include "core/storage.h"
#include "output/image_edits.h"
#include "reading/importer.h"
#include "reading/statement_reading.h"

namespace pellory {

// Reads one file for the reading thread; replaceable so tests can stand in for the reading engines.
using FileReader =
    std::function<std::vector<Receipt>(const std::filesystem::path&, const ProgressText&, const Cancelled&)>;

class ReadWorker : public QThread {
    Q_OBJECT

  public:
    // Copies what it needs of `store` now (cache folder, settings); from the thread it only records usage.
    ReadWorker(Store& store, const Json& profile, const QString& mode, const QString& key,
               const QString& model, const QStringList& files, std::vector<CropRequest> crops,
               const QString& source, QObject* parent = nullptr, bool statement_context = false);
    ~ReadWorker() override;

    // Asks the thread to stop after the current page or crop.
    void request_stop() { stop_.store(true); }
    bool stop_requested() const { return stop_.load(); }

    // Tests replace the reading of files (on every worker made while set); empty restores the importer.
    static void set_file_reader(FileReader reader);

  signals:
    void progress(const QString& text);
    // `done` of `total` files (or selected receipts) are finished.
    void files_progress(int done, int total);
    void file_ready(const std::vector<pellory::Receipt>& records, const QString& fingerprint,
                    const QString& source);
    void failure(const QString& text);
    void usage_changed();

  protected:
    void run() override;

  private:
    void read_crops(Importer& importer);

    Store& store_;
    std::filesystem::path cache_;
    Json settings_;
    QString last_name_;
    QString mode_;
    QString key_;
    QString model_;
    QStringList files_;
    std::vector<CropRequest> crops_;
    QString source_;
    bool statement_context_ = false;
    std::atomic<bool> stop_{false};
};

// Automatic pairing of a record list away from the window thread. The records are the worker's own copy;
// after `finished`, `records` holds them paired.
class PairWorker : public QThread {
    Q_OBJECT

  public:
    explicit PairWorker(std::vector<Receipt> given, QObject* parent = nullptr)
        : QThread(parent), records(std::move(given)) {}
    std::vector<Receipt> records;

  protected:
    void run() override;
};

}  // namespace pellory

Q_DECLARE_METATYPE(std::vector<pellory::Receipt>)

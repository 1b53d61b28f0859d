#pragma once

// The background threads of the window: the reading of documents and the pairing of a large list. They never
// touch the window's records: they work on copies and report through queued signals.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QThread>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/models.h"
#include "core/reading_mode.h"
#include "core/storage.h"
#include "output/image_edits.h"
#include "reading/importer.h"
#include "reading/statement_reading.h"

namespace pellory {

// Reads one file for the folder read; replaceable so tests can stand in for the reading engines.
using FileReader =
    std::function<std::vector<Receipt>(const std::filesystem::path&, const ProgressText&, const Cancelled&)>;

// Tests replace the reading of files (in every read started while set); empty restores the importer.
void set_file_reader(FileReader reader);

// What a read works on: copies taken on the window thread when it starts.
struct ReadRequest {
    std::filesystem::path cache;  // the store's cache folder
    Json settings;
    QString last_name;  // from the profile
    ReadingMode mode = ReadingMode::Ocr;
    QString key;
    QString model;
    QStringList files;
    std::vector<CropRequest> crops;  // when set, these regions are read instead of the files
    QString source;
    bool statement_context = false;
};

// What a read says while it runs, called on its own thread in this order for each file.
struct ReadEvents {
    std::function<void(const QString&)> progress;
    // `done` of `total` files (or selected receipts) are finished.
    std::function<void(int done, int total)> files_progress;
    std::function<void(std::vector<Receipt> records, QString fingerprint, QString source)> file_ready;
    std::function<void(const QString&)> failure;
    // A usage record of the AI engine.
    std::function<void(const Json&)> usage;
};

// Reads the request's files (merged by the caller as each one finishes) or its crops. A stop between or
// inside files or crops ends it quietly: the window reports the stop itself. Failures go to `failure`.
void read_documents(ReadRequest request, const ReadEvents& events, const Cancelled& cancelled);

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

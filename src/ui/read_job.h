#pragma once

// The window's read of documents, the engine call of its read job: it works on copies taken when the read
// starts and never touches the window's records; what it finds goes back through the events it is given.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/models.h"
#include "core/reading_mode.h"
#include "output/image_edits.h"
#include "reading/importer.h"
#include "reading/statement_reading.h"
#include "ui/jobs.h"

namespace pellory {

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
// `stand_in`, when set, reads each file in place of the importer (see JobControl::read_file).
void read_documents(ReadRequest request, const ReadEvents& events, const Cancelled& cancelled,
                    const FileReader& stand_in = {});

}  // namespace pellory

#pragma once

// Reading a list of files on several threads at once, each thread with its own importer and so its own
// text-recognition engine, the results handed back on the calling thread in the list's order.

#include <QString>
#include <exception>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/models.h"
#include "reading/importer.h"

namespace pellory {

// What reading one file gave: its records and the fingerprint of the bytes read, or the failure that
// stopped it (an Interrupted when the reading was stopped).
struct FileResult {
    std::vector<Receipt> records;
    QString fingerprint;
    std::exception_ptr error;
};

// Receives the result of file `index` of the list, on the calling thread, in the list's order; false ends
// the reading (no later file is handed over).
using FileDone = std::function<bool(size_t index, FileResult& result)>;

// The number of threads that read `files` files at once: one per core, at most four, at most one per
// 600 MB of the memory the system has free, at least one and never more than the files.
int reading_threads(size_t files);

// Reads `files` in turn or in parallel and hands each result to `done` in the list's order. `importer` reads
// on the first thread; in the mode "OCR", with `threads` above one, each further thread makes an importer
// like it (cache, last name, settings) on that thread. The AI modes always read one file after another on
// the calling thread, so that their requests and usage records keep the files' order.
//
// Files are handed out in the list's order; `cancelled` is asked before each file is started and between the
// pages of a file (see Importer::file). After a stop or a false from `done` no file is started; files being
// read end at their next page. `progress` receives the status texts of all threads, one call at a time.
void read_files(Importer& importer, const std::vector<std::filesystem::path>& files, const FileDone& done,
                const ProgressText& progress = {}, const Cancelled& cancelled = {}, int threads = 1);

}  // namespace pellory

// pellory-cli read [--mode OCR|AI|Claude] [--model M] [--workspace ID] [--last-name NAME] [--cache DIR]
// [--threads N] FILE... Reads the files as the reading thread does and prints the records of all files, in
// order, as one JSON array in their saved form. In OCR mode the files are read on N threads at once (by
// default as many as the reading thread uses: one per core, at most four, as memory allows). Progress texts
// go to standard error as they come. A file that fails is reported on standard error as "<file name>:
// <message>"; in OCR mode reading goes on with the next file, in the AI modes it stops. The exit status is 1
// when any file failed.
//
// The AI modes take the key from OPENAI_API_KEY or ANTHROPIC_API_KEY when set, else the saved key of the
// settings folder; the provider addresses come from the settings. Without --cache the page and crop images
// go to a temporary folder removed at the end (the image paths in the output then no longer exist).

#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>

#include "cli.h"
#include "core/errors.h"
#include "core/storage.h"
#include "reading/folder_reading.h"
#include "reading/importer.h"

namespace pellory::cli {

namespace {

QString environment_key(const QString& mode) {
    const char* name = mode == "Claude" ? "ANTHROPIC_API_KEY" : "OPENAI_API_KEY";
    return qEnvironmentVariable(name).trimmed();
}

int run(const QStringList& args) {
    const Args parsed(args, {"--mode", "--model", "--workspace", "--last-name", "--cache", "--threads"});
    const QStringList files = parsed.positional(1, 100000);
    const QString mode = parsed.value("--mode", "OCR");
    if (mode != "OCR" && mode != "AI" && mode != "Claude")
        throw UsageError("--mode must be OCR, AI or Claude");

    Store store;
    QString key;
    if (mode != "OCR") {
        key = environment_key(mode);
        if (key.isEmpty()) key = store.load_api_key(mode == "Claude" ? "Claude" : "OpenAI");
    }

    QTemporaryDir temporary;
    std::filesystem::path cache;
    if (parsed.has("--cache")) {
        cache = std::filesystem::absolute(parsed.value("--cache").toStdString());
    } else {
        if (!temporary.isValid()) throw FileError("Could not create a temporary folder.");
        cache = std::filesystem::path(temporary.path().toStdString()) / ".pellory" / IMAGES_NAME;
    }

    Importer importer(cache, mode, key, parsed.value("--model", "gpt-5.4"), parsed.value("--last-name"),
                      parsed.value("--workspace"), store.settings);
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files)
        paths.push_back(file.toStdString());
    int threads = reading_threads(paths.size());
    if (parsed.has("--threads")) {
        bool ok = false;
        threads = parsed.value("--threads").toInt(&ok);
        if (!ok || threads < 1) throw UsageError("--threads must be a whole number of at least 1");
    }
    Json out = Json::array();
    bool failed = false;
    read_files(
        importer, paths,
        [&](size_t index, FileResult& result) {
            try {
                if (result.error) std::rethrow_exception(result.error);
                for (const Receipt& record : result.records)
                    out.push_back(record.to_dict());
            } catch (const std::exception& error) {
                failed = true;
                print_error(QFileInfo(files[static_cast<int>(index)]).fileName() + ": " +
                            QString::fromUtf8(error.what()));
                if (importer.ai()) return false;
            }
            return true;
        },
        [](const QString& text) { print_error(text); }, {}, threads);
    importer.close();
    print_json(out);
    return failed ? 1 : 0;
}

const Register reg{
    "read",
    "read [--mode OCR|AI|Claude] [--model M] [--workspace ID] [--last-name NAME] [--cache DIR] "
    "[--threads N] FILE...",
    "Reads files as the window does and prints their records.", run};

}  // namespace

}  // namespace pellory::cli

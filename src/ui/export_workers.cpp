/*
 * Runs packet export and packet recovery on their own threads and turns each std::exception into a
 * failure signal, because an exception that left run() would end the program. An export sends its
 * result with completed. A recovery works in the store it owns, which take_store() hands back
 * after the thread ends.
 */
#include "ui/export_workers.h"

#include <filesystem>
#include <mutex>

#include "core/errors.h"
#include "core/platform_support.h"
#include "output/revision.h"

namespace pellory {

namespace {

std::mutex pause_mutex;
// Returns a reference to shared state, so callers hold pause_mutex while they use it.
std::function<void()>& pause_hook() {
    static std::function<void()> hook;
    return hook;
}

// Copies the hook under the lock and calls the copy after unlocking, so a hook that holds one
// worker does not block set_worker_pause().
void pause_if_asked() {
    std::function<void()> pause;
    {
        std::lock_guard lock(pause_mutex);
        pause = pause_hook();
    }
    if (pause) pause();
}

const int registered = [] {
    qRegisterMetaType<ExportResult>();
    return 0;
}();

}  // namespace

QString worker_failure_text(const std::exception& error) {
    // A file error gives the system's message and its first path, if set, as in "Permission
    // denied: /out/a.pdf".
    if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        return QString::fromStdString(fs->code().message()) +
               (fs->path1().empty() ? QString() : QStringLiteral(": ") + path_text(fs->path1()));
    }
    return QString::fromUtf8(error.what());
}

void set_worker_pause(std::function<void()> pause) {
    std::lock_guard lock(pause_mutex);
    pause_hook() = std::move(pause);
}

ExportWorker::ExportWorker(std::vector<Receipt> receipts, std::filesystem::path output, Json profile,
                           std::vector<std::filesystem::path> replacements,
                           std::optional<std::filesystem::path> packet, QObject* parent)
    : QThread(parent),
      receipts_(std::move(receipts)),
      output_(std::move(output)),
      profile_(std::move(profile)),
      replacements_(std::move(replacements)),
      packet_(std::move(packet)) {
    (void)registered;
}

void ExportWorker::run() {
    try {
        pause_if_asked();
        const ExportResult result =
            export_packets(receipts_, output_, profile_, std::nullopt, replacements_, packet_);
        emit completed(result);
    } catch (const std::exception& error) {
        emit failure(worker_failure_text(error));
    }
}

RecoverWorker::RecoverWorker(std::unique_ptr<PacketStore> store, std::filesystem::path workbook,
                             QObject* parent)
    : QThread(parent), store_(std::move(store)), workbook_(std::move(workbook)) {}

RecoverWorker::~RecoverWorker() {
    // run() uses store_, and destroying a QThread that is still running aborts the program.
    wait();
}

// Blocks until run() has ended and leaves store_ null, so a second call returns null.
std::unique_ptr<PacketStore> RecoverWorker::take_store() {
    wait();
    return std::move(store_);
}

void RecoverWorker::run() {
    try {
        pause_if_asked();
        prepare_revision(*store_, workbook_, [this](const QString& text) { emit progress(text); });
    } catch (const std::exception& error) {
        emit failure(worker_failure_text(error));
    }
}

}  // namespace pellory

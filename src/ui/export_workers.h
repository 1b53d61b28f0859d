#pragma once

// The background threads of the export page: creating the packet files, and preparing a completed packet for
// its revision window. Each holds copies of what it needs, so the window may go on changing its own records,
// and reports through queued signals.

#include <QString>
#include <QStringList>
#include <QThread>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/models.h"
#include "output/exporter.h"
#include "output/packets.h"

namespace pellory {

// The message a failed background operation shows: the user's sentence, or the system's text of a file error.
QString worker_failure_text(const std::exception& error);

class ExportWorker : public QThread {
    Q_OBJECT

  public:
    ExportWorker(std::vector<Receipt> receipts, std::filesystem::path output, Json profile,
                 std::vector<std::filesystem::path> replacements, std::optional<std::filesystem::path> packet,
                 QObject* parent = nullptr);

  signals:
    void completed(const pellory::ExportResult& result);
    void failure(const QString& text);

  protected:
    void run() override;

  private:
    std::vector<Receipt> receipts_;
    std::filesystem::path output_;
    Json profile_;
    std::vector<std::filesystem::path> replacements_;
    std::optional<std::filesystem::path> packet_;
};

class RecoverWorker : public QThread {
    Q_OBJECT

  public:
    // Fills the revision session of `store` for `workbook`; the window takes the store back when it ends.
    RecoverWorker(std::unique_ptr<PacketStore> store, std::filesystem::path workbook,
                  QObject* parent = nullptr);
    ~RecoverWorker() override;

    const std::filesystem::path& workbook() const { return workbook_; }
    // The store, once the thread has ended.
    std::unique_ptr<PacketStore> take_store();

  signals:
    void progress(const QString& text);
    void failure(const QString& text);

  protected:
    void run() override;

  private:
    std::unique_ptr<PacketStore> store_;
    std::filesystem::path workbook_;
};

// Test seam: run on each export or recovery thread before its work begins (to hold a worker running while a
// test acts on the window). Empty outside tests.
void set_worker_pause(std::function<void()> pause);

}  // namespace pellory

Q_DECLARE_METATYPE(pellory::ExportResult)

#pragma once

// The third tab: what the next export will make and why it cannot run yet, the export itself as a job of the
// window, the completed packets of the output folder, and the revision window that reopens one of them. The
// page works on a session and its window's services; the window forwards its named operations here. Whether
// the export can run is decided by output/export_readiness.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "output/exporter.h"
#include "output/packets.h"
#include "ui/session.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace pellory {

class Session;
class WindowServices;

// Opens a file or folder with the desktop's default application. Replaceable so that tests and the self-check
// can see what would open without starting a viewer; null restores the desktop's. Returns the one replaced.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener set_url_opener(UrlOpener opener);
bool open_url(const QUrl& url);

class ExportPage : public QWidget {
    Q_OBJECT

  public:
    // `usage` is the window's usage panel; the page places it and the window keeps setting it.
    ExportPage(Session& session, WindowServices& services, QLabel* usage);

    QGroupBox* completed_box = nullptr;
    QListWidget* completed_choice = nullptr;  // workbook file names; each item's data is the full path
    QPushButton* completed_review = nullptr;
    QPushButton* completed_view = nullptr;
    QPushButton* refresh_button = nullptr;
    QPlainTextEdit* export_summary = nullptr;
    QPushButton* bank_review_button = nullptr;
    QLabel* export_notice = nullptr;
    QLabel* usage_label = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* open_output_button = nullptr;
    QPushButton* back_review_button = nullptr;

    // Lists the completed packets of the output folder, newest first, keeping the selection.
    void update_completed();
    // The dialog that opens the selected packet's files.
    void view_completed();
    // Opens the selected packet in a revision window (or brings the open one forward).
    void review_completed();
    // Recomputes the summary, the notices and which buttons may act.
    void update_export();
    // The sorted, distinct workbook names assigned to records that are not exported.
    QStringList replacement_packets() const;
    // In a revision window, the workbook of its packet; otherwise none.
    std::optional<std::filesystem::path> selected_packet() const;
    // Makes exported records editable again.
    void reopen_exported();
    void back_to_review();
    // "Create output files".
    void start_export();

  signals:
    // "Review bank statement PDFs": the window runs it.
    void bank_review_asked();

  private:
    // Commits the page's own change without redrawing the page under it.
    void commit(Session::Change change = Session::Change::Edited);
    void recovery_finished(std::unique_ptr<PacketStore> store, const std::filesystem::path& workbook,
                           const std::filesystem::path& created);
    void open_revision_window(std::unique_ptr<PacketStore> store, const std::filesystem::path& workbook);
    void export_done(const ExportResult& result);
    void export_finished();
    void set_failure(const QString& text);

    Session& session_;
    WindowServices& services_;
    bool committing_ = false;
    QStringList errors_;        // what the running export or recovery reported
    QStringList exported_ids_;  // the purchases the running export makes packets of
};

}  // namespace pellory

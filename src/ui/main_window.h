#pragma once

// The application's main window: the header row, the three tabs and the status row over one receipt folder's
// records, and the reading and estimate flows that run as jobs of its runner while the window stays
// responsive. A second window on a PacketStore revises one completed packet. Outside code sees the session,
// the pages and a few facts of the running flows; everything else is the window's own.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "core/models.h"
#include "core/reading_mode.h"
#include "core/storage.h"
#include "reading/statement_reading.h"
#include "ui/jobs.h"
#include "ui/session.h"
#include "ui/update_check.h"
#include "ui/window_services.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace pellory {

class ReviewPage;
class SetupPage;
class ExportPage;
class StatementDialog;

// Title of each tab, in order.
inline const QStringList TAB_TITLES = {"1   Your details and receipts", "2   Review purchases",
                                       "3   Create files"};

class MainWindow : public QMainWindow, public WindowServices {
    Q_OBJECT

  public:
    // Opens the window on `store`, or on a new default store when none is given. The store's folders are
    // made and its session is loaded and preselected; file-system errors while doing so are passed on.
    explicit MainWindow(std::unique_ptr<Store> store = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The records of the window's receipt folder.
    Session& session() { return session_; }
    const Session& session() const { return session_; }
    // The three pages, in the order of their tabs.
    SetupPage& setup_page() const { return *setup_; }
    ReviewPage& review_page() const { return *review_; }
    ExportPage& export_page() const { return *export_; }
    // The status line's text.
    QString status_text() const;
    // The packet review window opened from this one while it is open, else null.
    MainWindow* revision_window() const { return revision_.data(); }
    // True while a read, or the folder check of the cost estimate, runs.
    bool read_running() const;
    bool estimate_running() const;
    // What went wrong in the files of the last read, one line a file (the warning after it shows them).
    const QStringList& read_errors() const { return read_errors_; }

    // Checks once for a newer version; a newer one is offered in a notice.
    void start_update_check();

    // What the pages may ask of the window (see WindowServices).
    bool revising() const override;
    QWidget& frame() override { return *this; }
    void set_status(const QString& text) override;
    void busy(bool value, bool reading = true) override;
    bool is_busy() const override { return operation_active_; }
    void show_tab(Tab tab) override;
    Json saved_profile() override;
    void start_read(const QStringList& files, std::vector<CropRequest> crops = {},
                    const QString& source = {}) override;
    QStackedWidget& workspace_stack() override { return *workspaces_; }
    JobRunner& jobs() override { return jobs_; }
    bool raise_revision() override;
    void open_revision(std::unique_ptr<PacketStore> store, const std::filesystem::path& workbook) override;

  signals:
    // A read has ended and its results are taken in.
    void read_done();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* build_setup_page();
    QWidget* build_review_page();
    QWidget* build_export_page();
    void warn(const QString& title, const QString& text);
    QString folder_text() const;

    // The profile: the six trimmed texts of the details fields.
    Json profile() const;
    void save_profile();
    // Saves the session; a failure is shown in a warning.
    void persist();
    void save_api_key();
    void load_provider_models();
    void mode_changed();
    void model_changed();
    void update_read_button();
    // The mode drop-down's value.
    ReadingMode mode() const;

    // The cost estimate's folder check (estimate_flow.cpp): started afresh whenever the folder, the mode or
    // the model changes; only the result of the latest generation is shown.
    void refresh_estimate();
    void estimate_ready(int generation, const FolderInspection& inspection);
    void estimate_finished();
    void show_estimate();
    // Asks the running estimate, if any, to stop; its end is handled as usual.
    void stop_estimate();

    void update_usage();
    // Enables "Start over" when no operation runs and there is anything to clear.
    void update_start_over_button();
    // Clears the processed data of this receipt folder after asking.
    void start_over();
    void open_folder(const QString& path);
    void choose_folder();
    void scan();
    void add_files();
    void start_files(const QStringList& files);
    // "Stop reading".
    void cancel_worker();
    void import_ready(const std::vector<Receipt>& records, const QString& fingerprint, const QString& source);
    void read_finished();
    void offer_update(const QString& version);
    // "Take photo": asks for the camera where the system wants that, then opens the camera.
    void camera();
    // Shows the camera dialog and reads the photo taken.
    void open_camera();
    // The third tab's summary (see ExportPage), and the window's reaction to a change of tab.
    void update_export();
    void tab_changed(int index);
    // "Statement details and redactions" for the selected record, "Review bank statement PDFs", and taking in
    // the copies of an accepted statement dialog (statement_review.cpp).
    void edit_statement();
    void review_bank_packets();
    void commit_statement(const StatementDialog& dialog);

    // State owned by the window thread.
    Session session_;
    // The running read's stop flag; null when none runs.
    std::shared_ptr<std::atomic<bool>> read_stop_;
    bool operation_active_ = false;
    // The running estimate's stop flag; null when none runs.
    std::shared_ptr<std::atomic<bool>> estimate_stop_;
    std::optional<FolderInspection> estimate_data_;
    int estimate_generation_ = 0;
    bool estimate_restart_ = false;
    struct PendingRead {
        QStringList files;
        std::vector<CropRequest> crops;
        QString source;
    };
    std::optional<PendingRead> pending_read_;
    bool close_after_estimate_ = false;
    QStringList read_errors_;
    int read_items_ = 0;
    // Files of the running read done and in all, and how long it runs, for its progress line.
    int read_files_done_ = 0, read_files_total_ = 0;
    QElapsedTimer read_clock_;
    QPointer<UpdateChecker> update_checker_;
    QPointer<QMessageBox> update_notice_;
    QPointer<MainWindow> revision_;  // the packet review window opened from this one, if any

    // Provider key state of the setup page.
    QMap<QString, QString> provider_keys_;  // "OpenAI"/"Claude" -> key text entered
    QMap<QString, QString> saved_keys_;     // -> key last saved successfully
    QString key_provider_ = "OpenAI";

    // The frame's widgets.
    QStackedWidget* workspaces_ = nullptr;
    QWidget* review_workspace_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    SetupPage* setup_ = nullptr;
    ReviewPage* review_ = nullptr;
    ExportPage* export_ = nullptr;
    QLabel* usage_label_ = nullptr;  // the usage panel of the third tab
    QPushButton* start_over_button_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stop_button_ = nullptr;

    // Destroyed before the pages (members go before the widget's children): its jobs end first and deliver
    // nothing to pages that are going.
    JobRunner jobs_;
    bool built_ = false;
    bool stop_asked_ = false;
};

}  // namespace pellory

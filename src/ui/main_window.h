#pragma once

// The application's main window: the header row, the three tabs and the status row, over one receipt
// folder's store and record list.

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "core/models.h"
#include "core/storage.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;

namespace pellory {

// A push button whose click calls `action`; a primary button gets the object name "primary".
QPushButton* button(const QString& text, std::function<void()> action, bool primary = false);
// A word-wrapping label; a non-empty `style` ("brand", "heading", "muted", "notice", "warning") becomes its
// object name.
QLabel* label(const QString& text, const QString& style = {});
// Wraps a page in a scroll area that resizes the page with the window.
QScrollArea* scroll_page(QWidget* widget);

// Title of each tab, in order.
inline const QStringList TAB_TITLES = {"1   Your details and receipts", "2   Review purchases",
                                       "3   Create files"};
inline const QString READY_STATUS = "Your work is saved automatically.";

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // Opens the window on `store`, or on a new default store when none is given. The store's folders are
    // made and its session is loaded; file-system errors while doing so are passed on.
    explicit MainWindow(std::unique_ptr<Store> store = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Saves the session; a failure is shown in a warning.
    void persist();
    // Enables "Start over" when no operation runs and there is anything to clear.
    void update_start_over_button();
    // Clears the processed data of this receipt folder after asking.
    void start_over();
    // Switches the window between idle and busy: tabs, progress bar and "Stop reading".
    void busy(bool value, bool reading = true);
    // "Stop reading".
    void cancel_worker();
    // Checks once for a newer version.
    void start_update_check();

    // State owned by the window thread.
    std::unique_ptr<Store> store;
    std::vector<Receipt> receipts;
    TextMap imported;
    bool operation_active = false;
    QStringList errors;

    // The frame's widgets; the pages are filled by their own builders.
    QStackedWidget* workspaces = nullptr;
    QWidget* review_workspace = nullptr;
    QTabWidget* tabs = nullptr;
    QWidget* setup_page = nullptr;
    QWidget* review_page = nullptr;
    QWidget* export_page = nullptr;
    QPushButton* start_over_button = nullptr;
    QPushButton* licenses_button = nullptr;
    QPushButton* help_button = nullptr;
    QLabel* status = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* stop_button = nullptr;

  private:
    QWidget* build_setup_page();
    QWidget* build_review_page();
    QWidget* build_export_page();
};

}  // namespace pellory

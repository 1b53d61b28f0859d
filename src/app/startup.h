#pragma once

// Start-up of the application: the single-instance lock, a writable receipt folder, reports of a failed
// start, and the handler for errors that escape event handlers while the program runs.

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLockFile;

namespace pellory {

class Store;

inline constexpr const char* LOCK_NAME = "Pellory.lock";
inline constexpr const char* ERROR_LOG_NAME = "error.log";
inline constexpr const char* STARTUP_ERROR_LOG_NAME = "startup-error.log";
inline constexpr const char* SMOKE_TEST_SWITCH = "--smoke-test";

// The command line split into our own switch and the arguments passed on to Qt (program name first).
struct LaunchOptions {
    bool self_check = false;                   // --smoke-test was given
    std::optional<QString> self_check_folder;  // the folder after it, when there was one
    std::vector<std::string> qt_arguments;
};
LaunchOptions parse_launch_options(int argc, char** argv);

// The error being handled (call only inside a catch block): its type name and its own message.
struct ErrorDescription {
    QString type;
    QString message;
};
ErrorDescription describe_current_error();
// The call stack at the point of the call, one frame a line, names demangled where known.
QStringList call_trace();
// The full report written to the logs.
QString error_report(const ErrorDescription& error, const QString& context, const QStringList& trace);

// Writes `details` to startup-error.log in the settings folder, or, when that cannot be written, to a new
// "Pellory-error-*.log" in the temporary folder; shows the platform's alert when `interactive`. Returns the
// path of the log (empty only when no log could be written at all).
QString report_startup_error(const QString& details, bool interactive);

// Takes the single-instance lock in `settings_dir`, waiting at most 100 ms. Null when another instance holds
// it. Any other failure to make the lock file is thrown as FileError.
std::unique_ptr<QLockFile> take_instance_lock(const std::filesystem::path& settings_dir);
// Tells the user that another instance is running: an information box, or standard error when not
// interactive.
void report_already_open(bool interactive);

// Runs the store's ensure(); when the receipt folder cannot be made, asks `choose` for another folder and
// switches the store to it. False when the user cancelled. A failure of the switch is passed on.
using FolderChooser = std::function<std::optional<std::filesystem::path>()>;
bool ensure_receipt_folder(Store& store, const FolderChooser& choose);
// Opens the receipt folder for the window: ensure_receipt_folder, then the folder's writer lock, which this
// process holds from then on (hold_folder). While the folder is in use by another window or command, or its
// work was saved by a newer version, `tell` is given the reason and `choose` asked for another folder. False
// when the user cancelled; a failure to switch folders is passed on.
using FolderNotice = std::function<void(const QString& text)>;
bool open_receipt_folder(Store& store, const FolderChooser& choose, const FolderNotice& tell);
// The information box that says why the receipt folder cannot be opened.
void tell_folder_unavailable(const QString& text);
// The folder dialog that asks for a writable receipt folder.
std::optional<std::filesystem::path> choose_writable_folder();

// The application object. Qt has no hook for exceptions escaping event handlers, so delivery is wrapped here:
// once catch_unexpected_errors() has been called, such an error is written to error.log and shown, and the
// program goes on (or, during the self-check, ends with status 1).
class Application : public QApplication {
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    void catch_unexpected_errors(const std::filesystem::path& settings_dir, QWidget* window, bool self_check);
    // Handles the error being handled (call only inside a catch block).
    void unexpected_error(const QString& context);
    // True once an unexpected error has been handled.
    bool had_unexpected_error() const { return had_error_; }

  private:
    bool catching_ = false;
    bool self_check_ = false;
    bool had_error_ = false;
    bool warning_open_ = false;
    std::filesystem::path settings_dir_;
    QPointer<QWidget> window_;
};

// The whole start-up; returns the process's exit status.
int run_application(int argc, char** argv);

}  // namespace pellory

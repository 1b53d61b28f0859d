#include "app/startup.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLockFile>
#include <QMessageBox>
#include <QMetaEnum>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define PELLORY_HAS_CXXABI 1
#endif
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define PELLORY_HAS_EXECINFO 1
#endif

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <QProcess>
#endif

#include "app/theme.h"
#include "core/errors.h"
#include "core/platform_support.h"
#include "core/receipt_folder.h"
#include "core/storage.h"
#include "core/version.h"
#include "selfcheck/self_check.h"
#include "ui/main_window.h"

namespace pellory {

namespace {

QString demangle(const char* name) {
#ifdef PELLORY_HAS_CXXABI
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        QString result = QString::fromUtf8(readable);
        std::free(readable);
        return result;
    }
    std::free(readable);
#endif
    return QString::fromUtf8(name);
}

// Writes `text` as UTF-8, replacing the file in one step.
void write_text(const std::filesystem::path& path, const QString& text) {
    QSaveFile file(path_text(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw FileError(file.errorString() + QStringLiteral(": ") + path_text(path));
}

QString startup_message(const QString& log_path) {
    return QStringLiteral("Pellory could not start. Details were saved to:\n") + log_path;
}

void show_startup_alert(const QString& message) {
#if defined(Q_OS_MACOS)
    QProcess script;
    script.start(
        QStringLiteral("/usr/bin/osascript"),
        {QStringLiteral("-e"), QStringLiteral("on run argv"), QStringLiteral("-e"),
         QStringLiteral("display alert \"Pellory could not start\" message (item 1 of argv) as critical"),
         QStringLiteral("-e"), QStringLiteral("end run"), message});
    if (!script.waitForFinished(60000)) script.kill();
#elif defined(Q_OS_WIN)
    const std::wstring text = message.toStdWString();
    MessageBoxW(nullptr, text.c_str(), L"Pellory", 16);
#else
    const QString platform = QGuiApplication::platformName();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && platform != QLatin1String("offscreen") &&
        platform != QLatin1String("minimal")) {
        QMessageBox::critical(nullptr, QStringLiteral("Pellory could not start"), message);
    } else {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
#endif
}

QString event_context(QObject* receiver, QEvent* event) {
    const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
    QString text = QStringLiteral("while delivering the event ") +
                   (type ? QString::fromLatin1(type) : QString::number(event->type()));
    if (receiver) {
        text += QStringLiteral(" to ") + QString::fromLatin1(receiver->metaObject()->className());
        if (!receiver->objectName().isEmpty()) text += QStringLiteral(" \"") + receiver->objectName() + '"';
    }
    return text;
}

// The start-up steps after the application object exists. Returns the event loop's exit status.
int start(Application& app, const LaunchOptions& options) {
#ifdef Q_OS_WIN
    const QString windows =
        qEnvironmentVariableIsSet("WINDIR") ? qEnvironmentVariable("WINDIR") : QStringLiteral("C:/Windows");
    for (const char* name : {"segoeui.ttf", "segoeuib.ttf"}) {
        const QString font = QDir(windows).filePath(QStringLiteral("Fonts/") + QLatin1String(name));
        if (QFile::exists(font)) QFontDatabase::addApplicationFont(font);
    }
#endif
    QApplication::setApplicationName(QStringLiteral("Pellory"));
    QApplication::setApplicationVersion(app_version());
    QApplication::setOrganizationName(QStringLiteral("Pellory"));
    configure_appearance(app, STYLE);

    std::unique_ptr<Store> store;
    if (options.self_check) {
        if (!options.self_check_folder || options.self_check_folder->isEmpty())
            throw UserError("The self-check needs a folder after --smoke-test.");
        const auto root =
            std::filesystem::weakly_canonical(std::filesystem::absolute(to_path(*options.self_check_folder)));
        store = prepare_self_check(root);
    } else {
        store = std::make_unique<Store>();
    }
    std::filesystem::create_directories(store->settings_dir);

    const bool interactive = !options.self_check;
    const std::unique_ptr<QLockFile> lock = take_instance_lock(store->settings_dir);
    if (!lock) {
        report_already_open(interactive);
        return 0;
    }

    // During the self-check nobody can answer a dialog: an unusable receipt folder is a failed start.
    if (options.self_check) {
        store->ensure();
        hold_folder(store->work);
    } else if (!open_receipt_folder(*store, choose_writable_folder, tell_folder_unavailable)) {
        return 0;
    }

    const std::filesystem::path settings_dir = store->settings_dir;
    auto window = std::make_unique<MainWindow>(std::move(store));
    app.catch_unexpected_errors(settings_dir, window.get(), options.self_check);
    window->show();
    if (options.self_check) {
        const std::filesystem::path folder = window->session().store->root;
        QTimer::singleShot(0, &app, [&app, &window, folder] {
            const int status = run_self_check(*window, folder);
            QCoreApplication::exit(status != 0 || app.had_unexpected_error() ? 1 : 0);
        });
    } else {
        QTimer::singleShot(1500, window.get(), &MainWindow::start_update_check);
    }
    return QApplication::exec();
}

}  // namespace

LaunchOptions parse_launch_options(int argc, char** argv) {
    LaunchOptions options;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (i > 0 && argument == SMOKE_TEST_SWITCH) {
            options.self_check = true;
            if (i + 1 < argc) options.self_check_folder = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        options.qt_arguments.push_back(argument);
    }
    return options;
}

ErrorDescription describe_current_error() {
    ErrorDescription description;
#ifdef PELLORY_HAS_CXXABI
    if (const std::type_info* type = abi::__cxa_current_exception_type())
        description.type = demangle(type->name());
#endif
    try {
        throw;
    } catch (const std::exception& error) {
#ifndef PELLORY_HAS_CXXABI
        description.type = QString::fromLatin1(typeid(error).name());
#endif
        description.message = QString::fromUtf8(error.what());
    } catch (...) {
        description.message = QStringLiteral("An unknown error occurred.");
    }
    if (description.type.isEmpty()) description.type = QStringLiteral("unknown");
    return description;
}

QStringList call_trace() {
    QStringList frames;
#ifdef PELLORY_HAS_EXECINFO
    void* addresses[64];
    const int count = backtrace(addresses, 64);
    char** symbols = backtrace_symbols(addresses, count);
    for (int i = 0; i < count; ++i) {
        QString frame = symbols ? QString::fromLocal8Bit(symbols[i]) : QStringLiteral("?");
        // "module(mangled+0x12) [0x...]": demangle the name between "(" and "+".
        const qsizetype open = frame.indexOf('('), plus = frame.indexOf('+', open);
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = frame.mid(open + 1, plus - open - 1).toLatin1();
            frame.replace(open + 1, plus - open - 1, demangle(mangled.constData()));
        }
        frames.append(QStringLiteral("%1 %2").arg(i, 2).arg(frame));
    }
    std::free(symbols);
#endif
    return frames;
}

QString error_report(const ErrorDescription& error, const QString& context, const QStringList& trace) {
    QString report;
    report += QStringLiteral("Pellory error report\n");
    report += QStringLiteral("Time: ") + QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + '\n';
    report += QStringLiteral("Type: ") + error.type + '\n';
    report += QStringLiteral("Message: ") + error.message + '\n';
    if (!context.isEmpty()) report += QStringLiteral("Context: ") + context + '\n';
    report += QStringLiteral("\nCall trace where the error was caught:\n");
    report += trace.isEmpty() ? QStringLiteral("(not available on this platform)") : trace.join('\n');
    report += '\n';
    return report;
}

QString report_startup_error(const QString& details, bool interactive) {
    QString log_path;
    try {
        const std::filesystem::path folder = settings_directory();
        std::filesystem::create_directories(folder);
        write_text(folder / STARTUP_ERROR_LOG_NAME, details);
        log_path = path_text(folder / STARTUP_ERROR_LOG_NAME);
    } catch (...) {
        QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("Pellory-error-XXXXXX.log")));
        file.setAutoRemove(false);
        if (file.open() && file.write(details.toUtf8()) >= 0 && file.flush()) log_path = file.fileName();
    }
    if (!interactive) return log_path;
    try {
        show_startup_alert(startup_message(log_path));
    } catch (...) {
    }
    return log_path;
}

std::unique_ptr<QLockFile> take_instance_lock(const std::filesystem::path& settings_dir) {
    auto lock = std::make_unique<QLockFile>(path_text(settings_dir / LOCK_NAME));
    if (lock->tryLock(100)) return lock;
    if (lock->error() == QLockFile::LockFailedError) return nullptr;
    throw FileError(QStringLiteral("Could not create the lock file ") + path_text(settings_dir / LOCK_NAME) +
                    QStringLiteral("."));
}

void report_already_open(bool interactive) {
    const QString title = QStringLiteral("Pellory is already open");
    const QString text = QStringLiteral("Use the Pellory window that is already open.");
    if (interactive)
        QMessageBox::information(nullptr, title, text);
    else
        std::fprintf(stderr, "%s. %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

bool ensure_receipt_folder(Store& store, const FolderChooser& choose) {
    try {
        store.ensure();
        return true;
    } catch (const std::filesystem::filesystem_error&) {
    } catch (const FileError&) {
    }
    const std::optional<std::filesystem::path> folder = choose();
    if (!folder) return false;
    store.set_work(*folder);
    return true;
}

namespace {

// Why the window cannot work in the store's receipt folder, or empty; takes the folder's writer lock.
QString folder_unavailable(const Store& store) {
    try {
        hold_folder(store.work);
    } catch (const UserError& error) {
        return error.text();
    }
    if (saved_session_version(store.session_file) > SESSION_VERSION) return QString::fromUtf8(NEWER_FOLDER);
    return {};
}

}  // namespace

bool open_receipt_folder(Store& store, const FolderChooser& choose, const FolderNotice& tell) {
    if (!ensure_receipt_folder(store, choose)) return false;
    for (QString problem = folder_unavailable(store); !problem.isEmpty();) {
        tell(problem);
        const std::optional<std::filesystem::path> folder = choose();
        if (!folder) return false;
        try {
            store.set_work(*folder);
            problem = folder_unavailable(store);
        } catch (const UserError& error) {
            problem = error.text();
        }
    }
    return true;
}

void tell_folder_unavailable(const QString& text) {
    QMessageBox::information(nullptr, QStringLiteral("Choose another folder"), text);
}

std::optional<std::filesystem::path> choose_writable_folder() {
    const QString folder = QFileDialog::getExistingDirectory(
        nullptr, QStringLiteral("Choose a writable folder for your receipts and output"),
        path_text(home_directory() / "Documents"));
    if (folder.isEmpty()) return std::nullopt;
    return to_path(folder);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    if (!catching_) return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        unexpected_error(event_context(receiver, event));
        return false;
    }
}

void Application::catch_unexpected_errors(const std::filesystem::path& settings_dir, QWidget* window,
                                          bool self_check) {
    settings_dir_ = settings_dir;
    window_ = window;
    self_check_ = self_check;
    catching_ = true;
}

void Application::unexpected_error(const QString& context) {
    had_error_ = true;
    const ErrorDescription error = describe_current_error();
    const QString report = error_report(error, context, call_trace());
    try {
        std::filesystem::create_directories(settings_dir_);
        write_text(settings_dir_ / ERROR_LOG_NAME, report);
    } catch (...) {
        // The warning below still tells the user; the log is a convenience.
        std::fprintf(stderr, "%s", report.toLocal8Bit().constData());
    }
    if (self_check_) {
        QCoreApplication::exit(1);
        return;
    }
    // An error that repeats while the warning is open (a failing paint, say) is logged but not shown
    // again, so warnings cannot pile up on each other.
    if (warning_open_) return;
    warning_open_ = true;
    const auto close = qScopeGuard([this] { warning_open_ = false; });
    QMessageBox::warning(
        window_, QStringLiteral("Pellory needs attention"),
        error.message + QStringLiteral("\nYour saved receipts have been kept. Close and reopen "
                                       "Pellory if needed."));
}

int run_application(int argc, char** argv) {
    LaunchOptions options = parse_launch_options(argc, argv);
    std::vector<char*> qt_argv;
    for (std::string& argument : options.qt_arguments)
        qt_argv.push_back(argument.data());
    int qt_argc = static_cast<int>(qt_argv.size());
    qt_argv.push_back(nullptr);

    std::unique_ptr<Application> app;
    try {
        app = std::make_unique<Application>(qt_argc, qt_argv.data());
        return start(*app, options);
    } catch (...) {
        const QString details =
            error_report(describe_current_error(), QStringLiteral("while starting Pellory"), call_trace());
        report_startup_error(details, !options.self_check);
        return 1;
    }
}

}  // namespace pellory

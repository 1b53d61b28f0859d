// Self-check steps of the small windows: Help, Licenses and the camera.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "core/version.h"
#include "selfcheck/self_check_steps.h"
#include "ui/camera_dialog.h"
#include "ui/help_windows.h"
#include "ui/main_window.h"
#include "ui/setup_page.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

template <typename Window>
Window* open_window(QAbstractButton* button) {
    SelfCheckContext::click(button);
    Window* found = nullptr;
    SelfCheckContext::wait_for(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
                    found = window;
            return found != nullptr;
        },
        5000);
    return found;
}

// Everything in a folder, with sizes, to tell whether anything was added or changed.
std::vector<std::pair<std::string, std::uintmax_t>> listing(const fs::path& folder) {
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.emplace_back(entry.path().string(), entry.file_size());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

void check_help_licences(SelfCheckContext& ctx, Check& check) {
    const QString version = app_version();
    if (auto* help = open_window<HelpWindow>(&button_labelled(ctx.window, "Help"));
        check.expect(help, QStringLiteral("Help did not open"))) {
        check.expect(help->text().contains(version), QStringLiteral("Help does not show version ") + version);
        SelfCheckContext::click(help->close_button);
        check.expect(SelfCheckContext::wait_for([&] { return !help->isVisible(); }, 5000),
                     QStringLiteral("Help did not close"));
    }
    if (auto* licenses = open_window<LicensesWindow>(&button_labelled(ctx.window, "Licenses"));
        check.expect(licenses, QStringLiteral("Licenses did not open"))) {
        check.expect(licenses->text().contains(version),
                     QStringLiteral("Licenses does not show version ") + version);
        check.expect(licenses->text().contains(QStringLiteral("AGPL")) ||
                         licenses->text().contains(QStringLiteral("Affero")),
                     QStringLiteral("Licenses does not show the application's licence"));
        licenses->search->setFocus();
        QTest::keyClicks(licenses->search, QStringLiteral("Tesseract"));
        SelfCheckContext::click(licenses->find_button);
        check.expect(!licenses->licenses->textCursor().selectedText().isEmpty(),
                     QStringLiteral("the notices search found nothing for Tesseract"));
        SelfCheckContext::click(licenses->close_button);
        check.expect(SelfCheckContext::wait_for([&] { return !licenses->isVisible(); }, 5000),
                     QStringLiteral("Licenses did not close"));
    }
}

void check_camera(SelfCheckContext& ctx, Check& check) {
    ctx.window.show_tab(Tab::Setup);
    const fs::path folder = ctx.window.session().store->work;
    const auto before = listing(folder);
    bool seen = false;
    // The dialog is modal: it is inspected and cancelled from the event loop it runs.
    QTimer::singleShot(0, [&] {
        SelfCheckContext::wait_for(
            [] { return qobject_cast<CameraDialog*>(QApplication::activeModalWidget()); }, 10000);
        auto* dialog = qobject_cast<CameraDialog*>(QApplication::activeModalWidget());
        if (!check.expect(dialog, QStringLiteral("the camera dialog did not open"))) return;
        seen = true;
        check.expect(SelfCheckContext::wait_for([&] { return dialog->listed; }, 10000),
                     QStringLiteral("the camera dialog did not look for cameras"));
        if (dialog->devices.isEmpty()) {
            check.expect(dialog->message->text() == QString::fromUtf8(NO_CAMERA_MESSAGE),
                         QStringLiteral("camera message: ") + dialog->message->text());
            check.expect(!dialog->take_button->isEnabled(),
                         QStringLiteral("\"Take photo\" enabled without a camera"));
        } else {
            check.notes << QStringLiteral("a camera is present; no photo taken");
        }
        SelfCheckContext::click(dialog->cancel_button);
    });
    SelfCheckContext::click(ctx.window.setup_page().photo_button);
    check.expect(seen, QStringLiteral("the camera dialog was not seen"));
    check.expect(listing(folder) == before, QStringLiteral("the receipt folder changed"));
    check.expect(!ctx.window.read_running(), QStringLiteral("a read started"));
}

}  // namespace pellory

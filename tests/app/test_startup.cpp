/*
 * Tests the steps of start-up inside the test process: appearance, error reports, the instance
 * lock, the choice of a receipt folder, errors that escape event handlers, and the command line.
 * The cases share one application object, so its palette, style sheet and error handling outlive a
 * test, as does the receipt folder held by the process. Message boxes are met by a DialogAnswerer,
 * whose record of what was shown is then checked. Where a folder must be impossible to create, a
 * regular file named "blocker" stands in its path, which fails even for a user whom permission
 * bits would not stop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/startup.h"
#include "app/theme.h"
#include "core/errors.h"
#include "core/platform_support.h"
#include "core/receipt_folder.h"
#include "core/storage.h"
#include "support/test_support.h"
#include "ui/dialog_answers.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

// The cast is unchecked and holds only because this test program's main creates a
// pellory::Application; under a plain QApplication it would be undefined behaviour.
Application& application() {
    return *static_cast<Application*>(QCoreApplication::instance());
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // The old state is read in the initialisers, before the body overwrites it. Whether the
    // variable was set is kept apart from its value, since qgetenv gives an empty array both for
    // an unset variable and for an empty one.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Decodes the bytes as UTF-8, so a log with accented letters compares equal to the text that was
// written.
QString read_text(const fs::path& path) {
    return QString::fromStdString(test::read_bytes(path));
}

TEST(Appearance, LightPaletteAndStyleWhateverTheSystemScheme) {
    // Start from a dark palette, as the system's dark mode would give.
    QPalette dark;
    // Setting a role without naming a group changes the active, inactive and disabled colours
    // together, so a role that configure_appearance left alone would show as #101010 in the checks
    // below.
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        dark.setColor(static_cast<QPalette::ColorRole>(role), QColor("#101010"));
    QApplication::setPalette(dark);

    configure_appearance(application(), STYLE);

    EXPECT_EQ(application().styleSheet(), STYLE);
    // The style under the style sheet is Fusion.
    application().setStyleSheet({});
    // While a style sheet is set, Qt wraps the real style in one of its own. The sheet is removed
    // to read the name underneath and put back for the widget checks that follow.
    EXPECT_EQ(QApplication::style()->name(), "fusion");
    application().setStyleSheet(STYLE);
    const QPalette palette = QApplication::palette();
    const struct {
        QPalette::ColorRole role;
        const char* colour;
        const char* disabled;
    } cases[] = {
        {QPalette::Window, "#f4f7fb", "#f4f7fb"},      {QPalette::WindowText, "#20314b", "#60718b"},
        {QPalette::Base, "#ffffff", "#ffffff"},        {QPalette::Text, "#20314b", "#60718b"},
        {QPalette::ButtonText, "#20314b", "#60718b"},  {QPalette::Highlight, "#195fc6", "#195fc6"},
        {QPalette::Mid, "#b8cae2", "#b8cae2"},         {QPalette::PlaceholderText, "#60718b", "#60718b"},
        {QPalette::LinkVisited, "#674399", "#674399"},
    };
    // Active and inactive windows must look the same. The disabled column differs for the three
    // text roles, which turn from #20314b to #60718b, and repeats the normal colour for the
    // others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        EXPECT_EQ(palette.color(QPalette::Active, c.role), QColor(c.colour));
        EXPECT_EQ(palette.color(QPalette::Inactive, c.role), QColor(c.colour));
        EXPECT_EQ(palette.color(QPalette::Disabled, c.role), QColor(c.disabled));
    }

    // The style sheet reaches the widgets: named labels get their colours, a primary button its fill.
    QWidget page;
    auto* brand = new QLabel("Pellory", &page);
    brand->setObjectName("brand");
    auto* muted = new QLabel("muted", &page);
    muted->setObjectName("muted");
    auto* primary = new QPushButton("Read input folder", &page);
    primary->setObjectName("primary");
    primary->resize(200, 40);
    // These widgets are never shown, so the style sheet has to be applied by hand before their
    // palettes are read.
    page.ensurePolished();
    brand->ensurePolished();
    muted->ensurePolished();
    EXPECT_EQ(brand->palette().color(QPalette::WindowText), QColor("#1558c0"));
    EXPECT_EQ(muted->palette().color(QPalette::WindowText), QColor("#60718b"));
    const QImage image = primary->grab().toImage();
    // Samples a point close to the left edge at half height, clear of the border and of the
    // centred caption, so the pixel is the button's fill.
    EXPECT_EQ(image.pixelColor(8, image.height() / 2), QColor("#195fc6"));
}

TEST(StartupReport, WritesTheLogInTheSettingsFolderOrElseATemporaryFile) {
    test::TempDir dir;
    test::write_bytes(dir / "blocker", "a file where a folder should be");
    const QString details = "Pellory error report\nMessage: Zürich ünreadable\n";

    {
        // The inner block ends the override before the next one begins, so the two settings
        // folders do not mix.
        ScopedEnv settings("PELLORY_SETTINGS_DIR", QFile::encodeName(path_text(dir / "settings")));
        const QString log = report_startup_error(details, false);
        EXPECT_EQ(to_path(log), dir / "settings" / "startup-error.log");
        EXPECT_EQ(read_text(to_path(log)), details);
    }
    {
        // The settings folder would lie below a regular file and cannot be created, which forces
        // the fallback to the temporary folder.
        ScopedEnv settings("PELLORY_SETTINGS_DIR",
                           QFile::encodeName(path_text(dir / "blocker" / "settings")));
        testing::internal::CaptureStderr();
        const QString log = report_startup_error(details, true);
        const std::string shown = testing::internal::GetCapturedStderr();
        const QFileInfo info(log);
        EXPECT_EQ(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        EXPECT_TRUE(info.fileName().startsWith("Pellory-error-")) << log.toStdString();
        EXPECT_TRUE(info.fileName().endsWith(".log")) << log.toStdString();
        EXPECT_EQ(read_text(to_path(log)), details);
        // Without a display the alert goes to standard error.
        EXPECT_EQ(shown, ("Pellory could not start. Details were saved to:\n" + log + "\n").toStdString());
        // The fallback log lies outside the test's own folder, so TempDir would not remove it.
        QFile::remove(log);
    }
}

TEST(StartupReport, DescribesTheErrorWithTypeMessageAndTrace) {
    QString report;
    try {
        throw UserError("The receipt folder is gone.");
    } catch (...) {
        // The description has to be made inside the handler, because it is taken from the
        // exception being handled at that moment.
        report = error_report(describe_current_error(), "while starting Pellory", call_trace());
    }
    EXPECT_TRUE(report.contains("Type: pellory::UserError\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("Message: The receipt folder is gone.\n"));
    EXPECT_TRUE(report.contains("Context: while starting Pellory\n"));
    EXPECT_TRUE(report.contains("Call trace where the error was caught:\n"));
    // Frames are listed (names appear where the program exports its symbols).
    EXPECT_GE(report.section("Call trace where the error was caught:\n", 1).count('\n'), 3)
        << report.toStdString();
}

TEST(InstanceLock, OneHolderPerSettingsFolderEvenWhenTheLockLooksOld) {
    test::TempDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    auto first = take_instance_lock(dir / "one");
    ASSERT_TRUE(first);
    // A lock that has been held for long is still held while its owner runs.
    QFile lock_file(path_text(dir / "one" / "Pellory.lock"));
    ASSERT_TRUE(lock_file.open(QIODevice::ReadWrite));
    // Dates the lock file one day back. A lock judged by age alone would now be taken over, so the
    // refusal below shows that the running owner counts.
    ASSERT_TRUE(
        lock_file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    lock_file.close();
    EXPECT_FALSE(take_instance_lock(dir / "one"));
    // Another settings folder has its own lock.
    EXPECT_TRUE(take_instance_lock(dir / "two"));
    // Dropping the owner releases the lock, and the same folder can be taken again at once.
    first.reset();
    EXPECT_TRUE(take_instance_lock(dir / "one"));

    // A lock file that cannot be made at all is an error, not another instance.
    test::write_bytes(dir / "blocker", "x");
    // An empty result means that someone else holds the lock, while an impossible lock file
    // throws. A start can thus tell "already open" from a real fault.
    EXPECT_THROW(take_instance_lock(dir / "blocker" / "settings"), FileError);
}

TEST(InstanceLock, SecondStartIsToldWhichWindowToUse) {
    // The answerer must be in place before the message is raised, so that the box is answered and
    // recorded without a user.
    test::DialogAnswerer answers;
    report_already_open(true);
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Pellory is already open");
    EXPECT_EQ(answers.seen()[0].text, "Use the Pellory window that is already open.");
    EXPECT_EQ(answers.seen()[0].icon, QMessageBox::Information);
}

TEST(ReceiptFolder, UnwritableFolderAsksForAnotherAndRemembersIt) {
    test::TempDir dir;
    test::write_bytes(dir / "blocker", "a file where the receipt folder's parent should be");
    const fs::path unwritable = dir / "blocker" / "receipts";
    const fs::path chosen = dir / "chosen";
    fs::create_directories(chosen);

    // An empty `answer` stands for a cancelled choice, or for a question that is not expected;
    // `asked` tells the two apart. `work` is the folder the store must point to afterwards, which
    // after a cancel is still the unwritable one.
    struct Case {
        const char* name;
        fs::path saved_folder;
        std::optional<fs::path> answer;
        bool asked;
        bool opened;
        fs::path work;
    } cases[] = {
        {"writable folder: no question", dir / "receipts", std::nullopt, false, true, dir / "receipts"},
        {"unwritable, user picks a folder", unwritable, chosen, true, true, chosen},
        {"unwritable, user cancels", unwritable, std::nullopt, true, false, unwritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a settings folder named after it, so a choice saved by one case cannot be
        // the starting point of the next.
        const fs::path settings = dir / "settings" / c.name;
        test::write_bytes(settings / "settings.json",
                          Json{{"input_folder", path_text(c.saved_folder).toStdString()}}.dump());
        Store store(dir.path(), settings);
        bool asked = false;
        const bool opened = ensure_receipt_folder(store, [&] {
            asked = true;
            return c.answer;
        });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(opened, c.opened);
        // The weakly canonical form also accepts paths that do not exist, as in the cancelled
        // case, and evens out links in the temporary folder's path.
        EXPECT_EQ(fs::weakly_canonical(store.work), fs::weakly_canonical(c.work));
        if (c.opened) {
            EXPECT_TRUE(fs::is_directory(c.work / "output"));
        }
        if (c.answer) {
            const Json saved = Json::parse(test::read_bytes(settings / "settings.json"));
            EXPECT_EQ(saved.value("input_folder", ""), path_text(chosen).toStdString());
        }
    }

    // The chosen folder cannot be used either: the start fails with the system's error.
    test::write_bytes(dir / "settings" / "fails" / "settings.json",
                      Json{{"input_folder", path_text(unwritable).toStdString()}}.dump());
    Store store(dir.path(), dir / "settings" / "fails");
    // The answer is as unusable as the saved folder. The error must reach the caller, and the user
    // is not asked again.
    EXPECT_THROW(ensure_receipt_folder(store, [&] { return std::optional<fs::path>(unwritable); }),
                 fs::filesystem_error);
}

// A folder another window or command has open, or whose work a newer version saved, is never worked in:
// the user is told why and chooses another folder (or cancels the start).
TEST(ReceiptFolder, AFolderInUseOrOfANewerVersionIsToldAndAnotherChosen) {
    test::TempDir dir;
    const fs::path busy = dir / "busy", newer = dir / "newer", free = dir / "free";
    const std::string newer_session = Json{{"version", 3}, {"receipts", Json::array()}}.dump();
    test::write_bytes(newer / ".pellory" / "session.json", newer_session);
    fs::create_directories(busy);
    fs::create_directories(free);
    // Held until the test ends, this lock plays the other window. It belongs to the same process,
    // yet it must still make the folder count as busy.
    const auto other_writer = take_folder_lock(busy);

    struct Case {
        const char* name;
        fs::path saved_folder;
        std::vector<std::optional<fs::path>> answers;
        QStringList told;
        bool opened;
    };
    // In the second case `busy` is refused with FOLDER_BUSY, the first answer `newer` with
    // NEWER_FOLDER, and the second answer `free` opens: two messages and two questions, in that
    // order.
    const Case cases[] = {
        {"free folder: no question", free, {}, {}, true},
        {"in use, then newer, then free", busy, {newer, free}, {FOLDER_BUSY, NEWER_FOLDER}, true},
        {"newer, then cancelled", newer, {std::nullopt}, {NEWER_FOLDER}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path settings = dir / "settings" / c.name;
        test::write_bytes(settings / "settings.json",
                          Json{{"input_folder", path_text(c.saved_folder).toStdString()}}.dump());
        Store store(dir.path(), settings);
        QStringList told;
        std::size_t asked = 0;
        const bool opened = open_receipt_folder(
            store,
            [&]() -> std::optional<fs::path> {
                // Hands out the answers in order and cancels once they run out, so an unexpected
                // extra question ends the attempt and does not read past the list.
                return asked < c.answers.size() ? c.answers[asked++] : std::nullopt;
            },
            [&](const QString& text) { told << text; });
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(told, c.told);
        // The number of questions must match the answers, so a folder accepted too early is caught
        // as well.
        EXPECT_EQ(asked, c.answers.size());
        if (c.opened) {
            // The process holds the folder for as long as its window works in it.
            EXPECT_EQ(fs::weakly_canonical(store.work), fs::weakly_canonical(free));
            EXPECT_EQ(held_folder(), fs::weakly_canonical(free));
            EXPECT_THROW(take_folder_lock(free), UserError);
        }
    }
    // The hold belongs to the process and not to a Store, so it outlasts the loop and has to be
    // released before the folder can be locked again.
    release_held_folder();
    EXPECT_NO_THROW(take_folder_lock(free));
    // A folder that was refused for its version must not stay locked, and its session file must be
    // byte for byte what it was.
    EXPECT_NO_THROW(take_folder_lock(newer));
    EXPECT_EQ(test::read_bytes(newer / ".pellory" / "session.json"), newer_session);
}

TEST(UnexpectedError, HandlerErrorIsLoggedAndShownAndTheWindowStaysUsable) {
    test::TempDir dir;
    QWidget window;
    auto* failing = new QPushButton("Fail", &window);
    auto* working = new QPushButton("Work", &window);
    int failures = 0, clicks = 0;
    // The handler throws out of a Qt slot, the path under test. The counter gives each click its
    // own message, so the second log can be told from the first.
    QObject::connect(failing, &QPushButton::clicked, [&] {
        ++failures;
        throw UserError(failures == 1 ? "The first problem." : "The second problem.");
    });
    QObject::connect(working, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    application().catch_unexpected_errors(dir / "settings", &window, false);

    test::DialogAnswerer answers;
    QTest::mouseClick(failing, Qt::LeftButton);
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Pellory needs attention");
    EXPECT_EQ(answers.seen()[0].text,
              "The first problem.\nYour saved receipts have been kept. Close and reopen Pellory if needed.");
    EXPECT_EQ(answers.seen()[0].icon, QMessageBox::Warning);
    const QString log = read_text(dir / "settings" / "error.log");
    EXPECT_TRUE(log.contains("Type: pellory::UserError\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("Message: The first problem.\n"));
    // The report's context names the event and the receiving widget, which tells a reader of the
    // log what the user was doing.
    EXPECT_TRUE(log.contains("MouseButtonRelease to QPushButton")) << log.toStdString();

    // A click on the other button shows that events are still delivered after the error.
    QTest::mouseClick(working, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // Each error replaces the log.
    QTest::mouseClick(failing, Qt::LeftButton);
    ASSERT_EQ(answers.seen().size(), 2u);
    const QString second = read_text(dir / "settings" / "error.log");
    EXPECT_TRUE(second.contains("Message: The second problem.\n"));
    // The earlier message must be gone: the log is replaced, not appended to.
    EXPECT_FALSE(second.contains("The first problem."));
}

TEST(UnexpectedError, ErrorsWhileTheWarningIsOpenAreLoggedWithoutAnotherWarning) {
    test::TempDir dir;
    QWidget window;
    application().catch_unexpected_errors(dir / "settings", &window, false);
    test::DialogAnswerer answers;
    // The outer handler queues the second error and then throws the first. The warning for the
    // first runs an event loop of its own, and that loop delivers the second.
    QTimer::singleShot(0, &window, [&window] {
        // Queued before the warning opens, so it arrives while the warning is shown.
        QTimer::singleShot(0, &window, [] { throw std::runtime_error("again"); });
        throw std::runtime_error("first");
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.seen().empty(); }, 10000));
    // Allows the queued error a further 50 ms to arrive, so that a second warning would have been
    // recorded before the count is checked.
    QTest::qWait(50);
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_TRUE(answers.seen()[0].text.startsWith("first\n"));
    // The log holds the later error, although no warning was shown for it.
    EXPECT_TRUE(read_text(dir / "settings" / "error.log").contains("Message: again\n"));
}

TEST(UnexpectedError, DuringTheSelfCheckTheProgramEndsWithStatusOne) {
    test::TempDir dir;
    QWidget window;
    // The last argument switches to self-check behaviour: the error ends the event loop with
    // status 1 and no message box is raised, as nobody is there to answer it.
    application().catch_unexpected_errors(dir / "settings", &window, true);
    test::DialogAnswerer answers;
    QEventLoop loop;
    QTimer::singleShot(0, &window, [] { throw std::runtime_error("broken during the check"); });
    // A time limit with its own status: if the error did not end the loop, it would return 2 after
    // 20 seconds and the comparison with 1 would fail instead of hanging.
    QTimer::singleShot(20000, &loop, [&] { loop.exit(2); });
    EXPECT_EQ(loop.exec(), 1);
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_TRUE(read_text(dir / "settings" / "error.log").contains("Type: std::runtime_error\n"));
    // The application outlives this test, so it is put back to ordinary behaviour and no longer
    // refers to the local window.
    application().catch_unexpected_errors(dir / "settings", nullptr, false);
}

TEST(LaunchOptions, SelfCheckSwitchAndFolderAreNotPassedToQt) {
    // argv needs writable characters, so the arguments live in named strings that outlast the
    // pointers taken from them.
    std::string program = "pellory", style = "-style", fusion = "fusion", smoke = "--smoke-test",
                folder = "/tmp/check";
    char* argv[] = {program.data(), style.data(), fusion.data(), smoke.data(), folder.data()};
    const LaunchOptions options = parse_launch_options(5, argv);
    EXPECT_TRUE(options.self_check);
    EXPECT_EQ(options.self_check_folder, QString("/tmp/check"));
    // Of the five arguments the switch and its folder are taken out, and the other three keep
    // their order for Qt.
    EXPECT_EQ(options.qt_arguments, (std::vector<std::string>{"pellory", "-style", "fusion"}));

    char* bare[] = {program.data(), smoke.data()};
    const LaunchOptions missing = parse_launch_options(2, bare);
    EXPECT_TRUE(missing.self_check);
    // The switch without a folder still asks for a self-check but leaves the folder unset, so the
    // caller can tell a missing folder from an ordinary start.
    EXPECT_FALSE(missing.self_check_folder);
}

}  // namespace
}  // namespace pellory

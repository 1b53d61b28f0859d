#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "core/platform_support.h"
#include "core/receipt_folder.h"
#include "core/storage.h"
#include "support/test_support.h"
#include "ui/dialog_answers.h"
#include "ui/main_window.h"
#include "ui/setup_page.h"
#include "ui/ui_test_support.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

// Each call makes a new Store over the same paths, so a second one reads what the first has saved.
// The key backend is replaced before the work folder is set.
std::unique_ptr<Store> store_in(const test::TempDir& dir) {
    auto store = std::make_unique<Store>(dir / "root", dir / "settings");
    store->key_backend = std::make_shared<test::MemoryKeys>();
    store->set_work(dir / "receipts");
    return store;
}

// Searches children at every depth and returns the first label whose object name matches, or
// nullptr if there is none.
QLabel* label_named(QWidget& parent, const QString& style) {
    for (QLabel* text : parent.findChildren<QLabel*>())
        if (text->objectName() == style) return text;
    return nullptr;
}

// Answers the folder dialog from a list, and records message boxes.
class FolderPrompts : public test::SeenPrompts {
  public:
    using SeenPrompts::SeenPrompts;
    std::vector<fs::path> folders;
    // Takes the next folder from the front of the list, one for each dialog. With none left it
    // returns an empty path, as Qt's own folder dialog does on Cancel.
    QString existing_folder(QWidget*, const QString&, const QString&) override {
        if (folders.empty()) return {};
        const fs::path next = folders.front();
        folders.erase(folders.begin());
        return path_text(next);
    }
};

TEST(MainWindowFrame, HeaderTabsAndStatusRow) {
    test::TempDir dir;
    MainWindow window(store_in(dir));

    EXPECT_EQ(window.windowTitle(), "Pellory");
    EXPECT_EQ(window.size(), QSize(1380, 960));
    EXPECT_EQ(window.minimumSize(), QSize(1030, 730));
    ASSERT_TRUE(label_named(window, "brand"));
    EXPECT_EQ(label_named(window, "brand")->text(), "Pellory");
    EXPECT_EQ(
        button_labelled(window, "Start over").toolTip(),
        "Clear processed data for this receipt folder. Keep input and output files and saved settings.");
    EXPECT_EQ(button_labelled(window, "Licenses").text(), "Licenses");
    EXPECT_EQ(button_labelled(window, "Help").text(), "Help");
    ASSERT_EQ(tabs_of(window).count(), 3);
    EXPECT_EQ(tabs_of(window).tabText(0), "1   Your details and receipts");
    EXPECT_EQ(tabs_of(window).tabText(1), "2   Review purchases");
    EXPECT_EQ(tabs_of(window).tabText(2), "3   Create files");
    EXPECT_EQ(window.status_text(), "Your work is saved automatically.");
    // The status row's text is muted.
    bool muted = false;
    for (QLabel* text : window.findChildren<QLabel*>())
        muted = muted || (text->text() == window.status_text() && text->objectName() == "muted");
    EXPECT_TRUE(muted);
    EXPECT_EQ(progress_bar_of(window).width(), 180);

    window.show();
    EXPECT_FALSE(progress_bar_of(window).isVisible());
    EXPECT_FALSE(button_labelled(window, "Stop reading").isVisible());
    // Nothing read yet: nothing to start over. The session was saved on opening.
    EXPECT_FALSE(button_labelled(window, "Start over").isEnabled());
    EXPECT_TRUE(fs::is_regular_file(dir / "receipts" / ".pellory" / "session.json"));

    window.busy(true);
    EXPECT_FALSE(tabs_of(window).isEnabled());
    EXPECT_TRUE(progress_bar_of(window).isVisible());
    EXPECT_EQ(progress_bar_of(window).maximum(), 0);
    EXPECT_TRUE(button_labelled(window, "Stop reading").isVisible());
    window.busy(false);
    window.busy(true, false);
    EXPECT_FALSE(button_labelled(window, "Stop reading").isVisible());
    window.busy(false);
    EXPECT_TRUE(tabs_of(window).isEnabled());
    EXPECT_FALSE(progress_bar_of(window).isVisible());
    EXPECT_EQ(progress_bar_of(window).maximum(), 100);
}

TEST(MainWindowFrame, StartOverClearsOnlyAfterConfirmation) {
    test::TempDir dir;
    {
        auto store = store_in(dir);
        store->save({Receipt{}}, {{QString(64, 'a'), "/receipts/a.jpg"}});
    }
    MainWindow window(store_in(dir));
    window.show_tab(Tab::Export);
    ASSERT_TRUE(button_labelled(window, "Start over").isEnabled());

    {
        test::DialogAnswerer answers;  // closes the question: Cancel
        QTest::mouseClick(&button_labelled(window, "Start over"), Qt::LeftButton);
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].title, "Start over?");
        EXPECT_EQ(window.session().receipts.size(), 1u);
    }
    test::DialogAnswerer answers("Start over");
    QTest::mouseClick(&button_labelled(window, "Start over"), Qt::LeftButton);
    EXPECT_TRUE(window.session().receipts.empty());
    EXPECT_TRUE(window.session().imported.isEmpty());
    EXPECT_EQ(tabs_of(window).currentIndex(), 0);
    EXPECT_FALSE(button_labelled(window, "Start over").isEnabled());
    EXPECT_EQ(
        window.status_text(),
        "Ready to start over. Input and output files are kept. Read the receipt folder again when ready.");
    EXPECT_TRUE(window.session().store->load().first.empty());
}

TEST(MainWindowFrame, UnreadableSettingsAreReportedOnceTheWindowRuns) {
    test::TempDir dir;
    // The text is cut off in the middle of an object, so it cannot be parsed as JSON.
    test::write_bytes(dir / "settings" / "settings.json", "{ not json");
    auto store = std::make_unique<Store>(dir / "root", dir / "settings");
    store->key_backend = std::make_shared<test::MemoryKeys>();
    test::DialogAnswerer answers;
    MainWindow window(std::move(store));
    // Nothing may be shown while the window is still being built. The warning arrives once the
    // wait below lets events run.
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.seen().empty(); }, 10000));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Saved data needs attention");
    EXPECT_TRUE(answers.seen()[0].text.contains("settings.json")) << answers.seen()[0].text.toStdString();
}

}  // namespace
}  // namespace pellory

namespace pellory {
namespace {

// Work saved by a newer version opens nothing over it: the window starts, says so, writes nothing there, and
// lets the user choose another folder; a folder of a newer version is not switched to either.
TEST(MainWindowFrame, WorkOfANewerVersionIsKeptAndAnotherFolderCanBeChosen) {
    test::TempDir dir;
    const std::string newer = Json{{"version", 3}, {"receipts", Json::array()}}.dump();
    const fs::path session = dir / "receipts" / ".pellory" / "session.json";
    const fs::path other = dir / "other" / ".pellory" / "session.json";
    test::write_bytes(session, newer);
    test::write_bytes(other, newer);
    std::vector<test::SeenPrompts::Box> boxes;
    auto recording = std::make_unique<FolderPrompts>(&boxes);
    FolderPrompts* answers = recording.get();
    auto previous = set_prompts(std::move(recording));
    {
        MainWindow window(store_in(dir));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 10000));
        EXPECT_EQ(boxes[0].title, "Saved data needs attention");
        EXPECT_TRUE(boxes[0].text.contains("newer version")) << boxes[0].text.toStdString();

        answers->folders = {dir / "other"};
        window.setup_page().choose_folder_button->click();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].title, "Choose another folder");
        EXPECT_EQ(boxes[1].text, QString::fromUtf8(NEWER_FOLDER));
        EXPECT_EQ(fs::weakly_canonical(window.session().store->work), fs::weakly_canonical(dir / "receipts"));

        answers->folders = {dir / "fresh"};
        window.setup_page().choose_folder_button->click();
        EXPECT_EQ(boxes.size(), 2u);
        EXPECT_EQ(fs::weakly_canonical(window.session().store->work), fs::weakly_canonical(dir / "fresh"));
        EXPECT_TRUE(fs::is_regular_file(dir / "fresh" / ".pellory" / "session.json"));
    }
    set_prompts(std::move(previous));
    EXPECT_EQ(test::read_bytes(session), newer);
    EXPECT_EQ(test::read_bytes(other), newer);
}

// An export cut short while putting its files in place (here: the new workbook in, its PDF still staged) is
// undone when the window opens the folder, so the packet shows whole as it was.
TEST(MainWindowFrame, AnExportCutShortIsUndoneWhenTheWindowOpens) {
    test::TempDir dir;
    // weakly_canonical accepts a path that does not exist yet, which matters because the folder is
    // created by the writes below.
    const fs::path output = fs::weakly_canonical(dir / "receipts") / "output";
    const fs::path workbook = output / "TEST-A-VAT-JULY2026-VAT-Form1.xlsx";
    const fs::path pdf = output / "TEST-A-VAT-JULY2026-Invoices1.pdf";
    const fs::path staging = output / ".pellory-export-abc123" / "0";
    // Sets up the moment of the break: both old files are already renamed with _old1, the new
    // workbook is in its final place, and the new PDF is still in the staging folder.
    test::write_bytes(output / "TEST-A-VAT-JULY2026-VAT-Form1_old1.xlsx", "old workbook");
    test::write_bytes(output / "TEST-A-VAT-JULY2026-Invoices1_old1.pdf", "old pdf");
    test::write_bytes(workbook, "new workbook");
    test::write_bytes(staging / pdf.filename(), "new pdf");
    auto text = [](const fs::path& p) { return path_text(p).toStdString(); };
    // The journal lists each move as final path, then the name the old file was kept under, and
    // each new file as staged path, then final path. Undoing reads the moves backwards:
    // VAT-Form1_old1.xlsx goes back over VAT-Form1.xlsx, which replaces the new workbook.
    const Json journal = {
        {"version", 1},
        {"staging", Json::array({text(staging.parent_path())})},
        {"moves",
         Json::array({Json::array({text(workbook), text(output / "TEST-A-VAT-JULY2026-VAT-Form1_old1.xlsx")}),
                      Json::array({text(pdf), text(output / "TEST-A-VAT-JULY2026-Invoices1_old1.pdf")})})},
        {"files", Json::array({Json::array({text(staging / workbook.filename()), text(workbook)}),
                               Json::array({text(staging / pdf.filename()), text(pdf)})})}};
    test::write_bytes(dir / "receipts" / ".pellory" / "export-install.json", journal.dump());

    // No call beyond opening the window is needed for the undo.
    MainWindow window(store_in(dir));
    EXPECT_EQ(test::read_bytes(workbook), "old workbook");
    // The new PDF never reached its final place, so here the old one is just renamed back.
    EXPECT_EQ(test::read_bytes(pdf), "old pdf");
    EXPECT_FALSE(fs::exists(output / "TEST-A-VAT-JULY2026-VAT-Form1_old1.xlsx"));
    EXPECT_FALSE(fs::exists(staging.parent_path()));
    // The journal has to go once the undo is done, or the next opening would find it again.
    EXPECT_FALSE(fs::exists(dir / "receipts" / ".pellory" / "export-install.json"));
}

}  // namespace
}  // namespace pellory

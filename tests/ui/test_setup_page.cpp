#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <map>

#include "core/errors.h"
#include "core/storage.h"
#include "support/test_support.h"
#include "ui/jobs.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/read_job.h"
#include "ui/setup_page.h"
#include "ui/ui_test_support.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

class SetupPageTest : public testing::Test {
  protected:
    void SetUp() override { previous_ = set_prompts(std::make_unique<test::SeenPrompts>(&boxes)); }
    void TearDown() override {
        set_prompts(std::move(previous_));
        JobRunner::set_test_hook({});
    }

    std::unique_ptr<MainWindow> open(const Json& settings = Json::object()) {
        if (!settings.empty()) test::write_bytes(dir / "settings" / "settings.json", settings.dump());
        auto store = std::make_unique<Store>(dir / "root", dir / "settings");
        store->key_backend = keys;
        store->set_work(dir / "receipts");
        return std::make_unique<MainWindow>(std::move(store));
    }

    // Every read started from now on reads its files with `reader` in place of the importer.
    static void read_with(FileReader reader) {
        JobRunner::set_test_hook([reader = std::move(reader)](JobControl& job) { job.read_file = reader; });
    }

    static void choose_mode(MainWindow& window, const QString& value) {
        window.setup_page().mode->setCurrentIndex(window.setup_page().mode->findData(value));
    }

    test::TempDir dir;
    std::shared_ptr<test::MemoryKeys> keys = std::make_shared<test::MemoryKeys>();
    std::vector<test::SeenPrompts::Box> boxes;
    std::unique_ptr<Prompts> previous_;
};

TEST_F(SetupPageTest, ReadButtonNeedsAKeyOnlyInAiModes) {
    auto window = open();
    const struct {
        const char* mode;
        const char* key;
        bool enabled;
        const char* tooltip;
    } cases[] = {
        {"AI", "", false,
         "Enter a OpenAI key above, or choose Text recognition. Help explains how to get a key."},
        {"Claude", "  ", false,
         "Enter a Claude key above, or choose Text recognition. Help explains how to get a key."},
        {"Claude", "sk-ant-1", true, ""},
        {"OCR", "", true, ""},
    };
    for (const auto& c : cases) {
        choose_mode(*window, c.mode);
        window->setup_page().key_field->setText(c.key);
        EXPECT_EQ(window->setup_page().read_button->isEnabled(), c.enabled) << c.mode << " '" << c.key << "'";
        EXPECT_EQ(window->setup_page().read_button->toolTip(), c.tooltip) << c.mode;
    }
    // Visibility follows the mode: the key row only in AI modes, the workspace only for Claude.
    window->show();
    choose_mode(*window, "OCR");
    EXPECT_FALSE(window->setup_page().key_field->isVisible());
    EXPECT_EQ(
        window->setup_page().mode_note->text(),
        "Reads receipt text on this computer. Check the results in Review purchases before creating your "
        "files.");
    choose_mode(*window, "Claude");
    EXPECT_TRUE(window->setup_page().key_field->isVisible());
    EXPECT_TRUE(window->setup_page().workspace->isVisible());
    choose_mode(*window, "AI");
    EXPECT_FALSE(window->setup_page().workspace->isVisible());
}

TEST_F(SetupPageTest, EachProviderKeepsItsOwnKeyAndModel) {
    keys->keys["OpenAI"] = "sk-openai";
    auto window = open({{"reading_mode", "AI"}, {"model", "gpt-5.4-mini"}});
    EXPECT_EQ(window->setup_page().key_field->text(), "sk-openai");
    EXPECT_EQ(window->setup_page().model->currentData().toString(), "gpt-5.4-mini");

    choose_mode(*window, "Claude");
    EXPECT_EQ(window->setup_page().key_label->text(), "Claude key");
    EXPECT_EQ(window->setup_page().key_field->placeholderText(), "Paste your Claude API key");
    EXPECT_EQ(window->setup_page().key_field->text(), "");
    EXPECT_EQ(window->setup_page().model->currentData().toString(), "claude-sonnet-5");
    window->setup_page().key_field->setText(" sk-claude ");
    emit window->setup_page().key_field->editingFinished();
    EXPECT_EQ(keys->keys["Claude"], "sk-claude");
    EXPECT_EQ(window->status_text(), "Claude key remembered securely.");
    window->setup_page().model->setCurrentIndex(
        window->setup_page().model->findData("claude-haiku-4-5-20251001"));

    choose_mode(*window, "AI");
    EXPECT_EQ(window->setup_page().key_field->text(), "sk-openai");
    EXPECT_EQ(window->setup_page().model->currentData().toString(), "gpt-5.4-mini");
    choose_mode(*window, "Claude");
    EXPECT_EQ(window->setup_page().key_field->text(), "sk-claude");
    EXPECT_EQ(window->setup_page().model->currentData().toString(), "claude-haiku-4-5-20251001");
    const Json& settings = window->session().store->settings;
    EXPECT_EQ(settings["model"], "gpt-5.4-mini");
    EXPECT_EQ(settings["claude_model"], "claude-haiku-4-5-20251001");

    // Clearing the field removes the saved key; a failed save keeps the old one and says so, without the key.
    window->setup_page().key_field->setText("");
    emit window->setup_page().key_field->editingFinished();
    EXPECT_EQ(keys->keys["Claude"], "");
    EXPECT_EQ(window->status_text(), "Saved Claude key removed.");
    keys->fail = true;
    window->setup_page().key_field->setText("sk-secret-entry");
    emit window->setup_page().key_field->editingFinished();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().title, "Could not remember the Claude key");
    EXPECT_FALSE(boxes.back().text.contains("sk-secret-entry"));
    EXPECT_EQ(keys->keys["Claude"], "");
    // The entry still counts as unsaved: the next try saves it.
    keys->fail = false;
    emit window->setup_page().key_field->editingFinished();
    EXPECT_EQ(keys->keys["Claude"], "sk-secret-entry");
    // Keys never reach the settings file.
    const std::string file = test::read_bytes(dir / "settings" / "settings.json");
    EXPECT_EQ(file.find("sk-"), std::string::npos) << file;
}

TEST_F(SetupPageTest, DetailsAreSavedOnEveryKeystroke) {
    auto window = open();
    EXPECT_EQ(window->setup_page().profile_fields["country"]->text(), "USA");
    QLineEdit* name = window->setup_page().profile_fields["last_name"];
    QTest::keyClicks(name, "Tamm ");
    const Json saved = Json::parse(test::read_bytes(dir / "settings" / "settings.json"));
    EXPECT_EQ(saved["last_name"], "Tamm");
    EXPECT_EQ(saved["country"], "USA");
    EXPECT_EQ(saved["reading_mode"], "OCR");
}

TEST_F(SetupPageTest, UnknownSavedModelIsListedWithoutAPrice) {
    auto window = open({{"reading_mode", "AI"}, {"model", "gpt-legacy"}});
    EXPECT_EQ(window->setup_page().model->currentText(), "gpt-legacy · Saved model, price unavailable");
    EXPECT_EQ(window->setup_page().model->count(), 4);
    FolderInspection inspection;
    inspection.files = 1;
    inspection.pages = 1;
    inspection.sizes = {QSize(1000, 1400)};
    EXPECT_TRUE(
        estimate_view(inspection, "gpt-legacy", "OpenAI")
            .text.contains("Price unavailable for this saved model. Choose a listed model for an estimate."));
}

TEST(EstimateView, LinesFollowTheInspection) {
    FolderInspection none;
    EXPECT_EQ(estimate_view(none, "gpt-5.4", "OpenAI").text,
              "0 new file(s) · 0 page(s) · 0 receipt region(s)\n"
              "No new readable files to send. Estimated additional cost: $0.00 USD.");

    FolderInspection mixed;
    mixed.files = 3;
    mixed.pages = 4;
    mixed.sizes = {QSize(1000, 1400), QSize(800, 600)};
    mixed.bank_files = 1;
    mixed.bank_pages = 2;
    mixed.skipped = 2;
    mixed.errors = {"broken.pdf"};
    const EstimateView view = estimate_view(mixed, "claude-sonnet-5", "Claude");
    const QStringList lines = view.text.split('\n');
    ASSERT_EQ(lines.size(), 6) << view.text.toStdString();
    EXPECT_EQ(lines[0], "3 new file(s) · 4 page(s) · 2 receipt region(s)");
    EXPECT_EQ(lines[1], "1 bank statement file(s) · 2 page(s) read locally · $0 API cost");
    EXPECT_EQ(lines[2], "Incomplete estimate: 1 file/folder(s) could not be inspected.");
    EXPECT_TRUE(lines[3].startsWith("Estimated AI cost: $")) << lines[3].toStdString();
    EXPECT_EQ(lines[4], "Approximate range; difficult pages and repeat reads can cost more.");
    EXPECT_EQ(lines[5], "2 already read / identical file(s) excluded.");
    EXPECT_TRUE(view.tooltip.contains("Standard USD prices checked 2026-09-27."));
    EXPECT_TRUE(view.tooltip.contains("At the 16,000 output-token limit per request: about $"));
    EXPECT_TRUE(view.tooltip.endsWith("\nCould not inspect: broken.pdf"));
}

TEST(ReadOutcome, StatusTableAndWarningTitle) {
    const struct {
        int received;
        bool stopped;
        bool failed;
        const char* status;
        bool review;
        const char* title;
    } cases[] = {
        {2, true, false, "Reading stopped. Completed receipts are saved for review.", true, ""},
        {2, false, true, "Some files could not be read. Completed receipts are saved for review.", true,
         "Some receipts need attention"},
        {2, false, false,
         "Reading finished. Check each purchase and confirm its details. Your work is saved.", true, ""},
        {0, true, true, "Reading stopped. No new receipts were processed.", false, "No receipts processed"},
        {0, false, true, "No new receipts were processed. Check the error below, then try reading again.",
         false, "No receipts processed"},
        {0, false, false, "No receipt items were found. Check the input files or add another file.", false,
         ""},
    };
    for (const auto& c : cases) {
        const ReadOutcome outcome =
            read_outcome(c.received, c.stopped, c.failed ? QStringList{"a.pdf: broken"} : QStringList{});
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.to_review, c.review) << c.status;
        EXPECT_EQ(outcome.warning_title, c.title) << c.status;
    }
    EXPECT_EQ(errors_text(QStringList(300, QString(40, 'x'))).size(), 5000);
    EXPECT_EQ(errors_text({"a", "b"}), "a\n\nb");

    // The line while a read runs: the file on hand, the share done and the time left once it can be told.
    struct Progress {
        int done, total;
        qint64 elapsed_ms;
        QString text;
    };
    for (const Progress& p : std::initializer_list<Progress>{
             {0, 12, 0, "File 1 of 12 · 0% · Reading a.jpg"},
             {3, 12, 90'000, "File 4 of 12 · 25% · about 5 min left · Reading a.jpg"},
             {11, 12, 110'000, "File 12 of 12 · 91% · less than a minute left · Reading a.jpg"},
             {12, 12, 120'000, "File 12 of 12 · 100% · Reading a.jpg"},
             {0, 0, 0, "Reading a.jpg"}})
        EXPECT_EQ(read_progress_text(p.done, p.total, p.elapsed_ms, "Reading a.jpg"), p.text);
}

TEST(RunProgress, TimeLeftOnceEnoughFilesAreDone) {
    struct Case {
        int done, total;
        qint64 elapsed_ms;
        int percent;
        QString left;
    };
    for (const Case& c : std::initializer_list<Case>{
             {0, 12, 5'000, 0, ""},
             {1, 12, 10'000, 8, "about 2 min left"},
             {6, 12, 30'000, 50, "less than a minute left"},
             {12, 12, 60'000, 100, ""},
             // A large folder waits for a twentieth of its files, and never for more than ten.
             {2, 60, 4'000, 3, ""},
             {3, 60, 6'000, 5, "about 2 min left"},
             {9, 1000, 9'000, 0, ""},
             {10, 1000, 10'000, 1, "about 17 min left"},
             {0, 0, 0, 0, ""}}) {
        const RunProgress run{c.done, c.total, c.elapsed_ms};
        EXPECT_EQ(run.percent(), c.percent) << c.done << " of " << c.total;
        EXPECT_EQ(run.left_text(), c.left) << c.done << " of " << c.total;
    }
    EXPECT_EQ(estimate_progress_text(3, 12, 9'000),
              "Checking files locally and excluding bank statements from API cost… 3 of 12 files (25%) · "
              "less than a minute left. No uploads.");
    EXPECT_EQ(estimate_progress_text(0, 12, 0),
              "Checking files locally and excluding bank statements from API cost… 0 of 12 files (0%). No "
              "uploads.");
}

// Records made by the stand-in reader: one purchase per file, with an id taken from the file name so that a
// second reading of the same name replaces the first record.
Receipt purchase_for(const fs::path& path, const QString& total) {
    Receipt record;
    record.id = QString(32, QChar(path.stem().string().front()));
    record.total = total;
    record.source_path = QString::fromStdString(path.string());
    return record;
}

TEST_F(SetupPageTest, ReadFlowMergesEachFileAndGoesOnAfterAFailureInOcrMode) {
    auto window = open();
    for (const char* name : {"a.jpg", "b.jpg", "d.jpg"})
        test::write_bytes(dir / "receipts" / name, name);
    // A camera photo whose read never finished waits beside the cached images; the folder read takes it.
    test::write_bytes(window->session().store->cache / "camera-1.jpg", "photo");
    std::atomic<int> reads{0};
    read_with([&](const fs::path& path, const ProgressText& progress, const Cancelled&) {
        ++reads;
        progress("Reading " + QString::fromStdString(path.filename().string()) + "…");
        if (path.filename() == "b.jpg") throw UserError("This file is damaged.");
        return std::vector<Receipt>{purchase_for(path, "1.00")};
    });
    bool done = false;
    QObject::connect(window.get(), &MainWindow::read_done, [&] { done = true; });
    QTest::mouseClick(window->setup_page().read_button, Qt::LeftButton);
    EXPECT_TRUE(window->is_busy());
    EXPECT_FALSE(tabs_of(*window).isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));

    EXPECT_EQ(reads.load(), 4);
    ASSERT_EQ(window->session().receipts.size(), 3u);
    EXPECT_EQ(window->session().imported.size(), 3);
    EXPECT_EQ(window->status_text(),
              "Some files could not be read. Completed receipts are saved for review.");
    EXPECT_EQ(tabs_of(*window).currentIndex(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Some receipts need attention");
    EXPECT_EQ(boxes[0].text, "b.jpg: This file is damaged.");
    // Every file was saved as it arrived.
    EXPECT_EQ(window->session().store->load().first.size(), 3u);

    // A record read again replaces the one with its id, in place.
    const Receipt* first = &window->session().receipts[0];
    window->session().merge({purchase_for(dir / "receipts" / "a.jpg", "9.99")}, {}, {});
    EXPECT_EQ(window->session().receipts.size(), 3u);
    EXPECT_EQ(&window->session().receipts[0], first);
    EXPECT_EQ(first->total, "9.99");

    // Nothing new to read: said, and nothing started.
    boxes.clear();
    test::write_bytes(dir / "receipts" / "b.jpg", "a.jpg");  // same bytes as a file already read
    QTest::mouseClick(window->setup_page().read_button, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "No new receipts");
    EXPECT_FALSE(window->read_running());
}

TEST_F(SetupPageTest, StopEndsTheReadBetweenFilesAndCloseWaitsForIt) {
    auto window = open();
    for (const char* name : {"a.jpg", "b.jpg"})
        test::write_bytes(dir / "receipts" / name, name);
    std::atomic<bool> started{false};
    read_with([&](const fs::path&, const ProgressText&, const Cancelled& cancelled) {
        started = true;
        while (!cancelled())
            QThread::msleep(5);
        throw Interrupted("Reading stopped. Completed files have been kept.");
        return std::vector<Receipt>{};
    });
    bool done = false;
    QObject::connect(window.get(), &MainWindow::read_done, [&] { done = true; });
    window->show();
    QTest::mouseClick(window->setup_page().read_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 10000));
    EXPECT_TRUE(button_labelled(*window, "Stop reading").isVisible());

    // Closing while reading stops the read and asks to wait; the window stays open.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(window->status_text(), "Please wait for the current operation to stop before closing.");
    EXPECT_FALSE(button_labelled(*window, "Stop reading").isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(window->status_text(), "Reading stopped. No new receipts were processed.");
    EXPECT_TRUE(window->session().receipts.empty());
    EXPECT_TRUE(window->session().imported.isEmpty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(window->close());
}

TEST_F(SetupPageTest, OnlyTheLatestEstimateIsShownAndAStoppedOneStartsAgain) {
    auto window = open({{"reading_mode", "AI"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->estimate_running(); }, 60000));
    // From now on each folder check waits at its start until the test lets it go.
    struct Gate {
        std::atomic<int> entered{0}, released{0};
    };
    const auto gate = std::make_shared<Gate>();
    JobRunner::set_test_hook([gate](JobControl&) {
        const int own = ++gate->entered;
        while (gate->released < own)
            QThread::msleep(2);
    });
    SetupPage& setup = window->setup_page();
    QTest::mouseClick(setup.estimate_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered == 1; }, 10000));

    // Another provider asks again while the first check runs: the first is stopped, and its result (the
    // empty folder has nothing to stop between) is not taken for the new request's.
    choose_mode(*window, "Claude");
    gate->released = 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered == 2; }, 10000));
    const QString checking = setup.estimate_label->text();
    EXPECT_EQ(checking, "Checking files locally and excluding bank statements from API cost… No uploads.");
    setup.model->setCurrentIndex((setup.model->currentIndex() + 1) % setup.model->count());
    EXPECT_EQ(setup.estimate_label->text(), checking);

    gate->released = 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->estimate_running(); }, 60000));
    EXPECT_TRUE(setup.estimate_label->text().startsWith("0 new file(s)"))
        << setup.estimate_label->text().toStdString();
    EXPECT_EQ(gate->entered.load(), 2);
}

}  // namespace
}  // namespace pellory

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <map>

#include "core/platform_support.h"
#include "core/storage.h"
#include "evidence/bank_groups.h"
#include "io/image.h"
#include "output/packets.h"
#include "output/revision.h"
#include "selfcheck/self_check_steps.h"
#include "support/test_support.h"
#include "ui/export_page.h"
#include "ui/jobs.h"
#include "ui/main_window.h"
#include "ui/review_page.h"
#include "ui/setup_page.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

// An upper bound for waiting, not a delay: each wait ends as soon as its condition holds.
constexpr int WAIT_MS = 120000;
const QString NOT_READY =
    "Every included purchase must be checked. You can ignore items you do not want to use.";

// A record of the given kind and pairing, set through the record's stored form.
Receipt record(const char* kind, const char* pairing = "unresolved") {
    Receipt r = Receipt::from_dict(Json{{"kind", kind}, {"pairing", pairing}});
    // The dictionary above names no id, so one is set here. Pairs and later lookups refer to
    // records by id.
    r.id = Receipt::new_id();
    return r;
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    // Folders get an entry as well, with "/" in place of their bytes, so an empty folder that
    // appears or vanishes also changes the result.
    for (const auto& e : fs::recursive_directory_iterator(root))
        files[fs::relative(e.path(), root).string()] = e.is_regular_file() ? test::read_bytes(e.path()) : "/";
    return files;
}

// Message boxes recorded instead of shown; the previous prompts come back at the end of the test.
struct Prompted {
    // Not owned: the installed prompts hold the object, so this is valid only until the destructor
    // below puts the previous ones back.
    RecordingPrompts* seen;
    std::unique_ptr<Prompts> previous;
    Prompted() {
        auto recording = std::make_unique<RecordingPrompts>();
        // The pointer has to be taken before the move, which leaves `recording` empty.
        seen = recording.get();
        previous = set_prompts(std::move(recording));
    }
    ~Prompted() { set_prompts(std::move(previous)); }
    // The boxes this page opened: a keyring that cannot be reached where the tests run is reported too, and
    // is left out here.
    std::vector<RecordingPrompts::Box> boxes() const {
        std::vector<RecordingPrompts::Box> own;
        for (const auto& box : seen->boxes)
            if (box.title != "Saved data needs attention") own.push_back(box);
        return own;
    }
    bool saw(const QString& title) const {
        for (const auto& box : seen->boxes)
            if (box.title == title) return true;
        return false;
    }
};

// Holds every export and recovery thread before its work until released. The flags are shared with the
// threads, which may still look at them after the test let go.
struct Pause {
    struct Flags {
        // `entered` is set by the worker and read by the test, `released` the other way round.
        // Both are atomic because two threads use them without a lock.
        std::atomic<bool> entered{false}, released{false};
    };
    std::shared_ptr<Flags> flags = std::make_shared<Flags>();
    Pause() {
        JobRunner::set_test_hook([flags = flags](JobControl&) {
            flags->entered = true;
            while (!flags->released)
                QThread::msleep(5);
        });
    }
    bool entered() const { return flags->entered; }
    ~Pause() {
        flags->released = true;
        JobRunner::set_test_hook({});
    }
};

// A receipt folder with drawn images, and a window opened on it.
struct Work {
    // Members are destroyed in reverse order, so the window goes before the temporary folder it
    // works in is deleted. `folder` below is built from `dir` and must stay after it.
    test::TempDir dir;
    fs::path folder = dir / "receipts";
    std::vector<Receipt> records;
    std::unique_ptr<MainWindow> window;

    QString image(const QString& name) {
        const fs::path path = dir / "images" / name.toStdString();
        fs::create_directories(path.parent_path());
        QImage picture(60, 80, QImage::Format_RGB888);
        picture.fill(Qt::white);
        save_jpeg(picture, path_text(path));
        return path_text(path);
    }
    Receipt& purchase(const QString& date, const char* pairing = "use_alone", bool confirmed = true) {
        Receipt r = record("purchase", pairing);
        r.company = "Shop OÜ";
        r.invoice = QString::number(records.size() + 1);
        r.date = date;
        r.total = "12.40";
        r.vat = "2.07";
        r.confirmed = confirmed;
        r.source = "r.jpg";
        r.image = image(r.id + ".jpg");
        records.push_back(r);
        return records.back();
    }
    Receipt& evidence(const char* kind, const QString& total = "12.40") {
        Receipt r = record(kind);
        r.total = total;
        r.date = "2026-01-03";
        r.source = "e.jpg";
        r.image = image(r.id + ".jpg");
        records.push_back(r);
        return records.back();
    }
    // A statement page with one bank row paying the purchase at `index`.
    void bank_paid(size_t index, bool approved) {
        QImage page(400, 560, QImage::Format_RGB888);
        page.fill(Qt::white);
        const QString image_path = path_text(dir / "page.png");
        save_png(page, image_path);
        Receipt statement = record("statement");
        statement.image = image_path;
        statement.holder_boxes = {{0.1, 0.05, 0.3, 0.07}};
        Receipt row = record("bank");
        row.statement_id = statement.id;
        row.row_box = {0.05, 0.3, 0.95, 0.33};
        row.total = "12.40";
        row.date = records[index].date;
        row.image = image_path;
        Receipt& paid = records[index];
        paid = Receipt::from_dict([&] {
            Json data = paid.to_dict();
            data["pairing"] = "paired";
            return data;
        }());
        paid.pair_id = row.id;
        records.push_back(statement);
        records.push_back(row);
        if (approved) {
            const std::vector<Receipt> group = {records[index]};
            for (const StatementGroup& g : bank_groups(group, records))
                records[records.size() - 2].redaction_reviews << review_signature(*g.statement, g.matches);
        }
    }
    std::unique_ptr<Store> store() const {
        auto result = std::make_unique<Store>(dir / "root", dir / "settings");
        result->set_work(folder);
        return result;
    }
    MainWindow& open(const QString& last_name = "Smoke") {
        {
            auto saved = store();
            saved->ensure();
            saved->save(records, {});
        }
        window = std::make_unique<MainWindow>(store());
        window->setup_page().profile_fields["country"]->setText("TEST");
        window->setup_page().profile_fields["last_name"]->setText(last_name);
        window->show_tab(Tab::Export);
        return *window;
    }
    fs::path output(const std::string& name) const { return folder / "output" / name; }
};

bool idle(MainWindow& window) {
    return QTest::qWaitFor([&] { return !window.is_busy() && !window.read_running(); }, WAIT_MS);
}

// Clicks the window's export button and waits for the export to end.
void export_from(MainWindow& window) {
    ASSERT_TRUE(window.export_page().export_button->isEnabled())
        << window.export_page().export_summary->toPlainText().toStdString();
    QTest::mouseClick(window.export_page().export_button, Qt::LeftButton);
    ASSERT_TRUE(idle(window));
}

Receipt* find(MainWindow& window, const QString& id) {
    return window.session().find(id);
}

TEST(ExportPage, SummaryAndReasonsItCannotRun) {
    struct Case {
        const char* name;
        std::function<void(Work&)> fill;
        QString summary_start;
        QStringList notices;  // each line of the notice, or its start
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"nothing confirmed",
         [](Work&) {},
         "Add receipts and confirm at least one purchase to create files.",
         {"0 packet(s) ready. Output folder: "},
         false},
        {"one purchase",
         [](Work& w) { w.purchase("2026-09-14"); },
         "SEPTEMBER2026 · 1 purchase(s) · 2026-09-14 to 2026-09-14\n"
         "    1.  2026-09-14   Shop OÜ   €12.40   VAT €2.07\n",
         {"1 packet(s) ready. Output folder: "},
         true},
        {"purchase not confirmed",
         [](Work& w) { w.purchase("2026-09-14", "use_alone", false); },
         "Review ",
         {NOT_READY},
         false},
        {"orphan slip and supporting page",
         [](Work& w) {
             w.purchase("2026-09-14");
             w.evidence("card", "99.99");
             w.evidence("support");
         },
         "SEPTEMBER2026 · 1 purchase(s)",
         {"1 supporting page(s): attach them to a purchase or ignore them.",
          "1 unpaired card slip(s): pair them, add the missing VAT receipt, or ignore them."},
         false},
        {"statement page not approved",
         [](Work& w) {
             w.purchase("2026-09-14");
             w.bank_paid(0, false);
         },
         "SEPTEMBER2026 · 1 purchase(s)",
         {"1 bank statement page(s) need redaction approval. Click Review bank statement PDFs."},
         false},
        {"statement page approved",
         [](Work& w) {
             w.purchase("2026-09-14");
             w.bank_paid(0, true);
         },
         "SEPTEMBER2026 · 1 purchase(s)",
         {"Bank statement redactions approved. Matching BankStatement PDFs will be included."},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Work w;
        c.fill(w);
        MainWindow& window = w.open();
        ExportPage& page = window.export_page();
        EXPECT_TRUE(page.export_summary->toPlainText().startsWith(c.summary_start))
            << page.export_summary->toPlainText().toStdString();
        const QStringList notices = page.export_notice->text().split('\n');
        ASSERT_EQ(notices.size(), c.notices.size()) << page.export_notice->text().toStdString();
        for (int i = 0; i < notices.size(); ++i)
            EXPECT_TRUE(notices[i].startsWith(c.notices[i])) << notices[i].toStdString();
        EXPECT_EQ(page.export_button->isEnabled(), c.enabled);
        EXPECT_EQ(page.export_button->text(), "Create output files");
        // The statement review is offered when a packet prints a statement page.
        EXPECT_EQ(page.bank_review_button->isEnabled(), QString(c.name).startsWith("statement page"));
    }
}

TEST(ExportPage, ExportMarksRecordsAndReviewReopensThem) {
    Prompted prompted;
    Work w;
    const QString purchase = w.purchase("2026-09-14").id;
    const QString slip = w.evidence("card").id;
    w.records[0].pair_id = slip;
    w.records[0] = Receipt::from_dict([&] {
        Json data = w.records[0].to_dict();
        data["pairing"] = "paired";
        return data;
    }());
    MainWindow& window = w.open();
    export_from(window);

    ExportPage& page = window.export_page();
    const QString workbook = "TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1.xlsx";
    EXPECT_EQ(page.export_summary->toPlainText(),
              "Created successfully:\n\n" + path_text(w.output(workbook.toStdString())) + "\n" +
                  path_text(w.output("TEST-Smoke-VAT-SEPTEMBER2026-Invoices1.pdf")));
    EXPECT_EQ(page.export_notice->text(),
              "Your files are ready. Back to review lets you edit and regenerate them.");
    EXPECT_EQ(window.status_text(), "Created 2 files. Originals and your review history are saved.");
    EXPECT_FALSE(page.export_button->isEnabled());
    EXPECT_TRUE(find(window, purchase)->exported && find(window, slip)->exported);
    EXPECT_EQ(window.session().store->packet_assignments.value(purchase), workbook);
    ASSERT_EQ(page.completed_choice->count(), 1);
    EXPECT_EQ(page.completed_choice->item(0)->text(), workbook);
    for (const auto& box : prompted.boxes())
        ADD_FAILURE() << box.title.toStdString() << ": " << box.text.toStdString();
    {
        auto saved = w.store();
        const auto [records, imported] = saved->load();
        EXPECT_TRUE(std::all_of(records.begin(), records.end(), [](const Receipt& r) { return r.exported; }));
    }

    // The packet's files open in the desktop's viewer from their dialog.
    QList<QUrl> opened;
    const UrlOpener previous = set_url_opener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    // Reopening waits for a chosen packet.
    EXPECT_FALSE(page.completed_review->isEnabled());
    page.completed_choice->setCurrentRow(0);
    EXPECT_TRUE(page.completed_review->isEnabled());
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Completed output files");
        for (QPushButton* choice : dialog->findChildren<QPushButton*>())
            offered << choice->text();
        for (QPushButton* choice : dialog->findChildren<QPushButton*>())
            if (choice->text().contains("Invoices")) choice->click();
        dialog->accept();
    });
    QTest::mouseClick(page.completed_view, Qt::LeftButton);
    set_url_opener(previous);
    EXPECT_EQ(offered,
              QStringList({"Open " + workbook, "Open TEST-Smoke-VAT-SEPTEMBER2026-Invoices1.pdf", "Close"}));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0],
              QUrl::fromLocalFile(path_text(w.output("TEST-Smoke-VAT-SEPTEMBER2026-Invoices1.pdf"))));

    // Entering the review makes everything editable again; the packet is then one to regenerate. The review
    // lists the reopened purchase under "All items", whatever filter it was left on.
    window.review_page().filter->setCurrentIndex(6);
    window.show_tab(Tab::Review);
    EXPECT_EQ(window.review_page().filter->currentIndex(), 0);
    EXPECT_EQ(window.review_page().table_ids(), QStringList{purchase});
    EXPECT_FALSE(find(window, purchase)->exported || find(window, slip)->exported);
    EXPECT_TRUE(
        window.status_text().startsWith("You can edit all purchases and payment evidence again. The main "
                                        "Create/Regenerate button starts at Form1 for each month."));
    window.show_tab(Tab::Export);
    EXPECT_EQ(page.export_button->text(), "Regenerate output files");
    EXPECT_EQ(page.replacement_packets(), QStringList{workbook});
    EXPECT_TRUE(page.export_button->isEnabled());
}

TEST(ExportPage, WorkerExportsTheRecordsAsTheyWereAndTheWindowWaitsForIt) {
    Prompted prompted;
    Work w;
    const QString id = w.purchase("2026-09-14").id;
    MainWindow& window = w.open();
    {
        Pause pause;
        QTest::mouseClick(window.export_page().export_button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pause.entered(); }, WAIT_MS));
        EXPECT_FALSE(tabs_of(window).isEnabled());
        EXPECT_EQ(window.status_text(), "Creating matching Excel and PDF files…");
        find(window, id)->company = "Changed while exporting";
        EXPECT_FALSE(window.close());
        EXPECT_EQ(window.status_text(), "Please wait for the current operation to stop before closing.");
    }
    ASSERT_TRUE(idle(window));
    const auto [cells, origin] = workbook_values(w.output("TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1.xlsx"));
    EXPECT_EQ(cells.at("B22"), "Shop OÜ");
    EXPECT_TRUE(find(window, id)->exported);
    EXPECT_TRUE(window.close());
}

TEST(ExportPage, MissingFilenameDetailsStartNothing) {
    Prompted prompted;
    Work w;
    w.purchase("2026-09-14");
    MainWindow& window = w.open("");
    QTest::mouseClick(window.export_page().export_button, Qt::LeftButton);
    ASSERT_EQ(prompted.boxes().size(), 1u);
    EXPECT_EQ(prompted.boxes()[0].title, "Add your filename details");
    EXPECT_EQ(prompted.boxes()[0].text, "Enter Country and Last name on the first tab.");
    EXPECT_EQ(tabs_of(window).currentIndex(), 0);
    EXPECT_EQ(window.jobs().count(), window.estimate_running() ? 1 : 0);  // no export started
    EXPECT_FALSE(fs::exists(w.output("")) && !fs::is_empty(w.output("")));
}

TEST(ExportPage, FailedExportsLeaveTheFolderAndSessionAsTheyWere) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>(Work&)> block;  // what stands in the way, kept while exporting
        QString message_start;
    };
    const std::vector<Case> cases = {
        {"lock held by another process",
         [](Work& w) -> std::shared_ptr<void> {
             auto lock = std::make_shared<QLockFile>(path_text(w.folder / ".pellory" / "export.lock"));
             lock->setStaleLockTime(0);
             EXPECT_TRUE(lock->tryLock(0));
             return lock;
         },
         "Another output operation is running for this folder."},
        {"workbook name taken by a folder",
         [](Work& w) -> std::shared_ptr<void> {
             fs::create_directories(w.output("TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1.xlsx"));
             return nullptr;
         },
         "An output filename is occupied by a folder: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prompted prompted;
        Work w;
        const QString id = w.purchase("2026-09-14").id;
        MainWindow& window = w.open();
        const std::shared_ptr<void> held = c.block(w);
        const auto before = snapshot(w.folder);
        QTest::mouseClick(window.export_page().export_button, Qt::LeftButton);
        ASSERT_TRUE(idle(window));
        ASSERT_EQ(prompted.boxes().size(), 1u);
        EXPECT_EQ(prompted.boxes()[0].title, "Could not create files");
        EXPECT_TRUE(prompted.boxes()[0].text.startsWith(c.message_start))
            << prompted.boxes()[0].text.toStdString();
        EXPECT_EQ(window.status_text(), "Export did not finish. Correct the issue and try again.");
        EXPECT_FALSE(find(window, id)->exported);
        EXPECT_TRUE(window.session().store->packet_assignments.isEmpty());
        EXPECT_EQ(snapshot(w.folder), before);
        EXPECT_TRUE(tabs_of(window).isEnabled());
    }
}

// Exports one packet from the main window and reopens it in its revision window.
MainWindow* reopen_first_packet(MainWindow& window) {
    ExportPage& page = window.export_page();
    page.completed_choice->setCurrentRow(0);
    QTest::mouseClick(page.completed_review, Qt::LeftButton);
    if (!idle(window)) return nullptr;
    // A packet that cannot be reopened has said so by now; no window will come.
    if (window.status_text() == "The original output files and current review are unchanged.") return nullptr;
    // The window is shown and its review page chosen in the turns after it is built.
    if (!QTest::qWaitFor(
            [&] {
                return window.revision_window() &&
                       window.revision_window()->status_text().startsWith("Reviewing");
            },
            WAIT_MS))
        return nullptr;
    return window.revision_window();
}

TEST(ExportPage, RevisionWindowReplacesItsPacketAndLeavesTheMainSessionAlone) {
    Prompted prompted;
    Work w;
    w.purchase("2026-09-14");
    w.purchase("2026-09-20");
    MainWindow& window = w.open();
    export_from(window);
    const std::string main_session = test::read_bytes(window.session().store->session_file);
    std::vector<Json> main_records;
    for (const Receipt& r : window.session().receipts)
        main_records.push_back(r.to_dict());

    MainWindow* revision = reopen_first_packet(window);
    ASSERT_TRUE(revision);
    EXPECT_TRUE(prompted.boxes().empty());
    EXPECT_TRUE(revision->revising());
    EXPECT_EQ(revision->windowTitle(), "Pellory · Review TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1");
    EXPECT_FALSE(revision->export_page().completed_box->isVisible());
    EXPECT_FALSE(revision->setup_page().read_button->isVisible());
    EXPECT_FALSE(revision->setup_page().choose_folder_button->isEnabled());
    EXPECT_FALSE(button_labelled(*revision, "Start over").isVisible());
    EXPECT_EQ(tabs_of(*revision).currentIndex(), 1);
    EXPECT_TRUE(
        revision->status_text().startsWith("Reviewing TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1.xlsx · "));
    EXPECT_EQ(window.status_text(), "Packet opened in a separate review window. Your current work is kept.");
    // A second request brings the open window forward instead of opening another.
    QTest::mouseClick(window.export_page().completed_review, Qt::LeftButton);
    EXPECT_EQ(window.findChildren<MainWindow*>().size(), 1);
    EXPECT_EQ(window.revision_window(), revision);

    // Purchases of another month cannot go into this packet.
    ASSERT_EQ(revision->session().receipts.size(), 2u);
    for (Receipt& r : revision->session().receipts)
        r.confirmed = true;
    revision->session().receipts[1].date = "2026-10-01";
    revision->show_tab(Tab::Export);
    EXPECT_TRUE(revision->export_page().export_summary->toPlainText().startsWith(
        "A completed-packet revision must stay within its original month"));
    EXPECT_EQ(revision->export_page().export_notice->text(), NOT_READY);
    EXPECT_FALSE(revision->export_page().export_button->isEnabled());
    EXPECT_EQ(revision->export_page().export_button->text(), "Regenerate output files");

    revision->session().receipts[1].date = "2026-09-21";
    revision->session().receipts[0].company = "Revised OÜ";
    revision->show_tab(Tab::Review);
    revision->show_tab(Tab::Export);
    {
        // Neither window closes while the revision's export runs.
        Pause pause;
        QTest::mouseClick(revision->export_page().export_button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pause.entered(); }, WAIT_MS));
        EXPECT_FALSE(revision->close());
        EXPECT_FALSE(window.close());
        EXPECT_TRUE(window.revision_window());
    }
    ASSERT_TRUE(idle(*revision));
    EXPECT_TRUE(prompted.boxes().empty()) << prompted.boxes()[0].text.toStdString();
    for (const char* old : {"TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1_old1.xlsx",
                            "TEST-Smoke-VAT-SEPTEMBER2026-Invoices1_old1.pdf"})
        EXPECT_TRUE(fs::is_regular_file(w.output(old))) << old;
    EXPECT_TRUE(
        fs::is_regular_file(w.folder / ".pellory/packets/TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1_old1.zip"));
    const auto [cells, origin] = workbook_values(w.output("TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1.xlsx"));
    EXPECT_EQ(cells.at("B22"), "Revised OÜ");

    EXPECT_EQ(test::read_bytes(window.session().store->session_file), main_session);
    ASSERT_EQ(window.session().receipts.size(), main_records.size());
    for (size_t i = 0; i < main_records.size(); ++i)
        EXPECT_EQ(window.session().receipts[i].to_dict(), main_records[i]);

    // Closing the main window closes its revision window too.
    EXPECT_TRUE(window.close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window.revision_window());
}

TEST(ExportPage, PacketsThatCannotBeReopenedLeaveTheWorkFolderAsItWas) {
    struct Case {
        const char* name;
        std::function<void(Work&, const fs::path& workbook)> spoil;
    };
    const std::vector<Case> cases = {
        {"damaged archive",
         [](Work& w, const fs::path& workbook) {
             test::write_bytes(w.folder / ".pellory/packets" / (workbook.stem().string() + ".zip"),
                               "PK\x03\x04 broken");
         }},
        {"workbook that is not ours",
         [](Work& w, const fs::path& workbook) {
             fs::remove(w.folder / ".pellory/packets" / (workbook.stem().string() + ".zip"));
             test::write_bytes(workbook, "not a workbook");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prompted prompted;
        Work w;
        w.purchase("2026-09-14");
        MainWindow& window = w.open();
        export_from(window);
        c.spoil(w, w.output("TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1.xlsx"));
        const auto before = snapshot(w.folder);
        EXPECT_FALSE(reopen_first_packet(window));
        ASSERT_EQ(prompted.boxes().size(), 1u);
        EXPECT_EQ(prompted.boxes()[0].title, "Could not reopen packet");
        EXPECT_FALSE(prompted.boxes()[0].text.isEmpty());
        EXPECT_EQ(window.status_text(), "The original output files and current review are unchanged.");
        EXPECT_EQ(snapshot(w.folder), before);
    }
}

}  // namespace
}  // namespace pellory

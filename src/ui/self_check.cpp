#include "ui/self_check.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>

#include "core/errors.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "reading/pages.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/self_check_documents.h"
#include "ui/setup_page.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

// Fifteen minutes, 900,000 ms: an upper bound for one whole read, not the time it is expected to
// take.
constexpr int READ_TIMEOUT_MS = 15 * 60 * 1000;

// Message boxes are recorded and answered: questions are confirmed, file dialogs cancelled.
class RecordingPrompts : public Prompts {
  public:
    struct Box {
        QString title, text;
    };
    std::vector<Box> boxes;

    void warning(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({title, text});
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({title, text});
    }
    bool confirm(QWidget*, const QString& title, const QString& text, const QString&) override {
        boxes.push_back({title, text});
        return true;
    }
    QString existing_folder(QWidget*, const QString&, const QString&) override { return {}; }
    FileChoice open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

// The longest time the window thread left a 10 ms timer waiting.
class StallMeter {
  public:
    // A tick is due 10 ms after the previous one, and whatever goes beyond that is time in which
    // the event loop did not turn. Ticks at 100 and 150 ms give 150 - 100 - 10 = 40 ms of stall.
    // The meter must be created on the window thread, because its timeouts are delivered by the
    // event loop of the thread it lives in.
    StallMeter() {
        timer_.setInterval(10);
        // Qt's default coarse timer may fire somewhat early or late, which would be counted as
        // stall here; a precise one aims at millisecond accuracy.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = std::max(worst_, now - last_ - 10);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    // Starts a new span from now without restarting the clock, so that time spent before the call,
    // such as saving the previous step's screenshot, is not charged to what follows.
    void reset() {
        last_ = clock_.elapsed();
        worst_ = 0;
    }
    // Also counts the time since the last tick, because a step that blocks until its very end
    // leaves no tick to report it. With worst_ at 40 and the last tick 250 ms ago, the result is
    // 240.
    qint64 worst() {
        worst_ = std::max(worst_, clock_.elapsed() - last_ - 10);
        return std::max<qint64>(worst_, 0);
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

// The checks of one step: every failed expectation is kept for the report.
struct Check {
    QStringList failures;
    QStringList notes;
    bool expect(bool condition, const QString& what) {
        if (!condition) failures << what;
        return condition;
    }
};

// Gives null when the file cannot be opened and a discarded value when its text is not valid JSON,
// as the last argument of parse turns exceptions off. Neither passes is_object(), so callers test
// that before they look up a key.
Json read_json_file(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return Json();
    return Json::parse(in, nullptr, false);
}

QString field(const Receipt& record, const char* key) {
    const Json data = record.to_dict();
    return data.contains(key) && data[key].is_string() ? QString::fromStdString(data[key].get<std::string>())
                                                       : QString();
}

class Runner {
  public:
    Runner(MainWindow& window, fs::path folder) : window_(window), folder_(std::move(folder)) {}

    int run();

  private:
    void step(const QString& name, const std::function<void(Check&)>& body);
    bool wait_for(const std::function<bool()>& done, int timeout_ms) {
        return QTest::qWaitFor(done, timeout_ms);
    }
    void click(QAbstractButton* target) { QTest::mouseClick(target, Qt::LeftButton); }
    void show_tab(int index) {
        window_.tabs->setCurrentIndex(index);
        QTest::qWait(20);
    }
    // Starts a read with the read button and waits until it has ended; false on a time-out.
    bool read_folder(Check& check, const std::function<void()>& while_reading = {});

    void setup(Check& check);
    void estimate(Check& check);
    void read(Check& check);
    void cancel(Check& check);
    void start_over(Check& check);

    MainWindow& window_;
    fs::path folder_;
    RecordingPrompts* prompts_ = nullptr;
    StallMeter stalls_;
    Json steps_ = Json::array();
    bool passed_ = true;
    int index_ = 0;
    SelfCheckDocuments docs_;
};

void Runner::step(const QString& name, const std::function<void(Check&)>& body) {
    Check check;
    QElapsedTimer clock;
    clock.start();
    stalls_.reset();
    try {
        body(check);
    } catch (const std::exception& error) {
        check.failures << QStringLiteral("unexpected error: ") + QString::fromUtf8(error.what());
    }
    const qint64 stall = stalls_.worst();
    const qint64 ms = clock.elapsed();
    const bool ok = check.failures.isEmpty();
    passed_ = passed_ && ok;
    QStringList detail = check.failures;
    detail << check.notes;
    Json entry = Json::object();
    entry["name"] = name.toStdString();
    entry["passed"] = ok;
    entry["detail"] = detail.join(QStringLiteral("; ")).toStdString();
    entry["ms"] = ms;
    entry["max_stall_ms"] = stall;
    steps_.push_back(entry);
    ++index_;
    const fs::path screens = folder_ / "screens";
    fs::create_directories(screens);
    window_.grab().save(path_text(
        screens / QStringLiteral("%1-%2.png").arg(index_, 2, 10, QLatin1Char('0')).arg(name).toStdString()));
    std::fprintf(stderr, "self-check %s: %s (%lld ms, longest stall %lld ms)%s%s\n",
                 name.toUtf8().constData(), ok ? "passed" : "FAILED", static_cast<long long>(ms),
                 static_cast<long long>(stall), detail.isEmpty() ? "" : ": ",
                 detail.join(QStringLiteral("; ")).toUtf8().constData());
}

bool Runner::read_folder(Check& check, const std::function<void()>& while_reading) {
    bool done = false;
    const QMetaObject::Connection finished =
        QObject::connect(&window_, &MainWindow::read_done, [&done] { done = true; });
    click(window_.setup->read_button);
    check.expect(window_.read_running() || done, QStringLiteral("the read did not start"));
    if (while_reading) while_reading();
    const bool ended = wait_for([&done] { return done; }, READ_TIMEOUT_MS);
    QObject::disconnect(finished);
    check.expect(ended, QStringLiteral("the read did not end in time"));
    return ended;
}

void Runner::setup(Check& check) {
    show_tab(0);
    const std::vector<std::pair<QString, QString>> details = {
        {"country", "USA"},
        {"last_name", docs_.holder_last_name},
        {"applicant", "Mari " + docs_.holder_last_name},
        {"receiver", "Mari " + docs_.holder_last_name},
        {"service_card", "D-12345"},
        {"bank", "Example Bank, Tallinn, EXAMEE2X, EE001234567890123456"}};
    for (const auto& [key, value] : details) {
        QLineEdit* edit = window_.setup->profile_fields.value(key);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, value);
    }
    const Json settings = read_json_file(window_.session.store->settings_file);
    for (const auto& [key, value] : details) {
        const std::string name = key.toStdString();
        check.expect(settings.is_object() && settings.contains(name) && settings[name] == value.toStdString(),
                     key + QStringLiteral(" was not saved"));
    }
}

void Runner::estimate(Check& check) {
    QComboBox* mode = window_.setup->mode;
    mode->setCurrentIndex(mode->findData(QStringLiteral("AI")));
    QLabel* estimate = window_.setup->estimate_label;
    const bool shown =
        wait_for([&] { return estimate->text().contains(QStringLiteral("new file(s)")); }, 300000);
    check.expect(shown, QStringLiteral("no estimate was shown: ") + estimate->text());
    const QString text = estimate->text();
    check.expect(text.startsWith(QStringLiteral("4 new file(s)")), QStringLiteral("estimate: ") + text);
    check.expect(text.contains(QStringLiteral("1 bank statement file(s)")),
                 QStringLiteral("estimate: ") + text);
    check.expect(text.contains(QStringLiteral("Estimated AI cost: $")), QStringLiteral("estimate: ") + text);
    check.notes << text.section('\n', 0, 0);
    // Back to reading on this computer: nothing leaves the machine.
    mode->setCurrentIndex(mode->findData(QStringLiteral("OCR")));
    wait_for([&] { return !window_.estimate_running(); }, 300000);
    check.expect(window_.setup->read_button->isEnabled(), QStringLiteral("read button disabled in OCR mode"));
}

void Runner::read(Check& check) {
    QSet<QString> progress_texts;
    bool bar_seen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        bar_seen = bar_seen || window_.progress->isVisible();
        if (window_.read_running()) progress_texts.insert(window_.status->text());
    });
    watch.start(20);
    if (!read_folder(check)) return;
    watch.stop();
    check.expect(bar_seen, QStringLiteral("the progress bar was not shown"));
    check.expect(progress_texts.size() >= 2, QStringLiteral("the status line showed no progress"));
    check.expect(window_.errors.isEmpty(), QStringLiteral("errors: ") + window_.errors.join(" | "));
    const std::vector<Receipt>& records = window_.session.receipts;
    auto find = [&](const QString& kind, const QString& total) -> const Receipt* {
        for (const Receipt& record : records)
            if (field(record, "kind") == kind && record.total == total) return &record;
        return nullptr;
    };
    for (const ExpectedRecord& expected : docs_.expected) {
        const Receipt* record = find(expected.kind, expected.total);
        if (check.expect(record, QStringLiteral("no %1 of %2").arg(expected.kind, expected.total)))
            check.expect(
                record->date == expected.date,
                QStringLiteral("%1 of %2 dated %3").arg(expected.kind, expected.total, record->date));
    }
    const Receipt* statement = nullptr;
    for (const Receipt& record : records)
        if (field(record, "kind") == QStringLiteral("statement")) statement = &record;
    check.expect(statement, QStringLiteral("no statement page"));
    const Receipt* bank = find(QStringLiteral("bank"), docs_.bank_total);
    check.expect(bank, QStringLiteral("no bank row of ") + docs_.bank_total);
    const Receipt* cafe = find(QStringLiteral("purchase"), docs_.expected[0].total);
    const Receipt* slip = find(QStringLiteral("card"), docs_.expected[3].total);
    const Receipt* books = find(QStringLiteral("purchase"), docs_.expected[1].total);
    if (cafe && slip)
        check.expect(cafe->pair_id == slip->id && field(*cafe, "pairing") == QStringLiteral("paired"),
                     QStringLiteral("the card slip was not preselected"));
    if (books && bank)
        check.expect(books->pair_id == bank->id && field(*books, "pairing") == QStringLiteral("paired"),
                     QStringLiteral("the bank row was not preselected"));
    for (const Receipt& record : records)
        check.expect(!record.confirmed, QStringLiteral("a record was confirmed without review"));
    const Json saved = read_json_file(window_.session.store->session_file);
    check.expect(saved.is_object() && saved.contains("receipts") && saved["receipts"].is_array() &&
                     saved["receipts"].size() == records.size(),
                 QStringLiteral("session.json does not hold the records"));
    check.expect(window_.session.imported.size() == 4, QStringLiteral("not every file was recorded as read"));
    check.notes << QStringLiteral("%1 records").arg(records.size());
}

void Runner::cancel(Check& check) {
    show_tab(0);
    const fs::path extra = window_.session.store->work / "extra-receipt.jpg";
    draw_extra_receipt(extra);
    const size_t before = window_.session.receipts.size();
    const std::string saved_before = [&] {
        std::ifstream in(window_.session.store->session_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const QString idle = window_.status->text();
    read_folder(check, [&] {
        // Stop once the reader reports its first progress, so the stop lands inside the file.
        wait_for([&] { return window_.status->text() != idle || !window_.read_running(); }, 120000);
        check.expect(window_.stop_button->isVisible(), QStringLiteral("\"Stop reading\" was not shown"));
        click(window_.stop_button);
    });
    check.expect(window_.session.receipts.size() == before,
                 QStringLiteral("records were merged after the stop"));
    check.expect(!window_.session.imported.contains(fingerprint(extra)),
                 QStringLiteral("the stopped file was recorded as read"));
    std::ifstream in(window_.session.store->session_file, std::ios::binary);
    check.expect(std::string(std::istreambuf_iterator<char>(in), {}) == saved_before,
                 QStringLiteral("session.json changed"));
    check.expect(window_.status->text() == QStringLiteral("Reading stopped. No new receipts were processed."),
                 QStringLiteral("status: ") + window_.status->text());
    check.expect(window_.tabs->isEnabled() && window_.setup->read_button->isEnabled() &&
                     !window_.stop_button->isVisible(),
                 QStringLiteral("the window is not usable again"));
    fs::remove(extra);
}

void Runner::start_over(Check& check) {
    const size_t boxes = prompts_->boxes.size();
    check.expect(window_.start_over_button->isEnabled(), QStringLiteral("Start over is disabled"));
    click(window_.start_over_button);
    check.expect(
        prompts_->boxes.size() > boxes && prompts_->boxes.back().title == QStringLiteral("Start over?"),
        QStringLiteral("Start over did not ask first"));
    check.expect(window_.session.receipts.empty() && window_.session.imported.isEmpty(),
                 QStringLiteral("records are left"));
    const Json saved = read_json_file(window_.session.store->session_file);
    check.expect(saved.is_object() && saved["receipts"].is_array() && saved["receipts"].empty(),
                 QStringLiteral("session.json still holds records"));
    check.expect(window_.tabs->currentIndex() == 0, QStringLiteral("the first tab is not shown"));
    check.expect(!window_.start_over_button->isEnabled(), QStringLiteral("Start over is still enabled"));
}

int Runner::run() {
    auto recording = std::make_unique<RecordingPrompts>();
    prompts_ = recording.get();
    std::unique_ptr<Prompts> previous = set_prompts(std::move(recording));
    docs_ = draw_self_check_documents(window_.session.store->work);
    // Let the window settle (first paint, the deferred start-up work) before measuring.
    QTest::qWait(100);

    step(QStringLiteral("setup"), [this](Check& c) { setup(c); });
    step(QStringLiteral("estimate"), [this](Check& c) { estimate(c); });
    step(QStringLiteral("read"), [this](Check& c) { read(c); });
    step(QStringLiteral("cancel"), [this](Check& c) { cancel(c); });
    step(QStringLiteral("start-over"), [this](Check& c) { start_over(c); });

    Json report = Json::object();
    report["passed"] = passed_;
    report["version"] = QCoreApplication::applicationVersion().toStdString();
    report["steps"] = steps_;
    atomic_json(folder_ / "smoke-report.json", report);
    set_prompts(std::move(previous));
    return passed_ ? 0 : 1;
}

}  // namespace

std::unique_ptr<Store> prepare_self_check(const fs::path& folder) {
    std::error_code error;
    if (fs::exists(folder, error)) {
        // Given an error code, is_directory and is_empty answer false on trouble, so an existing
        // folder that cannot be inspected is refused just like a full one. A plain file at this
        // path is refused too.
        if (!fs::is_directory(folder, error) || !fs::is_empty(folder, error))
            throw UserError("The self-check needs a new or empty folder; " + folder.string() +
                            " already holds something.");
    }
    // Creates the folder itself along the way if it is new.
    fs::create_directories(folder / "receipts");
    auto store = std::make_unique<Store>(folder, folder / "settings");
    store->set_work(folder / "receipts");
    return store;
}

int run_self_check(MainWindow& window, const fs::path& folder) {
    Runner runner(window, folder);
    return runner.run();
}

}  // namespace pellory

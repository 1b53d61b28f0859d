#include "selfcheck/self_check.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>

#include "core/errors.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "reading/pages.h"
#include "selfcheck/self_check_documents.h"
#include "selfcheck/self_check_steps.h"
#include "ui/bank_row_images.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/review_page.h"
#include "ui/setup_page.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

constexpr int READ_TIMEOUT_MS = 15 * 60 * 1000;

// The longest time the window thread left a 10 ms timer waiting.
class StallMeter {
  public:
    StallMeter() {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = std::max(worst_, now - last_ - 10);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    void reset() {
        last_ = clock_.elapsed();
        worst_ = 0;
    }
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

Json read_json_file(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return Json();
    return Json::parse(in, nullptr, false);
}

// Shows a tab of the window and lets it paint.
void show_tab(SelfCheckContext& ctx, Tab tab) {
    ctx.window.show_tab(tab);
    QTest::qWait(20);
}

// Starts a read with the read button and waits until it has ended; false on a time-out.
bool read_folder(SelfCheckContext& ctx, Check& check, const std::function<void()>& while_reading = {}) {
    bool done = false;
    const QMetaObject::Connection finished =
        QObject::connect(&ctx.window, &MainWindow::read_done, [&done] { done = true; });
    SelfCheckContext::click(ctx.window.setup_page().read_button);
    check.expect(ctx.window.read_running() || done, QStringLiteral("the read did not start"));
    if (while_reading) while_reading();
    const bool ended = SelfCheckContext::wait_for([&done] { return done; }, READ_TIMEOUT_MS);
    QObject::disconnect(finished);
    check.expect(ended, QStringLiteral("the read did not end in time"));
    return ended;
}

}  // namespace

void check_setup(SelfCheckContext& ctx, Check& check) {
    show_tab(ctx, Tab::Setup);
    const std::vector<std::pair<QString, QString>> details = {
        {"country", "USA"},
        {"last_name", ctx.docs.holder_last_name},
        {"applicant", "Mari " + ctx.docs.holder_last_name},
        {"receiver", "Mari " + ctx.docs.holder_last_name},
        {"service_card", "D-12345"},
        {"bank", "Example Bank, Tallinn, EXAMEE2X, EE001234567890123456"}};
    for (const auto& [key, value] : details) {
        QLineEdit* edit = ctx.window.setup_page().profile_fields.value(key);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        // One key at a time with the event loop turning between them, as when a person types.
        for (const QChar character : value) {
            QTest::keyClicks(edit, QString(character));
            QTest::qWait(1);
        }
    }
    const Json settings = read_json_file(ctx.window.session().store->settings_file);
    for (const auto& [key, value] : details) {
        const std::string name = key.toStdString();
        check.expect(settings.is_object() && settings.contains(name) && settings[name] == value.toStdString(),
                     key + QStringLiteral(" was not saved"));
    }
}

void check_estimate(SelfCheckContext& ctx, Check& check) {
    QComboBox* mode = ctx.window.setup_page().mode;
    mode->setCurrentIndex(mode->findData(QStringLiteral("AI")));
    QLabel* estimate = ctx.window.setup_page().estimate_label;
    const bool shown = SelfCheckContext::wait_for(
        [&] { return estimate->text().contains(QStringLiteral("new file(s)")); }, 300000);
    check.expect(shown, QStringLiteral("no estimate was shown: ") + estimate->text());
    const QString text = estimate->text();
    check.expect(text.startsWith(QStringLiteral("4 new file(s)")), QStringLiteral("estimate: ") + text);
    check.expect(text.contains(QStringLiteral("1 bank statement file(s)")),
                 QStringLiteral("estimate: ") + text);
    check.expect(text.contains(QStringLiteral("Estimated AI cost: $")), QStringLiteral("estimate: ") + text);
    check.notes << text.section('\n', 0, 0);
    // Back to reading on this computer: nothing leaves the machine.
    mode->setCurrentIndex(mode->findData(QStringLiteral("OCR")));
    SelfCheckContext::wait_for([&] { return !ctx.window.estimate_running(); }, 300000);
    check.expect(ctx.window.setup_page().read_button->isEnabled(),
                 QStringLiteral("read button disabled in OCR mode"));
}

void check_read(SelfCheckContext& ctx, Check& check) {
    QSet<QString> progress_texts;
    bool bar_seen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        bar_seen = bar_seen || progress_bar_of(ctx.window).isVisible();
        if (ctx.window.read_running()) progress_texts.insert(ctx.window.status_text());
    });
    watch.start(20);
    if (!read_folder(ctx, check)) return;
    watch.stop();
    check.expect(bar_seen, QStringLiteral("the progress bar was not shown"));
    check.expect(progress_texts.size() >= 2, QStringLiteral("the status line showed no progress"));
    check.expect(ctx.window.read_errors().isEmpty(),
                 QStringLiteral("errors: ") + ctx.window.read_errors().join(" | "));
    const std::vector<Receipt>& records = ctx.window.session().receipts;
    auto find = [&](const QString& kind, const QString& total) -> const Receipt* {
        for (const Receipt& record : records)
            if (SelfCheckContext::field(record, "kind") == kind && record.total == total) return &record;
        return nullptr;
    };
    for (const ExpectedRecord& expected : ctx.docs.expected) {
        const Receipt* record = find(expected.kind, expected.total);
        if (check.expect(record, QStringLiteral("no %1 of %2").arg(expected.kind, expected.total)))
            check.expect(
                record->date == expected.date,
                QStringLiteral("%1 of %2 dated %3").arg(expected.kind, expected.total, record->date));
    }
    const Receipt* statement = nullptr;
    for (const Receipt& record : records)
        if (SelfCheckContext::field(record, "kind") == QStringLiteral("statement")) statement = &record;
    check.expect(statement, QStringLiteral("no statement page"));
    const Receipt* bank = find(QStringLiteral("bank"), ctx.docs.bank_total);
    check.expect(bank, QStringLiteral("no bank row of ") + ctx.docs.bank_total);
    const Receipt* cafe = find(QStringLiteral("purchase"), ctx.docs.expected[0].total);
    const Receipt* slip = find(QStringLiteral("card"), ctx.docs.expected[3].total);
    const Receipt* books = find(QStringLiteral("purchase"), ctx.docs.expected[1].total);
    if (cafe && slip)
        check.expect(cafe->pair_id == slip->id &&
                         SelfCheckContext::field(*cafe, "pairing") == QStringLiteral("paired"),
                     QStringLiteral("the card slip was not preselected"));
    if (books && bank)
        check.expect(books->pair_id == bank->id &&
                         SelfCheckContext::field(*books, "pairing") == QStringLiteral("paired"),
                     QStringLiteral("the bank row was not preselected"));
    for (const Receipt& record : records)
        check.expect(!record.confirmed, QStringLiteral("a record was confirmed without review"));
    const Json saved = ctx.saved_session();
    check.expect(saved.is_object() && saved.contains("receipts") && saved["receipts"].is_array() &&
                     saved["receipts"].size() == records.size(),
                 QStringLiteral("session.json does not hold the records"));
    check.expect(ctx.window.session().imported.size() == 4,
                 QStringLiteral("not every file was recorded as read"));
    check.notes << QStringLiteral("%1 records").arg(records.size());
}

void check_cancel(SelfCheckContext& ctx, Check& check) {
    show_tab(ctx, Tab::Setup);
    // A copy of the photo of two receipts, saved again so that it is a new file: the stop lands between them.
    const fs::path extra = ctx.window.session().store->work / "table-photo-copy.jpg";
    QImage photo(path_text(ctx.docs.photo));
    check.expect(photo.save(path_text(extra), "JPG", 85), QStringLiteral("could not copy the photo"));
    ctx.restart_stall_meter();
    const size_t before = ctx.window.session().receipts.size();
    const std::string saved_before = [&] {
        std::ifstream in(ctx.window.session().store->session_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const QString idle = ctx.window.status_text();
    read_folder(ctx, check, [&] {
        // Stop once the reader reports its first progress, so the stop lands inside the file.
        SelfCheckContext::wait_for(
            [&] { return ctx.window.status_text() != idle || !ctx.window.read_running(); }, 120000);
        check.expect(button_labelled(ctx.window, "Stop reading").isVisible(),
                     QStringLiteral("\"Stop reading\" was not shown"));
        SelfCheckContext::click(&button_labelled(ctx.window, "Stop reading"));
    });
    check.expect(ctx.window.session().receipts.size() == before,
                 QStringLiteral("records were merged after the stop"));
    check.expect(!ctx.window.session().imported.contains(fingerprint(extra)),
                 QStringLiteral("the stopped file was recorded as read"));
    std::ifstream in(ctx.window.session().store->session_file, std::ios::binary);
    check.expect(std::string(std::istreambuf_iterator<char>(in), {}) == saved_before,
                 QStringLiteral("session.json changed"));
    check.expect(
        ctx.window.status_text() == QStringLiteral("Reading stopped. No new receipts were processed."),
        QStringLiteral("status: ") + ctx.window.status_text());
    check.expect(tabs_of(ctx.window).isEnabled() && ctx.window.setup_page().read_button->isEnabled() &&
                     !button_labelled(ctx.window, "Stop reading").isVisible(),
                 QStringLiteral("the window is not usable again"));
    fs::remove(extra);
}

void check_start_over(SelfCheckContext& ctx, Check& check) {
    const size_t boxes = ctx.prompts.boxes.size();
    check.expect(button_labelled(ctx.window, "Start over").isEnabled(),
                 QStringLiteral("Start over is disabled"));
    SelfCheckContext::click(&button_labelled(ctx.window, "Start over"));
    check.expect(
        ctx.prompts.boxes.size() > boxes && ctx.prompts.boxes.back().title == QStringLiteral("Start over?"),
        QStringLiteral("Start over did not ask first"));
    check.expect(ctx.window.session().receipts.empty() && ctx.window.session().imported.isEmpty(),
                 QStringLiteral("records are left"));
    const Json saved = ctx.saved_session();
    check.expect(saved.is_object() && saved["receipts"].is_array() && saved["receipts"].empty(),
                 QStringLiteral("session.json still holds records"));
    check.expect(tabs_of(ctx.window).currentIndex() == 0, QStringLiteral("the first tab is not shown"));
    check.expect(!button_labelled(ctx.window, "Start over").isEnabled(),
                 QStringLiteral("Start over is still enabled"));
}

namespace {

QThreadPool& screenshot_writers() {
    static QThreadPool pool;
    return pool;
}

}  // namespace

void save_screenshot(const SelfCheckContext& ctx, QWidget& widget, const QString& name) {
    const fs::path screens = ctx.folder / "screens";
    fs::create_directories(screens);
    screenshot_writers().start([picture = widget.grab().toImage(),
                                path = path_text(screens / to_path(name))] { picture.save(path); });
}

void finish_screenshots() {
    screenshot_writers().waitForDone();
}

namespace {

class Runner {
  public:
    Runner(MainWindow& window, fs::path folder) : window_(window), folder_(std::move(folder)) {}
    int run();

  private:
    void step(const QString& name, const std::function<void(Check&)>& body);

    MainWindow& window_;
    fs::path folder_;
    StallMeter stalls_;
    Json steps_ = Json::array();
    bool passed_ = true;
    int index_ = 0;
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
    // The screenshot shows the previews as the user sees them once their images and bank row images have
    // loaded (or after 5 s).
    [[maybe_unused]] const bool loaded = QTest::qWaitFor(
        [this] {
            const auto panels = window_.findChildren<ImagePanel*>();
            return !window_.review_page().row_images->busy() &&
                   std::none_of(panels.begin(), panels.end(),
                                [](ImagePanel* panel) { return panel->loading(); });
        },
        5000);
    window_.grab().save(path_text(
        screens / QStringLiteral("%1-%2.png").arg(index_, 2, 10, QLatin1Char('0')).arg(name).toStdString()));
    std::fprintf(stderr, "self-check %s: %s (%lld ms, longest stall %lld ms)%s%s\n",
                 name.toUtf8().constData(), ok ? "passed" : "FAILED", static_cast<long long>(ms),
                 static_cast<long long>(stall), detail.isEmpty() ? "" : ": ",
                 detail.join(QStringLiteral("; ")).toUtf8().constData());
}

int Runner::run() {
    auto recording = std::make_unique<RecordingPrompts>();
    RecordingPrompts& seen = *recording;
    std::unique_ptr<Prompts> previous = set_prompts(std::move(recording));
    SelfCheckContext ctx{window_, folder_, draw_self_check_documents(window_.session().store->work), seen,
                         [this] { stalls_.reset(); }};
    // Let the window settle (first paint, the deferred start-up work) before measuring.
    QTest::qWait(100);

    // The steps in order; Start over comes last, as it clears what the others made.
    // clang-format off
    const std::vector<std::pair<QString, void (*)(SelfCheckContext&, Check&)>> steps = {
        {"setup", check_setup},
        {"estimate", check_estimate},
        {"read", check_read},
        {"cancel", check_cancel},
        {"review", check_review},
        {"card-picker", check_card_picker},
        {"image-tools", check_image_tools},
        {"crop-outlines", check_crop_outlines},
        {"statement-review", check_statement_review},
        {"bank-approval", check_bank_approval},
        {"propose-masks", check_propose_masks},
        {"evidence-wheel", check_evidence_wheel},
        {"duplicate-edit", check_duplicate_edit},
        {"export", check_export},
        {"reopen-review", check_reopen_review},
        {"revision", check_revision},
        {"help-licences", check_help_licences},
        {"camera", check_camera},
        // Start over clears what the steps above made: it stays last.
        {"start-over", check_start_over},
    };
    // clang-format on
    for (const auto& [name, body] : steps)
        step(name, [&ctx, body = body](Check& check) { body(ctx, check); });

    Json report = Json::object();
    report["passed"] = passed_;
    report["version"] = QCoreApplication::applicationVersion().toStdString();
    report["steps"] = steps_;
    finish_screenshots();
    atomic_json(folder_ / "smoke-report.json", report);
    set_prompts(std::move(previous));
    return passed_ ? 0 : 1;
}

}  // namespace

QString SelfCheckContext::field(const Receipt& record, const char* key) {
    const Json data = record.to_dict();
    return data.contains(key) && data[key].is_string() ? QString::fromStdString(data[key].get<std::string>())
                                                       : QString();
}

namespace {

// The first widget of `window` itself (not of a window it opened) that `fits`; null when there is none.
template <typename W, typename Fits>
W* part_of(QWidget& window, Fits fits) {
    for (W* part : window.findChildren<W*>())
        if (part->window() == &window && fits(*part)) return part;
    return nullptr;
}

template <typename W>
W& found(W* part, const QString& what) {
    if (!part) qFatal("The window has no %s.", qPrintable(what));
    return *part;
}

}  // namespace

QTabWidget& tabs_of(QWidget& window) {
    return found(part_of<QTabWidget>(window, [](QTabWidget&) { return true; }), QStringLiteral("tabs"));
}

QProgressBar& progress_bar_of(QWidget& window) {
    return found(part_of<QProgressBar>(window, [](QProgressBar&) { return true; }),
                 QStringLiteral("progress bar"));
}

QPushButton& button_labelled(QWidget& window, const QString& text) {
    return found(part_of<QPushButton>(window, [&](QPushButton& each) { return each.text() == text; }),
                 QStringLiteral("button \"") + text + QLatin1Char('"'));
}

Json SelfCheckContext::saved_session() const {
    return read_json_file(window.session().store->session_file);
}

std::unique_ptr<Store> prepare_self_check(const fs::path& folder) {
    std::error_code error;
    if (fs::exists(folder, error)) {
        if (!fs::is_directory(folder, error) || !fs::is_empty(folder, error))
            throw UserError("The self-check needs a new or empty folder; " + folder.string() +
                            " already holds something.");
    }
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

// The export of a full monthly packet (17 purchases, each paired with a card slip, every purchase and slip a
// 12-megapixel photo) started from the export page, against `pellory-cli export` on the same records. Prints
// the wall time of each and the longest time the window thread left a 10 ms timer waiting during the page's
// export. A timed run rather than a Google Benchmark: each export changes its folder, so it runs once.
//
//   bench_export_page [RUNS]     (pellory-cli is taken from the same folder as this program)

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "bench_main.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "ui/export_page.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

const QString PHOTO = QStringLiteral(PELLORY_TESTDATA_DIR "/receipts/mindee-test-data/multi_receipt_2.jpg");
const QString SLIP =
    QStringLiteral(PELLORY_TESTDATA_DIR "/receipts/mindee-test-data/uk_card_receipt_clachan.jpg");
constexpr int PURCHASES = 17;

const Json PROFILE = {{"country", "EE"},         {"last_name", "Tamm"}, {"applicant", "Mari Tamm"},
                      {"service_card", "12345"}, {"receiver", "Mari"},  {"bank", "EE00 0000"}};

// 34 distinct 12-megapixel JPEG files and the confirmed, paired records that name them.
std::vector<Receipt> make_records(const fs::path& images) {
    fs::create_directories(images);
    const QImage photo = QImage(PHOTO).scaled(4032, 3024, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage slip = QImage(SLIP).scaled(3024, 4032, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    auto save = [&](const QImage& image, const QString& name, int n) {
        QImage copy = image;
        copy.setPixelColor(n, 0, QColor(n * 7 % 256, 0, 0));  // every file's bytes distinct
        const QString path = path_text(images / (name + QString::number(n) + ".jpg").toStdString());
        copy.save(path, "JPG", 90);
        return path;
    };
    std::vector<Receipt> records;
    for (int i = 0; i < PURCHASES; ++i) {
        Receipt card = Receipt::from_dict(Json{{"kind", "card"}});
        card.id = Receipt::new_id();
        card.source = "slip.jpg";
        card.company = "Shop OÜ";
        card.date = QString("2026-11-%1").arg(i + 1, 2, 10, QChar('0'));
        card.total = "12.40";
        card.image = save(slip, "slip", i);
        Receipt p = Receipt::from_dict(Json{{"kind", "purchase"}, {"pairing", "paired"}});
        p.id = Receipt::new_id();
        p.company = QString("Kauplus %1 OÜ").arg(i + 1);
        p.invoice = QString::number(1000 + i);
        p.date = card.date;
        p.total = "12.40";
        p.vat = "2.07";
        p.pair_id = card.id;
        p.confirmed = true;
        p.source = "photo.jpg";
        p.image = save(photo, "photo", i);
        records.push_back(card);
        records.push_back(p);
    }
    return records;
}

// A receipt folder holding the records in its session, with the profile in its own settings folder.
void make_folder(const fs::path& work, const fs::path& settings, const std::vector<Receipt>& records) {
    fs::remove_all(work);
    Store store(work.parent_path(), settings);
    store.set_work(work);
    store.ensure();
    for (const auto& [key, value] : PROFILE.items())
        store.settings[key] = value;
    store.save_settings();
    store.save(records, {});
}

double cli_export(const fs::path& root, const std::vector<Receipt>& records) {
    const fs::path work = root / "cli";
    make_folder(work, root / "cli-settings", records);
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PELLORY_SETTINGS_DIR", path_text(root / "cli-settings"));
    cli.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    cli.start(QApplication::applicationDirPath() + "/pellory-cli", {"export", path_text(work)});
    cli.waitForFinished(-1);
    const double ms = clock.elapsed();
    if (cli.exitCode() != 0)
        std::fprintf(stderr, "pellory-cli: %s\n", cli.readAllStandardError().constData());
    return ms;
}

struct PageRun {
    double ms = 0;
    qint64 stall = 0;
};

PageRun page_export(const fs::path& root, const std::vector<Receipt>& records) {
    const fs::path work = root / "page";
    make_folder(work, root / "page-settings", records);
    auto store = std::make_unique<Store>(root, root / "page-settings");
    MainWindow window(std::move(store));
    window.show();
    window.show_tab(Tab::Export);
    QTest::qWait(200);

    QElapsedTimer clock, beat_clock;
    qint64 last = 0, worst = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        worst = std::max(worst, beat_clock.elapsed() - last - 10);
        last = beat_clock.elapsed();
    });
    beat_clock.start();
    beat.start(10);
    clock.start();
    QTest::mouseClick(window.export_page().export_button, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !window.is_busy(); }, 30 * 60 * 1000))
        std::fprintf(stderr, "page: the export did not end within 30 minutes\n");
    PageRun run{double(clock.elapsed()), worst};
    if (!window.read_errors().isEmpty())
        std::fprintf(stderr, "page: %s\n", qPrintable(window.read_errors().join("; ")));
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    pellory::set_prompts(std::make_unique<PrintedPrompts>());
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!QFile::exists(PHOTO) || !QFile::exists(SLIP)) {
        std::fprintf(stderr, "test documents not found\n");
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / "pellory-bench-export-page";
    fs::remove_all(root);
    const std::vector<Receipt> records = make_records(root / "images");
    std::vector<double> cli, page;
    qint64 stall = 0;
    // Alternating, so that both meet the same load on the machine.
    for (int i = 0; i < runs; ++i) {
        cli.push_back(cli_export(root, records));
        const PageRun run = page_export(root, records);
        page.push_back(run.ms);
        stall = std::max(stall, run.stall);
        std::printf("run %d: pellory-cli export %.0f ms, export page %.0f ms (longest stall %lld ms)\n",
                    i + 1, cli.back(), page.back(), static_cast<long long>(run.stall));
    }
    std::sort(cli.begin(), cli.end());
    std::sort(page.begin(), page.end());
    std::printf("median: pellory-cli export %.0f ms, export page %.0f ms (%+.1f %%), longest stall %lld ms\n",
                cli[cli.size() / 2], page[page.size() / 2],
                100.0 * (page[page.size() / 2] - cli[cli.size() / 2]) / cli[cli.size() / 2],
                static_cast<long long>(stall));
    fs::remove_all(root);
    return 0;
}

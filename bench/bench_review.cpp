// The review page on a large folder: 500 purchases, 500 card slips and 1000 bank rows on 40 statement pages.
// Selecting the next purchase (table, fields, both previews, evidence list, picker context), confirming and
// moving on (with the session save), and scrolling the bank transaction list one row per frame with the row
// images already made ("warm") and made on the way ("cold"). Frame times are reported as counters; the
// slowest frame is max_ms.
//
//   bench_review [--benchmark_filter=...]

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPainter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "bench_main.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "ui/bank_row_images.h"
#include "ui/card_picker.h"
#include "ui/main_window.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

constexpr int PURCHASES = 500, SLIPS = 500, PAGES = 40, ROWS_PER_PAGE = 25;

QString photo(const fs::path& folder, int n, QSize size) {
    const fs::path path = folder / ("photo" + std::to_string(n) + ".jpg");
    if (fs::exists(path)) return path_text(path);
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(240 - n * 7, 236, 228));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font("DejaVu Sans");
    font.setPixelSize(size.height() / 50);
    painter.setFont(font);
    for (int y = 80; y < size.height(); y += size.height() / 30)
        painter.drawText(60, y, QStringLiteral("ITEM %1   1 x 12.50 EUR   KM 22%").arg(y));
    painter.end();
    image.save(path_text(path), "JPEG", 90);
    return path_text(path);
}

std::vector<Receipt> folder_records(const fs::path& images) {
    fs::create_directories(images);
    std::vector<Receipt> records;
    for (int i = 0; i < PURCHASES; ++i) {
        Receipt r;
        r.company = QStringLiteral("Seller %1 OÜ").arg(i % 173);
        r.invoice = QStringLiteral("INV-%1").arg(i);
        r.date = QStringLiteral("2024-%1-%2")
                     .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                     .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        r.total = QStringLiteral("%1.%2").arg(5 + i % 90).arg(i % 100, 2, 10, QLatin1Char('0'));
        r.vat = QStringLiteral("1.00");
        r.source = QStringLiteral("receipt%1.jpg").arg(i);
        r.image = photo(images, i % 6, {1100, 1500});
        r.text = r.company + QStringLiteral("\nKVIITUNG ") + r.invoice;
        records.push_back(r);
    }
    for (int i = 0; i < SLIPS; ++i) {
        Receipt r;
        r.kind = Kind::Card;
        r.merchant = QStringLiteral("Shop %1").arg(i % 211);
        r.date = QStringLiteral("2023-%1-%2")
                     .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                     .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        r.total = QStringLiteral("%1.%2").arg(3 + i % 70).arg(i % 100, 2, 10, QLatin1Char('0'));
        r.source = QStringLiteral("slip%1.jpg").arg(i);
        r.image = photo(images, 6 + i % 4, {700, 1100});
        r.text = QStringLiteral("TERMINAL %1\nVISA ****1234\nref%2").arg(i % 9).arg(i);
        records.push_back(r);
    }
    for (int p = 0; p < PAGES; ++p) {
        Receipt statement;
        statement.kind = Kind::Statement;
        statement.company = QStringLiteral("Bank statement");
        statement.source = QStringLiteral("statement.pdf");
        statement.page = p + 1;
        statement.account_holder = QStringLiteral("Mari Tamm");
        const fs::path page = images / ("page" + std::to_string(p) + ".png");
        QImage image(1654, 2339, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        for (int row = 0; row < ROWS_PER_PAGE; ++row)
            painter.drawText(
                120, 300 + row * 80,
                QStringLiteral("2024-07-%1  Payment %2  -%3.00 EUR").arg(row + 1).arg(row).arg(row + 3));
        painter.end();
        image.save(path_text(page));
        statement.image = path_text(page);
        records.push_back(statement);
        const QString statement_id = statement.id;
        for (int row = 0; row < ROWS_PER_PAGE; ++row) {
            Receipt t;
            t.kind = Kind::Bank;
            t.company = QStringLiteral("Payee %1").arg((p * ROWS_PER_PAGE + row) % 301);
            t.merchant = t.company;
            t.date = QStringLiteral("2022-07-%1").arg(row + 1, 2, 10, QLatin1Char('0'));
            t.total = QStringLiteral("%1.00").arg(row + 3);
            t.statement_id = statement_id;
            const double top = (270.0 + row * 80) / 2339.0;
            t.row_box = {0.05, top, 0.95, top + 60.0 / 2339.0};
            records.push_back(t);
        }
    }
    return records;
}

struct Folder {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;

    Folder() {
        const fs::path root = to_path(dir.path());
        auto store = std::make_unique<Store>(root / "root", root / "settings");
        store->set_work(root / "receipts");
        store->ensure();
        store->save(folder_records(root / "images"), {});
        auto again = std::make_unique<Store>(root / "root", root / "settings");
        again->set_work(root / "receipts");
        window = std::make_unique<MainWindow>(std::move(again));
        window->show();
        window->show_tab(Tab::Review);
        QApplication::processEvents();
    }
    ReviewPage& page() { return window->review_page(); }
};

// The folder and its window, made on first use and closed before the application ends.
std::unique_ptr<Folder> shared_folder;

Folder& folder() {
    if (!shared_folder) shared_folder = std::make_unique<Folder>();
    return *shared_folder;
}

// Row of the next purchase after the current row, wrapping.
int next_purchase_row(ReviewPage& page) {
    const QStringList ids = page.table_ids();
    const int count = static_cast<int>(ids.size());
    for (int step = 1; step <= count; ++step) {
        const int row = (page.table->currentRow() + step) % count;
        const Receipt* r = page.session.find(ids[row]);
        if (r && is_purchase(*r)) return row;
    }
    return 0;
}

void add_frame_counters(benchmark::State& state, const std::vector<double>& frames) {
    if (frames.empty()) return;
    state.counters["max_ms"] = *std::max_element(frames.begin(), frames.end());
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    state.counters["p95_ms"] = sorted[sorted.size() * 95 / 100];
}

void BM_SelectNextPurchase(benchmark::State& state) {
    ReviewPage& page = folder().page();
    page.filter->setCurrentIndex(0);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        page.table->selectRow(next_purchase_row(page));
        QApplication::processEvents();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    add_frame_counters(state, times);
}
BENCHMARK(BM_SelectNextPurchase)->Unit(benchmark::kMillisecond)->Iterations(60);

// Confirm and next: the save of session.json (2040 records) and the table rebuilt, then the next purchase
// shown.
void BM_ConfirmAndNext(benchmark::State& state) {
    ReviewPage& page = folder().page();
    page.filter->setCurrentIndex(0);
    page.table->selectRow(next_purchase_row(page));
    for (auto _ : state) {
        Receipt* r = page.current();
        if (r) {
            r->pairing = Pairing::UseAlone;
            r->pair_origin = PairOrigin::Manual;
        }
        page.confirm();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ConfirmAndNext)->Unit(benchmark::kMillisecond)->Iterations(20);

// One frame of the bank list: move the selection one row, centre it and paint the list.
void scroll_frames(benchmark::State& state, bool warm) {
    ReviewPage& page = folder().page();
    page.filter->setCurrentIndex(2);
    page.table->selectRow(0);
    Receipt* r = page.current();
    if (r && !r->pair_id.isEmpty()) page.unpair_evidence();
    CardPicker& picker = *page.picker;
    picker.open_picker();
    picker.source_choice->setCurrentIndex(1);
    BankTransactionList& list = *picker.bank_list;
    QApplication::processEvents();
    if (!warm) page.row_images->forget();
    list.setCurrentRow(0);
    if (warm) {
        for (int i = 0; i < list.count(); ++i)
            page.bank_row_image(list.rows[static_cast<size_t>(i)].id);
        page.row_images->wait();
    }
    std::vector<double> frames;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        list.advance(1);
        QApplication::processEvents();
        list.viewport()->repaint();
        frames.push_back(clock.nsecsElapsed() / 1e6);
    }
    add_frame_counters(state, frames);
    picker.dismiss();
    QApplication::processEvents();
}

void BM_ScrollBankListWarm(benchmark::State& state) {
    scroll_frames(state, true);
}
BENCHMARK(BM_ScrollBankListWarm)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ScrollBankListCold(benchmark::State& state) {
    scroll_frames(state, false);
}
BENCHMARK(BM_ScrollBankListCold)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv, [] { shared_folder.reset(); });
}

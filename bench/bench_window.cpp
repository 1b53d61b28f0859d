// Opening the main window on a receipt folder whose session holds 500 records.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <QApplication>
#include <QTemporaryDir>
#include <filesystem>

#include "core/storage.h"
#include "ui/main_window.h"

namespace {

using namespace pellory;

// A session of 500 records: purchases with card slips for half of them and bank rows for others.
void write_session(const std::filesystem::path& root) {
    Store store(root / "root", root / "settings");
    store.set_work(root / "receipts");
    store.ensure();
    std::vector<Receipt> records;
    for (int i = 0; i < 250; ++i) {
        Receipt purchase;
        purchase.company = QStringLiteral("Shop %1 OÜ").arg(i % 40);
        purchase.invoice = QStringLiteral("A-%1").arg(i);
        purchase.date = QStringLiteral("2024-%1-%2")
                            .arg(1 + i % 12, 2, 10, QChar('0'))
                            .arg(1 + i % 28, 2, 10, QChar('0'));
        purchase.total = QStringLiteral("%1.%2").arg(5 + i).arg(i % 100, 2, 10, QChar('0'));
        purchase.vat = QStringLiteral("1.00");
        records.push_back(purchase);
        Receipt evidence = purchase;
        evidence.id = Receipt::new_id();
        records.push_back(evidence);
    }
    for (size_t i = 1; i < records.size(); i += 2) {
        Json data = records[i].to_dict();
        data["kind"] = i % 4 == 1 ? "card" : "bank";
        records[i] = Receipt::from_dict(data);
    }
    store.save(records, {});
}

void BM_OpenWindowOn500Records(benchmark::State& state) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    write_session(root);
    for (auto _ : state) {
        auto store = std::make_unique<Store>(root / "root", root / "settings");
        MainWindow window(std::move(store));
        window.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(window.session().receipts.size());
    }
}
BENCHMARK(BM_OpenWindowOn500Records)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv);
}

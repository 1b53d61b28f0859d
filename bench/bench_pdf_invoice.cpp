// Reading PDF invoices that carry their invoice as embedded data, inside one process as a folder is read:
// the structured data, every page rendered and cached, the visible amounts compared.
//
//   build/rel/bin/bench_pdf_invoice      (per_invoice: CPU seconds per invoice)

#include "bench_main.h"

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "reading/pdf_invoice.h"

using namespace pellory;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> hybrid_invoices() {
    std::vector<fs::path> files;
    const fs::path folder = fs::path(PELLORY_TESTDATA_DIR) / "invoices/zugferd-corpus";
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void BM_ReadEmbeddedInvoices(benchmark::State& state) {
    const std::vector<fs::path> files = hybrid_invoices();
    QTemporaryDir cache;
    int embedded = 0;
    for (auto _ : state) {
        embedded = 0;
        for (const fs::path& file : files) {
            const auto reading = read_pdf_invoice(file, cache.path().toStdString());
            if (reading && reading->embedded) ++embedded;
        }
        state.PauseTiming();
        fs::remove_all(cache.path().toStdString());
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(embedded) + " of " + std::to_string(files.size()) +
                   " read from their data");
    state.counters["per_invoice"] =
        benchmark::Counter(static_cast<double>(files.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadEmbeddedInvoices)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv);
}

// Rendering PDF pages at the reader's scale, and hashing a large file.
//
//   build/<dir>/bin/bench_render --benchmark_filter=Render
//   /usr/bin/time -v build/<dir>/bin/bench_render --benchmark_filter=Fingerprint   (peak memory stays flat)

#include "bench_main.h"

#include <QString>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/pdf.h"
#include "reading/pages.h"

using namespace pellory;
namespace fs = std::filesystem;

namespace {

const char* const kFiles[] = {
    "bank_statements/monopoly-example/example_statement.pdf",  // scanned page with a text layer
    "invoices/invoice2data/AmazonWebServices.pdf",             // digital invoice
};

// Opens once, then loads and renders the first page at scale 3 each round, as the reader does.
void BM_RenderA4Scale3(benchmark::State& state) {
    const fs::path file = fs::path(PELLORY_TESTDATA_DIR) / kFiles[state.range(0)];
    PdfDocument doc(QString::fromStdString(file.string()));
    state.SetLabel(file.filename().string());
    for (auto _ : state) {
        const PdfPage page = doc.page(0);
        const QImage image = page.render(3.0);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderA4Scale3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole per-page work of the reader: text layer, direction vote and rendering.
void BM_PagesWithText(benchmark::State& state) {
    const fs::path file = fs::path(PELLORY_TESTDATA_DIR) / kFiles[state.range(0)];
    state.SetLabel(file.filename().string());
    for (auto _ : state) {
        Pages pages(file, true, true);
        Page page;
        pages.next(page);
        benchmark::DoNotOptimize(page.image.constBits());
    }
}
BENCHMARK(BM_PagesWithText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// SHA-256 of a 200 MB file read in 1 MiB chunks.
void BM_Fingerprint200MB(benchmark::State& state) {
    const fs::path file = fs::temp_directory_path() / "pellory-bench-fingerprint.bin";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131);
        for (int i = 0; i < 200; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(fingerprint(file));
    state.SetBytesProcessed(state.iterations() * 200LL * (1 << 20));
    fs::remove(file);
}
BENCHMARK(BM_Fingerprint200MB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv);
}

// The local text reader on a real receipt photo: a full orientation trial (eight recognitions) with the
// helper engine and on one thread, a single upright reading, and making an engine.

#include "bench_main.h"

#include <QFile>

#include "io/image.h"
#include "reading/ocr_engine.h"

namespace {

const QString PHOTO = QStringLiteral(PELLORY_TESTDATA_DIR "/receipts/mindee-test-data/multi_receipt_2.jpg");

bool load(benchmark::State& state, QImage& image) {
    if (!QFile::exists(PHOTO)) {
        state.SkipWithError("test documents not found");
        return false;
    }
    image = pellory::decode_image(PHOTO).first();
    return true;
}

void read(benchmark::State& state, pellory::OcrEngine::Threads threads, bool orient) {
    QImage image;
    if (!load(state, image)) return;
    pellory::OcrEngine engine(threads);
    engine.read(image, orient);  // the helper engine is made on the first trial
    int rotation = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.read(image, orient));
        rotation = engine.last_rotation().value_or(0);
    }
    state.counters["rotation"] = rotation;
    state.counters["pixels"] = static_cast<double>(image.width()) * image.height();
}

void BM_ReadTrialParallel(benchmark::State& state) {
    read(state, pellory::OcrEngine::Threads::Automatic, true);
}
BENCHMARK(BM_ReadTrialParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10);

void BM_ReadTrialSequential(benchmark::State& state) {
    read(state, pellory::OcrEngine::Threads::Single, true);
}
BENCHMARK(BM_ReadTrialSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10);

void BM_ReadUprightOnly(benchmark::State& state) {
    read(state, pellory::OcrEngine::Threads::Single, false);
}
BENCHMARK(BM_ReadUprightOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_MakeEngine(benchmark::State& state) {
    for (auto _ : state) {
        pellory::OcrEngine engine(pellory::OcrEngine::Threads::Single);
        benchmark::DoNotOptimize(engine.last_rotation());
    }
}
BENCHMARK(BM_MakeEngine)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv);
}

// The local text reader on a real receipt photo and on the same photo turned a quarter turn: the orientation
// trial with its early stop, a single upright reading, and making an engine.

#include "bench_main.h"

#include <QFile>
#include <QTransform>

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

void read(benchmark::State& state, bool orient, int turn = 0) {
    QImage image;
    if (!load(state, image)) return;
    if (turn != 0) image = image.transformed(QTransform().rotate(turn));
    pellory::OcrEngine engine;
    engine.read(image, orient);  // the orientation detector is made on the first trial
    int rotation = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.read(image, orient));
        rotation = engine.last_rotation().value_or(0);
    }
    state.counters["rotation"] = rotation;
    state.counters["pixels"] = static_cast<double>(image.width()) * image.height();
}

void BM_ReadTrial(benchmark::State& state) {
    read(state, true);
}
BENCHMARK(BM_ReadTrial)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10);

void BM_ReadTrialQuarterTurned(benchmark::State& state) {
    read(state, true, 90);
}
BENCHMARK(BM_ReadTrialQuarterTurned)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10);

void BM_ReadUprightOnly(benchmark::State& state) {
    read(state, false);
}
BENCHMARK(BM_ReadUprightOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_MakeEngine(benchmark::State& state) {
    for (auto _ : state) {
        pellory::OcrEngine engine;
        benchmark::DoNotOptimize(engine.last_rotation());
    }
}
BENCHMARK(BM_MakeEngine)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv);
}

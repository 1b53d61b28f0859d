// The local text reader on a real receipt photo and on the same photo turned a quarter turn: the orientation
// trial with its early stop, a single upright reading, making an engine, and preparing the page images that
// recognition reads (the trial's and the sized one, the paper's light evened out on both).

#include "bench_main.h"

#include <QFile>
#include <QTransform>

#include "io/image.h"
#include "reading/ocr_engine.h"
#include "reading/recognition_image.h"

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

void reading_image(benchmark::State& state, int bound, bool size_letters) {
    QImage image;
    if (!load(state, image)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(pellory::reading_image(image, bound, size_letters));
}

void BM_ReadingImageTrial(benchmark::State& state) {
    reading_image(state, 2800, false);
}
BENCHMARK(BM_ReadingImageTrial)->Unit(benchmark::kMillisecond);

void BM_ReadingImageSized(benchmark::State& state) {
    reading_image(state, 4200, true);
}
BENCHMARK(BM_ReadingImageSized)->Unit(benchmark::kMillisecond);

void BM_FlattenIllumination(benchmark::State& state) {
    QImage image;
    if (!load(state, image)) return;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    for (auto _ : state) {
        QImage page = grey;
        pellory::flatten_illumination(page);
        benchmark::DoNotOptimize(page.constBits());
    }
    state.counters["pixels"] = static_cast<double>(grey.width()) * grey.height();
}
BENCHMARK(BM_FlattenIllumination)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv);
}

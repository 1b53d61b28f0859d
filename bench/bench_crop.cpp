// Applying a changed crop outline on a 12-megapixel page: the background part (decode the page, cut and
// straighten the crop, save it), the window thread's part (change the records), and opening the editor's
// page (decode, scale for the canvas, outlines).
//
//   bench_crop [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <QPainter>
#include <QTemporaryDir>
#include <filesystem>

#include "ui/crop_dialog.h"
#include "ui/image_tools.h"

namespace {

using namespace pellory;

const QSize PAGE(4000, 3000);

// A 12-megapixel photo: two pale receipts on a dark table, saved once as JPEG.
QString page_file() {
    static QTemporaryDir dir;
    static QString path;
    if (!path.isEmpty()) return path;
    QImage image(PAGE, QImage::Format_RGB32);
    image.fill(QColor(40, 36, 34));
    QPainter painter(&image);
    painter.fillRect(QRect(200, 250, 1600, 2500), QColor(240, 238, 230));
    painter.fillRect(QRect(2200, 300, 1600, 2400), QColor(236, 236, 228));
    painter.end();
    path = dir.filePath("page.jpg");
    image.save(path, "JPEG", 90);
    return path;
}

const Quad LEFT = {{0.05, 0.08}, {0.45, 0.08}, {0.45, 0.92}, {0.05, 0.92}};
const Quad RIGHT = {{0.55, 0.1}, {0.95, 0.1}, {0.95, 0.9}, {0.55, 0.9}};

struct Scene {
    QTemporaryDir cache;
    std::vector<Receipt> records;
    CropEdit edit;
    Scene() {
        for (const Quad& quad : {LEFT, RIGHT}) {
            Receipt r;
            r.original = page_file();
            r.image = r.original;
            r.crop_quad = quad;
            records.push_back(r);
        }
        edit.path = page_file();
        edit.record_id = records[0].id;
        edit.initial = {{records[0].id, LEFT, "A", false}, {records[1].id, RIGHT, "B", false}};
        edit.regions = edit.initial;
        edit.regions[0].quad[2] = {0.43, 0.9};  // one corner dragged
    }
    std::filesystem::path folder() const { return cache.path().toStdString(); }
};

// Off the window thread: decode the page, cut the changed outline, save it.
void BM_RenderChangedCrop(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        const std::vector<RenderedCrop> rendered = render_crops(scene.edit, scene.folder());
        benchmark::DoNotOptimize(rendered.data());
    }
}
BENCHMARK(BM_RenderChangedCrop)->Unit(benchmark::kMillisecond);

// On the window thread: the records take the new crop.
void BM_ApplyToRecords(benchmark::State& state) {
    Scene scene;
    const std::vector<RenderedCrop> rendered = render_crops(scene.edit, scene.folder());
    for (auto _ : state) {
        std::vector<Receipt> records = scene.records;
        const CropOutcome outcome = apply_crops(records, scene.edit, rendered);
        benchmark::DoNotOptimize(outcome.adjusted);
    }
}
BENCHMARK(BM_ApplyToRecords)->Unit(benchmark::kMicrosecond);

// Off the window thread: the editor's page.
void BM_LoadEditorPage(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        const CropPage page = load_crop_page(scene.records, scene.records[0].id, CROP_CANVAS_MAXIMUM);
        benchmark::DoNotOptimize(page.display.constBits());
    }
}
BENCHMARK(BM_LoadEditorPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv);
}

// Receipt detection on a full-size phone photo (4000 x 3000, three receipts on a dark table), and on the real
// two-receipt photo of the test documents.

#include "bench_main.h"

#include <QFile>
#include <QPainter>

#include "io/image.h"
#include "reading/cropping.h"

namespace {

// Both benchmarks time detect_receipts alone, since each has its image ready before the timed
// loop, one by painting it and the other by decoding a file. A paper is drawn around its own
// centre, with the painter shifted and turned first. The region count is reported as a counter, so
// a change in what is found shows beside the time.
QImage drawn_photo() {
    QImage image(4000, 3000, QImage::Format_RGB888);
    image.fill(QColor(52, 48, 44));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const struct {
        QPointF centre;
        QSizeF size;
        double angle;
    } papers[] = {
        {{900, 1000}, {1000, 1600}, 3}, {{2300, 900}, {900, 1500}, -5}, {{3200, 2300}, {1100, 900}, 8}};
    painter.setFont(QFont("DejaVu Sans", 28));
    for (const auto& p : papers) {
        // Without this and the restore below, shifts and turns would add up, and the second paper
        // would be placed relative to the first.
        painter.save();
        painter.translate(p.centre);
        painter.rotate(p.angle);
        const QRectF rect(-p.size.width() / 2, -p.size.height() / 2, p.size.width(), p.size.height());
        painter.fillRect(rect, QColor(246, 245, 240));
        painter.setPen(Qt::black);
        // On the first paper, 1600 high, y goes from -720 in steps of 48 while below 760: 31
        // lines.
        for (double y = rect.top() + 80; y < rect.bottom() - 40; y += 48)
            painter.drawText(QPointF(rect.left() + 40, y), QStringLiteral("BREAD 500 G          1.89"));
        painter.restore();
    }
    return image;
}

void BM_DetectDrawnPhoto(benchmark::State& state) {
    const QImage image = drawn_photo();
    size_t regions = 0;
    for (auto _ : state)
        regions = pellory::detect_receipts(image).size();
    state.counters["regions"] = static_cast<double>(regions);
}
BENCHMARK(BM_DetectDrawnPhoto)->Unit(benchmark::kMillisecond);

void BM_DetectRealPhoto(benchmark::State& state) {
    const QString path =
        QStringLiteral(PELLORY_TESTDATA_DIR "/receipts/mindee-test-data/multi_receipt_2.jpg");
    // Leaving here keeps the decode from running on a missing path.
    if (!QFile::exists(path)) {
        state.SkipWithError("test documents not found");
        return;
    }
    const QImage image = pellory::decode_image(path).first();
    size_t regions = 0;
    for (auto _ : state)
        regions = pellory::detect_receipts(image).size();
    state.counters["regions"] = static_cast<double>(regions);
}
BENCHMARK(BM_DetectRealPhoto)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv);
}

// Image panel and loupe on a 12-megapixel page: a loupe frame while panning, the panel's refresh at a new
// size, and the window thread's share of showing the file.
//
//   bench_loupe [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <QApplication>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QWindow>
#include <cmath>
#include <ctime>
#include <memory>

#include "ui/image_panel.h"

namespace {

using pellory::ImagePanel;
using pellory::ZoomCallout;

const QSize PAGE(4000, 3000);

// A 12-megapixel photo-like page: a tinted gradient with lines of small print, saved once as JPEG.
QString page_file() {
    static QTemporaryDir dir;
    static QString path;
    if (!path.isEmpty()) return path;
    QImage image(PAGE, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient shade(0, 0, PAGE.width(), PAGE.height());
    shade.setColorAt(0, QColor(236, 232, 220));
    shade.setColorAt(1, QColor(196, 204, 214));
    painter.fillRect(image.rect(), shade);
    QFont font("DejaVu Sans");
    font.setPixelSize(28);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 40));
    for (int y = 60; y < PAGE.height(); y += 44)
        painter.drawText(80, y, QStringLiteral("KAUP %1   1 x 12.50 EUR   KM 22%   TOTAL 125.00").arg(y));
    painter.end();
    path = dir.filePath("page.jpg");
    image.save(path, "JPEG", 90);
    return path;
}

// A window with one panel showing the page, like one column of the review page.
struct Scene {
    QWidget window;
    ImagePanel* panel = new ImagePanel(QStringLiteral("VAT receipt preview"), &window);

    explicit Scene(QSize panel_size = {620, 820}) {
        window.resize(panel_size + QSize(40, 40));
        panel->setGeometry(QRect(QPoint(20, 20), panel_size));
        window.show();
        // Paint only once the window is on screen, as the user sees it.
        while (!window.windowHandle() || !window.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        panel->show_path(page_file());
        panel->wait_loaded();
    }
    ZoomCallout* open_loupe(double zoom) {
        panel->inspect_at(panel->image_rect().center());
        panel->callout->zoom = zoom;
        return panel->callout;
    }
};

// The loupe's own painting while its centre moves a few source pixels a frame, as a pan drag does.
void BM_LoupePaint(benchmark::State& state) {
    Scene scene;
    ZoomCallout* loupe = scene.open_loupe(state.range(0) / 100.0);
    QImage frame(loupe->size(), QImage::Format_ARGB32_Premultiplied);
    double step = 0;
    for (auto _ : state) {
        step += 1;
        loupe->center = QPointF(1500 + std::fmod(step * 7, 1000), 1200 + std::fmod(step * 5, 600));
        frame.fill(Qt::transparent);
        loupe->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.SetLabel(QStringLiteral("zoom %1%").arg(state.range(0)).toStdString());
}
BENCHMARK(BM_LoupePaint)
    ->Arg(25)
    ->Arg(100)
    ->Arg(250)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// Times are wall-clock; the CPU column counts every thread of the process (Qt scales large images on
// several threads), which is the fairer figure on a loaded machine.

// A whole frame of a pan drag: one mouse move over the lens, then the window repainted (panel with its
// marker, loupe with its shadow) through the backing store.
void BM_LoupePanFrame(benchmark::State& state) {
    Scene scene;
    ZoomCallout* loupe = scene.open_loupe(state.range(0) / 100.0);
    const QPointF start = loupe->lens_rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, start, loupe->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(loupe, &press);
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 80;
        const QPointF at = start + QPointF(step - 40, (step % 20) - 10);
        QMouseEvent move(QEvent::MouseMove, at, loupe->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(loupe, &move);
        scene.window.repaint();
    }
    state.SetLabel(QStringLiteral("zoom %1%").arg(state.range(0)).toStdString());
}
BENCHMARK(BM_LoupePanFrame)
    ->Arg(100)
    ->Arg(250)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// refresh() at a new size: the thumbnail is scaled again (from the reduced copy) and the loupe placed.
void BM_PanelRefreshNewSize(benchmark::State& state) {
    Scene scene;
    scene.open_loupe(2.5);
    int step = 0;
    for (auto _ : state) {
        step = 1 - step;
        scene.panel->resize(620 + step * 16, 820 + step * 12);  // resizeEvent runs refresh()
        benchmark::DoNotOptimize(scene.panel->thumbnail.constBits());
    }
}
BENCHMARK(BM_PanelRefreshNewSize)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// For comparison: what each resize would cost if the thumbnail were scaled from the full image.
void BM_ScaleFullImage(benchmark::State& state) {
    Scene scene;
    const QImage& original = scene.panel->original;
    int step = 0;
    for (auto _ : state) {
        step = 1 - step;
        QImage scaled =
            original.scaled(QSize(608 + step * 16, 808), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
}
BENCHMARK(BM_ScaleFullImage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Showing a new 12-megapixel file until its image has arrived (the decode runs in the background); the
// counter window_thread_ms is the CPU time show_path itself takes on the window thread.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void BM_ShowPathUntilLoaded(benchmark::State& state) {
    QWidget window;
    auto* panel = new ImagePanel({}, &window);
    panel->resize(620, 820);
    const QString path = page_file();
    double window_thread = 0;
    for (auto _ : state) {
        const double before = thread_cpu_ms();
        panel->show_path(path);
        window_thread += thread_cpu_ms() - before;
        panel->wait_loaded();
        state.PauseTiming();
        panel->show_path({});
        state.ResumeTiming();
    }
    state.counters["window_thread_ms"] =
        benchmark::Counter(window_thread, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShowPathUntilLoaded)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(argc, argv);
}

// The cost estimate of the setup page: the folder check that runs in the background whenever the folder,
// the mode or the model changes, its progress with the time left, and the estimate shown when it is done.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "ui/main_window.h"
#include "ui/run_progress.h"
#include "ui/setup_page.h"

namespace pellory {

void MainWindow::refresh_estimate() {
    if (revising()) {
        setup->estimate_label->setText(QStringLiteral(
            "Reviewing and regenerating saved receipts uses no API tokens. Adding or rereading "
            "receipts in AI mode has its usual cost."));
        setup->estimate_button->setEnabled(false);
        return;
    }
    ++estimate_generation;
    estimate_data.reset();
    if (estimate_running()) {
        estimate_restart = true;
        estimate_worker->request_stop();
        return;
    }
    if (mode() == ReadingMode::Ocr || read_running()) return;
    setup->estimate_label->setText(
        QStringLiteral("Checking files locally and excluding bank statements from API cost… No uploads."));
    setup->estimate_button->setEnabled(false);
    auto* thread = new EstimateWorker(session.store->work, session.imported, this);
    estimate_clock.start();
    const int generation = estimate_generation;
    connect(thread, &EstimateWorker::progress, this, [this, generation](int done, int total) {
        if (generation != estimate_generation || total == 0) return;
        setup->estimate_label->setText(estimate_progress_text(done, total, estimate_clock.elapsed()));
    });
    connect(thread, &EstimateWorker::completed, this, [this, generation](const FolderInspection& inspection) {
        estimate_ready(generation, inspection);
    });
    connect(thread, &QThread::finished, this, [this, thread] {
        thread->deleteLater();
        if (estimate_worker == thread) estimate_worker = nullptr;
        estimate_finished();
    });
    estimate_worker = thread;
    thread->start();
}

void MainWindow::estimate_ready(int generation, const FolderInspection& inspection) {
    if (generation != estimate_generation) return;
    estimate_data = inspection;
    show_estimate();
}

void MainWindow::estimate_finished() {
    setup->estimate_button->setEnabled(!revising());
    const bool restart = estimate_restart;
    estimate_restart = false;
    if (close_after_estimate) {
        close();
    } else if (pending_read) {
        PendingRead read = std::move(*pending_read);
        pending_read.reset();
        start_read(read.files, std::move(read.crops), read.source);
    } else if (restart) {
        refresh_estimate();
    }
}

void MainWindow::show_estimate() {
    if (mode() == ReadingMode::Ocr || !estimate_data) return;
    const EstimateView view =
        estimate_view(*estimate_data, setup->model->currentData().toString(), key_provider);
    setup->estimate_label->setText(view.text);
    setup->estimate_label->setToolTip(view.tooltip);
}

}  // namespace pellory

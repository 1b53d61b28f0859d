// The cost estimate of the setup page: the folder check that runs in the background whenever the folder,
// the mode or the model changes, its progress with the time left, and the estimate shown when it is done.

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <atomic>
#include <memory>

#include "core/errors.h"
#include "ui/main_window.h"
#include "ui/run_progress.h"
#include "ui/setup_page.h"

namespace pellory {

void MainWindow::refresh_estimate() {
    if (revising()) {
        setup_->estimate_label->setText(QStringLiteral(
            "Reviewing and regenerating saved receipts uses no API tokens. Adding or rereading "
            "receipts in AI mode has its usual cost."));
        setup_->estimate_button->setEnabled(false);
        return;
    }
    ++estimate_generation_;
    estimate_data_.reset();
    if (estimate_running()) {
        estimate_restart_ = true;
        stop_estimate();
        return;
    }
    if (mode() == ReadingMode::Ocr || read_running()) return;
    setup_->estimate_label->setText(
        QStringLiteral("Checking files locally and excluding bank statements from API cost… No uploads."));
    setup_->estimate_button->setEnabled(false);
    const std::filesystem::path folder = session_.store->work;
    QSet<QString> imported;
    for (auto it = session_.imported.begin(); it != session_.imported.end(); ++it)
        imported.insert(it.key());
    // Its own stop: a newer estimate or a read stops this one and leaves the window's other jobs running.
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    estimate_stop_ = stop;
    const int generation = estimate_generation_;
    jobs_.run<FolderInspection>(
        this,
        [folder, imported, stop](const JobControl& control) {
            QElapsedTimer clock;
            clock.start();
            try {
                return inspect_folder(
                    folder, imported, [&] { return stop->load() || control.cancelled(); },
                    [&](int done, int total) {
                        if (total > 0) control.report(estimate_progress_text(done, total, clock.elapsed()));
                    });
            } catch (const Interrupted&) {
                throw;
            } catch (const std::exception&) {
                FolderInspection failed;
                failed.errors = {QStringLiteral(
                    "The folder could not be inspected. Check access and refresh the estimate.")};
                return failed;
            }
        },
        [this, generation, stop](JobOutcome<FolderInspection> outcome) {
            if (outcome.value) estimate_ready(generation, *outcome.value);
            if (estimate_stop_ == stop) estimate_stop_.reset();
            estimate_finished();
        },
        [this, generation](const QString& text) {
            if (generation == estimate_generation_) setup_->estimate_label->setText(text);
        });
}

void MainWindow::stop_estimate() {
    if (estimate_stop_) estimate_stop_->store(true);
}

void MainWindow::estimate_ready(int generation, const FolderInspection& inspection) {
    if (generation != estimate_generation_) return;
    estimate_data_ = inspection;
    show_estimate();
}

void MainWindow::estimate_finished() {
    setup_->estimate_button->setEnabled(!revising());
    const bool restart = estimate_restart_;
    estimate_restart_ = false;
    if (close_after_estimate_) {
        close();
    } else if (pending_read_) {
        PendingRead read = std::move(*pending_read_);
        pending_read_.reset();
        start_read(read.files, std::move(read.crops), read.source);
    } else if (restart) {
        refresh_estimate();
    }
}

void MainWindow::show_estimate() {
    if (mode() == ReadingMode::Ocr || !estimate_data_) return;
    const EstimateView view =
        estimate_view(*estimate_data_, setup_->model->currentData().toString(), key_provider_);
    setup_->estimate_label->setText(view.text);
    setup_->estimate_label->setToolTip(view.tooltip);
}

}  // namespace pellory

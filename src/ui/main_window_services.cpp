// The main window's side of WindowServices: what its pages may ask of it.

#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>

#include "core/platform_support.h"
#include "output/packets.h"
#include "ui/export_page.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"
#include "ui/review_page.h"
#include "ui/setup_page.h"

namespace pellory {

void MainWindow::set_status(const QString& text) {
    status_->setText(text);
}

void MainWindow::busy(bool value, bool reading) {
    operation_active_ = value;
    update_start_over_button();
    // Loupes are windows of their own and stay enabled with the tabs disabled: close them while work runs.
    if (value && review_ && review_->previews) review_->previews->close_all();
    tabs_->setEnabled(!value);
    progress_->setVisible(value);
    if (value)
        progress_->setRange(0, 0);
    else
        progress_->setRange(0, 100);
    stop_button_->setVisible(value && reading);
    stop_button_->setEnabled(true);
}

void MainWindow::show_tab(const Tab tab) {
    tabs_->setCurrentIndex(static_cast<int>(tab));
}

Json MainWindow::saved_profile() {
    save_profile();
    return profile();
}

bool MainWindow::raise_revision() {
    if (!revision_ || !revision_->isVisible()) return false;
    revision_->raise();
    revision_->activateWindow();
    return true;
}

void MainWindow::open_revision(std::unique_ptr<PacketStore> store, const std::filesystem::path& workbook) {
    auto* revision = new MainWindow(std::move(store), this);
    revision->setAttribute(Qt::WA_DeleteOnClose);
    revision->setWindowTitle(QStringLiteral("Pellory · Review ") + path_text(workbook.stem()));
    revision->export_->completed_box->hide();
    revision->setup_->choose_folder_button->setEnabled(false);
    revision->setup_->read_button->setEnabled(false);
    revision->setup_->read_button->hide();
    revision->start_over_button_->hide();
    revision->export_->export_button->setText(QStringLiteral("Regenerate output files"));
    revision_ = revision;
    // Building the window and laying out its first page are two turns of the event loop, so neither holds
    // the window thread for long.
    QTimer::singleShot(0, revision, [revision, name = path_text(workbook.filename())] {
        revision->show();
        QTimer::singleShot(0, revision, [revision, name] {
            revision->show_tab(Tab::Review);
            revision->set_status(QStringLiteral("Reviewing ") + name +
                                 QStringLiteral(" · Confirm purchases, then regenerate on Create files. "
                                                "Earlier files are kept."));
        });
    });
}

}  // namespace pellory

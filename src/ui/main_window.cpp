#include "ui/main_window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

#include "core/errors.h"
#include "core/platform_support.h"

namespace pellory {

namespace {

// The text of a file-system failure as the system gave it.
QString failure_text(const std::exception& error) {
    if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        return QString::fromStdString(fs->code().message()) +
               (fs->path1().empty() ? QString() : QStringLiteral(": ") + path_text(fs->path1()));
    }
    return QString::fromUtf8(error.what());
}

}  // namespace

QPushButton* button(const QString& text, std::function<void()> action, bool primary) {
    auto* result = new QPushButton(text);
    if (primary) result->setObjectName(QStringLiteral("primary"));
    if (action)
        QObject::connect(result, &QPushButton::clicked, result, [action = std::move(action)] { action(); });
    return result;
}

QLabel* label(const QString& text, const QString& style) {
    auto* result = new QLabel(text);
    result->setWordWrap(true);
    if (!style.isEmpty()) result->setObjectName(style);
    return result;
}

QScrollArea* scroll_page(QWidget* widget) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(widget);
    return area;
}

MainWindow::MainWindow(std::unique_ptr<Store> given, QWidget* parent)
    : QMainWindow(parent), store(given ? std::move(given) : std::make_unique<Store>()) {
    store->ensure();
    std::tie(receipts, imported) = store->load();

    setWindowTitle(QStringLiteral("Pellory"));
    const QString icon = IS_MAC ? QStringLiteral("pellory.png") : QStringLiteral("pellory.ico");
    setWindowIcon(QIcon(path_text(asset_path(icon))));
    resize(1380, 960);
    setMinimumSize(1030, 730);

    workspaces = new QStackedWidget;
    review_workspace = new QWidget;
    workspaces->addWidget(review_workspace);
    setCentralWidget(workspaces);
    auto* outer = new QVBoxLayout(review_workspace);
    outer->setContentsMargins(26, 18, 26, 18);

    auto* header = new QHBoxLayout;
    // The header texts stay on one line each; the stretch takes the spare width.
    for (QLabel* text :
         {label(QStringLiteral("Pellory"), QStringLiteral("brand")),
          label(QStringLiteral("Receipts to VAT refund forms - Estonia"), QStringLiteral("muted"))}) {
        text->setWordWrap(false);
        header->addWidget(text);
    }
    header->addStretch(1);
    start_over_button = button(QStringLiteral("Start over"), [this] { start_over(); });
    start_over_button->setToolTip(
        QStringLiteral("Clear processed data for this receipt folder. Keep input and output files and saved "
                       "settings."));
    licenses_button = button(QStringLiteral("Licenses"), {});
    help_button = button(QStringLiteral("Help"), {});
    header->addWidget(start_over_button);
    header->addWidget(licenses_button);
    header->addWidget(help_button);
    outer->addLayout(header);

    tabs = new QTabWidget;
    setup_page = build_setup_page();
    review_page = build_review_page();
    export_page = build_export_page();
    tabs->addTab(setup_page, TAB_TITLES[0]);
    tabs->addTab(review_page, TAB_TITLES[1]);
    tabs->addTab(export_page, TAB_TITLES[2]);
    outer->addWidget(tabs, 1);

    auto* bottom = new QHBoxLayout;
    status = label(READY_STATUS, QStringLiteral("muted"));
    bottom->addWidget(status, 1);
    progress = new QProgressBar;
    progress->setFixedWidth(180);
    progress->hide();
    bottom->addWidget(progress);
    stop_button = button(QStringLiteral("Stop reading"), [this] { cancel_worker(); });
    stop_button->hide();
    bottom->addWidget(stop_button);
    outer->addLayout(bottom);

    persist();
    update_start_over_button();
    if (!store->settings_error.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            QMessageBox::warning(this, QStringLiteral("Saved data needs attention"), store->settings_error);
        });
    }
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::build_setup_page() {
    return new QWidget;
}

QWidget* MainWindow::build_review_page() {
    return new QWidget;
}

QWidget* MainWindow::build_export_page() {
    return new QWidget;
}

void MainWindow::persist() {
    try {
        store->save(receipts, imported);
    } catch (const std::filesystem::filesystem_error& error) {
        QMessageBox::warning(this, QStringLiteral("Could not save your work"), failure_text(error));
    } catch (const FileError& error) {
        QMessageBox::warning(this, QStringLiteral("Could not save your work"), failure_text(error));
    }
}

void MainWindow::update_start_over_button() {
    const bool anything =
        !receipts.empty() || !imported.isEmpty() || !store->usage().empty() || store->legacy_usage();
    start_over_button->setEnabled(!operation_active && anything);
}

void MainWindow::start_over() {
    if (operation_active || !start_over_button->isEnabled()) return;
    QMessageBox question(
        QMessageBox::Question, QStringLiteral("Start over?"),
        QStringLiteral("Clear processed receipts, matches, review progress and displayed AI "
                       "usage for this receipt folder?\n\nAll input and output files, camera "
                       "photos, saved details and your API keys will be kept. Receipts can "
                       "then be read again. Past API charges are unaffected."),
        QMessageBox::NoButton, this);
    QAbstractButton* confirm = question.addButton(QStringLiteral("Start over"), QMessageBox::AcceptRole);
    QPushButton* cancel = question.addButton(QMessageBox::Cancel);
    question.setDefaultButton(cancel);
    question.setEscapeButton(cancel);
    question.exec();
    if (question.clickedButton() != confirm) return;

    try {
        store->clear_processed();
    } catch (const std::exception& error) {
        if (!dynamic_cast<const std::filesystem::filesystem_error*>(&error) &&
            !dynamic_cast<const FileError*>(&error))
            throw;
        QMessageBox::warning(this, QStringLiteral("Could not start over"),
                             QStringLiteral("Your processed data has been kept.\n\n") + failure_text(error));
        return;
    }
    receipts.clear();
    imported.clear();
    errors.clear();
    update_start_over_button();
    tabs->setCurrentIndex(0);
    status->setText(QStringLiteral(
        "Ready to start over. Input and output files are kept. Read the receipt folder again when ready."));
}

void MainWindow::busy(bool value, bool reading) {
    operation_active = value;
    update_start_over_button();
    tabs->setEnabled(!value);
    progress->setVisible(value);
    if (value)
        progress->setRange(0, 0);
    else
        progress->setRange(0, 100);
    stop_button->setVisible(value && reading);
    stop_button->setEnabled(true);
}

void MainWindow::cancel_worker() {}

void MainWindow::start_update_check() {}

}  // namespace pellory

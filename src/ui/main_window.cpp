#include "ui/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "core/endpoints.h"
#include "core/errors.h"
#include "core/platform_support.h"
#include "core/receipt_folder.h"
#include "output/export_repair.h"
#include "output/packets.h"
#include "reading/costs.h"
#include "reading/pages.h"
#include "ui/camera_dialog.h"
#include "ui/card_picker.h"
#include "ui/export_page.h"
#include "ui/help_windows.h"
#include "ui/jobs.h"
#include "ui/prompts.h"
#include "ui/read_job.h"
#include "ui/review_page.h"
#include "ui/setup_page.h"
#include "ui/widgets.h"

namespace pellory {

namespace {

// Separates the failures that callers show to the user from the rest, which they throw on.
// UserError is not tested for here, so a caller that expects one has to handle it itself.
bool is_system_error(const std::exception& error) {
    return dynamic_cast<const std::filesystem::filesystem_error*>(&error) ||
           dynamic_cast<const FileError*>(&error);
}

// True when the store's session was saved by a newer version: it is kept as it is, never written over.
bool newer_session(const Store& store) {
    return saved_session_version(store.session_file) > SESSION_VERSION;
}

// Falls back when the settings are no object, the key is missing or its value is not a string. A
// saved empty string is returned as it is, so a field the user has cleared does not get its
// fallback again.
QString text_setting(const Json& settings, const char* key, const QString& fallback = {}) {
    if (settings.is_object() && settings.contains(key) && settings[key].is_string())
        return QString::fromStdString(settings[key].get<std::string>());
    return fallback;
}

// Refills the box from a price table and selects the wanted model. An id that the table lacks gets
// a row of its own at the end, so a saved choice survives a change of the table and findData has a
// row to find. Clearing and filling move the current index, so callers block the box's signals
// first.
template <typename Table>
void fill_models(QComboBox* box, const Table& table, const QString& wanted) {
    box->clear();
    bool found = false;
    for (const auto& row : table) {
        const QString id = QString::fromUtf8(row.id);
        box->addItem(QString::fromUtf8(row.label), id);
        found = found || id == wanted;
    }
    if (!found) box->addItem(wanted + QStringLiteral(" · Saved model, price unavailable"), wanted);
    box->setCurrentIndex(box->findData(wanted));
}

}  // namespace

MainWindow::MainWindow(std::unique_ptr<Store> given, QWidget* parent)
    : QMainWindow(parent), session_(std::move(given)) {
    // A packet review works inside the folder its parent window has opened and repaired.
    const QString recovery = revising() ? QString() : repair_interrupted_export(session_.store->output);
    setWindowTitle(QStringLiteral("Pellory"));
    const QString icon = IS_MAC ? QStringLiteral("pellory.png") : QStringLiteral("pellory.ico");
    setWindowIcon(QIcon(path_text(asset_path(icon))));
    resize(1380, 960);
    setMinimumSize(1030, 730);

    workspaces_ = new QStackedWidget;
    review_workspace_ = new QWidget;
    workspaces_->addWidget(review_workspace_);
    setCentralWidget(workspaces_);
    auto* outer = new QVBoxLayout(review_workspace_);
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
    start_over_button_ = button(QStringLiteral("Start over"), [this] { start_over(); });
    start_over_button_->setToolTip(
        QStringLiteral("Clear processed data for this receipt folder. Keep input and output files and saved "
                       "settings."));
    header->addWidget(start_over_button_);
    header->addWidget(button(QStringLiteral("Licenses"), [this] { show_licenses(this); }));
    header->addWidget(button(QStringLiteral("Help"), [this] { show_help(this); }));
    outer->addLayout(header);

    tabs_ = new QTabWidget;
    tabs_->addTab(build_setup_page(), TAB_TITLES[0]);
    tabs_->addTab(build_review_page(), TAB_TITLES[1]);
    tabs_->addTab(build_export_page(), TAB_TITLES[2]);
    outer->addWidget(tabs_, 1);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { tab_changed(index); });

    auto* bottom = new QHBoxLayout;
    status_ = label(READY_STATUS, QStringLiteral("muted"));
    bottom->addWidget(status_, 1);
    progress_ = new QProgressBar;
    progress_->setFixedWidth(180);
    progress_->hide();
    bottom->addWidget(progress_);
    stop_button_ = button(QStringLiteral("Stop reading"), [this] { cancel_worker(); });
    stop_button_->hide();
    bottom->addWidget(stop_button_);
    outer->addLayout(bottom);

    // The pages refresh themselves when the session changes; the frame keeps its usage panel and Start over.
    for (auto signal : {&Session::changed, &Session::replaced})
        connect(&session_, signal, this, [this] { update_usage(); });
    connect(&session_, &Session::save_failed, this,
            [this](const QString& text) { warn(QStringLiteral("Could not save your work"), text); });
    built_ = true;
    // A session of a newer version is kept as it is: nothing is written over it.
    // Committing redraws the pages; a newer session is only shown.
    if (!newer_session(*session_.store))
        persist();
    else
        review_->refresh();
    update_usage();
    update_export();
    QTimer::singleShot(0, this, [this] { refresh_estimate(); });
    if (!session_.store->settings_error.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            prompts().warning(this, QStringLiteral("Saved data needs attention"),
                              session_.store->settings_error);
        });
    }
    if (!recovery.isEmpty()) {
        QTimer::singleShot(0, this, [this, recovery] {
            prompts().warning(this, QStringLiteral("Saved data needs attention"), recovery);
        });
    }
}

MainWindow::~MainWindow() {
    // Jobs still running (only possible when the window is destroyed without closing) are stopped and
    // waited for by the runner, which goes first, so none outlives the records it reports to.
}

bool MainWindow::revising() const {
    return dynamic_cast<PacketStore*>(session_.store.get()) != nullptr;
}

QString MainWindow::folder_text() const {
    return path_text(session_.store->work);
}

QString MainWindow::status_text() const {
    return status_->text();
}

void MainWindow::warn(const QString& title, const QString& text) {
    prompts().warning(this, title, text);
}

QWidget* MainWindow::build_setup_page() {
    setup_ = new SetupPage;
    const Json& settings = session_.store->settings;
    for (auto it = setup_->profile_fields.begin(); it != setup_->profile_fields.end(); ++it) {
        const QString key = it.key();
        it.value()->setText(
            text_setting(settings, key.toUtf8().constData(),
                         key == QStringLiteral("country") ? QStringLiteral("USA") : QString()));
        connect(it.value(), &QLineEdit::textEdited, this, [this] { save_profile(); });
    }
    setup_->folder_label->setText(folder_text());
    connect(setup_->choose_folder_button, &QPushButton::clicked, this, [this] { choose_folder(); });
    connect(setup_->open_folder_button, &QPushButton::clicked, this, [this] { open_folder(folder_text()); });

    const int mode_index =
        setup_->mode->findData(text_setting(settings, "reading_mode", QStringLiteral("OCR")));
    setup_->mode->setCurrentIndex(mode_index < 0 ? 0 : mode_index);
    for (const QString& provider : {QStringLiteral("OpenAI"), QStringLiteral("Claude")}) {
        QString key;
        try {
            key = session_.store->load_api_key(provider);
        } catch (const std::exception&) {
            // A key that cannot be had counts as none; the store keeps the message for the user.
        }
        provider_keys_[provider] = key;
        saved_keys_[provider] = key;
    }
    key_provider_ = provider_of(mode());
    setup_->key_label->setText(key_provider_ + QStringLiteral(" key"));
    setup_->key_field->setPlaceholderText(QStringLiteral("Paste your ") + key_provider_ +
                                          QStringLiteral(" API key"));
    setup_->key_field->setText(provider_keys_.value(key_provider_));
    connect(setup_->key_field, &QLineEdit::editingFinished, this, [this] { save_api_key(); });
    connect(setup_->key_field, &QLineEdit::textChanged, this, [this] { update_read_button(); });
    setup_->workspace->setText(text_setting(settings, "claude_workspace"));
    connect(setup_->workspace, &QLineEdit::editingFinished, this, [this] { save_profile(); });
    load_provider_models();
    connect(setup_->model, &QComboBox::currentIndexChanged, this, [this] { model_changed(); });
    connect(setup_->mode, &QComboBox::currentIndexChanged, this, [this] { mode_changed(); });
    connect(setup_->estimate_button, &QPushButton::clicked, this, [this] { refresh_estimate(); });
    connect(setup_->read_button, &QPushButton::clicked, this, [this] { scan(); });
    connect(setup_->add_button, &QPushButton::clicked, this, [this] { add_files(); });
    connect(setup_->review_button, &QPushButton::clicked, this, [this] { tabs_->setCurrentIndex(1); });
    connect(setup_->photo_button, &QPushButton::clicked, this, [this] { camera(); });
    mode_changed();
    return scroll_page(setup_);
}

QWidget* MainWindow::build_review_page() {
    review_ = new ReviewPage(session_, *this);
    connect(review_, &ReviewPage::add_files_asked, this, [this] { add_files(); });
    connect(review_, &ReviewPage::photo_asked, this, [this] { camera(); });
    connect(review_, &ReviewPage::statement_asked, this, [this] { edit_statement(); });
    return review_;
}

QWidget* MainWindow::build_export_page() {
    usage_label_ = label(QString(), QStringLiteral("notice"));
    export_ = new ExportPage(session_, *this, usage_label_);
    connect(export_, &ExportPage::bank_review_asked, this, [this] { review_bank_packets(); });
    return scroll_page(export_);
}

void MainWindow::update_export() {
    export_->update_export();
}

void MainWindow::tab_changed(int index) {
    if (index == 1) export_->reopen_exported();
    if (index == 2) update_export();
    review_->leave();
}

ReadingMode MainWindow::mode() const {
    return setup_ ? reading_mode_from_text(setup_->mode->currentData().toString()).value_or(ReadingMode::Ocr)
                  : ReadingMode::Ocr;
}

bool MainWindow::read_running() const {
    return read_stop_ != nullptr;
}

bool MainWindow::estimate_running() const {
    return estimate_stop_ != nullptr;
}

Json MainWindow::profile() const {
    Json result = Json::object();
    for (const QString& key : PROFILE_KEYS)
        result[key.toStdString()] = setup_->profile_fields.value(key)->text().trimmed().toStdString();
    return result;
}

void MainWindow::save_profile() {
    if (!built_) return;
    Json& settings = session_.store->settings;
    const Json details = profile();
    for (auto it = details.begin(); it != details.end(); ++it)
        settings[it.key()] = it.value();
    settings[key_provider_ == QStringLiteral("Claude") ? "claude_model" : "model"] =
        setup_->model->currentData().toString().toStdString();
    settings["reading_mode"] = to_text(mode()).toStdString();
    settings["claude_workspace"] = setup_->workspace->text().trimmed().toStdString();
    try {
        session_.store->save_settings();
    } catch (const std::exception& error) {
        if (!is_system_error(error)) throw;
        status_->setText(QStringLiteral("Could not save your settings: ") + failure_text(error));
    }
}

void MainWindow::persist() {
    session_.commit();
}

void MainWindow::save_api_key() {
    const QString provider = key_provider_;
    const QString key = setup_->key_field->text().trimmed();
    provider_keys_[provider] = key;
    if (key == saved_keys_.value(provider)) return;
    try {
        session_.store->save_api_key(key, provider);
    } catch (const std::exception& error) {
        if (!is_system_error(error) && !dynamic_cast<const UserError*>(&error)) throw;
        // The message names no key: only the fixed text is shown.
        warn(QStringLiteral("Could not remember the ") + provider + QStringLiteral(" key"),
             QStringLiteral(
                 "The saved key could not be updated securely. Any previous saved key is kept. Your "
                 "current entry can be used while Pellory is open; try again to save or remove it."));
        return;
    }
    saved_keys_[provider] = key;
    status_->setText(key.isEmpty() ? QStringLiteral("Saved ") + provider + QStringLiteral(" key removed.")
                                   : provider + QStringLiteral(" key remembered securely."));
}

void MainWindow::load_provider_models() {
    const bool claude = key_provider_ == QStringLiteral("Claude");
    const Json& settings = session_.store->settings;
    const QSignalBlocker blocker(setup_->model);
    if (claude)
        fill_models(setup_->model, CLAUDE_MODELS,
                    text_setting(settings, "claude_model", QString::fromUtf8(CLAUDE_MODELS[0].id)));
    else
        fill_models(setup_->model, MODELS, text_setting(settings, "model", QString::fromUtf8(MODELS[0].id)));
}

void MainWindow::mode_changed() {
    const QString provider = provider_of(mode());
    if (provider != key_provider_) {
        save_api_key();
        session_.store->settings[key_provider_ == QStringLiteral("Claude") ? "claude_model" : "model"] =
            setup_->model->currentData().toString().toStdString();
        key_provider_ = provider;
        {
            const QSignalBlocker blocker(setup_->key_field);
            setup_->key_field->setText(provider_keys_.value(provider));
        }
        setup_->key_label->setText(provider + QStringLiteral(" key"));
        setup_->key_field->setPlaceholderText(QStringLiteral("Paste your ") + provider +
                                              QStringLiteral(" API key"));
        load_provider_models();
    }
    const bool ai = mode() != ReadingMode::Ocr;
    // Whole rows are shown or hidden, so hidden ones leave no gap.
    setup_->reading_form->setRowVisible(setup_->workspace, ai && provider == QStringLiteral("Claude"));
    setup_->key_field->setEnabled(ai);
    setup_->model->setEnabled(ai);
    for (QWidget* widget : std::initializer_list<QWidget*>{setup_->key_field, setup_->key_hint, setup_->model,
                                                           setup_->estimate_label, setup_->estimate_button})
        setup_->reading_form->setRowVisible(widget, ai);
    if (usage_label_) usage_label_->setVisible(ai);
    setup_->mode_note->setText(
        ai ? QStringLiteral("AI reads receipts using ") + provider +
                 QStringLiteral(
                     ". Bank statements are identified and read locally with text recognition / PDF "
                     "text, with no API cost.")
           : QStringLiteral(
                 "Reads receipt text on this computer. Check the results in Review purchases before "
                 "creating your files."));
    setup_->estimate_label->setText(ai ? QStringLiteral("Inspecting this folder locally…") : QString());
    update_read_button();
    if (built_) {
        save_profile();
        refresh_estimate();
    }
}

// Another model changes the price but not the folder, so the kept inspection is priced again and
// no new check is started.
void MainWindow::model_changed() {
    save_profile();
    show_estimate();
}

void MainWindow::update_read_button() {
    const bool enabled =
        (mode() == ReadingMode::Ocr || !setup_->key_field->text().trimmed().isEmpty()) && !revising();
    setup_->read_button->setEnabled(enabled);
    setup_->read_button->setToolTip(enabled
                                        ? QString()
                                        : QStringLiteral("Enter a ") + key_provider_ +
                                              QStringLiteral(" key above, or choose Text recognition. Help "
                                                             "explains how to get a key."));
}

void MainWindow::update_usage() {
    QString text = usage_summary(session_.store->usage(), session_.store->legacy_usage());
    if (revising()) {
        text.replace(QStringLiteral("Recorded AI usage for this receipt folder"),
                     QStringLiteral("Additional AI usage during this packet review"));
        text.replace(QStringLiteral("since the last Start over"),
                     QStringLiteral("during this packet review"));
    }
    usage_label_->setText(text);
    usage_label_->setVisible(mode() != ReadingMode::Ocr);
    update_start_over_button();
}

void MainWindow::update_start_over_button() {
    start_over_button_->setEnabled(!operation_active_ && session_.anything_to_clear());
}

void MainWindow::start_over() {
    if (operation_active_ || pending_read_ || read_running() || !session_.anything_to_clear()) return;
    const bool confirmed = prompts().confirm(
        this, QStringLiteral("Start over?"),
        QStringLiteral("Clear processed receipts, matches, review progress and displayed AI "
                       "usage for this receipt folder?\n\nAll input and output files, camera "
                       "photos, saved details and your API keys will be kept. Receipts can "
                       "then be read again. Past API charges are unaffected."),
        QStringLiteral("Start over"));
    if (!confirmed) return;
    try {
        session_.clear();
    } catch (const std::exception& error) {
        if (!is_system_error(error)) throw;
        warn(QStringLiteral("Could not start over"),
             QStringLiteral("Your processed data has been kept.\n\n") + failure_text(error));
        return;
    }
    read_errors_.clear();
    tabs_->setCurrentIndex(0);
    refresh_estimate();
    status_->setText(QStringLiteral(
        "Ready to start over. Input and output files are kept. Read the receipt folder again when ready."));
}

void MainWindow::open_folder(const QString& path) {
    // Creates a missing folder so that there is something to open. The error is dropped because an
    // existing folder needs no creating.
    std::error_code ignored;
    std::filesystem::create_directories(to_path(path), ignored);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void MainWindow::choose_folder() {
    // A packet review works in its parent's folder, under the parent's writer lock: neither it nor its parent
    // moves elsewhere while it is open.
    if (revising()) return;
    if (revision_) {
        warn(QStringLiteral("Choose another folder"),
             QStringLiteral("Close the packet review window first, then choose the folder again."));
        return;
    }
    const QString chosen = prompts().existing_folder(
        this, QStringLiteral("Choose the folder containing your receipt files"), folder_text());
    if (chosen.isEmpty()) return;
    if (saved_session_version(to_path(chosen) / DATA_FOLDER / SESSION_NAME) > SESSION_VERSION) {
        warn(QStringLiteral("Choose another folder"), QString::fromUtf8(NEWER_FOLDER));
        return;
    }
    if (!newer_session(*session_.store)) persist();
    // The writer lock of this process goes with the window to the new folder: refused, with nothing changed,
    // while another window or command has that folder open.
    const std::filesystem::path previous = held_folder();
    const auto keep_previous = [&previous] {
        if (previous.empty()) return;
        try {
            hold_folder(previous);
        } catch (const std::exception&) {
            // Taken by another meanwhile: the warning about the switch still stands.
        }
    };
    try {
        if (!previous.empty()) hold_folder(to_path(chosen));
        session_.store->set_work(to_path(chosen));
        session_.store->ensure();
    } catch (const UserError& error) {
        keep_previous();
        warn(QStringLiteral("Choose another folder"), error.text());
        return;
    } catch (const std::exception& error) {
        if (!is_system_error(error)) throw;
        keep_previous();
        warn(QStringLiteral("Choose a writable folder"), failure_text(error));
        return;
    }
    const QString recovery = repair_interrupted_export(session_.store->output);
    session_.load();
    if (!newer_session(*session_.store)) persist();
    setup_->folder_label->setText(folder_text());
    update_usage();
    refresh_estimate();
    if (!recovery.isEmpty()) warn(QStringLiteral("Saved data needs attention"), recovery);
}

void MainWindow::scan() {
    QStringList files;
    try {
        for (const std::filesystem::path& path : receipt_files(session_.store->work))
            files << path_text(path);
        // Camera photos live beside the cached images; one whose read was stopped or failed is read now.
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(session_.store->cache, missing)) {
            const QString name = path_text(entry.path().filename());
            if (entry.is_regular_file() && name.startsWith(QStringLiteral("camera-")) &&
                name.endsWith(QStringLiteral(".jpg")))
                files << path_text(entry.path());
        }
    } catch (const std::exception& error) {
        if (!is_system_error(error)) throw;
        warn(QStringLiteral("Could not read the folder"), failure_text(error));
        return;
    }
    start_files(files);
}

void MainWindow::add_files() {
    const QString types =
        QStringLiteral("*.pdf *.jpg *.jpeg *.png *.heic *.heif *.tif *.tiff *.bmp *.webp *.gif");
    const Prompts::FileChoice choice =
        prompts().open_files(this, QStringLiteral("Add receipts or statements"), folder_text(),
                             QStringLiteral("Receipts and statements (") + types +
                                 QStringLiteral(");;Bank statements (local text recognition) (") + types +
                                 QStringLiteral(");;All files (*)"));
    if (choice.files.isEmpty()) return;
    if (choice.filter.startsWith(QStringLiteral("Bank statements"))) {
        StatementReader screener(session_.store->work / DATA_FOLDER / STATEMENT_TYPES_NAME);
        for (const QString& file : choice.files) {
            try {
                screener.remember(to_path(file), true);
            } catch (const std::exception& error) {
                if (!is_system_error(error)) throw;
                warn(QStringLiteral("Could not open a file"), failure_text(error));
                return;
            }
        }
    }
    start_files(choice.files);
}

void MainWindow::start_files(const QStringList& files) {
    QStringList fresh;
    QSet<QString> seen;
    try {
        for (const QString& file : files) {
            if (!is_supported(to_path(file))) continue;
            const QString print = fingerprint(to_path(file));
            if (session_.imported.contains(print) || seen.contains(print)) continue;
            seen.insert(print);
            fresh << file;
        }
    } catch (const std::exception& error) {
        if (!is_system_error(error)) throw;
        warn(QStringLiteral("Could not open a file"), failure_text(error));
        return;
    }
    if (fresh.isEmpty()) {
        prompts().information(this, QStringLiteral("No new receipts"),
                              QStringLiteral("No new supported files were found. Files already read are "
                                             "available in Review purchases."));
        return;
    }
    start_read(fresh);
}

void MainWindow::start_read(const QStringList& files, std::vector<CropRequest> crops, const QString& source) {
    if (read_running()) return;
    bool statement_read = !crops.empty();
    for (const CropRequest& crop : crops)
        statement_read = statement_read && crop.statement_context;
    const ReadingMode mode_value = statement_read ? ReadingMode::Ocr : mode();
    if (mode_value != ReadingMode::Ocr && setup_->key_field->text().trimmed().isEmpty()) {
        prompts().information(this, key_provider_ + QStringLiteral(" key needed"),
                              QStringLiteral("Enter your ") + key_provider_ +
                                  QStringLiteral(" key on the first tab, or choose Text recognition. Help "
                                                 "explains how to get a key."));
        return;
    }
    if (estimate_running()) {
        pending_read_ = PendingRead{files, std::move(crops), source};
        stop_estimate();
        busy(true);
        status_->setText(QStringLiteral("Finishing the local folder check before reading…"));
        return;
    }
    save_profile();
    save_api_key();
    read_errors_.clear();
    read_items_ = 0;
    stop_asked_ = false;
    // New documents show under "All items", not behind a filter left from earlier work.
    if (crops.empty()) review_->records_replaced();
    ReadRequest request;
    request.cache = session_.store->cache;
    request.settings = session_.store->settings;
    request.last_name = text_setting(profile(), "last_name");
    request.mode = mode_value;
    request.key = setup_->key_field->text().trimmed();
    request.model = setup_->model->currentData().toString();
    request.files = files;
    request.crops = std::move(crops);
    request.source = source;
    request.statement_context = statement_read;
    read_files_done_ = read_files_total_ = 0;
    read_clock_.start();
    // Its own stop: the stop button ends the read and leaves the window's other jobs running.
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    read_stop_ = stop;
    Store* store = session_.store.get();
    jobs_.run<bool>(
        this,
        [request = std::move(request), stop, store, this](const JobControl& control) mutable {
            // Each event is taken in on the window thread, in the order the read sends them.
            const auto& deliver = control.deliver;
            ReadEvents events;
            events.progress = [this, &deliver](const QString& text) {
                deliver([this, text] {
                    status_->setText(
                        read_progress_text(read_files_done_, read_files_total_, read_clock_.elapsed(), text));
                });
            };
            events.files_progress = [this, &deliver](int done, int total) {
                deliver([this, done, total] {
                    read_files_done_ = done;
                    read_files_total_ = total;
                    progress_->setRange(0, std::max(total, 1));
                    progress_->setValue(done);
                });
            };
            events.file_ready = [this, &deliver](std::vector<Receipt> records, QString print, QString from) {
                deliver([this, records = std::move(records), print, from] {
                    import_ready(records, print, from);
                });
            };
            events.failure = [this, &deliver](const QString& text) {
                deliver([this, text] { read_errors_ << text; });
            };
            // The store records usage itself; the window only shows it again.
            events.usage = [this, store, &deliver](const Json& record) {
                store->record_usage(record);
                deliver([this] { update_usage(); });
            };
            // The read wipes its copy of the key when it ends.
            read_documents(
                std::move(request), events, [&] { return stop->load() || control.cancelled(); },
                control.read_file);
            return true;
        },
        [this, stop](JobOutcome<bool> outcome) {
            if (!outcome.failure.isEmpty()) read_errors_ << outcome.failure;
            if (read_stop_ == stop) read_stop_.reset();
            read_finished();
        });
    busy(true);
}

void MainWindow::cancel_worker() {
    if (pending_read_) {
        pending_read_.reset();
        stop_estimate();
        busy(false);
        // The stopped folder check no longer runs: its label must not say it does.
        if (mode() != ReadingMode::Ocr)
            setup_->estimate_label->setText(
                QStringLiteral("Folder check stopped. Click Refresh cost estimate to check again."));
        status_->setText(QStringLiteral("Reading cancelled before sending any receipts."));
        return;
    }
    if (read_stop_) {
        read_stop_->store(true);
        stop_asked_ = true;
        stop_button_->setEnabled(false);
        status_->setText(QStringLiteral("Stopping after the current receipt finishes…"));
    }
}

void MainWindow::import_ready(const std::vector<Receipt>& records, const QString& print,
                              const QString& source) {
    read_items_ += session_.merge(records, print, source);
    persist();
}

void MainWindow::read_finished() {
    busy(false);
    update_usage();
    refresh_estimate();
    const ReadOutcome outcome = read_outcome(read_items_, stop_asked_, read_errors_);
    status_->setText(outcome.status);
    if (outcome.to_review) tabs_->setCurrentIndex(1);
    emit read_done();
    if (!outcome.warning_title.isEmpty()) warn(outcome.warning_title, errors_text(read_errors_));
}

void MainWindow::start_update_check() {
    if (update_checker_) return;
    update_checker_ = new UpdateChecker(this, QUrl(update_url(session_.store->settings)));
    connect(update_checker_, &UpdateChecker::available, this,
            [this](const QString& version) { offer_update(version); });
    update_checker_->check();
}

void MainWindow::offer_update(const QString& version) {
    pellory::offer_update(this, update_notice_, version);
}

void MainWindow::camera() {
    // A false result ends this attempt; the callback lets camera_access begin it again.
    if (!camera_access(this, [this] { camera(); })) return;
    open_camera();
}

void MainWindow::open_camera() {
    const QString photo = take_photo(this, session_.store->cache);
    if (!photo.isEmpty()) start_files({photo});
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Escape anywhere in the full-screen picker layout ends browsing without changing the match.
    if (event->key() == Qt::Key_Escape && review_ && review_->restore) {
        review_->picker->dismiss();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A running estimate is no reason to wait: it is stopped below and the window closes after it.
    if (read_running() || jobs_.count() > (estimate_running() ? 1 : 0)) {
        if (read_running()) cancel_worker();
        status_->setText(QStringLiteral("Please wait for the current operation to stop before closing."));
        event->ignore();
        return;
    }
    // The packet review window closes with this one, and keeps it open while it cannot close itself.
    if (revision_ && !revision_->close()) {
        status_->setText(QStringLiteral("Please wait for the current operation to stop before closing."));
        event->ignore();
        return;
    }
    if (estimate_running()) {
        close_after_estimate_ = true;
        if (pending_read_) {
            pending_read_.reset();
            busy(false);
        }
        stop_estimate();
        status_->setText(QStringLiteral("Finishing the local folder check before closing…"));
        event->ignore();
        return;
    }
    review_->leave();
    save_profile();
    save_api_key();
    persist();
    if (update_checker_) update_checker_->cancel();
    event->accept();
}

}  // namespace pellory

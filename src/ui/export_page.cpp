#include "ui/export_page.h"

#include <QDesktopServices>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSet>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank_groups.h"
#include "evidence/duplicates.h"
#include "evidence/pairing.h"
#include "evidence/review_actions.h"
#include "output/export_readiness.h"
#include "output/packets.h"
#include "output/revision.h"
#include "ui/jobs.h"
#include "ui/prompts.h"
#include "ui/session.h"
#include "ui/widgets.h"
#include "ui/window_services.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

const QString NOT_READY_NOTICE =
    QStringLiteral("Every included purchase must be checked. You can ignore items you do not want to use.");

std::mutex opener_mutex;
// Callers hold opener_mutex while they touch the returned reference. An empty opener stands for
// the desktop's own handler.
UrlOpener& opener() {
    static UrlOpener current;
    return current;
}

// A missing key and a value that is not a string both give an empty text, and blanks are trimmed,
// so a name of spaces counts as not entered in start_export.
QString text_of(const Json& profile, const char* key) {
    return profile.contains(key) && profile[key].is_string()
               ? QString::fromStdString(profile[key].get<std::string>()).trimmed()
               : QString();
}

QString paths_text(const std::vector<fs::path>& paths) {
    QStringList lines;
    for (const fs::path& path : paths)
        lines << path_text(path);
    return lines.join('\n');
}

}  // namespace

// Returns the opener it replaces so the caller can put it back later.
UrlOpener set_url_opener(UrlOpener replacement) {
    std::lock_guard lock(opener_mutex);
    UrlOpener previous = std::move(opener());
    opener() = std::move(replacement);
    return previous;
}

bool open_url(const QUrl& url) {
    UrlOpener current;
    {
        std::lock_guard lock(opener_mutex);
        // Copied under the lock but called after its release: an opener that itself called
        // set_url_opener would otherwise wait for a mutex its own thread holds.
        current = opener();
    }
    return current ? current(url) : QDesktopServices::openUrl(url);
}

ExportPage::ExportPage(Session& session, WindowServices& services, QLabel* usage)
    : session_(session), services_(services) {
    // Changes made elsewhere show at once when the page is on screen; otherwise when its tab is chosen.
    for (auto signal : {&Session::changed, &Session::replaced})
        connect(&session_, signal, this, [this] {
            if (!committing_ && isVisible()) update_export();
        });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 26, 16, 12);
    layout->addWidget(label(QStringLiteral("Create your refund files"), QStringLiteral("heading")));
    layout->addWidget(label(QStringLiteral("Each packet contains one month and up to 17 purchases, sorted by "
                                           "date. Multi-page invoices keep all their pages and repeat the "
                                           "purchase number."),
                            QStringLiteral("muted")));

    completed_box = new QGroupBox(QStringLiteral("Completed packets"));
    auto* box = new QVBoxLayout(completed_box);
    completed_choice = new QListWidget;
    completed_choice->setMinimumHeight(90);
    completed_choice->setMaximumHeight(150);
    box->addWidget(completed_choice);
    auto* actions = new QHBoxLayout;
    completed_review = button(QStringLiteral("Review / regenerate…"), [this] { review_completed(); });
    completed_review->setToolTip(QStringLiteral("Select a completed packet above, then reopen it here."));
    completed_view = button(QStringLiteral("View output files"), [this] { view_completed(); });
    refresh_button = button(QStringLiteral("Refresh list"), [this] { update_completed(); });
    actions->addWidget(completed_review);
    actions->addWidget(completed_view);
    actions->addStretch(1);
    actions->addWidget(refresh_button);
    box->addLayout(actions);
    box->addWidget(
        label(QStringLiteral("Reopen a packet to edit details, matches or page rotation. Regeneration "
                             "keeps its monthly number and saves earlier files with _old1, _old2, "
                             "and so on."),
              QStringLiteral("muted")));
    layout->addWidget(completed_box);

    export_summary = new QPlainTextEdit;
    export_summary->setReadOnly(true);
    export_summary->setMinimumHeight(120);
    layout->addWidget(export_summary, 1);

    bank_review_button =
        button(QStringLiteral("Review bank statement PDFs"), [this] { emit bank_review_asked(); });
    bank_review_button->setEnabled(false);
    auto* bank_row = new QHBoxLayout;
    bank_row->addWidget(bank_review_button);
    bank_row->addStretch(1);
    layout->addLayout(bank_row);

    export_notice = label(QString(), QStringLiteral("notice"));
    layout->addWidget(export_notice);
    usage_label = usage;
    usage_label->setObjectName(QStringLiteral("notice"));
    usage_label->setTextFormat(Qt::PlainText);
    usage_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(usage_label);

    auto* row = new QHBoxLayout;
    export_button = button(
        QStringLiteral("Create output files"), [this] { start_export(); }, true);
    open_output_button = button(QStringLiteral("Open output folder"), [this] {
        std::error_code ignored;
        fs::create_directories(session_.store->output, ignored);
        open_url(QUrl::fromLocalFile(path_text(session_.store->output)));
    });
    back_review_button = button(QStringLiteral("Back to review"), [this] { back_to_review(); });
    row->addWidget(export_button);
    row->addWidget(open_output_button);
    row->addStretch(1);
    row->addWidget(back_review_button);
    layout->addLayout(row);
    layout->addWidget(label(QStringLiteral("New packets use the next available monthly number. Regenerated "
                                           "packets keep their number; previous files are saved with _old1, "
                                           "_old2, and so on before the file extension."),
                            QStringLiteral("muted")));
    connect(completed_choice, &QListWidget::itemSelectionChanged, this, [this] {
        completed_review->setEnabled(completed_choice->currentItem() && !services_.is_busy());
    });
}

void ExportPage::update_completed() {
    const QListWidgetItem* current = completed_choice->currentItem();
    const QString remembered = current ? current->data(Qt::UserRole).toString() : QString();
    completed_choice->clear();
    try {
        for (const fs::path& workbook : completed_packets(session_.store->output)) {
            auto* item = new QListWidgetItem(path_text(workbook.filename()), completed_choice);
            item->setData(Qt::UserRole, path_text(workbook));
            if (item->data(Qt::UserRole).toString() == remembered) completed_choice->setCurrentItem(item);
        }
    } catch (const std::exception& error) {
        services_.set_status(QStringLiteral("Could not list completed packets: ") + failure_text(error));
    }
    const bool any = completed_choice->count() > 0;
    // Reopening needs a chosen packet: without one the button would do nothing.
    completed_review->setEnabled(completed_choice->currentItem() && !services_.is_busy());
    completed_view->setEnabled(any);
}

void ExportPage::view_completed() {
    const QListWidgetItem* current = completed_choice->currentItem();
    if (!current) return;
    std::vector<fs::path> family;
    try {
        family = companions(to_path(current->data(Qt::UserRole).toString()));
    } catch (const std::exception& error) {
        prompts().warning(this, QStringLiteral("Completed output files"), failure_text(error));
        return;
    }
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Completed output files"));
    auto* layout = new QVBoxLayout(&dialog);
    for (const fs::path& file : family) {
        std::error_code missing;
        if (!fs::is_regular_file(file, missing)) continue;
        const QString name = path_text(file.filename());
        layout->addWidget(button(QStringLiteral("Open ") + name,
                                 [file] { open_url(QUrl::fromLocalFile(path_text(file))); }));
    }
    layout->addWidget(button(QStringLiteral("Close"), [&dialog] { dialog.accept(); }));
    dialog.exec();
}

void ExportPage::review_completed() {
    const QListWidgetItem* current = completed_choice->currentItem();
    if (!current || services_.is_busy()) return;
    if (services_.raise_revision()) return;
    commit();
    const fs::path workbook = to_path(current->data(Qt::UserRole).toString());
    Store& parent = *session_.store;
    std::unique_ptr<PacketStore> store;
    fs::path created;
    try {
        // Folders made only for this attempt are removed again if the packet cannot be reopened.
        const fs::path revisions = parent.work / DATA_FOLDER / "revisions";
        for (const fs::path& folder : {revisions, revisions / companions(workbook)[0].stem()}) {
            if (!fs::exists(folder)) {
                created = folder;
                break;
            }
        }
        store = std::make_unique<PacketStore>(parent, workbook);
    } catch (const std::exception& error) {
        prompts().warning(&services_.frame(), QStringLiteral("Could not reopen packet"), failure_text(error));
        return;
    }
    errors_.clear();
    // The job prepares the store; the page takes it back when the job has ended.
    auto held = std::make_shared<std::unique_ptr<PacketStore>>(std::move(store));
    services_.jobs().run<bool>(
        this,
        [held, workbook](const JobControl& job) {
            prepare_revision(**held, workbook, job.report);
            return true;
        },
        [this, held, workbook, created](JobOutcome<bool> outcome) {
            if (!outcome.value) errors_ << outcome.failure;
            recovery_finished(std::move(*held), workbook, created);
        },
        [this](const QString& text) { services_.set_status(text); });
    services_.busy(true, false);
    services_.set_status(QStringLiteral("Opening completed packet for review…"));
}

void ExportPage::recovery_finished(std::unique_ptr<PacketStore> store, const fs::path& workbook,
                                   const fs::path& created) {
    services_.busy(false);
    update_completed();
    if (errors_.isEmpty()) {
        open_revision_window(std::move(store), workbook);
        return;
    }
    store.reset();
    if (!created.empty()) {
        std::error_code ignored;
        fs::remove_all(created, ignored);
    }
    prompts().warning(&services_.frame(), QStringLiteral("Could not reopen packet"), errors_.join('\n'));
    services_.set_status(QStringLiteral("The original output files and current review are unchanged."));
}

void ExportPage::open_revision_window(std::unique_ptr<PacketStore> store, const fs::path& workbook) {
    try {
        services_.open_revision(std::move(store), workbook);
    } catch (const std::exception& error) {
        prompts().warning(&services_.frame(), QStringLiteral("Could not reopen packet"), failure_text(error));
        services_.set_status(QStringLiteral("The original output files and current review are unchanged."));
        return;
    }
    services_.set_status(
        QStringLiteral("Packet opened in a separate review window. Your current work is kept."));
}

QStringList ExportPage::replacement_packets() const {
    const TextMap& assignments = session_.store->packet_assignments;
    std::set<QString> names;
    for (const Receipt& record : session_.receipts) {
        const auto found = assignments.constFind(record.id);
        if (!record.exported && found != assignments.cend()) names.insert(found.value());
    }
    return QStringList(names.begin(), names.end());
}

std::optional<fs::path> ExportPage::selected_packet() const {
    const auto* store = dynamic_cast<const PacketStore*>(session_.store.get());
    if (!store) return std::nullopt;
    return store->output / to_path(store->packet_name + QStringLiteral(".xlsx"));
}

// The state shown when the checks in update_export throw: both action buttons are off, whatever
// was set before the exception.
void ExportPage::set_failure(const QString& text) {
    bank_review_button->setEnabled(false);
    export_button->setEnabled(false);
    export_summary->setPlainText(text);
    export_notice->setText(NOT_READY_NOTICE);
}

void ExportPage::update_export() {
    update_completed();
    const QStringList replacements = replacement_packets();
    const bool replacing = !replacements.isEmpty() || services_.revising();
    export_button->setText(replacing ? QStringLiteral("Regenerate output files")
                                     : QStringLiteral("Create output files"));
    try {
        const ExportReadiness readiness = export_readiness(
            session_.receipts, session_.separate, session_.store->output, replacing, selected_packet());
        bank_review_button->setEnabled(readiness.statement_pages > 0 && !services_.is_busy());
        export_summary->setPlainText(readiness.summary);
        export_button->setEnabled(readiness.ready && !services_.is_busy());
        export_notice->setText(readiness.notices.join('\n'));
    } catch (const std::exception& error) {
        set_failure(failure_text(error));
    }
}

void ExportPage::reopen_exported() {
    std::vector<Receipt>& receipts = session_.receipts;
    const bool any_exported =
        std::any_of(receipts.begin(), receipts.end(), [](const Receipt& r) { return r.exported; });
    if (!any_exported || services_.is_busy()) return;
    TextMap& assignments = session_.store->packet_assignments;
    const bool unassigned = std::any_of(receipts.begin(), receipts.end(), [&](const Receipt& r) {
        return r.exported && is_purchase(r) && !assignments.contains(r.id);
    });
    if (unassigned) {
        try {
            const TextMap found = infer_packet_assignments(receipts, session_.store->output);
            for (auto it = found.cbegin(); it != found.cend(); ++it)
                if (!assignments.contains(it.key())) assignments.insert(it.key(), it.value());
        } catch (const std::exception& error) {
            prompts().warning(&services_.frame(), QStringLiteral("Could not reopen completed purchases"),
                              failure_text(error));
            return;
        }
    }
    for (Receipt& record : receipts)
        record.exported = false;
    commit(Session::Change::Replaced);
    services_.set_status(
        QStringLiteral("You can edit all purchases and payment evidence again. ") +
        (services_.revising()
             ? QStringLiteral("Regeneration replaces only this completed packet with its same number.")
             : QStringLiteral("The main Create/Regenerate button starts at Form1 for each month.")) +
        QStringLiteral(" Earlier files are kept as _old backups."));
}

void ExportPage::back_to_review() {
    services_.show_tab(Tab::Review);
    reopen_exported();
}

void ExportPage::start_export() {
    if (services_.is_busy()) return;
    const Json profile = services_.saved_profile();
    if (text_of(profile, "last_name").isEmpty() || text_of(profile, "country").isEmpty()) {
        prompts().information(&services_.frame(), QStringLiteral("Add your filename details"),
                              QStringLiteral("Enter Country and Last name on the first tab."));
        services_.show_tab(Tab::Setup);
        return;
    }
    // Edits elsewhere (the statement dialog, the image tools) may have made a purchase a copy of another.
    if (mark_duplicates(session_.receipts, session_.separate)) {
        auto_pair(session_.receipts);
        commit();
        update_export();
    }
    if (const QString twice = double_claim(session_.receipts, session_.separate); !twice.isEmpty()) {
        prompts().information(&services_.frame(), QStringLiteral("Purchase claimed twice"), twice);
        return;
    }
    errors_.clear();
    exported_ids_.clear();
    try {
        for (const std::vector<Receipt>& group : batches(std::as_const(session_.receipts)))
            for (const Receipt& purchase : group)
                exported_ids_ << purchase.id;
    } catch (const UserError&) {
        // The export reports the same problem with its own message.
    }
    std::vector<fs::path> replacements;
    for (const QString& name : replacement_packets())
        replacements.push_back(to_path(name));
    services_.jobs().run<ExportResult>(
        this,
        [receipts = session_.receipts, output = session_.store->output, profile,
         replacements = std::move(replacements), packet = selected_packet()](const JobControl&) {
            return export_packets(receipts, output, profile, std::nullopt, replacements, packet);
        },
        [this](JobOutcome<ExportResult> outcome) {
            if (outcome.value)
                export_done(*outcome.value);
            else
                errors_ << outcome.failure;
            export_finished();
        });
    services_.busy(true, false);
    services_.set_status(QStringLiteral("Creating matching Excel and PDF files…"));
}

void ExportPage::export_done(const ExportResult& result) {
    record_export(session_.receipts, session_.store->packet_assignments, result, exported_ids_);
    commit();
    QString summary = QStringLiteral("Created successfully:\n\n") + paths_text(result.paths);
    std::vector<fs::path> visible_backups;
    // Backups of the packet archives stay in the hidden data folder and are not listed.
    const fs::path output = fs::absolute(session_.store->output).lexically_normal();
    for (const fs::path& backup : result.backups)
        if (backup.parent_path().lexically_normal() == output) visible_backups.push_back(backup);
    if (!visible_backups.empty())
        summary += QStringLiteral("\n\nPrevious versions saved as:\n\n") + paths_text(visible_backups);
    export_summary->setPlainText(summary);
    export_notice->setText(
        result.paths.empty()
            ? QStringLiteral("No purchases remain. The obsolete packet files are preserved as _old backups.")
            : QStringLiteral("Your files are ready. Back to review lets you edit and regenerate them."));
    update_completed();
    export_button->setEnabled(false);
    services_.set_status(QStringLiteral("Created %1 files. Originals and your review history are saved.")
                             .arg(result.paths.size()));
}

void ExportPage::commit(const Session::Change change) {
    const QScopedValueRollback hold(committing_, true);
    session_.commit(change);
}

void ExportPage::export_finished() {
    services_.busy(false);
    update_completed();
    if (errors_.isEmpty()) return;
    prompts().warning(&services_.frame(), QStringLiteral("Could not create files"), errors_.join('\n'));
    services_.set_status(QStringLiteral("Export did not finish. Correct the issue and try again."));
}

}  // namespace pellory

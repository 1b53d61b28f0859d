// Self-check steps of the third tab: creating the packet files through the export button, and reopening the
// packet in its revision window to regenerate it.

#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/platform_support.h"
#include "evidence/bank_groups.h"
#include "output/revision.h"
#include "selfcheck/self_check_steps.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"
#include "ui/setup_page.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

constexpr int EXPORT_TIMEOUT_MS = 10 * 60 * 1000;
const QString REVISED_COMPANY = QStringLiteral("NORDIC CAFE OÜ REVISED");

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Confirms the paired purchases that have nothing left to review and ignores the other purchases, when the
// review page has not confirmed any. This stands in for the review page where it does not drive this part of
// the run; each use is reported in the step's notes.
void confirm_directly(MainWindow& window, Check& check) {
    std::vector<Receipt>& records = window.session().receipts;
    bool any_confirmed = false;
    for (const Receipt& record : records)
        any_confirmed = any_confirmed || (is_purchase(record) && record.confirmed && !record.ignored);
    if (!any_confirmed) {
        int ignored = 0;
        for (Receipt& record : records) {
            if (!is_purchase(record) || record.ignored || record.exported) continue;
            if (is_paired(record) && record.problems().isEmpty()) {
                record.confirmed = true;
            } else {
                record.ignored = true;
                ++ignored;
            }
        }
        check.notes << QStringLiteral("purchases confirmed directly");
        if (ignored) check.notes << QStringLiteral("%1 unpaired purchase(s) ignored directly").arg(ignored);
    }
    window.session().commit();
}

// Shows the export tab afresh (through the review tab, as a user coming back would).
void enter_export_tab(MainWindow& window) {
    window.show_tab(Tab::Review);
    window.show_tab(Tab::Export);
    QTest::qWait(20);
}

// Clicks the export button and waits for the export to end; the longest gap of a 10 ms timer meanwhile.
qint64 run_export(MainWindow& window, Check& check) {
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        worst = std::max(worst, clock.elapsed() - last);
        last = clock.elapsed();
    });
    clock.start();
    beat.start(10);
    SelfCheckContext::click(window.export_page().export_button);
    check.expect(window.is_busy(), QStringLiteral("the export did not start"));
    const bool ended = SelfCheckContext::wait_for([&] { return !window.is_busy() && !window.read_running(); },
                                                  EXPORT_TIMEOUT_MS);
    check.expect(ended, QStringLiteral("the export did not end in time"));
    return worst;
}

// The purchases in their packet order, as the workbook lists them.
std::vector<Receipt> packet_purchases(const std::vector<Receipt>& records) {
    std::vector<Receipt> purchases;
    for (const Receipt& record : records)
        if (is_purchase(record) && record.confirmed && !record.ignored) purchases.push_back(record);
    std::sort(purchases.begin(), purchases.end(),
              [](const Receipt& a, const Receipt& b) { return a.date < b.date; });
    return purchases;
}

// Each purchase in its row of the workbook: company in B, total in E.
void expect_rows(Check& check, const fs::path& workbook, const std::vector<Receipt>& purchases) {
    const auto values = workbook_values(workbook);
    const std::map<QString, QString>& cells = values.first;
    auto cell = [&cells](const QString& ref) {
        const auto found = cells.find(ref);
        return found == cells.end() ? QString() : found->second;
    };
    for (size_t i = 0; i < purchases.size(); ++i) {
        const QString row = QString::number(22 + i);
        const QString company = cell(QStringLiteral("B") + row);
        const QString total = cell(QStringLiteral("E") + row);
        check.expect(
            company == purchases[i].company && !total.isEmpty() && money(total) == money(purchases[i].total),
            QStringLiteral("workbook row %1 holds %2 %3").arg(row, company, total));
    }
    check.expect(cell(QStringLiteral("A%1").arg(22 + purchases.size())).isEmpty(),
                 QStringLiteral("the workbook holds more rows than purchases"));
}

struct Family {
    fs::path workbook, invoices, bank, archive;
};

Family family(const MainWindow& window) {
    const QString prefix =
        QStringLiteral("USA-") +
        window.setup_page().profile_fields.value(QStringLiteral("last_name"))->text().trimmed() +
        QStringLiteral("-VAT-JULY2024-");
    const fs::path output = window.session().store->output;
    return {output / to_path(prefix + "VAT-Form1.xlsx"), output / to_path(prefix + "Invoices1.pdf"),
            output / to_path(prefix + "BankStatement1.pdf"),
            window.session().store->work / DATA_FOLDER / "packets" / to_path(prefix + "VAT-Form1.zip")};
}

// The files a packet of these purchases is made of: the BankStatement PDF only when a bank row pays one.
std::vector<fs::path> expected_files(MainWindow& window, const Family& files,
                                     const std::vector<Receipt>& purchases) {
    std::vector<fs::path> expected = {files.workbook, files.invoices, files.archive};
    for (const Receipt& purchase : purchases) {
        const Receipt* evidence =
            purchase.pair_id.isEmpty() ? nullptr : window.session().find(purchase.pair_id);
        if (evidence && SelfCheckContext::field(*evidence, "kind") == QStringLiteral("bank")) {
            expected.push_back(files.bank);
            break;
        }
    }
    return expected;
}

}  // namespace

void check_export(SelfCheckContext& ctx, Check& check) {
    MainWindow& window = ctx.window;
    confirm_directly(window, check);
    enter_export_tab(window);
    const std::vector<Receipt> purchases = packet_purchases(window.session().receipts);
    if (!check.expect(!purchases.empty(), QStringLiteral("no confirmed purchase"))) return;
    check.expect(window.export_page().export_button->isEnabled(),
                 QStringLiteral("export disabled: ") + window.export_page().export_summary->toPlainText());
    const size_t boxes = ctx.prompts.boxes.size();
    const qint64 gap = run_export(window, check);
    for (size_t i = boxes; i < ctx.prompts.boxes.size(); ++i)
        check.expect(false, ctx.prompts.boxes[i].title + QStringLiteral(": ") + ctx.prompts.boxes[i].text);
    check.expect(gap < 1000, QStringLiteral("the window did not answer for %1 ms").arg(gap));
    check.notes << QStringLiteral("longest timer gap while exporting %1 ms").arg(gap);

    const Family files = family(window);
    for (const fs::path& file : expected_files(window, files, purchases))
        check.expect(fs::is_regular_file(file), QStringLiteral("missing ") + path_text(file.filename()));
    if (fs::is_regular_file(files.workbook)) expect_rows(check, files.workbook, purchases);
    if (fs::is_regular_file(files.bank)) check_bank_pdf_masks(ctx, check, files.bank);
    check.expect(window.export_page().export_summary->toPlainText().startsWith(
                     QStringLiteral("Created successfully:")),
                 QStringLiteral("summary: ") + window.export_page().export_summary->toPlainText());
    for (const Receipt& purchase : purchases) {
        const Receipt* now = window.session().find(purchase.id);
        check.expect(now && now->exported, purchase.company + QStringLiteral(" is not marked exported"));
        const Receipt* evidence =
            purchase.pair_id.isEmpty() ? nullptr : window.session().find(purchase.pair_id);
        check.expect(!evidence || evidence->exported, QStringLiteral("the evidence of ") + purchase.company +
                                                          QStringLiteral(" is not marked exported"));
    }
    const Json saved = ctx.saved_session();
    check.expect(saved.is_object() && saved.contains("packet_assignments") &&
                     saved["packet_assignments"].size() == purchases.size(),
                 QStringLiteral("the packet assignments were not saved"));
    check.notes << QStringLiteral("%1 purchase(s) exported").arg(purchases.size());
}

void check_revision(SelfCheckContext& ctx, Check& check) {
    MainWindow& window = ctx.window;
    enter_export_tab(window);
    const Family files = family(window);
    QListWidget* list = window.export_page().completed_choice;
    const auto found = list->findItems(path_text(files.workbook.filename()), Qt::MatchExactly);
    if (!check.expect(found.size() == 1, QStringLiteral("the packet is not listed"))) return;
    const QRect place = list->visualItemRect(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    check.expect(list->currentItem() == found[0], QStringLiteral("the packet could not be selected"));

    const std::string main_session = file_bytes(window.session().store->session_file);
    std::vector<Json> main_records;
    for (const Receipt& record : window.session().receipts)
        main_records.push_back(record.to_dict());
    const std::string old_workbook = file_bytes(files.workbook);

    const size_t boxes = ctx.prompts.boxes.size();
    SelfCheckContext::click(window.export_page().completed_review);
    const bool opened =
        SelfCheckContext::wait_for([&] { return window.revision_window() != nullptr; }, 300000);
    for (size_t i = boxes; i < ctx.prompts.boxes.size(); ++i)
        check.expect(false, ctx.prompts.boxes[i].title + QStringLiteral(": ") + ctx.prompts.boxes[i].text);
    if (!check.expect(opened, QStringLiteral("the revision window did not open"))) return;
    MainWindow& revision = *window.revision_window();
    QTest::qWait(50);
    check.expect(revision.windowTitle().endsWith(QString::fromStdString(files.workbook.stem().string())),
                 QStringLiteral("revision window title: ") + revision.windowTitle());

    // One field changed in the revision through its review page: the earliest purchase's company, then
    // confirmed again with "Confirm and next".
    const Receipt* changed = nullptr;
    for (const Receipt& record : revision.session().receipts)
        if (is_purchase(record) && !record.ignored && (!changed || record.date < changed->date))
            changed = &record;
    if (!check.expect(changed, QStringLiteral("the revision holds no purchase"))) return;
    const QString changed_id = changed->id;
    ReviewPage& page = revision.review_page();
    revision.show_tab(Tab::Review);
    page.filter->setCurrentIndex(0);
    if (!check.expect(click_row(page, changed_id),
                      QStringLiteral("the revised purchase could not be selected")))
        return;
    type_into(page.fields.value(QStringLiteral("company")), REVISED_COMPANY);
    // A reopened packet is confirmed afresh, purchase by purchase.
    QStringList to_confirm;
    for (const Receipt& record : revision.session().receipts)
        if (is_purchase(record) && !record.ignored && !record.confirmed) to_confirm << record.id;
    for (const QString& id : to_confirm)
        if (check.expect(click_row(page, id), QStringLiteral("a revised purchase could not be selected")))
            SelfCheckContext::click(page.confirm_button);
    const Receipt* revised_record = revision.session().find(changed_id);
    check.expect(revised_record && revised_record->company == REVISED_COMPANY && revised_record->confirmed,
                 QStringLiteral("the revised company was not saved and confirmed"));
    confirm_directly(revision, check);
    // Reopening clears the packet's approvals: its bank page is approved again in the revision window.
    if (approve_bank_pages(ctx, revision, check))
        check.notes << QStringLiteral("bank page approved again in the revision window");
    const std::vector<Receipt> revised = packet_purchases(revision.session().receipts);
    enter_export_tab(revision);
    save_screenshot(ctx, revision, QStringLiteral("revision-window.png"));
    check.expect(revision.export_page().export_button->text() == QStringLiteral("Regenerate output files"),
                 QStringLiteral("revision button: ") + revision.export_page().export_button->text());
    const size_t boxes_before_export = ctx.prompts.boxes.size();
    run_export(revision, check);
    for (size_t i = boxes_before_export; i < ctx.prompts.boxes.size(); ++i)
        check.expect(false, ctx.prompts.boxes[i].title + QStringLiteral(": ") + ctx.prompts.boxes[i].text);

    for (const fs::path& file : expected_files(revision, files, revised))
        check.expect(fs::is_regular_file(old_path(file, 1)),
                     QStringLiteral("no backup ") + path_text(old_path(file, 1).filename()));
    check.expect(file_bytes(old_path(files.workbook, 1)) == old_workbook,
                 QStringLiteral("the workbook backup differs from the earlier workbook"));
    if (fs::is_regular_file(files.workbook)) expect_rows(check, files.workbook, revised);
    check.expect(file_bytes(window.session().store->session_file) == main_session,
                 QStringLiteral("the main session file changed"));
    bool same = window.session().receipts.size() == main_records.size();
    for (size_t i = 0; same && i < main_records.size(); ++i)
        same = window.session().receipts[i].to_dict() == main_records[i];
    check.expect(same, QStringLiteral("the main window's records changed"));
    check.expect(revision.close(), QStringLiteral("the revision window did not close"));
}

}  // namespace pellory

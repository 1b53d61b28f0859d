// Self-check steps for the traps a user's month ran into: a wheel or an arrow key over the closed evidence
// list, a copy completed with another purchase's invoice number, and the review page after reopening.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <fstream>

#include "selfcheck/self_check_steps.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"

namespace pellory {

namespace {

std::string session_bytes(SelfCheckContext& ctx) {
    std::ifstream in(ctx.window.session().store->session_file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The purchase whose evidence list shows a paired slip or bank row, preferring an unconfirmed one.
const Receipt* paired_purchase(SelfCheckContext& ctx) {
    const Receipt* found = nullptr;
    for (const Receipt& r : ctx.window.session().receipts)
        if (is_active_purchase(r) && is_paired(r) && (!found || (found->confirmed && !r.confirmed)))
            found = &r;
    return found;
}

QString status_of(ReviewPage& page, const QString& id) {
    const int row = static_cast<int>(page.table_ids().indexOf(id));
    QTableWidgetItem* item = row < 0 ? nullptr : page.table->item(row, 0);
    return item ? item->text() : QString();
}

}  // namespace

void check_evidence_wheel(SelfCheckContext& ctx, Check& check) {
    ctx.window.show_tab(Tab::Review);
    ReviewPage& page = ctx.window.review_page();
    page.filter->setCurrentIndex(0);
    const Receipt* purchase = paired_purchase(ctx);
    if (!check.expect(purchase, QStringLiteral("no paired purchase to scroll over"))) return;
    const QString id = purchase->id, evidence = purchase->pair_id;
    if (!check.expect(click_row(page, id), QStringLiteral("the paired purchase could not be selected")))
        return;
    QComboBox* list = page.evidence_list;
    if (!check.expect(list->isVisible() && list->count() > 2,
                      QStringLiteral("the evidence list offers no other evidence")))
        return;
    page.detail_scroll->ensureWidgetVisible(list);
    const std::string before = session_bytes(ctx);
    const int index = list->currentIndex();
    QScrollBar* bar = page.detail_scroll->verticalScrollBar();
    const int scrolled = bar->value();

    // Notches of the wheel over the closed list, both ways, as a user scrolling the page makes them.
    const QPointF inside(list->width() / 2.0, list->height() / 2.0);
    for (int notch : {-120, -120, 120, -120, 120, 120, 120}) {
        QWheelEvent wheel(inside, list->mapToGlobal(inside), QPoint(), QPoint(0, notch), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &wheel);
        QTest::qWait(5);
    }
    // Arrow, paging and letter keys with the closed list in focus.
    list->setFocus();
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End, Qt::Key_B})
        QTest::keyClick(list, key);
    check.expect(list->currentIndex() == index, QStringLiteral("the closed list changed its entry"));
    const Receipt* after = ctx.window.session().find(id);
    check.expect(after && after->pair_id == evidence, QStringLiteral("the purchase was paired again"));
    check.expect(session_bytes(ctx) == before, QStringLiteral("a pairing changed in session.json"));
    if (bar->value() != scrolled) check.notes << QStringLiteral("the wheel scrolled the page");
    page.detail_scroll->ensureWidgetVisible(list);
}

void check_duplicate_edit(SelfCheckContext& ctx, Check& check) {
    ctx.window.show_tab(Tab::Review);
    ReviewPage& page = ctx.window.review_page();
    page.filter->setCurrentIndex(0);
    // A second photograph of a confirmed receipt whose invoice number could not be read, as a read leaves it.
    const Receipt* original = nullptr;
    for (const Receipt& r : ctx.window.session().receipts)
        if (is_active_purchase(r) && r.confirmed && !r.invoice.trimmed().isEmpty()) original = &r;
    if (!check.expect(original, QStringLiteral("no confirmed purchase to copy"))) return;
    Receipt copy = *original;
    copy.id = Receipt::new_id();
    copy.source = QStringLiteral("second-photo.jpg");
    copy.source_path.clear();
    copy.invoice.clear();
    copy.confirmed = false;
    copy.duplicate_of.clear();
    copy.pairing = Pairing::UseAlone;
    copy.pair_id.clear();
    copy.pair_origin = PairOrigin::Manual;
    copy.pair_confidence = PairConfidence::None;
    copy.pair_reason.clear();
    copy.total = copy.total + QStringLiteral("9");  // misread, so that nothing marks it yet
    const QString original_id = original->id, invoice = original->invoice, total = original->total;
    ctx.window.session().receipts.push_back(copy);
    ctx.window.session().commit();
    page.refresh();
    ctx.restart_stall_meter();

    if (!check.expect(click_row(page, copy.id), QStringLiteral("the copy could not be selected"))) return;
    check.expect(status_of(page, copy.id) != QStringLiteral("Duplicate?"),
                 QStringLiteral("the copy was marked before it was completed"));
    type_into(page.fields.value(QStringLiteral("total")), total);
    type_into(page.fields.value(QStringLiteral("invoice")), invoice);
    const Json saved = saved_record(ctx, copy.id);
    check.expect(saved.value("duplicate_of", std::string()) == original_id.toStdString(),
                 QStringLiteral("the completed copy was not marked a duplicate"));
    check.expect(status_of(page, copy.id) == QStringLiteral("Duplicate?"),
                 QStringLiteral("status: ") + status_of(page, copy.id));
    check.expect(page.selected == copy.id && page.duplicate_button->isVisible(),
                 QStringLiteral("\"This is a separate purchase\" is not offered"));
    const size_t boxes = ctx.prompts.boxes.size();
    SelfCheckContext::click(page.confirm_button);
    check.expect(ctx.prompts.boxes.size() == boxes + 1 &&
                     ctx.prompts.boxes.back().title == QStringLiteral("Check these details"),
                 QStringLiteral("the duplicate was confirmed without a word"));
    check.expect(!saved_record(ctx, copy.id).value("confirmed", true),
                 QStringLiteral("the duplicate was confirmed"));

    // The export refuses while the copy is in; ignored, the month is ready again.
    ctx.window.show_tab(Tab::Export);
    QTest::qWait(20);
    ExportPage& exports = ctx.window.export_page();
    check.expect(!exports.export_button->isEnabled(), QStringLiteral("the export does not refuse the copy"));
    check.notes << QStringLiteral("export page: ") +
                       exports.export_summary->toPlainText().section('\n', 0, 0);
    QTest::qWait(50);
    save_screenshot(ctx, ctx.window, QStringLiteral("duplicate-edit-export.png"));
    ctx.window.show_tab(Tab::Review);
    if (!check.expect(click_row(page, copy.id), QStringLiteral("the copy could not be selected again")))
        return;
    SelfCheckContext::click(page.ignore_button);
    check.expect(saved_record(ctx, copy.id).value("ignored", false),
                 QStringLiteral("the copy was not ignored"));
    click_row(page, copy.id);
}

void check_reopen_review(SelfCheckContext& ctx, Check& check) {
    MainWindow& window = ctx.window;
    QStringList exported;
    for (const Receipt& r : window.session().receipts)
        if (is_purchase(r) && r.exported && !r.ignored) exported << r.id;
    if (!check.expect(!exported.isEmpty(), QStringLiteral("nothing was exported to reopen"))) return;
    // The user looked at the exported purchases before, and goes back to review from the export page.
    window.show_tab(Tab::Export);
    ReviewPage& page = window.review_page();
    page.filter->setCurrentIndex(static_cast<int>(REVIEW_FILTERS.indexOf(QStringLiteral("Exported"))));
    QTest::qWait(20);
    SelfCheckContext::click(window.export_page().back_review_button);
    check.expect(tabs_of(window).currentIndex() == 1, QStringLiteral("the review page did not open"));
    check.expect(page.filter->currentText() == QStringLiteral("All items"),
                 QStringLiteral("filter: ") + page.filter->currentText());
    const QStringList shown = page.table_ids();
    for (const QString& id : exported)
        check.expect(shown.contains(id), QStringLiteral("a reopened purchase is not listed"));
    check.expect(page.summary->text() != QStringLiteral("0 of 0 purchases ready"),
                 QStringLiteral("summary: ") + page.summary->text());
    check.notes << page.summary->text();
}

}  // namespace pellory

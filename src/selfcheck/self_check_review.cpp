// Self-check steps of the review page and its payment-evidence picker, driven through the real widgets.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include "core/platform_support.h"
#include "selfcheck/self_check_steps.h"
#include "ui/card_picker.h"
#include "ui/main_window.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

const Receipt* find_record(SelfCheckContext& ctx, const QString& kind, const QString& total) {
    for (const Receipt& record : ctx.window.session().receipts)
        if (SelfCheckContext::field(record, "kind") == kind && record.total == total) return &record;
    return nullptr;
}

bool saved_flag(SelfCheckContext& ctx, const QString& id, const char* key) {
    const Json record = saved_record(ctx, id);
    return record.is_object() && record.value(key, false);
}

std::string session_bytes(SelfCheckContext& ctx) {
    std::ifstream in(ctx.window.session().store->session_file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Corrects, through the fields, whatever local reading left for the user to fill in.
void fill_missing(SelfCheckContext& ctx, Check& check, ReviewPage& page, const ExpectedRecord& expected) {
    Receipt* r = page.current();
    if (!r) return;
    auto fix = [&](const char* key, const QString& value) {
        check.notes
            << QStringLiteral("%1 %2 corrected to %3").arg(expected.total, QString::fromUtf8(key), value);
        type_into(page.fields.value(QString::fromUtf8(key)), value);
        r = page.current();
    };
    if (r->company.trimmed().isEmpty()) fix("company", QStringLiteral("Self Check OÜ"));
    if (r->invoice.trimmed().isEmpty()) fix("invoice", QStringLiteral("SC-") + expected.total);
    if (!valid_iso_date(r->date)) fix("date", expected.date);
    const bool amounts = parse_money(r->total) && parse_money(r->vat);
    if (!amounts || r->total != expected.total) {
        fix("total", expected.total);
        fix("vat", QStringLiteral("1.00"));
    }
    (void)ctx;
}

// Confirms the selected purchase with "Confirm and next"; true when it was saved confirmed.
bool confirm_selected(SelfCheckContext& ctx, Check& check, ReviewPage& page) {
    const QString id = page.selected;
    const size_t boxes = ctx.prompts.boxes.size();
    SelfCheckContext::click(page.confirm_button);
    if (ctx.prompts.boxes.size() > boxes)
        check.expect(false, QStringLiteral("confirm refused: ") + ctx.prompts.boxes.back().text);
    return check.expect(saved_flag(ctx, id, "confirmed"), QStringLiteral("a confirmation was not saved"));
}

}  // namespace

Json saved_record(SelfCheckContext& ctx, const QString& id) {
    const Json saved = ctx.saved_session();
    if (!saved.is_object() || !saved.contains("receipts") || !saved["receipts"].is_array()) return Json();
    for (const Json& record : saved["receipts"])
        if (record.value("id", std::string()) == id.toStdString()) return record;
    return Json();
}

bool click_row(ReviewPage& page, const QString& id) {
    if (page.filter->currentIndex() != 0) page.filter->setCurrentIndex(0);
    const int row = static_cast<int>(page.table_ids().indexOf(id));
    if (row < 0) return false;
    page.table->scrollToItem(page.table->item(row, 1));
    const QRect cell = page.table->visualItemRect(page.table->item(row, 1));
    QTest::mouseClick(page.table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    return page.selected == id;
}

void type_into(QLineEdit* field, const QString& value) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, value);
    QTest::keyClick(field, Qt::Key_Return);
}

void check_review(SelfCheckContext& ctx, Check& check) {
    ctx.window.show_tab(Tab::Review);
    QTest::qWait(20);
    ReviewPage& page = ctx.window.review_page();
    page.filter->setCurrentIndex(0);
    const ExpectedRecord* cafe_expected = nullptr;
    const ExpectedRecord* books_expected = nullptr;
    const ExpectedRecord* invoice_expected = nullptr;
    for (const ExpectedRecord& expected : ctx.docs.expected) {
        if (expected.kind != QStringLiteral("purchase")) continue;
        if (!cafe_expected)
            cafe_expected = &expected;
        else if (!books_expected)
            books_expected = &expected;
        else
            invoice_expected = &expected;
    }
    if (!check.expect(cafe_expected && books_expected && invoice_expected,
                      QStringLiteral("documents missing")))
        return;
    const Receipt* cafe = find_record(ctx, QStringLiteral("purchase"), cafe_expected->total);
    const Receipt* books = find_record(ctx, QStringLiteral("purchase"), books_expected->total);
    const Receipt* invoice = find_record(ctx, QStringLiteral("purchase"), invoice_expected->total);
    if (!check.expect(cafe && books && invoice, QStringLiteral("a purchase was not read"))) return;
    const QString cafe_id = cafe->id, books_id = books->id, invoice_id = invoice->id;
    const QString slip_id = cafe->pair_id, bank_id = books->pair_id;
    check.expect(!page.table_ids().contains(slip_id), QStringLiteral("the paired slip has a row of its own"));

    // A field corrected through its line edit is saved at once.
    if (!check.expect(click_row(page, invoice_id), QStringLiteral("the invoice row could not be selected")))
        return;
    type_into(page.fields.value(QStringLiteral("invoice")), QStringLiteral("SC-INV-7"));
    const Json edited = saved_record(ctx, invoice_id);
    check.expect(edited.is_object() && edited.value("invoice", std::string()) == "SC-INV-7",
                 QStringLiteral("the corrected invoice number was not saved"));

    // Ignored, then restored from the Ignored filter.
    SelfCheckContext::click(page.ignore_button);
    check.expect(saved_flag(ctx, invoice_id, "ignored"), QStringLiteral("the ignored item was not saved"));
    page.filter->setCurrentIndex(static_cast<int>(REVIEW_FILTERS.indexOf(QStringLiteral("Ignored"))));
    check.expect(click_row(page, invoice_id) && page.ignore_button->text() == QStringLiteral("Restore item"),
                 QStringLiteral("the ignored item is not offered for restoring"));
    SelfCheckContext::click(page.ignore_button);
    check.expect(!saved_flag(ctx, invoice_id, "ignored"), QStringLiteral("the item was not restored"));
    page.filter->setCurrentIndex(0);

    // The preselected card and bank pairs confirmed with "Confirm and next".
    for (const auto& [id, expected, evidence] :
         {std::tuple{cafe_id, cafe_expected, slip_id}, std::tuple{books_id, books_expected, bank_id}}) {
        if (!check.expect(click_row(page, id), QStringLiteral("a purchase row could not be selected")))
            continue;
        check.expect(page.proof_buttons.value(QStringLiteral("paired"))->isChecked(),
                     QStringLiteral("\"Match payment evidence\" is not checked"));
        fill_missing(ctx, check, page, *expected);
        if (confirm_selected(ctx, check, page)) {
            const Json saved = saved_record(ctx, id);
            check.expect(saved.value("pair_id", std::string()) == evidence.toStdString(),
                         QStringLiteral("the preselected pair was not kept"));
        }
    }
    // The monthly invoice has no slip: it is used without one.
    if (check.expect(click_row(page, invoice_id), QStringLiteral("the invoice row could not be selected"))) {
        SelfCheckContext::click(page.proof_buttons.value(QStringLiteral("use_alone")));
        fill_missing(ctx, check, page, *invoice_expected);
        confirm_selected(ctx, check, page);
    }
    // Purchases read by an earlier step beyond the drawn documents stay unconfirmed; the three are ready.
    check.expect(page.summary->text().startsWith(QStringLiteral("3 of ")),
                 QStringLiteral("summary: ") + page.summary->text());
}

void check_card_picker(SelfCheckContext& ctx, Check& check) {
    ctx.window.show_tab(Tab::Review);
    ReviewPage& page = ctx.window.review_page();
    CardPicker& picker = *page.picker;
    page.filter->setCurrentIndex(0);
    const ExpectedRecord& cafe_expected = ctx.docs.expected[0];
    const Receipt* cafe = find_record(ctx, QStringLiteral("purchase"), cafe_expected.total);
    if (!check.expect(cafe && !cafe->pair_id.isEmpty(), QStringLiteral("the cafe purchase is not paired")))
        return;
    const QString cafe_id = cafe->id, slip_id = cafe->pair_id;
    if (!check.expect(click_row(page, cafe_id), QStringLiteral("the cafe row could not be selected"))) return;

    // Released through the preview's unpair button: the purchase is unpaired and the slip free.
    check.expect(picker.unpair_button->isVisible(), QStringLiteral("the unpair button is not offered"));
    SelfCheckContext::click(picker.unpair_button);
    const Json released = saved_record(ctx, cafe_id);
    check.expect(
        released.value("pairing", std::string()) == "unresolved" && released.value("pairing_cleared", false),
        QStringLiteral("the slip was not released"));
    check.expect(picker.can_browse, QStringLiteral("the empty preview cannot be browsed"));

    const QRect geometry = ctx.window.geometry();
    const Qt::WindowStates state = ctx.window.windowState();
    const std::string before = session_bytes(ctx);
    auto open_and_search = [&] {
        QTest::mouseClick(&picker, Qt::LeftButton, Qt::NoModifier, picker.rect().center());
        check.expect(picker.browsing && ctx.window.workspace_stack().currentWidget() == page.picker_workspace,
                     QStringLiteral("the picker did not open full screen"));
        QTest::keyClicks(picker.search, cafe_expected.total);
        check.expect(picker.cards.size() == 1 && picker.current_id() == slip_id,
                     QStringLiteral("the search did not leave the one slip"));
    };
    open_and_search();
    QTest::qWait(50);
    save_screenshot(ctx, ctx.window, QStringLiteral("card-picker-open.png"));

    SelfCheckContext::click(picker.cancel_button);
    check.expect(!picker.browsing &&
                     ctx.window.workspace_stack().currentWidget() == ctx.window.workspace_stack().widget(0),
                 QStringLiteral("Cancel did not close the picker"));
    check.expect(ctx.window.windowState() == state && ctx.window.geometry() == geometry,
                 QStringLiteral("the window did not return to its size"));
    check.expect(session_bytes(ctx) == before, QStringLiteral("Cancel changed session.json"));

    open_and_search();
    SelfCheckContext::click(picker.select_button);
    const Json paired = saved_record(ctx, cafe_id);
    check.expect(paired.value("pair_id", std::string()) == slip_id.toStdString() &&
                     paired.value("pair_origin", std::string()) == "manual",
                 QStringLiteral("Select did not pair the slip"));
    check.expect(!picker.browsing &&
                     picker.path == find_record(ctx, QStringLiteral("card"), cafe_expected.total)->image,
                 QStringLiteral("the preview does not show the chosen slip"));
    fill_missing(ctx, check, page, cafe_expected);
    confirm_selected(ctx, check, page);
}

}  // namespace pellory

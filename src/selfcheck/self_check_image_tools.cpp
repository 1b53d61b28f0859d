// Self-check steps of the image tools and the crop outline editor, driven through the real buttons, tabs and
// canvas of their windows.

#include <QComboBox>
#include <QDialog>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "core/platform_support.h"
#include "selfcheck/self_check_steps.h"
#include "ui/crop_dialog.h"
#include "ui/image_panel.h"
#include "ui/image_tools.h"
#include "ui/main_window.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

constexpr int TOOL_TIMEOUT_MS = 60000;
constexpr int READ_TIMEOUT_MS = 300000;

std::string file_bytes(const QString& path) {
    std::ifstream in(to_path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Receipt* purchase_of(SelfCheckContext& ctx, const QString& total) {
    for (Receipt& record : ctx.window.session().receipts)
        if (is_purchase(record) && !record.ignored && record.total == total) return &record;
    return nullptr;
}

QPushButton* tool(ReviewPage& page, const QString& side, const char* action) {
    return page.image_buttons[side][QString::fromUtf8(action)];
}

// Clicks a tool button and waits until its background work is over.
bool run_tool(ReviewPage& page, const QString& side, const char* action) {
    QPushButton* target = tool(page, side, action);
    if (!target->isEnabled()) return false;
    SelfCheckContext::click(target);
    return SelfCheckContext::wait_for([&] { return !page.tools->working(); }, TOOL_TIMEOUT_MS);
}

// While the returned timer lives, `act` runs once on the first visible dialog `find` gives.
std::unique_ptr<QTimer> when_open(std::function<QDialog*()> find, std::function<void(QDialog&)> act) {
    auto timer = std::make_unique<QTimer>();
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, find = std::move(find), act = std::move(act)] {
        QDialog* dialog = find();
        if (!dialog || !dialog->isVisible()) return;
        raw->stop();
        act(*dialog);
    });
    timer->start(10);
    return timer;
}

template <typename T>
T* child_with_text(QWidget& parent, const QString& text) {
    for (T* widget : parent.findChildren<T*>())
        if (widget->text() == text) return widget;
    return nullptr;
}

// Confirms the selected purchase again after its image changed.
void confirm_again(SelfCheckContext& ctx, Check& check, ReviewPage& page, const QString& id) {
    if (!click_row(page, id)) return;
    SelfCheckContext::click(page.confirm_button);
    check.expect(saved_record(ctx, id).value("confirmed", false),
                 QStringLiteral("the purchase could not be confirmed again"));
}

// Saves a picture of a window once its image panels have their images.
void save_screen(SelfCheckContext& ctx, QWidget& widget, const char* name) {
    SelfCheckContext::wait_for(
        [&] {
            for (const ImagePanel* panel : widget.findChildren<ImagePanel*>())
                if (panel->loading()) return false;
            return true;
        },
        TOOL_TIMEOUT_MS);
    QTest::qWait(20);
    save_screenshot(ctx, widget, QString::fromLatin1(name));
}

}  // namespace

void check_image_tools(SelfCheckContext& ctx, Check& check) {
    ctx.window.show_tab(Tab::Review);
    ReviewPage& page = ctx.window.review_page();
    Receipt* cafe = purchase_of(ctx, ctx.docs.expected[0].total);
    if (!check.expect(cafe && cafe->confirmed, QStringLiteral("no confirmed cafe purchase"))) return;
    const QString cafe_id = cafe->id, old_image = cafe->image, source = cafe->source_path;
    const std::string source_before = file_bytes(source);
    if (!check.expect(click_row(page, cafe_id), QStringLiteral("the cafe row could not be selected"))) return;
    ctx.restart_stall_meter();

    // A quarter turn: a new cache image, the confirmation withdrawn, the photo untouched.
    check.expect(run_tool(page, RECEIPT_SIDE, "rotate"), QStringLiteral("Rotate did not finish"));
    cafe = ctx.window.session().find(cafe_id);
    const QString turned = cafe ? cafe->image : QString();
    check.expect(turned != old_image && to_path(turned).parent_path() == ctx.window.session().store->cache,
                 QStringLiteral("the rotated image is not a new cache image"));
    check.expect(!saved_record(ctx, cafe_id).value("confirmed", true),
                 QStringLiteral("the confirmation was not withdrawn"));
    check.expect(!source_before.empty() && file_bytes(source) == source_before,
                 QStringLiteral("the source photo changed"));
    check.expect(QImageReader(turned).size().width() == QImageReader(old_image).size().height(),
                 QStringLiteral("the image was not turned a quarter"));

    // Turned back in the pages window with "Rotate selected page right".
    auto back =
        when_open([&] { return page.tools->pages_dialog.data(); },
                  [&](QDialog& dialog) {
                      SelfCheckContext::click(
                          child_with_text<QPushButton>(dialog, QStringLiteral("Rotate selected page right")));
                      SelfCheckContext::wait_for([&] { return !page.tools->working(); }, TOOL_TIMEOUT_MS);
                      save_screen(ctx, dialog, "image-tools-pages.png");
                      dialog.reject();
                  });
    SelfCheckContext::click(tool(page, RECEIPT_SIDE, "pages"));
    cafe = ctx.window.session().find(cafe_id);
    check.expect(
        cafe && QImageReader(cafe->image).size() == QImageReader(old_image).size() && cafe->image != turned,
        QStringLiteral("the page was not turned back"));
    confirm_again(ctx, check, page, cafe_id);

    // The monthly invoice's second page detached in the pages window, then attached again.
    Receipt* invoice = purchase_of(ctx, ctx.docs.expected[2].total);
    if (!check.expect(invoice, QStringLiteral("no monthly invoice"))) return;
    const QString invoice_id = invoice->id;
    const QStringList pages_before = invoice->images;
    const bool was_confirmed = invoice->confirmed;
    if (!check.expect(!pages_before.isEmpty(), QStringLiteral("the invoice has no continuation page")))
        return;
    if (!check.expect(click_row(page, invoice_id), QStringLiteral("the invoice row could not be selected")))
        return;
    auto detach = when_open([&] { return page.tools->pages_dialog.data(); },
                            [&](QDialog& dialog) {
                                auto* tabs = dialog.findChild<QTabWidget*>();
                                check.expect(tabs && tabs->count() == pages_before.size() + 1,
                                             QStringLiteral("the pages window does not show every page"));
                                if (tabs) tabs->setCurrentIndex(tabs->count() - 1);
                                SelfCheckContext::click(child_with_text<QPushButton>(
                                    dialog, QStringLiteral("Detach selected continuation page")));
                                if (dialog.isVisible()) dialog.reject();
                            });
    SelfCheckContext::click(tool(page, RECEIPT_SIDE, "pages"));
    invoice = ctx.window.session().find(invoice_id);
    const Receipt& detached = ctx.window.session().receipts.back();
    check.expect(invoice && invoice->images.size() == pages_before.size() - 1 && is_support(detached) &&
                     detached.image == pages_before.back(),
                 QStringLiteral("the continuation page was not detached"));
    const QString support_id = detached.id;

    auto attach =
        when_open([&] { return page.tools->attach_dialog.data(); },
                  [&](QDialog& dialog) {
                      save_screen(ctx, dialog, "image-tools-attach.png");
                      auto* list = dialog.findChild<QListWidget*>();
                      for (int row = 0; list && row < list->count(); ++row)
                          if (list->item(row)->data(Qt::UserRole).toString() == support_id)
                              list->setCurrentRow(row);
                      SelfCheckContext::click(child_with_text<QPushButton>(dialog, QStringLiteral("OK")));
                  });
    if (check.expect(click_row(page, invoice_id), QStringLiteral("the invoice row could not be selected")))
        SelfCheckContext::click(tool(page, RECEIPT_SIDE, "attach"));
    invoice = ctx.window.session().find(invoice_id);
    const Receipt* support = ctx.window.session().find(support_id);
    check.expect(invoice && invoice->images == pages_before && support && support->ignored,
                 QStringLiteral("the page was not attached again"));
    check.expect(!saved_record(ctx, invoice_id).value("confirmed", true),
                 QStringLiteral("attaching did not withdraw the confirmation"));
    if (was_confirmed) confirm_again(ctx, check, page, invoice_id);
    QTest::qWait(50);  // the page settles its layout before the step's screen is taken
}

void check_crop_outlines(SelfCheckContext& ctx, Check& check) {
    ctx.window.show_tab(Tab::Review);
    ReviewPage& page = ctx.window.review_page();
    Receipt* cafe = purchase_of(ctx, ctx.docs.expected[0].total);
    Receipt* books = purchase_of(ctx, ctx.docs.expected[1].total);
    if (!check.expect(cafe && books && cafe->original == books->original && valid_quad(cafe->crop_quad),
                      QStringLiteral("the two receipts of the photo have no shared page")))
        return;
    const Receipt cafe_before = *cafe, books_before = *books;
    const size_t count_before = ctx.window.session().receipts.size();
    if (!check.expect(click_row(page, cafe_before.id), QStringLiteral("the cafe row could not be selected")))
        return;
    ctx.restart_stall_meter();

    Quad dragged;
    bool read_ended = false;
    QStringList statuses;
    const QMetaObject::Connection reading =
        QObject::connect(&ctx.window, &MainWindow::read_done, [&read_ended] { read_ended = true; });
    const QMetaObject::Connection applied =
        QObject::connect(page.tools, &ImageTools::finished, [&] { statuses << ctx.window.status_text(); });
    auto edit = when_open(
        [&] { return static_cast<QDialog*>(page.tools->crop_dialog.data()); },
        [&](QDialog& shown) {
            auto& dialog = static_cast<CropDialog&>(shown);
            CropCanvas& canvas = *dialog.canvas;
            check.expect(
                canvas.regions.size() == 2 && canvas.selected >= 0 &&
                    canvas.regions[static_cast<size_t>(canvas.selected)].receipt_id == cafe_before.id,
                QStringLiteral("the editor does not open on the two receipts with the cafe selected"));
            if (canvas.selected < 0) {
                dialog.reject();
                return;
            }
            // The cafe's bottom-right corner pulled 12 pixels in, as a person drags it.
            const QPoint corner =
                canvas.points(canvas.regions[static_cast<size_t>(canvas.selected)].quad)[2].toPoint();
            QTest::mousePress(&canvas, Qt::LeftButton, {}, corner);
            QTest::mouseMove(&canvas, corner - QPoint(12, 12));
            QTest::mouseRelease(&canvas, Qt::LeftButton, {}, corner - QPoint(12, 12));
            dragged = canvas.regions[static_cast<size_t>(canvas.selected)].quad;
            // A third region drawn with "Add box" in the strip above the receipts.
            SelfCheckContext::click(dialog.add_button);
            const QPoint from(int(canvas.width() * 0.45), 4), to(int(canvas.width() * 0.6), 4 + 30);
            QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
            QTest::mouseMove(&canvas, to);
            QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
            check.expect(dialog.summary->text().startsWith(QStringLiteral("2 existing · 1 new · 0 removed.")),
                         QStringLiteral("summary: ") + dialog.summary->text());
            save_screen(ctx, dialog, "crop-outlines-dialog.png");
            SelfCheckContext::click(dialog.apply_button);
        });
    SelfCheckContext::click(tool(page, RECEIPT_SIDE, "crop"));
    check.expect(SelfCheckContext::wait_for([&] { return !edit->isActive() && !page.tools->working(); },
                                            TOOL_TIMEOUT_MS),
                 QStringLiteral("the crop editor did not open and apply"));
    QObject::disconnect(applied);
    check.expect(statuses.contains(QStringLiteral("Crops saved: 1 adjusted, 1 added, 0 moved to Ignored.")),
                 QStringLiteral("status: ") + statuses.join(QStringLiteral(" | ")));
    check.expect(
        SelfCheckContext::wait_for([&] { return read_ended && !ctx.window.read_running(); }, READ_TIMEOUT_MS),
        QStringLiteral("the new box was not read"));
    QObject::disconnect(reading);

    cafe = ctx.window.session().find(cafe_before.id);
    books = ctx.window.session().find(books_before.id);
    if (!check.expect(cafe && books, QStringLiteral("a receipt of the photo is gone"))) return;
    check.expect(cafe->image != cafe_before.image && cafe->crop_quad == dragged && !cafe->confirmed,
                 QStringLiteral("the dragged receipt was not cut again"));
    check.expect(cafe->invoice == cafe_before.invoice && cafe->pair_id == cafe_before.pair_id &&
                     cafe->total == cafe_before.total,
                 QStringLiteral("the dragged receipt lost its details or its payment link"));
    check.expect(books->image == books_before.image && books->crop_quad == books_before.crop_quad &&
                     books->confirmed == books_before.confirmed,
                 QStringLiteral("the other receipt changed"));
    const Receipt* added = nullptr;
    for (size_t i = count_before; i < ctx.window.session().receipts.size(); ++i)
        if (ctx.window.session().receipts[i].original == cafe_before.original)
            added = &ctx.window.session().receipts[i];
    check.expect(added && valid_quad(added->crop_quad), QStringLiteral("the added box gave no new record"));
    check.expect(saved_record(ctx, cafe_before.id).value("image", std::string()) == cafe->image.toStdString(),
                 QStringLiteral("the new crop was not saved"));

    // The extra region is only the table: it goes to Ignored, and the cafe is confirmed again.
    if (added) {
        const QString added_id = added->id;
        if (click_row(page, added_id)) SelfCheckContext::click(page.ignore_button);
        check.expect(saved_record(ctx, added_id).value("ignored", false),
                     QStringLiteral("the added record could not be ignored"));
    }
    confirm_again(ctx, check, page, cafe_before.id);
    QTest::qWait(50);
}

}  // namespace pellory

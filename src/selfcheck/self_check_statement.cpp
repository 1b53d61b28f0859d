// Self-check steps of the statement dialog: correcting the statement in its details (and cancelling a second
// time), approving the bank page of the packet from the third tab, proposing masks and approving them, and
// checking by pixels that the exported bank PDF is black where the masks are.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <optional>

#include "core/platform_support.h"
#include "io/pdf.h"
#include "selfcheck/self_check_steps.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/review_page.h"
#include "ui/statement_dialog.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

const QString CORRECTED_MERCHANT = QStringLiteral("BALTIC BOOKS OÜ");
// A statement-wide mask over the top right corner, and a packet mask low on the page (page fractions).
constexpr double WIDE_MASK[4] = {0.6, 0.02, 0.95, 0.08};
constexpr double PACKET_MASK[4] = {0.1, 0.8, 0.5, 0.86};

using Script = StatementScript;

void drag(StatementCanvas& canvas, const double (&box)[4]) {
    drag_on_canvas(canvas, box[0], box[1], box[2], box[3]);
}

// The purchase paid by a bank row, its transaction and the statement page.
struct BankPurchase {
    QString purchase, transaction, statement;
};
BankPurchase bank_purchase(MainWindow& window) {
    for (const Receipt& r : window.session().receipts) {
        if (SelfCheckContext::field(r, "kind") != QStringLiteral("purchase") || r.ignored ||
            r.pair_id.isEmpty())
            continue;
        const Receipt* t = window.session().find(r.pair_id);
        if (t && SelfCheckContext::field(*t, "kind") == QStringLiteral("bank"))
            return {r.id, t->id, t->statement_id};
    }
    return {};
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void save_screen(SelfCheckContext& ctx, QWidget& widget, const char* name) {
    save_screenshot(ctx, widget, QString::fromLatin1(name));
}

std::vector<Json> records_of(const MainWindow& window) {
    std::vector<Json> out;
    for (const Receipt& r : window.session().receipts)
        out.push_back(r.to_dict());
    return out;
}

// Expects the first page image of the bank PDF to be black at the centre of every mask and light on most of
// the rest. Runs on any thread: it touches no widget.
Check inspect_bank_pdf(const fs::path& pdf, const Boxes& masks) {
    Check check;
    try {
        const PdfDocument document(path_text(pdf));
        const std::vector<PdfImage> images = document.page(0).images();
        if (!check.expect(!images.empty(), QStringLiteral("the bank PDF holds no page image"))) return check;
        const QImage& image = images.front().image;
        for (const Box& box : masks) {
            const QColor centre = image.pixelColor(int((box[0] + box[2]) / 2 * image.width()),
                                                   int((box[1] + box[3]) / 2 * image.height()));
            check.expect(centre.red() < 40 && centre.green() < 40 && centre.blue() < 40,
                         QStringLiteral("the bank PDF is not black inside a mask"));
        }
        // The rest of the page is printed: most of it stays light.
        qint64 light = 0, all = 0;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7, ++all)
                light += qGray(image.pixel(x, y)) > 200;
        check.expect(all > 0 && light * 2 > all, QStringLiteral("the bank PDF page is mostly dark"));
        check.notes << QStringLiteral("%1 mask(s) black in the bank PDF").arg(masks.size());
    } catch (const std::exception& error) {
        check.expect(false,
                     QStringLiteral("the bank PDF could not be read: ") + QString::fromUtf8(error.what()));
    }
    return check;
}

}  // namespace

int drive_statement_dialogs(const std::function<void()>& open, const std::vector<StatementScript>& scripts,
                            int settle_ms) {
    size_t next = 0;
    bool running = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* found = qobject_cast<StatementDialog*>(QApplication::activeModalWidget());
        if (!found || running || !found->isVisible()) return;
        running = true;
        QPointer<StatementDialog> dialog(found);
        (void)QTest::qWaitForWindowExposed(dialog);
        // The page is decoded on a thread: the script starts once it shows.
        (void)QTest::qWaitFor(
            [&] {
                return !dialog || !dialog->isVisible() ||
                       (dialog->page_ready() && dialog->canvas->picture_current());
            },
            10000);
        if (!dialog || !dialog->isVisible()) {
            running = false;
            return;
        }
        QTest::qWait(settle_ms);
        if (next < scripts.size()) scripts[next](*dialog);
        ++next;
        if (dialog && dialog->isVisible()) dialog->reject();
        running = false;
    });
    timer.start();
    open();
    return static_cast<int>(next);
}

void drag_on_canvas(StatementCanvas& canvas, double x0, double y0, double x1, double y1) {
    const QPoint from = canvas.to_canvas(x0, y0), to = canvas.to_canvas(x1, y1);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(&canvas, (from + to) / 2);
    QTest::mouseMove(&canvas, to);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
}

void check_statement_review(SelfCheckContext& ctx, Check& check) {
    MainWindow& window = ctx.window;
    window.show_tab(Tab::Review);
    QTest::qWait(20);
    ReviewPage& page = window.review_page();
    page.filter->setCurrentIndex(0);
    const BankPurchase books = bank_purchase(window);
    if (!check.expect(!books.purchase.isEmpty(), QStringLiteral("no purchase is paid by a bank row"))) return;
    if (!check.expect(click_row(page, books.purchase),
                      QStringLiteral("the bank-paid purchase could not be selected")))
        return;
    check.expect(page.statement_button->isVisible() && page.statement_button->isEnabled(),
                 QStringLiteral("\"Statement details and redactions\" is not offered"));

    const size_t boxes = ctx.prompts.boxes.size();
    const int opened = drive_statement_dialogs(
        [&] { SelfCheckContext::click(page.statement_button); }, {[&](StatementDialog& d) {
            check.expect(d.windowTitle() == QStringLiteral("Statement details"),
                         QStringLiteral("title: ") + d.windowTitle());
            check.expect(d.current && d.current->id == books.transaction,
                         QStringLiteral("the paid row is not selected first"));
            type_into(d.merchant_edit, CORRECTED_MERCHANT);
            SelfCheckContext::click(d.mode_buttons.at(CanvasMode::Redact));
            drag(*d.canvas, WIDE_MASK);
            check.expect(d.statement.manual_redactions.size() == 1,
                         QStringLiteral("the drawn mask was not taken"));
            save_screen(ctx, d, "statement-details.png");
            SelfCheckContext::click(d.save_button);
        }});
    check.expect(opened == 1, QStringLiteral("the statement dialog did not open"));
    for (size_t i = boxes; i < ctx.prompts.boxes.size(); ++i)
        check.expect(false, ctx.prompts.boxes[i].title + QStringLiteral(": ") + ctx.prompts.boxes[i].text);

    const Receipt* transaction = window.session().find(books.transaction);
    const Receipt* statement = window.session().find(books.statement);
    check.expect(transaction && transaction->company == CORRECTED_MERCHANT,
                 QStringLiteral("the corrected merchant was not taken in"));
    check.expect(statement && statement->manual_redactions.size() == 1,
                 QStringLiteral("the statement-wide mask was not taken in"));
    const Json saved = ctx.saved_session();
    bool saved_mask = false;
    if (saved.is_object() && saved.contains("receipts"))
        for (const Json& r : saved["receipts"])
            if (r.value("id", std::string()) == books.statement.toStdString())
                saved_mask = r.contains("manual_redactions") && r["manual_redactions"].size() == 1;
    check.expect(saved_mask, QStringLiteral("the mask was not saved"));
    // The transaction now reads differently: its purchase is confirmed again by the user.
    const Receipt* purchase = window.session().find(books.purchase);
    check.expect(purchase && !purchase->confirmed,
                 QStringLiteral("the purchase kept its confirmation after its transaction changed"));
    if (click_row(page, books.purchase)) {
        SelfCheckContext::click(page.confirm_button);
        purchase = window.session().find(books.purchase);
        check.expect(purchase && purchase->confirmed,
                     QStringLiteral("the purchase could not be confirmed again"));
    }

    // A second opening, cancelled after changes: nothing changes.
    check.expect(click_row(page, books.purchase), QStringLiteral("the purchase could not be selected again"));
    const std::string before_file = file_bytes(window.session().store->session_file);
    const std::vector<Json> before = records_of(window);
    drive_statement_dialogs(
        [&] { SelfCheckContext::click(page.statement_button); }, {[&](StatementDialog& d) {
            type_into(d.merchant_edit, QStringLiteral("SHOULD NOT STAY"));
            SelfCheckContext::click(d.mode_buttons.at(CanvasMode::Redact));
            drag(*d.canvas, PACKET_MASK);
            SelfCheckContext::click(d.cancel_button);
            check.expect(!d.isVisible(), QStringLiteral("Cancel did not close the dialog"));
        }});
    check.expect(records_of(window) == before, QStringLiteral("Cancel changed the records"));
    check.expect(file_bytes(window.session().store->session_file) == before_file,
                 QStringLiteral("Cancel changed session.json"));
}

int approve_bank_pages(SelfCheckContext& ctx, MainWindow& window, Check& check, const char* screen) {
    window.show_tab(Tab::Review);
    window.show_tab(Tab::Export);
    QTest::qWait(20);
    ExportPage& page = window.export_page();
    if (!check.expect(
            page.bank_review_button->isEnabled(),
            QStringLiteral("\"Review bank statement PDFs\" is disabled: ") + page.export_notice->text()))
        return 0;
    const size_t boxes = ctx.prompts.boxes.size();
    std::vector<std::pair<QString, QString>> approved;  // statement id, packet key
    const Script approve = [&](StatementDialog& d) {
        check.expect(d.windowTitle() == QStringLiteral("Review bank statement redactions"),
                     QStringLiteral("title: ") + d.windowTitle());
        check.expect(d.output_box->isChecked(), QStringLiteral("the output view is not on at first"));
        check.expect(!d.merchant_edit->isEnabled(), QStringLiteral("transaction fields are editable"));
        SelfCheckContext::click(d.mode_buttons.at(CanvasMode::Redact));
        drag(*d.canvas, PACKET_MASK);
        if (screen && approved.empty()) save_screen(ctx, d, screen);
        const QString key = d.packet();
        SelfCheckContext::click(d.save_button);
        if (check.expect(!d.isVisible(),
                         QStringLiteral("Approve this page did not close: ") + d.note->text()))
            approved.emplace_back(d.statement.id, key);
    };
    drive_statement_dialogs([&] { SelfCheckContext::click(page.bank_review_button); },
                            {approve, approve, approve});
    for (size_t i = boxes; i < ctx.prompts.boxes.size(); ++i)
        check.expect(false, ctx.prompts.boxes[i].title + QStringLiteral(": ") + ctx.prompts.boxes[i].text);
    // Each accepted dialog was taken in: its mask under its own packet, its approval stored.
    for (const auto& [id, key] : approved) {
        const Receipt* statement = window.session().find(id);
        check.expect(statement && statement->packet_boxes(key) && statement->packet_boxes(key)->size() == 1 &&
                         !statement->redaction_reviews.isEmpty(),
                     QStringLiteral("the packet mask or the approval was not stored"));
    }
    check.expect(page.export_notice->text().contains(QStringLiteral("Bank statement redactions approved.")),
                 QStringLiteral("notice: ") + page.export_notice->text());
    return static_cast<int>(approved.size());
}

void check_bank_approval(SelfCheckContext& ctx, Check& check) {
    const int approved = approve_bank_pages(ctx, ctx.window, check, "statement-approval.png");
    check.expect(approved == 1, QStringLiteral("%1 page(s) approved instead of one").arg(approved));
    check.expect(ctx.window.export_page().export_button->isEnabled(),
                 QStringLiteral("export still disabled: ") + ctx.window.export_page().export_notice->text());
    check.notes << QStringLiteral("%1 statement page(s) approved in the dialog").arg(approved);
}

void check_propose_masks(SelfCheckContext& ctx, Check& check) {
    MainWindow& window = ctx.window;
    window.show_tab(Tab::Review);
    window.show_tab(Tab::Export);
    QTest::qWait(20);
    ExportPage& page = window.export_page();
    if (!check.expect(page.bank_review_button->isEnabled(),
                      QStringLiteral("\"Review bank statement PDFs\" is disabled")))
        return;
    const size_t boxes = ctx.prompts.boxes.size();
    QString statement_id, key;
    Boxes proposed, approved;
    std::optional<Box> moved;
    const auto overlaps = [](const Box& a, const std::vector<double>& b) {
        return b.size() == 4 && a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
    };
    const int opened = drive_statement_dialogs(
        [&] { SelfCheckContext::click(page.bank_review_button); }, {[&](StatementDialog& d) {
            const Boxes before = d.editable_masks();
            SelfCheckContext::click(d.propose_button);
            const Boxes after = d.editable_masks();
            if (after.size() > before.size())
                proposed.assign(after.begin() + long(before.size()), after.end());
            // Nothing is hidden over this packet's own rows.
            for (const BankMatch& m : d.matches())
                for (const Box& b : proposed)
                    check.expect(!overlaps(b, m.transaction->row_box),
                                 QStringLiteral("a proposed mask covers a paid row"));
            // The mask drawn in the earlier approval is dragged lower, as the user moves a mask: it keeps its
            // size and is approved where it went.
            if (!before.empty()) {
                const Box& was = before.front();
                const QPoint from = d.canvas->to_canvas((was[0] + was[2]) / 2, (was[1] + was[3]) / 2);
                QTest::mousePress(d.canvas, Qt::LeftButton, {}, from);
                QTest::mouseMove(d.canvas, from + QPoint(0, 10));
                QTest::mouseMove(d.canvas, from + QPoint(0, 20));
                QTest::mouseRelease(d.canvas, Qt::LeftButton, {}, from + QPoint(0, 20));
                moved = d.editable_masks().front();
                check.expect(d.editable_masks().size() == after.size() && (*moved)[1] > was[1] &&
                                 std::abs(((*moved)[3] - (*moved)[1]) - (was[3] - was[1])) < 1e-9,
                             QStringLiteral("the dragged mask did not move at its size"));
            }
            const Boxes shown = d.canvas->masks;
            for (const Box& b : proposed)
                check.expect(std::find(shown.begin(), shown.end(), b) != shown.end(),
                             QStringLiteral("a proposed mask is not shown"));
            (void)SelfCheckContext::wait_for([&] { return d.canvas->picture_current(); }, 5000);
            save_screen(ctx, d, "propose-masks.png");
            key = d.packet();
            statement_id = d.statement.id;
            SelfCheckContext::click(d.save_button);
            check.expect(!d.isVisible(),
                         QStringLiteral("Approve this page did not close: ") + d.note->text());
        }});
    check.expect(opened >= 1, QStringLiteral("the statement dialog did not open"));
    for (size_t i = boxes; i < ctx.prompts.boxes.size(); ++i)
        check.expect(false, ctx.prompts.boxes[i].title + QStringLiteral(": ") + ctx.prompts.boxes[i].text);
    // The statement of the self-check has an opening and a closing balance line beside the paid row.
    check.expect(proposed.size() == 2,
                 QStringLiteral("%1 mask(s) proposed instead of the two balance lines").arg(proposed.size()));
    const Receipt* statement = window.session().find(statement_id);
    if (statement && statement->packet_boxes(key)) approved = *statement->packet_boxes(key);
    check.expect(approved.size() >= proposed.size() &&
                     std::equal(proposed.begin(), proposed.end(), approved.end() - long(proposed.size())),
                 QStringLiteral("the approved packet masks do not hold the proposal"));
    check.expect(!moved || (!approved.empty() && approved.front() == *moved),
                 QStringLiteral("the moved mask was not approved where it went"));
    // The stored approval covers the masks as approved: the page counts as approved.
    check.expect(page.export_notice->text().contains(QStringLiteral("Bank statement redactions approved.")),
                 QStringLiteral("notice: ") + page.export_notice->text());
    check.notes << QStringLiteral("%1 mask(s) proposed and approved").arg(proposed.size());
    if (moved) check.notes << QStringLiteral("a mask dragged lower and approved there");
}

void check_bank_pdf_masks(SelfCheckContext& ctx, Check& check, const std::filesystem::path& pdf) {
    const Receipt* statement = nullptr;
    for (const Receipt& r : ctx.window.session().receipts)
        if (SelfCheckContext::field(r, "kind") == QStringLiteral("statement") && !r.ignored &&
            !r.manual_redactions.empty())
            statement = &r;
    if (!check.expect(statement, QStringLiteral("no statement page with masks"))) return;
    Boxes masks = statement->manual_redactions;
    for (const auto& [key, boxes] : statement->packet_redactions)
        masks.insert(masks.end(), boxes.begin(), boxes.end());
    // Opening the written PDF and decoding its page image is the check's own work, not the window's: it runs
    // on a thread of its own while the event loop goes on, so the step's stall stays that of the window.
    auto inspection = std::async(std::launch::async, [pdf, masks] { return inspect_bank_pdf(pdf, masks); });
    const bool finished = SelfCheckContext::wait_for(
        [&] { return inspection.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000);
    check.expect(finished, QStringLiteral("the bank PDF was not read within two minutes"));
    const Check found = inspection.get();
    check.failures << found.failures;
    check.notes << found.notes;
}

}  // namespace pellory

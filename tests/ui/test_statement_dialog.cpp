#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/platform_support.h"
#include "core/storage.h"
#include "evidence/exchange.h"
#include "io/image.h"
#include "selfcheck/self_check_steps.h"
#include "support/fake_server.h"
#include "support/test_support.h"
#include "ui/export_page.h"
#include "ui/main_window.h"
#include "ui/rate_lookup.h"
#include "ui/review_page.h"
#include "ui/setup_page.h"
#include "ui/statement_dialog.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

using Script = std::function<void(StatementDialog&)>;

// A statement page of 600 by 800 pixels with three dark rows, one paid purchase and two more transactions.
struct Statement {
    test::TempDir dir;
    std::vector<Receipt> records;
    QString page_id, paid_id, free_id, fuel_id, purchase_id;
    std::unique_ptr<MainWindow> window;
    RecordingPrompts* prompts = nullptr;
    std::unique_ptr<Prompts> previous;

    Statement() {
        QImage page(600, 800, QImage::Format_RGB888);
        page.fill(Qt::white);
        {
            QPainter painter(&page);
            for (int row = 0; row < 3; ++row)
                painter.fillRect(40, 240 + row * 40, 520, 12, QColor(90, 90, 90));
        }
        const QString image = path_text(dir / "page.png");
        save_png(page, image);

        Receipt statement;
        statement.kind = Kind::Statement;
        statement.image = image;
        statement.source = "statement.pdf";
        statement.account_holder = "Mari Tamm";
        statement.holder_boxes = {{0.1, 0.05, 0.4, 0.08}};
        page_id = statement.id;
        records.push_back(statement);
        const char* names[] = {"BALTIC BOOKS OÜ", "GROCER", "FUEL"};
        for (int i = 0; i < 3; ++i) {
            Receipt row;
            row.kind = Kind::Bank;
            row.statement_id = statement.id;
            row.image = image;
            row.company = row.merchant = names[i];
            row.total = QStringLiteral("%1.00").arg(42 + i);
            row.date = QStringLiteral("2024-07-0%1").arg(6 + i);
            row.row_box = {0.05, 0.3 + i * 0.05, 0.95, 0.32 + i * 0.05};
            records.push_back(row);
        }
        paid_id = records[1].id;
        free_id = records[2].id;
        fuel_id = records[3].id;
        Receipt purchase;
        purchase.company = "BALTIC BOOKS OÜ";
        purchase.invoice = "B-1";
        purchase.date = "2024-07-06";
        purchase.total = "42.00";
        purchase.vat = "7.00";
        purchase.pairing = Pairing::Paired;
        purchase.pair_origin = PairOrigin::Manual;
        purchase.pair_id = paid_id;
        purchase.confirmed = true;
        purchase.image = image;
        purchase_id = purchase.id;
        records.push_back(purchase);

        auto recording = std::make_unique<RecordingPrompts>();
        prompts = recording.get();
        previous = set_prompts(std::move(recording));
    }
    ~Statement() {
        window.reset();
        set_prompts(std::move(previous));
    }

    MainWindow& open() {
        auto store = [this] {
            auto made = std::make_unique<Store>(dir / "root", dir / "settings");
            made->set_work(dir / "receipts");
            return made;
        };
        {
            auto saved = store();
            saved->ensure();
            saved->save(records, {});
        }
        window = std::make_unique<MainWindow>(store());
        window->setup_page().profile_fields["country"]->setText("TEST");
        window->setup_page().profile_fields["last_name"]->setText("Tamm");
        return *window;
    }
    // The dialog on its own, in editing mode, shown.
    std::unique_ptr<StatementDialog> dialog(const Json& settings = Json::object()) {
        auto made =
            std::make_unique<StatementDialog>(records[0], records, path_text(dir / "rates.json"), nullptr,
                                              std::nullopt, QString(), std::vector<ContextMatch>{}, settings);
        made->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return made->page_ready() && made->canvas->picture_current(); }));
        return made;
    }
    std::vector<Json> saved(MainWindow& w) const {
        std::vector<Json> out;
        for (const Receipt& r : w.session().receipts)
            out.push_back(r.to_dict());
        return out;
    }
};

int with_dialogs(const std::function<void()>& open, const std::vector<Script>& scripts) {
    return drive_statement_dialogs(open, scripts, 10);
}

void drag(StatementCanvas& canvas, double x0, double y0, double x1, double y1) {
    drag_on_canvas(canvas, x0, y0, x1, y1);
}

TEST(StatementCanvas, DrawingGivesPageFractionsAtEveryScale) {
    QImage page(600, 800, QImage::Format_RGB888);
    page.fill(Qt::white);
    for (const bool context : {false, true}) {
        StatementCanvas canvas(page, false, context);
        EXPECT_EQ(canvas.gutter, context ? 126 : 46);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        QSignalSpy spy(&canvas, &StatementCanvas::marked);
        canvas.mode = CanvasMode::Redact;
        for (const double scale : {0.4, 1.0, 1.5}) {
            SCOPED_TRACE(QStringLiteral("scale %1, gutter %2").arg(scale).arg(canvas.gutter).toStdString());
            canvas.set_scale(scale);
            EXPECT_EQ(canvas.size(), QSize(int(std::lround(600 * scale)) + canvas.gutter + 6,
                                           int(std::lround(800 * scale)) + 12));
            spy.clear();
            drag(canvas, 0.1, 0.2, 0.6, 0.5);
            ASSERT_EQ(spy.size(), 1);
            const Box box = spy.at(0).at(0).value<Box>();
            const double pixel = 1.0 / (600 * scale);
            EXPECT_NEAR(box[0], 0.1, 2 * pixel);
            EXPECT_NEAR(box[1], 0.2, 2 * pixel);
            EXPECT_NEAR(box[2], 0.6, 2 * pixel);
            EXPECT_NEAR(box[3], 0.5, 2 * pixel);

            // Dragged past the page: clipped to its edges.
            spy.clear();
            const QPoint from = canvas.to_canvas(0.8, 0.8);
            const QPoint beyond = canvas.to_canvas(1, 1) + QPoint(4, 4);
            QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
            QTest::mouseMove(&canvas, beyond);
            QTest::mouseRelease(&canvas, Qt::LeftButton, {}, beyond);
            ASSERT_EQ(spy.size(), 1);
            EXPECT_EQ(spy.at(0).at(0).value<Box>()[2], 1.0);
            EXPECT_EQ(spy.at(0).at(0).value<Box>()[3], 1.0);
        }

        // Too small to be a region, started in the gutter, or drawn while inspecting: nothing.
        spy.clear();
        const QPoint at = canvas.to_canvas(0.5, 0.5);
        QTest::mousePress(&canvas, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, at + QPoint(3, 3));
        QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(5, at.y()));
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, at);
        canvas.mode = CanvasMode::Inspect;
        drag(canvas, 0.1, 0.2, 0.6, 0.5);
        EXPECT_EQ(spy.size(), 0);
    }
}

TEST(StatementDialog, TheOutputViewShowsTheMasksAsTheyChange) {
    Statement s;
    auto d = s.dialog();
    const auto shown_grey = [&](double x, double y) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return d->canvas->picture_current(); }));
        return qGray(d->canvas->grab().toImage().pixel(d->canvas->to_canvas(x, y)));
    };
    d->output_box->setChecked(true);
    EXPECT_GT(shown_grey(0.3, 0.72), 200);  // blank page
    QTest::mouseClick(d->mode_buttons.at(CanvasMode::Redact), Qt::LeftButton);
    drag(*d->canvas, 0.1, 0.7, 0.5, 0.75);
    ASSERT_EQ(d->statement.manual_redactions.size(), 1u);
    EXPECT_LT(shown_grey(0.3, 0.72), 40);  // burnt in
    d->output_box->setChecked(false);
    EXPECT_GT(shown_grey(0.3, 0.72), 200);  // outlined only
    d->output_box->setChecked(true);
    EXPECT_LT(shown_grey(0.3, 0.72), 40);
    drag(*d->canvas, 0.6, 0.7, 0.9, 0.75);  // a second mask is burnt in beside the first
    EXPECT_LT(shown_grey(0.75, 0.72), 40);
    EXPECT_LT(shown_grey(0.3, 0.72), 40);
}

// Boxes equal up to rounding of the fractions they were computed from.
::testing::AssertionResult same_boxes(const Boxes& got, const Boxes& want) {
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); ++i)
        for (int k = 0; k < 4; ++k)
            same = same && std::abs(got[i][k] - want[i][k]) < 1e-9;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.size() << " box(es), want " << want.size();
}

TEST(StatementDialog, ProposedMasksHideOtherRowsAndAreApprovedAsShown) {
    Statement s;
    s.records[0].sensitive_boxes = {{0.6, 0.05, 0.9, 0.08}};
    const Box free_row{0.05, 0.35, 0.95, 0.37}, fuel_row{0.05, 0.40, 0.95, 0.42};
    const Boxes expected = {{0.6, 0.05, 0.9, 0.08}, free_row, fuel_row};  // top to bottom
    MainWindow& window = s.open();

    // In the details the masks apply to every packet: rows a purchase uses stay readable. A proposal is
    // drawn work: Cancel asks before throwing it away.
    const std::vector<Json> before = s.saved(window);
    window.review_page().selected = s.purchase_id;
    with_dialogs([&] { QTest::mouseClick(window.review_page().statement_button, Qt::LeftButton); },
                 {[&](StatementDialog& d) {
                     QTest::mouseClick(d.propose_button, Qt::LeftButton);
                     EXPECT_TRUE(same_boxes(d.statement.manual_redactions, expected));
                     QTest::mouseClick(d.cancel_button, Qt::LeftButton);
                 }});
    ASSERT_FALSE(s.prompts->boxes.empty());
    EXPECT_EQ(s.prompts->boxes.back().title, "Discard your changes?");
    EXPECT_EQ(s.saved(window), before);

    window.show_tab(Tab::Export);
    QString key;
    with_dialogs(
        [&] { QTest::mouseClick(window.export_page().bank_review_button, Qt::LeftButton); },
        {[&](StatementDialog& d) {
            QTest::mouseClick(d.propose_button, Qt::LeftButton);
            EXPECT_TRUE(same_boxes(d.editable_masks(), expected));
            EXPECT_TRUE(same_boxes(d.canvas->masks, expected));
            ASSERT_TRUE(QTest::qWaitFor([&] { return d.canvas->picture_current(); }));
            const QImage shown = d.canvas->grab().toImage();
            EXPECT_LT(qGray(shown.pixel(d.canvas->to_canvas(0.5, 0.36))), 40);  // another row: burnt in
            EXPECT_GT(qGray(shown.pixel(d.canvas->to_canvas(0.5, 0.31))), 60);  // the paid row: printed
            // Asked again, nothing is added; undo takes the proposal back as a whole.
            QTest::mouseClick(d.propose_button, Qt::LeftButton);
            EXPECT_EQ(d.editable_masks().size(), expected.size());
            EXPECT_TRUE(d.note->text().startsWith("Nothing to propose"));
            QTest::mouseClick(d.undo_button, Qt::LeftButton);
            EXPECT_TRUE(d.editable_masks().empty());
            QTest::mouseClick(d.propose_button, Qt::LeftButton);
            // A right click removes the proposed mask under it; the others stay.
            QTest::mouseClick(d.canvas, Qt::RightButton, {}, d.canvas->to_canvas(0.5, 0.41));
            EXPECT_TRUE(same_boxes(d.editable_masks(), Boxes(expected.begin(), expected.end() - 1)));
            key = d.packet();
            QTest::mouseClick(d.save_button, Qt::LeftButton);
            EXPECT_FALSE(d.isVisible()) << d.note->text().toStdString();
        }});
    const Boxes approved(expected.begin(), expected.end() - 1);
    const Receipt* statement = window.session().find(s.page_id);
    ASSERT_TRUE(statement && statement->packet_boxes(key));
    EXPECT_TRUE(same_boxes(*statement->packet_boxes(key), approved));
    EXPECT_TRUE(statement->manual_redactions.empty());
    // The approval stored is that of the page with these masks: export may go on, and one mask less
    // would need a new approval.
    EXPECT_TRUE(window.export_page().export_button->isEnabled())
        << window.export_page().export_notice->text().toStdString();
    Boxes fewer = approved;
    fewer.pop_back();
    window.session().find(s.page_id)->set_packet_boxes(key, fewer);
    window.export_page().update_export();
    EXPECT_FALSE(window.export_page().export_button->isEnabled());
}

// Presses at page fraction `from`, moves the pointer by way of the middle to `to` (a canvas point) and
// releases.
void drag_from(StatementCanvas& canvas, double x, double y, const QPoint& to) {
    const QPoint from = canvas.to_canvas(x, y);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(&canvas, (from + to) / 2);
    QTest::mouseMove(&canvas, to);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
}

TEST(StatementDialog, ADraggedMaskMovesInsideThePageAndIsApprovedWhereItWent) {
    Statement s;
    const Box wide{0.6, 0.1, 0.9, 0.15};  // statement-wide: fixed while a packet is approved
    s.records[0].manual_redactions = {wide};
    MainWindow& window = s.open();
    window.show_tab(Tab::Export);
    QString key;
    Box moved{};
    with_dialogs([&] { QTest::mouseClick(window.export_page().bank_review_button, Qt::LeftButton); },
                 {[&](StatementDialog& d) {
                     StatementCanvas& canvas = *d.canvas;
                     const double pixel = 1.0 / canvas.image_rect().width();
                     QTest::mouseClick(d.mode_buttons.at(CanvasMode::Redact), Qt::LeftButton);
                     drag(canvas, 0.1, 0.6, 0.3, 0.65);
                     drag(canvas, 0.5, 0.6, 0.7, 0.65);
                     ASSERT_EQ(d.editable_masks().size(), 2u);
                     const Box first = d.editable_masks()[0];

                     // A drag inside the first mask moves it by the pointer's way, keeping its size and its
                     // place in the list; nothing new is drawn.
                     drag_from(canvas, 0.2, 0.62, canvas.to_canvas(0.25, 0.72));
                     ASSERT_EQ(d.editable_masks().size(), 2u);
                     moved = d.editable_masks()[0];
                     EXPECT_NEAR(moved[0], first[0] + 0.05, 2 * pixel);
                     EXPECT_NEAR(moved[1], first[1] + 0.1, 2 * pixel);
                     EXPECT_NEAR(moved[2] - moved[0], first[2] - first[0], 1e-9);
                     EXPECT_NEAR(moved[3] - moved[1], first[3] - first[1], 1e-9);

                     // Dragged far past the page's corner, the second stays inside it at its own size.
                     drag_from(canvas, 0.6, 0.62, canvas.to_canvas(1, 1) + QPoint(60, 60));
                     const Box corner = d.editable_masks()[1];
                     EXPECT_DOUBLE_EQ(corner[2], 1.0);
                     EXPECT_DOUBLE_EQ(corner[3], 1.0);
                     EXPECT_NEAR(corner[2] - corner[0], 0.2, 2 * pixel);

                     // The statement-wide mask does not move here, also while inspecting.
                     QTest::mouseClick(d.mode_buttons.at(CanvasMode::Inspect), Qt::LeftButton);
                     drag_from(canvas, 0.75, 0.12, canvas.to_canvas(0.75, 0.5));
                     EXPECT_EQ(d.statement.manual_redactions, Boxes{wide});
                     EXPECT_EQ(d.editable_masks().size(), 2u);

                     // Undo takes back the mask added last, wherever it is now; the moved one stays where it
                     // went.
                     QTest::mouseClick(d.undo_button, Qt::LeftButton);
                     EXPECT_EQ(d.editable_masks(), Boxes{moved});
                     key = d.packet();
                     QTest::mouseClick(d.save_button, Qt::LeftButton);
                     EXPECT_FALSE(d.isVisible()) << d.note->text().toStdString();
                 }});
    const Receipt* statement = window.session().find(s.page_id);
    ASSERT_TRUE(statement && statement->packet_boxes(key));
    EXPECT_EQ(*statement->packet_boxes(key), Boxes{moved});
    EXPECT_EQ(statement->manual_redactions, Boxes{wide});
    // The approval is that of the mask where it went: export may go on, and the mask back where it was
    // drawn would need a new approval.
    EXPECT_TRUE(window.export_page().export_button->isEnabled())
        << window.export_page().export_notice->text().toStdString();
    Box back = moved;
    back[1] -= 0.1;
    back[3] -= 0.1;
    window.session().find(s.page_id)->set_packet_boxes(key, {back});
    window.export_page().update_export();
    EXPECT_FALSE(window.export_page().export_button->isEnabled());
}

TEST(StatementDialog, CancelEscapeAndCloseLeaveTheRecordsAsTheyWere) {
    const std::vector<std::pair<const char*, std::function<void(StatementDialog&)>>> closers = {
        {"Cancel", [](StatementDialog& d) { QTest::mouseClick(d.cancel_button, Qt::LeftButton); }},
        {"Escape", [](StatementDialog& d) { QTest::keyClick(d.list, Qt::Key_Escape); }},
        {"close button", [](StatementDialog& d) { d.close(); }},
    };
    for (const auto& [name, close] : closers) {
        SCOPED_TRACE(name);
        Statement s;
        MainWindow& window = s.open();
        const std::vector<Json> before = s.saved(window);
        const std::string file = test::read_bytes(window.session().store->session_file);
        window.review_page().selected = s.purchase_id;
        const int opened =
            with_dialogs([&] { QTest::mouseClick(window.review_page().statement_button, Qt::LeftButton); },
                         {[&, close = close](StatementDialog& d) {
                             EXPECT_EQ(d.windowTitle(), "Statement details");
                             type_into(d.merchant_edit, "CHANGED");
                             QTest::mouseClick(d.mode_buttons.at(CanvasMode::Redact), Qt::LeftButton);
                             drag(*d.canvas, 0.1, 0.1, 0.5, 0.2);
                             EXPECT_EQ(d.statement.manual_redactions.size(), 1u);
                             close(d);
                             EXPECT_FALSE(d.isVisible());
                         }});
        EXPECT_EQ(opened, 1);
        // The drawn mask was thrown away only after asking.
        ASSERT_FALSE(s.prompts->boxes.empty());
        EXPECT_EQ(s.prompts->boxes.back().title, "Discard your changes?");
        EXPECT_EQ(s.saved(window), before);
        EXPECT_EQ(test::read_bytes(window.session().store->session_file), file);
    }
}

TEST(StatementDialog, AcceptTakesInExactlyTheEditedCopies) {
    struct Case {
        const char* name;
        bool change_amount;  // of the paid row; otherwise only its row box is redrawn
        bool still_confirmed;
    };
    for (const Case& c : {Case{"row box only", false, true}, Case{"amount", true, false}}) {
        SCOPED_TRACE(c.name);
        Statement s;
        MainWindow& window = s.open();
        const size_t count = window.session().receipts.size();
        window.review_page().selected = s.page_id;
        with_dialogs(
            [&] { emit window.review_page().statement_asked(); }, {[&](StatementDialog& d) {
                // The paid row is selected first; it cannot be removed.
                ASSERT_EQ(d.current->id, s.paid_id);
                EXPECT_TRUE(d.list->item(0)->text().startsWith("Matched · 2024-07-06 · BALTIC BOOKS OÜ"));
                QTest::mouseClick(d.remove_button, Qt::LeftButton);
                EXPECT_EQ(d.note->text(), "Unpair this transaction from its purchase before removing it.");
                if (c.change_amount) type_into(d.amount_edit, "41.00");
                EXPECT_TRUE(d.list->item(0)->text().startsWith("Matched · "))
                    << d.list->item(0)->text().toStdString();
                QTest::mouseClick(d.mode_buttons.at(CanvasMode::Row), Qt::LeftButton);
                drag(*d.canvas, 0.05, 0.29, 0.95, 0.33);
                // The second row renamed, the third removed, a new row added and given its box.
                d.list->setCurrentRow(1);
                type_into(d.merchant_edit, "GROCER MARKET");
                d.list->setCurrentRow(2);
                QTest::mouseClick(d.remove_button, Qt::LeftButton);
                QTest::mouseClick(d.add_button, Qt::LeftButton);
                EXPECT_EQ(d.canvas->mode, CanvasMode::Row);
                drag(*d.canvas, 0.05, 0.6, 0.95, 0.63);
                type_into(d.merchant_edit, "ADDED");
                QTest::mouseClick(d.mode_buttons.at(CanvasMode::Redact), Qt::LeftButton);
                drag(*d.canvas, 0.6, 0.02, 0.95, 0.1);
                QTest::mouseClick(d.save_button, Qt::LeftButton);
            }});
        const std::vector<Receipt>& records = window.session().receipts;
        ASSERT_EQ(records.size(), count);  // one removed, one added
        const Receipt* page = window.session().find(s.page_id);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->manual_redactions.size(), 1u);
        EXPECT_NEAR(page->manual_redactions[0][0], 0.6, 0.01);
        EXPECT_FALSE(window.session().find(s.fuel_id));
        const Receipt* paid = window.session().find(s.paid_id);
        EXPECT_EQ(paid->total, c.change_amount ? "41.00" : "42.00");
        EXPECT_NEAR(paid->row_box[1], 0.29, 0.01);
        EXPECT_EQ(window.session().find(s.free_id)->company, "GROCER MARKET");
        EXPECT_EQ(window.session().find(s.free_id)->merchant, "GROCER MARKET");
        int added = 0;
        for (const Receipt& r : records) {
            if (r.kind != Kind::Bank) continue;
            if (r.company == "ADDED") {
                ++added;
                EXPECT_EQ(r.statement_id, s.page_id);
                EXPECT_NEAR(r.row_box[1], 0.6, 0.01);
            }
        }
        EXPECT_EQ(added, 1);
        EXPECT_EQ(window.session().find(s.purchase_id)->confirmed, c.still_confirmed);
        // Saved as well.
        const Json file = Json::parse(test::read_bytes(window.session().store->session_file));
        EXPECT_EQ(file["receipts"].size(), count);
    }
}

TEST(StatementDialog, TypedRatesAreManualAndAChangedDateClearsThem) {
    Statement s;
    s.records[1].bank_currency = "USD";
    s.records[1].fx_rate = "1.1";
    s.records[1].fx_date = "2024-07-05";
    s.records[1].fx_source = "ECB";
    auto d = s.dialog();
    Receipt& t = d->transactions[0];
    EXPECT_EQ(d->rate_note->text(),
              "Matching estimate: EUR 38.18\nECB rate dated 2024-07-05. Bank fees may cause differences.");
    type_into(d->rate_edit, "1.2");
    EXPECT_EQ(t.fx_source, "Manual");
    EXPECT_EQ(t.fx_rate, "1.2");
    type_into(d->date_edit, "2024-07-07");
    EXPECT_EQ(t.fx_rate, "");
    EXPECT_EQ(t.fx_source, "");
    EXPECT_EQ(d->rate_edit->text(), "");
    EXPECT_TRUE(d->rate_note->text().startsWith("No EUR matching estimate."));
}

TEST(StatementDialog, ApprovalIsStoredPerPacketAndFollowsTheCoveredFields) {
    Statement s;
    MainWindow& window = s.open();
    window.show_tab(Tab::Export);
    ExportPage& page = window.export_page();
    ASSERT_TRUE(page.bank_review_button->isEnabled());
    EXPECT_FALSE(page.export_button->isEnabled());
    QString key;
    const int opened = with_dialogs(
        [&] { QTest::mouseClick(page.bank_review_button, Qt::LeftButton); }, {[&](StatementDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Review bank statement redactions");
            EXPECT_TRUE(
                d.explanation->text().startsWith("JULY2024 · form 1 · blue numbers match the Excel rows\n"));
            EXPECT_FALSE(d.merchant_edit->isEnabled());
            EXPECT_FALSE(d.rates_button->isEnabled());
            QTest::mouseClick(d.mode_buttons.at(CanvasMode::Redact), Qt::LeftButton);
            drag(*d.canvas, 0.1, 0.5, 0.5, 0.55);
            key = d.packet();
            // With the output view off, the first click only turns it on.
            d.output_box->setChecked(false);
            QTest::mouseClick(d.save_button, Qt::LeftButton);
            EXPECT_TRUE(d.isVisible());
            EXPECT_TRUE(d.output_box->isChecked());
            EXPECT_EQ(d.note->text(),
                      "Inspect the output with your manual redactions, then click Approve this page again.");
            QTest::mouseClick(d.save_button, Qt::LeftButton);
        }});
    EXPECT_EQ(opened, 1);
    const Receipt* statement = window.session().find(s.page_id);
    ASSERT_TRUE(statement);
    EXPECT_TRUE(statement->manual_redactions.empty());
    ASSERT_TRUE(statement->packet_boxes(key));
    EXPECT_EQ(statement->packet_boxes(key)->size(), 1u);
    EXPECT_EQ(statement->redaction_reviews.size(), 1);
    EXPECT_TRUE(page.export_button->isEnabled()) << page.export_notice->text().toStdString();

    // A covered field changed: the approval no longer holds; changed back, it holds again.
    for (const auto& [invoice, approved] : {std::pair{"B-2", false}, std::pair{"B-1", true}}) {
        window.session().find(s.purchase_id)->invoice = invoice;
        window.export_page().update_export();
        EXPECT_EQ(page.export_button->isEnabled(), approved) << invoice;
        EXPECT_EQ(page.export_notice->text().contains("need redaction approval"), !approved) << invoice;
    }
}

TEST(StatementDialog, EachPacketHasItsOwnMasksAndACancelStopsTheReview) {
    Statement s;
    // A second purchase, in August, paid by another row of the same page: a second packet.
    Receipt august = s.records.back();
    august.id = Receipt::new_id();
    august.invoice = "G-1";
    august.company = "GROCER";
    august.date = s.records[2].date = "2024-08-07";
    august.total = "43.00";
    august.pair_id = s.free_id;
    s.records.push_back(august);
    MainWindow& window = s.open();
    window.show_tab(Tab::Export);
    QString july_key;
    const int opened =
        with_dialogs([&] { QTest::mouseClick(window.export_page().bank_review_button, Qt::LeftButton); },
                     {[&](StatementDialog& d) {
                          EXPECT_TRUE(d.explanation->text().startsWith("JULY2024 · form 1 ·"));
                          QTest::mouseClick(d.mode_buttons.at(CanvasMode::Redact), Qt::LeftButton);
                          drag(*d.canvas, 0.1, 0.5, 0.5, 0.55);
                          july_key = d.packet();
                          QTest::mouseClick(d.save_button, Qt::LeftButton);
                      },
                      [&](StatementDialog& d) {
                          EXPECT_TRUE(d.explanation->text().startsWith("AUGUST2024 · form 2 ·"));
                          EXPECT_NE(d.packet(), july_key);
                          EXPECT_TRUE(d.effective_masks().empty());  // July's mask is not August's
                          // July's purchase shows as 1.1 beside its row, in the wider gutter.
                          EXPECT_EQ(d.canvas->gutter, 126);
                          bool context = false;
                          for (const StatementCanvas::Label& l : d.canvas->labels)
                              context = context || (l.context && l.text == "1.1");
                          EXPECT_TRUE(context);
                          QTest::mouseClick(d.cancel_button, Qt::LeftButton);
                      },
                      [&](StatementDialog&) { ADD_FAILURE() << "the review went on after Cancel"; }});
    EXPECT_EQ(opened, 2);
    const Receipt* page = window.session().find(s.page_id);
    EXPECT_EQ(page->redaction_reviews.size(), 1);
    ASSERT_TRUE(page->packet_boxes(july_key));
    EXPECT_EQ(page->packet_redactions.size(), 1u);
    window.export_page().update_export();
    EXPECT_TRUE(
        window.export_page().export_notice->text().startsWith("1 bank statement page(s) need redaction"));
}

TEST(StatementDialog, ApprovalRefusesAnInvalidPageWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(Receipt&)> spoil;  // the paid transaction
        QString message;
    };
    const std::vector<Case> cases = {
        {"zero amount", [](Receipt& t) { t.total = "0.00"; },
         "Choose an outgoing bank transaction with a positive amount."},
        {"row outside the page",
         [](Receipt& t) {
             t.row_box = {0.1, 0.9, 0.9, 1.2};
         },
         "Check the statement row and redaction boxes before exporting."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Statement s;
        c.spoil(s.records[1]);
        MainWindow& window = s.open();
        window.show_tab(Tab::Export);
        with_dialogs([&] { QTest::mouseClick(window.export_page().bank_review_button, Qt::LeftButton); },
                     {[&](StatementDialog& d) {
                         QTest::mouseClick(d.save_button, Qt::LeftButton);
                         EXPECT_TRUE(d.isVisible());
                         QTest::mouseClick(d.cancel_button, Qt::LeftButton);
                     }});
        ASSERT_FALSE(s.prompts->boxes.empty());
        EXPECT_EQ(s.prompts->boxes.back().title, "Check statement details");
        EXPECT_EQ(s.prompts->boxes.back().text, c.message);
        EXPECT_TRUE(window.session().find(s.page_id)->redaction_reviews.isEmpty());
    }
}

TEST(StatementDialog, AnUnreadablePageImageIsReportedAndOpensNothing) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "not an image");
        Statement s;
        const QString image = path_text(s.dir / "broken.png");
        if (!missing) test::write_bytes(s.dir / "broken.png", "not a picture");
        s.records[0].image = image;
        MainWindow& window = s.open();
        const std::vector<Json> before = s.saved(window);
        window.review_page().selected = s.page_id;
        EXPECT_EQ(with_dialogs([&] { emit window.review_page().statement_asked(); }, {}), 0);
        ASSERT_FALSE(s.prompts->boxes.empty());
        EXPECT_EQ(s.prompts->boxes.back().title, "Statement details");
        EXPECT_EQ(s.saved(window), before);
    }
}

TEST(StatementDialog, ThePageIsPreparedOffTheWindowThreadAndTheControlsWaitForIt) {
    Statement s;
    auto d = std::make_unique<StatementDialog>(s.records[0], s.records, path_text(s.dir / "rates.json"));
    // Nothing is decoded before the window's event loop delivers the page.
    EXPECT_FALSE(d->page_ready());
    EXPECT_EQ(d->note->text(), "Preparing the page…");
    for (QWidget* control : std::initializer_list<QWidget*>{d->save_button, d->propose_button, d->output_box,
                                                            d->mode_buttons.at(CanvasMode::Redact)})
        EXPECT_FALSE(control->isEnabled());
    d->accept();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    d->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->page_ready() && d->canvas->picture_current(); }));
    EXPECT_TRUE(d->save_button->isEnabled());
    EXPECT_TRUE(d->propose_button->isEnabled());
    EXPECT_EQ(d->canvas->original.size(), QSize(600, 800));

    // A file whose header reads but whose pixels do not: said once the decoding fails, and the dialog
    // closes without asking.
    const std::string png = test::read_bytes(s.dir / "page.png");
    test::write_bytes(s.dir / "cut.png", png.substr(0, png.size() / 2));
    Receipt cut = s.records[0];
    cut.image = path_text(s.dir / "cut.png");
    StatementDialog broken(cut, s.records, path_text(s.dir / "rates.json"));
    broken.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !broken.isVisible(); }));
    EXPECT_FALSE(broken.page_ready());
    ASSERT_FALSE(s.prompts->boxes.empty());
    EXPECT_EQ(s.prompts->boxes.back().title, "Statement details");
}

// A rate service that holds each answer until released.
struct SlowEcb {
    std::atomic<bool> released{false};
    std::atomic<int> hits{0};
    std::string reply = "KEY,TIME_PERIOD,OBS_VALUE\nD.USD,2024-07-05,1.0850\n";
    int status = 200;
    test::FakeServer server;  // last: stopped before the answer it serves goes away
    SlowEcb() {
        server.server().Get(ECB_URL, [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            while (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            res.status = status;
            res.set_content(reply, "text/csv");
        });
    }
    ~SlowEcb() { released = true; }
    Json settings() const { return {{"ecb_api_base", server.base()}}; }
};

TEST(RateLookup, FillsTheCopiesOrSaysTheRatesAreUnavailable) {
    struct Case {
        const char* name;
        int status;
        std::string reply;
        QString rate, message;
    };
    const QString unavailable =
        "Historical rates unavailable. Rates are optional; you can still choose bank evidence, save "
        "redactions and export.";
    const std::vector<Case> cases = {
        {"answered", 200, "KEY,TIME_PERIOD,OBS_VALUE\nD.USD,2024-07-05,1.0850\n", "1.0850",
         QString::fromUtf8("Getting historical USD/EUR rates from the ECB…")},
        {"garbage", 200, "<html>busy</html>", "", unavailable},
        {"server error", 503, "", "", unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        SlowEcb ecb;
        ecb.released = true;
        ecb.status = c.status;
        ecb.reply = c.reply;
        Receipt row;
        row.kind = Kind::Bank;
        row.bank_currency = "USD";
        row.total = "10.00";
        row.date = "2024-07-06";
        const std::vector<Receipt> originals = {row};
        const RatedTransactions result =
            look_up_rates(originals, path_text(dir / "rates.json"), ecb.settings());
        const std::vector<Receipt>& rated = result.transactions;
        const QString& message = result.message;
        ASSERT_EQ(rated.size(), 1u);
        EXPECT_EQ(rated[0].fx_rate, c.rate);
        EXPECT_EQ(rated[0].fx_source, c.rate.isEmpty() ? "" : "ECB");
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(originals[0].fx_rate, "");  // the original is never touched
    }
}

TEST(StatementDialog, StaysOpenWhileRatesAreFetchedAndTakesThemBack) {
    Statement s;
    s.records[1].bank_currency = "USD";
    SlowEcb ecb;
    auto d = s.dialog(ecb.settings());
    QTest::mouseClick(d->rates_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ecb.hits > 0; }, 10000));
    EXPECT_FALSE(d->list->isEnabled());
    EXPECT_FALSE(d->save_button->isEnabled());
    QTest::mouseClick(d->cancel_button, Qt::LeftButton);
    QTest::keyClick(d.get(), Qt::Key_Escape);
    d->accept();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->note->text(), "Wait for the historical-rate lookup to finish.");

    ecb.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d->rate_running() && d->list->isEnabled(); }, 30000));
    EXPECT_EQ(d->transactions[0].fx_rate, "1.0850");
    EXPECT_EQ(d->transactions[0].fx_date, "2024-07-05");
    EXPECT_EQ(d->rate_edit->text(), "1.0850");
    EXPECT_TRUE(d->merchant_edit->isEnabled());
    QTest::mouseClick(d->cancel_button, Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
}

TEST(StatementDialog, DestroyedDuringALookupLeavesNoThreadRunning) {
    Statement s;
    s.records[1].bank_currency = "USD";
    SlowEcb ecb;
    QPointer<JobRunner> runner;
    {
        auto d = s.dialog(ecb.settings());
        QTest::mouseClick(d->rates_button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ecb.hits > 0; }, 10000));
        runner = &d->jobs;
        ASSERT_TRUE(runner->running());
    }
    // The held answer is never released: the dialog's end stopped the lookup and waited for it.
    EXPECT_TRUE(runner.isNull());
    EXPECT_FALSE(ecb.released);
}

}  // namespace
}  // namespace pellory

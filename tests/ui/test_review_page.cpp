#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "core/platform_support.h"
#include "core/storage.h"
#include "evidence/duplicates.h"
#include "evidence/evidence_search.h"
#include "evidence/pairing.h"
#include "selfcheck/self_check_steps.h"
#include "support/test_support.h"
#include "ui/bank_row_images.h"
#include "ui/card_picker.h"
#include "ui/main_window.h"
#include "ui/review_logic.h"
#include "ui/review_page.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

Receipt record(const QString& kind, const QString& company, const QString& total, const QString& date) {
    Receipt r;
    // Text that names no kind falls back to Purchase here, but the comparisons below use the text
    // itself and would still leave out the invoice and VAT.
    r.kind = kind_from_text(kind).value_or(Kind::Purchase);
    r.company = company;
    r.merchant = kind == "purchase" ? QString() : company;
    r.invoice = kind == "purchase" ? "INV-" + total : QString();
    r.total = total;
    r.vat = kind == "purchase" ? "1.00" : QString();
    r.date = date;
    r.source = company + ".jpg";
    return r;
}

// Leaves context and available at their defaults; the test that checks those two takes its entries
// from bank_picker_rows instead.
EvidenceEntry entry(const QString& id, const QString& title, const QString& search_text,
                    const QString& image = {}) {
    EvidenceEntry result;
    result.id = id;
    result.title = title;
    result.search_text = search_text;
    result.image = image;
    return result;
}

// A small drawn image file.
QString draw(const fs::path& path, QColor colour = Qt::white) {
    // QImage::save does not create folders, so the parent has to exist first.
    fs::create_directories(path.parent_path());
    QImage image(120, 180, QImage::Format_RGB32);
    image.fill(colour);
    // The file format follows from the suffix, which is why callers pass names ending in .png. The
    // returned text can go straight into Receipt::image.
    image.save(path_text(path));
    return path_text(path);
}

// Binary mode keeps the bytes exact, so two reads that compare equal mean the content did not
// change in between. A file that cannot be opened reads as an empty string.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The review window with the saved form of its records.
struct ReviewFixture : test::ReviewWindow {
    using ReviewWindow::ReviewWindow;
    Receipt saved(const QString& id) {
        for (const Receipt& r : window->session().store->load().first)
            if (r.id == id) return r;
        return {};
    }
    fs::path session_file() const { return window->session().store->session_file; }
};

// One list serves all the filters. The slip called held is hidden because early is paired with it,
// while loose belongs to nobody and gets a row of its own.
TEST(ReviewRules, TableRowsFollowFilterAndReviewOrder) {
    std::vector<Receipt> list;
    Receipt late = record("purchase", "Late OÜ", "5.00", "2024-07-09");
    Receipt undated = record("purchase", "Undated OÜ", "6.00", "");
    Receipt early = record("purchase", "Early OÜ", "7.00", "2024-07-01");
    Receipt held = record("card", "Early", "7.00", "2024-07-01");
    Receipt loose = record("card", "Loose", "8.00", "2024-07-03");
    early.pairing = Pairing::Paired;
    // The link is stored on the purchase: pair_id names the slip, and nothing is set on the slip
    // itself.
    early.pair_id = held.id;
    early.pair_origin = PairOrigin::Auto;
    early.pair_confidence = PairConfidence::Strong;
    late.confirmed = true;
    late.pairing = Pairing::UseAlone;
    Receipt gone = record("purchase", "Gone OÜ", "9.00", "2024-07-02");
    gone.ignored = true;
    std::vector<Receipt> pages;
    // Pages go in as 2, 1, 3, so the ascending order expected from filter 7 cannot come from the
    // input order.
    for (int page : {2, 1, 3}) {
        Receipt statement = record("statement", "Bank", "", "");
        statement.source = "statement.pdf";
        statement.source_path = "/in/statement.pdf";
        statement.page = page;
        pages.push_back(statement);
    }
    Receipt row = record("bank", "Shop", "3.00", "2024-06-30");
    // pages[1] holds page 1, because the loop above ran 2, 1, 3. This transaction gives that page
    // its date of 2024-06-30; the page itself has none.
    row.statement_id = pages[1].id;
    list = {late, undated, early, held, loose, gone, pages[0], pages[1], pages[2], row};

    struct Case {
        int filter;
        QStringList titles;
        QStringList statuses;
    };
    // Under filter 0 the dated records run 07-01, 07-02, 07-03, 07-09, then comes the undated
    // purchase, and the three statement pages close the list as one row. Filter 1 drops the
    // confirmed purchase, the ignored one and the statement. The bank transaction has no row of
    // its own in these cases.
    const Case cases[] = {
        {0,
         {"Early OÜ", "Gone OÜ", "Loose", "Late OÜ", "Undated OÜ", "Bank · page 1"},
         {"Auto-paired", "Ignored", "Card slip", "Ready", "Pair / review", "Statement"}},
        {1, {"Early OÜ", "Loose", "Undated OÜ"}, {"Auto-paired", "Card slip", "Pair / review"}},
        {3, {"Loose"}, {"Card slip"}},
        {5, {"Gone OÜ"}, {"Ignored"}},
        {7, {"Bank · page 1", "Bank · page 2", "Bank · page 3"}, {"Statement", "Statement", "Statement"}},
    };
    for (const Case& c : cases) {
        QStringList titles, statuses;
        for (const ReviewRow& r : review_rows(list, c.filter)) {
            titles << r.title;
            statuses << r.status;
        }
        EXPECT_EQ(titles, c.titles) << "filter " << c.filter;
        EXPECT_EQ(statuses, c.statuses) << "filter " << c.filter;
    }
    // The statement page's date is its earliest transaction's.
    EXPECT_EQ(review_rows(list, 7)[0].date, "2024-06-30");
    // Late, undated and early make up the three; the ignored purchase is not counted, and of the
    // three only late is confirmed.
    EXPECT_EQ(ready_summary(list), "1 of 3 purchases ready");

    // Onward order wraps past the end and leaves the selection out; pending skips confirmed and other kinds.
    const QStringList ids = {"a", "b", "c", "d"};
    EXPECT_EQ(onward_review_ids(ids, "c"), (QStringList{"d", "a", "b"}));
    // An id that is not in the list leaves the order as it was.
    EXPECT_EQ(onward_review_ids(ids, "x"), ids);
    const RecordIndex index(list);
    // Late is confirmed, loose is a slip and gone is ignored, so undated is the first left, ahead
    // of early. With nothing pending the answer is an empty string, as the next check shows.
    EXPECT_EQ(first_pending({late.id, loose.id, gone.id, undated.id, early.id}, index), undated.id);
    EXPECT_EQ(first_pending({late.id, loose.id}, index), QString());
}

TEST(EvidenceSearch, FiltersSavedTextOnly) {
    // White space is trimmed and collapsed, case and accents are folded, and a decimal comma
    // becomes a point, so 12,50 and 12.50 find the same text.
    EXPECT_EQ(normalize_search("  Müüja\tOÜ   12,50 € "), "muuja ou 12.50 €");
    // The 2 stands between two commas, so a replacement that used it up for the first comma would
    // miss the second. The capital sharp s must fold to ss, which plain lower-casing does not do.
    EXPECT_EQ(normalize_search("STRAẞE 1,2,3"), "strasse 1.2.3");

    std::vector<EvidenceEntry> entries;
    for (int i = 0; i < 3; ++i) {
        Receipt slip = record("card", "Nordic Cafe", "18.40", "2024-07-05");
        slip.text = QStringLiteral("TERMINAL 42\nref%1").arg(i);
        slip.notes = "secret-note";  // not read text: never searched
        entries.push_back(entry(slip.id, card_title(slip), evidence_text(slip)));
    }
    // With empty search text this entry can be found through its title alone.
    entries.push_back(entry("titled", "Only a title · 2024-07-09", ""));
    struct Case {
        QString query;
        std::vector<int> kept;
    };
    // The words of a query are matched separately and must all be present: "title 2024-07" finds
    // the titled entry although a dot stands between the two, and "nordic missing" finds nothing.
    // An empty query keeps all four entries.
    const Case cases[] = {{"ref1", {1}},         {"  NORDIC   ref2 ", {2}}, {"", {0, 1, 2, 3}},
                          {"secret-note", {}},   {"18,40", {0, 1, 2}},      {"title 2024-07", {3}},
                          {"nordic missing", {}}};
    for (const Case& c : cases) {
        std::vector<int> kept;
        // Results are turned back into positions in the original list, so the comparison checks
        // their order as well as which entries were kept.
        for (const EvidenceEntry& entry : filter_evidence(entries, c.query))
            for (int i = 0; i < 4; ++i)
                if (entries[static_cast<size_t>(i)].id == entry.id) kept.push_back(i);
        EXPECT_EQ(kept, c.kept) << c.query.toStdString();
    }
}

TEST(ReviewRules, BankRowsInStatementOrderWithStatus) {
    Receipt statement = record("statement", "Bank", "", "");
    statement.source = "july.pdf";
    statement.account_holder = "Mari Tamm";
    Receipt owner = record("purchase", "Owner OÜ", "4.00", "2024-07-02");
    auto row = [&](const QString& total, double top, bool debit = true) {
        Receipt t = record("bank", "Shop " + total, total, "2024-07-02");
        t.statement_id = statement.id;
        // The tops are out of step with the list order. Sorted by position the totals run 35.00,
        // 2.00, 4.00, 11.00, 1.00, with the boxless 3.00 last.
        t.row_box = {0.1, top, 0.9, top + 0.03};
        t.bank_debit = debit;
        return t;
    };
    Receipt incoming = row("1.00", 0.5, false);
    Receipt exported = row("2.00", 0.2);
    exported.exported = true;
    Receipt assigned = row("4.00", 0.3);
    // The bank row carries no mark of its own; it counts as assigned because this purchase points
    // at it.
    owner.pairing = Pairing::Paired;
    owner.pair_id = assigned.id;
    Receipt dollars = row("35.00", 0.1);
    dollars.bank_currency = "USD";
    // The rate is dollars per euro, so the estimate is 35.00 / 1.25 = 28.00.
    dollars.fx_rate = "1.25";
    // Without a rate there is no euro estimate, but the row can still be chosen.
    Receipt no_rate = row("11.00", 0.4);
    no_rate.bank_currency = "USD";
    Receipt free = row("3.00", 0.6);
    free.row_box = {};  // an invalid box sorts as the bottom of the page
    const std::vector<Receipt> list = {statement, owner,   incoming, exported,
                                       assigned,  dollars, no_rate,  free};

    // Eight records go in and six rows come out: the statement and the purchase add context to the
    // rows but are not offered themselves.
    const std::vector<EvidenceEntry> rows = bank_picker_rows(list);
    ASSERT_EQ(rows.size(), 6u);
    const std::pair<QString, QString> expected[] = {
        {"2024-07-02 · Shop 35.00 · USD 35.00 ≈ €28.00", "july.pdf · page 1 · Available"},
        {"2024-07-02 · Shop 2.00 · EUR 2.00", "july.pdf · page 1 · Already exported"},
        {"2024-07-02 · Shop 4.00 · EUR 4.00", "july.pdf · page 1 · Assigned to Owner OÜ"},
        {"2024-07-02 · Shop 11.00 · USD 11.00 · no EUR estimate", "july.pdf · page 1 · Available"},
        {"2024-07-02 · Shop 1.00 · EUR 1.00", "july.pdf · page 1 · Incoming payment — context only"},
        {"2024-07-02 · Shop 3.00 · EUR 3.00", "july.pdf · page 1 · Available"},
    };
    // Exported, assigned and incoming rows stay in the list with their reason shown, but cannot be
    // picked.
    const bool available[] = {true, false, false, true, false, true};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, expected[i].first);
        EXPECT_EQ(rows[i].context, expected[i].second);
        EXPECT_EQ(rows[i].available, available[i]) << i;
    }
    // The holder's name and the statement context are searchable; "USD 35.00" leaves exactly one row.
    EXPECT_EQ(filter_evidence(rows, "mari tamm").size(), 6u);
    // Both words have to match: the 11.00 row is in dollars too, but lacks 35.00.
    ASSERT_EQ(filter_evidence(rows, "USD 35.00").size(), 1u);
    EXPECT_EQ(filter_evidence(rows, "USD 35.00")[0].id, dollars.id);
}

TEST(ReviewPage, FillingTheDetailAreaWritesNothing) {
    test::TempDir images;
    // A comma total with one decimal, a VAT that is no number and a total of -0 are values that a
    // write-back of tidied field text would alter in the session file.
    Receipt odd = record("purchase", "Odd OÜ", "12,5", "2024-07-01");
    odd.vat = "abc";
    odd.image = path_text(images / "missing.jpg");  // the image file is gone
    Receipt minus = record("purchase", "Minus OÜ", "-0", "2024-07-02");
    Receipt slip = record("card", "Someone", "3.00", "2024-09-30");
    slip.image = draw(images / "slip.png");
    ReviewFixture f({odd, minus, slip});
    // Read after the window is built, so anything written while it starts up is already part of
    // the baseline.
    const std::string before = file_text(f.session_file());

    // Odd comes last so that it is still selected for the refresh and the field check below.
    for (const QString& id : {minus.id, slip.id, odd.id}) {
        f.select(id);
        EXPECT_EQ(f.page->selected, id);
    }
    f.page->refresh();
    EXPECT_EQ(file_text(f.session_file()), before);
    EXPECT_EQ(f.page->fields["total"]->text(), "12,5");
    EXPECT_EQ(f.find(odd.id).total, "12,5");
    // The bad amounts are reported, never rewritten.
    f.select(odd.id);
    // The unreadable VAT "abc" gets the same message as a missing one, and the click neither
    // confirms the purchase nor changes the text.
    QTest::mouseClick(f.page->confirm_button, Qt::LeftButton);
    ASSERT_FALSE(f.prompts->boxes.empty());
    EXPECT_EQ(f.prompts->boxes.back().title, "Check these details");
    EXPECT_TRUE(f.prompts->boxes.back().text.contains(
        "Enter both the total and VAT amount. Missing VAT is not zero."));
    EXPECT_FALSE(f.find(odd.id).confirmed);
    EXPECT_EQ(f.find(odd.id).vat, "abc");
    // The image file does not exist, so the panel holds a null image, and no second message box
    // was raised for it.
    EXPECT_TRUE(f.page->receipt_panel->original.isNull());
    EXPECT_TRUE(f.prompts->boxes.size() == 1u);
}

TEST(ReviewPage, EditConfirmAndIgnoreAreSaved) {
    Receipt first = record("purchase", "First OÜ", "10.00", "2024-07-01");
    Receipt middle = record("purchase", "Middle OÜ", "11.00", "2024-07-02");
    Receipt last = record("purchase", "Last OÜ", "12.00", "2024-07-03");
    Receipt slip = record("card", "Last", "12.00", "2024-07-03");
    for (Receipt* r : {&first, &middle})
        r->pairing = Pairing::UseAlone;
    ReviewFixture f({first, middle, last, slip});
    // The slip pairs automatically with the last purchase and is hidden beside it.
    EXPECT_EQ(f.find(last.id).pair_id, slip.id);
    EXPECT_EQ(f.page->table_ids(), (QStringList{first.id, middle.id, last.id}));

    f.select(middle.id);
    QLineEdit* invoice = f.page->fields["invoice"];
    invoice->setFocus();
    invoice->selectAll();
    QTest::keyClicks(invoice, "A-7 ");
    QTest::keyClick(invoice, Qt::Key_Return);
    EXPECT_EQ(f.saved(middle.id).invoice, "A-7");

    // Confirm moves to the next pending purchase below, then wraps to the top.
    QTest::mouseClick(f.page->confirm_button, Qt::LeftButton);
    EXPECT_TRUE(f.saved(middle.id).confirmed);
    EXPECT_EQ(f.page->selected, last.id);
    QTest::mouseClick(f.page->confirm_button, Qt::LeftButton);
    EXPECT_TRUE(f.saved(last.id).confirmed);
    EXPECT_EQ(f.page->selected, first.id);
    QTest::mouseClick(f.page->confirm_button, Qt::LeftButton);
    EXPECT_EQ(f.page->selected, first.id);
    EXPECT_EQ(f.window->status_text(),
              "All purchases are reviewed. Check any remaining supporting pages, then create your files.");
    EXPECT_EQ(f.page->summary->text(), "3 of 3 purchases ready");

    // Editing a confirmed purchase's field withdraws its confirmation.
    // A record changed elsewhere while shown is not overwritten by the fields still showing the old text.
    f.select(middle.id);
    f.window->session().find(middle.id)->company = "Changed elsewhere";
    EXPECT_FALSE(f.page->save_current());
    EXPECT_EQ(f.window->session().find(middle.id)->company, "Changed elsewhere");
    QLineEdit* total = f.page->fields["total"];
    total->selectAll();
    QTest::keyClicks(total, "11.50");
    f.page->save_current();
    EXPECT_FALSE(f.saved(middle.id).confirmed);
    EXPECT_EQ(f.saved(middle.id).total, "11.50");

    // Ignoring a paired purchase releases its slip, which gets a row of its own; the review moves on.
    // Restoring the purchase from the Ignored filter lets automatic pairing give the slip back.
    f.select(last.id);
    QTest::mouseClick(f.page->ignore_button, Qt::LeftButton);
    EXPECT_TRUE(f.saved(last.id).ignored);
    EXPECT_EQ(f.saved(last.id).pairing, Pairing::Unresolved);
    EXPECT_FALSE(f.saved(last.id).confirmed);
    EXPECT_EQ(f.page->selected, middle.id);
    EXPECT_TRUE(f.page->table_ids().contains(slip.id));
    f.page->filter->setCurrentIndex(5);
    ASSERT_EQ(f.page->table_ids(), QStringList{last.id});
    EXPECT_EQ(f.page->ignore_button->text(), "Restore item");
    QTest::mouseClick(f.page->ignore_button, Qt::LeftButton);
    EXPECT_FALSE(f.saved(last.id).ignored);
    EXPECT_EQ(f.saved(last.id).pair_id, slip.id);
    EXPECT_TRUE(f.page->table_ids().isEmpty());
}

TEST(ReviewPage, UnpairThroughThePickerReleasesTheSlip) {
    test::TempDir images;
    Receipt purchase = record("purchase", "Nordic Cafe OÜ", "18.40", "2024-07-05");
    Receipt slip = record("card", "Nordic Cafe", "18.40", "2024-07-05");
    slip.image = draw(images / "slip.png");
    ReviewFixture f({purchase, slip});
    f.window->show();
    f.select(purchase.id);
    ASSERT_TRUE(f.page->kind_buttons["purchase"]->isChecked());
    ASSERT_TRUE(f.page->proof_buttons["paired"]->isChecked());
    EXPECT_EQ(f.page->picker->path, slip.image);
    ASSERT_TRUE(f.page->picker->unpair_button->isVisible());

    QTest::mouseClick(f.page->picker->unpair_button, Qt::LeftButton);
    const Receipt saved = f.saved(purchase.id);
    EXPECT_EQ(saved.pairing, Pairing::Unresolved);
    EXPECT_TRUE(saved.pairing_cleared);
    EXPECT_TRUE(saved.pair_id.isEmpty());
    EXPECT_EQ(f.page->table_ids(), (QStringList{purchase.id, slip.id}));
    EXPECT_EQ(f.window->status_text(),
              "Payment evidence unpaired. Click the empty preview to choose another match.");
    EXPECT_EQ(f.page->notice_label->text(),
              "Payment evidence unpaired. Browse for a match, or click Match payment evidence to search "
              "automatically "
              "again.");
    // Automatic pairing leaves it alone; choosing "Match payment evidence" asks for evidence again.
    auto_pair(f.window->session().receipts);
    EXPECT_TRUE(f.find(purchase.id).pair_id.isEmpty());
    f.select(purchase.id);
    QTest::mouseClick(f.page->proof_buttons["paired"], Qt::LeftButton);
    EXPECT_EQ(f.saved(purchase.id).pair_id, slip.id);
    EXPECT_TRUE(f.saved(purchase.id).evidence_requested);
}

TEST(ReviewPage, PickerCancelRestoresEverythingAndSelectPairs) {
    test::TempDir images;
    Receipt purchase = record("purchase", "Nothing Alike OÜ", "99.00", "2024-01-05");
    purchase.pairing = Pairing::UseAlone;
    purchase.pair_origin = PairOrigin::Manual;
    std::vector<Receipt> list = {purchase};
    for (int i = 0; i < 3; ++i) {
        Receipt slip = record("card", QStringLiteral("Shop %1").arg(i), QStringLiteral("%1.00").arg(i + 1),
                              QStringLiteral("2024-07-0%1").arg(i + 1));
        slip.text = QStringLiteral("TERMINAL\nref%1").arg(i);
        slip.image =
            draw(images / QStringLiteral("slip%1.png").arg(i).toStdString(), QColor(40 * i, 90, 160));
        list.push_back(slip);
    }
    ReviewFixture f(list);
    f.window->show();
    f.window->resize(1300, 900);
    QTest::qWait(20);
    f.select(purchase.id);
    const QRect geometry = f.window->geometry();
    const Qt::WindowStates state = f.window->windowState();
    const std::string saved_before = file_text(f.session_file());
    CardPicker* picker = f.page->picker;
    ASSERT_TRUE(picker->can_browse);
    EXPECT_EQ(picker->placeholder,
              "Included without a card slip\n\nClick here to browse card slips or bank statements");

    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(picker->browsing);
    EXPECT_TRUE(f.window->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(f.window->workspace_stack().currentWidget(), f.page->picker_workspace);
    // Three slips: both neighbours, and the carousel wraps both ways.
    EXPECT_EQ(picker->neighbors.size(), 2u);
    EXPECT_EQ(picker->current_id(), list[1].id);
    picker->advance(-1);
    EXPECT_EQ(picker->current_id(), list[3].id);
    picker->advance(1);
    QWheelEvent toward(QPointF(50, 200), picker->mapToGlobal(QPointF(50, 200)), QPoint(), QPoint(0, -120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &toward);
    EXPECT_EQ(picker->current_id(), list[2].id);

    // Search: ref1 leaves the second slip; Return in the box pairs nothing; no match disables Select.
    QTest::keyClicks(picker->search, "ref1");
    ASSERT_EQ(picker->cards.size(), 1u);
    EXPECT_TRUE(picker->neighbors.empty());
    EXPECT_FALSE(picker->next_button->isVisible());
    QTest::keyClick(picker->search, Qt::Key_Return);
    EXPECT_TRUE(picker->browsing);
    QTest::keyClicks(picker->search, "x");
    EXPECT_FALSE(picker->select_button->isEnabled());
    picker->search->setText("shop");
    picker->advance(1);
    EXPECT_EQ(picker->neighbors.size(), 2u);

    QTest::mouseClick(picker->cancel_button, Qt::LeftButton);
    EXPECT_FALSE(picker->browsing);
    EXPECT_EQ(f.window->windowState(), state);
    EXPECT_EQ(f.window->geometry(), geometry);
    EXPECT_EQ(f.window->workspace_stack().currentWidget(), f.window->workspace_stack().widget(0));
    EXPECT_EQ(f.window->minimumSize(), QSize(1030, 730));
    EXPECT_EQ(file_text(f.session_file()), saved_before);

    // With two slips left only the other one shows beside the centre.
    QTest::keyClick(picker, Qt::Key_Space);
    ASSERT_TRUE(picker->browsing);
    picker->search->setText("ref");
    picker->search->setText("shop 1");
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_FALSE(picker->browsing);
    EXPECT_EQ(file_text(f.session_file()), saved_before);

    QTest::mouseClick(picker, Qt::LeftButton);
    picker->search->setText("ref2");
    QTest::mouseClick(picker->select_button, Qt::LeftButton);
    EXPECT_FALSE(picker->browsing);
    EXPECT_EQ(f.saved(purchase.id).pair_id, list[3].id);
    EXPECT_EQ(f.saved(purchase.id).pair_origin, PairOrigin::Manual);
    EXPECT_EQ(picker->path, list[3].image);
    EXPECT_EQ(f.window->workspace_stack().currentWidget(), f.window->workspace_stack().widget(0));
}

TEST(CardPicker, CarouselWithTwoAndOneSlips) {
    test::TempDir images;
    std::vector<EvidenceEntry> cards;
    for (int i = 0; i < 2; ++i)
        cards.push_back(entry(QStringLiteral("c%1").arg(i), QStringLiteral("Slip %1").arg(i), QString(),
                              draw(images / QStringLiteral("c%1.png").arg(i).toStdString())));
    CardPicker picker;
    picker.resize(600, 700);
    picker.show();
    picker.set_context("owner", QString(), cards, true);
    picker.open_picker();
    ASSERT_EQ(picker.neighbors.size(), 1u);
    EXPECT_EQ(picker.neighbors[0].first, 1);  // the other slip, on its own side
    // With c1 in the centre the remaining slip lies before it, so its side changes from 1 to -1.
    // It is still shown once, not on both sides.
    picker.advance(1);
    ASSERT_EQ(picker.neighbors.size(), 1u);
    EXPECT_EQ(picker.neighbors[0].first, -1);
    // Stepping on from the last slip wraps round to c0, so the buttons remain useful with two
    // slips.
    picker.advance(1);
    EXPECT_EQ(picker.current_id(), "c0");
    EXPECT_TRUE(picker.next_button->isVisible());

    picker.set_context("owner", QString(), {cards[0]}, true);
    EXPECT_TRUE(picker.browsing);  // the same purchase refreshed: the picker stays open
    EXPECT_TRUE(picker.neighbors.empty());
    EXPECT_FALSE(picker.next_button->isVisible());
    EXPECT_FALSE(picker.previous_button->isVisible());
    // The spy starts after the refresh, so its one entry belongs to the change of owner, and the
    // argument false tells listeners that browsing has ended.
    QSignalSpy closed(&picker, &CardPicker::browsing_changed);
    picker.set_context("other", QString(), {cards[0]}, true);
    EXPECT_FALSE(picker.browsing);
    ASSERT_EQ(closed.size(), 1);
    EXPECT_FALSE(closed[0][0].toBool());
}

TEST(ReviewPage, StalePickerChoiceAndBrokenEvidenceChangeNothing) {
    test::TempDir images;
    Receipt purchase = record("purchase", "Alpha OÜ", "50.00", "2024-03-01");
    purchase.pairing = Pairing::UseAlone;
    Receipt statement = record("statement", "Bank", "", "");
    statement.image = draw(images / "page.png");
    Receipt row = record("bank", "Shop", "9.00", "2024-07-02");
    row.statement_id = statement.id;
    row.row_box = {0.1, 0.1, 0.9, 0.2};
    // Two purchases confirmed with the same slip, as an older session may hold them.
    Receipt a = record("purchase", "Twice OÜ", "7.00", "2024-07-10");
    Receipt b = record("purchase", "Twice OÜ", "7.00", "2024-07-11");
    Receipt slip = record("card", "Twice", "7.00", "2024-07-10");
    for (Receipt* r : {&a, &b}) {
        r->pairing = Pairing::Paired;
        r->pair_id = slip.id;
        r->pair_origin = PairOrigin::Manual;
        r->confirmed = true;
    }
    ReviewFixture f({purchase, statement, row, a, b, slip});
    // The row image is rendered off the window thread and announced when written.
    EXPECT_TRUE(f.page->bank_row_image(row.id).isEmpty());
    QSignalSpy announced(f.page->row_images, &BankRowImages::ready);
    ASSERT_TRUE(announced.wait(10000));
    EXPECT_EQ(announced.at(0).at(0).toStringList(), QStringList{row.id});
    EXPECT_FALSE(f.page->bank_row_image(row.id).isEmpty());
    f.select(purchase.id);
    ASSERT_EQ(f.page->picker->owner_id, purchase.id);
    const std::string before = file_text(f.session_file());

    // Someone else took the row meanwhile.
    f.find(b.id).pair_id = row.id;
    f.page->select_browsed_card(row.id);
    EXPECT_EQ(f.window->status_text(),
              "That payment evidence is no longer available. Choose another unassigned item.");
    EXPECT_EQ(file_text(f.session_file()), before);
    EXPECT_EQ(f.find(purchase.id).pairing, Pairing::UseAlone);
    f.find(b.id).pair_id = slip.id;

    // The double pairing is shown, not repaired behind the user's back.
    f.select(a.id);
    EXPECT_TRUE(f.saved(a.id).confirmed && f.saved(b.id).confirmed);
    EXPECT_GT(f.page->pair_index("paired", slip.id), 0);
    EXPECT_EQ(f.page->evidence_list->currentIndex(), f.page->pair_index("paired", slip.id));

    // A row whose statement image was deleted has no row image and never throws.
    fs::remove(to_path(statement.image));
    EXPECT_TRUE(f.page->bank_row_image(row.id).isEmpty());
    EXPECT_FALSE(f.page->row_images->pending(row.id));
    BankTransactionList list;
    list.resize(300, 400);
    list.set_rows(bank_picker_rows(f.window->session().receipts),
                  [&](const QString& id) { return f.page->bank_row_image(id); });
    list.show();
    EXPECT_TRUE(list.preview(row.id).isNull());
    list.grab();
}

// Message boxes recorded; questions answered with `yes`.
struct AnsweringPrompts : RecordingPrompts {
    bool yes = true;
    bool confirm(QWidget*, const QString& title, const QString& text, const QString&) override {
        // The question is recorded before it is answered, so a declined one is counted too.
        boxes.push_back({title, text});
        return yes;
    }
};

TEST(ReviewPage, EvidenceListChangesOnlyByAnOpenedPickAndTakenEvidenceComesBack) {
    Receipt alpha = record("purchase", "Alpha OÜ", "10.00", "2024-07-01");
    Receipt beta = record("purchase", "Beta OÜ", "24.50", "2024-07-02");
    Receipt alpha_slip = record("card", "Alpha", "10.00", "2024-07-01");
    // Beta's slip reads a little off and weeks late: only a doubtful pair, which confirming asks about.
    Receipt far_slip = record("card", "Gamma", "24.18", "2024-07-27");
    ReviewFixture f({alpha, beta, alpha_slip, far_slip});
    auto answers = std::make_unique<AnsweringPrompts>();
    // Ownership moves to set_prompts on the next line, so this plain pointer is the way to the
    // recorded boxes and the answer. It must not be used once the earlier prompts are put back.
    AnsweringPrompts* seen = answers.get();
    std::unique_ptr<Prompts> recording = set_prompts(std::move(answers));
    f.window->show();
    f.select(alpha.id);
    ASSERT_EQ(f.find(alpha.id).pair_id, alpha_slip.id);
    QComboBox* list = f.page->evidence_list;
    const QByteArray before = QByteArray::fromStdString(file_text(f.session_file()));

    // The wheel and the arrow, paging and letter keys over the closed list change nothing.
    const QPointF inside(list->width() / 2.0, list->height() / 2.0);
    // Notches in both directions, so a list resting on its first or last entry could still move if
    // it reacted.
    for (int notch : {-120, 120, -120}) {
        QWheelEvent wheel(inside, list->mapToGlobal(inside), QPoint(), QPoint(0, notch), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &wheel);
    }
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home, Qt::Key_G})
        QTest::keyClick(list, key);
    EXPECT_EQ(f.find(alpha.id).pair_id, alpha_slip.id);
    EXPECT_EQ(QByteArray::fromStdString(file_text(f.session_file())), before);

    // Opened and picked, it moves the slip; Beta's slip goes to Alpha and comes back when Alpha returns to
    // its own.
    auto pick = [&](const QString& id) {
        const int index = f.page->pair_index("paired", id);
        // Inside a lambda a failed ASSERT leaves only the lambda; the test itself carries on.
        ASSERT_GT(index, 0);
        list->showPopup();
        // The entry is made current in the popup's own view and taken with Return there, because
        // input over the closed list is ignored.
        list->view()->setCurrentIndex(list->model()->index(index, 0));
        QTest::keyClick(list->view(), Qt::Key_Return);
    };
    f.select(beta.id);
    pick(far_slip.id);
    ASSERT_EQ(f.saved(beta.id).pair_id, far_slip.id);
    f.select(alpha.id);
    pick(far_slip.id);
    EXPECT_EQ(f.saved(alpha.id).pair_id, far_slip.id);
    // Alpha's pick takes the slip away from Beta, which is left unresolved rather than sharing it.
    EXPECT_EQ(f.saved(beta.id).pairing, Pairing::Unresolved);
    pick(alpha_slip.id);
    EXPECT_EQ(f.saved(alpha.id).pair_id, alpha_slip.id);
    EXPECT_EQ(f.saved(beta.id).pair_id, far_slip.id);
    // The returned pair keeps its Manual origin, as Beta's slip was chosen by hand.
    EXPECT_EQ(f.saved(beta.id).pair_origin, PairOrigin::Manual);

    // Confirming the doubtful pair asks once, naming both doubts; declining leaves it unconfirmed.
    seen->boxes.clear();
    f.select(beta.id);
    seen->yes = false;
    QTest::mouseClick(f.page->confirm_button, Qt::LeftButton);
    ASSERT_EQ(seen->boxes.size(), 1u);
    EXPECT_EQ(seen->boxes[0].title, "Check this match");
    EXPECT_TRUE(seen->boxes[0].text.contains("The totals differ by €0.32"))
        << seen->boxes[0].text.toStdString();
    EXPECT_TRUE(seen->boxes[0].text.contains("The dates are 25 days apart"));
    EXPECT_FALSE(f.saved(beta.id).confirmed);
    seen->yes = true;
    QTest::mouseClick(f.page->confirm_button, Qt::LeftButton);
    EXPECT_TRUE(f.saved(beta.id).confirmed);
    // A pair that agrees is confirmed without a question.
    seen->boxes.clear();
    // Total and date are the same on Alpha and its slip, so there is nothing to ask.
    f.select(alpha.id);
    QTest::mouseClick(f.page->confirm_button, Qt::LeftButton);
    EXPECT_TRUE(f.saved(alpha.id).confirmed);
    EXPECT_TRUE(seen->boxes.empty());
    // Puts the fixture's own prompts back before the fixture is destroyed.
    set_prompts(std::move(recording));
}

TEST(ReviewPage, TypedInvoiceNumberOfAnotherPurchaseMarksADuplicateUntilDeclaredSeparate) {
    Receipt original = record("purchase", "Kohvik OÜ", "12.40", "2024-07-05");
    Receipt copy = original;
    copy.id = Receipt::new_id();
    copy.invoice = "";
    copy.total = "12.45";  // misread, so nothing marks it yet
    original.pairing = copy.pairing = Pairing::UseAlone;
    ReviewFixture f({original, copy});
    ASSERT_TRUE(f.saved(copy.id).duplicate_of.isEmpty());
    auto type = [&](const char* key, const QString& text) {
        QLineEdit* field = f.page->fields[key];
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };

    f.select(copy.id);
    type("total", "12.40");  // same company, date and total, no number of its own
    EXPECT_EQ(f.saved(copy.id).duplicate_of, original.id);
    f.select(copy.id);
    QTest::mouseClick(f.page->duplicate_button, Qt::LeftButton);
    EXPECT_TRUE(f.saved(copy.id).duplicate_of.isEmpty());

    type("invoice", original.invoice);  // the answer sticks when the copy's number is typed too
    EXPECT_TRUE(f.saved(copy.id).duplicate_of.isEmpty());
    // The answer is kept beside the session for the next start.
    std::ifstream kept(f.session_file().parent_path() / "separate-purchases.json");
    ASSERT_TRUE(kept.good());
    EXPECT_EQ(separate_pairs_from_json(Json::parse(kept)), f.window->session().separate);
    EXPECT_EQ(f.window->session().separate.size(), 1u);

    // A third copy with the same number is marked, cannot be confirmed, and the mark is shown.
    f.window->session().receipts.push_back(copy);
    Receipt& third = f.window->session().receipts.back();
    third.id = Receipt::new_id();
    third.invoice = "";
    f.page->refresh();
    f.select(third.id);
    type("invoice", original.invoice.toLower());
    EXPECT_EQ(f.saved(third.id).duplicate_of, copy.id);
    f.select(third.id);
    EXPECT_FALSE(f.page->duplicate_button->isHidden());
    EXPECT_EQ(f.page->table->item(static_cast<int>(f.page->table_ids().indexOf(third.id)), 0)->text(),
              "Duplicate?");
    QTest::mouseClick(f.page->confirm_button, Qt::LeftButton);
    EXPECT_FALSE(f.saved(third.id).confirmed);
    EXPECT_EQ(f.prompts->boxes.back().title, "Check these details");
}

TEST(ReviewPage, ControlsKeepTheirPlaceFromRecordToRecord) {
    Receipt statement = record("statement", "Bank statement", "", "");
    Receipt row = record("bank", "Paid OÜ", "7.00", "2024-07-04");
    row.statement_id = statement.id;
    Receipt by_bank = record("purchase", "Paid OÜ", "7.00", "2024-07-04");
    by_bank.pairing = Pairing::Paired;
    by_bank.pair_id = row.id;
    by_bank.pair_origin = PairOrigin::Manual;
    Receipt alone = record("purchase", "Alone OÜ", "8.00", "2024-07-05");
    alone.pairing = Pairing::UseAlone;
    alone.pair_origin = PairOrigin::Manual;
    // Set by hand so that the duplicate button shows for this record. The other purchase shows the
    // statement button and evidence list instead, so the two need different optional controls.
    alone.duplicate_of = by_bank.id;
    ReviewFixture f({statement, row, by_bank, alone});
    f.window->resize(1400, 900);
    f.window->show();
    auto places = [&] {
        QList<QPoint> out;
        // The widgets have different types, so the element type is spelled out; a plain braced
        // list could not be deduced here.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 f.page->fields["company"], f.page->kind_buttons["card"], f.page->proof_buttons["exempt"],
                 f.page->notice_label, f.page->confirm_button, f.page->ignore_button})
            out << w->mapTo(f.window.get(), QPoint(0, 0));
        return out;
    };
    f.select(by_bank.id);
    // Layout changes are carried out by posted events, so they have to run before positions are
    // read.
    QApplication::processEvents();
    ASSERT_TRUE(f.page->statement_button->isVisible());
    ASSERT_TRUE(f.page->evidence_list->isVisible());
    const QList<QPoint> paired = places();
    f.select(alone.id);
    QApplication::processEvents();
    // These checks make sure the optional controls really changed; otherwise equal positions would
    // prove nothing.
    ASSERT_FALSE(f.page->statement_button->isVisible());
    ASSERT_FALSE(f.page->evidence_list->isVisible());
    ASSERT_TRUE(f.page->duplicate_button->isVisible());
    EXPECT_EQ(places(), paired);
}

TEST(ReviewPage, TheDetailsFitBesideTheirVerticalScrollBar) {
    Receipt purchase = record("purchase", "Long Record OÜ", "8.00", "2024-07-05");
    purchase.pairing = Pairing::UseAlone;
    purchase.pair_origin = PairOrigin::Manual;
    // A larger font, as a user may choose, makes the buttons of the details wider than the panel's least
    // width.
    const QFont before = QApplication::font();
    QFont larger = before;
    larger.setPointSizeF(before.pointSizeF() * 1.4);
    QApplication::setFont(larger);
    ReviewFixture f({purchase});
    f.window->show();
    f.select(purchase.id);
    QScrollArea& scroll = *f.page->detail_scroll;
    // At the window's own size, and with the details panel as narrow as the splitter lets it be.
    for (const QList<int>& sizes : {QList<int>{}, QList<int>{5000, 0}}) {
        if (!sizes.isEmpty()) f.page->splitter->setSizes(sizes);
        QApplication::processEvents();
        SCOPED_TRACE(scroll.width());
        EXPECT_LE(f.page->details->minimumSizeHint().width(),
                  scroll.width() - scroll.verticalScrollBar()->sizeHint().width());
        EXPECT_FALSE(scroll.horizontalScrollBar()->isVisible());
    }
    QApplication::setFont(before);
}

}  // namespace
}  // namespace pellory

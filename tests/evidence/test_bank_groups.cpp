/*
 * Builds small bank statement scenes from in-memory receipts plus PNG pages in a temporary
 * directory, then checks how they are masked, grouped and approved for export. A purchase points
 * to its bank transaction by pair_id, the transaction points to its page by statement_id, and a
 * page can lean on another page for the holder's name or as its parent. Grouping follows those
 * ids, while validation works on matches that hold pointers to the records. Approval is a stored
 * signature, so it has to be taken after the scene is complete.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <functional>

#include "core/errors.h"
#include "evidence/bank_groups.h"
#include "io/image.h"
#include "support/test_support.h"

using namespace pellory;
using pellory::test::TempDir;

namespace {

// The page is plain white, so a black pixel in a redacted copy can only come from a mask. The
// default 900 by 1200 size lets the tests work out pixel positions from page fractions by hand.
QString white_page(const TempDir& dir, const QString& name, int w = 900, int h = 1200) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(Qt::white);
    const QString path = QString::fromStdString((dir / name.toStdString()).string());
    save_png(image, path);
    return path;
}

// A statement page with one matched transaction and its purchase.
struct Scene {
    std::vector<Receipt> records;
    Receipt& at(int i) { return records[size_t(i)]; }
    std::vector<Receipt> purchases() const {
        std::vector<Receipt> out;
        for (const Receipt& r : records)
            if (r.kind == Kind::Purchase) out.push_back(r);
        return out;
    }
};

Receipt statement_page(const QString& image, const QString& path, int page) {
    Receipt s;
    s.kind = Kind::Statement;
    s.image = image;
    s.source_path = path;
    s.source = "statement.pdf";
    s.page = page;
    s.account_holder = "Mari Tamm";
    // Boxes are left, top, right, bottom as fractions of the page. Tests that need a page without
    // its own holder name clear this list.
    s.holder_boxes = {{0.1, 0.05, 0.3, 0.07}};
    return s;
}

// Copies the statement's id, so the page must exist first. The row is 0.03 of the page high: a top
// of 0.4 gives a bottom of 0.43.
Receipt transaction(const Receipt& statement, double top) {
    Receipt t;
    t.kind = Kind::Bank;
    t.statement_id = statement.id;
    t.row_box = {0.05, top, 0.95, top + 0.03};
    t.total = "12.40";
    t.date = "2026-07-02";
    return t;
}

// Pairs the purchase by copying the transaction's id. The total equals the one transaction() sets,
// so the two agree until a test changes one.
Receipt paid_purchase(const Receipt& t, const QString& company) {
    Receipt p;
    p.company = company;
    p.invoice = "1";
    p.date = "2026-07-01";
    p.total = "12.40";
    p.vat = "2.07";
    p.pairing = Pairing::Paired;
    p.pair_id = t.id;
    return p;
}

}  // namespace

TEST(Redaction, MasksAreFilledBlackWithBothCornersIncluded) {
    TempDir dir;
    Receipt s = statement_page(white_page(dir, "p.png"), "/a.pdf", 1);
    // The masks are deliberately not in top-to-bottom order. On this page the second covers y 144
    // to 180 and the third y 396 to 432, so the probes at 160 and 410 fall inside them and the one
    // at 600 falls in neither.
    s.manual_redactions = {{0.85, 0.25, 0.9, 0.28}, {0.05, 0.12, 0.8, 0.15}, {0.05, 0.33, 0.6, 0.36}};
    const QImage out = redacted_image(s);
    auto black = [&](int x, int y) { return out.pixelColor(x, y) == QColor(Qt::black); };
    EXPECT_TRUE(black(100, 160));
    EXPECT_TRUE(black(100, 410));
    EXPECT_FALSE(black(100, 600));
    EXPECT_TRUE(black(765, 300));  // 0.85 * 900 rounded down, 0.25 * 1200
    EXPECT_TRUE(black(810, 336));  // right and bottom rounded up and included
    EXPECT_FALSE(black(811, 300));

    // A right edge of 1 scales to 900, one past the last pixel column, so this covers clamping at
    // the edge as well as a fully black page.
    s.manual_redactions = {{0, 0, 1, 1}};
    const QImage all = redacted_image(s);
    EXPECT_EQ(all.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(all.pixelColor(899, 1199), QColor(Qt::black));

    // Left equals right, so the box has no width. It must be refused with an error, not skipped,
    // or a page could go out with a mask missing.
    s.manual_redactions = {{0.5, 0.1, 0.5, 0.2}};
    try {
        redacted_image(s);
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Invalid statement region. Review its redactions again.");
    }
}

TEST(BankGroups, HolderAndAttachedPagesJoinInFileOrder) {
    TempDir dir;
    Receipt first = statement_page(white_page(dir, "1.png"), "/b.pdf", 1);
    Receipt second = statement_page(white_page(dir, "2.png"), "/b.pdf", 2);
    second.holder_boxes.clear();
    second.holder_source_id = first.id;
    Receipt attached = statement_page(white_page(dir, "3.png"), "/a.pdf", 7);
    attached.holder_boxes.clear();
    // This completes a chain: attached belongs to second, and second takes its holder name from
    // first. One transaction on second therefore brings in all three pages.
    attached.statement_parent_id = second.id;
    Receipt t = transaction(second, 0.4);
    Receipt p = paid_purchase(t, "Alpha");
    std::vector<Receipt> all = {first, second, attached, t, p};
    // The group holds just the purchase; its transaction and the pages have to be found in the
    // full list.
    std::vector<Receipt> group = {p};

    auto groups = bank_groups(group, all);
    // An assertion that stops the test, because the lines below index into the result.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].statement->id, attached.id);  // "/a.pdf" sorts first
    EXPECT_EQ(groups[1].statement->id, first.id);
    // This page is included for the holder's name alone, so it carries no matches.
    EXPECT_TRUE(groups[1].matches.empty());
    EXPECT_EQ(groups[2].statement->id, second.id);
    ASSERT_EQ(groups[2].matches.size(), 1u);
    // Match numbers start at 1 and count matches, not pages: this one is on the third page.
    EXPECT_EQ(groups[2].matches[0].number, 1);

    all[0].ignored = true;
    try {
        bank_groups(group, all);
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(),
                     "The statement page containing the account-holder name is missing or ignored.");
    }
    // The name page is restored first, so the second error can only come from ignoring the page
    // that holds the transaction.
    all[0].ignored = false;
    all[1].ignored = true;
    EXPECT_THROW(bank_groups(group, all), UserError);
}

TEST(BankGroups, PacketMasksStayWithTheirPacket) {
    TempDir dir;
    Receipt s = statement_page(white_page(dir, "1.png"), "/a.pdf", 1);
    Receipt t1 = transaction(s, 0.3), t2 = transaction(s, 0.5);
    Receipt july = paid_purchase(t1, "July"), august = paid_purchase(t2, "August");
    // Both packets use number 1 and the same page, so their keys must differ because of the
    // records matched.
    const std::vector<BankMatch> first = {{1, &july, &t1}}, second = {{1, &august, &t2}};
    s.manual_redactions = {{0.1, 0.1, 0.2, 0.2}};
    // The first packet now sees the shared mask plus its own, two in all. The second packet, and a
    // call without a packet, see just the shared one.
    s.set_packet_boxes(packet_key(first), {{0.5, 0.5, 0.6, 0.6}});
    EXPECT_EQ(manual_boxes(s, &first).size(), 2u);
    EXPECT_EQ(manual_boxes(s, &second).size(), 1u);
    EXPECT_EQ(manual_boxes(s).size(), 1u);
    EXPECT_NE(packet_key(first), packet_key(second));
    EXPECT_EQ(packet_key(first).size(), 64);
}

TEST(BankGroups, ApprovalFollowsEveryCoveredChangeAndReturnsWithTheContent) {
    TempDir dir;
    Receipt s = statement_page(white_page(dir, "1.png"), "/a.pdf", 1);
    Receipt t = transaction(s, 0.4);
    Receipt p = paid_purchase(t, "Alpha");
    // One pixel taller than the original, since two white pages of equal size would have identical
    // content and the image change could go unnoticed.
    const QString other_image = white_page(dir, "other.png", 900, 1201);
    std::vector<BankMatch> matches = {{1, &p, &t}};
    s.redaction_reviews = {review_signature(s, matches)};
    EXPECT_NO_THROW(validate_statement(s, matches));

    // The lambdas capture by reference and so edit the live records. Because matches points to p
    // and t, validation sees each edit without rebuilding the matches.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"invoice", [&] { p.invoice = "2"; }},
        {"company", [&] { p.company = "Beta"; }},
        {"purchase total", [&] { p.total = "12.41"; }},
        {"number", [&] { matches[0].number = 2; }},
        {"row box", [&] { t.row_box[1] = 0.41; }},
        {"currency", [&] { t.bank_currency = "USD"; }},
        {"transaction total", [&] { t.total = "12.00"; }},
        {"holder", [&] { s.account_holder = "Mari"; }},
        {"holder boxes", [&] { s.holder_boxes[0][0] = 0.2; }},
        {"statement mask",
         [&] {
             s.manual_redactions.push_back({0.1, 0.1, 0.2, 0.2});
         }},
        {"packet mask",
         [&] {
             s.set_packet_boxes(packet_key(matches), {{0.1, 0.1, 0.2, 0.2}});
         }},
        {"image", [&] { s.image = other_image; }},
    };
    for (const auto& [name, change] : changes) {
        const Receipt s0 = s, t0 = t, p0 = p;
        const auto m0 = matches;
        change();
        try {
            validate_statement(s, matches);
            // Records the failure without leaving the test, so the remaining changes are still
            // tried.
            ADD_FAILURE() << name << " kept the approval";
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(),
                         "Review and approve bank statement redactions on Create files before exporting.")
                << name;
        }
        // The stored signature is never recomputed, so passing again after the restore shows that
        // approval depends on content and not on whether something was once edited.
        s = s0, t = t0, p = p0, matches = m0;
        matches[0].purchase = &p;
        matches[0].transaction = &t;
        EXPECT_NO_THROW(validate_statement(s, matches)) << name << ": approval must return with the content";
    }
}

TEST(BankGroups, ValidationMessagesInOrder) {
    TempDir dir;
    Receipt s = statement_page(white_page(dir, "1.png"), "/a.pdf", 1);
    struct Case {
        const char* name;
        std::function<void(Receipt&, Receipt&)> change;
        const char* message;
    };
    // No case stores an approval, so each earlier message also proves that its check runs before
    // the approval check. The last case changes nothing and gets as far as that one.
    const Case cases[] = {
        {"bad row",
         [](Receipt&, Receipt& t) {
             // Left 0.5 lies beyond right 0.4, so the row is inverted; the mask case below has
             // zero width instead.
             t.row_box = {0.5, 0.5, 0.4, 0.6};
         },
         "Check the statement row and redaction boxes before exporting."},
        {"bad mask",
         [](Receipt& st, Receipt&) {
             st.manual_redactions = {{0.1, 0.1, 0.1, 0.2}};
         },
         "Check the statement row and redaction boxes before exporting."},
        {"incoming", [](Receipt&, Receipt& t) { t.bank_debit = false; },
         "Choose an outgoing bank transaction with a positive amount."},
        {"zero", [](Receipt&, Receipt& t) { t.total = "0"; },
         "Choose an outgoing bank transaction with a positive amount."},
        {"unreadable", [](Receipt&, Receipt& t) { t.total = "abc"; }, "Enter an amount such as 24.50."},
        {"currency", [](Receipt&, Receipt& t) { t.bank_currency = "GBP"; },
         "Choose the bank transaction currency."},
        {"date", [](Receipt&, Receipt& t) { t.date = "2026-13-01"; },
         "Enter a valid date for the matched bank transaction."},
        {"not approved", [](Receipt&, Receipt&) {},
         "Review and approve bank statement redactions on Create files before exporting."},
    };
    for (const Case& c : cases) {
        // Each case edits fresh copies, so one fault cannot leak into the next case.
        Receipt st = s;
        Receipt t = transaction(st, 0.4);
        Receipt p = paid_purchase(t, "Alpha");
        c.change(st, t);
        try {
            validate_statement(st, {{1, &p, &t}});
            ADD_FAILURE() << c.name;
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    // With neither matches nor holder boxes the page has no reason to be in the packet. Holder
    // boxes alone would be a reason, as with the name page in the grouping test.
    Receipt lonely = s;
    lonely.holder_boxes.clear();
    try {
        validate_statement(lonely, {});
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "This statement page has no transactions in this packet.");
    }
}

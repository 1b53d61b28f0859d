#include <gtest/gtest.h>

#include <vector>

#include "core/models.h"
#include "evidence/duplicates.h"
#include "evidence/pair_returns.h"
#include "evidence/pairing.h"

namespace pellory {
namespace {

Receipt bought(const QString& company, const QString& invoice, const QString& date, const QString& total) {
    Receipt r;
    r.company = company;
    r.invoice = invoice;
    r.date = date;
    r.total = total;
    r.vat = "1.00";
    return r;
}

TEST(Duplicates, MarksFollowTheRecordsAsTheyAreNow) {
    struct Case {
        const char* what;
        std::vector<Receipt> list;
        std::vector<int> marked_as;  // index of the original for each record, -1 for none
        bool declared = false;       // the user said the two are separate purchases
    };
    const Receipt a = bought("Kohvik OÜ", "A-1", "2026-10-01", "12.40");
    auto with = [](Receipt r, auto change) {
        r.id = Receipt::new_id();
        change(r);
        return r;
    };
    const Case cases[] = {
        {"same number, date and company in any case",
         {a, with(a,
                  [](Receipt& r) {
                      r.company = "KOHVIK OÜ";
                      r.invoice = "a-1 ";
                  })},
         {-1, 0}},
        {"another date is another purchase",
         {a, with(a, [](Receipt& r) { r.date = "2026-10-02"; })},
         {-1, -1}},
        {"no number of its own: same company, date and total",
         {with(a, [](Receipt& r) { r.invoice = ""; }), a},
         {1, -1}},
        {"no number and another total",
         {a, with(a,
                  [](Receipt& r) {
                      r.invoice = "";
                      r.total = "12.41";
                  })},
         {-1, -1}},
        {"two without numbers: the later is the copy",
         {with(a, [](Receipt& r) { r.invoice = ""; }), with(a, [](Receipt& r) { r.invoice = ""; })},
         {-1, 0}},
        {"an ignored original marks nothing",
         {with(a, [](Receipt& r) { r.ignored = true; }), with(a, [](Receipt&) {})},
         {-1, -1}},
        {"an exported original still does",
         {with(a, [](Receipt& r) { r.exported = true; }), with(a, [](Receipt&) {})},
         {-1, 0}},
        {"declared separate stays separate", {a, with(a, [](Receipt&) {})}, {-1, -1}, true},
    };
    for (const Case& c : cases) {
        std::vector<Receipt> list = c.list;
        list[1].duplicate_of = "stale";  // a mark whose reason is gone goes
        list[1].confirmed = true;
        SeparatePairs separate;
        if (c.declared) {
            list[1].duplicate_of = list[0].id;
            declare_separate(list[1], separate);
        }
        mark_duplicates(list, separate);
        for (size_t i = 0; i < list.size(); ++i) {
            const int want = c.marked_as[i];
            EXPECT_EQ(list[i].duplicate_of, want < 0 ? QString() : list[static_cast<size_t>(want)].id)
                << c.what << ", record " << i;
            if (want >= 0) {
                EXPECT_FALSE(list[i].confirmed) << c.what;
            }
        }
    }
}

TEST(Duplicates, SeparateAnswerSticksAndExportRefusesDoubleClaims) {
    Receipt first = bought("Shop", "77", "2026-10-03", "5.00");
    Receipt copy = bought("Shop", "", "2026-10-03", "5.00");
    first.confirmed = true;
    std::vector<Receipt> list = {first, copy};
    EXPECT_TRUE(double_claim(list).isEmpty());

    // The copy is completed by typing the same number: a duplicate, which cannot be confirmed.
    list[1].invoice = "77";
    EXPECT_TRUE(mark_duplicates(list));
    EXPECT_EQ(list[1].duplicate_of, list[0].id);
    EXPECT_FALSE(list[1].problems().isEmpty());

    // Confirmed anyway (an older session): the export refuses the pair, naming the invoice.
    list[1].duplicate_of.clear();
    list[1].confirmed = true;
    const QString refusal = double_claim(list);
    EXPECT_TRUE(refusal.contains("Invoice 77 of 2026-10-03 from Shop is claimed twice"))
        << refusal.toStdString();
    // An already exported original counts as claimed too.
    list[0].confirmed = false;
    list[0].exported = true;
    EXPECT_FALSE(double_claim(list).isEmpty());
    list[0].exported = false;
    list[0].confirmed = true;

    // "This is a separate purchase": the mark goes, looking again does not bring it back, the export allows
    // it.
    list[1].confirmed = false;
    mark_duplicates(list);
    SeparatePairs separate;
    declare_separate(list[1], separate);
    EXPECT_TRUE(list[1].duplicate_of.isEmpty());
    EXPECT_FALSE(mark_duplicates(list, separate));
    list[1].confirmed = true;
    EXPECT_TRUE(double_claim(list, separate).isEmpty());
    // The answer survives its stored form, which leaves out what is not a pair of ids.
    Json stored = separate_pairs_json(separate);
    stored.push_back("broken");
    EXPECT_EQ(separate_pairs_from_json(stored), separate);
}

TEST(PairReturns, EvidenceTakenByAChoiceGoesBackWhenReleased) {
    Receipt page;
    page.kind = Kind::Statement;
    auto row = [&](const QString& company, const QString& total, const QString& date) {
        Receipt r;
        r.kind = Kind::Bank;
        r.company = company;
        r.merchant = company;
        r.total = total;
        r.date = date;
        r.statement_id = page.id;
        return r;
    };
    Receipt alpha = bought("Alpha", "1", "2026-10-01", "20.00");
    Receipt beta = bought("Beta", "2", "2026-10-02", "30.00");
    // Alpha's own row is far from anything automatic pairing would accept: only the user's choice pairs it.
    Receipt alpha_row = row("Transfer", "20.32", "2026-10-26");
    Receipt beta_row = row("Beta", "30.00", "2026-10-02");
    std::vector<Receipt> list = {alpha, beta, page, alpha_row, beta_row};
    auto_pair(list);
    ASSERT_EQ(list[1].pair_id, beta_row.id);
    choose_pair(list, list[0], Pairing::Paired, alpha_row.id);
    list[0].confirmed = true;

    // Beta takes Alpha's row by mistake: Alpha loses it...
    std::vector<TakenEvidence> taken = holders_of(list, list[1], alpha_row.id);
    ASSERT_EQ(taken.size(), 1u);
    choose_pair(list, list[1], Pairing::Paired, alpha_row.id);
    EXPECT_TRUE(give_back(list, taken).isEmpty());  // still held by Beta
    EXPECT_EQ(list[0].pairing, Pairing::Unresolved);

    // ...and gets it back, unconfirmed, once Beta returns to its own row.
    choose_pair(list, list[1], Pairing::Paired, beta_row.id);
    EXPECT_EQ(give_back(list, taken), QStringList{alpha.id});
    EXPECT_EQ(list[0].pair_id, alpha_row.id);
    EXPECT_EQ(list[0].pair_origin, PairOrigin::Manual);
    EXPECT_FALSE(list[0].confirmed);
    EXPECT_TRUE(taken.empty());
    auto_pair(list);
    EXPECT_EQ(list[0].pair_id, alpha_row.id);
}

}  // namespace
}  // namespace pellory

/*
 * Checks how purchases are matched with card slips and bank transactions. The lower layers come
 * first: text normalisation, similarity, names and addresses, then the score, reasons and flags of
 * one match, then the two assignment solvers. The AutoPair tests run the whole process on a list
 * of receipts, where auto_pair picks a joint best assignment and choose_pair, clear_pair and
 * reset_pair record what the user decides. Receipts refer to each other by id, while results such
 * as candidates and displaced purchases are pointers into the caller's vector.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <vector>

#include "core/errors.h"
#include "evidence/pairing.h"

using namespace pellory;

// Lets GoogleTest print a QString as readable text when a comparison fails. It stands in the
// global namespace, where QString is declared, because argument-dependent lookup would not find it
// in the unnamed namespace below.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The invoice number is taken from the receipt's own id, so two purchases alike in seller, total
// and date do not count as duplicates unless a test gives them the same invoice.
Receipt purchase(const QString& company, const QString& total, const QString& date) {
    Receipt r;
    r.company = company;
    r.invoice = "INV-" + r.id.left(6);
    r.total = total;
    r.vat = "0";
    r.date = date;
    return r;
}

Receipt card(const QString& company, const QString& total, const QString& date) {
    Receipt r;
    r.kind = Kind::Card;
    r.company = company;
    r.total = total;
    r.date = date;
    return r;
}

Receipt statement() {
    Receipt r;
    r.kind = Kind::Statement;
    r.company = "Bank statement";
    return r;
}

// The row is tied to its statement page by id; the page itself has to be in the list too before
// the row can be paired. A given rate counts as typed by hand, and no rate date is set, so match
// reasons show the transaction date in its place.
Receipt bank(const Receipt& page, const QString& company, const QString& total, const QString& date,
             const QString& currency = "EUR", const QString& rate = {}) {
    Receipt r;
    r.kind = Kind::Bank;
    r.company = company;
    r.merchant = company;
    r.total = total;
    r.date = date;
    r.statement_id = page.id;
    r.bank_currency = currency;
    if (!rate.isEmpty()) {
        r.fx_rate = rate;
        r.fx_source = "Manual";
    }
    return r;
}

// Returns the text of a UserError, or an empty string when the action succeeds. Other exceptions
// pass through and fail the test.
QString error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const UserError& e) {
        return e.text();
    }
    return {};
}

}  // namespace

TEST(Pairing, NormalizedKeepsLettersAndDigitsOnly) {
    // Accents are dropped, ß becomes ss, compatibility characters are taken apart (Ⅻ to xii, ½ to
    // 1 2), and runs of other characters become a single space. Letters with no Latin base, such
    // as the Cyrillic ones, vanish without leaving a space at the end.
    const std::vector<std::pair<QString, QString>> cases = {
        {QString::fromUtf8("Müüja OÜ"), "muuja ou"},
        {QString::fromUtf8("  STRASSE/Straße 12-b, Tallinn "), "strasse strasse 12 b tallinn"},
        // Folded before it is decomposed: the capital N that "№" decomposes to is not kept.
        {QString::fromUtf8("ﬁne Café №5"), "fine cafe o5"},
        {QString::fromUtf8("Ⅻ ½"), "xii 1 2"},
        {QString::fromUtf8("Õunake — АБВ"), "ounake"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalized(input), expected) << input.toStdString();
}

TEST(Pairing, SimilarityIsTheCommonRatio) {
    // Values as the common implementation of the ratio gives them.
    const QString long_text = "ccc" + QString("ab").repeated(100) + "q";
    struct Case {
        QString a, b;
        double ratio, similar;
    };
    // The ratio is twice the number of matched characters over both lengths: abcd and bcde share
    // bcd, so 2 * 3 / 8 = 0.75. similar() also disregards word order, which lifts "test smoke"
    // against "smoke test" from 0.5 to 1. A popular character cannot start a match but can extend
    // one: in the "xab" case x is the anchor and a and b join it, giving 2 * 3 / 304. Two empty
    // texts have ratio 1, yet similar() returns 0, so that missing names do not count as equal.
    const std::vector<Case> cases = {
        {"abcd", "bcde", 0.75, 0.75},
        {"test smoke", "smoke test", 0.5, 1.0},
        {"rimi hypermarket", "rimi hyper", 0.7692307692307693, 0.7692307692307693},
        {"kaubamaja", "kaubamaja toidumaailm", 0.6, 0.6},
        {"toidumaailm kaubamaja", "kaubamaja toidumaailm", 0.5238095238095238, 1.0},
        // "a" and "b" are popular in the 204-character second text: they are no anchors.
        {"aaabac", long_text, 0.009523809523809525, 0.009523809523809525},
        {"xab", "x" + QString("ab").repeated(150), 0.019736842105263157, 0.019736842105263157},
        {"", "abc", 0.0, 0.0},
        {"", "", 1.0, 0.0},
    };
    for (const auto& c : cases) {
        // Compared exactly, not within a tolerance, so a change in the order of the arithmetic can
        // show up here.
        EXPECT_EQ(sequence_ratio(c.a, c.b), c.ratio) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(similar(c.a, c.b), c.similar) << c.a.toStdString() << " / " << c.b.toStdString();
    }
}

TEST(Pairing, MerchantNamesAndAddress) {
    Receipt r;
    r.company = QString::fromUtf8("Smoke Test OÜ");
    r.merchant = "SMOKE TEST cafe";
    // Headings, phone and address lines, very short lines and blanks give no name. The shop on the
    // ninth line, counting the blank one, is not picked up either.
    r.text =
        "Kohvik Roma\r\nKVIITUNG\nTel 5551234\nab\n\nNarva mnt. 5a, Tallinn\nCustomer Copy\nAS Lõuna "
        "Pood\nNinth Line Shop";
    // Words for the kind of business or company (OÜ, AS, cafe, Kohvik) are stripped before
    // comparison. The name that occurs twice stays in the list twice.
    EXPECT_EQ(merchant_names(r), QStringList({"smoke test", "smoke test", "roma", "louna pood"}));
    EXPECT_EQ(receipt_address(r), "narva mnt 5a tallinn");

    Receipt lines;
    // Invoice numbers and totals contain a word and a number too, but are not addresses. Of the
    // two lines that qualify, the first is taken.
    lines.text = "Arve nr 1234\nKokku 12.50\nPood Kesk 4 Tartu\nMere pst 10";
    EXPECT_EQ(receipt_address(lines), "pood kesk 4 tartu");
    lines.text = "Total 12.50\nRoad 12";
    EXPECT_EQ(receipt_address(lines), "road 12");
    // A registration number and very short words followed by a number must not pass for a street
    // and house number.
    lines.text = "Reg kood 12345\nab 12\nkm 5";
    EXPECT_EQ(receipt_address(lines), "");
    // The text still holds no address, so the result comes from the address field, in normalised
    // form.
    lines.address = QString::fromUtf8("Pärnu mnt 10");
    EXPECT_EQ(receipt_address(lines), "parnu mnt 10");
}

TEST(Pairing, CardSlipScores) {
    const QString check = QString::fromUtf8(" — check");
    struct Case {
        QString purchase_company, purchase_total, purchase_date;
        QString card_company, card_total, card_date;
        double score;
        QStringList reasons;
        // plausible marks a pair that may be matched in the normal way; leftover marks one that
        // may still be paired tentatively from what remains. The case with both values unreadable
        // is not plausible but is a leftover, because nothing in it contradicts the pair.
        bool plausible, leftover;
    };
    // The scores add up from parts. A matching seller gives 28, an equal total 50 and the same
    // date 30; one day apart gives 23, and four or five days give 8. So the first case is 28 + 50
    // + 23 = 101. A total 1.50 off costs 12, one 2.00 or more off costs 30, and so does a date
    // eight days away: 28 + 50 - 30 = 48. An unreadable total or date adds nothing. A similar name
    // counts in proportion: 28 * 0.76923 = 21.538, plus 80 makes 101.538.
    const std::vector<Case> cases = {
        {QString::fromUtf8("Smoke Test OÜ"),
         "24.50",
         "2026-09-01",
         "Smoke Test",
         "24.50",
         "2026-09-02",
         101,
         {"Seller matches", "Total matches", "Dates 1 day(s) apart"},
         true,
         true},
        {"Shop",
         "24.50",
         "2026-09-01",
         "Shop",
         "24.90",
         "2026-09-03",
         81,
         {"Seller matches", QString::fromUtf8("Totals differ by €0.40"), "Dates 2 day(s) apart"},
         true,
         true},
        {"Shop",
         "24.50",
         "2026-09-01",
         "Shop",
         "26.00",
         "2026-09-01",
         46,
         {"Seller matches", QString::fromUtf8("Totals differ by €1.50") + check, "Same date"},
         true,
         true},
        {"Shop",
         "24.50",
         "2026-09-01",
         "Shop",
         "50",
         "2026-09-01",
         28,
         {"Seller matches", QString::fromUtf8("Totals differ by €25.50") + check, "Same date"},
         false,
         false},
        {"Shop",
         "24.50",
         "2026-09-01",
         "Shop",
         "24.50",
         "2026-09-06",
         86,
         {"Seller matches", "Total matches", "Dates 5 days apart" + check},
         true,
         true},
        // Eight days apart is a conflict whatever else agrees.
        {"Shop",
         "24.50",
         "2026-09-01",
         "Shop",
         "24.50",
         "2026-09-09",
         48,
         {"Seller matches", "Total matches", "Dates 8 days apart" + check},
         false,
         false},
        {"Shop",
         "24.50",
         "2026-09-01",
         "Shop",
         "",
         "2026-09-01",
         58,
         {"Seller matches", "Same date", "One total is unreadable"},
         true,
         true},
        {"Shop",
         "24.50",
         "2026-09-01",
         "Shop",
         "-3",
         "2026-09-32",
         28,
         {"Seller matches", "One total is unreadable", "One date is unreadable"},
         false,
         true},
        {"Rimi Hypermarket",
         "10",
         "2026-09-01",
         "RIMI HYPER",
         "10.00",
         "2026-09-01",
         101.538,
         {"Similar seller name", "Total matches", "Same date"},
         true,
         true},
        {"Alpha",
         "10",
         "2026-09-01",
         "Omega",
         "10.00",
         "2026-09-01",
         80,
         {"Total matches", "Same date"},
         true,
         true},
        {"Alpha",
         "10",
         "2026-09-01",
         "Omega",
         "10.00",
         "2026-09-05",
         58,
         {"Total matches", "Dates 4 days apart" + check},
         true,
         true},
        {"Alpha",
         "10",
         "2026-09-01",
         "Omega",
         "12.00",
         "2026-09-01",
         0,
         {QString::fromUtf8("Totals differ by €2.00") + check, "Same date"},
         false,
         false},
    };
    for (const auto& c : cases) {
        const Match m = match_evidence(purchase(c.purchase_company, c.purchase_total, c.purchase_date),
                                       card(c.card_company, c.card_total, c.card_date));
        const std::string label = (c.card_company + " " + c.card_total + " " + c.card_date).toStdString();
        // An exact comparison works because the score is rounded: the similar-name case would
        // otherwise carry more than three decimals.
        EXPECT_EQ(m.score, c.score) << label;
        // The order of the reasons matters, since they are later joined into the text stored with
        // the pair.
        EXPECT_EQ(m.reasons, c.reasons) << label << ": " << m.reasons.join(" | ").toStdString();
        EXPECT_EQ(m.plausible, c.plausible) << label;
        EXPECT_EQ(m.leftover, c.leftover) << label;
    }
}

TEST(Pairing, AddressCountsOnlyWithACommonHouseNumber) {
    Receipt p = purchase("Alpha", "10", "2026-09-01");
    // The address is worth as much as a matching seller: 28 for it, minus 30 for totals 89.00
    // apart, and nothing for the missing date makes -2. A score may therefore be negative.
    p.address = "Narva mnt 5, Tallinn";
    Receipt c = card("Omega", "99", "");
    c.text = "NARVA MNT 5 TALLINN";
    Match m = match_evidence(p, c);
    EXPECT_EQ(m.score, -2);
    EXPECT_EQ(m.reasons, QStringList({"Address matches", QString::fromUtf8("Totals differ by €89.00 — check"),
                                      "One date is unreadable"}));
    // Street and town still agree, but with house number 7 instead of 5 the address reason has to
    // disappear altogether.
    c.text = "NARVA MNT 7 TALLINN";
    m = match_evidence(p, c);
    EXPECT_EQ(m.reasons.first(), QString::fromUtf8("Totals differ by €89.00 — check"));
    // A house number with a letter attached counts as a house number as well.
    p.address = "Narva mnt 5a, Tallinn";
    c.text = "NARVA MNT 5a TALLINN";
    EXPECT_EQ(match_evidence(p, c).reasons.first(), "Address matches");
}

TEST(Pairing, BankTransactionScores) {
    const Receipt page = statement();
    const Receipt p = purchase(QString::fromUtf8("Smoke Test OÜ"), "24.50", "2026-09-01");
    // 26.95 / 1.1 = 24.50, so after conversion the totals match to the cent and the score is the
    // same 101 a card slip would get.
    Receipt usd = bank(page, "Smoke Test", "26.95", "2026-09-02", "USD", "1.1");
    Match m = match_evidence(p, usd);
    EXPECT_EQ(m.score, 101);
    EXPECT_TRUE(m.plausible);
    // Bank transactions are not offered for the tentative pairing of leftovers, even when they are
    // plausible.
    EXPECT_FALSE(m.leftover);
    EXPECT_EQ(m.reasons,
              QStringList({QString::fromUtf8("USD 26.95 ≈ EUR 24.50; 1 EUR = 1.1 USD (Manual, 2026-09-02)"),
                           "Seller matches", "Total matches", "Dates 1 day(s) apart"}));

    // 5 % conversion tolerance for dollars: the base match is not plausible, the bank match is.
    Receipt charged = bank(page, "Somebody Else", "27.95", "2026-09-01", "USD", "1.1");
    charged.fx_date = "2026-08-31";
    charged.fx_source = "ECB";
    // The posting date is only mentioned in the reasons; the days apart are counted from the
    // transaction date, which is why the reason still says "Same date".
    charged.posted_date = "2026-09-03";
    m = match_evidence(p, charged);
    EXPECT_TRUE(m.plausible);
    EXPECT_EQ(m.score, 45);
    EXPECT_EQ(m.reasons,
              QStringList({QString::fromUtf8("USD 27.95 ≈ EUR 25.41; 1 EUR = 1.1 USD (ECB, 2026-08-31)"),
                           QString::fromUtf8("Totals differ by €0.91 — check"), "Same date",
                           "Bank posting date 2026-09-03; transaction date 2026-09-01",
                           "Within 5% conversion tolerance - check the bank charge"}));

    struct Failure {
        Receipt transaction;
        QString reason;
    };
    Receipt incoming = bank(page, "Smoke Test", "24.50", "2026-09-01");
    incoming.bank_debit = false;
    // These transactions cannot be compared at all, so the match ends with score 0 and a single
    // reason that tells the user what to correct, although the seller agrees in each of them.
    const std::vector<Failure> failures = {
        {incoming, "Incoming payment, not a purchase debit"},
        {bank(page, "Smoke Test", "26.95", "2026-09-02", "USD"),
         "No EUR estimate; you can choose this transaction manually. Exchange rates are optional."},
        {bank(page, "Smoke Test", "24.50", "2026-09-02", "GBP"), "Choose the bank transaction currency."},
        {bank(page, "Smoke Test", "lots", "2026-09-02"), "Enter an amount such as 24.50."},
        {bank(page, "Smoke Test", "24.50", "02.09.2026"), "Enter a valid transaction date (YYYY-MM-DD)."},
    };
    for (const auto& f : failures) {
        m = match_evidence(p, f.transaction);
        EXPECT_EQ(m.score, 0);
        EXPECT_FALSE(m.plausible);
        EXPECT_EQ(m.reasons, QStringList{f.reason});
    }
    // The purchase's own unreadable total ends the match the same way, even against a transaction
    // that fits otherwise.
    Receipt no_total = p;
    no_total.total = "";
    EXPECT_EQ(match_evidence(no_total, usd).reasons, QStringList{"Enter an amount such as 24.50."});
}

TEST(Pairing, BankDateWindow) {
    const Receipt page = statement();
    // A total of 100.00 makes one percent equal to one euro, so the cases sit a cent on either
    // side of each limit. The transactions are in euros, so the wider tolerance for converted
    // dollars does not apply; with it, 102.01 would be accepted.
    const Receipt p = purchase("Smoke Test", "100.00", "2026-09-01");
    struct Case {
        QString company, total, date;
        bool plausible;
    };
    const std::vector<Case> cases = {
        {"Smoke Test", "100.00", "2026-09-08", true},   // 7 days: always acceptable
        {"Smoke Test", "101.00", "2026-09-15", true},   // 14 days, seller matches, within 1 %
        {"Smoke Test", "101.01", "2026-09-15", false},  // more than 1 % away
        {"Smoke Test", "100.00", "2026-09-16", false},  // 15 days
        {"Other Name", "100.00", "2026-09-15", false},  // no seller match
        {"Other Name", "102.00", "2026-09-05", true},   // within 2 % and a week
        {"Other Name", "102.01", "2026-09-05", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_evidence(p, bank(page, c.company, c.total, c.date)).plausible, c.plausible)
            << (c.company + " " + c.total + " " + c.date).toStdString();
}

TEST(Pairing, BestAssignmentIsOptimal) {
    EXPECT_TRUE(best_assignment({}).empty());
    EXPECT_TRUE(best_assignment({{}}).empty());
    // The second row has nothing but zeros. A zero weight means no pair, so the row is missing
    // from the result instead of getting the column left over.
    EXPECT_EQ(best_assignment({{0, 5}, {0, 0}}), (std::map<int, int>{{0, 1}}));
    // The global optimum, not the first row's best.
    EXPECT_EQ(best_assignment({{10, 9}, {10, 1}}), (std::map<int, int>{{0, 1}, {1, 0}}));

    // A fixed seed gives the same matrices on each run, so a failing round can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 400; ++round) {
        // At most five rows and columns keep the exhaustive search below cheap; unequal sizes
        // leave some rows or columns without a partner.
        const int n = 1 + static_cast<int>(random() % 5), m = 1 + static_cast<int>(random() % 5);
        std::vector<std::vector<double>> w(static_cast<size_t>(n),
                                           std::vector<double>(static_cast<size_t>(m)));
        // About a third of the cells are zero, so that many matrices have rows that cannot be
        // fully matched.
        for (auto& row : w)
            for (double& x : row)
                x = random() % 3 == 0 ? 0.0 : static_cast<double>(random() % 1000) / 10.0;
        const auto result = best_assignment(w);
        double total = 0;
        std::vector<int> seen;
        // The map's keys already make the rows unique; what remains to be checked is that no
        // column is used twice and no zero cell is chosen.
        for (const auto& [r, c] : result) {
            ASSERT_GT(w[static_cast<size_t>(r)][static_cast<size_t>(c)], 0);
            ASSERT_EQ(std::count(seen.begin(), seen.end(), c), 0);
            seen.push_back(c);
            total += w[static_cast<size_t>(r)][static_cast<size_t>(c)];
        }
        // Brute force: every row takes a free column or none.
        std::vector<char> used(static_cast<size_t>(m), 0);
        // Returns the best total for this row and those after it, given the columns taken so far.
        // Starting from best(row + 1) covers leaving the row without a partner, and each column is
        // released again after its trial so that the next one starts from the same state.
        std::function<double(int)> best = [&](int row) -> double {
            if (row == n) return 0.0;
            double value = best(row + 1);
            for (int c = 0; c < m; ++c) {
                if (used[static_cast<size_t>(c)]) continue;
                used[static_cast<size_t>(c)] = 1;
                value = std::max(value, w[static_cast<size_t>(row)][static_cast<size_t>(c)] + best(row + 1));
                used[static_cast<size_t>(c)] = 0;
            }
            return value;
        };
        // Totals are compared, not the chosen cells, because several assignments can share the
        // best total.
        EXPECT_NEAR(total, best(0), 1e-9) << "round " << round;
    }
}

TEST(Pairing, SparseAssignmentReachesTheDenseOptimum) {
    EXPECT_TRUE(sparse_assignment(0, 3, {}).empty());
    // A zero weight, a negative weight, a row outside 0..1 and a column outside 0..1: such cells
    // are passed over without an error.
    EXPECT_TRUE(sparse_assignment(2, 2, {{0, 0, 0.0}, {1, 1, -4.0}, {2, 0, 9.0}, {0, 5, 9.0}}).empty());
    EXPECT_EQ(sparse_assignment(2, 2, {{0, 0, 10}, {0, 1, 9}, {1, 0, 10}, {1, 1, 1}}),
              (std::map<int, int>{{0, 1}, {1, 0}}));

    // Random sparse matrices of many shapes, some cells listed twice: the same total weight as the dense
    // assignment, one column a row at most, only listed cells.
    std::mt19937 random(4242);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const int n = 1 + static_cast<int>(random() % 40), m = 1 + static_cast<int>(random() % 40);
        std::vector<std::vector<double>> dense(static_cast<size_t>(n),
                                               std::vector<double>(static_cast<size_t>(m)));
        std::vector<WeightedCell> cells;
        // A cell is listed with a chance between one in two and one in nine, so the rounds range
        // from crowded to nearly empty matrices.
        const unsigned density = 2 + random() % 8;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < m; ++c)
                if (random() % density == 0) {
                    // Few distinct weights, so that ties are common.
                    const double w = static_cast<double>(1 + random() % (round % 2 ? 4 : 900)) / 10.0;
                    dense[static_cast<size_t>(r)][static_cast<size_t>(c)] = w;
                    cells.push_back({r, c, w});
                    // The second listing of the cell has half the weight, while the dense matrix
                    // keeps the full one. The solver therefore has to use the larger of the two,
                    // not their sum or the last one seen.
                    if (random() % 10 == 0) cells.push_back({r, c, w / 2});
                }
        // After shuffling, either copy of a doubled cell may come first, and the rows no longer
        // arrive in order.
        std::shuffle(cells.begin(), cells.end(), random);
        // Adds up an assignment from the dense weights and checks its validity on the way: a
        // positive weight shows that the cell was listed. It uses EXPECT because the ASSERT macros
        // return without a value, which a lambda returning double does not allow.
        auto total_of = [&](const std::map<int, int>& chosen) {
            double total = 0;
            std::vector<char> used(static_cast<size_t>(m), 0);
            for (const auto& [r, c] : chosen) {
                EXPECT_GT(dense[static_cast<size_t>(r)][static_cast<size_t>(c)], 0);
                EXPECT_FALSE(used[static_cast<size_t>(c)]);
                used[static_cast<size_t>(c)] = 1;
                total += dense[static_cast<size_t>(r)][static_cast<size_t>(c)];
            }
            return total;
        };
        EXPECT_NEAR(total_of(sparse_assignment(n, m, cells)), total_of(best_assignment(dense)), 1e-6);
    }
}

TEST(AutoPair, LargeFoldersPairAsSmallOnes) {
    // Enough purchases and slips that only nearby evidence is scored and the sparse assignment decides;
    // names of random letters, and totals a euro apart, so that later purchases have plausible rivals
    // with close totals, but each purchase's own slip or transaction is its best match.
    std::mt19937 random(99);
    auto name = [&] {
        QString out;
        for (int i = 0; i < 9; ++i)
            out += QChar('a' + static_cast<int>(random() % 26));
        return out;
    };
    const QDate start(2026, 1, 1);
    const int count = 540;
    std::vector<Receipt> receipts;
    for (int i = 0; i < count; ++i) {
        // Six purchases a day spread the 540 over 90 days, and the totals run from 20.00 to
        // 559.00.
        const QString day = start.addDays(i / 6).toString(Qt::ISODate);
        receipts.push_back(purchase(name(), QString::number(20 + i) + ".00", day));
    }
    const Receipt page = statement();
    // Evidence for purchase i is added at index count + i, which the check at the end relies on.
    // The statement page must therefore be added after this loop, not before it.
    for (int i = 0; i < count; ++i) {
        // The reference is used up before push_back runs. Adding an element may move the whole
        // vector, so p must not be read after that call.
        const Receipt& p = receipts[static_cast<size_t>(i)];
        const QString day = QDate::fromString(p.date, Qt::ISODate).addDays(1).toString(Qt::ISODate);
        // The last twenty are paid by bank transfer.
        receipts.push_back(i < count - 20 ? card(p.company, p.total, day)
                                          : bank(page, p.company, p.total, day));
    }
    receipts.push_back(page);
    auto_pair(receipts);
    // Counts the mismatches instead of checking one by one, so a broken assignment shows as one
    // number.
    int wrong = 0;
    for (int i = 0; i < count; ++i)
        wrong += receipts[static_cast<size_t>(i)].pair_id != receipts[static_cast<size_t>(count + i)].id;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(receipts[0].pair_confidence, PairConfidence::Strong);
    // Even a bank transaction that fits on seller, total and date is rated Possible where an
    // equally good card slip is Strong.
    EXPECT_EQ(receipts[count - 1].pair_confidence, PairConfidence::Possible);
    EXPECT_TRUE(receipts[count - 1].pair_reason.startsWith("Bank statement match"));
}

TEST(AutoPair, PairsTheExampleStrongly) {
    std::vector<Receipt> receipts = {purchase(QString::fromUtf8("Smoke Test OÜ"), "24.50", "2026-09-01"),
                                     card("Smoke Test", "24.50", "2026-09-02")};
    // Works in place on the list: the result is written into the purchase, which refers to the
    // card by id.
    auto_pair(receipts);
    const Receipt& p = receipts[0];
    EXPECT_EQ(p.pairing, Pairing::Paired);
    EXPECT_EQ(p.pair_id, receipts[1].id);
    EXPECT_EQ(p.pair_origin, PairOrigin::Auto);
    EXPECT_EQ(p.pair_confidence, PairConfidence::Strong);
    EXPECT_EQ(p.pair_reason, QString::fromUtf8("Seller matches · Total matches · Dates 1 day(s) apart"));
    // An automatic pair, however strong, still waits for the user's confirmation.
    EXPECT_FALSE(p.confirmed);
}

TEST(AutoPair, GlobalAssignmentAndMargins) {
    // The first purchase likes the second card best, but only that card suits the second purchase.
    std::vector<Receipt> receipts = {
        purchase("Alpha", "10.00", "2026-09-03"), purchase("Alpha", "10.00", "2026-09-10"),
        card("Alpha", "10.00", "2026-09-01"), card("Alpha", "10.00", "2026-09-03")};
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pair_id, receipts[2].id);
    EXPECT_EQ(receipts[1].pair_id, receipts[3].id);
    // Both cards fit the first purchase closely, so the pair is not rated Strong although seller
    // and total match. The reason begins by saying that there are rivals.
    EXPECT_EQ(receipts[0].pair_confidence, PairConfidence::Possible);
    EXPECT_EQ(receipts[0].pair_reason,
              QString::fromUtf8(
                  "Other similar matches exist. Seller matches · Total matches · Dates 2 day(s) apart"));
    EXPECT_EQ(receipts[1].pair_confidence, PairConfidence::Possible);

    // Two purchases compete for one card: the better pair wins, not the purchase listed first.
    receipts = {purchase("Beta", "10.00", "2026-09-01"), purchase("Beta", "10.00", "2026-09-05"),
                card("Beta", "10.00", "2026-09-05")};
    // The purchase of the same day scores 28 + 50 + 30 = 108 and the one four days earlier 28 + 50
    // + 8 = 86. That lead is wide enough for a Strong rating.
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pairing, Pairing::Unresolved);
    EXPECT_EQ(receipts[0].pair_origin, PairOrigin::None);
    EXPECT_EQ(receipts[1].pair_id, receipts[2].id);
    EXPECT_EQ(receipts[1].pair_confidence, PairConfidence::Strong);  // 108 against a rival of 86
    EXPECT_EQ(receipts[1].pair_reason, QString::fromUtf8("Seller matches · Total matches · Same date"));
}

TEST(AutoPair, LeftoversArePairedTentatively) {
    // Not plausible (no seller, no total), but near in time: a tentative pair.
    std::vector<Receipt> receipts = {purchase("Alpha", "10.00", "2026-09-01"),
                                     card("Omega", "", "2026-09-02")};
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pairing, Pairing::Paired);
    EXPECT_EQ(receipts[0].pair_confidence, PairConfidence::Weak);
    EXPECT_EQ(
        receipts[0].pair_reason,
        QString::fromUtf8("Only remaining plausible pair. Dates 1 day(s) apart · One total is unreadable"));

    // The two pairs are ten days apart, so each slip is close to one purchase and in conflict with
    // the other: Omega's is nine days from Gamma's purchase and Delta's eleven from Alpha's. With
    // more than one leftover pair, the reason no longer says that it is the only one.
    receipts = {purchase("Alpha", "10.00", "2026-09-01"), purchase("Gamma", "20.00", "2026-09-11"),
                card("Omega", "", "2026-09-02"), card("Delta", "", "2026-09-12")};
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pair_id, receipts[2].id);
    EXPECT_EQ(receipts[1].pair_id, receipts[3].id);
    EXPECT_TRUE(receipts[1].pair_reason.startsWith("Tentatively matched among remaining items. "));

    // A card eight days away is a conflict: not even a leftover.
    receipts = {purchase("Alpha", "10.00", "2026-09-01"), card("Alpha", "10.00", "2026-09-09")};
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pairing, Pairing::Unresolved);
}

TEST(AutoPair, ExemptionAndItsWithdrawal) {
    const Receipt page = statement();
    Receipt p = purchase("Alpha", "10.00", "2026-09-01");
    // Masked card digits printed on the invoice count as proof of payment by themselves.
    p.card_evidence = "**** **** **** 1234";
    // A leftover card is not forced on an invoice that shows its own card details.
    std::vector<Receipt> receipts = {p, card("Omega", "", "2026-09-02"), page,
                                     bank(page, "Alpha", "10.00", "2026-09-02")};
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pairing, Pairing::Exempt);
    EXPECT_EQ(receipts[0].pair_origin, PairOrigin::Auto);
    EXPECT_EQ(receipts[0].pair_id, "");
    EXPECT_EQ(receipts[0].pair_reason, "Card details or purchaser name found on this invoice.");

    // The user asks for payment evidence: no longer exempt; with the card set aside, the plausible bank
    // transaction is paired.
    receipts[1].ignored = true;
    // Choosing Unresolved also runs the automatic matching again, so the purchase comes back
    // paired without a separate auto_pair call. The result is empty because no other purchase lost
    // its evidence.
    EXPECT_TRUE(choose_pair(receipts, receipts[0], Pairing::Unresolved).empty());
    // This flag keeps the card details on the invoice from making it exempt again at the next run.
    EXPECT_TRUE(receipts[0].evidence_requested);
    EXPECT_EQ(receipts[0].pairing, Pairing::Paired);
    EXPECT_EQ(receipts[0].pair_id, receipts[3].id);
    EXPECT_EQ(receipts[0].pair_origin, PairOrigin::Auto);
    EXPECT_EQ(receipts[0].pair_confidence, PairConfidence::Possible);
    EXPECT_EQ(
        receipts[0].pair_reason,
        QString::fromUtf8("Bank statement match - check the transaction. Seller matches · Total matches · "
                          "Dates 1 day(s) apart"));
}

// A loyalty card quoted as card details (as a reader may quote it) proves no payment: the purchase is paired
// with its bank transaction instead of being made exempt.
TEST(AutoPair, LoyaltyCardIsNoProofOfPayment) {
    const Receipt page = statement();
    // Some of these carry the same kind of masked digits as a payment card; the word beside them
    // is what sets them apart.
    for (const char* quoted : {"Kliendikaart ****2160", "Loyalty card ****4221", "Partnerkaart 6565",
                               "Säästukaart **** 1234", "Bonus Card ****9876", "Member 1234"}) {
        Receipt p = purchase("Alpha", "10.00", "2026-09-01");
        p.card_evidence = QString::fromUtf8(quoted);
        // The transaction would be passed over if the purchase were taken as exempt, so being
        // paired with it shows that the quoted card was not accepted as proof.
        std::vector<Receipt> receipts = {p, page, bank(page, "Alpha", "10.00", "2026-09-02")};
        auto_pair(receipts);
        EXPECT_EQ(receipts[0].pairing, Pairing::Paired) << quoted;
        EXPECT_EQ(receipts[0].pair_id, receipts[2].id) << quoted;
    }
}

TEST(AutoPair, BankTransactionsNeedAnActiveStatementAndARate) {
    Receipt page = statement();
    const Receipt p = purchase(QString::fromUtf8("Smoke Test OÜ"), "24.50", "2026-09-01");
    std::vector<Receipt> receipts = {p, page, bank(page, "Smoke Test", "26.95", "2026-09-02", "USD")};
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pairing, Pairing::Unresolved);  // no rate: never paired automatically
    // A choice made by hand needs no euro estimate, unlike automatic pairing, which cannot compare
    // the totals without one.
    EXPECT_NO_THROW(choose_pair(receipts, receipts[0], Pairing::Paired, receipts[2].id));  // but by hand
    EXPECT_EQ(receipts[0].pair_id, receipts[2].id);
    EXPECT_EQ(receipts[0].pair_origin, PairOrigin::Manual);

    receipts = {p, page, bank(page, "Smoke Test", "26.95", "2026-09-02", "USD", "1.1")};
    // A transaction is usable only while its statement page is active. Ignoring the page is
    // enough; the transaction itself is not changed.
    receipts[1].ignored = true;
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pairing, Pairing::Unresolved);
    receipts[1].ignored = false;
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pair_id, receipts[2].id);
    EXPECT_EQ(receipts[0].pair_reason,
              QString::fromUtf8(
                  "Bank statement match - check the transaction. USD 26.95 ≈ EUR 24.50; 1 EUR = 1.1 USD "
                  "(Manual, 2026-09-02) · Seller matches · Total matches · Dates 1 day(s) apart"));
    // The statement page goes away: the automatic pair is undone.
    receipts[1].ignored = true;
    // Pairs made automatically are worked out again on each run, so one whose evidence has dropped
    // out does not linger.
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pairing, Pairing::Unresolved);
    EXPECT_EQ(receipts[0].pair_id, "");
}

TEST(AutoPair, ReleasedEvidenceIsNotPairedBack) {
    std::vector<Receipt> receipts = {purchase("Alpha", "10.00", "2026-09-01"),
                                     card("Alpha", "10.00", "2026-09-01")};
    auto_pair(receipts);
    ASSERT_EQ(receipts[0].pair_id, receipts[1].id);
    // Marks the purchase as released by the user. Without that mark, the next run would find the
    // same best match and undo the user's action.
    clear_pair(receipts[0]);
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pairing, Pairing::Unresolved);
    // Manual although there is no pair: it records that the empty state is the user's decision.
    EXPECT_EQ(receipts[0].pair_origin, PairOrigin::Manual);
    EXPECT_TRUE(receipts[0].pairing_cleared);
    EXPECT_TRUE(receipts[0].evidence_requested);
    // The released card goes to another purchase, and stays on offer for the first.
    receipts.push_back(purchase("Alpha", "10.00", "2026-09-02"));
    auto_pair(receipts);
    EXPECT_EQ(receipts[2].pair_id, receipts[1].id);
    EXPECT_EQ(receipts[0].pair_id, "");
    const auto offers = pair_candidates(receipts[0], receipts);
    // The card is held by the other purchase but still on offer, since a choice by hand may take
    // it over. Evidence held by an exported purchase is not offered.
    ASSERT_EQ(offers.size(), 1u);
    // Candidates are pointers into the list, so they hold until the vector grows; here they are
    // fetched after the push_back above.
    EXPECT_EQ(offers[0], &receipts[1]);
    // Choosing "unresolved" again makes it eligible (the card is held by the other purchase now).
    choose_pair(receipts, receipts[0], Pairing::Unresolved);
    EXPECT_FALSE(receipts[0].pairing_cleared);
}

TEST(AutoPair, ManualChoiceDisplacesTheHolder) {
    std::vector<Receipt> receipts = {
        purchase("Alpha", "10.00", "2026-09-01"), purchase("Beta", "10.00", "2026-09-01"),
        card("Alpha", "10.00", "2026-09-01"), card("Alpha", "10.00", "2026-09-03")};
    auto_pair(receipts);
    ASSERT_EQ(receipts[0].pair_id, receipts[2].id);
    // Set so that the test can see the confirmation being withdrawn once the card is taken away.
    receipts[0].confirmed = true;
    // Returns the purchases that lost their evidence to this choice, so that the caller can tell
    // the user about them.
    const auto displaced = choose_pair(receipts, receipts[1], Pairing::Paired, receipts[2].id);
    ASSERT_EQ(displaced.size(), 1u);
    EXPECT_EQ(displaced[0], &receipts[0]);
    EXPECT_FALSE(receipts[0].confirmed);
    // The displaced purchase is matched again within the same call and gets the card two days off.
    EXPECT_EQ(receipts[0].pair_id, receipts[3].id);  // rematched
    EXPECT_EQ(receipts[0].pair_origin, PairOrigin::Auto);
    EXPECT_EQ(receipts[1].pairing, Pairing::Paired);
    EXPECT_EQ(receipts[1].pair_id, receipts[2].id);
    EXPECT_EQ(receipts[1].pair_origin, PairOrigin::Manual);
    // Confidence rates automatic matches, so a pair chosen by hand has none.
    EXPECT_EQ(receipts[1].pair_confidence, PairConfidence::None);
    EXPECT_TRUE(receipts[1].evidence_requested);

    // Exempt and use-alone clear the request.
    choose_pair(receipts, receipts[1], Pairing::UseAlone);
    EXPECT_EQ(receipts[1].pairing, Pairing::UseAlone);
    EXPECT_FALSE(receipts[1].evidence_requested);
    EXPECT_EQ(receipts[1].pair_id, "");
}

TEST(AutoPair, ConfirmedPurchaseKeepsItsCardUntilTheCardGoes) {
    std::vector<Receipt> receipts = {purchase("Alpha", "10.00", "2026-09-01"),
                                     card("Alpha", "10.00", "2026-09-03"),
                                     card("Alpha", "10.00", "2026-09-01")};
    // The chosen card is two days off while another has the same date, so automatic matching would
    // prefer the other one if it were free to change the pair.
    choose_pair(receipts, receipts[0], Pairing::Paired, receipts[1].id);
    receipts[0].confirmed = true;
    auto_pair(receipts);
    EXPECT_EQ(receipts[0].pair_id, receipts[1].id);
    EXPECT_TRUE(receipts[0].confirmed);
    receipts[1].ignored = true;
    auto_pair(receipts);
    // The confirmation was given for the card that is now ignored, so it must not carry over to
    // the replacement.
    EXPECT_FALSE(receipts[0].confirmed);
    EXPECT_EQ(receipts[0].pair_id, receipts[2].id);
    EXPECT_EQ(receipts[0].pair_origin, PairOrigin::Auto);

    // Evidence of an exported purchase is never taken.
    std::vector<Receipt> more = {purchase("Alpha", "10.00", "2026-09-01"),
                                 purchase("Alpha", "10.00", "2026-09-01"),
                                 card("Alpha", "10.00", "2026-09-01")};
    // The exported state is set directly on the fields, since a choice through choose_pair is
    // refused for an exported purchase.
    more[0].pairing = Pairing::Paired;
    more[0].pair_id = more[2].id;
    more[0].exported = true;
    auto_pair(more);
    EXPECT_EQ(more[1].pairing, Pairing::Unresolved);
    // Not offered for a choice by hand either, so the exported record keeps the evidence it went
    // out with.
    EXPECT_TRUE(pair_candidates(more[1], more).empty());
}

TEST(AutoPair, DuplicatesAreMarkedAndNotPaired) {
    std::vector<Receipt> receipts = {
        purchase("Shop", "10.00", "2026-09-01"), purchase("SHOP", "10.00", "2026-09-01"),
        purchase("sHoP", "10.00", "2026-09-01"), purchase("Shop", "10.00", "2026-09-02"),
        card("Shop", "10.00", "2026-09-01")};
    // Seller and invoice are given in different letter case, which must not hide a duplicate.
    // Seller, invoice and total agree in all four purchases; the fourth differs in its date.
    for (Receipt& r : receipts)
        r.invoice = "a-1";
    receipts[0].invoice = "A-1";
    receipts[3].invoice = "A-1";
    // Marks duplicates before pairing, so the single card goes to the first purchase and its
    // copies do not compete for it.
    suggest_pairs(receipts);
    EXPECT_EQ(receipts[0].duplicate_of, "");
    EXPECT_EQ(receipts[1].duplicate_of, receipts[0].id);
    EXPECT_EQ(receipts[2].duplicate_of, receipts[1].id);  // the last earlier one
    EXPECT_EQ(receipts[3].duplicate_of, "");              // another date
    EXPECT_EQ(receipts[0].pair_id, receipts[4].id);
    EXPECT_EQ(receipts[1].pairing, Pairing::Unresolved);
    EXPECT_EQ(receipts[2].pairing, Pairing::Unresolved);

    // Ignored purchases neither mark nor get marked; exported ones mark but are not marked.
    std::vector<Receipt> others = {purchase("Shop", "1", "2026-09-01"), purchase("Shop", "1", "2026-09-01"),
                                   purchase("Shop", "1", "2026-09-01")};
    for (Receipt& r : others)
        r.invoice = "7";
    others[0].ignored = true;
    others[1].exported = true;
    // The exported purchase stays unmarked but still counts as the earlier one for the third. The
    // ignored one is not considered, or the exported one would have had something to point to.
    suggest_pairs(others);
    EXPECT_EQ(others[1].duplicate_of, "");
    EXPECT_EQ(others[2].duplicate_of, others[1].id);
}

TEST(Pairing, ChoicesThatCannotBeMadeChangeNothing) {
    Receipt page = statement();
    std::vector<Receipt> receipts = {
        purchase("Alpha", "10.00", "2026-09-01"),   purchase("Beta", "5", "2026-09-01"),
        card("Omega", "99", "2026-01-01"),          page,
        bank(page, "Alpha", "10.00", "2026-09-01"), card("Omega", "98", "2026-01-01")};
    receipts[4].bank_debit = false;
    // The exported purchase at index 1 holds the slip at index 5, which makes that slip
    // unavailable to the others.
    receipts[1].exported = true;
    receipts[1].pairing = Pairing::Paired;
    receipts[1].pair_id = receipts[5].id;
    // A snapshot of the whole record, so that a refused choice which has already changed a field
    // is noticed.
    const Json before = receipts[0].to_dict();
    struct Case {
        Pairing state;
        QString id, message;
    };
    const QString unavailable = "That payment evidence is unavailable or belongs to an exported purchase.";
    // The checks run before anything is written. An incoming payment gets a message of its own,
    // because the evidence does exist but is of the wrong direction; the other refusals for Paired
    // share one message.
    const std::vector<Case> cases = {
        {static_cast<Pairing>(9), "", "Choose a valid pairing option."},
        {Pairing::Paired, "", unavailable},
        {Pairing::Paired, "no-such-id", unavailable},
        {Pairing::Paired, receipts[3].id, unavailable},  // a statement page is no evidence
        {Pairing::Paired, receipts[5].id, unavailable},  // held by an exported purchase
        {Pairing::Paired, receipts[4].id, "Choose an outgoing transaction from an active bank statement."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { choose_pair(receipts, receipts[0], c.state, c.id); }), c.message)
            << to_text(c.state).toStdString() << " " << c.id.toStdString();
    // The slip itself is marked as exported here, which makes it unavailable without any purchase
    // holding it.
    receipts[2].exported = true;
    EXPECT_EQ(error_of([&] { choose_pair(receipts, receipts[0], Pairing::Paired, receipts[2].id); }),
              unavailable);
    EXPECT_EQ(receipts[0].to_dict(), before);

    // An exported purchase is closed to changes, even for a state that needs no evidence.
    EXPECT_EQ(error_of([&] { choose_pair(receipts, receipts[1], Pairing::Exempt); }),
              "Select an active purchase first.");
    EXPECT_EQ(error_of([&] { clear_pair(receipts[2]); }), "Select an active purchase first.");

    // A copy, so resetting it does not touch the list. reset_pair removes the pair, the
    // confirmation and the mark of a released pair, but keeps the request for evidence;
    // clear_pair, in contrast, sets that mark.
    Receipt r = receipts[0];
    r.evidence_requested = true;
    r.pairing = Pairing::Paired;
    r.pair_id = "x";
    r.confirmed = true;
    r.pairing_cleared = true;
    reset_pair(r);
    EXPECT_EQ(r.pairing, Pairing::Unresolved);
    EXPECT_EQ(r.pair_id, "");
    EXPECT_FALSE(r.confirmed);
    EXPECT_FALSE(r.pairing_cleared);
    EXPECT_TRUE(r.evidence_requested);
}

TEST(Pairing, CandidatesComeCardsFirstByScore) {
    Receipt page = statement();
    Receipt orphan = statement();
    // The numbers in the comments are positions in this list, which the expected order below
    // refers to.
    std::vector<Receipt> receipts = {
        purchase("Alpha", "10.00", "2026-09-01"),
        card("Omega", "99", "2026-01-01"),     // 1: weak
        card("Alpha", "10.00", "2026-09-01"),  // 2: best card
        page,
        bank(page, "Omega", "99", "2026-01-01"),       // 4
        bank(page, "Alpha", "10.00", "2026-09-01"),    // 5: best bank row
        bank(orphan, "Alpha", "10.00", "2026-09-01"),  // 6: its page is not in the list
        card("Alpha", "10.00", "2026-09-01"),          // 7: ignored
        card("Zeta", "99", "2026-01-01"),              // 8: same score as 1, later in the list
    };
    receipts[7].ignored = true;
    const auto offers = pair_candidates(receipts[0], receipts);
    // Cards come before bank transactions whatever their scores: the poor slips at 1 and 8 precede
    // the excellent transaction at 5. Within each group the better score comes first, and equal
    // scores keep the order of the list. A poor match is still offered, as the user may know
    // better, while ignored evidence and a transaction without its page are left out.
    std::vector<const Receipt*> expected = {&receipts[2], &receipts[1], &receipts[8], &receipts[5],
                                            &receipts[4]};
    EXPECT_EQ(offers, expected);
}

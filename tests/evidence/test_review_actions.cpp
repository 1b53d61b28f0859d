#include <gtest/gtest.h>

#include <vector>

#include "core/models.h"
#include "evidence/pairing.h"
#include "evidence/review_actions.h"

namespace pellory {
namespace {

Receipt record(Kind kind, const QString& company, const QString& total, const QString& date) {
    Receipt r;
    r.kind = kind;
    r.company = company;
    r.merchant = kind == Kind::Purchase ? QString() : company;
    r.invoice = kind == Kind::Purchase ? "INV-" + total : QString();
    r.total = total;
    r.vat = kind == Kind::Purchase ? "1.00" : QString();
    r.date = date;
    r.source = company + ".jpg";
    return r;
}

// A purchase with the card slip that pays it, paired and confirmed, and a purchase of its own.
struct Month {
    Month() {
        Receipt purchase = record(Kind::Purchase, "Last OÜ", "12.00", "2024-07-03");
        Receipt slip = record(Kind::Card, "Last", "12.00", "2024-07-03");
        Receipt alone = record(Kind::Purchase, "Other OÜ", "5.00", "2024-07-01");
        alone.pairing = Pairing::UseAlone;
        purchase_id = purchase.id;
        slip_id = slip.id;
        alone_id = alone.id;
        records = {purchase, slip, alone};
        auto_pair(records);
        for (Receipt& r : records)
            r.confirmed = is_purchase(r);
    }
    Receipt& at(const QString& id) { return *find_record(records, id); }

    std::vector<Receipt> records;
    SeparatePairs separate;
    QString purchase_id, slip_id, alone_id;
};

TEST(ReviewActions, FieldEditsWriteOnlyWhatChangedAndWithdrawConfirmations) {
    {
        Month m;
        ASSERT_EQ(m.at(m.purchase_id).pair_id, m.slip_id);
        // Typed text that is what the record holds (after trimming) changes nothing.
        EXPECT_FALSE(edit_fields(m.records, m.separate, m.purchase_id,
                                 {{"total", " 12.00 "}, {"date", "2024-07-03"}}));
        EXPECT_TRUE(m.at(m.purchase_id).confirmed);
        EXPECT_TRUE(edit_fields(m.records, m.separate, m.purchase_id, {{"invoice", " A-7 "}}));
        EXPECT_EQ(m.at(m.purchase_id).invoice, "A-7");
        EXPECT_FALSE(m.at(m.purchase_id).confirmed);
        EXPECT_TRUE(m.at(m.alone_id).confirmed);
    }
    {
        // A card slip's edit withdraws the confirmation of the purchase it pays.
        Month m;
        EXPECT_TRUE(edit_fields(m.records, m.separate, m.slip_id, {{"company", "Last Shop"}}));
        EXPECT_EQ(m.at(m.slip_id).company, "Last Shop");
        EXPECT_FALSE(m.at(m.purchase_id).confirmed);
        EXPECT_TRUE(m.at(m.alone_id).confirmed);
    }
    {
        // Exported records and unknown ids are left alone.
        Month m;
        m.at(m.alone_id).exported = true;
        EXPECT_FALSE(edit_fields(m.records, m.separate, m.alone_id, {{"total", "9.00"}}));
        EXPECT_EQ(m.at(m.alone_id).total, "5.00");
        EXPECT_FALSE(edit_fields(m.records, m.separate, "missing", {{"total", "9.00"}}));
    }
}

TEST(ReviewActions, ATypedDetailMarksADuplicateUntilDeclaredSeparate) {
    Receipt original = record(Kind::Purchase, "Kohvik OÜ", "12.40", "2024-07-05");
    Receipt copy = original;
    copy.id = Receipt::new_id();
    copy.invoice = "";
    copy.total = "12.45";  // misread, so nothing marks it yet
    original.pairing = copy.pairing = Pairing::UseAlone;
    std::vector<Receipt> records{original, copy};
    SeparatePairs separate;
    auto copied = [&]() -> Receipt& { return *find_record(records, copy.id); };

    ASSERT_TRUE(edit_fields(records, separate, copy.id, {{"total", "12.40"}}));
    EXPECT_EQ(copied().duplicate_of, original.id);
    ASSERT_TRUE(clear_duplicate(records, separate, copy.id));
    EXPECT_TRUE(copied().duplicate_of.isEmpty());
    EXPECT_EQ(separate.size(), 1u);
    // The answer sticks when the copy's number is typed too.
    ASSERT_TRUE(edit_fields(records, separate, copy.id, {{"invoice", original.invoice}}));
    EXPECT_TRUE(copied().duplicate_of.isEmpty());

    copied().exported = true;
    EXPECT_FALSE(clear_duplicate(records, separate, copy.id));
}

TEST(ReviewActions, IgnoringReleasesEvidenceAndRestoringPairsAgain) {
    Month m;
    EXPECT_EQ(toggle_ignore(m.records, m.separate, m.purchase_id), std::optional<bool>(true));
    EXPECT_TRUE(m.at(m.purchase_id).ignored);
    EXPECT_EQ(m.at(m.purchase_id).pairing, Pairing::Unresolved);
    EXPECT_FALSE(m.at(m.purchase_id).confirmed);
    EXPECT_EQ(toggle_ignore(m.records, m.separate, m.purchase_id), std::optional<bool>(false));
    EXPECT_FALSE(m.at(m.purchase_id).ignored);
    EXPECT_EQ(m.at(m.purchase_id).pair_id, m.slip_id);
    EXPECT_FALSE(m.at(m.purchase_id).confirmed);

    // An ignored slip lets go of the purchase that used it.
    EXPECT_EQ(toggle_ignore(m.records, m.separate, m.slip_id), std::optional<bool>(true));
    EXPECT_TRUE(m.at(m.purchase_id).pair_id.isEmpty());

    m.at(m.alone_id).exported = true;
    EXPECT_EQ(toggle_ignore(m.records, m.separate, m.alone_id), std::nullopt);
    EXPECT_FALSE(m.at(m.alone_id).ignored);
}

TEST(ReviewActions, KindChangesReleasePairsAndKeepStatementsWithRows) {
    Month m;
    m.at(m.slip_id).original = "page.png";
    EXPECT_EQ(change_kind(m.records, m.separate, m.slip_id, Kind::Card), std::nullopt);
    EXPECT_EQ(m.at(m.purchase_id).pair_id, m.slip_id);  // the same kind changes nothing

    EXPECT_EQ(change_kind(m.records, m.separate, m.slip_id, Kind::Statement), std::nullopt);
    Receipt& page = m.at(m.slip_id);
    EXPECT_EQ(page.kind, Kind::Statement);
    EXPECT_EQ(page.company, "Bank statement");
    EXPECT_EQ(page.image, "page.png");
    EXPECT_TRUE(m.at(m.purchase_id).pair_id.isEmpty());
    EXPECT_FALSE(m.at(m.purchase_id).confirmed);

    // With a transaction row the page stays a statement page, and the notice says why.
    m.records.push_back(new_bank_row(m.at(m.slip_id)));
    const std::optional<Notice> refused = change_kind(m.records, m.separate, m.slip_id, Kind::Support);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->title, "Statement has transactions");
    EXPECT_EQ(m.at(m.slip_id).kind, Kind::Statement);
}

TEST(ReviewActions, TransactionEditsMakeTypedRatesManualAndClearStaleOnes) {
    struct Case {
        const char* what;
        TransactionEdit edit;
        QString rate, rate_date, source;
        bool cleared;
    };
    const Case cases[] = {
        {"nothing changed",
         {"Shop", "2024-07-05", "42.00", "1.1", "2024-07-05", "USD", true},
         "1.1",
         "2024-07-05",
         "ECB",
         false},
        {"typed rate",
         {"Shop", "2024-07-05", "42.00", " 1.2 ", "2024-07-05", "USD", true},
         "1.2",
         "2024-07-05",
         "Manual",
         false},
        {"new date", {"Shop", "2024-07-07", "42.00", "1.1", "2024-07-05", "USD", true}, "", "", "", true},
        {"new currency", {"Shop", "2024-07-05", "42.00", "1.1", "2024-07-05", "EUR", true}, "", "", "", true},
        {"new date with a typed rate",
         {"Shop", "2024-07-07", "42.00", "1.3", "2024-07-07", "USD", true},
         "1.3",
         "2024-07-07",
         "Manual",
         false},
    };
    for (const Case& c : cases) {
        Receipt t = record(Kind::Bank, "Shop", "42.00", "2024-07-05");
        t.bank_currency = "USD";
        t.fx_rate = "1.1";
        t.fx_date = "2024-07-05";
        t.fx_source = "ECB";
        EXPECT_EQ(edit_transaction(t, c.edit), c.cleared) << c.what;
        EXPECT_EQ(t.fx_rate, c.rate) << c.what;
        EXPECT_EQ(t.fx_date, c.rate_date) << c.what;
        EXPECT_EQ(t.fx_source, c.source) << c.what;
        EXPECT_EQ(t.merchant, "Shop") << c.what;
    }
}

TEST(ReviewActions, NewRowsComeFromTheirPageAndMatchedRowsStay) {
    Receipt statement = record(Kind::Statement, "Bank statement", "", "");
    statement.image = "crop.png";
    statement.original = "page.png";
    statement.source_path = "/in/statement.pdf";
    statement.page = 3;
    statement.bank_currency = "USD";
    statement.confidence = "high";
    const Receipt row = new_bank_row(statement);
    EXPECT_NE(row.id, statement.id);
    EXPECT_EQ(row.kind, Kind::Bank);
    EXPECT_EQ(row.statement_id, statement.id);
    EXPECT_EQ(std::tie(row.image, row.original, row.source, row.source_path, row.page, row.bank_currency),
              std::tie(statement.image, statement.original, statement.source, statement.source_path,
                       statement.page, statement.bank_currency));
    EXPECT_EQ(row.confidence, statement.confidence);

    std::vector<Receipt> rows{row, new_bank_row(statement)};
    EXPECT_EQ(remove_bank_row(rows, 0, true),
              std::optional<QString>("Unpair this transaction from its purchase before removing it."));
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(remove_bank_row(rows, 0, false), std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].id, row.id);
}

}  // namespace
}  // namespace pellory

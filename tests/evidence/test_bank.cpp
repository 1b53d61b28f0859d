#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <limits>

#include "core/errors.h"
#include "evidence/bank.h"
#include "support/test_support.h"
#include "support/text_pdf.h"

using namespace pellory;
using pellory::test::TempDir;

namespace {

// A word at (x, y) as page fractions, about as wide as its text in a small font.
Word w(double x, double y, const QString& text) {
    return {text, Box{x, y, x + 0.009 * text.size(), y + 0.012}};
}

// Words of several texts on one row, each split at its blanks.
std::vector<Word> row(double y, const std::vector<std::pair<double, QString>>& cells) {
    std::vector<Word> out;
    for (const auto& [x, text] : cells) {
        double at = x;
        for (const QString& part : text.split(' ', Qt::SkipEmptyParts)) {
            out.push_back(w(at, y, part));
            at += 0.009 * part.size() + 0.008;
        }
    }
    return out;
}

std::vector<Word> join(std::initializer_list<std::vector<Word>> parts) {
    std::vector<Word> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Word> header_eur() {
    return join({row(0.05, {{0.05, "Account statement EUR"}}),
                 row(0.20, {{0.05, "Date"}, {0.20, "Details"}, {0.70, "Amount"}, {0.85, "Balance"}})});
}

}  // namespace

TEST(BankBoxes, ValidityUnionRotation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(valid_box(Json::parse("[0, 0, 1, 1]")));
    EXPECT_TRUE(valid_box(Json::parse("[0.1, 0.2, 0.3, 0.4]")));
    for (const char* bad :
         {"[0.5, 0, 0.5, 1]", "[0, 0, 1.0000001, 1]", "[0, 0, 1]", "[0, 0, 1, 1, 1]", "[0.6, 0, 0.5, 1]",
          "[\"0\", 0, 1, 1]", "[true, 0, 1, 1]", "null", "{}", "[0, -0.1, 1, 1]"})
        EXPECT_FALSE(valid_box(Json::parse(bad))) << bad;
    EXPECT_FALSE(valid_box(Box{nan, 0, 1, 1}));
    EXPECT_FALSE(valid_box(Box{0, 0, inf, 1}));
    EXPECT_FALSE(valid_box(std::vector<double>{0, 0, 1}));

    const Box b{0.1, 0.2, 0.4, 0.7};
    EXPECT_EQ(rotate_box(b, 90), (Box{0.2, 1 - 0.4, 0.7, 1 - 0.1}));
    const Box back = rotate_box(rotate_box(b, 90), 270);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(back[k], b[k], 1e-12);
    Box turned = b;
    for (int i = 0; i < 4; ++i)
        turned = rotate_box(turned, 90);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(turned[k], b[k], 1e-12);
    const Box half = rotate_box(b, 180);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(half[k], (Box{0.6, 0.3, 0.9, 0.8})[k], 1e-12);
    EXPECT_THROW(rotate_box(b, 45), std::invalid_argument);

    EXPECT_EQ(union_boxes({{0.1, 0.2, 0.3, 0.4}, {0.2, 0.1, 0.5, 0.3}}), (Box{0.1, 0.1, 0.5, 0.4}));
    const Box grown = union_boxes({{0.01, 0.5, 0.3, 0.995}}, 0.02);
    EXPECT_EQ(grown[0], 0.0);
    EXPECT_NEAR(grown[1], 0.48, 1e-12);
    EXPECT_NEAR(grown[2], 0.32, 1e-12);
    EXPECT_EQ(grown[3], 1.0);
    EXPECT_THROW(union_boxes({}), std::invalid_argument);
}

TEST(BankText, StatementTestAndDates) {
    for (const char* yes : {"ACCOUNT STATEMENT", "Bank  statement", "Statement of account", "Kontoväljavõte",
                            "konto valjavote", "Transaction history", "statement period\nchecking\nbalance"})
        EXPECT_TRUE(is_statement(QString::fromUtf8(yes))) << yes;
    for (const char* no : {"Invoice 123 total 24.50", "Statement period checking", "statement"})
        EXPECT_FALSE(is_statement(QString::fromUtf8(no))) << no;

    struct Case {
        const char* token;
        bool us;
        const char* iso;
    };
    for (const Case& c : std::vector<Case>{{"2024-07-04", false, "2024-07-04"},
                                           {"2024/7/4", false, "2024-07-04"},
                                           {"04.07.2024", false, "2024-07-04"},
                                           {"4/7/2024", false, "2024-07-04"},
                                           {"4/7/2024", true, "2024-04-07"},
                                           {"13/07/2024", true, "2024-07-13"},
                                           {"04-07-2024", true, "2024-07-04"},
                                           {"04.07.24", false, "2024-07-04"},
                                           {"04/07/68", false, "2068-07-04"},
                                           {"04/07/69", false, "1969-07-04"},
                                           {"01/05/26", true, "2026-01-05"},
                                           {"31.02.2024", false, ""},
                                           {"04-07-24", false, ""},
                                           {"2024-07-04x", false, ""},
                                           {"", false, ""}})
        EXPECT_EQ(date_value(c.token, c.us), c.iso) << c.token << (c.us ? " us" : "");
}

TEST(BankParse, ExampleStatementPageFromPdf) {
    TempDir dir;
    const QString path = QString::fromStdString((dir / "statement.pdf").string());
    test::write_text_pdf(path.toStdString(), {test::example_statement_page()});
    const std::vector<Word> words = pdf_words(path, 1);
    ASSERT_FALSE(words.empty());
    for (const Word& word : words) {
        EXPECT_TRUE(valid_box(word.box)) << word.text.toStdString();
        EXPECT_FALSE(word.text.contains(' '));
    }
    const auto date =
        std::find_if(words.begin(), words.end(), [](const Word& x) { return x.text == "04.07.2024"; });
    ASSERT_NE(date, words.end());
    EXPECT_NEAR(date->box[0], 40.0 / 600, 0.003);
    EXPECT_NEAR((date->box[1] + date->box[3]) / 2, 172.0 / 800, 0.01);

    const StatementReading reading = parse_statement(words, "tamm");
    EXPECT_EQ(reading.bank_currency, "EUR");
    EXPECT_EQ(reading.company, "Bank statement");
    EXPECT_EQ(reading.account_holder, "Mari Tamm");
    ASSERT_EQ(reading.holder_boxes.size(), 1u);
    EXPECT_NEAR(reading.holder_boxes[0][0], 200.0 / 600 - 0.002, 0.003);
    ASSERT_EQ(reading.transactions.size(), 1u);
    const StatementTransaction& t = reading.transactions[0];
    EXPECT_EQ(t.date, "2024-07-04");
    EXPECT_EQ(t.posted_date, "2024-07-04");
    EXPECT_EQ(t.company, "Example Seller");
    EXPECT_EQ(t.total, "110.00");
    EXPECT_TRUE(t.bank_debit);
    EXPECT_EQ(t.text, "04.07.2024 Example Seller Card purchase -110.00 500.00");

    const std::vector<Receipt> records = statement_records(reading, "/cache/page.jpg");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, Kind::Statement);
    EXPECT_EQ(records[0].image, "/cache/page.jpg");
    EXPECT_EQ(records[0].account_holder, "Mari Tamm");
    EXPECT_EQ(records[0].notes,
              "Review transaction rows, the account-holder name and redactions before export.");
    EXPECT_EQ(records[1].kind, Kind::Bank);
    EXPECT_EQ(records[1].statement_id, records[0].id);
    EXPECT_EQ(records[1].merchant, "Example Seller");
    EXPECT_EQ(records[1].total, "110.00");
    EXPECT_EQ(records[1].bank_currency, "EUR");
    EXPECT_EQ(records[1].date, "2024-07-04");
}

TEST(BankParse, PdfWordsFollowThePageRotation) {
    TempDir dir;
    const QString path = QString::fromStdString((dir / "two.pdf").string());
    test::write_text_pdf(path.toStdString(), {{{40, 50, "first"}}, {{300, 700, "AB  CD"}}});
    const std::vector<Word> second = pdf_words(path, 2);
    ASSERT_EQ(second.size(), 2u);  // a blank run ends a word
    EXPECT_EQ(second[0].text, "AB");
    EXPECT_EQ(second[1].text, "CD");
    // An upright turn supplied by the reader turns every box with it (the letters of text that the turn
    // stands on end no longer join into words).
    const std::vector<Word> turned =
        pdf_words(path, 2, [](const PdfPage&, const PdfTextPage&) { return 90; });
    ASSERT_EQ(turned.size(), 4u);
    Boxes boxes;
    for (const Word& word : turned)
        boxes.push_back(word.box);
    const Box expected = rotate_box(union_boxes({second[0].box, second[1].box}), 90);
    const Box got = union_boxes(boxes);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], expected[k], 1e-9);
    EXPECT_THROW(pdf_words(path, 3), UserError);
}

TEST(BankParse, AmountSignsWithAndWithoutCreditColumn) {
    struct Case {
        QString amount;
        bool debit;
    };
    const QString minus = QString(QChar(0x2212)) + "25.00";
    for (const Case& c : std::vector<Case>{{"+25.00", false},
                                           {"-25.00", true},
                                           {minus, true},
                                           {"25.00", true},
                                           {"+ 25,00", false},
                                           {"- 1 234,50", true}}) {
        const auto reading = parse_statement(
            join({header_eur(), row(0.25, {{0.05, "04.07.2024"}, {0.20, "Shop"}, {0.70, c.amount}})}));
        ASSERT_EQ(reading.transactions.size(), 1u) << c.amount.toStdString();
        EXPECT_EQ(reading.transactions[0].bank_debit, c.debit) << c.amount.toStdString();
    }
    const auto spaced = parse_statement(
        join({header_eur(), row(0.25, {{0.05, "04.07.2024"}, {0.20, "Shop"}, {0.70, "- 1 234,50"}})}));
    EXPECT_EQ(spaced.transactions.at(0).total, "1234.50");

    // Debit and credit columns: the column decides, the sign does not.
    const std::vector<Word> columns =
        row(0.20,
            {{0.05, "Date"}, {0.20, "Description"}, {0.55, "Debits"}, {0.70, "Credits"}, {0.85, "Balance"}});
    const auto reading = parse_statement(
        join({columns, row(0.25, {{0.05, "04.07.2024"}, {0.55, "+12.00"}}), row(0.27, {{0.20, "Coffee"}}),
              row(0.30, {{0.05, "05.07.2024"}, {0.70, "-30.00"}}), row(0.32, {{0.20, "Refund"}})}));
    ASSERT_EQ(reading.transactions.size(), 2u);
    EXPECT_TRUE(reading.transactions[0].bank_debit);
    EXPECT_EQ(reading.transactions[0].company, "Coffee");
    EXPECT_FALSE(reading.transactions[1].bank_debit);
    EXPECT_EQ(reading.transactions[1].total, "30.00");
}

TEST(BankParse, SignedColumnsAndAmountsWithoutCents) {
    // One signed column: on a page whose amounts mostly carry a minus, an unsigned amount is incoming; on a
    // page whose amounts mostly carry none (a card statement), it is outgoing.
    struct Case {
        std::vector<QString> amounts;
        std::vector<bool> debits;
    };
    const std::vector<Word> estonian = row(
        0.20,
        {{0.05, "Kuupäev"}, {0.17, "Saaja/Maksja"}, {0.40, "Selgitus"}, {0.70, "Summa"}, {0.85, "Saldo"}});
    for (const Case& c : std::vector<Case>{{{"-25,00", "1 500,00", "-12,40"}, {true, false, true}},
                                           {{"12.00", "-30.00", "8.00"}, {true, true, true}},
                                           {{"12.00", "+30.00"}, {true, false}}}) {
        std::vector<Word> words = estonian;
        for (size_t i = 0; i < c.amounts.size(); ++i) {
            const auto line = row(0.25 + 0.05 * static_cast<double>(i), {{0.05, "04.07.2024"},
                                                                         {0.17, "Tööandja OÜ"},
                                                                         {0.40, "Palk juuli"},
                                                                         {0.70, c.amounts[i]},
                                                                         {0.85, "900,00"}});
            words.insert(words.end(), line.begin(), line.end());
        }
        const auto reading = parse_statement(words);
        ASSERT_EQ(reading.transactions.size(), c.amounts.size());
        for (size_t i = 0; i < c.amounts.size(); ++i) {
            EXPECT_EQ(reading.transactions[i].bank_debit, c.debits[i]) << c.amounts[i].toStdString();
            // The other party's column names the seller, not the explanation.
            EXPECT_EQ(reading.transactions[i].company, "Tööandja OÜ");
        }
    }

    // Debit and credit columns of a generated statement print whole and one-decimal amounts.
    const std::vector<Word> columns = row(
        0.20, {{0.05, "Date"}, {0.20, "Description"}, {0.55, "Debit"}, {0.70, "Credit"}, {0.85, "Balance"}});
    const auto reading = parse_statement(join({columns, row(0.25, {{0.05, "04.07.2024"}, {0.55, "1935.3"}}),
                                               row(0.30, {{0.05, "05.07.2024"}, {0.70, "2986"}}),
                                               row(0.35, {{0.05, "06.07.2024"}, {0.55, "2,986"}}),
                                               row(0.40, {{0.05, "07.07.2024"}, {0.55, "12.50"}})}));
    ASSERT_EQ(reading.transactions.size(), 4u);
    EXPECT_EQ(reading.transactions[0].total, "1935.30");
    EXPECT_TRUE(reading.transactions[0].bank_debit);
    EXPECT_EQ(reading.transactions[1].total, "2986.00");
    EXPECT_FALSE(reading.transactions[1].bank_debit);
    EXPECT_EQ(reading.transactions[2].total, "2986.00");
    EXPECT_EQ(reading.transactions[3].total, "12.50");
    // Without a heading to name the column, a number without cents is no amount.
    const auto unlabelled = parse_statement(
        join({row(0.05, {{0.05, "Account statement"}}), row(0.30, {{0.05, "04.07.2024"}, {0.70, "2986"}})}));
    EXPECT_TRUE(unlabelled.transactions.empty());
}

TEST(BankParse, UsdYearlessDatesNeedThePeriod) {
    const std::vector<Word> top =
        join({row(0.05, {{0.05, "USAA Federal Savings Bank"}}),
              row(0.08, {{0.05, "Statement period 12/20/2025 - 01/19/2026"}}),
              row(0.20, {{0.05, "Date"}, {0.20, "Description"}, {0.70, "Amount"}})});
    const std::vector<Word> rows = join({row(0.25, {{0.05, "01/05"}, {0.20, "Grocer"}, {0.70, "$12.50"}}),
                                         row(0.30, {{0.05, "12/28"}, {0.20, "Books"}, {0.70, "-$7.25"}})});
    const auto reading = parse_statement(join({top, rows}));
    EXPECT_EQ(reading.bank_currency, "USD");
    EXPECT_EQ(reading.company, "USAA");
    ASSERT_EQ(reading.transactions.size(), 2u);
    EXPECT_EQ(reading.transactions[0].posted_date, "2026-01-05");
    EXPECT_EQ(reading.transactions[0].total, "12.50");
    EXPECT_EQ(reading.transactions[1].posted_date, "2025-12-28");
    EXPECT_EQ(reading.transactions[1].company, "Books");

    const auto no_period =
        parse_statement(join({row(0.05, {{0.05, "USD account"}}),
                              row(0.20, {{0.05, "Date"}, {0.20, "Description"}, {0.70, "Amount"}}), rows}));
    EXPECT_TRUE(no_period.transactions.empty());
}

TEST(BankParse, DebitCardPurchaseDate) {
    struct Case {
        QString currency, code, date;
    };
    for (const Case& c : std::vector<Case>{{"USD", "010326", "2026-01-03"},
                                           {"USD", "121626", "2026-01-05"},  // 20 days away
                                           {"USD", "023026", "2026-01-05"},  // no such day
                                           {"EUR", "010326", "2026-01-05"}}) {
        const auto reading =
            parse_statement(join({row(0.05, {{0.05, c.currency + " account statement"}}),
                                  row(0.20, {{0.05, "Date"}, {0.20, "Description"}, {0.70, "Amount"}}),
                                  row(0.25, {{0.05, "2026-01-05"}, {0.70, "9.99"}}),
                                  row(0.27, {{0.20, "DEBIT CARD PURCHASE " + c.code + " CORNER SHOP"}})}));
        ASSERT_EQ(reading.transactions.size(), 1u);
        EXPECT_EQ(reading.transactions[0].date, c.date)
            << c.currency.toStdString() << " " << c.code.toStdString();
        EXPECT_EQ(reading.transactions[0].posted_date, "2026-01-05");
    }
}

TEST(BankParse, RowStartsAndRowEnds) {
    const auto reading = parse_statement(join({
        header_eur(),
        row(0.22, {{0.05, "01.07.2024"}, {0.20, "Opening balance"}, {0.70, "100.00"}}),
        row(0.25, {{0.05, "O4.O7.2O24"}, {0.20, "Shop"}, {0.70, "5.00"}}),  // O for 0
        row(0.27, {{0.20, "Card 1234"}}),                                   // wrapped line
        row(0.29, {{0.20, "Page 2"}}),                                      // a footer ends the row
        row(0.31, {{0.20, "not part"}}),
        row(0.35, {{0.40, "06.07.2024"}, {0.20, "Late"}, {0.70, "6.00"}}),     // date too far right
        row(0.40, {{0.05, "i7.07.2024"}, {0.20, "Lower i"}, {0.70, "7.00"}}),  // lower-case i stays
        row(0.45, {{0.05, "l8.07.2024:"}, {0.20, "Bar"}, {0.70, "8.00"}}),     // l for 1, colon stripped
        row(0.47, {{0.05, "*REF 1"}}),
        row(0.49, {{0.20, "CONF# 9"}}),  // not merchants
        row(0.55, {{0.05, "19.07.2024"}, {0.20, "Closing balance"}, {0.70, "9.00"}}),
    }));
    ASSERT_EQ(reading.transactions.size(), 2u);
    EXPECT_EQ(reading.transactions[0].date, "2024-07-04");
    EXPECT_EQ(reading.transactions[0].company, "Card 1234");
    EXPECT_EQ(reading.transactions[0].text, "O4.O7.2O24 Shop 5.00\nCard 1234");
    EXPECT_EQ(reading.transactions[1].date, "2024-07-18");
    EXPECT_EQ(reading.transactions[1].company, "Bar");
}

// Balances carried from or to another period, printed as rows of the table, are not transactions; a payment
// whose description only mentions a balance still is one.
TEST(BankParse, BalanceRowsAreNoTransactions) {
    const QString balances[] = {"Algsaldo",
                                "Lõppsaldo",
                                "Loppsaldo",
                                "Saldo",
                                "Jääk perioodi lõpus",
                                "Balance brought forward",
                                "Closing balance",
                                "Balance",
                                "Alguse jääk"};
    for (const QString& label : balances) {
        const auto reading = parse_statement(join({
            header_eur(),
            row(0.22, {{0.05, "01.07.2024"}, {0.20, label}, {0.70, "1 100,00"}}),
            row(0.25, {{0.05, "04.07.2024"}, {0.20, "Balance Fitness OÜ"}, {0.70, "-5,00"}}),
            row(0.30, {{0.05, "31.07.2024"}, {0.20, label + " EUR"}, {0.70, "1 095,00"}}),
        }));
        ASSERT_EQ(reading.transactions.size(), 1u) << label.toStdString();
        EXPECT_EQ(reading.transactions[0].total, "5.00");
        EXPECT_EQ(reading.transactions[0].company, "Balance Fitness OÜ");
    }
}

TEST(BankParse, BadInputGivesTheRuleOutcomes) {
    // Rows without a header line: the page below a quarter of its height, with the default columns.
    const auto headless =
        parse_statement(join({row(0.10, {{0.05, "03.07.2024"}, {0.20, "Above"}, {0.70, "1.00"}}),
                              row(0.30, {{0.05, "04.07.2024"}, {0.20, "Below"}, {0.70, "2.00"}})}));
    ASSERT_EQ(headless.transactions.size(), 1u);
    EXPECT_EQ(headless.transactions[0].company, "Below");

    // Nothing at all: a statement page alone.
    const auto empty = parse_statement({});
    EXPECT_TRUE(empty.transactions.empty());
    EXPECT_EQ(statement_records(empty, "p.jpg").size(), 1u);

    // An amount of the number shape that is not an amount.
    try {
        parse_statement(join({header_eur(), row(0.25, {{0.05, "04.07.2024"}, {0.70, "1,234,56"}})}));
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(e.text(), "Enter an amount such as 24.50.");
    }

    // A row without a usable location cannot become a record.
    StatementReading reading;
    reading.transactions.push_back({"Shop", "2024-07-04", "", "1.00", {0.1, 0.2, 0.1, 0.3}, true, "", ""});
    try {
        statement_records(reading, "p.jpg");
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(
            e.text(),
            "A statement transaction has an invalid location. Read the page again or add its rows manually.");
    }

    // PDFs without a text layer, locked or not PDFs at all.
    TempDir dir;
    const QString blank = QString::fromStdString((dir / "blank.pdf").string());
    test::write_text_pdf(blank.toStdString(), {{}});
    EXPECT_TRUE(pdf_words(blank, 1).empty());
    const QString locked =
        QString::fromStdString(test::testdata("odd_inputs/monopoly-pdf-fixtures/protected.pdf"));
    EXPECT_THROW(pdf_words(locked, 1), UserError);
    const QString junk = QString::fromStdString((dir / "junk.pdf").string());
    test::write_bytes(junk.toStdString(), "%PDF-1.4 nothing else");
    EXPECT_THROW(pdf_words(junk, 1), UserError);
}

TEST(BankRecords, RotationDefaultsAndHolderLinks) {
    StatementReading reading;
    reading.company = "";
    reading.bank_currency = "USD";
    reading.holder_boxes = {{0.1, 0.1, 0.3, 0.2}, {0.5, 0.5, 0.5, 0.6}};
    reading.transactions.push_back(
        {"Shop", "2026-01-03", "2026-01-05", "9.99", {0.1, 0.2, 0.9, 0.25}, false, "t", ""});
    reading.transactions.push_back({"Fee", "2026-01-04", "", "1.00", {0.1, 0.3, 0.9, 0.35}, true, "", "EUR"});
    const std::vector<Receipt> records = statement_records(reading, "img.jpg", 90);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].company, "Bank statement");
    ASSERT_EQ(records[0].holder_boxes.size(), 1u);  // the invalid box is dropped
    EXPECT_EQ(records[0].holder_boxes[0], rotate_box({0.1, 0.1, 0.3, 0.2}, 90));
    EXPECT_EQ(records[1].bank_currency, "USD");
    EXPECT_FALSE(records[1].bank_debit);
    EXPECT_EQ(records[1].posted_date, "2026-01-05");
    const Box turned = rotate_box({0.1, 0.2, 0.9, 0.25}, 90);
    EXPECT_EQ(records[1].row_box, std::vector<double>(turned.begin(), turned.end()));
    EXPECT_EQ(records[2].bank_currency, "EUR");
    EXPECT_EQ(records[2].posted_date, "2026-01-04");

    auto page = [](const QString& path, int number, const QString& holder, bool boxes) {
        Receipt r;
        r.kind = Kind::Statement;
        r.source_path = path;
        r.source = "file.pdf";
        r.page = number;
        r.account_holder = holder;
        if (boxes) r.holder_boxes = {{0.1, 0.1, 0.2, 0.2}};
        return r;
    };
    std::vector<Receipt> list = {page("/a.pdf", 1, "Mari Tamm", true), page("/a.pdf", 3, "", false),
                                 page("/a.pdf", 2, "Mari Tamm / Jaan Tamm", true),
                                 page("/b.pdf", 4, "", false), page("/a.pdf", 5, "Kept", false)};
    list[4].holder_source_id = "old";
    link_statement_holders(list);
    EXPECT_EQ(list[1].account_holder, "Mari Tamm / Jaan Tamm");  // the nearest earlier page
    EXPECT_EQ(list[1].holder_source_id, list[2].id);
    EXPECT_EQ(list[3].account_holder, "");  // another document
    EXPECT_EQ(list[3].holder_source_id, "");
    EXPECT_EQ(list[4].holder_source_id, list[2].id);

    std::vector<Receipt> ignored = {page("/a.pdf", 1, "Mari Tamm", true), page("/a.pdf", 2, "Kept", false)};
    ignored[0].ignored = true;
    ignored[1].holder_source_id = "old";
    link_statement_holders(ignored);
    EXPECT_EQ(ignored[1].account_holder, "Kept");
    EXPECT_EQ(ignored[1].holder_source_id, "old");

    // Without a source path the source names the document.
    std::vector<Receipt> by_source = {page("", 1, "Mari Tamm", true), page("", 2, "", false)};
    link_statement_holders(by_source);
    EXPECT_EQ(by_source[1].holder_source_id, by_source[0].id);
}

TEST(BankParse, RealCardStatementScan) {
    // A four-page card statement scan with a recognised text layer: day/month row dates without a year and no
    // statement period line, so the rules read its holder and pages but none of its rows.
    const QString path =
        QString::fromStdString(test::testdata("bank_statements/monopoly-example/example_statement.pdf"));
    const std::vector<Word> words = pdf_words(path, 1);
    EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](const Word& x) { return x.text == "02/07"; }));
    const StatementReading reading = parse_statement(words, "Paranca");
    EXPECT_EQ(reading.account_holder, "DJPARANCA");
    EXPECT_EQ(reading.bank_currency, "USD");  // the S$ amounts carry a dollar sign
    EXPECT_TRUE(reading.transactions.empty());
    for (int page = 2; page <= 4; ++page)
        EXPECT_NO_THROW(statement_records(parse_statement(pdf_words(path, page)), "p.jpg")) << page;
}

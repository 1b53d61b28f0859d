/*
 * Tests the receipt model from single amounts up to whole packets. Amounts, dates, names and state
 * texts are checked through tables of inputs and results; receipts are then checked for the
 * problems they report, for their saved JSON form, and for how batches sorts and groups them.
 * Small helpers turn a thrown UserError into its text, so that one table can hold both results and
 * refusals. The message texts and the order of the saved keys are compared exactly, so changing
 * either means changing these tests too.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/models.h"

using namespace pellory;

namespace {

// The refusal text of money. Table rows that expect it are inputs that must throw.
const QString AMOUNT = "Enter an amount such as 24.50.";
const QString NAME = "Enter a country and last name, each no more than 70 characters.";

// Gives the amount as text, or the message of the UserError that money threw, so a row can expect
// either one.
QString money_text(const QString& value) {
    try {
        return money(value).to_qstring();
    } catch (const UserError& e) {
        return e.text();
    }
}

// A confirmed purchase with nothing left to review.
Receipt clean(const QString& date, const QString& company = "Shop OÜ", const QString& invoice = "A1") {
    // Exempt settles the pairing without a card receipt, and confirmed passes the last check in
    // batches. Tests start from this record and spoil one thing at a time, so a reported problem
    // comes from that change.
    Receipt r;
    r.company = company;
    r.invoice = invoice;
    r.date = date;
    r.total = "10.00";
    r.vat = "2.00";
    r.pairing = Pairing::Exempt;
    r.confirmed = true;
    return r;
}

// An empty result means that grouping succeeded. The parameter is a non-const reference, so this
// exercises the overload that works on the caller's own vector.
QString batch_error(std::vector<Receipt>& receipts) {
    try {
        batches(receipts);
    } catch (const UserError& e) {
        return e.text();
    }
    return {};
}

}  // namespace

TEST(Money, ReadsAmountsAsTypedAndRoundsHalfEven) {
    // When both separators occur, the later one is the decimal mark: 1.234,56 and 1,234.56 both
    // give 1234.56. A single comma is decimal, so 1,234 gives 1.23 and not a thousand. Ties go to
    // the even cent: 2.345 gives 2.34 and 2.355 gives 2.36. The limit is 28 digits with the two
    // cents included, so 26 whole digits pass and 27 are refused.
    const std::vector<std::pair<QString, QString>> cases = {
        {" 1 234,56 € ", "1234.56"},
        {"1.234,56", "1234.56"},
        {"1,234.56", "1234.56"},
        {"24,5", "24.50"},
        {"EUR 7", "7.00"},
        {"2.345", "2.34"},
        {"2.355", "2.36"},
        {"1,234", "1.23"},
        {QString::fromUtf8("1\u00a0000,00"), "1000.00"},
        {"1e3", "1000.00"},
        {"1E-7", "0.00"},
        {"\t5,00\n", "5.00"},
        {QString::fromUtf8("€\t5"), "5.00"},
        {"-3", "-3.00"},
        {"-0.005", "-0.00"},
        {"+4.5", "4.50"},
        {".5", "0.50"},
        {"12345678901234567890123456", "12345678901234567890123456.00"},
        {"123456789012345678901234567", AMOUNT},
        {"1e30", AMOUNT},
        {"", AMOUNT},
        {"abc", AMOUNT},
        {"NaN", AMOUNT},
        {"Infinity", AMOUNT},
        {"sNaN", AMOUNT},
        {"1,2,3", AMOUNT},
        {"1.2.3", AMOUNT},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(money_text(input), expected) << input.toStdString();
}

TEST(Money, TakesNumbersFromJsonAsText) {
    EXPECT_EQ(money(Json(24.5)).to_string(), "24.50");
    EXPECT_EQ(money(Json(7)).to_string(), "7.00");
    // As a double this sum is 0.30000000000000004; it must round to two places like a typed
    // amount.
    EXPECT_EQ(money(Json(0.1 + 0.2)).to_string(), "0.30");
    EXPECT_EQ(money(Json("24,5")).to_string(), "24.50");
    // true must not be read as the number 1, and null must not be read as zero.
    EXPECT_THROW(money(Json(true)), UserError);
    EXPECT_THROW(money(Json()), UserError);
}

TEST(Money, ParserGivesNothingWhereMoneyThrows) {
    struct Case {
        QString input;
        // No value means two things at once: parse_money returns nothing, and money throws for the
        // same input.
        std::optional<QString> expected;
    };
    // A separator may repeat when it groups digits, as in 1.234.567,89. A minus sign counts at the
    // front, also before a space or a currency code, but not at the end, not doubled, and not as
    // accounting parentheses or the typographic minus. The row ending in .995 rounds up into one
    // more whole digit, so the size limit has to hold after rounding as well as before it.
    const std::vector<Case> cases = {
        {"1.234.567,89", "1234567.89"},
        {"1,234,567.89", "1234567.89"},
        {"1 234 567", "1234567.00"},
        {"0,5", "0.50"},
        {",5", "0.50"},
        {"-1.234,50", "-1234.50"},
        {"- 7", "-7.00"},
        {"-EUR 7", "-7.00"},
        {"--7", std::nullopt},
        {"7-", std::nullopt},
        {"(7.00)", std::nullopt},
        {QString::fromUtf8("−7"), std::nullopt},
        {"12 kg", std::nullopt},
        {"0x10", std::nullopt},
        {"   ", std::nullopt},
        {"1e28", std::nullopt},
        {"99999999999999999999999999.995", std::nullopt},
        {"9999999999999999999999999999999", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        const std::optional<Decimal> parsed = parse_money(input);
        // ASSERT ends the test here on a mismatch, because the lines below would otherwise compare
        // against a value that is not there.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << input.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->to_qstring(), *expected) << input.toStdString();
        }
        // Runs the same input through the throwing form, so the two entry points cannot drift
        // apart in what they accept.
        EXPECT_EQ(money_text(input), expected.value_or(AMOUNT)) << input.toStdString();
    }
    // The JSON overload takes numbers and strings alike, and a string goes by the same comma rule
    // as typed text.
    EXPECT_EQ(parse_money(Json(0.1 + 0.2))->to_string(), "0.30");
    EXPECT_EQ(parse_money(Json("-2,5"))->to_string(), "-2.50");
    for (const Json& junk : {Json(true), Json(), Json::array({1}), Json::object()})
        EXPECT_FALSE(parse_money(junk)) << junk.dump();
}

TEST(Receipt, ProblemsComeInTheirFixedOrder) {
    // A new receipt fails five checks at once, which fixes the order in which the messages are
    // listed. The order matters because batches joins these messages into the text that it throws.
    Receipt fresh;
    EXPECT_EQ(fresh.problems(),
              QStringList({"Enter the legal company name.", "Enter the invoice or receipt number.",
                           "Enter a valid invoice date (YYYY-MM-DD).",
                           "Enter both the total and VAT amount. Missing VAT is not zero.",
                           "Choose payment evidence, no card receipt needed, or use without one."}));

    // With every field filled there is nothing to report. The changes below then bring back three
    // problems: a company of blanks counts as missing, Paired without a chosen partner asks for
    // one, and a set duplicate_of is reported last.
    Receipt r = clean("2024-07-15");
    EXPECT_TRUE(r.problems().isEmpty());
    r.pairing = Pairing::Paired;
    r.duplicate_of = "x";
    r.company = "  ";
    EXPECT_EQ(
        r.problems(),
        QStringList({"Enter the legal company name.", "Choose the matching card receipt or bank transaction.",
                     "Possible duplicate: ignore this item or mark it as a separate purchase."}));
}

TEST(Receipt, AmountAndDateChecks) {
    const QString missing = "Enter both the total and VAT amount. Missing VAT is not zero.";
    const QString range = "Total must be positive; VAT must be between zero and the total.";
    struct Case {
        const char* total;
        const char* vat;
        QString problem;  // empty: passes
    };
    // Both ends of the VAT range are allowed, so 0 and 10 pass for a total of 10 while 10.01 and
    // -0.01 fail. The total itself must be above zero. An unreadable amount such as x gets the
    // same message as a missing one, and decimal commas are accepted here too.
    const std::vector<Case> cases = {
        {"10", "", missing},    {"", "0", missing},     {"10", "x", missing}, {"10", "0", {}},
        {"10", "10", {}},       {"10", "10.01", range}, {"0", "0", range},    {"-5", "0", range},
        {"10", "-0.01", range}, {"10,00", "2,5", {}},
    };
    for (const auto& c : cases) {
        Receipt r = clean("2024-07-15");
        r.total = c.total;
        r.vat = c.vat;
        const QStringList problems = r.problems();
        if (c.problem.isEmpty())
            EXPECT_TRUE(problems.isEmpty())
                << c.total << " / " << c.vat << ": " << problems.join("|").toStdString();
        else
            EXPECT_EQ(problems, QStringList{c.problem}) << c.total << " / " << c.vat;
    }
    // The form is checked as strictly as the calendar: days that do not exist, a month without its
    // leading zero, year 0000, surrounding characters and full-width digits are all refused.
    for (const char* date : {"2024-02-30", "2023-02-29", "2024-7-15", "15.07.2024", "0000-01-01",
                             " 2024-07-15", "2024-07-15x", "２０２４-07-15"}) {
        EXPECT_FALSE(valid_iso_date(QString::fromUtf8(date))) << date;
    }
    // 2024 is a leap year, so this day exists, while the same day of 2023 is refused above.
    EXPECT_TRUE(valid_iso_date("2024-02-29"));
}

TEST(Models, MonthLabel) {
    // The label is the English month name in capitals joined to the year without a space, and an
    // impossible month throws instead of giving a label.
    EXPECT_EQ(month_label("2024-07-15"), "JULY2024");
    EXPECT_EQ(month_label("2026-01-01"), "JANUARY2026");
    EXPECT_EQ(month_label("1999-12-31"), "DECEMBER1999");
    EXPECT_THROW(month_label("2024-13-01"), UserError);
}

TEST(Batches, SeventeenToAPacketAndOneMonthEach) {
    std::vector<Receipt> receipts;
    // Eighteen receipts of one day are one more than a packet holds. The invoice numbers are
    // padded to two digits, N00 to N17, so that sorting them as text gives the same order as
    // counting.
    for (int i = 0; i < 18; ++i)
        receipts.push_back(clean("2026-07-10", "Shop", QString("N%1").arg(i, 2, 10, QChar('0'))));
    // August is added before the last day of July, so the expected result depends on sorting and
    // not on the order of insertion.
    receipts.push_back(clean("2026-08-01"));
    receipts.push_back(clean("2026-07-31"));
    const auto packets = batches(receipts);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].size(), 17u);
    // August does not fill up this packet although it holds just 2 of 17, because a packet stays
    // within one month.
    EXPECT_EQ(packets[1].size(), 2u);  // the 18th of July and the 31st
    EXPECT_EQ(packets[1][1]->date, "2026-07-31");
    ASSERT_EQ(packets[2].size(), 1u);
    EXPECT_EQ(packets[2][0]->date, "2026-08-01");
    EXPECT_EQ(packets[0][0]->invoice, "N00");
    // The copying form gives the same grouping.
    const std::vector<Receipt>& constant = receipts;
    // The const reference selects the other overload.
    EXPECT_EQ(batches(constant).size(), 3u);
}

TEST(Batches, SortsByDateThenFoldedCompanyThenInvoice) {
    // The date decides first, so Z of the 1st comes before A of the 2nd. Companies compare by
    // their folded form, which puts b before STRASSE; plain code order would put the capitals
    // first. Straße and STRASSE both fold to strasse and therefore tie, and the invoice numbers 1
    // and 2 settle it.
    std::vector<Receipt> receipts = {clean("2026-07-02", "b"), clean("2026-07-01", "Z"),
                                     clean("2026-07-02", QString::fromUtf8("STRASSE"), "2"),
                                     clean("2026-07-02", QString::fromUtf8("Straße"), "1"),
                                     clean("2026-07-02", "A")};
    const auto packets = batches(receipts);
    ASSERT_EQ(packets.size(), 1u);
    QStringList order;
    // A packet holds pointers to receipts rather than copies, so the receipts they point to must
    // stay in place while the packets are in use.
    for (const Receipt* r : packets[0])
        order << r->company + r->invoice;
    EXPECT_EQ(order, QStringList({"ZA1", "AA1", "bA1", QString::fromUtf8("Straße1"), "STRASSE2"}));
}

TEST(Batches, LeavesOutOtherRecordsAndStopsAtTheFirstUnreviewed) {
    std::vector<Receipt> receipts = {clean("2026-07-01")};
    // This record is unconfirmed and would stop the grouping if it were still open. Being exported
    // takes it out before the review check runs.
    Receipt exported = clean("2026-06-01");
    exported.confirmed = false;
    exported.exported = true;
    // The missing company would be reported as a problem, so this also shows that ignored records
    // are left out before they are checked.
    Receipt ignored = clean("2026-06-02");
    ignored.company.clear();
    ignored.ignored = true;
    // A card record is evidence for a purchase and not a purchase itself, so its empty fields
    // raise nothing.
    Receipt card;
    card.kind = Kind::Card;
    receipts.insert(receipts.end(), {exported, ignored, card});
    const auto packets = batches(receipts);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 1u);

    // Everything but the confirmation is in order, so the message names the company and asks for
    // just that.
    Receipt unconfirmed = clean("2026-07-03", "Later");
    unconfirmed.confirmed = false;
    receipts.push_back(unconfirmed);
    EXPECT_EQ(batch_error(receipts), "Review Later: Confirm this purchase.");

    // This record is added last but dated a day before Later, and it is the one now reported: the
    // check follows the sorted order. Without a company the message names the source file, and
    // several problems are joined with a semicolon.
    Receipt nameless = clean("2026-07-02", "");
    nameless.source = "scan.pdf";
    nameless.vat.clear();
    receipts.push_back(nameless);
    EXPECT_EQ(batch_error(receipts),
              "Review scan.pdf: Enter the legal company name.; Enter both the total and VAT "
              "amount. Missing VAT is not zero.");
}

TEST(Models, SafeName) {
    // Characters that file names cannot hold, and control characters, are removed, and then blanks
    // and dots are stripped from both ends; dots inside stay, as in Mr. Smith. The limit of 70
    // applies to the cleaned name, so 70 letters with a blank before and a dot after still pass.
    // It counts code points: 70 emoji are 140 UTF-16 units and are accepted. A name with nothing
    // left is refused.
    const std::vector<std::pair<QString, QString>> cases = {
        {"  Smith. ", "Smith"},
        {"Van/Dyke", "VanDyke"},
        {"a<b>c:d\"e\\f|g?h*i", "abcdefghi"},
        {QString("Ta\tmm\x01"), "Tamm"},
        {" .Mr. Smith.. ", "Mr. Smith"},
        {QString::fromUtf8("Õunapuu"), QString::fromUtf8("Õunapuu")},
        {QString(70, 'x'), QString(70, 'x')},
        {QString(71, 'x'), NAME},
        {QString(" ") + QString(70, 'x') + ".", QString(70, 'x')},
        {QString(70, QChar(0x00E4)), QString(70, QChar(0x00E4))},
        {QString::fromUtf8("😀").repeated(70), QString::fromUtf8("😀").repeated(70)},
        {"...", NAME},
        {"", NAME},
        {" / ", NAME},
    };
    for (const auto& [input, expected] : cases) {
        // Holds either the cleaned name or the refusal text, whichever this row produced.
        QString got;
        try {
            got = safe_name(input);
        } catch (const UserError& e) {
            got = e.text();
        }
        EXPECT_EQ(got, expected) << input.toStdString();
    }
}

TEST(Receipt, NewIdIsRandomLowercaseHex) {
    const QString a = Receipt::new_id();
    // An id is a UUID written without dashes, which makes 32 hex digits and puts the version digit
    // at index 12.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(a).hasMatch()) << a.toStdString();
    EXPECT_EQ(a[12], '4');  // version 4
    EXPECT_NE(a, Receipt::new_id());
    // Default construction draws a new id each time, so two blank receipts are never taken for the
    // same record.
    EXPECT_NE(Receipt().id, Receipt().id);
}

TEST(Receipt, ToDictKeepsTheFieldOrder) {
    // The order of the keys is part of the saved form. A field that is added, renamed or moved has
    // to change here as well, together with the count below.
    const std::vector<std::string> keys = {"id",
                                           "source",
                                           "source_path",
                                           "page",
                                           "image",
                                           "original",
                                           "crop_quad",
                                           "images",
                                           "kind",
                                           "company",
                                           "merchant",
                                           "address",
                                           "invoice",
                                           "date",
                                           "total",
                                           "vat",
                                           "consolidated",
                                           "invoice_date",
                                           "period_end",
                                           "invoice_totals",
                                           "currency",
                                           "card_evidence",
                                           "name_evidence",
                                           "text",
                                           "notes",
                                           "confidence",
                                           "pair_id",
                                           "pairing",
                                           "pair_origin",
                                           "pair_confidence",
                                           "pair_reason",
                                           "evidence_requested",
                                           "pairing_cleared",
                                           "confirmed",
                                           "ignored",
                                           "exported",
                                           "duplicate_of",
                                           "statement_id",
                                           "statement_parent_id",
                                           "row_box",
                                           "account_holder",
                                           "holder_source_id",
                                           "holder_boxes",
                                           "sensitive_boxes",
                                           "manual_redactions",
                                           "packet_redactions",
                                           "redaction_reviews",
                                           "bank_debit",
                                           "bank_currency",
                                           "posted_date",
                                           "fx_rate",
                                           "fx_date",
                                           "fx_source"};
    const Json d = Receipt().to_dict();
    std::vector<std::string> got;
    for (const auto& [key, value] : d.items())
        got.push_back(key);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(got.size(), 53u);
    // The defaults are compared in their saved form, with the states written as texts and
    // packet_redactions as an object rather than a list.
    EXPECT_EQ(d["page"], 1);
    EXPECT_EQ(d["kind"], "purchase");
    EXPECT_EQ(d["pairing"], "unresolved");
    EXPECT_EQ(d["confidence"], "low");
    EXPECT_EQ(d["bank_debit"], true);
    EXPECT_TRUE(d["packet_redactions"].is_object());
}

TEST(Receipt, SavedFormLoadsAndSavesBackByteForByte) {
    Receipt r;
    r.source = QString::fromUtf8("kviitung ÄÖ.pdf");
    r.page = 3;
    // 1e-05 here and 0.30000000000000004 in row_box have long or unusual text forms. They show
    // whether a real number survives being written, read and written again.
    r.crop_quad = {{0.0, 0.0}, {1.0, 0.0}, {0.9, 0.75}, {0.1, 1e-05}};
    r.images = {"/a/1.jpg", "/a/2.jpg"};
    r.company = QString::fromUtf8("Müüja OÜ \"quoted\"\n");
    r.total = "24.50";
    r.consolidated = true;
    r.row_box = {0.1, 0.2, 0.30000000000000004, 0.4};
    r.holder_boxes = {{0.1, 0.1, 0.5, 0.2}};
    r.manual_redactions = {{0.0, 0.5, 1.0, 0.625}, {0.2, 0.2, 0.3, 0.3}};
    // The second write to z-key replaces its boxes but keeps its place, so z-key still comes
    // before a-key after loading. Sorting the keys would change the saved bytes.
    r.set_packet_boxes("z-key", {{0.1, 0.2, 0.3, 0.4}});
    r.set_packet_boxes("a-key", {});
    r.set_packet_boxes("z-key", {{0.5, 0.5, 0.6, 0.6}});
    r.redaction_reviews = {"sig1"};
    r.bank_debit = false;
    r.bank_currency = "USD";
    r.fx_rate = "1.1";
    const std::string saved = r.to_dict().dump(2);
    const Receipt loaded = Receipt::from_dict(Json::parse(saved));
    // Comparing the text rather than the fields also catches changes in key order and in number
    // format.
    EXPECT_EQ(loaded.to_dict().dump(2), saved);
    ASSERT_NE(loaded.packet_boxes("z-key"), nullptr);
    EXPECT_EQ(loaded.packet_boxes("z-key")->at(0)[0], 0.5);
    EXPECT_EQ(loaded.packet_redactions.front().first, "z-key");
    // A key without an entry gives a null pointer, so callers have to test the result before using
    // it.
    EXPECT_EQ(loaded.packet_boxes("none"), nullptr);
    EXPECT_EQ(saved.find("\"page\": 3,") != std::string::npos, true);
    // Whole real numbers must keep their decimal part. Written as 1 they would load as integers
    // and change the file on the next save.
    EXPECT_EQ(saved.find("1.0") != std::string::npos, true);
}

TEST(Receipt, FromDictIsLenient) {
    // One record with many wrong shapes at once: unknown keys, numbers for texts, texts for
    // numbers, and lists with bad members. The checks below show that each field is repaired or
    // dropped alone while the rest of the record is kept.
    const Json data = Json::parse(R"({
        "id": "abc", "transactions": [1, 2], "box": [0, 0, 1, 1], "currency": "USD",
        "page": "4", "company": 12, "total": 24.5, "vat": null, "confirmed": 1, "ignored": "yes",
        "images": ["a.jpg", 7, null, {"x": 1}], "crop_quad": [[0, 0], [1]], "row_box": [0.1, "x"],
        "holder_boxes": [[0, 0, 0.5, 0.5], [1, 2], "box"], "packet_redactions": {"k": [[0.1, 0.1, 0.2, 0.2]], "j": 5},
        "redaction_reviews": "not a list", "bank_debit": false, "kind": "card"
    })");
    const Receipt r = Receipt::from_dict(data);
    EXPECT_EQ(r.id, "abc");
    // The stored USD is not taken over; a loaded receipt stays in EUR.
    EXPECT_EQ(r.currency, "EUR");
    EXPECT_EQ(r.page, 4);
    EXPECT_EQ(r.company, "12");
    EXPECT_EQ(r.total, "24.5");
    EXPECT_EQ(r.vat, "");
    // The number 1 counts as true, but a text does not, so yes leaves ignored off.
    EXPECT_TRUE(r.confirmed);
    EXPECT_FALSE(r.ignored);
    // The number is kept as text, while null and the object are dropped from the list.
    EXPECT_EQ(r.images, QStringList({"a.jpg", "7"}));
    // A quad or a row box is of use only when whole, so one bad point or coordinate empties it. A
    // list of boxes instead loses just its bad members, which is why one holder box remains.
    EXPECT_TRUE(r.crop_quad.empty());
    EXPECT_TRUE(r.row_box.empty());
    ASSERT_EQ(r.holder_boxes.size(), 1u);
    EXPECT_EQ(r.holder_boxes[0][2], 0.5);
    ASSERT_EQ(r.packet_redactions.size(), 2u);
    // The key survives although its value was no list; it simply has no boxes.
    EXPECT_EQ(r.packet_redactions[1].first, "j");
    EXPECT_TRUE(r.packet_redactions[1].second.empty());
    EXPECT_TRUE(r.redaction_reviews.isEmpty());
    EXPECT_FALSE(r.bank_debit);
    EXPECT_EQ(r.kind, Kind::Card);
    EXPECT_EQ(r.pairing, Pairing::Unresolved);

    // A page must be a whole number within range. 2.0 is taken as 2, while a fraction, a huge
    // value and a text fall back to page 1.
    for (const char* page : {R"({"page": 2.0})", R"({"page": 2.5})", R"({"page": 1e300})", R"({"page": "x"})",
                             R"({"page": 99999999999})"}) {
        const Receipt p = Receipt::from_dict(Json::parse(page));
        EXPECT_EQ(p.page, std::string(page) == R"({"page": 2.0})" ? 2 : 1) << page;
    }
    // Records without a usable identity get a fresh one; anything that is not an object gives a fresh record.
    for (const char* odd : {R"({"id": ""})", R"({"id": null})", "[]", "null", "3"}) {
        const Receipt p = Receipt::from_dict(Json::parse(odd));
        EXPECT_EQ(p.id.size(), 32) << odd;
        EXPECT_EQ(p.currency, "EUR");
    }
}

TEST(Receipt, StatesAreStoredAsTheirExactTexts) {
    // Walks the underlying numbers from first to last, so the enumerators have to be contiguous. A
    // state added after the last one named in a call is not tested until that call is changed.
    const auto all = [](auto first, auto last) {
        std::vector<decltype(first)> out;
        for (int i = static_cast<int>(first); i <= static_cast<int>(last); ++i)
            out.push_back(static_cast<decltype(first)>(i));
        return out;
    };
    QStringList texts;
    for (Kind k : all(Kind::Purchase, Kind::Bank)) {
        texts << to_text(k);
        EXPECT_EQ(kind_from_text(to_text(k)), k);
    }
    for (Pairing p : all(Pairing::Unresolved, Pairing::UseAlone)) {
        texts << to_text(p);
        EXPECT_EQ(pairing_from_text(to_text(p)), p);
    }
    for (PairOrigin o : all(PairOrigin::None, PairOrigin::Manual)) {
        texts << to_text(o);
        EXPECT_EQ(pair_origin_from_text(to_text(o)), o);
    }
    for (PairConfidence c : all(PairConfidence::None, PairConfidence::Weak)) {
        texts << to_text(c);
        EXPECT_EQ(pair_confidence_from_text(to_text(c)), c);
    }
    // These texts are what saved sessions contain. Changing one would make existing records load
    // as unknown states.
    EXPECT_EQ(texts,
              QStringList({"purchase", "card", "support", "statement", "bank", "unresolved", "paired",
                           "exempt", "use_alone", "", "auto", "manual", "", "strong", "possible", "weak"}));
    // Matching is exact: a capital letter or a leading blank already makes the text unknown.
    EXPECT_EQ(kind_from_text("Purchase"), std::nullopt);
    EXPECT_EQ(pairing_from_text(" paired"), std::nullopt);

    // Every combination the store writes loads and saves back unchanged.
    Receipt r = clean("2024-07-15");
    for (Kind k : all(Kind::Purchase, Kind::Bank))
        for (Pairing p : all(Pairing::Unresolved, Pairing::UseAlone)) {
            r.kind = k;
            r.pairing = p;
            // Origin has three values, so the sum modulo 3 stays in range and varies over the
            // rows. Confidence has four, as many as Pairing, so the pairing number can be cast
            // directly on the line after.
            r.pair_origin = static_cast<PairOrigin>((static_cast<int>(k) + static_cast<int>(p)) % 3);
            r.pair_confidence = static_cast<PairConfidence>(static_cast<int>(p));
            const std::string saved = r.to_dict().dump(2);
            EXPECT_EQ(Receipt::from_dict(Json::parse(saved)).to_dict().dump(2), saved);
        }
}

TEST(Receipt, UnknownStatesLoadAsNeedingReview) {
    const QString evidence = "Choose payment evidence, no card receipt needed, or use without one.";
    struct Case {
        const char* key;
        Json value;
        bool still_confirmed;
    };
    // An unknown kind or pairing withdraws the confirmation, because it changes what the receipt
    // needs. An unknown origin or confidence merely describes how a pair was found, so the
    // confirmation stays.
    const std::vector<Case> cases = {
        {"pairing", "Paired", false}, {"pairing", "none", false},
        {"pairing", "", false},       {"pairing", 7, false},
        {"pairing", nullptr, false},  {"pairing", Json::array({"paired"}), false},
        {"kind", "Purchase", false},  {"kind", "receipt", false},
        {"kind", 1, false},           {"pair_origin", "AUTO", true},
        {"pair_confidence", 3, true},
    };
    for (const Case& c : cases) {
        // Starts from a confirmed record with a valid origin and confidence. Without those two
        // values, falling back to None would look the same as never having been set.
        Json data = clean("2024-07-15").to_dict();
        data["pair_origin"] = "manual";
        data["pair_confidence"] = "strong";
        data[c.key] = c.value;
        std::vector<Receipt> records = {Receipt::from_dict(data)};
        const Receipt& r = records[0];
        const std::string label = std::string(c.key) + "=" + c.value.dump();
        EXPECT_EQ(r.kind, Kind::Purchase) << label;
        EXPECT_EQ(r.confirmed, c.still_confirmed) << label;
        // Never lands in a packet unreviewed.
        EXPECT_EQ(batch_error(records).isEmpty(), c.still_confirmed) << label;
        if (std::string(c.key) == "pairing") {
            EXPECT_EQ(r.pairing, Pairing::Unresolved) << label;
            EXPECT_TRUE(r.problems().contains(evidence)) << label;
            // The replacement is what gets saved next, so the unknown text does not return to the
            // file.
            EXPECT_EQ(r.to_dict()["pairing"], "unresolved") << label;
        }
        if (std::string(c.key) == "pair_origin") {
            EXPECT_EQ(r.pair_origin, PairOrigin::None);
        }
        if (std::string(c.key) == "pair_confidence") {
            EXPECT_EQ(r.pair_confidence, PairConfidence::None);
        }
    }
    // A locked record keeps its confirmation: its packet was made.
    Json data = clean("2024-07-15").to_dict();
    // An exported record is the exception to the withdrawal shown above, even though its pairing
    // text is unknown.
    data["exported"] = true;
    data["pairing"] = "gone";
    EXPECT_TRUE(Receipt::from_dict(data).confirmed);
}

TEST(Models, CaseFoldingIsFull) {
    // Full folding may lengthen a text: ß becomes ss and the single ligature character becomes the
    // two letters fi. A plain lowercase conversion would keep both as they are.
    EXPECT_EQ(casefold(QString::fromUtf8("Straße")), "strasse");
    EXPECT_EQ(casefold(QString::fromUtf8("MÜÜJA ÕÜ")), QString::fromUtf8("müüja õü"));
    EXPECT_EQ(casefold(QString::fromUtf8("ﬁ")), "fi");
    EXPECT_EQ(casefold(""), "");
    // Stripping covers Unicode blanks such as the ideographic and the no-break space, and the
    // separator character 0x1C. The blank between the letters stays.
    EXPECT_EQ(strip_white(QString::fromUtf8("\u3000\x1c a b\u00a0\t")), "a b");
}

#include <gtest/gtest.h>

#include "core/errors.h"
#include "reading/consolidated.h"

using namespace pellory;

namespace {

Receipt purchase(const QString& invoice = "009") {
    Receipt r;
    r.company = "Example AS";
    r.invoice = invoice;
    return r;
}

const QString NOTE_PERIOD =
    "Consolidated invoice: one form entry for the full invoice total and VAT. Uses the "
    "period end. All invoice pages stay together.";

}  // namespace

TEST(Consolidated, TwoPageMonthlyInvoice) {
    Receipt first = purchase();
    first.total = "124.00";
    apply_invoice_details(first,
                          "Example AS\nMonthly invoice 009\nPeriod 01.07.2026 - 31.07.2026\n"
                          "Net VAT Gross\nInvoice total 100.00 24.00 124.00\n");
    Receipt second = purchase();
    second.total = "12.40";
    apply_invoice_details(second,
                          "Example AS\nMonthly invoice 009\nDue date 14.08.2026\n"
                          "03.07.2026 Fuel 10.00\n17.07.2026 Fuel 2.40\n");

    EXPECT_TRUE(first.consolidated);
    EXPECT_EQ(first.period_end, "2026-07-31");
    EXPECT_EQ(first.date, "2026-07-31");
    EXPECT_EQ(first.total, "124.00");
    EXPECT_EQ(first.vat, "24.00");
    EXPECT_TRUE(first.invoice_totals);
    EXPECT_EQ(first.notes, NOTE_PERIOD);

    EXPECT_TRUE(second.consolidated);  // "Monthly invoice" with an invoice number
    EXPECT_FALSE(second.invoice_totals);
    EXPECT_TRUE(same_invoice_dates(first, second));
    merge_invoice_details(first, second);
    EXPECT_EQ(first.date, "2026-07-31");
    EXPECT_EQ(first.total, "124.00");
    EXPECT_EQ(first.vat, "24.00");
    EXPECT_EQ(first.notes, NOTE_PERIOD);
}

TEST(Consolidated, InvoiceDetailsFromText) {
    struct Case {
        const char* text;
        const char* invoice_date;
        const char* period_end;
        bool consolidated;
        const char* date;
        const char* total;
        const char* vat;
    };
    // Every case starts from total "1.00", VAT "0.50" and an invoice number.
    const std::vector<Case> cases = {
        // a period label line with the dates on the next line
        {"Summary\nPeriod:\n01.07.2026 - 31.07.2026", "", "2026-07-31", true, "2026-07-31", "1.00", "0.50"},
        // a label line without dates does not stop the search
        {"Billing period\nsee below\nPeriod end 2026-06-30", "", "2026-06-30", true, "2026-06-30", "1.00",
         "0.50"},
        // invoice date beats the period end; a three-amount line that does not add up clears the VAT
        {"Invoice date: 05.08.2026\nPeriod 01.07.2026-31.07.2026\nNet VAT Gross\nInvoice total 100.00 24.00 "
         "130.00",
         "2026-08-05", "2026-07-31", true, "2026-08-05", "130.00", ""},
        // net-first header with only two amounts: total taken, VAT untouched
        {"Monthly invoice\nNet VAT Gross\nGrand total 24.00 124.00", "", "", true, "", "124.00", "0.50"},
        // VAT-first columns
        {"Koondarve\nVAT Net Gross\nArve kokku 24,00 100,00 124,00", "", "", true, "", "124.00", "24.00"},
        // the invoice date with its month in words
        {"Invoice Date: August 3 , 2014\nBilling period July 1 - July 31 , 2014\nMonthly invoice",
         "2014-08-03", "", true, "2014-08-03", "1.00", "0.50"},
        // a date label at the start of a line, the date alone on the next line
        {"Date\n2026-08-01\nKoondarve", "2026-08-01", "", true, "2026-08-01", "1.00", "0.50"},
        // the structured date replaces the printed one; an impossible one is ignored
        {"Invoice date 01.08.2026\nDFC_InvoiceDate: \"20260815\"\nDFC_Amount: 5", "2026-08-15", "", true,
         "2026-08-15", "1.00", "0.50"},
        {"Invoice date 01.08.2026\nDFC_InvoiceDate: \"20260230\"", "2026-08-01", "", false, "2026-08-01",
         "1.00", "0.50"},
        // a plain receipt: not consolidated, totals untouched; day-first two-digit years and junk tokens
        {"Kuupäev: 31.12.99 and 32.01.2026\nTotal 9.99", "1999-12-31", "", false, "1999-12-31", "1.00",
         "0.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Receipt r = purchase();
        r.total = "1.00";
        r.vat = "0.50";
        apply_invoice_details(r, QString::fromUtf8(c.text));
        EXPECT_EQ(r.invoice_date, c.invoice_date);
        EXPECT_EQ(r.period_end, c.period_end);
        EXPECT_EQ(r.consolidated, c.consolidated);
        EXPECT_EQ(r.date, c.date);
        EXPECT_EQ(r.total, c.total);
        EXPECT_EQ(r.vat, c.vat);
    }

    // Without an invoice number nothing is consolidated; the issuer line names the group.
    Receipt no_number = purchase("");
    apply_invoice_details(no_number, "Monthly invoice\nPeriod 01.07.2026 - 31.07.2026");
    EXPECT_FALSE(no_number.consolidated);
    Receipt group = purchase();
    apply_invoice_details(group, "Subsidiary OÜ\ntkm  grupp  as\nKoondarve");
    EXPECT_EQ(group.company, "tkm grupp as");
    EXPECT_TRUE(
        group.notes.endsWith("Enter the invoice date or period end. All invoice pages stay together."));

    Receipt broken = purchase();
    EXPECT_THROW(apply_invoice_details(broken, "Koondarve\nInvoice total 1,234,56"), UserError);
}

TEST(Consolidated, DatesNotesAndPageMerging) {
    EXPECT_EQ(dates("on 2026-07-01, 1.7.26 and 01-07-26 or 123.07.2026 and 31.04.2026 then 2026/7/9"),
              (QStringList{"2026-07-01", "2026-07-01", "2026-07-09"}));

    Receipt r = purchase();
    r.consolidated = true;
    r.invoice_date = "2026-08-05";
    r.notes = "Check the stamp.";
    describe_invoice(r);
    describe_invoice(r);
    EXPECT_EQ(r.notes,
              "Consolidated invoice: one form entry for the full invoice total and VAT. Uses the invoice "
              "date. All invoice pages stay together.\nCheck the stamp.");
    Receipt plain = purchase();
    plain.notes = "Kept.";
    describe_invoice(plain);
    EXPECT_EQ(plain.notes, "Kept.");

    Receipt a = purchase(), b = purchase();
    a.date = "2026-07-01";
    b.date = "2026-07-02";
    EXPECT_FALSE(same_invoice_dates(a, b));
    b.date = "";
    EXPECT_TRUE(same_invoice_dates(a, b));
    a.consolidated = true;
    a.invoice_date = "2026-08-05";
    b.invoice_date = "2026-08-06";
    EXPECT_FALSE(same_invoice_dates(a, b));
    b.invoice_date = "";
    b.date = "2026-01-01";  // the plain date is not compared once either page is consolidated
    b.period_end = "2026-07-31";
    EXPECT_TRUE(same_invoice_dates(a, b));

    Receipt first = purchase(), following = purchase();
    first.total = "10.00";
    first.vat = "2.00";
    following.consolidated = true;
    following.period_end = "2026-07-31";
    following.total = "124.00";
    following.vat = "24.00";
    following.invoice_totals = true;
    merge_invoice_details(first, following);
    EXPECT_TRUE(first.consolidated);
    EXPECT_EQ(first.period_end, "2026-07-31");
    EXPECT_EQ(first.date, "2026-07-31");
    EXPECT_EQ(first.total, "124.00");
    EXPECT_EQ(first.vat, "24.00");
    EXPECT_TRUE(first.invoice_totals);
    EXPECT_EQ(first.notes, NOTE_PERIOD);
    // Totals already taken from the invoice stay.
    Receipt later = following;
    later.total = "1.00";
    merge_invoice_details(first, later);
    EXPECT_EQ(first.total, "124.00");
}

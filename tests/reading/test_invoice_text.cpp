#include "reading/invoice_text.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace pellory {
namespace {

// Rows of words as a page would position them: a line's columns are separated by tabs and start a third of
// the page apart; words take 0.01 of the page width a character, one blank apart.
std::vector<TextRow> rows_of(const QStringList& lines) {
    std::vector<Word> words;
    for (int i = 0; i < lines.size(); ++i) {
        // Lines are 0.02 apart and words 0.012 high, which leaves a gap of 0.008 so that
        // neighbouring lines do not overlap and merge into one row.
        const double top = 0.05 + 0.02 * i;
        const QStringList columns = lines[i].split('\t');
        for (int c = 0; c < columns.size(); ++c) {
            // Columns start at 0.05, 0.38 and 0.71. Text much longer than 30 characters would run
            // into the next column, so keep the sample columns short.
            double x = 0.05 + 0.33 * c;
            // An empty column adds no word but still counts for the position: in "Total
            // HT\t\t100,00" the amount lands in the third column. A number with a blank, such as
            // "1 200,00", becomes two words that the reader has to join again.
            for (const QString& text : columns[c].split(' ', Qt::SkipEmptyParts)) {
                const double width = 0.01 * text.size();
                words.push_back({text, Box{x, top, x + width, top + 0.012}});
                x += width + 0.006;
            }
        }
    }
    return text_rows(words, 1);
}

TEST(InvoiceText, TotalAndVatLabelsOfTheLanguagesAClaimantMeets) {
    const struct {
        const char* label;
        QStringList lines;
        const char* total;
        const char* vat;
    } cases[] = {
        {"German, two rates summed",
         {"Zwischensumme\t\t473,00", "MwSt. 7 %\t\t19,25", "MwSt. 19 %\t\t37,62",
          "Gesamtbetrag\t\t529,87 EUR"},
         "529.87",
         "56.87"},
        {"German, thousands and incl. VAT",
         {"Rechnungsbetrag inkl. USt\t\t1.234,56 €", "Umsatzsteuer 24 %\t\t238,94"},
         "1234.56",
         "238.94"},
        {"French", {"Total HT\t\t100,00", "TVA 20 %\t\t20,00", "Net à payer\t\t120,00 €"}, "120.00", "20.00"},
        {"Finnish",
         {"Veroton hinta\t\t100,00", "ALV 24 %\t\t24,00", "Yhteensä\t\t124,00"},
         "124.00",
         "24.00"},
        {"Swedish", {"Moms 25 %\t\t20,00", "Att betala\t\t100,00 SEK"}, "100.00", "20.00"},
        {"Latvian", {"PVN 21%\t\t2,10", "Kopā apmaksai\t\t12,10"}, "12.10", "2.10"},
        {"Russian", {"НДС 20%\t\t200,00", "Итого к оплате\t\t1 200,00"}, "1200.00", "200.00"},
        {"Estonian", {"Käibemaks 22%\t\t4,42", "Tasumisele kuulub\t\t24,50"}, "24.50", "4.42"},
        {"English, a VAT total beats its rates",
         {"VAT 9%\t\t0.90", "VAT 24%\t\t2.40", "Total VAT\t\t3.30", "Amount due\t\t$43.30"},
         "43.30",
         "3.30"},
        {"the grand total beats what is still to pay",
         {"Gesamtbetrag\t\t671,15", "Anzahlung\t\t201,00", "Zahlbetrag\t\t470,15"},
         "671.15",
         ""},
        {"a total under its column heading",
         {"Rechnungsnr.\tRechnungsbetrag\tFällig", "4711\t99,90\t01.12.2024"},
         "99.90",
         ""},
        {"subtotals, VAT ids, rates and counts are no amounts",
         {"Subtotal\t\t10.00", "VAT number EE100000000", "Qty total\t\t3.00", "VAT 14.50 %"},
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // In the first case the two rates are added, 19.25 + 37.62 = 56.87. In the English case
        // the rates 0.90 and 2.40 already make up the VAT total of 3.30, so adding all three lines
        // would wrongly give 6.60.
        const InvoiceFields fields = read_invoice_rows(rows_of(c.lines));
        // Where a deposit was paid, 671.15 - 201.00 = 470.15 is still open, yet the expected total
        // is the full 671.15.
        EXPECT_EQ(fields.total, c.total);
        EXPECT_EQ(fields.vat, c.vat);
    }
}

TEST(InvoiceText, DatesAreDayFirstUnlessTheInvoiceIsAmerican) {
    const struct {
        const char* text;
        // The order matters only where both readings are possible. 25/12/2024 is 25 December even
        // with MonthFirst, since there is no month 25, and a date that starts with the year
        // ignores the order.
        DateOrder order;
        const char* date;
    } cases[] = {
        {"Date de facture : 03/11/2024", DateOrder::DayFirst, "2024-11-03"},
        {"Invoice date 11/03/2024", DateOrder::MonthFirst, "2024-11-03"},
        {"Invoice date 25/12/2024", DateOrder::MonthFirst, "2024-12-25"},
        {"Rechnungsdatum 03.11.24", DateOrder::DayFirst, "2024-11-03"},
        {"2024-11-03", DateOrder::MonthFirst, "2024-11-03"},
        {"Rechnungsdatum 3. November 2024", DateOrder::DayFirst, "2024-11-03"},
        {"Facture du 3 novembre 2024", DateOrder::DayFirst, "2024-11-03"},
        {"Invoice Date: November 3 , 2024", DateOrder::MonthFirst, "2024-11-03"},
        {"Laskun päiväys 3. marraskuuta 2024", DateOrder::DayFirst, "2024-11-03"},
        {"Дата 3 ноября 2024", DateOrder::DayFirst, "2024-11-03"},
        {"Datums 2024. gada 3. novembris", DateOrder::DayFirst, "2024-11-03"},
        {"Total 31.13", DateOrder::DayFirst, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // "31.13" has no valid month in either order and no year, so the result is empty.
        EXPECT_EQ(first_date(c.text, c.order), c.date);
    }
    // The order follows the invoice: a French invoice is day first even with a dollar sign on it.
    EXPECT_EQ(date_order(rows_of({"Facture n° 12", "Montant TTC $ 10.00"})), DateOrder::DayFirst);
    EXPECT_EQ(date_order(rows_of({"Invoice 12", "Total amount $ 10.00"})), DateOrder::MonthFirst);
    // Takes the same question through the whole reader: with the month first, 03/11/2024 would
    // come out as 11 March.
    EXPECT_EQ(
        read_invoice_rows(rows_of({"Facture n° FA-12", "Date de facture : 03/11/2024", "Total TTC $ 10.00"}))
            .date,
        "2024-11-03");
}

TEST(InvoiceText, SellerNumberAndDateFromTheirLabels) {
    // Each field has a rival here: a customer with a legal form under its own heading, and a
    // delivery date printed before the invoice date. Number and invoice date share one row in two
    // columns, so each value must end where its column ends.
    const InvoiceFields fields = read_invoice_rows(rows_of({
        "Beispiel Handel GmbH - Hauptstraße 1 - 10115 Berlin",
        "Rechnungsempfänger",
        "Kunde Müller GmbH",
        "Lieferdatum 01.11.2024",
        "Rechnungsnr.: RE-2024-0815\tRechnungsdatum: 04.11.2024",
        "Gesamtbetrag\t\t119,00",
        "Beispiel Handel GmbH · Registergericht Berlin",
    }));
    // The name is cut before the dash and the address that follow it in the first row.
    EXPECT_EQ(fields.seller, "Beispiel Handel GmbH");
    EXPECT_EQ(fields.number, "RE-2024-0815");
    EXPECT_EQ(fields.date, "2024-11-04");
    EXPECT_EQ(fields.total, "119.00");

    // The label outweighs frequency: the other company is printed twice, the labelled one once.
    EXPECT_EQ(
        read_invoice_rows(rows_of({"Sold by: Example Shop Ltd.", "Other Company Ltd.", "Other Company Ltd."}))
            .seller,
        "Example Shop Ltd.");
}

TEST(InvoiceText, TheInvoiceDateAndItsLayout) {
    const struct {
        const char* name;
        QStringList lines;
        // The last three cases all expect 3 April. 15/03 can only be day first, so 03/04 is 3
        // April despite the dollar sign; 03/31 can only be month first, so 04/03 is 3 April
        // despite the euro. 25/01 and 01/25 cancel each other out, and English text with a dollar
        // sign then decides for month first.
        const char* date;
    } cases[] = {
        {"the invoice's own date beats an earlier labelled date",
         {"Date: 01.02.2024", "Rechnungsdatum: 05.02.2024"},
         "2024-02-05"},
        {"a due date is no invoice date", {"Due date 28.02.2024", "Date 05.02.2024"}, "2024-02-05"},
        {"a day past 12 in front makes a dollar invoice day first",
         {"Invoice date 03/04/2024", "Service 15/03/2024 - 14/04/2024", "Total $ 10.00"},
         "2024-04-03"},
        {"a day past 12 second makes a euro invoice month first",
         {"Invoice date 04/03/2024", "Service 03/01/2024 - 03/31/2024", "Total 10,00 EUR"},
         "2024-04-03"},
        {"dates that disagree leave the language to decide",
         {"Invoice date 04/03/2024", "Printed 25/01/2024 01/25/2024", "Total $ 10.00"},
         "2024-04-03"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_invoice_rows(rows_of(c.lines)).date, c.date) << c.name;
}

TEST(InvoiceText, SellerWithoutLegalFormAndOtherLegalForms) {
    const struct {
        const char* name;
        QStringList lines;
        const char* seller;
    } cases[] = {
        {"a labelled name without legal form",
         {"Seller: Nordic Lights", "Bill to", "Kunde Beispiel GmbH"},
         "Nordic Lights"},
        {"a labelled legal name under its label beats names printed more often",
         {"Verkäufer:\tKäufer:", "Beispiel Handel GmbH\tOther Trade GmbH", "Other Trade GmbH",
          "Other Trade GmbH"},
         "Beispiel Handel GmbH"},
        {"a legal name beats a labelled name without one",
         {"From: Nordic Lights", "Nordic Lights Trading Oy - Y-tunnus 1234567-8"},
         "Nordic Lights Trading Oy"},
        {"a label heading a field is no name", {"Seller information", "Rechnungsbetrag 10,00"}, ""},
        {"Indian", {"WS Retail Services Pvt. Ltd."}, "WS Retail Services Pvt. Ltd."},
        {"Polish", {"Przykład Handel Sp. z o.o."}, "Przykład Handel Sp. z o.o."},
        {"Italian", {"Esempio Commercio S.r.l."}, "Esempio Commercio S.r.l."},
        {"Chinese", {"Shenzhen Example Co., Ltd."}, "Shenzhen Example Co., Ltd."},
        {"a count of kilobytes is no company", {"Attachment 16 KB"}, ""},
        {"the name field under a seller heading",
         {"Verkäufer", "Nummer:\t123456", "Name:\tMuster-Vermietung", "Anschrift:\tMusterstr. 99",
          "Käufer/Leistungsempfänger", "Name:\tKunde Beispiel GmbH"},
         "Muster-Vermietung"},
        {"a name field wrapped over two rows, its first part set above the label",
         {"Seller", "Number:\t123456", "\tNordic Mutual", "Name:\tInsurance Society a.G.",
          "Address:\tMain Street 12"},
         "Nordic Mutual Insurance Society a.G."},
        {"a buyer's heading ends the seller's block",
         {"Vendeur", "Acheteur", "Nom :\tExemple Achat SARL"},
         ""},
        {"a name that opens its column keeps its lower-case words",
         {"Le petit atelier SARL - 12 rue de la Paix - 75002 Paris"},
         "Le petit atelier SARL"},
        {"a name that begins in lower case",
         {"e-Shop Nederland B.V. namens Example.com"},
         "e-Shop Nederland B.V."},
        {"a sentence that names the seller gives only the name",
         {"These services are provided by Example Web Services, Inc."},
         "Example Web Services, Inc."},
        {"legal form in capitals", {"BEISPIELHANDEL GMBH"}, "BEISPIELHANDEL GMBH"},
        {"a letterhead that breaks the name before its last word",
         {"Nordic Lights", "Trading Oy", "Main Street 1, Helsinki"},
         "Nordic Lights Trading Oy"},
        {"a brand above the legal name stays apart", {"NORDIC", "Nordic Oy", "Main Street 1"}, "Nordic Oy"},
        {"a title above the name stays apart", {"Invoice", "Nordic Oy"}, "Nordic Oy"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_invoice_rows(rows_of(c.lines)).seller, c.seller) << c.name;
}

// The name at the head of the page, printed larger than the rest, when nothing labels the seller.
TEST(InvoiceText, SellerFromTheLargeNameAtTheHead) {
    // Builds a page from one heading of adjustable position and height and three fixed body lines
    // that start at 0.3 of the page height. The heading's letters are 0.02 wide, twice those of
    // the body, whatever height is asked for.
    const auto page = [](const QString& head, double head_top, double head_height) {
        std::vector<Word> words;
        double x = 0.05;
        for (const QString& text : head.split(' ')) {
            words.push_back({text, Box{x, head_top, x + 0.02 * text.size(), head_top + head_height}});
            x += 0.02 * text.size() + 0.01;
        }
        const QStringList body = {"Invoice no 1234", "Date 05.02.2024", "Total 10,00"};
        for (int i = 0; i < body.size(); ++i) {
            double left = 0.05;
            for (const QString& text : body[i].split(' ')) {
                // Body words are 0.012 high, so a heading of 0.03 is two and a half times as tall
                // and one of 0.012 is no taller.
                words.push_back(
                    {text, Box{left, 0.3 + 0.02 * i, left + 0.01 * text.size(), 0.312 + 0.02 * i}});
                left += 0.01 * text.size() + 0.006;
            }
        }
        return text_rows(words, 1);
    };
    // This call is the reference; each of the next three changes one argument and must lose the
    // seller. A top of 0.5 puts the heading below the body lines, which end at 0.352.
    EXPECT_EQ(read_invoice_rows(page("Nordic Lights", 0.05, 0.03)).seller, "Nordic Lights");
    EXPECT_EQ(read_invoice_rows(page("Nordic Lights", 0.05, 0.012)).seller, "") << "not larger";
    EXPECT_EQ(read_invoice_rows(page("Nordic Lights", 0.5, 0.03)).seller, "") << "not at the head";
    // Position and size equal those of the accepted name, so only the wording can rule it out.
    EXPECT_EQ(read_invoice_rows(page("Tax Invoice", 0.05, 0.03)).seller, "") << "a title";
}

}  // namespace
}  // namespace pellory

#include "reading/extraction.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/errors.h"

namespace pellory {
namespace {

TEST(Amounts, InTextOrderAsTwoPlaceDecimals) {
    EXPECT_EQ(amounts("Piim 1,29 Leib 1 234,50 and 7.00; 12345.678 (12.5) 1,999.00"),
              (QStringList{"1.29", "1234.50", "7.00", "1999.00"}));
    EXPECT_TRUE(amounts("no money here 12 34").isEmpty());
}

TEST(Amounts, MatchThatIsNoAmountRaisesTheAmountError) {
    try {
        amounts("Total 1,234,56");
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_EQ(e.text(), "Enter an amount such as 24.50.");
    }
    EXPECT_THROW(extract_text("KOKKU 1,234,56"), UserError);
}

struct Case {
    const char* name;
    const char* text;
    const char* last_name;
    std::map<std::string, std::string> fields;  // expected values of record fields
};

const QString SUPPORT_NOTE =
    "Supporting page or unreadable receipt. Attach to a purchase, change its type, or ignore.";

const Case CASES[] = {
    {"plain_english_invoice",
     "EXAMPLE AS\nInvoice 001234\nDate 01.08.2026\nTOTAL EUR 24.50\nVAT: 4.74",
     "",
     {{"kind", "purchase"},
      {"company", "EXAMPLE AS"},
      {"invoice", "001234"},
      {"date", "2026-08-01"},
      {"total", "24.50"},
      {"vat", "4.74"},
      {"confidence", "medium"},
      {"merchant", ""}}},
    {"estonian_store_receipt",
     "RIMI HAABERSTI\nRimi Eesti Food AS Registrikood 10263574\nKMKR EE100496054\nSaku 3, Tallinn\n"
     "Kviitung nr 1234/56.\nKuupäev 15.03.2026 14:22\nPiim   1,29\nLeib 2, 10\nKOKKU 3,39\n"
     "Käibemaks 22% 0,61\nKaardimakse VISA **** 1234",
     "",
     {{"kind", "purchase"},
      {"company", "Rimi Eesti Food AS"},
      {"merchant", "RIMI HAABERSTI"},
      {"invoice", "1234/56"},
      {"date", "2026-03-15"},
      {"total", "3.39"},
      {"vat", "0.61"},
      {"card_evidence", "VISA **** 1234"},
      {"confidence", "medium"}}},
    {"invoice_with_net_vat_total_table",
     "Müüja: Näidis Teenused OÜ, Tartu\nArve nr 2026-0042\nMaksetähtaeg 19.02.2026\nArve kuupäev 05.02.2026\n"
     "Teenus 100,00\nNETO KM BRUTO\n24% 100,00 24,00 124,00\n9% 10,00 0,90 10,90\nKOKKU 110,00 24,90 134,90\n"
     "Tasumiseks 134,90 EUR",
     "",
     {{"company", "Näidis Teenused OÜ"},
      {"invoice", "2026-0042"},
      {"date", "2026-02-05"},
      {"total", "134.90"},
      {"vat", "24.90"},
      {"confidence", "medium"}}},
    {"table_in_vat_net_total_order",
     "Näide AS\nArve 5531\nKuupäev: 2026-04-30\nK/M% K/M Neto Kokku\n22% 4,40 20,00 24,40\n9% 0,90 10,00 "
     "10,90\n"
     "Kokku koos KM 35,30",
     "",
     {{"company", "Näide AS"}, {"invoice", "5531"}, {"total", "35.30"}, {"vat", "5.30"}}},
    {"weights_and_the_split_decimal_repair",
     "Pood OÜ\nSubtotal: 20.00\nTotal: 30.00\nKokku koos KM 24, 50\nVAT: 1.00\nKäibemaks: 4, 26\nSumma 99,00",
     "",
     {{"total", "24.50"}, {"vat", "4.26"}, {"invoice", ""}, {"confidence", "low"}}},
    {"vat_rate_row_takes_the_tax_column",
     "THE CLACHAN\nDate 26/02/16\nTotal: 10.20\nVAT 20% 8.50 1.70 10.20",
     "",
     {{"date", "2016-02-26"}, {"total", "10.20"}, {"vat", "1.70"}, {"merchant", "THE CLACHAN"}}},
    {"amounts_on_the_lines_below_their_label",
     "Example Ltd.\nAmount payable\nEUR\n 18,00\nKM (20%):\n3,00",
     "",
     {{"company", "Example Ltd"}, {"total", "18.00"}, {"vat", "3.00"}}},
    {"seller_label_with_details_after_the_name",
     "Seller details: Example Trading Ltd, London\nInvoice # INV-77/A.\nNäide OU\ntotal in EUR 12.00",
     "",
     {{"company", "Example Trading Ltd"}, {"invoice", "INV-77/A"}, {"total", "12.00"}}},
    {"company_before_registry_details_and_lone_ou",
     "Näide OU, Registrikood 12345678\nkviitung 55\nTotal: 1.00",
     "",
     {{"company", "Näide OÜ"}, {"invoice", "55"}}},
    {"structured_amount_overrides_the_labels",
     "Example Telecom AS\nArve nr 77123\nTotal: 55,00\nDFC_Amount:\"49.99\"\nKOKKU 40,98 0,00 9,01 49,99",
     "",
     {{"total", "49.99"}, {"vat", "9.01"}}},
    {"contactless_slip_is_a_card_even_with_a_number",
     "EXAMPLE SHOP\nTerminal ID 12345678\nVISA ************4321\nContactless\nInvoice 998877\nMakse summa "
     "24,50\n"
     "Summa kirjas\nAPPROVED",
     "",
     {{"kind", "card"},
      {"invoice", "998877"},
      {"total", "24.50"},
      {"card_evidence", "VISA ************4321"},
      {"merchant", "EXAMPLE SHOP"},
      {"notes", ""}}},
    {"check_number_of_a_till", "Näide Pood\nCheck no 4455667\nTotal 5.00", "", {{"invoice", "4455667"}}},
    {"google_pay_slip",
     "Viipemakse\nGoogle Pay EUR 12,30\nKaardiomanik",
     "",
     {{"kind", "card"}, {"card_evidence", "Google Pay EUR 12,30"}, {"total", "12.30"}}},
    {"card_words_with_a_vat_marker_stay_a_purchase",
     "Näide OÜ\nKaardimakse\nKM 22% 1,80\nKokku 10,00",
     "",
     {{"kind", "purchase"}, {"total", "10.00"}, {"vat", "1.80"}}},
    {"page_without_fields_is_supporting",
     "Thank you for shopping\nSubtotal: 20.00\nwww.example.ee",
     "",
     {{"kind", "support"}, {"total", ""}, {"merchant", ""}}},
    {"vat_marker_and_company_keep_a_purchase",
     "Näide OÜ\nKäibemaksuta hind",
     "",
     {{"kind", "purchase"}, {"notes", ""}}},
    {"labelled_date_after_other_fields_on_its_line",
     "Ref 01/02/2018\nCashier: Anna Date: 06/03/2018\nDelivery date: 20/03/2018",
     "",
     {{"date", "2018-03-06"}}},
    {"expiry_and_validity_dates_are_set_aside",
     "Coupon valid till 31/12/2026\nBest before 01.02.2027\nKaart EXP 12/28\n15.03.2026",
     "",
     {{"date", "2026-03-15"}}},
    {"date_glued_to_its_label", "DATE27/03/2018", "", {{"date", "2018-03-27"}}},
    {"date_glued_to_its_time", "Kviitung 5\n27/03/201810:20", "", {{"date", "2018-03-27"}}},
    {"month_first_where_the_day_cannot_be_a_month", "Ostetud 03/15/2018", "", {{"date", "2018-03-15"}}},
    {"malay_month_name", "Tarikh 15 Mac 2018", "", {{"date", "2018-03-15"}}},
    {"german_month_name", "Datum 3. März 2020", "", {{"date", "2020-03-03"}}},
    {"dates_set_aside_and_rejected_tokens",
     "Print 2026-01-01\nDue date 20.02.2026\nPood\n12-02-26 31.13.2026 05.01.26",
     "",
     {{"date", "2026-01-05"}}},
    {"labelled_date_line_first_and_two_digit_years",
     "Ostetud 1/2/99\nDate: 2026/7/4",
     "",
     {{"date", "2026-07-04"}}},
    {"two_digit_year_69_is_last_century", "Ostetud 1/2/69", "", {{"date", "1969-02-01"}}},
    {"two_digit_year_68_is_this_century", "Ostetud 1/2/68", "", {{"date", "2068-02-01"}}},
    // Slips of the recognizer that the rules survive, and the labels tills print.
    {"letter_o_and_blanks_inside_amounts",
     "Pood OÜ\nKOKKU 1O.5O\nKäibemaks 24% 2 .03\nKaart RM4. 00",
     "",
     {{"total", "10.50"}, {"vat", "2.03"}}},
    {"letter_o_in_a_date", "Ostetud O5.O3.2O26", "", {{"date", "2026-03-05"}}},
    {"blanks_around_date_separators", "Date 25 /12/2018", "", {{"date", "2018-12-25"}}},
    {"hyphens_and_short_year_as_a_last_resort", "Date: 21-11-16 12:30", "", {{"date", "2016-11-21"}}},
    {"month_in_words",
     "UNI SDN BHD\n03 MAR 2018 18:22",
     "",
     {{"date", "2018-03-03"}, {"company", "UNI SDN BHD"}}},
    {"month_first_with_a_blank_before_the_comma",
     "Invoice Date: August 3 , 2014",
     "",
     {{"date", "2014-08-03"}}},
    {"a_buyer_under_its_label_is_not_the_seller",
     "Bill to:\nATTN: Example Buyer Limited\nInvoice 42\nExample Seller Ltd",
     "",
     {{"company", "Example Seller Ltd"}}},
    {"month_in_words_after_a_near_miss", "se 4 kad 26 Feb 2016 15:20", "", {{"date", "2016-02-26"}}},
    {"estonian_word_to_pay_beats_subtotal", "Pood OÜ\nVahesumma 9,00\nTASUDA 9,50", "", {{"total", "9.50"}}},
    {"tax_summary_total_row_is_not_the_total",
     "SHOP SDN BHD\nTOTAL 9.00\nGST SUMMARY\nSR @ 6% 8.49 0.51\nTotal: 8.49 0.51",
     "",
     {{"total", "9.00"}}},
    {"grand_total_beats_total_colon", "Total: 11.32\nGrand Total 12.00", "", {{"total", "12.00"}}},
    {"total_sales_inclusive_of_tax",
     "Total: 11.32\nTOTAL SALES (INCLUSIVE OF GST) 12.00",
     "",
     {{"total", "12.00"}}},
    {"nett_total_after_rounding",
     "Subtotal 11.32\nRounding -0.02\nNett Total 11.30",
     "",
     {{"total", "11.30"}}},
    {"vat_of_every_rate_row",
     "Näide OÜ\nKOKKU 17,85\nKM 9% 5,00 0,45 5,45\nKM 24% 10,00 2,40 12,40",
     "",
     {{"total", "17.85"}, {"vat", "2.85"}}},
    {"tax_table_named_in_its_own_order",
     "Pood OÜ\nMaksta 28,00\nKM% Neto KM Kokku\n9% 20,00 1,80 21,80\n24% 5,00 1,20 6,20",
     "",
     {{"total", "28.00"}, {"vat", "3.00"}}},
    {"date_with_a_blank_before_its_short_year",
     "Pood OÜ\n- 14-06- 19 18:05 SH01",
     "",
     {{"date", "2019-06-14"}}},
    {"amount_that_lost_its_decimal_mark_after_a_currency",
     "Total Sales Incl GST @ 6% RM12 40\nCash 20.00",
     "",
     {{"total", "12.40"}}},
    {"rounded_total_label_with_slips_beats_a_misread_total",
     "Total : 1.00\nRounding Adjustment 0.00\nRound::d Total (RM); 7.00",
     "",
     {{"total", "7.00"}}},
    {"tax_total_is_not_the_total", "SUB-TOTAL (GST) 24.00\n25 TAX TOTAL: 1.36", "", {{"total", ""}}},
    {"french_total_with_tax_beats_the_net_total",
     "Total HT 13,34\nTOTAL TTC 14,50",
     "",
     {{"total", "14.50"}}},
    {"vat_word_without_its_diacritic_keeps_a_card_paid_purchase",
     "Näide OÜ\nKOKKU 12,40\nKaardimakse 12,40\nKaibemaks 24% 2,40",
     "",
     {{"kind", "purchase"}, {"total", "12.40"}, {"vat", "2.40"}}},
    {"malaysian_legal_forms_read_with_slips",
     "Kedai Buku Mewah Sin Bhd\nTotal 5.00",
     "",
     {{"company", "Kedai Buku Mewah Sdn Bhd"}}},
    {"berhad_in_full",
     "EXAMPLE HOLDINGS BERHAD\nTotal 5.00\nEXAMPLE RETAIL SON 8HO",
     "",
     {{"company", "EXAMPLE HOLDINGS BERHAD"}}},
    {"bhd_misread",
     "EXAMPLE RETAIL SON 8HO\n(123456-X)\nTotal 5.00",
     "",
     {{"company", "EXAMPLE RETAIL SDN BHD"}}},
    {"s_slash_b_read_as_five",
     "12 QUICK MART 5/B (123456-X)\nTotal 5.00",
     "",
     {{"company", "12 QUICK MART S/B"}}},
    {"name_broken_before_its_legal_form",
     "RANDOM READS\nCO. (M) SDN BHD\nTotal 5.00",
     "",
     {{"company", "RANDOM READS CO. (M) SDN BHD"}}},
    {"name_broken_inside_a_bracket",
     "BESI KUAT HARDWARE\nTRADING (BATU\nTIGA) SDM BHD\nTotal 5.00",
     "",
     {{"company", "BESI KUAT HARDWARE TRADING (BATU TIGA) SDN BHD"}}},
    {"initials_are_a_name_and_handwriting_is_not",
     "siti aminah\nAB C.D.E. (M) SDN BHD\n(CO.REG : 123456-D)\nTotal 5.00",
     "",
     {{"company", "AB C.D.E. (M) SDN BHD"}, {"merchant", ""}}},
    {"item_with_a_legal_form_word_is_no_company",
     "Märkmik AS 2,50\nKokku 2,50\nNäide Pood OÜ",
     "",
     {{"company", "Näide Pood OÜ"}}},
    {"legal_form_opening_a_line_is_another_word",
     "Pood\nSUBTOTAL 20.00\nINC 6% GST 1.20",
     "",
     {{"company", ""}}},
    {"name_above_a_labelled_registration_number",
     "EXAMPLE COMPANY\nCompany Reg. No. : 123456-V\nNO 1, Jalan Satu,\nTotal 5.00",
     "",
     {{"company", "EXAMPLE COMPANY"}, {"merchant", ""}}},
    {"name_above_a_registration_number_with_letters",
     "~ ©\nSUNNY CAFE\n<JM0123456 -V>\nTotal 5.00",
     "",
     {{"company", "SUNNY CAFE"}}},
    {"country_under_the_address_is_no_name",
     "EXAMPLE GIFTS & CRAFTS\n19, JALAN SATU,\nMALAYSIA\n(123456-A)\nTotal 5.00",
     "",
     {{"company", ""}, {"merchant", "EXAMPLE GIFTS & CRAFTS"}}},
    {"owner_after_its_label",
     "OLD TOWN CAFE\n| OWNED BY: EXAMPLE FOODS SDN BHD\nTotal 5.00",
     "",
     {{"company", "EXAMPLE FOODS SDN BHD"}, {"merchant", "OLD TOWN CAFE"}}},
    {"name_above_a_registration_number",
     "~ ©\nKD12 - Sudut Teh Maju\nBintang Usaha Enterprise\n(001234567-K)\nTotal 5.00",
     "",
     {{"company", "KD12 - Sudut Teh Maju Bintang Usaha Enterprise"}}},
    // The seller under its label, in the languages of the invoices a claimant meets.
    {"seller_after_its_label",
     "Sold By : Example Retail Pvt. Ltd., Main Road 4\nTotal 5.00",
     "",
     {{"company", "Example Retail Pvt. Ltd"}}},
    {"seller_under_a_label_that_stands_alone",
     "Kviitung 12\nMüüja:\nNäidis Kaubandus OÜ\nKOKKU 5,00",
     "",
     {{"company", "Näidis Kaubandus OÜ"}}},
    {"seller_label_in_german_beats_a_name_above",
     "Kunde Beispiel AS\nVerkäufer: Muster Handel GmbH\nTotal 5,00",
     "",
     {{"company", "Muster Handel GmbH"}}},
    {"buyer_block_under_a_label_that_stands_alone",
     "Bill to\nBuyer Example Ltd\n42 Main Street\nSeller Trading Ltd\nTotal 5.00",
     "",
     {{"company", "Seller Trading Ltd"}}},
    {"estonian_buyer_block",
     "Ostja:\nTellija Näide OÜ\nMüügiarve 7\nPood AS\nKOKKU 5,00",
     "",
     {{"company", "Pood AS"}}},
    {"name_before_its_registration_number_on_its_line",
     "Cash Sale\nKT EXAMPLE TRADING (001234567-H)\nTotal 5.00",
     "",
     {{"company", "KT EXAMPLE TRADING"}}},
    {"one_word_legal_name_begun_on_the_line_above",
     "North Example\nStudio Co.\nInvoice Number: 14",
     "",
     {{"company", "North Example Studio Co."}, {"merchant", "North Example"}}},
    {"brand_line_above_the_same_legal_name",
     "KAJAKAS\nKajakas AS\nKOKKU 5,00",
     "",
     {{"company", "Kajakas AS"}, {"merchant", "KAJAKAS"}}},
    {"company_opens_a_registration_label_under_the_name",
     "Example Shop\nCO. REG. NO: 000123456-V\nTotal 5.00",
     "",
     {{"company", "Example Shop"}}},
    {"estonian_association_before_its_name",
     "MTÜ Näidis Selts\nReg nr 80000000\nKOKKU 5,00",
     "",
     {{"company", "MTÜ Näidis Selts"}}},
    {"estonian_sole_trader_after_the_name", "Jaan Tamm FIE\nKOKKU 5,00", "", {{"company", "Jaan Tamm FIE"}}},
    {"saturday_is_no_foundation",
     "MO.-SA. 8.00 Uhr - 21.00 Uhr\nSA = 19 %\nSumme 5,00",
     "",
     {{"company", ""}}},
    {"slipped_ou_above_the_registry_code",
     "NÄIDE APTEEK\nOokean Näide Ol\nTuru 12, Tartu\nReg. nr 12345678 KMKR nr EE100000001\nKOKKU 5,00",
     "",
     {{"company", "Ookean Näide OÜ"}, {"merchant", "NÄIDE APTEEK"}}},
    {"zeros_after_a_name_without_registry_code_are_no_legal_form",
     "Ookean Näide 00\nKOKKU 5,00",
     "",
     {{"company", ""}}},
    {"legal_form_inside_a_code", "AS-ID-Nr = 00 012\nSumme 5,00", "", {{"company", ""}}},
    {"title_above_the_shop_is_not_the_merchant",
     "SIMPLIFIED TAX INVOICE\nEXAMPLE PHARMACY\nEXAMPLE HEALTHCARE SDN BHD\n123456-K\nTotal 5.00",
     "",
     {{"company", "EXAMPLE HEALTHCARE SDN BHD"}, {"merchant", "EXAMPLE PHARMACY"}}},
    {"address_under_the_company_is_not_the_merchant",
     "EXAMPLE TRADING SDN BHD\n(12345-A)\nNO 12, JALAN SATU,\nTAMAN DUA,\nTotal 5.00",
     "",
     {{"merchant", ""}}},
    {"handwriting_slogan_and_address_are_not_the_merchant",
     "anna tamm\nQuality you can trust.\nHauptstraße 12\nUNSERE ZEITEN\nSumme 5,00",
     "",
     {{"merchant", ""}}},
    {"labels_and_lower_case_sentences_are_not_the_merchant",
     "Wir sind da.\nAccount number: A 12\nATTN Example Buyer\nEXAMPLE STORE\nTotal 5.00",
     "",
     {{"merchant", "EXAMPLE STORE"}}},
    {"signature_label_is_not_the_merchant",
     "Sold By : Example Retail Pvt. Ltd.\n(Authorized Signatory)\nTotal 5.00",
     "",
     {{"company", "Example Retail Pvt. Ltd"}, {"merchant", ""}}},
    {"letters_of_a_picture_are_not_the_merchant",
     "Ka Ti o EN a RS ti\nEXAMPLE MART\nTotal 5.00",
     "",
     {{"merchant", "EXAMPLE MART"}}},
    {"greeting_is_not_the_merchant",
     "THANK YOU FOR SHOPPING WITH US\nEXAMPLE REST AREA\nTotal 5.00",
     "",
     {{"merchant", "EXAMPLE REST AREA"}}},
    {"logo_line_is_not_the_merchant", "~ =— ©\nSAFEWAY\nTotal 5.00", "", {{"merchant", "SAFEWAY"}}},
    // the number under a bare "Number" label, not the heading's word over the address, nor another number
    {"invoice_under_a_bare_number_label",
     "Näide Majutus OÜ MAJUTUSARVE\nNäite tee 7, Tartu Number 231500\nViitenumber 480800",
     "",
     {{"invoice", "231500"}}},
    {"invoice_heading_over_the_address",
     "Example Hotel OÜ INVOICE\n4 Main Street, Tartu invoice no 2025-3300",
     "",
     {{"invoice", "2025-3300"}}},
    {"phone_number_is_no_invoice", "Phone number 5551234\nTotal 5.00", "", {{"invoice", ""}}},
    {"receipt_number_under_a_misread_tsekk",
     "Tekk nr 8-401500 Kassa 4\nKokku 5,00",
     "",
     {{"invoice", "8-401500"}}},
    {"invoice_number_after_a_misread_nr", "Näite 17, Tartu Arve or A21800", "", {{"invoice", "A21800"}}},
    {"receipt_number_after_nr_and_a_comma", "kviitung nr, 7-823200 Kassa 2", "", {{"invoice", "7-823200"}}},
    {"name_evidence_whole_word", "Klient: TAMM\nTotal: 5.00", "Tamm", {{"name_evidence", "Tamm"}}},
    {"name_evidence_not_inside_a_word", "Tammsaare tee 5\nTotal: 5.00", "Tamm", {{"name_evidence", ""}}},
};

class ExtractText : public testing::TestWithParam<Case> {};

TEST_P(ExtractText, Fields) {
    const Case& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const Receipt r = extract_text(text, QString::fromUtf8(c.last_name));
    const Json record = r.to_dict();
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.currency, "EUR");
    for (const auto& [key, value] : c.fields) {
        ASSERT_TRUE(record.contains(key)) << key;
        EXPECT_EQ(record[key].get<std::string>(), value) << key;
    }
    EXPECT_NE(r.confidence, "high");
    if (r.kind == Kind::Support) {
        EXPECT_EQ(r.notes, SUPPORT_NOTE);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ExtractText, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST(ExtractText, SecondReadingFillsOnlyTheFieldsTheTextLacks) {
    const QString text = "Kauplus OÜ\nKuupäev 03.04.2026\nKokku 9,99";
    const QString second = "Kauplus OU\nArve nr 881\nKuupäev 08.04.2026\nKokku 8,88\nKäibemaks 24% 1,93";
    const Receipt r = extract_text(text, "", second);
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.company, QString::fromUtf8("Kauplus OÜ"));
    EXPECT_EQ(r.date, "2026-04-03");  // the text's own fields stand
    EXPECT_EQ(r.total, "9.99");
    EXPECT_EQ(r.invoice, "881");  // the text's gaps come from the second reading
    EXPECT_EQ(r.vat, "1.93");     // the rate's VAT of the text's own total
    EXPECT_EQ(r.confidence, "medium");
    // A page whose text yields nothing is a purchase when the second reading finds its total.
    EXPECT_EQ(extract_text("~~ ## ~~", "", second).kind, Kind::Purchase);
}

// Totals that contradict each other: the amount printed on the most lines of both readings stands.
TEST(ExtractText, ContradictingTotalsGoToTheAmountPrintedMostOften) {
    const struct {
        const char* text;
        const char* second;
        const char* total;
    } cases[] = {
        // a rounded total further from the total than any rounding
        {"Clay 9.00\nTotal : 9.00\nRounding adjustment 0.00\nRounded total 9.60", "", "9.00"},
        {"Clay 9.03\nTotal : 9.03\nRounded total 9.05", "", "9.05"},
        // the two readings differ; the card paid what the second reading found
        {"Fuel 88.17\nTotal 86.17", "Fuel 88.17\nTotal 88.17\nVisa RM 88.17", "88.17"},
        // neither reading's total is printed elsewhere; what the card paid is
        {"Pale ale 10.20\nTotal 2109.20\nCard Payment 210.20",
         "Pale ale 10.20\nTotal 210.20\nCard Payment 10.20", "10.20"},
        // ... the amount tipped on and the tip that the other reading read
        {"Summa 36.28\nJootraha 1217)\nEUR 37.55", "Summa 36.28\nJootraha 1.27\nEUR 37.55", "37.55"},
        // on a tie the text's own total stays
        {"Total 9.99", "Total 8.88", "9.99"},
        // a second reading that lost the stronger label does not contradict it
        {"Coffee 10.00\nSubtotal 10.00\nTotal incl. GST 10.60", "Coffee 10.00\nTotal 10.00", "10.60"},
        // a total both readings agree on stands against a misread cash and change
        {"KOKKU: 122,10\nSularaha 25,00\nTagasi 2,50", "KOKKU: 122,10\nSularaha 225,00\nTagasi 2.30",
         "122.10"},
        // printed as often: the cash less the change and the rounding, and the VAT of the rate, decide
        {"Summa kokku 25,11 €\nÜmardus -0,02\nTasuda sularahas 25,75\nSularaha 60,00\nTagasi 34,25",
         "Summa kokku 25,77 €\nÜmardus -0,02\nTasuda sularahas 25,75\nSularaha 60,00\nTagasi 34,25", "25.77"},
        {"Summa kokku 25,11 €\nsh km 22% = 4,65", "Summa kokku 25,77 €\nsh km 22% = 4,65", "25.77"},
        // ... and a net and a VAT that add up to one of them
        {"Raamat 1 22,43 22,43\nSumma 22,43\nKokku 22,43",
         "Raamat 1 22,43 22,43\nKokku KM-ta 37,79\nKM kokku 5,71\nArve summa 43,50", "43.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_text(QString::fromUtf8(c.text), "", QString::fromUtf8(c.second)).total, c.total)
            << c.text;
}

// VAT as receipts print it, checked against the total, the printed net and the printed rates.
TEST(ExtractText, VatLayoutsAndTheirCheck) {
    const struct {
        const char* text;
        const char* second;
        const char* vat;
        bool note;  // a VAT was read but left out, with a note saying why
    } cases[] = {
        {"Näide OÜ\nKOKKU 28,60\nKM 22% 5,16", "", "5.16", false},
        {"Näide OÜ\nKOKKU 28,60\nKM 22% 23,44 5,16", "", "5.16", false},  // net and VAT on the rate's row
        {"Näide OÜ\nKOKKU 28,60\nKäibemaks 22 % 5,16 28,60", "", "5.16", false},              // VAT and gross
        {"Näide OÜ\nKOKKU 21,43\nKäibemaks 9% 0,83\nKäibemaks 24% 2,40", "", "3.23", false},  // two rates
        {"Näide OÜ\nSumma KM-ga 33,00\nsh KM 22% 5,95", "", "5.95", false},
        {"Näide OÜ\nSumma KM-ta 23,44\nKM 22,00% 5,16\nSumma KM-ga 28,60", "", "5.16", false},
        {"Näide OÜ\nMaksustatav 23,44\nKM 5,16\nKokku 28,60", "", "5.16", false},  // total = net + VAT
        {"Näide OÜ\nKM% Maksustatav KM Kokku\n22% 23,44 5,16 28,60\nKokku 28,60", "", "5.16", false},
        {"SHOP SDN BHD\nTOTAL 10.60\nGST 6% 0.60", "", "0.60", false},
        // table rows that lost their gross, and a heading that lost the rate column's percent sign
        {"Näide OÜ\nKM% Neto KM Kokku\n9% 2,78 0,25\n24% 80,33 19,28\nKokku koos KM 102,64", "", "19.53",
         false},
        {"Näide OÜ\nKM Neto KM Kokku\n9% 2,78 0,25 3,03\n24% 80,33 19,28 99,61\nKokku koos KM 102,64", "",
         "19.53", false},
        // a net that lost its VAT beside it is no VAT; the second reading's row has both
        {"Näide OÜ\nSumma 71,05\nKäibemaks 9% 65,18", "Näide OÜ\nSumma 71,05\nKäibemaks 9% 65,18 5,87",
         "5.87", false},
        {"EXAMPLE AS\nTotal: 24.50\nTax: 4.74", "", "4.74", false},  // no rate printed: nothing contradicts
        // a misread VAT that no printed rate gives from the total is left out
        {"Näide OÜ\nKOKKU 33,00\nKM 22% 5,08", "", "", true},
        {"Näide OÜ\nKOKKU 10,00\nKM 4,00", "", "", true},  // more than any rate gives
        // the second reading's VAT stands where the receipt confirms it and not the text's
        {"Näide OÜ\nKOKKU 33,00\nKM 22% 5,08", "Näide OÜ\nKOKKU 33,00\nKM 22% 5,95", "5.95", false},
        // a rate alone is no VAT
        {"Näide OÜ\nKOKKU 12,20\nKM 22%", "", "", false},
        // the VAT after its own label on a line that prints the net or gross too
        {"Näide OÜ\nKOKKU 21,96\nMaksustatav 18,00 KM 3,96", "", "3.96", false},
        {"Näide OÜ\nKM-ta 18,00 KM 3,96 Summa KM-ga 21,96", "", "3.96", false},
        // tax rows without a VAT word: the rate must give the tax from the row's own net or gross
        {"Näide OÜ\nKOKKU 21,96\nA 22% 18,00 3,96 21,96", "", "3.96", false},
        {"SHOP SDN BHD\nGST Summary Amount(RM) Tax(RM)\nSR @ 6% 20.72 1.24\nTotal 21.96", "", "1.24", false},
        {"Näide OÜ\nPiim 2,5% 1,72 0,86 2,58\nKOKKU 2,58", "", "", false},  // an item, not a tax row
        // the decimal mark read as a colon, and a frame read as bars round the lines
        {"| Näide OÜ |\n| Amount due 75,00 |\n| Taxable 63,45 |\n| VAT kokku 11:55 |", "", "11.55", false},
        // the VAT line misread, the one rate, the net and the total printed: the total less the net
        {"Näide OÜ\nSumma KM-ta 5,10\nKäibemaks 24% 10022\nSumma KM-ga 6,32", "", "1.22", false},
        {"Näide OÜ\nTOTAL 142.22\nVAT 22% 116.57 25.05", "", "25.65", false},
        {"Näide OÜ\nSumma KM-ta 5,10\nKM 9% ?\nKM 24% ?\nSumma KM-ga 6,32", "", "", false},  // two rates
        // digits whose decimal mark was lost or read as a digit: the reading the rate confirms, or none
        {"Näide OÜ\nKOKKU 28,60\nKM 22% 516", "", "5.16", false},
        {"Näide OÜ\nKOKKU 68,15\nVAT 24% 13019", "", "13.19", false},
        {"Näide OÜ\nKOKKU 28,60\nKM 22% 2017", "", "", false},
        {"Näide OÜ\nKM 22% 516", "", "", false},  // no total to confirm any reading
        // a table of rates, nets and VAT without a gross column
        {"Näide OÜ\nCode Rate Net VAT\nA 24% 100.84 24.20\nTOTAL EUR 125.04", "", "24.20", false},
        {"Näide OÜ\nKood Maksustatav KM\nA 22% 80,54 17,72\nKokku 98,26", "", "17.72", false},
        {"Näide OÜ\nKokku 12,81\nA 24% 10.33 2.48", "", "2.48", false},  // a coded row without its heading
        // each reading lost a different rate's row: the rows checked by their own nets add up
        {"Näide OÜ\nKokku 24,96\nKood Määr Maksustatav KM\nA 24% 6,31 1,52\nB 9% 19,72 1,41",
         "Näide OÜ\nKokku 24,96\nKood Määr Maksustatav KM\nA 24% 6,31 1:52\nB 9% 15,72 1,41", "2.93", false},
        // a VAT whose mark was lost after its net, and a row whose VAT label was lost beside one that kept it
        {"Näide OÜ\nKokku 62,26\nKM 22% 39,66 8,73\nKM 9% 12,72 115", "", "9.88", false},
        {"Näide OÜ\nSumma 59,09\nKäibemaks 24% summalt 40,47 7,83\nnd 9% summalt 18,62 1,54", "", "9.37",
         false},
        // the sum row of a table whose heading was misread: its VAT where the total confirms it, else none
        {"Näide OÜ\nKokku 48,93\nKM 4 Niele KM Kokku\nKokku 41.74 7.19 44.43", "", "7.19", false},
        {"Näide OÜ\nKokku 20,00 2,50 15,00", "", "", false},
        // the VAT column misread in a table that prints the gross and the net: the VAT the rate gives
        {"Näide OÜ\nTOTAL EUR 7,88\nVAT% Gross VAT Net\n24% 7,88 oe 6,35", "", "1.53", false},
        // labels and amounts read as two columns: three amounts that add up, the VAT the rate's on the net
        {"Näide OÜ\nSumma KM-ta\nKM 22%\nSumma KM-ga\nSumma\n55,22\n5,84\n50,05\n11,01\n61,06", "", "11.01",
         false},
        // a VAT total that the total less the printed net confirms, over a table that lost a rate's row
        {"Näide OÜ\nKM määr Maksustatav Käibemaks Kokku\n24% 49,48 11,87 61,35\nSumma KM-ta 110,24\n"
         "KM kokku 17,34\nTasuda 127,58",
         "", "17.34", false},
        // a row's VAT misread between its gross and net: the gross less the net, which the rate gives
        {"Näide OÜ\nSumma €8,10\nKM määr Kokku KM summa Maksustatav\n24% 8,10 1,97 6,53", "", "1.57", false},
        // the percent sign read as a degree sign, each VAT on the line under its rate
        {"Näide OÜ\nTasutud\n36,38 €\nkm 24°\n0,26\nkm 9%\n2,89", "", "3.15", false},
        // one rate printed as "09%" in one reading and "9%" in the other
        {"Näide OÜ\nGrand total 41.06\nCode Rate Net VAT\nA 24% 21.06 5.05\nB 09% 13.72 1.23",
         "Näide OÜ\nGrand total 41.06\nCode Rate Net VAT\nA 24% 21.06 5.05\nB 9% 13.72 1.23", "6.28", false},
        // the sum row of a table, its label lost, sums the rows above it column by column
        {"Näide OÜ\nNet VAT Total\n33.50 8.04 41.54\n2.15 0.19 2.34\n35.65 8.23 43.88", "", "8.23", false},
        // a row's decimal mark read as a colon among its other amounts
        {"Näide OÜ\nTOTAL EUR 72.67\nVAT% Net VAT Total\n24% 46.69 11.20 57.89\n9% 13.56 1:22 14.78", "",
         "12.42", false},
        {"Näide OÜ\nTOTAL:\n71.31 €\nA 24% 57:91 13.80", "", "13.80", false},
        // a coded row's VAT with its mark read as a colon and its net misread: the total confirms it
        {"Näide OÜ\nkokku 120,43 EUR\nA 22% 08,71 21:72", "", "21.72", false},
        // a reading that lost a rate's VAT gives way to the other reading's rows of both rates
        {"Näide OÜ\nSUMMA EUR 97,81\nKM 22% 29,39 6,47\nKM 9% 56,83",
         "Näide OÜ\nSUMMA EUR 97,81\nKM 22% 29,39 6,47\nKM 9% 56,83 5,12", "11.59", false},
    };
    for (const auto& c : cases) {
        const Receipt r = extract_text(QString::fromUtf8(c.text), "", QString::fromUtf8(c.second));
        EXPECT_EQ(r.vat, c.vat) << c.text;
        EXPECT_EQ(r.notes.contains("Enter the VAT printed on the receipt."), c.note) << c.text;
    }
}

// A total that nothing on the receipt confirms gives way to a confirmed amount that it cannot be.
TEST(ExtractText, TotalsConfirmedByTheReceipt) {
    const struct {
        const char* text;
        const char* total;
    } cases[] = {
        {"Subtotal 64.70\nTotal 0.01\nVisa 64.70", "64.70"},                // a small amount
        {"TOTAL: 464.70\nCASH 100.00\nCHANGE 35.30", "64.70"},              // a digit slip
        {"TOTAL: 464.70\nVisa 464.70", "464.70"},                           // confirmed: stays
        {"TOTAL: 72.00\nCASH 100.00\nCHANGE 35.30", "72.00"},               // no slip: stays
        {"Vahesumma 15,00\nAllahindlus -2,60\nKOKKU EUR 12,40", "12.40"},   // total label as printed
        {"Piim 1,29\nLeib 11,11\nPangakaart 12,40", "12.40"},               // no total: what was paid
        {"Summa 9,50\nMaksustatav 7,79\nKM 22% 1,71\nVisa 95,00", "9.50"},  // net + VAT confirm it
        {"GRAND TOTAL 10 00\nCASH 20.00\nCHANGE 10.00", "10.00"},           // decimal mark lost
        {"| KOKKU: 43,67 |\n| Sularaha 50,00 |", "43.67"},                  // a frame round the lines
        {"“Total 2736 164 29.00", "29.00"},                                 // noise before the label
        {"lotal After Rounding 48.95", "48.95"},                            // the word misread
        {"Total Sales (Incl GST) 29.28\nRounding Adj 0.02\nTotal Rounded 29.30", "29.30"},
        {"Tetal Sales (Inclusive GST) 72.74\nRounding 72.75\nCASH 100.00\nCHANGE 27.25", "72.75"},
        {"Total Qty: 7 51.42\nTotal GST : 3.08", ""},           // neither a count nor the tax is the total
        {"SUBTOTAL 28.70\nINC 6% GST 1.62", "28.70"},           // a subtotal that its included VAT confirms
        {"SUBTOTAL 96.20\nCASH 100.00\nCHANGE 3.80", "96.20"},  // ... or what was paid
        {"SUBTOTAL 96.20", ""},
        {"KM-ta 18,00 KM 3,96 Summa KM-ga 21,96", "21.96"},
        {"Tasutud 21,96", "21.96"},
        {"Vahesumma 127,05\nSoodustused kokku -9,26\nKOKKU 117,79 €", "117.79"},  // the subtotal is none
        {"Tasuda hiljemalt 12.12.2025\nKokku EUR 129,21", "129.21"},              // nor is a date
        {"KOKKU 59,09\nÜmardus 0,01\nTasuda sularahas 59,10", "59.09"},           // cash rounded to the coin
        {"Summa 31,26\nJootraha 2,43\nSumma kokku € 33,69", "33.69"},             // the sum with the tip
        {"Summa 95,39\nJootraha 2,22\nSUMMA 97,61 €", "97.61"},
        {"ZU ZAHLEN EURO 24,23\nBARGELD 40,00", "24.23"},
        {"Total 49.77\nVisa 19:77", "19.77"},  // a digit of the euros misread, the card line's mark too
        {"Total 72.74\nVisa 72.75", "72.74"},  // cents apart is no misread digit
        {"Total 6% supplies (Inc. GST): 40.18\nTotal 0% supplies: 25.32\nTotal 0% supplies: 25.32", ""},
        {"Amount due (2 items) €24,28\nCash 25,00", "24.28"},  // a count in brackets is no quantity line
        {"Kokku 278,00\nTasumisele kuulub 0,00", "278.00"},    // nothing left to pay
        // labels over a column of amounts: "Summa" heads it; the net, VAT and total add up
        {"Summa KM-ta\nKM 22%\nSumma KM-ga\nSumma\n55,22\n5,84\n50,05\n11,01\n61,06", "61.06"},
        // ... the VAT of each rate and their sum above the total are none
        {"Kokku 19,72\nKM 24%\nKM 9%\n3,06\n0,32\n3,38\n19,72", "19.72"},
        // the one readable row of a table of two rates is not the total
        {"KM Maksustatav KM summa Kokku\nA 24% 3,14 0,75 3,89\nB 9% ASTI 0,43 5,20\nSumma 9,09 €", "9.09"},
        // a sum row whose amounts do not add up is a misread tax table's
        {"kokku 75,71 8,29 24,00\nSumma 84,00 €", "84.00"},
        {"Net VAT Total\n33.50 8.04 41.54\n2.15 0.19 2.34\n35.65 8.23 43.88", "43.88"},       // its sum row
        {"Vitamiin C 6,80\nKäibemaks (24%): 5 85\nMakstud kaardiga 32,11", "32.11"},          // paid by card
        {"Lastelaulud 10,60 B\nele kuulub 44,29\nNeto KM Kokku\n27,17 6,52 33,69", "44.29"},  // "Maksmisele"
        // the total's label misread: the cash less the change, the rounding undone, as printed
        {"OKKU (EUR) 317 36,47 €\nÜmardus -0,02\nTasuda sularahas 36,45\nSularaha 80,00\nVahetusraha 43,55",
         "36.47"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_text(QString::fromUtf8(c.text)).total, c.total) << c.text;
}

// Masked card digits as recognizers return them, and loyalty cards, which never count as card evidence.
TEST(ExtractText, CardEvidenceAndLoyaltyCards) {
    const struct {
        const char* text;
        const char* evidence;
        const char* second = "";
    } cases[] = {
        {"Pangakaart\n**** **** **** 6565\nKOKKU 5,00", "**** **** **** 6565"},
        {"Maksekaart #### #### #### 6565", "#### #### #### 6565"},
        {"Mastercard\n++++ ++++ ++++ 6565", "++++ ++++ ++++ 6565"},
        {"Kaart: 516870******6565", "516870******6565"},
        {"XXXX XXXX XXXX 6565\nKaardimakse 5,00", "XXXX XXXX XXXX 6565"},
        // a bare mask on a receipt that names no payment card: a loyalty card's, its label lost
        {"XXXX7549\nKOKKU 41,71", ""},
        {"Pangakaart\nHARK KKK ok kok ok 2529", "**** 2529"},  // asterisks read as letters
        {"Maksekaart\nTerminal ID 1234", ""},
        {"Kliendikaart ****2160\nKOKKU 5,00", ""},
        {"Loyalty card ****4221\nTotal: 5.00", ""},
        {"Säästukaart\n**** 1234", ""},
        {"Bonus Card: xxxx1234\nClub card ---- 9876", ""},
        {"Kliendikaart ****2160\nPangakaart **** 6565", "**** 6565"},
        {"----------- 1234\n........ 5678", ""},  // rules and dot leaders without a card
        // a masked number whose digits were lost too, under a payment card's line only
        {"Pangakaart 52,53\nKA KKK KKKKKKT OIG", "****"},
        {"Partnerkaart\nKA KKK KKKKKKT 3155", ""},
        {"Pangakaart 88,22\nAitäh ostu eest!", ""},
        {"| Viipemakse |\n| Mastercard |\n| KEXK XXX *X** 15098 |", "XXX *X** 15098"},
        {"VIIPEMAKSE\nKaart ree C804 G68 3520\nSumma kokku EUR 64,47", "**** 3520"},
        {"Mastercard Cont\n516870******61", "516870******61"},  // its last digits cut off
        {"Maksekaart 117,79\nHHH MMMWMW MMR 0859", "**** 0859"},
        {"Viipemakse\nKaart 8735\nSumma 5,00", "Kaart 8735"},  // the last digits right after the word
        {"MASTERCARD\nmatt 4301\nAutoriseerimiskood 123456", "**** 4301"},  // under the scheme alone
        {"MASTERCARD\nAutoriseerimiskood 2425", ""},
        // under the payment card's line, the masked number read as a few marks, or its mask lost
        {"Makstud kaardiga\nKK 1159", "**** 1159"},
        {"Bank card\n2kokokok 7751", "**** 7751"},
        {"VISA Contactless\n*4*8400\nAutoriseerimiskood 123400", "**** 8400"},
        {"Kaardimakse 6,82\n7739", "**** 7739"},
        {"Pangakaart 12,40\nKassa 2026", ""},
        {"Pangakaart\n475925*****+7985", "475925*****+7985"},
        {"Club: card: KEK XX **** 3815\nBank card 154,01", ""},  // a loyalty label with colons
        // the last four digits split by a blank, and longer groups of misread marks after the card's label
        {"Kaardimakse 53,70\nXXXXXXXXXXXX3 738", "XXXXXXXXXXXX3738"},
        {"KAARDIMAKSE\nVisa Electron +***4 197\nEUR 38,95", "Visa Electron +***4197"},
        {"Kaart HOKKK OEKKK 2KIKKK 4321", "**** 4321"},
        {"Püsikliendikaart nr 8711****1502\nKOKKU 5,00", ""},  // a loyalty number printed like a card's
        // a card of another kind with its label misread or cut short, and too short a number for a bank
        // card's, unless a payment line names it
        {";äästukaart XXXX8599\nPangakaart 58,28", ""},
        {"ukaart XXXX2338\nKOKKU 5,00", ""},
        {"r 1930****6203\nKaardimakse 45,36", ""},
        {"Visa Debit\n5555****4706", "5555****4706"},
        {"Deebetkaart XXXX2338", "XXXX2338"},
        // stars read as degree signs, or as one digit over and over
        {"Visa Debit Contactless\n451149°°°°°8613", "451149°°°°°8613"},
        {"Kaart 54,35\nX0000000000002316", "**** 2316"},
        {"Kaart 54,35\nViitenumber 1000000 1234", ""},
        // the text lost the mask's digits; the other reading holds them
        {"Pangakaart\nXXXXXXXXXXXX6G790", "XXXXXXXXXXXX6790", "Pangakaart\nXXXXXXXXXXXX6790"},
    };
    for (const auto& c : cases) {
        const Receipt r = extract_text(QString::fromUtf8(c.text), "", QString::fromUtf8(c.second));
        EXPECT_EQ(r.card_evidence, QString::fromUtf8(c.evidence)) << c.text;
    }
}

// A card slip's amount under the terminal's own labels, beside them or on the line below.
TEST(ExtractText, CardSlipAmounts) {
    for (const char* text : {"Terminal ID 1\nViipemakse\nOST EUR 12,50", "Kaardimakse\nMAKSE\nEUR 12,50",
                             "Terminal ID 1\nContactless\nPURCHASE\n12.50 EUR\nAuthorization 0042",
                             // the terminal's codes and outcome say what it is; its one amount is the total
                             "TID: 11223344\n23.07.26 18:19\nKaart **** 7868\nEUR 12,50\nRRN 123456789\n"
                             "TEHING ÕNNESTUS",
                             "Terminal 22334455\nAmount € 12.50\nAuth code 112233\nAPPROVED",
                             // a card's number read as an amount beside the scheme is none
                             "Terminal 44556677\nOST\nVisa Electron 425.60\nEUR 12,50\nSTAN 4532",
                             // the sum after the tip, under any label or none
                             "TID: 11223344\nKAARDIMAKSE\nSumma 10,00\nJootraha 2,50\nMAKSE EUR 12,50",
                             "TID: 11223344\nPURCHASE\nAmount 10.00\nTip 2.50\nEUR 12.50\nAPPROVED",
                             "Terminal 11223344 MID 55\nMAKSE\nSumma 10.00\nJootraha 2.50\n€ 12.50\nRRN 1",
                             // a date whose year was lost is no amount
                             "TID: 110022\nDATE 13.07.\nCard 5638\nEUR 12.50\nAPPROVED",
                             // known by the copy it is, its terminal's words misread
                             "MAKSE\nKOKKL:\nt 12,50\nOstja eksemplar"}) {
        const Receipt r = extract_text(QString::fromUtf8(text));
        EXPECT_EQ(r.kind, Kind::Card) << text;
        EXPECT_EQ(r.total, "12.50") << text;
    }
}

// A receipt whose amounts the recognizer lost is still a purchase, and a till receipt that prints the
// card terminal's lines under its tax is no card slip.
TEST(ExtractText, KindOfPage) {
    const struct {
        const char* text;
        Kind kind;
    } cases[] = {
        {"Check no 4-776655\n19.06.26 19:30\nTomatoes 9.65\nBananas 5.52\nSubtotal\nTax (24%):\nAmount due",
         Kind::Purchase},
        {"Pre auth code A02A1234567890\nTotal RM 100.00\n0.00% SR GST K RM 0.00", Kind::Purchase},
        {"Kartenzahlung\nTerminal ID 1\nMwSt 19% 1,75\nSUMME 19,77", Kind::Purchase},
        {"Total to pay 40,24\nCard payment 40,24\nAuth code 654321\nAPPROVED\nVAT% Net VAT Total\n"
         "24% 32,45 7,79 40,24",
         Kind::Purchase},
        {"Terms of delivery\n19.06.26\nGoods remain ours until paid", Kind::Support},
        {"Terminal 33445566 MID 445566\n14.10.25 16:10\nOST\nDebit Mastercard ****4332", Kind::Card},
        {"Kokku EUR 92,27\nKood Määr Maksustatav KM\nA 24%\nAutoriseerimiskood 223344\nAPPROVED",
         Kind::Purchase},
        // a till receipt with the terminal's lines: its gross "koos KM" and coded tax rows, or its goods
        {"Müügitšekk 2-700100\nKokku koos KM\nKaardimakse\nVisa Electron XXXX\nKM Kokku\nA 24% 32,34\n"
         "B 9% 12,46\nKokku 44,80",
         Kind::Purchase},
        {"Paratsetamool 12,38\nVitamiin C 6,23\nSilmatilgad 11,41\nSumma 30,02 €\nKAARDIMAKSE\n"
         "Terminal 11002233\nAPPROVED",
         Kind::Purchase},
        {"TID: 11002200\nKAARDIMAKSE\nSumma 112,72\nJootraha 2,32\nMAKSE EUR 115,04\nHEAKS KIIDETUD",
         Kind::Card},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_text(QString::fromUtf8(c.text)).kind, c.kind) << c.text;
}

// The shop's name against another reading of the page: a logo read as letters reads differently each time,
// and of two spellings of the name the one the receipt prints again stands.
TEST(ExtractText, MerchantCheckedAgainstTheSecondReading) {
    const struct {
        const char* text;
        const char* second;
        const char* merchant;
    } cases[] = {
        {"LOE |\nEXAMPLE CITY MALL\nUNIT 1, JALAN SATU,\nTotal 5.00",
         "EXAMPLE CITY MALL\nUNIT 1, JALAN SATU,\nTotal 5.00", "EXAMPLE CITY MALL"},
        {"KAMO BOOK SHOP\nNO. 31, JALAN SATU,\nOwned by: KAMU SUPPLY SDN BHD\nTotal 5.00",
         "KAMU BOOK SHOP\nNO. 31, JALAN SATU,\nTotal 5.00", "KAMU BOOK SHOP"},
        {"KAMU BOOK SHOP\nNO. 31, JALAN SATU,\nTotal 5.00", "KAMO BOOK SHOP\nNO. 31, JALAN SATU,\nTotal 5.00",
         "KAMU BOOK SHOP"},                                                 // a tie keeps the text's
        {"EXAMPLE MART\nTotal 5.00", "~~ ##\nTotal 5.00", "EXAMPLE MART"},  // nothing confirmed: the text's
        // the company misread in the text, as the other reading spells it
        {"EXAMPLE FODDS (KL) SDN BHD\nLot 3, Jalan Satu,\nTotal 5.00",
         "EXAMPLE FOODS (KL) SDN BHD\nLot 3, Jalan Satu,\nTotal 5.00", "EXAMPLE FOODS (KL) SDN BHD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_text(QString::fromUtf8(c.text), "", QString::fromUtf8(c.second)).merchant,
                  c.merchant)
            << c.text;
}

// Dates as recognizers misread them: a year past the century, and a digit that the other reading and the
// other printed dates outvote.
TEST(ExtractText, MisreadDates) {
    const struct {
        const char* text;
        const char* second;
        const char* date;
    } cases[] = {
        {"Date: 11/09/2617", "", "2017-09-11"},
        {"001 23/03/2016 19:08", "001 23/03/2018 19:08\n23/93/2018 19:08", "2018-03-23"},
        {"Date 15/02/2017", "Date 15/09/2017", "2017-02-15"},  // a tie keeps the text's
        // an arrival, a pay-by and a return-by date are not the purchase's
        {"Arrival 7 Dec 2026\nTasuda hiljemalt 18.12.2026\nTagastus kuni 21.12.2026", "", ""},
        {"Saabumine 20.10.2025\nLahkumine 21.10.2025", "", "2025-10-21"},
        {"Arrival 7 Dec 2025 Departure 10 Dec 2025", "", "2025-12-10"},
        {"Aeg 2026-10-14T13:05:22", "", "2026-10-14"},  // a date and time as one stamp
        {"Kuupäev 14.10.2026\nTagastus kuni 14.11.2026\nArve 14.11.2026", "",
         "2026-10-14"},  // no digit apart
        // a point read as a colon, the year in four digits; a time is no date
        {"2025.03:23-13:27:33 Müüja Jaan", "", "2025-03-23"},
        {"23:03.2025 13:27", "", "2025-03-23"},
        {"Kell 13:27 12:30", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_text(QString::fromUtf8(c.text), "", QString::fromUtf8(c.second)).date, c.date)
            << c.text;
}

}  // namespace
}  // namespace pellory

/*
 * Builds structured invoices as XML text, so that reading tests need no sample files on disk. Two
 * of the cross-industry samples come from one shared template: a caller hands it ready-made tax
 * and summation fragments, and the template puts them between fixed header and settlement
 * elements. The older form and the UBL form have other element names and namespaces, so each is
 * written out by itself. Values are joined in without XML escaping, so an argument holding & or <
 * must already be escaped. Amounts and dates are constants that tests can compare against.
 */
#pragma once

// Small structured invoices for the reading tests, one of each kind a hybrid PDF may carry.

#include <string>

namespace pellory::test {

// A cross-industry invoice (the current form); `taxes` and `summation` are inserted as they are.
inline std::string cii_invoice(const std::string& number, const std::string& type, const std::string& seller,
                               const std::string& taxes, const std::string& summation,
                               const std::string& profile = "urn:cen.eu:en16931:2017") {
    // The issue date (3 November 2024), the buyer and the currency EUR are fixed here; a test that
    // needs other values must extend the parameter list. The taxes go before the summation
    // element, and an empty string there leaves a settlement with no tax breakdown at all.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<rsm:CrossIndustryInvoice xmlns:rsm="urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100"
 xmlns:ram="urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100"
 xmlns:udt="urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100">
<rsm:ExchangedDocumentContext><ram:GuidelineSpecifiedDocumentContextParameter><ram:ID>)" +
           profile +
           R"(</ram:ID></ram:GuidelineSpecifiedDocumentContextParameter></rsm:ExchangedDocumentContext>
<rsm:ExchangedDocument><ram:ID>)" +
           number + "</ram:ID><ram:TypeCode>" + type +
           R"(</ram:TypeCode><ram:IssueDateTime><udt:DateTimeString format="102">20241103</udt:DateTimeString></ram:IssueDateTime></rsm:ExchangedDocument>
<rsm:SupplyChainTradeTransaction>
<ram:ApplicableHeaderTradeAgreement><ram:SellerTradeParty><ram:Name>)" +
           seller +
           R"(</ram:Name></ram:SellerTradeParty><ram:BuyerTradeParty><ram:Name>Ostja OÜ</ram:Name></ram:BuyerTradeParty></ram:ApplicableHeaderTradeAgreement>
<ram:ApplicableHeaderTradeDelivery/>
<ram:ApplicableHeaderTradeSettlement><ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>)" +
           taxes + "<ram:SpecifiedTradeSettlementHeaderMonetarySummation>" + summation +
           R"(</ram:SpecifiedTradeSettlementHeaderMonetarySummation></ram:ApplicableHeaderTradeSettlement>
</rsm:SupplyChainTradeTransaction></rsm:CrossIndustryInvoice>)";
}

inline std::string cii_tax(const std::string& rate, const std::string& amount) {
    // Gives one VAT breakdown entry. Entries can be joined with + to state several rates, because
    // each is a complete element. The rate is a percentage as text, such as "19.00", not a
    // fraction.
    return "<ram:ApplicableTradeTax><ram:CalculatedAmount>" + amount +
           "</ram:CalculatedAmount><ram:TypeCode>VAT</ram:TypeCode><ram:RateApplicablePercent>" + rate +
           "</ram:RateApplicablePercent></ram:ApplicableTradeTax>";
}

// The smallest profile: totals only, its tax total also stated in another currency first.
inline std::string minimum_invoice() {
    // The amounts agree in EUR: 624.90 + 46.25 = 671.15. A reader that takes the first tax total
    // gets the 50.00 in USD, so it has to match currencyID with the invoice currency. The amount
    // due, 470.15, is 201.00 below the grand total, which tells the two fields apart.
    return cii_invoice("FA-2024-0010", "380", "Au bon moulin SARL", "",
                       R"(<ram:TaxBasisTotalAmount>624.90</ram:TaxBasisTotalAmount>)"
                       R"(<ram:TaxTotalAmount currencyID="USD">50.00</ram:TaxTotalAmount>)"
                       R"(<ram:TaxTotalAmount currencyID="EUR">46.25</ram:TaxTotalAmount>)"
                       R"(<ram:GrandTotalAmount>671.15</ram:GrandTotalAmount>)"
                       R"(<ram:DuePayableAmount>470.15</ram:DuePayableAmount>)",
                       "urn:factur-x.eu:1p0:minimum");
}

// Two VAT rates.
inline std::string en16931_invoice(const std::string& type = "380") {
    // The two tax entries add up to the stated tax total: 19.25 + 37.62 = 56.87, leaving 473.00
    // net of the 529.87. No tax basis is stated, so the net amount can only be derived. The run of
    // three spaces inside the seller name is part of the XML. The type is a parameter so that a
    // test can present the same amounts as another kind of document.
    return cii_invoice("471102", type, "Lieferant   GmbH",
                       cii_tax("7.00", "19.25") + cii_tax("19.00", "37.62"),
                       R"(<ram:TaxTotalAmount currencyID="EUR">56.87</ram:TaxTotalAmount>)"
                       R"(<ram:GrandTotalAmount>529.87</ram:GrandTotalAmount>)"
                       R"(<ram:DuePayableAmount>529.87</ram:DuePayableAmount>)");
}

// The older 1.0 form, with whole-number amounts.
inline std::string zugferd1_invoice() {
    // Root, header and settlement elements have other names than in the current form, so a lookup
    // by the newer names finds nothing here. The tax 19 and the total 119 carry no decimals, and
    // there is neither a buyer nor a tax breakdown.
    return R"(<?xml version="1.0" encoding="UTF-8"?><rsm:CrossIndustryDocument xmlns:rsm="urn:ferd:CrossIndustryDocument:invoice:1p0" xmlns:ram="urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:12" xmlns:udt="urn:un:unece:uncefact:data:standard:UnqualifiedDataType:15"><rsm:HeaderExchangedDocument><ram:ID>20131122-42</ram:ID><ram:TypeCode>380</ram:TypeCode><ram:IssueDateTime><udt:DateTimeString format="102">20141108</udt:DateTimeString></ram:IssueDateTime></rsm:HeaderExchangedDocument><rsm:SpecifiedSupplyChainTradeTransaction><ram:ApplicableSupplyChainTradeAgreement><ram:SellerTradeParty><ram:Name>Seller Inc.</ram:Name></ram:SellerTradeParty></ram:ApplicableSupplyChainTradeAgreement><ram:ApplicableSupplyChainTradeSettlement><ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode><ram:SpecifiedTradeSettlementMonetarySummation><ram:TaxTotalAmount currencyID="EUR">19</ram:TaxTotalAmount><ram:GrandTotalAmount currencyID="EUR">119</ram:GrandTotalAmount></ram:SpecifiedTradeSettlementMonetarySummation></ram:ApplicableSupplyChainTradeSettlement></rsm:SpecifiedSupplyChainTradeTransaction></rsm:CrossIndustryDocument>)";
}

// A UBL invoice or credit note of 124.00 (the reader goes by the schema part of the namespaces) with 24.00
// VAT, 24.00 of it paid in advance.
inline std::string ubl_document(bool credit) {
    // This one word goes into five places: the opening and closing root tags, the default
    // namespace and both tags of the type code. They must change together, or the XML is no longer
    // well formed or its namespace contradicts its root.
    const std::string root = credit ? "CreditNote" : "Invoice";
    // The payable amount is 124.00 - 24.00 = 100.00, so it equals the net amount and differs from
    // the invoice total. The VAT of 24.00 appears in the tax total and again in its subtotal;
    // adding up both TaxAmount elements would give 48.00. The trading name "Example" also comes
    // before the registered name "Example Seller AS", so the order of the names matters to a
    // reader looking for the legal seller.
    return R"(<?xml version="1.0" encoding="UTF-8"?><)" + root + R"( xmlns="urn:oasis:ubl:schema:xsd:)" +
           root +
           R"(-2" xmlns:cac="urn:oasis:ubl:schema:xsd:CommonAggregateComponents-2" xmlns:cbc="urn:oasis:ubl:schema:xsd:CommonBasicComponents-2"><cbc:ID>UBL-77</cbc:ID><cbc:IssueDate>2024-11-03</cbc:IssueDate><cbc:)" +
           root + R"(TypeCode>)" + (credit ? "381" : "380") + "</cbc:" + root +
           R"(TypeCode><cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode><cac:AccountingSupplierParty><cac:Party><cac:PartyName><cbc:Name>Example</cbc:Name></cac:PartyName><cac:PartyLegalEntity><cbc:RegistrationName>Example Seller AS</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty><cac:TaxTotal><cbc:TaxAmount currencyID="EUR">24.00</cbc:TaxAmount><cac:TaxSubtotal><cbc:TaxAmount currencyID="EUR">24.00</cbc:TaxAmount></cac:TaxSubtotal></cac:TaxTotal><cac:LegalMonetaryTotal><cbc:TaxExclusiveAmount currencyID="EUR">100.00</cbc:TaxExclusiveAmount><cbc:TaxInclusiveAmount currencyID="EUR">124.00</cbc:TaxInclusiveAmount><cbc:PrepaidAmount currencyID="EUR">24.00</cbc:PrepaidAmount><cbc:PayableAmount currencyID="EUR">100.00</cbc:PayableAmount></cac:LegalMonetaryTotal></)" +
           root + ">";
}

}  // namespace pellory::test

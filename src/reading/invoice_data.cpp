/*
 * Reads the XML data of electronic invoices, in two generations of CII and in UBL, and makes a
 * purchase record of it. Attachments are tried in order; the root element's name and namespace
 * choose the reader, and both readers fill the same InvoiceData and leave signs and rounding to
 * set_amounts. invoice_record turns the result into a record, which compare_visible can then check
 * against the amounts shown on the pages. Missing elements stay empty, while an amount that is no
 * number raises an error.
 */
#include "reading/invoice_data.h"

#include <QRegularExpression>
#include <algorithm>
#include <string_view>

#include "core/errors.h"
#include "io/xml.h"

namespace pellory {

namespace {

// The two CII generations differ in their element names, beginning with the root; read_cii handles
// both through its version1 flag.
constexpr const char* CII_ROOT = "CrossIndustryInvoice";
constexpr const char* CII1_ROOT = "CrossIndustryDocument";
// UBL documents are known by the end of their namespace, which names the schema and its major version.
constexpr std::string_view UBL_INVOICE = ":ubl:schema:xsd:Invoice-2";
constexpr std::string_view UBL_CREDIT = ":ubl:schema:xsd:CreditNote-2";

// Document type codes of credit notes (UNTDID 1001 as the European invoice model uses them).
bool credit_code(const QString& code) {
    // The codes are compared as text, so the code must already be free of white space, as text_of
    // leaves it.
    static const QStringList codes{"81", "83", "261", "262", "296", "308", "381", "396", "420", "458", "532"};
    return codes.contains(code);
}

// Line breaks and runs of spaces become one space, so a name wrapped over two lines comes out on
// one. A missing node and an empty element look the same to the callers.
QString text_of(const xmlNode* node) {
    return node ? QString::fromUtf8(text_content(node)).simplified() : QString();
}

// An amount of the document as exact decimal text with two places; empty for a missing element.
std::optional<Decimal> amount_of(const xmlNode* node) {
    const QString text = text_of(node);
    // No value lets the callers try their next source. Text that is present but does not parse
    // throws instead, which makes invoice_from_attachments pass over the whole attachment.
    if (text.isEmpty()) return std::nullopt;
    const std::optional<Decimal> value = Decimal::parse(text);
    if (!value)
        throw UserError(QStringLiteral("The invoice data holds an amount that is no number: ") + text);
    return value;
}

// If the rounding fails, the unrounded value is formatted instead; 12.5 becomes "12.50".
QString two_places(const Decimal& value) {
    return QString::fromStdString(value.quantize(2).value_or(value).to_fixed(2));
}

// "20171113" (format 102) or "2017-11-13" as ISO text; empty for anything else (a month, a week).
QString iso_date(const QString& text) {
    static const QRegularExpression compact(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    // Open at the end, unlike the compact form, so a time or zone suffix is ignored:
    // "2017-11-13+01:00" gives 2017-11-13. The check below still refuses impossible days such as
    // 2017-02-30.
    static const QRegularExpression dashed(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"));
    QRegularExpressionMatch m = compact.match(text);
    if (!m.hasMatch()) m = dashed.match(text);
    if (!m.hasMatch()) return {};
    const QString iso = m.captured(1) + '-' + m.captured(2) + '-' + m.captured(3);
    return valid_iso_date(iso) ? iso : QString();
}

// Of several amount elements, the one in the invoice currency (a document may state its tax total in the
// tax currency as well), else the first.
xmlNode* in_currency(const std::vector<xmlNode*>& nodes, const QString& currency) {
    for (xmlNode* node : nodes) {
        // An amount without a currency attribute is accepted, as is the first amount when the
        // invoice names no currency. With EUR wanted and amounts in PLN and EUR, the second is
        // returned; with PLN and USD, the first.
        const std::optional<std::string> id = attribute(node, "currencyID");
        if (!id || currency.isEmpty() || QString::fromStdString(*id) == currency) return node;
    }
    return nodes.empty() ? nullptr : nodes.front();
}

// The sum of the calculated VAT of each rate, or nullopt when the document lists no rates.
std::optional<Decimal> rate_sum(xmlNode* settlement) {
    // Stays empty until a rate has an amount, so that "no rates" differs from a VAT of zero and
    // the caller knows when to fall back.
    std::optional<Decimal> sum;
    for (xmlNode* tax : children_named(settlement, "ApplicableTradeTax")) {
        const QString type = text_of(child_named(tax, "TypeCode"));
        // A tax entry without a type is counted as VAT; one of another type is left out of the
        // sum.
        if (!type.isEmpty() && type != QLatin1String("VAT")) continue;
        if (const std::optional<Decimal> value = amount_of(child_named(tax, "CalculatedAmount")))
            sum = sum.value_or(Decimal(0)) + *value;
    }
    return sum;
}

void set_amounts(InvoiceData& data, const std::optional<Decimal>& total, const std::optional<Decimal>& vat) {
    std::optional<Decimal> t = total, v = vat;
    // A credit note states its amounts as positive numbers: what it means is money back.
    if (data.credit_note) {
        // Only amounts that are not yet negative are turned: 119.00 and 19.00 become "-119.00" and
        // "-19.00", while a stated -119.00 stays. A VAT of zero is left alone.
        if (t && !t->is_negative()) t = -*t;
        if (v && !v->is_negative() && v->sign() != 0) v = -*v;
    }
    // A missing amount leaves its field empty and does not become "0.00".
    if (t) data.total = two_places(*t);
    if (v) data.vat = two_places(*v);
}

InvoiceData read_cii(xmlNode* root, bool version1) {
    InvoiceData data;
    data.format = version1 ? QStringLiteral("CII 1.0") : QStringLiteral("CII");
    xmlNode* document = child_named(root, version1 ? "HeaderExchangedDocument" : "ExchangedDocument");
    data.number = text_of(child_named(document, "ID"));
    data.type_code = text_of(child_named(document, "TypeCode"));
    // Must be known before set_amounts runs, which takes the sign from it.
    data.credit_note = credit_code(data.type_code);
    data.date = iso_date(text_of(descend(document, {"IssueDateTime", "DateTimeString"})));

    xmlNode* transaction =
        child_named(root, version1 ? "SpecifiedSupplyChainTradeTransaction" : "SupplyChainTradeTransaction");
    xmlNode* agreement = child_named(
        transaction, version1 ? "ApplicableSupplyChainTradeAgreement" : "ApplicableHeaderTradeAgreement");
    data.seller = text_of(descend(agreement, {"SellerTradeParty", "Name"}));
    // The trading name is used only where the party has no name.
    if (data.seller.isEmpty())
        data.seller = text_of(
            descend(agreement, {"SellerTradeParty", "SpecifiedLegalOrganization", "TradingBusinessName"}));

    xmlNode* settlement = child_named(
        transaction, version1 ? "ApplicableSupplyChainTradeSettlement" : "ApplicableHeaderTradeSettlement");
    // Read before the amounts, since in_currency chooses among them by this code.
    data.currency = text_of(child_named(settlement, "InvoiceCurrencyCode"));
    xmlNode* summation =
        child_named(settlement, version1 ? "SpecifiedTradeSettlementMonetarySummation"
                                         : "SpecifiedTradeSettlementHeaderMonetarySummation");
    std::optional<Decimal> total =
        amount_of(in_currency(children_named(summation, "GrandTotalAmount"), data.currency));
    // The amount due is second choice, because prepayments lower it: an invoice of 119.00 with
    // 50.00 prepaid has 69.00 due, but its total is 119.00.
    if (!total) total = amount_of(in_currency(children_named(summation, "DuePayableAmount"), data.currency));
    // The sum of the rates comes first here; the stated tax total serves only when no rate gives
    // an amount.
    std::optional<Decimal> vat = rate_sum(settlement);
    if (!vat) vat = amount_of(in_currency(children_named(summation, "TaxTotalAmount"), data.currency));
    set_amounts(data, total, vat);
    return data;
}

InvoiceData read_ubl(xmlNode* root, bool credit) {
    InvoiceData data;
    data.format = QStringLiteral("UBL");
    data.number = text_of(child_named(root, "ID"));
    data.type_code = text_of(child_named(root, credit ? "CreditNoteTypeCode" : "InvoiceTypeCode"));
    // The root element alone settles it for a credit note, whatever its type code; an Invoice
    // document can still be one by its code.
    data.credit_note = credit || credit_code(data.type_code);
    data.date = iso_date(text_of(child_named(root, "IssueDate")));
    xmlNode* party = descend(root, {"AccountingSupplierParty", "Party"});
    data.seller = text_of(descend(party, {"PartyLegalEntity", "RegistrationName"}));
    // The registered name is preferred, and the party's ordinary name fills in for it.
    if (data.seller.isEmpty()) data.seller = text_of(descend(party, {"PartyName", "Name"}));
    data.currency = text_of(child_named(root, "DocumentCurrencyCode"));

    xmlNode* totals = child_named(root, "LegalMonetaryTotal");
    std::optional<Decimal> total = amount_of(child_named(totals, "TaxInclusiveAmount"));
    // As in read_cii, the payable amount is only the fallback for the total including tax.
    if (!total) total = amount_of(child_named(totals, "PayableAmount"));
    // The VAT: the tax total in the document currency, else the sum of its rates' subtotals.
    std::optional<Decimal> vat;
    const std::vector<xmlNode*> tax_totals = children_named(root, "TaxTotal");
    std::vector<xmlNode*> tax_amounts;
    // Only the amount directly under each tax total is collected, not those of its subtotals. One
    // of them is then chosen, not added up, since a second may state the same tax in another
    // currency.
    for (xmlNode* tax_total : tax_totals)
        if (xmlNode* amount = child_named(tax_total, "TaxAmount")) tax_amounts.push_back(amount);
    vat = amount_of(in_currency(tax_amounts, data.currency));
    // Subtotals of 19.00 and 7.00 give 26.00. Adding starts only when the chosen tax amount is
    // missing or empty, so nothing is counted twice.
    if (!vat)
        for (xmlNode* tax_total : tax_totals)
            for (xmlNode* sub : children_named(tax_total, "TaxSubtotal"))
                if (const std::optional<Decimal> value = amount_of(child_named(sub, "TaxAmount")))
                    vat = vat.value_or(Decimal(0)) + *value;
    set_amounts(data, total, vat);
    return data;
}

}  // namespace

std::optional<InvoiceData> read_invoice_xml(const std::string& bytes) {
    const XmlDocument doc =
        parse_xml(bytes, "The invoice data", XmlLimits{INVOICE_XML_MAX_BYTES, INVOICE_XML_MAX_DEPTH});
    // The size and depth limits above apply to the parsing, before any element is looked at.
    xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::string name = local_name(root);
    const std::string ns = namespace_uri(root);
    std::optional<InvoiceData> data;
    // Name and namespace must both fit, as a name like "Invoice" alone could belong to any XML. If
    // no branch fits, data stays empty and the caller learns that this is no known invoice.
    if (name == CII_ROOT && ns.find("CrossIndustryInvoice") != std::string::npos)
        data = read_cii(root, false);
    else if (name == CII1_ROOT && ns.find("CrossIndustryDocument") != std::string::npos)
        data = read_cii(root, true);
    else if (name == "Invoice" && ns.ends_with(UBL_INVOICE))
        data = read_ubl(root, false);
    else if (name == "CreditNote" && ns.ends_with(UBL_CREDIT))
        data = read_ubl(root, true);
    // An invoice without number and total is too little to go by.
    if (data && data->number.isEmpty() && data->total.isEmpty()) return std::nullopt;
    return data;
}

// The first attachment that reads as an invoice wins; later ones are not looked at.
std::optional<InvoiceData> invoice_from_attachments(const std::vector<PdfAttachment>& attachments) {
    for (const PdfAttachment& file : attachments) {
        if (file.too_large || file.bytes.empty()) continue;
        // Only XML: the first character that is not white space (after a byte-order mark) opens a tag.
        const auto start =
            file.bytes.find_first_not_of(" \t\r\n", file.bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
        // Searching backwards from position 0 can only match at the very start, so it tests for
        // the byte-order mark, whose three bytes are then skipped. Text consisting only of white
        // space finds no start and is passed over too.
        if (start == std::string::npos || file.bytes[start] != '<') continue;
        // An attachment that is broken or is some other XML must not end the search, so these two
        // errors are dropped and the next file is tried. Other exceptions pass through.
        try {
            if (std::optional<InvoiceData> data = read_invoice_xml(file.bytes)) return data;
        } catch (const FileError&) {
        } catch (const UserError&) {
        }
    }
    return std::nullopt;
}

Receipt invoice_record(const InvoiceData& data) {
    Receipt record;
    record.kind = Kind::Purchase;
    record.company = data.seller;
    record.invoice = data.number;
    record.date = data.date;
    // The same date fills both fields: the record's general date and the date of the invoice
    // itself.
    record.invoice_date = data.date;
    record.total = data.total;
    record.vat = data.vat;
    QStringList notes;
    // At most one of the two notes is given, as a credit note's total is normally negative as
    // well.
    if (data.credit_note)
        notes << QStringLiteral(
            "This is a credit note: its amounts are negative. Decide whether it belongs in "
            "a packet, or ignore it.");
    else if (data.total.startsWith('-'))
        notes << QStringLiteral(
            "The invoice's total is negative. Decide whether it belongs in a packet, or "
            "ignore it.");
    // The amounts are taken over unconverted, so a foreign currency is only announced in a note.
    // An invoice that names no currency gets none.
    if (!data.currency.isEmpty() && data.currency != QLatin1String("EUR"))
        notes << QStringLiteral("The invoice is in %1, not in euros: enter its amounts in euros.")
                     .arg(data.currency);
    record.notes = notes.join('\n');
    // High confidence needs all five fields; a single empty one, such as the VAT, makes it low.
    const bool complete = !record.company.isEmpty() && !record.invoice.isEmpty() && !record.date.isEmpty() &&
                          !record.total.isEmpty() && !record.vat.isEmpty();
    record.confidence = complete ? QStringLiteral("high") : QStringLiteral("low");
    return record;
}

void compare_visible(Receipt& record, const QString& visible_total, const QString& visible_vat) {
    QStringList differences;
    // Only two readable amounts can differ; a missing or unreadable one raises no doubt. Data of
    // -119.00 agrees with a visible 119.00, whereas 119.00 against 100.00 is reported.
    const auto differs = [](const QString& data, const QString& visible) {
        if (data.isEmpty() || visible.isEmpty()) return false;
        const std::optional<Decimal> a = parse_money(data), b = parse_money(visible);
        // The pages may show a credit note's amounts without their sign.
        return a && b && *a != *b && *a != -*b;
    };
    if (differs(record.total, visible_total))
        differences << QStringLiteral("total %1, its pages show %2").arg(record.total, visible_total);
    if (differs(record.vat, visible_vat))
        differences << QStringLiteral("VAT %1, its pages show %2").arg(record.vat, visible_vat);
    if (differences.isEmpty()) return;
    const QString note = QStringLiteral("The invoice data embedded in the PDF gives ") +
                         differences.join(QStringLiteral("; ")) + QStringLiteral(". Check which is right.");
    // The values from the data stay in the record. The mismatch shows only in the note, added
    // after existing notes, and in the lowered confidence.
    record.notes = record.notes.isEmpty() ? note : record.notes + '\n' + note;
    record.confidence = QStringLiteral("low");
}

}  // namespace pellory

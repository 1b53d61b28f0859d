/*
 * Runs small invoices held in memory through read_invoice_xml and compares each extracted field
 * with a fixed string, then passes the result to invoice_record to see how a credit note turns out
 * as a Receipt. The second test separates two outcomes of bad input: XML that is no known invoice
 * gives an empty optional, while XML that breaks a limit or declares an entity throws FileError.
 * It ends with invoice_from_attachments, which has to get past such failures to reach a usable
 * attachment.
 */
#include "reading/invoice_data.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "reading/invoice_samples.h"

namespace pellory {
namespace {

TEST(InvoiceData, EachKindOfStructuredInvoiceGivesItsFields) {
    const struct {
        const char* label;
        std::string xml;
        const char* format;
        const char* seller;
        const char* number;
        const char* date;
        const char* total;
        const char* vat;
        bool credit;
    } cases[] = {
        {"smallest profile", test::minimum_invoice(), "CII", "Au bon moulin SARL", "FA-2024-0010",
         "2024-11-03", "671.15", "46.25", false},
        {"two rates", test::en16931_invoice(), "CII", "Lieferant GmbH", "471102", "2024-11-03", "529.87",
         "56.87", false},
        {"credit note by type code", test::en16931_invoice("381"), "CII", "Lieferant GmbH", "471102",
         "2024-11-03", "-529.87", "-56.87", true},
        {"older form", test::zugferd1_invoice(), "CII 1.0", "Seller Inc.", "20131122-42", "2014-11-08",
         "119.00", "19.00", false},
        {"UBL invoice", test::ubl_document(false), "UBL", "Example Seller AS", "UBL-77", "2024-11-03",
         "124.00", "24.00", false},
        {"UBL credit note", test::ubl_document(true), "UBL", "Example Seller AS", "UBL-77", "2024-11-03",
         "-124.00", "-24.00", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<InvoiceData> data = read_invoice_xml(c.xml);
        // Stops here on an empty result, because the lines below dereference the optional.
        ASSERT_TRUE(data);
        EXPECT_EQ(data->format, c.format);
        EXPECT_EQ(data->seller, c.seller);
        EXPECT_EQ(data->number, c.number);
        EXPECT_EQ(data->date, c.date);
        // Amounts are compared as text, so the sign, the dot and the two decimals are part of the
        // expectation.
        EXPECT_EQ(data->total, c.total);
        EXPECT_EQ(data->vat, c.vat);
        EXPECT_EQ(data->currency, "EUR");
        EXPECT_EQ(data->credit_note, c.credit);

        // A credit note is never filed silently: its note asks for a decision and it cannot be confirmed.
        const Receipt record = invoice_record(*data);
        EXPECT_EQ(record.notes.contains("credit note"), c.credit) << record.notes.toStdString();
        // A credit note's total is negative, such as -529.87, and so trips the check for a
        // positive total. The message is matched word for word, so rewording it makes the credit
        // note cases fail.
        EXPECT_EQ(
            record.problems().contains("Total must be positive; VAT must be between zero and the total."),
            c.credit);
    }
}

TEST(InvoiceData, OtherXmlIsNoInvoiceAndHostileXmlIsRefused) {
    EXPECT_FALSE(read_invoice_xml("<order><ID>1</ID></order>"));
    // The root is called Invoice but lies in a foreign namespace, so the element name alone must
    // not be enough.
    EXPECT_FALSE(read_invoice_xml("<Invoice xmlns=\"urn:example:other\"><ID>1</ID></Invoice>"));
    const std::string body = test::minimum_invoice().substr(test::minimum_invoice().find('\n') + 1);
    const std::string entity = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + body;
    EXPECT_THROW(read_invoice_xml(entity), FileError);
    std::string nesting;
    // Builds exactly the permitted number of levels. They are then inserted inside the seller
    // element, and the elements already open around it push the depth over the limit.
    for (int k = 0; k < INVOICE_XML_MAX_DEPTH; ++k)
        nesting = "<x>" + nesting + "</x>";
    std::string deep = body;
    deep.insert(deep.find("</ram:SellerTradeParty>"), nesting);
    EXPECT_THROW(read_invoice_xml(deep), FileError);
    // The two tags add seven bytes to a text that already fills the limit. The XML is well formed,
    // so its size is the only ground for refusal.
    EXPECT_THROW(read_invoice_xml("<r>" + std::string(INVOICE_XML_MAX_BYTES, 'x') + "</r>"), FileError);

    // Of a PDF's attachments the first structured invoice counts; what is refused or no XML is passed over.
    std::vector<PdfAttachment> files = {{"a.xml", entity, false},
                                        {"b.pdf", "%PDF-1.4", false},
                                        {"c.xml", "", true},
                                        {"factur-x.xml", "\xEF\xBB\xBF" + test::en16931_invoice(), false}};
    // The first entry is built from the minimum invoice, whose total is 671.15, so 529.87 shows
    // that the last entry was taken. That entry starts with a UTF-8 byte order mark, which must
    // not stop it from being read.
    const std::optional<InvoiceData> data = invoice_from_attachments(files);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->total, "529.87");
}

}  // namespace
}  // namespace pellory

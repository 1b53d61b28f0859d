#include "reading/pdf_invoice.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

#include "io/pdf_writer.h"
#include "reading/importer.h"
#include "reading/invoice_samples.h"
#include "reading/statement_reading.h"
#include "support/hybrid_pdf.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace pellory {
namespace {

using test::Attach;

// Runs one table of cases through a single importer, varying the XML form, the number of pages and
// the way the file is attached. With Attach::Both the same XML is referenced from the catalog and
// from an annotation, and still only one record may result.
TEST(PdfInvoice, HybridInvoicesAreReadFromTheirDataAsOneRecordWithAllPages) {
    test::TempDir dir;
    const QStringList german = {"Lieferant GmbH", "Rechnung 471102", "Rechnungsdatum 03.11.2024"};
    // A tab in a page line starts a new column 200 pt further right, so label and amount are
    // separate pieces of text, as in a real invoice table. The VAT of the two-rate case is the sum
    // of its rates: 19.25 + 37.62 = 56.87.
    const struct {
        const char* label;
        std::vector<QStringList> pages;
        std::string xml;
        Attach attach;
        const char* company;
        const char* invoice;
        const char* total;
        const char* vat;
        const char* note;  // a part of the notes, or "" for none
    } cases[] = {
        {"smallest profile",
         {{"Au bon moulin SARL", "Facture n° FA-2024-0010", "Date de facture : 03/11/2024",
           "Total TTC\t671,15 €", "TVA\t46,25 €"}},
         test::minimum_invoice(),
         Attach::NameTree,
         "Au bon moulin SARL",
         "FA-2024-0010",
         "671.15",
         "46.25",
         ""},
        {"two pages, two rates",
         {german, {"MwSt 7 %\t19,25", "MwSt 19 %\t37,62", "Gesamtbetrag\t529,87 EUR"}},
         test::en16931_invoice(),
         Attach::NameTree,
         "Lieferant GmbH",
         "471102",
         "529.87",
         "56.87",
         ""},
        {"older form in an annotation",
         {{"Seller Inc.", "Invoice No. 20131122-42", "Total amount\t119.00 EUR"}},
         test::zugferd1_invoice(),
         Attach::Annotation,
         "Seller Inc.",
         "20131122-42",
         "119.00",
         "19.00",
         ""},
        {"UBL",
         {{"Example Seller AS", "Arve nr UBL-77", "Kokku koos KM\t124,00"}},
         test::ubl_document(false),
         Attach::Both,
         "Example Seller AS",
         "UBL-77",
         "124.00",
         "24.00",
         ""},
        {"credit note",
         {{"Example Seller AS", "Kreeditarve UBL-77", "Kokku\t124,00"}},
         test::ubl_document(true),
         Attach::NameTree,
         "Example Seller AS",
         "UBL-77",
         "-124.00",
         "-24.00",
         "This is a credit note"},
        {"pages that disagree",
         {german, {"MwSt 7 %\t19,25", "MwSt 19 %\t37,62", "Gesamtbetrag\t530,00 EUR"}},
         test::en16931_invoice(),
         Attach::NameTree,
         "Lieferant GmbH",
         "471102",
         "529.87",
         "56.87",
         "The invoice data embedded in the PDF gives total 529.87, its pages show 530.00. Check which is "
         "right."},
    };
    Importer importer(dir / ".pellory/images", "OCR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = dir / "invoice.pdf";
        // Each case overwrites the same invoice.pdf, so the expected source name stays the same
        // while the contents change.
        test::write_hybrid_pdf(path, c.pages, {{"factur-x.xml", c.xml}}, c.attach);
        EXPECT_TRUE(reads_locally(path));
        const std::vector<Receipt> records = importer.file(path);
        // Guards the access to records[0]. A failure here leaves the whole test, so later cases do
        // not run.
        ASSERT_EQ(records.size(), 1u);
        const Receipt& r = records[0];
        EXPECT_EQ(r.kind, Kind::Purchase);
        EXPECT_EQ(r.company, c.company);
        EXPECT_EQ(r.invoice, c.invoice);
        // The table has no date column: the invoice numbered 20131122-42 is the one case with
        // another date. Converting to std::string makes this compare text rather than pointers.
        EXPECT_EQ(r.date, std::string(c.invoice) == "20131122-42" ? "2014-11-08" : "2024-11-03");
        // Where data and pages differ, the data wins: the last case prints 530.00 but the record
        // keeps 529.87, and the note names both amounts.
        EXPECT_EQ(r.total, c.total);
        EXPECT_EQ(r.vat, c.vat);
        EXPECT_EQ(r.source, "invoice.pdf");
        EXPECT_EQ(r.page, 1);
        // The first page is held in r.image and only the following ones in r.images, so two pages
        // give 1 and a single page gives 0.
        EXPECT_EQ(r.images.size(), static_cast<qsizetype>(c.pages.size() - 1));
        EXPECT_TRUE(fs::exists(r.image.toStdString()));
        // An empty string is contained in any text, so cases without a note need their own check
        // that the notes are empty.
        if (*c.note)
            EXPECT_TRUE(r.notes.contains(c.note)) << r.notes.toStdString();
        else
            EXPECT_TRUE(r.notes.isEmpty()) << r.notes.toStdString();
    }
    importer.close();
}

// A page without an invoice number continues the invoice before it, and a page with a different
// number opens a new record.
TEST(PdfInvoice, TextInvoicesKeepTheirPagesTogetherAndAnotherNumberStartsANewOne) {
    test::TempDir dir;
    const fs::path path = dir / "invoices.pdf";
    const QStringList first = {"Beispiel Handel GmbH - Hauptstraße 1 - 10115 Berlin", "Rechnungsnr.: RE-1001",
                               "Rechnungsdatum: 3. November 2024", "Artikel 1\t100,00", "Artikel 2\t100,00"};
    // Has no invoice number or date of its own but carries the VAT and the total, 200.00 + 38.00 =
    // 238.00, so the first record is complete only if both pages are joined.
    const QStringList carried = {"Beispiel Handel GmbH", "Seite 2", "Zwischensumme\t200,00",
                                 "MwSt 19 %\t38,00", "Gesamtbetrag\t238,00 EUR"};
    const QStringList second = {"Beispiel Handel GmbH",
                                "Rechnungsnr.: RE-1002",
                                "Rechnungsdatum: 04.11.2024",
                                "Artikel 3 mit einer längeren Beschreibung",
                                "MwSt 19 %\t1,90",
                                "Gesamtbetrag\t11,90 EUR"};
    // No files are embedded, so every field has to come from the page text.
    test::write_hybrid_pdf(path, {first, carried, second}, {});
    EXPECT_TRUE(reads_locally(path));
    Importer importer(dir / ".pellory/images", "OCR");
    const std::vector<Receipt> records = importer.file(path);
    importer.close();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].invoice, "RE-1001");
    EXPECT_EQ(records[0].company, "Beispiel Handel GmbH");
    EXPECT_EQ(records[0].date, "2024-11-03");
    EXPECT_EQ(records[0].total, "238.00");
    EXPECT_EQ(records[0].vat, "38.00");
    EXPECT_EQ(records[0].images.size(), 1);
    EXPECT_TRUE(records[0].notes.contains(CONTINUATION_NOTE));
    EXPECT_EQ(records[1].invoice, "RE-1002");
    // Pages count from 1 within the PDF: the first invoice takes pages 1 and 2, so the second
    // starts on page 3.
    EXPECT_EQ(records[1].page, 3);
    EXPECT_EQ(records[1].total, "11.90");
    EXPECT_EQ(records[1].date, "2024-11-04");
}

// Fine print about an account and a statement period does not make a bank statement of an invoice whose
// number stands in a column of its own beside the label; an invoice for a billing period takes the labelled
// fields its own reading left empty.
TEST(PdfInvoice, AnInvoiceWithStatementWordsIsStillAnInvoice) {
    test::TempDir dir;
    const fs::path path = dir / "invoice.pdf";
    test::write_hybrid_pdf(
        path,
        {{"Example Cloud Services Invoice", "Account number:\t296664039561", "Invoice Number:\t42183017",
          "Invoice Date:\tAugust 3 , 2014", "Credits\t$0.00", "Total for this invoice\t$4.11",
          "This invoice is for the billing period July 1 - July 31 , 2014",
          "Charges for this statement period may differ from the charges shown on this page.",
          "All services are sold by Example Cloud Services, Inc."}},
        {});
    EXPECT_TRUE(reads_locally(path));
    Importer importer(dir / ".pellory/images", "OCR");
    const std::vector<Receipt> records = importer.file(path);
    importer.close();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, Kind::Purchase);
    EXPECT_EQ(records[0].invoice, "42183017");
    // The full name with "Inc." appears only in the sentence at the foot of the page, not in the
    // heading.
    EXPECT_EQ(records[0].company, "Example Cloud Services, Inc.");
    EXPECT_EQ(records[0].date, "2014-08-03");
    EXPECT_EQ(records[0].total, "4.11");
}

// The company footer pasted into the invoice as a picture, the text layer naming no seller: the picture is
// recognised for it. So is the head of a page whose letterhead is part of a picture covering the page. A
// picture without a legal name gives none.
TEST(PdfInvoice, ASellerPrintedOnlyAsAPictureIsRecognised) {
    // `whole_page`: the picture covers the page and carries the name at its head; else it is a footer strip.
    const auto write = [](const fs::path& path, const QString& name, bool whole_page) {
        QImage picture(whole_page ? QSize(1240, 1754) : QSize(900, 120), QImage::Format_RGB888);
        picture.fill(Qt::white);
        {
            QPainter painter(&picture);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(44);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(whole_page ? QRect(100, 40, 1000, 80) : picture.rect(),
                             Qt::AlignLeft | Qt::AlignVCenter, name);
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 95);
        register_font_file("Test Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        PdfWriter pdf(QString::fromStdString(path.string()));
        if (whole_page)
            pdf.draw_jpeg(jpeg, 0, 0, pdf.width(), pdf.height());
        else
            pdf.draw_jpeg(jpeg, 60, 60, 360, 48);
        pdf.set_font("Test Sans", 10);
        const QStringList lines = {"Factuuradres",    "Klant Voorbeeld",     "Factuur datum 3-2-2025",
                                   "Factuur VB-2001", "Onderhoudsset 49,99", "Factuur totaal EUR 49,99",
                                   "BTW 21 % 8,68"};
        for (int i = 0; i < lines.size(); ++i)
            pdf.draw_text(60, pdf.height() - 200 - 16 * i, lines[i]);
        pdf.finish();
    };
    test::TempDir dir;
    write(dir / "footer.pdf", QStringLiteral("Voorbeeld Nederland B.V."), false);
    write(dir / "letterhead.pdf", QStringLiteral("Voorbeeld Nederland B.V."), true);
    write(dir / "logo.pdf", QStringLiteral("Voorbeeld"), false);
    const auto company = [&dir](const char* name) {
        const std::optional<PdfInvoiceReading> reading =
            read_pdf_invoice(dir / name, dir / "cache", "", {}, {});
        EXPECT_TRUE(reading && reading->records.size() == 1) << name;
        return reading && !reading->records.empty() ? reading->records.front() : Receipt{};
    };
    const Receipt footer = company("footer.pdf");
    EXPECT_EQ(footer.company, "Voorbeeld Nederland B.V.");
    EXPECT_EQ(footer.total, "49.99");
    EXPECT_EQ(company("letterhead.pdf").company, "Voorbeeld Nederland B.V.");
    EXPECT_EQ(company("logo.pdf").company, "");
}

TEST(PdfInvoice, AiModeReadsEmbeddedDataWithoutAskingTheProvider) {
    test::TempDir dir;
    const fs::path path = dir / "hybrid.pdf";
    test::write_hybrid_pdf(path, {{"Lieferant GmbH", "Rechnung 471102", "Gesamtbetrag\t529,87 EUR"}},
                           {{"factur-x.xml", test::en16931_invoice()}});
    // Nothing listens on the provider's address: a request would fail the read.
    Importer importer(dir / ".pellory/images", "AI", "sk-test", "gpt-5.4", "", {},
                      Json{{"openai_api_base", "http://127.0.0.1:9"}});
    // Stores the answer "not a statement" for this file in advance, so that screening can use it
    // instead of working it out.
    importer.statements().remember(path, false);
    const std::vector<Receipt> records = importer.file(path);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].total, "529.87");
    // The page text does not mention VAT, so this amount shows that the embedded data was read.
    EXPECT_EQ(records[0].vat, "56.87");
}

TEST(PdfInvoice, TheEstimateCountsInvoicesReadLocallyAsFree) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    test::write_hybrid_pdf(
        folder / "hybrid.pdf",
        {{"Lieferant GmbH, Lieferantenstraße 20, 80333 München", "Rechnung 471102 vom 3. November 2024"},
         {"Seite 2 der Rechnung 471102 der Lieferant GmbH, Lieferantenstraße 20, 80333 München"}},
        {{"factur-x.xml", test::en16931_invoice()}});
    test::write_hybrid_pdf(folder / "text.pdf",
                           {{"Beispiel Handel GmbH - Hauptstraße 1 - 10115 Berlin", "Rechnungsnr.: RE-1001",
                             "Rechnungsdatum: 03.11.2024", "Gesamtbetrag\t238,00 EUR"}},
                           {});
    // The folder holds a hybrid PDF of two pages and a text PDF of one, hence 2 files and 3 pages.
    const FolderInspection inspection = inspect_folder(folder);
    EXPECT_EQ(inspection.files, 2);
    EXPECT_EQ(inspection.pages, 3);
    // Pages read locally add no image sizes to the estimate, and here the local counts equal the
    // full counts.
    EXPECT_TRUE(inspection.sizes.empty());
    EXPECT_EQ(inspection.local_files, 2);
    EXPECT_EQ(inspection.local_pages, 3);
}

}  // namespace
}  // namespace pellory

/*
 * Tests turning a completed packet back into an editable revision, from its archive or, without
 * one, from the workbook and PDFs themselves. write_packet produces a real form and PDFs, and the
 * recovery tests compare what recover_legacy finds with the receipts that went in.
 * prepare_revision fills a PacketStore, which a later store on the same workbook resumes. Word
 * recognition on bank pages is replaced through ReaderScope, which must stay alive while a test
 * recovers. Other tests cover matching a session's purchases to their forms and which settings an
 * archive may change.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank_groups.h"
#include "io/image.h"
#include "io/zip.h"
#include "output/bank_pdf.h"
#include "output/evidence_pdf.h"
#include "output/packets.h"
#include "output/revision.h"
#include "output/workbook.h"
#include "support/test_support.h"

using namespace pellory;
using pellory::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The number 1 in this name decides the companions, so the expected sources below are
// Invoices1.pdf and BankStatement1.pdf.
const char* FORM = "EE-Tamm-VAT-JULY2026-VAT-Form1.xlsx";

// The size matters more than the colour: the tests give their pictures different sizes and use
// them to tell which one came back out of a PDF.
QString picture(const fs::path& path, int width, int height, Qt::GlobalColor color) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(color);
    save_png(image, path_text(path));
    return path_text(path);
}

// A file that cannot be read gives a null QImage, whose size is 0 by 0, so a lost picture shows up
// as a size mismatch.
QSize size_of(const QString& path) {
    return QImage(path).size();
}

// A minimal workbook: the given sheet rows, shared strings and workbookPr attributes.
void small_workbook(const fs::path& path, const std::string& rows, const std::string& shared = "",
                    const std::string& workbook_pr = "") {
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    ZipWriter zip(path);
    // The list of sheets stays empty, and workbook_values still finds the cells in sheet1.xml
    // below. An empty workbook_pr leaves the date system undeclared.
    zip.add("xl/workbook.xml", "<workbook " + ns + "><workbookPr " + workbook_pr + "/><sheets/></workbook>");
    // Without shared strings the member is left out altogether, so a caller that uses t="s" cells
    // has to pass some.
    if (!shared.empty()) zip.add("xl/sharedStrings.xml", "<sst " + ns + ">" + shared + "</sst>");
    zip.add("xl/worksheets/sheet1.xml",
            "<worksheet " + ns + "><sheetData>" + rows + "</sheetData></worksheet>");
    zip.close();
}

// No words at all: the parser finds no rows.
std::vector<Word> no_words(const QImage&) {
    return {};
}

// Coordinates are fractions of the page. The box is 0.009 wide per character and 0.012 high:
// "02.07.2026" at x 0.05, y 0.30 has 10 characters and reaches to x 0.14, y 0.312.
Word word(double x, double y, const QString& text) {
    return {text, Box{x, y, x + 0.009 * text.size(), y + 0.012}};
}

// A statement header and one transaction row at y = 0.30: "02.07.2026 Alpha 10.00".
std::vector<Word> one_row(const QImage&) {
    // The same words come back whatever the image shows. The order counts as well: the currency is
    // at index 2, which the USD test below replaces.
    return {word(0.05, 0.05, "Account"),    word(0.15, 0.05, "statement"), word(0.27, 0.05, "EUR"),
            word(0.05, 0.20, "Date"),       word(0.20, 0.20, "Details"),   word(0.70, 0.20, "Amount"),
            word(0.05, 0.30, "02.07.2026"), word(0.20, 0.30, "Alpha"),     word(0.70, 0.30, "10.00")};
}

// Installs a word reader for a scope. The destructor puts back an empty reader, so a failed ASSERT
// or an exception cannot leave the fake one in place for later tests. It does not restore an
// earlier reader, so two of these must not be nested.
struct ReaderScope {
    explicit ReaderScope(ImageWords reader) { set_bank_word_reader(std::move(reader)); }
    ~ReaderScope() { set_bank_word_reader({}); }
};

Json profile() {
    return Json{{"country", "EE"},          {"last_name", "Tamm"},
                {"applicant", "Mari Tamm"}, {"service_card", "SC-12345"},
                {"receiver", "Tax Board"},  {"bank", "EE001234"}};
}

// A completed packet written by the real writers: a card-paired purchase with one invoice and one card
// continuation page, two purchases paid from one approved statement page (rows at 0.30 and 0.50) and an
// exempt purchase. No archive.
struct Packet {
    // The purchases in form order. all holds copies of them followed by their evidence, and
    // records refer to one another by id and not by pointer, so a Packet can be copied and
    // returned freely.
    std::vector<Receipt> group;
    std::vector<Receipt> all;
    fs::path workbook;
};

// Builds the records first, pairs them by id, approves the statement and then writes the three
// files. The pairing has to be complete before the approval and the writers, which work from group
// and all together.
Packet write_packet(const fs::path& work) {
    const fs::path images = work / "pictures";
    fs::create_directories(images);
    Packet packet;
    // The width and height differ for every purchase, so a recovered page can be traced to its
    // purchase by size. image and original are the same file, and the company name becomes part of
    // the file name.
    auto purchase = [&](const QString& company, const QString& total, const QString& day, int w, int h) {
        Receipt p;
        p.company = company;
        p.invoice = "INV-" + company;
        p.date = day;
        p.total = total;
        p.vat = "1.00";
        p.image = p.original = picture(images / (company.toStdString() + ".png"), w, h, Qt::lightGray);
        return p;
    };
    Receipt card;
    card.kind = Kind::Card;
    card.image = picture(images / "card.png", 120, 200, Qt::yellow);
    card.images = {picture(images / "card2.png", 130, 90, Qt::cyan)};
    Receipt carded = purchase("Carded", "25.50", "2026-07-01", 300, 400);
    carded.images = {picture(images / "more.png", 310, 410, Qt::gray)};
    carded.pairing = Pairing::Paired;
    carded.pair_id = card.id;

    Receipt statement;
    statement.kind = Kind::Statement;
    statement.image = picture(images / "statement.png", 600, 800, Qt::white);
    std::vector<Receipt> rows;
    // A row box starts 0.005 above its row: 0.295 gives 0.295 to 0.325, which encloses the words
    // one_row places from 0.30 to 0.312. The second box, 0.495 to 0.525, has its middle at 0.51
    // and no words from one_row in it.
    for (double y : {0.295, 0.495}) {
        Receipt t;
        t.kind = Kind::Bank;
        t.statement_id = statement.id;
        t.image = statement.image;
        t.row_box = {0.05, y, 0.95, y + 0.03};
        t.total = "10.00";
        t.date = "2026-07-02";
        rows.push_back(t);
    }
    Receipt alpha = purchase("Alpha", "10.00", "2026-07-02", 200, 260);
    alpha.pairing = Pairing::Paired;
    alpha.pair_id = rows[0].id;
    Receipt beta = purchase("Beta", "10.00", "2026-07-02", 210, 270);
    beta.pairing = Pairing::Paired;
    beta.pair_id = rows[1].id;
    Receipt exempt = purchase("Exempt", "3.20", "2026-07-31", 150, 150);
    exempt.pairing = Pairing::Exempt;

    packet.group = {carded, alpha, beta, exempt};
    // The statement has to stay last, because the approval below reaches it through back().
    packet.all = {carded, alpha, beta, exempt, card, rows[0], rows[1], statement};
    auto groups = bank_groups(packet.group, packet.all);
    // The signature is computed from the statement and the matches on it, so this comes after the
    // pairing. A change to either of them afterwards would call for a new signature.
    packet.all.back().redaction_reviews = {review_signature(packet.all.back(), groups.at(0).matches)};

    const fs::path out = work / "output";
    fs::create_directories(out);
    packet.workbook = out / FORM;
    // Taking the PDF names from companions puts them where recover_legacy looks for them later.
    const auto family = companions(packet.workbook);
    fill_workbook(asset_path("vat-template.xlsx"), packet.workbook, packet.group, profile());
    create_pdf(path_text(family[1]), packet.group, packet.all);
    create_bank_pdf(path_text(family[2]), packet.group, packet.all, FORM);
    return packet;
}

// The pointer leads into the given vector and is valid only while that vector lives and is not
// changed. An unknown id gives nullptr, so callers check before they dereference.
const Receipt* by_id(const std::vector<Receipt>& records, const QString& id) {
    for (const Receipt& r : records)
        if (r.id == id) return &r;
    return nullptr;
}

}  // namespace

// The row has one cell for each way a value can be stored. B22 points at shared string 1, whose
// runs "Ri" and "ch " join with the trailing space kept; H22 points at string 0; C22 joins its
// inline runs; G22 gives the stored result 25 and not its formula. F22 has no value but still gets
// an entry.
TEST(Revision, WorkbookValuesResolveStringsAndTheDateSystem) {
    TempDir dir;
    const std::string shared =
        "<si><t>Plain</t></si><si><r><t>Ri</t></r><r><t xml:space=\"preserve\">ch </t></r></si>";
    const std::string rows =
        "<row r=\"22\"><c r=\"A22\"><v>1</v></c><c r=\"B22\" t=\"s\"><v>1</v></c>"
        "<c r=\"C22\" t=\"inlineStr\"><is><r><t>IN</t></r><r><t>V-7</t></r></is></c>"
        "<c r=\"D22\" s=\"3\"><v>45474</v></c><c r=\"E22\"><v>12.5</v></c><c r=\"F22\"/>"
        "<c r=\"G22\"><f>E22*2</f><v>25</v></c><c r=\"H22\" t=\"s\"><v>0</v></c></row>";
    // The origin is day 0 of the date serials. D22 stays the raw number 45474 in all cases, and
    // the origin decides its date: 2024-07-01 counted from 1899-12-30, but 2028-07-02 counted from
    // 1904-01-01. Both "1" and "true" have to count as set.
    const struct {
        std::string workbook_pr;
        QDate origin;
    } cases[] = {{"", QDate(1899, 12, 30)},
                 {"date1904=\"0\"", QDate(1899, 12, 30)},
                 {"date1904=\"1\"", QDate(1904, 1, 1)},
                 {"date1904=\"true\"", QDate(1904, 1, 1)}};
    for (const auto& c : cases) {
        const fs::path path = dir / "book.xlsx";
        small_workbook(path, rows, shared, c.workbook_pr);
        const auto [values, origin] = workbook_values(path);
        EXPECT_EQ(origin, c.origin) << c.workbook_pr;
        EXPECT_EQ(values.at("A22"), "1");
        EXPECT_EQ(values.at("B22"), "Rich ");
        EXPECT_EQ(values.at("C22"), "INV-7");
        EXPECT_EQ(values.at("D22"), "45474");
        EXPECT_EQ(values.at("E22"), "12.5");
        EXPECT_EQ(values.at("F22"), "");
        EXPECT_EQ(values.at("G22"), "25");
        EXPECT_EQ(values.at("H22"), "Plain");
    }
    EXPECT_THROW(workbook_values(dir / "missing.xlsx"), FileError);
}

// Compares recovered records with the receipts the files were made from. The fake reader finds the
// row at 0.30 and not the one at 0.50, so one bank transaction is parsed and the other has to be
// made up from its number on the page.
TEST(Revision, RecoversAPacketWithoutArchiveFromItsFiles) {
    TempDir dir;
    const Packet packet = write_packet(dir / "work");
    ReaderScope reader(one_row);
    std::vector<QString> progress;
    const auto [records, recovered_profile] = recover_legacy(
        packet.workbook, dir / "cache", [&](const QString& text) { progress.push_back(text); });

    EXPECT_EQ(recovered_profile, profile());
    // Six pages for seven pictures: Carded and its card slip share page 1, the invoice
    // continuation is page 2, the card continuation page 3, and Alpha, Beta and Exempt take pages
    // 4 to 6.
    EXPECT_EQ(progress.front(), "Recovering invoice page 1 of 6…");
    EXPECT_EQ(progress.back(), "Recovering bank page 1 of 1 locally…");

    // Purchases in form order with their amounts, then the card slip, then the statement and its rows.
    ASSERT_EQ(records.size(), 4u + 1u + 1u + 2u);
    // Recovered purchases have new records, so they are compared by position and content and not
    // by id. Equal picture sizes show that the pictures come back at their full resolution. The
    // origin is Manual for all four, the exempt one included.
    for (int i = 0; i < 4; ++i) {
        const Receipt& got = records[i];
        const Receipt& want = packet.group[i];
        SCOPED_TRACE(want.company.toStdString());
        EXPECT_EQ(got.kind, Kind::Purchase);
        EXPECT_EQ(got.company, want.company);
        EXPECT_EQ(got.invoice, want.invoice);
        EXPECT_EQ(got.date, want.date);
        EXPECT_EQ(got.total, want.total);
        EXPECT_EQ(got.vat, want.vat);
        EXPECT_EQ(got.pair_origin, PairOrigin::Manual);
        EXPECT_EQ(got.notes, RECOVERED_NOTE);
        EXPECT_EQ(size_of(got.image), size_of(want.image));
        EXPECT_EQ(got.original, got.image);
        EXPECT_EQ(got.source, "EE-Tamm-VAT-JULY2026-Invoices1.pdf");
        // ASSERT guards the inner loop, which indexes both lists by the same k.
        ASSERT_EQ(got.images.size(), want.images.size());
        for (int k = 0; k < got.images.size(); ++k)
            EXPECT_EQ(size_of(got.images[k]), size_of(want.images[k]));
    }
    EXPECT_EQ(records[0].page, 1);
    EXPECT_EQ(records[1].page, 4);  // after the invoice and card continuation pages

    // Index 4 follows from the order checked above: four purchases, then the card, then the
    // statement at index 5.
    const Receipt& card = records[4];
    EXPECT_EQ(card.kind, Kind::Card);
    EXPECT_EQ(records[0].pairing, Pairing::Paired);
    EXPECT_EQ(records[0].pair_id, card.id);
    EXPECT_EQ(size_of(card.image), QSize(120, 200));
    ASSERT_EQ(card.images.size(), 1);
    EXPECT_EQ(size_of(card.images[0]), QSize(130, 90));
    EXPECT_EQ(records[3].pairing, Pairing::Exempt);

    const Receipt& statement = records[5];
    EXPECT_EQ(statement.kind, Kind::Statement);
    EXPECT_EQ(size_of(statement.image), QSize(600, 800));
    EXPECT_EQ(statement.original, statement.image);
    EXPECT_EQ(statement.source, "EE-Tamm-VAT-JULY2026-BankStatement1.pdf");
    EXPECT_EQ(statement.notes, RECOVERED_BANK_NOTE);

    // Alpha's row was parsed; Beta's number points at a row the parser did not find: a blank transaction
    // 0.03 high around the number's position.
    const Receipt* alpha = by_id(records, records[1].pair_id);
    const Receipt* beta = by_id(records, records[2].pair_id);
    ASSERT_TRUE(alpha && beta);
    EXPECT_EQ(records[1].pairing, Pairing::Paired);
    EXPECT_EQ(records[2].pairing, Pairing::Paired);
    EXPECT_EQ(alpha->kind, Kind::Bank);
    EXPECT_EQ(alpha->company, "Alpha");
    EXPECT_EQ(alpha->total, "10.00");
    EXPECT_EQ(alpha->statement_id, statement.id);
    EXPECT_EQ(alpha->source, statement.source);
    EXPECT_EQ(beta->kind, Kind::Bank);
    EXPECT_EQ(beta->notes, BLANK_TRANSACTION_NOTE);
    EXPECT_EQ(beta->statement_id, statement.id);
    // A made-up transaction uses the picture of its statement and has no total, since nothing was
    // read for it.
    EXPECT_EQ(beta->image, statement.image);
    EXPECT_TRUE(beta->total.isEmpty());
    ASSERT_EQ(beta->row_box.size(), 4u);
    EXPECT_NEAR(beta->row_box[3] - beta->row_box[1], 0.03, 1e-9);
    // The original row box ran from 0.495 to 0.525, so its middle is 0.51. The recovered middle
    // comes from the printed number, hence the tolerance of 0.006, while the height is fixed at
    // 0.03.
    EXPECT_NEAR((beta->row_box[1] + beta->row_box[3]) / 2, 0.51, 0.006);
}

// Spoils one part of a complete packet at a time and checks the exact message. The reader finds no
// words, so no result here depends on parsed bank rows.
TEST(Revision, RecoveryFailuresNameTheProblem) {
    TempDir dir;
    const Packet packet = write_packet(dir / "work");
    const auto family = companions(packet.workbook);
    ReaderScope reader(no_words);
    // Returns the text "no error" when recovery succeeds, so a missing failure shows up as a plain
    // mismatch. An exception other than UserError is not caught and fails the test.
    auto message = [&](const fs::path& workbook) -> std::string {
        try {
            recover_legacy(workbook, dir / "cache");
        } catch (const UserError& e) {
            return e.what();
        }
        return "no error";
    };

    // The bank PDF moved away.
    fs::rename(family[2], dir / "moved.pdf");
    EXPECT_EQ(message(packet.workbook),
              "The matching BankStatement PDF is missing. Restore it beside the form first.");
    // Put back so that the cases below fail for their own reason and not for the missing PDF.
    fs::rename(dir / "moved.pdf", family[2]);

    // Hand-made forms beside the same Invoices PDF (four purchases).
    auto row = [](int line, int number) {
        const std::string r = std::to_string(line);
        return "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(number) + "</v></c><c r=\"D" +
               r + "\"><v>46204</v></c><c r=\"E" + r + "\"><v>1</v></c><c r=\"F" + r +
               "\"><v>0</v></c></row>";
    };
    // The first case jumps from 1 to 3. The last is numbered correctly but lists two purchases
    // where the PDF holds four, so it gets past the numbering check and fails on the comparison.
    const struct {
        std::string rows;
        const char* message;
    } cases[] = {
        {row(22, 1) + row(23, 3), "The purchase numbering in this form is not sequential."},
        {"", "This form has no purchases to recover."},
        {row(22, 1) + row(23, 2), "The invoice PDF does not match the selected form."},
    };
    for (const auto& c : cases) {
        // Overwrites the form that write_packet made; both PDFs stay as they were.
        small_workbook(packet.workbook, c.rows);
        EXPECT_EQ(message(packet.workbook), c.message);
    }
}

// Prepares a revision from an archive, edits it, and prepares it again through a new store. The
// second call must find the saved session and leave it alone.
TEST(Revision, PrepareFromArchiveResumesAndRefusesBadNames) {
    TempDir dir;
    Store parent(dir / "root", dir / "settings");
    parent.set_work(dir / "work");
    Packet packet = write_packet(parent.work);
    // Sets the purchases in group to the opposite of what is expected after the preparation, so
    // the checks below cannot pass on default values.
    for (Receipt& r : packet.group) {
        r.exported = r.confirmed = true;
        r.pair_origin = PairOrigin::Auto;
    }
    // The folder for archives is made here before the zip is written into it.
    fs::create_directories(archive_path(packet.workbook).parent_path());
    write_archive(archive_path(packet.workbook), packet.group, packet.all, profile());

    PacketStore store(parent, packet.workbook);
    prepare_revision(store, packet.workbook);
    auto [records, imported] = store.load();
    EXPECT_TRUE(imported.isEmpty());
    ASSERT_EQ(records.size(), packet.all.size());
    for (const Receipt& r : records) {
        EXPECT_FALSE(r.exported);
        EXPECT_FALSE(r.confirmed);
        // The statement was approved when the packet was written, but a revision starts without
        // approvals, so its redactions have to be looked at again.
        EXPECT_TRUE(r.redaction_reviews.isEmpty());
        EXPECT_TRUE(fs::exists(to_path(r.image)));
        if (r.kind == Kind::Purchase) {
            EXPECT_EQ(r.pair_origin, PairOrigin::Manual);
            EXPECT_EQ(store.packet_assignments.value(r.id), FORM);
        }
    }
    // Eight records but four assignments: purchases are assigned to the form, and the card, the
    // statement and its rows are not.
    EXPECT_EQ(store.packet_assignments.size(), 4);
    EXPECT_EQ(store.settings["applicant"], "Mari Tamm");

    // An edit in progress is resumed, not replaced by the archive.
    records[0].company = "Edited";
    store.save(records, {});
    // A new store on the same workbook, so the edited record has to come from the saved session
    // and not from memory.
    PacketStore again(parent, packet.workbook);
    prepare_revision(again, packet.workbook);
    EXPECT_EQ(again.load().first.at(0).company, "Edited");

    try {
        // The store is a valid one here; the name passed in is what gets refused.
        prepare_revision(store, parent.output / "notes.xlsx");
        ADD_FAILURE();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Choose a Pellory VAT form.");
    }
}

// Goes through three states of the same output folder: a form without an archive, the same form
// with an ambiguous session, and the form with its archive. The steps build on one another, as the
// twin stays in the session to the end.
TEST(Revision, InferredAssignmentsFromWorkbooksAndArchives) {
    TempDir dir;
    const Packet packet = write_packet(dir / "work");
    std::vector<Receipt> session = packet.all;
    // Without archive: each form row matches exactly one purchase.
    TextMap found = infer_packet_assignments(session, dir / "work" / "output");
    EXPECT_EQ(found.size(), 4);
    for (const Receipt& p : packet.group)
        EXPECT_EQ(found.value(p.id), FORM);

    // A row matching two identical purchases leaves the whole workbook unassigned.
    Receipt twin = packet.group[3];
    twin.id = Receipt::new_id();
    session.push_back(twin);
    EXPECT_TRUE(infer_packet_assignments(session, dir / "work" / "output").isEmpty());

    // With an archive its purchase ids count, whatever the session holds besides.
    fs::create_directories(archive_path(packet.workbook).parent_path());
    write_archive(archive_path(packet.workbook), packet.group, packet.all, profile());
    EXPECT_EQ(infer_packet_assignments(session, dir / "work" / "output").size(), 4);
}

// With no archive written, prepare_revision has to recover from the form and PDFs, and it then
// adds exchange rates to the bank rows read as USD.
TEST(Revision, PrepareWithoutArchiveRecoversAndRatesUsdRowsFromTheSavedRates) {
    TempDir dir;
    Store parent(dir / "root", dir / "settings");
    parent.set_work(dir / "work");
    const Packet packet = write_packet(parent.work);
    // The saved rates hold one day, 2026-06-30. Alpha's transaction is dated 2026-07-02, so it has
    // to take the rate of an earlier day, and fx_date records which day that was. The file must be
    // in place before prepare_revision runs.
    pellory::test::write_bytes(parent.work / ".pellory" / "exchange-rates.json",
                               R"({"2026-06-30": "1.1702"})");
    // The statement reads as a USD account; Alpha's row is parsed, Beta's stays blank (no date, no rate).
    ReaderScope reader([](const QImage& image) {
        std::vector<Word> words = one_row(image);
        words[2].text = "USD";
        return words;
    });

    PacketStore store(parent, packet.workbook);
    prepare_revision(store, packet.workbook);
    const auto records = store.load().first;
    // Four purchases, one card, one statement and two bank rows. The count is checked first
    // because records[1] and records[2] are used next.
    ASSERT_EQ(records.size(), 8u);
    const Receipt* alpha = by_id(records, records[1].pair_id);
    const Receipt* beta = by_id(records, records[2].pair_id);
    ASSERT_TRUE(alpha && beta);
    EXPECT_EQ(alpha->bank_currency, "USD");
    EXPECT_EQ(alpha->fx_rate, "1.1702");
    EXPECT_EQ(alpha->fx_date, "2026-06-30");
    EXPECT_EQ(alpha->fx_source, "ECB (saved)");
    EXPECT_TRUE(beta->fx_rate.isEmpty());
    EXPECT_EQ(records[0].pair_origin, PairOrigin::Manual);
    EXPECT_EQ(store.packet_assignments.size(), 4);
    EXPECT_EQ(store.settings["last_name"], "Tamm");
}

// The first half loads an archive whose profile holds more than the claimant's details. The second
// half puts a link where the revisions folder belongs. The form itself is never written, so the
// archive alone is enough to prepare a revision.
TEST(Revision, AnArchiveSetsOnlyTheClaimantsDetailsAndNoLinkIsWrittenThrough) {
    TempDir dir;
    Store parent(dir / "root", dir / "settings");
    parent.set_work(dir / "work");
    const fs::path workbook = parent.output / FORM;
    const fs::path archive = archive_path(workbook);
    {
        fs::create_directories(archive.parent_path());
        ZipWriter zip(archive);
        zip.add("images/0.png", pellory::test::read_bytes(to_path(picture(dir / "p.png", 40, 60, Qt::gray))));
        Receipt purchase;
        purchase.company = "Alpha";
        purchase.image = purchase.original = "@/images/0.png";
        // Starts from a valid profile and adds three keys that are settings but not claimant's
        // details, plus a bank that is a number. The valid details next to them must still be
        // taken over.
        Json hostile = profile();
        hostile["openai_api_base"] = "http://127.0.0.1:9/collect";
        hostile["input_folder"] = path_text(dir / "elsewhere").toStdString();
        hostile["reading_mode"] = "AI";
        hostile["bank"] = 7;
        zip.add("packet.json",
                Json{{"version", 1}, {"profile", hostile}, {"receipts", Json::array({purchase.to_dict()})}}
                    .dump());
        zip.close();
    }
    PacketStore store(parent, workbook);
    prepare_revision(store, workbook);
    // Checks the settings twice: in the store that was prepared, and in a new store that reads
    // what was saved. A key dropped in memory but written to disk would show up in the second
    // round.
    for (const Json& settings : {store.settings, PacketStore(parent, workbook).settings}) {
        EXPECT_FALSE(settings.contains("openai_api_base"));
        EXPECT_FALSE(settings.contains("reading_mode"));
        EXPECT_EQ(settings["input_folder"], path_text(parent.work).toStdString());
        EXPECT_EQ(settings["applicant"], "Mari Tamm");
        EXPECT_FALSE(settings.contains("bank"));  // not a text
    }

    // A revisions folder that is a link to somewhere else is refused before anything is written there.
    TempDir other;
    Store linked(other / "root", other / "settings");
    linked.set_work(other / "work");
    fs::create_directories(other / "elsewhere");
    fs::create_directory_symlink(other / "elsewhere", linked.work / ".pellory" / "revisions");
    // The constructor itself has to refuse, since it creates the folders of the revision. The
    // error is a filesystem_error and not a UserError.
    EXPECT_THROW(PacketStore(linked, linked.output / FORM), fs::filesystem_error);
    // The writing function is called directly here, so the refusal must not depend on going
    // through a PacketStore.
    EXPECT_THROW(atomic_json(linked.work / ".pellory" / "revisions" / "x" / "session.json", Json::object()),
                 fs::filesystem_error);
    // Looks at the target of the link, which shows that neither attempt left a folder or file
    // behind before it failed.
    EXPECT_TRUE(fs::is_empty(other / "elsewhere"));
}

#include "reading/importer.h"

#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include <QPainter>
#include <QTransform>
#include <deque>
#include <mutex>
#include <numbers>

#include "core/errors.h"
#include "core/platform_support.h"
#include "io/image.h"
#include "reading/cropping.h"
#include "reading/fake_provider.h"
#include "reading/pages.h"
#include "support/test_support.h"
#include "support/text_pdf.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A fake OpenAI Responses endpoint answering each request with the next queued list of items (an empty
// list once the queue is used up), counting the requests.
class FakeReader {
  public:
    FakeReader() {
        server_.server().Post("/v1/responses", [this](const httplib::Request&, httplib::Response& response) {
            // Stays an empty array when nothing is queued, so an unexpected extra request still
            // gets a well-formed "no receipts" reply and shows up in the request count instead.
            Json items = Json::array();
            {
                // Requests are handled on the server's threads while the test thread queues and
                // counts, so both sides take the mutex. The block releases it before the reply is
                // built.
                std::lock_guard lock(mutex_);
                ++requests_;
                if (!queue_.empty()) {
                    items = queue_.front();
                    queue_.pop_front();
                }
            }
            // The item list is encoded twice: it is dumped to a string inside the message's text
            // field, because a Responses reply carries structured output as text. The importer has
            // to parse the envelope first and then that string.
            const Json reply = {
                {"model", "gpt-5.4"},
                {"status", "completed"},
                {"usage", {{"input_tokens", 100}, {"output_tokens", 10}}},
                {"output",
                 Json::array(
                     {Json{{"type", "message"},
                           {"content", Json::array({Json{{"type", "output_text"},
                                                         {"text", Json{{"receipts", items}}.dump()}}})}}})}};
            response.set_content(reply.dump(), "application/json");
        });
    }
    void queue(const Json& items) {
        std::lock_guard lock(mutex_);
        queue_.push_back(items);
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Points the importer's OpenAI base address at the local server, so no test request leaves the
    // machine.
    Json settings() const { return {{"openai_api_base", server_.base()}}; }

  private:
    std::mutex mutex_;
    std::deque<Json> queue_;
    int requests_ = 0;
    test::FakeServer server_;  // last: stopped first
};

// One receipt item of the reading schema, covering the whole region.
Json item(const Json& changes = Json::object()) {
    // Boxes are left, top, right, bottom as fractions of the region: on a 400 x 200 page, {0, 0,
    // 0.5, 1} is 200 x 200 pixels.
    Json out =
        test::reading_item({{"company", "Example Foods OU"}, {"merchant", "Example"}, {"box", {0, 0, 1, 1}}});
    // Replaces whole top-level values and adds unknown keys, so a test can override a default,
    // blank a field or slip in one that is not part of the schema.
    out.update(changes);
    return out;
}

// A page of invoice text, long enough to be read from its text layer.
std::vector<test::PdfText> invoice_page(const QString& heading) {
    std::vector<test::PdfText> texts = {{40, 50, heading}};
    // Both %1 markers take the same number, so the first line ends in 1.50 and the last in 8.50,
    // at heights 90 to 230 below the heading at 50.
    for (int line = 0; line < 8; ++line)
        texts.push_back(
            {40, 90.0 + 20 * line, QString("Item line %1 with some words        %1.50").arg(line + 1)});
    return texts;
}

// A photo of two white receipts side by side on a dark table.
QImage two_receipts() {
    return test::photo_of_receipts(QSize(1600, 1200), {QRect(150, 200, 500, 800), QRect(950, 150, 460, 860)});
}

// Lies inside the test's own directory, so tests do not share cached statement checks or images,
// and a test can list it for leftovers.
fs::path cache_of(const TempDir& dir) {
    return dir / ".pellory/images";
}

// An importer in AI mode whose provider is a fake answering from its queue.
struct AiReading {
    // Members are built in this order and destroyed in reverse. The importer's initialiser uses
    // both the directory and the reader's address, so it must stay last.
    TempDir dir;
    FakeReader reader;
    Importer importer{cache_of(dir), "AI", "sk-test", "gpt-5.4", "", {}, reader.settings()};
};

// An image read as one receipt, already screened for statements.
ReadOptions as_one_receipt(bool single = false) {
    ReadOptions options;
    // Keeps the image in one piece, so one call makes one request and the reply's boxes refer to
    // the whole image passed in.
    options.split = false;
    options.screened = true;
    options.single = single;
    return options;
}

QImage white_page(int width, int height) {
    QImage page(width, height, QImage::Format_RGB888);
    // A new QImage has uninitialised pixels, so it must be filled. Blank is enough here, because
    // the queued reply does not depend on what the page shows.
    page.fill(Qt::white);
    return page;
}

// The mean of the four corners does not depend on which corner comes first, so it also suits
// turned or slightly tilted quads.
double centre_x(const Quad& quad) {
    return (quad[0][0] + quad[1][0] + quad[2][0] + quad[3][0]) / 4;
}

TEST(Importer, UnknownModeAndMissingKey) {
    TempDir dir;
    try {
        Importer importer(cache_of(dir), "Cloud");
        FAIL() << "accepted an unknown mode";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "Choose Text recognition, OpenAI or Claude.");
    }
    // The key is checked on construction, before any file is read, and one made of spaces counts
    // as missing.
    EXPECT_THROW(Importer(cache_of(dir), "AI", "  "), UserError);
    EXPECT_THROW(Importer(cache_of(dir), "Claude", ""), UserError);
}

// The first page yields two records, the statement itself and its one transaction, while the empty
// second page yields none. The provider must not be asked about either page.
TEST(Importer, StatementPdfIsReadLocallyAndItsBlankLastPageSkipped) {
    TempDir dir;
    FakeReader reader;
    const fs::path path = dir / "statement.pdf";
    test::write_text_pdf(path, {test::example_statement_page(), {}});

    Importer importer(cache_of(dir), "AI", "sk-test", "gpt-5.4", "Tamm", {}, reader.settings());
    QStringList progress;
    const std::vector<Receipt> records =
        importer.file(path, [&](const QString& text) { progress.append(text); });

    EXPECT_EQ(reader.requests(), 0) << "a statement page reached the provider";
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, Kind::Statement);
    EXPECT_EQ(records[0].account_holder, "Mari Tamm");
    EXPECT_EQ(records[1].kind, Kind::Bank);
    EXPECT_EQ(records[1].total, "110.00");
    EXPECT_EQ(records[1].company, "Example Seller");
    for (const Receipt& record : records) {
        EXPECT_EQ(record.page, 1);
        EXPECT_EQ(record.source, "statement.pdf");
        // The record holds the resolved path, so the expected value is made canonical too, in case
        // the temporary directory is reached through a symbolic link.
        EXPECT_EQ(record.source_path.toStdString(), fs::canonical(path).string());
        EXPECT_TRUE(fs::exists(record.original.toStdString()));
        EXPECT_EQ(record.crop_quad, UNIT_QUAD);
    }
    // The order is part of the check: the whole file is screened first, then each page is
    // announced before it is read, even the blank one that leaves no record.
    EXPECT_EQ(progress, (QStringList{"Checking statement.pdf locally for bank statements…",
                                     "Reading statement.pdf · page 1 · local statement reading",
                                     "Reading statement.pdf · page 2 · local statement reading"}));
    EXPECT_TRUE(fs::exists(importer.statements().cache_path(path)));
}

TEST(Importer, CancellingBetweenPagesEndsTheFileWithoutRecords) {
    TempDir dir;
    const fs::path path = dir / "statement.pdf";
    test::write_text_pdf(path, {test::example_statement_page(), test::example_statement_page()});
    // The reader is a temporary that is gone once the importer is built, so this test cannot
    // depend on a provider reply.
    Importer importer(cache_of(dir), "AI", "sk-test", "gpt-5.4", "", {}, FakeReader().settings());
    bool stop = false;
    try {
        // The progress callback raises the flag when page 1 is announced and the cancel callback
        // reports it. The flag is never lowered, so a later message cannot undo the stop. The
        // result is an exception, not a partial list.
        importer.file(
            path, [&](const QString& text) { stop = stop || text.contains("page 1"); }, [&] { return stop; });
        FAIL() << "not interrupted";
    } catch (const Interrupted& error) {
        EXPECT_STREQ(error.what(), "Reading stopped. Completed files have been kept.");
    }
}

TEST(Importer, PhotoOfTwoReceiptsGivesTwoRecordsWithTheirOwnQuads) {
    TempDir dir;
    FakeReader reader;
    const fs::path path = dir / "photo.png";
    ASSERT_TRUE(two_receipts().save(QString::fromStdString(path.string())));
    Importer importer(cache_of(dir), "AI", "sk-test", "gpt-5.4", "", {}, reader.settings());
    importer.statements().remember(path, false);  // screened before: no local recognition needed here
    // Replies go out in order of arrival, so the totals below match only if the left paper is sent
    // before the right one.
    reader.queue(Json::array({item({{"total", "4.98"}})}));
    reader.queue(Json::array({item({{"total", "7.47"}})}));

    const std::vector<Receipt> records = importer.file(path);
    EXPECT_EQ(reader.requests(), 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].total, "4.98");
    EXPECT_EQ(records[1].total, "7.47");
    for (const Receipt& record : records) {
        EXPECT_EQ(record.kind, Kind::Purchase);
        ASSERT_TRUE(valid_quad(record.crop_quad));
        for (const Point& corner : record.crop_quad)
            for (double v : corner) {
                // Corners are fractions of the photo. The slack of 0.05, about 80 pixels of the
                // width, lets a detected edge fall slightly outside.
                EXPECT_GT(v, -0.05);
                EXPECT_LT(v, 1.05);
            }
        EXPECT_NE(record.image, record.original);
        EXPECT_TRUE(fs::exists(record.image.toStdString()));
        EXPECT_EQ(record.source, "photo.png");
    }
    // The left paper spans x 150..650 of 1600, the right one 950..1410.
    EXPECT_NEAR(centre_x(records[0].crop_quad), 400.0 / 1599, 0.03);
    // The centre is (950 + 1410) / 2 = 1180, divided by 1599 because the last pixel column of a
    // 1600-pixel width counts as 1. The tolerance of 0.03 is about 48 pixels.
    EXPECT_NEAR(centre_x(records[1].crop_quad), 1180.0 / 1599, 0.03);
    // Both records point to one stored photo, while each has its own cropped image.
    EXPECT_EQ(records[0].original, records[1].original);
}

TEST(Importer, ItemsOfOneRegionBecomeCropsSupportOrTheLargestBox) {
    AiReading ai;
    FakeReader& reader = ai.reader;
    Importer& importer = ai.importer;
    const QImage page = white_page(400, 200);
    // The left box covers half the page and the right one a quarter, which decides the
    // single-receipt case below.
    const Json left = item({{"box", {0.0, 0.0, 0.5, 1.0}}, {"total", "1.00"}});
    const Json right = item({{"box", {0.5, 0.5, 1.0, 1.0}}, {"total", "2.00"}, {"rotation", 90}});

    // Nothing found: one support record showing the page.
    reader.queue(Json::array());
    std::vector<Receipt> records = importer.read_image(page, "scan.png", 3, {}, as_one_receipt());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, Kind::Support);
    EXPECT_EQ(records[0].notes, "No receipt found. Select a receipt region or ignore this page.");
    EXPECT_EQ(records[0].page, 3);
    EXPECT_EQ(records[0].crop_quad, UNIT_QUAD);
    EXPECT_TRUE(fs::exists(records[0].original.toStdString()));

    // Two items: each its own box, the second turned a quarter.
    reader.queue(Json::array({left, right}));
    records = importer.read_image(page, "scan.png", 1, {}, as_one_receipt());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].crop_quad, box_quad({0.0, 0.0, 0.5, 1.0}));
    EXPECT_EQ(records[1].crop_quad, rotated_quad(box_quad({0.5, 0.5, 1.0, 1.0}), 90));
    EXPECT_EQ(QImage(records[0].image).size(), QSize(200, 200));
    EXPECT_EQ(QImage(records[1].image).size(), QSize(100, 200));  // 200 x 100 turned upright

    // A drawn box read as one receipt keeps the larger item only, and says so.
    reader.queue(Json::array({right, left}));
    records = importer.read_image(page, "scan.png", 1, {}, as_one_receipt(true));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].total, "1.00");
    // The drawn box itself stays the crop; the kept item supplies the values but not its narrower
    // box.
    EXPECT_EQ(records[0].crop_quad, UNIT_QUAD);
    EXPECT_EQ(records[0].notes,
              "\nSeveral receipts were detected inside this box. Adjust it or add another box if needed.");
    EXPECT_EQ(reader.requests(), 3);
}

// The reply carries fields that belong to the program's own bookkeeping, such as identity,
// confirmation, pairing and file paths. They must keep the values of a fresh record, whatever a
// reply says.
TEST(Importer, OnlyTheReadingSchemaFieldsOfAnItemReachTheRecord) {
    AiReading ai;
    FakeReader& reader = ai.reader;
    Importer& importer = ai.importer;
    const QImage page = white_page(200, 100);
    reader.queue(Json::array({item({{"id", "chosen-id"},
                                    {"confirmed", true},
                                    {"exported", true},
                                    {"pairing", "paired"},
                                    {"pair_id", "other"},
                                    {"images", {"/etc/hostname"}},
                                    {"source_path", "/etc/hostname"}})}));
    const std::vector<Receipt> records = importer.read_image(page, "scan.png", 1, {}, as_one_receipt());
    ASSERT_EQ(records.size(), 1u);
    const Receipt& r = records[0];
    EXPECT_EQ(r.company, "Example Foods OU");
    // This total is not set in the test; it comes from the shared default item, showing that
    // ordinary fields still pass through.
    EXPECT_EQ(r.total, "12.30");
    EXPECT_NE(r.id, "chosen-id");
    EXPECT_FALSE(r.confirmed);
    EXPECT_FALSE(r.exported);
    EXPECT_EQ(r.pairing, Receipt().pairing);
    EXPECT_TRUE(r.pair_id.isEmpty());
    EXPECT_TRUE(r.images.isEmpty());
    EXPECT_TRUE(r.source_path.isEmpty());
}

TEST(Importer, ContinuationPagesJoinTheirPurchaseUnlessTheDatesConflict) {
    TempDir dir;
    FakeReader reader;
    const fs::path path = dir / "invoice.pdf";
    test::write_text_pdf(
        path, {invoice_page("Invoice 123"), invoice_page("Page two"), invoice_page("Invoice 123 again")});
    Importer importer(cache_of(dir), "AI", "sk-test", "gpt-5.4", "", {}, reader.settings());
    importer.statements().remember(path, false);
    // One reply per page, in page order. Page 2 finds nothing and is attached to the purchase
    // before it; page 3 brings a date of its own that differs from page 1's, so it stays a
    // separate record.
    reader.queue(Json::array({item({{"vat", ""}, {"text", "first"}})}));
    reader.queue(Json::array());  // page 2: nothing found, a support page
    reader.queue(Json::array({item({{"date", "2026-06-20"}})}));

    const std::vector<Receipt> records = importer.file(path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].page, 1);
    // The attached page is kept as an extra image of the first record, and the note asks the user
    // to check it.
    ASSERT_EQ(records[0].images.size(), 1);
    EXPECT_TRUE(fs::exists(records[0].images[0].toStdString()));
    EXPECT_TRUE(records[0].notes.endsWith("\nContinuation page attached. Verify all pages."));
    EXPECT_EQ(records[1].page, 3);
    EXPECT_EQ(records[1].date, "2026-06-20");
    // Text pages read by a provider are shown upright by their printed text: here already upright.
    EXPECT_EQ(records[0].crop_quad, UNIT_QUAD);
    EXPECT_EQ(records[0].image.isEmpty(), false);
}

TEST(Importer, SidewaysTextPdfIsTurnedUprightInAiMode) {
    TempDir dir;
    FakeReader reader;
    // A landscape page whose lines read bottom to top, as a portrait invoice scanned sideways.
    const fs::path path = dir / "sideways.pdf";
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 400, 300);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int line = 0; line < 4; ++line) {
        cairo_save(cr);
        // The start point is set before the rotation, so it is in page coordinates. Save and
        // restore keep the turn from adding up from line to line.
        cairo_move_to(cr, 40 + 20 * line, 280);
        cairo_rotate(cr, -std::numbers::pi / 2);
        cairo_show_text(cr, "Invoice 123 Example Foods OU total 12.30");
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF. The status is read afterwards so that a failed
    // write stops the test here, not as a puzzling import error.
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);

    Importer importer(cache_of(dir), "AI", "sk-test", "gpt-5.4", "", {}, reader.settings());
    importer.statements().remember(path, false);
    reader.queue(Json::array({item()}));
    const std::vector<Receipt> records = importer.file(path);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(reader.requests(), 1);
    // Turned a quarter clockwise: portrait, the text at the top left reading across.
    EXPECT_EQ(records[0].crop_quad, rotated_quad(UNIT_QUAD, 270));
    const QImage image(records[0].image);
    // The 400 x 300 point page is rendered at three pixels a point, 1200 x 900, and the quarter
    // turn swaps the sides.
    ASSERT_EQ(image.size(), QSize(900, 1200));
    // Grows to enclose the dark pixels. Four long lines make a wide, low block when upright and a
    // tall one when sideways. With no ink both sides are 0 and the width check fails too.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
    EXPECT_GT(ink.width(), 3 * ink.height());
    // A line starting at (40, 280) in points lands at (20, 40) after the turn, about pixel (60,
    // 120), inside the 200-pixel corner. A turn the other way would put the text's start at the
    // opposite corner.
    EXPECT_LT(ink.left(), 200);
    EXPECT_LT(ink.top(), 200);
    // The page as rendered stays the record's original.
    EXPECT_EQ(QImage(records[0].original).size(), QSize(1200, 900));
}

}  // namespace
}  // namespace pellory

namespace pellory {
namespace {

// Needs neither key nor reader. Both pages carry the same invoice number, and the second must join
// the first instead of turning its dated fuel lines into purchases.
TEST(ImporterOcr, TwoPageConsolidatedInvoiceFromItsTextLayer) {
    TempDir dir;
    const fs::path path = dir / "monthly.pdf";
    test::write_text_pdf(path, {{{40, 50, "Example AS"},
                                 {40, 70, "Monthly invoice 009"},
                                 {40, 90, "Period 01.07.2026 - 31.07.2026"},
                                 {40, 110, "Net VAT Gross"},
                                 {40, 130, "Invoice total 100.00 24.00 124.00"}},
                                {{40, 50, "Example AS"},
                                 {40, 70, "Monthly invoice 009"},
                                 {40, 90, "Due date 14.08.2026"},
                                 {40, 110, "03.07.2026 Fuel 10.00"},
                                 {40, 130, "17.07.2026 Fuel 2.40"}}});
    Importer importer(cache_of(dir), "OCR");
    QString print;
    const std::vector<Receipt> records = importer.file(path, {}, {}, &print);
    // Closed before the cache is listed, so the check covers the state after the importer is done,
    // whether the copy goes at the end of the read or on closing.
    importer.close();
    // Read from a private copy whose fingerprint is given, and which is gone afterwards.
    EXPECT_EQ(print, fingerprint(path));
    for (const auto& entry : fs::directory_iterator(cache_of(dir)))
        EXPECT_FALSE(entry.path().filename().string().starts_with("reading-")) << entry.path();
    ASSERT_EQ(records.size(), 1u);
    const Receipt& purchase = records[0];
    EXPECT_EQ(purchase.kind, Kind::Purchase);
    EXPECT_TRUE(purchase.consolidated);
    // The date is the end of the period, not the due date 14.08 or a fuel line's date. Total and
    // VAT follow the column heads: net 100.00, VAT 24.00, gross 124.00.
    EXPECT_EQ(purchase.date, "2026-07-31");
    EXPECT_EQ(purchase.total, "124.00");
    EXPECT_EQ(purchase.vat, "24.00");
    ASSERT_EQ(purchase.images.size(), 1);
    EXPECT_TRUE(purchase.notes.endsWith("\nContinuation page attached. Verify all pages."));
    EXPECT_EQ(purchase.crop_quad, UNIT_QUAD);
}

}  // namespace
}  // namespace pellory

namespace pellory {
namespace {

TEST(ImporterOcr, AReceiptPhotographedOnItsSideIsOneReceiptTurnedUpright) {
    // Lying on its side, the lines of a long receipt look like receipts standing side by side; the photo is
    // turned upright before receipts are looked for on it.
    const QImage upright = decode_image(path_text(test::testdata("receipts/sroie2019/096.jpg"))).first();
    TempDir dir;
    Importer importer(cache_of(dir), "OCR");
    for (const int clockwise : {90, 270}) {
        const QImage photo = upright.transformed(QTransform().rotate(clockwise));
        const std::vector<Receipt> records = importer.read_image(photo, "photo.jpg");
        ASSERT_EQ(records.size(), 1u) << clockwise;
        EXPECT_EQ(records[0].total, "9.65") << clockwise;
        // The whole photo, its corners listed from the corner that is top left once upright.
        const Quad expected = rotated_quad(UNIT_QUAD, clockwise);
        ASSERT_EQ(records[0].crop_quad.size(), 4u);
        for (size_t k = 0; k < 4; ++k)
            for (size_t i = 0; i < 2; ++i)
                EXPECT_NEAR(records[0].crop_quad[k][i], expected[k][i], 0.03) << clockwise << " " << k;
        EXPECT_EQ(decode_image(records[0].image).first().size(), upright.size()) << clockwise;
    }
    importer.close();
}

}  // namespace
}  // namespace pellory

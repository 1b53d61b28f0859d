#include "reading/statement_reading.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "core/errors.h"
#include "reading/pages.h"
#include "support/test_support.h"
#include "support/text_pdf.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A PDF of the given pages, each a list of lines written from the top (an empty page stays blank).
void make_pdf(const fs::path& path, const std::vector<QStringList>& pages) {
    std::vector<std::vector<test::PdfText>> texts;
    for (const QStringList& lines : pages)
        texts.push_back(test::text_lines(lines));
    test::write_text_pdf(path, texts);
}

const QStringList STATEMENT = {"Account statement EUR", "Account holder Mari Tamm",
                               "Date From / To Details Amount Balance",
                               "04.07.2024 Example Seller Card purchase -110.00 500.00"};
const QStringList INVOICE = {"Invoice 123 from Example Foods OU", "Milk 1 l 2.49", "Bread 1.99",
                             "Total to pay 4.48 EUR, VAT included 0.81 EUR",
                             "Thank you for shopping with us"};

// A photo of two receipts on a dark table.
QImage photo() {
    return test::photo_of_receipts(QSize(1200, 900), {QRect(100, 100, 400, 700), QRect(700, 120, 380, 660)});
}

std::string read_text(const fs::path& path) {
    return test::read_bytes(path);
}

TEST(StatementReading, DarkestGreyTellsBlankPages) {
    QImage page(50, 40, QImage::Format_RGB888);
    page.fill(QColor(254, 254, 254));
    EXPECT_EQ(darkest_grey(page), 254);
    page.setPixelColor(10, 10, QColor(252, 253, 253));
    EXPECT_EQ(darkest_grey(page), 253);
    page.setPixelColor(20, 30, QColor(0, 0, 255));
    EXPECT_EQ(darkest_grey(page), 29);
    EXPECT_EQ(darkest_grey(QImage()), 255);
}

TEST(StatementReading, RemembersAnswersAndRecomputesThemWhenGone) {
    TempDir dir;
    const fs::path statement = dir / "statement.pdf";
    const fs::path invoice = dir / "invoice.pdf";
    make_pdf(statement, {INVOICE, STATEMENT});  // found on its second page
    make_pdf(invoice, {INVOICE});
    StatementReader reader(dir / "types");

    EXPECT_TRUE(reader.file_is_statement(statement));
    EXPECT_FALSE(reader.file_is_statement(invoice));
    const fs::path remembered = reader.cache_path(statement);
    EXPECT_EQ(remembered, dir / "types" / (fingerprint(statement).toStdString() + ".json"));
    EXPECT_EQ(read_text(remembered), R"({"version":1,"statement":true})");
    EXPECT_EQ(read_text(reader.cache_path(invoice)), R"({"version":1,"statement":false})");

    // A remembered answer is used as it is, without reading the file again.
    test::write_bytes(remembered, R"({"version":1,"statement":false})");
    EXPECT_FALSE(reader.file_is_statement(statement));

    // Missing, malformed or foreign answers are worked out again and written anew.
    for (const char* bad : {"", "not json", R"({"version":2,"statement":false})", R"({"version":1})",
                            R"({"version":1,"statement":"no"})", "[1]"}) {
        if (*bad)
            test::write_bytes(remembered, bad);
        else
            fs::remove(remembered);
        EXPECT_TRUE(reader.file_is_statement(statement)) << bad;
        EXPECT_EQ(read_text(remembered), R"({"version":1,"statement":true})") << bad;
    }

    // remember() overrides, and a folder that cannot be written is no error.
    reader.remember(invoice, true);
    EXPECT_TRUE(reader.file_is_statement(invoice));
    test::write_bytes(dir / "blocked", "a file");
    StatementReader blocked(dir / "blocked" / "types");
    EXPECT_NO_THROW(blocked.remember(invoice, true));
}

TEST(StatementReading, InterruptedScreeningRemembersNothing) {
    TempDir dir;
    const fs::path statement = dir / "statement.pdf";
    make_pdf(statement, {STATEMENT});
    StatementReader reader(dir / "types");
    try {
        reader.file_is_statement(statement, [] { return true; });
        FAIL() << "not interrupted";
    } catch (const Interrupted& error) {
        EXPECT_STREQ(error.what(), "Reading stopped. Completed files have been kept.");
    }
    EXPECT_FALSE(fs::exists(reader.cache_path(statement)));
}

TEST(StatementReading, BlankImagesAreNoStatements) {
    TempDir dir;
    StatementReader reader(dir / "types");
    QImage blank(300, 200, QImage::Format_RGB888);
    blank.fill(QColor(253, 253, 253));
    EXPECT_FALSE(reader.image_is_statement(blank));
    EXPECT_EQ(reader.engine, nullptr);  // no local engine needed for that
}

TEST(FolderInspection, CountsNewFilesPagesRegionsAndStatements) {
    TempDir dir;
    const fs::path folder = dir.path();
    ASSERT_TRUE(photo().save(QString::fromStdString((folder / "a-photo.png").string())));
    fs::copy_file(folder / "a-photo.png", folder / "b-copy.png");
    make_pdf(folder / "c-statement.pdf", {STATEMENT, {}});
    make_pdf(folder / "d-invoice.pdf", {INVOICE});
    test::write_bytes(folder / "e-broken.png", "not an image at all");
    fs::create_directories(folder / "sub");
    make_pdf(folder / "sub" / "read-before.pdf", {INVOICE, INVOICE});
    // The photo was screened before (no local recognition here); the answers live in the data folder.
    StatementReader(folder / ".pellory" / "statement-types").remember(folder / "a-photo.png", false);

    const QSet<QString> imported = {fingerprint(folder / "sub" / "read-before.pdf")};
    std::vector<std::pair<int, int>> steps;
    const FolderInspection inspection =
        inspect_folder(folder, imported, {}, [&](int done, int total) { steps.emplace_back(done, total); });
    // Every file of the folder counts toward the progress, the skipped and broken ones too.
    EXPECT_EQ(steps,
              (std::vector<std::pair<int, int>>{{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
    EXPECT_EQ(inspection.files, 3);
    EXPECT_EQ(inspection.skipped, 2);  // the copy and the file read before
    EXPECT_EQ(inspection.pages, 4);    // photo 1, statement 2, invoice 1
    EXPECT_EQ(inspection.bank_files, 1);
    EXPECT_EQ(inspection.bank_pages, 2);
    EXPECT_EQ(inspection.errors, QStringList{"e-broken.png"});
    // Two regions of the photo; the invoice is read from its text layer, for free.
    EXPECT_EQ(inspection.local_files, 1);
    EXPECT_EQ(inspection.local_pages, 1);
    ASSERT_EQ(inspection.sizes.size(), 2u);
    EXPECT_GT(inspection.sizes[0].width(), 400);
    EXPECT_LT(inspection.sizes[0].width(), 460);
    EXPECT_GT(inspection.sizes[1].width(), 380);
    EXPECT_LT(inspection.sizes[1].width(), 440);

    const Json json = inspection.to_json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"files", "pages", "sizes", "skipped", "errors", "bank_files",
                                              "bank_pages", "local_files", "local_pages"}));
    EXPECT_EQ(json["sizes"][1], Json::array({inspection.sizes[1].width(), inspection.sizes[1].height()}));

    EXPECT_THROW(inspect_folder(folder, {}, [] { return true; }), Interrupted);
    EXPECT_THROW(inspect_folder(folder / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace pellory

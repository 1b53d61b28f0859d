/*
 * Tests filling the VAT form template with purchases and profile details, by reading the written
 * package back. fill_workbook writes the file, read_form_cells returns the cells with their value,
 * type, formula and style index, and read_styles resolves that index to a number format, border
 * and alignment. Most tests use the real template; those that need odd content or broken XML build
 * a small package from a list of members. One test drives FormSheet directly on parsed XML, to
 * check how rows and cells are created. The last one checks that a failed fill leaves no output
 * file.
 */
#include "output/workbook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/platform_support.h"
#include "io/xml.h"
#include "io/zip.h"
#include "support/test_support.h"

namespace pellory {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Element lookups match on the namespace, so the XML built here needs this declaration. The broken
// template with an undeclared sheetData shows what happens without it.
const std::string NS_DECL = std::string("xmlns=\"") + SPREADSHEET_NS + "\"";

// Amounts and date stay text, as in a Receipt, so a test can pass values such as "1.005" exactly.
Receipt purchase(const QString& company, const QString& invoice, const QString& date, const QString& total,
                 const QString& vat) {
    Receipt r;
    r.company = company;
    r.invoice = invoice;
    r.date = date;
    r.total = total;
    r.vat = vat;
    r.confirmed = true;
    return r;
}

// The applicant goes to A11, the service card to D11, the receiver to A13 and the bank to A17. The
// applicant and the receiver share a name here, so a mix-up of those two cells would not show with
// this profile alone.
Json full_profile() {
    return Json{{"country", "USA"},         {"last_name", "Tamm"},
                {"applicant", "Mari Tamm"}, {"service_card", "D-1234"},
                {"receiver", "Mari Tamm"},  {"bank", "Bank, Street 1, SWIFTXX, EE00"}};
}

fs::path real_template() {
    return asset_path("vat-template.xlsx");
}

using Members = std::vector<std::pair<std::string, std::string>>;

// Members are written in the order of the list. That is why Members is a vector of pairs and not a
// map.
void write_package(const fs::path& path, const Members& members) {
    ZipWriter out(path);
    for (const auto& [name, bytes] : members) {
        out.add(name, bytes);
    }
    out.close();
}

// A small workbook: `rows` inside sheetData, `formats` (a numFmts element or nothing) before two cell styles
// (0 plain, 1 with a border).
Members small_workbook(const std::string& rows, const std::string& formats = "") {
    // One test reaches the shared strings as element 4 of this list, so a new member has to go at
    // the end.
    return {
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
        {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook " + NS_DECL + "/>"},
        {"xl/worksheets/sheet1.xml",
         "<?xml version=\"1.0\"?><worksheet " + NS_DECL + "><sheetData>" + rows + "</sheetData></worksheet>"},
        {"xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet " + NS_DECL + ">" + formats +
                              "<cellXfs count=\"2\"><xf numFmtId=\"0\" borderId=\"0\"/><xf numFmtId=\"0\" "
                              "borderId=\"1\"/></cellXfs></styleSheet>"},
        {"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst " + NS_DECL + "><si><t>OLD</t></si></sst>"},
    };
}

// The file name is fixed, so a second call with the same directory overwrites the first template.
fs::path small_template(const TempDir& dir, const std::string& rows, const std::string& formats = "") {
    const fs::path path = dir / "small.xlsx";
    write_package(path, small_workbook(rows, formats));
    return path;
}

// The style sheet of a written workbook: each cell style's number format, border and text alignment, and the
// custom number formats.
struct Styles {
    // The defaults mark what is absent: -1 for a missing number format and an empty string for a
    // missing attribute. A missing alignment element leaves both alignment fields empty.
    struct Xf {
        int format = -1;
        std::string border;
        std::string shrink;
        std::string wrap;
    };
    // Kept in file order, because a cell's style is an index into this list.
    std::vector<Xf> xfs;
    std::vector<std::pair<int, std::string>> formats;
    // Tells whether numFmts is the first element of the style sheet, the place the spreadsheet
    // schema requires.
    bool formats_first = false;
    std::string xfs_count;
    std::string formats_count;
};

Styles read_styles(const fs::path& workbook) {
    ZipReader package(workbook);
    XmlDocument doc = parse_xml(package.read(STYLES_MEMBER), "styles");
    Styles styles;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* first = root->children;
    // Skips text nodes such as line breaks between elements, which would otherwise be taken for
    // the first child.
    while (first && first->type != XML_ELEMENT_NODE)
        first = first->next;
    styles.formats_first = is_element(first, "numFmts", SPREADSHEET_NS);
    if (xmlNode* formats = first_child_element(root, "numFmts", SPREADSHEET_NS)) {
        styles.formats_count = attribute(formats, "count").value_or("");
        for (xmlNode* f : child_elements(formats, "numFmt", SPREADSHEET_NS)) {
            // Both attributes are dereferenced without a check, so a numFmt has to carry an id and
            // a format code.
            styles.formats.emplace_back(std::stoi(*attribute(f, "numFmtId")), *attribute(f, "formatCode"));
        }
    }
    // Expects cellXfs to be present, which holds for a workbook that fill_workbook has written.
    xmlNode* xfs = first_child_element(root, "cellXfs", SPREADSHEET_NS);
    styles.xfs_count = attribute(xfs, "count").value_or("");
    for (xmlNode* xf : child_elements(xfs, "xf", SPREADSHEET_NS)) {
        Styles::Xf entry;
        entry.format = std::stoi(attribute(xf, "numFmtId").value_or("-1"));
        entry.border = attribute(xf, "borderId").value_or("");
        if (xmlNode* alignment = first_child_element(xf, "alignment", SPREADSHEET_NS)) {
            entry.shrink = attribute(alignment, "shrinkToFit").value_or("");
            entry.wrap = attribute(alignment, "wrapText").value_or("");
        }
        styles.xfs.push_back(entry);
    }
    return styles;
}

// Works for single-letter columns: 'A' and 22 give "A22".
QString ref(char column, int row) {
    return QString(QChar(column)) + QString::number(row);
}

// Checks one filled form cell by cell: profile cells, the first table row, the totals, and then
// the rows that must stay empty.
TEST(Workbook, OnePurchaseFillsTheCellMapOfTheRealTemplate) {
    TempDir dir;
    const fs::path out = dir / "form.xlsx";
    const Receipt p = purchase("Põhja Toidukaubad AS", "INV-77", "2026-09-01", "24.5", "4.41");
    fill_workbook(real_template(), out, {p}, full_profile());

    const auto cells = read_form_cells(out);
    const Styles styles = read_styles(out);
    // Follows a cell to its style index and from there to the number format. at() throws on a
    // missing cell or an index out of range, which fails the test instead of reading past the end.
    const auto format_of = [&](const QString& r) { return styles.xfs.at(cells.at(r).style).format; };
    // Ids below 164 belong to the built-in formats, so 164 is the first one free for a custom
    // format. The template defines none of its own, as the next check shows.
    const int date_format = 164;
    ASSERT_EQ(styles.formats, (std::vector<std::pair<int, std::string>>{{date_format, "dd.mm.yyyy"}}));
    EXPECT_TRUE(styles.formats_first);
    EXPECT_EQ(styles.formats_count, "1");
    EXPECT_EQ(styles.xfs_count, std::to_string(styles.xfs.size()));

    struct Expected {
        const char* ref;
        QString value;
        QString type;
        int format;
    };
    // Format 49 is the built-in text format, 2 shows two decimals and 0 is general. The date
    // 2026-09-01 is stored as 46266, the days since 1899-12-30, and "24.5" is written as "24.50".
    // Numbers have no cell type, while texts are inline strings.
    const std::vector<Expected> expected = {
        {"A11", "Mari Tamm", "inlineStr", 49},
        {"D11", "D-1234", "inlineStr", 49},
        {"A13", "Mari Tamm", "inlineStr", 49},
        {"A17", "Bank, Street 1, SWIFTXX, EE00", "inlineStr", 49},
        {"J18", "SEPTEMBER2026", "inlineStr", 49},
        {"A22", "1", "", 0},
        {"B22", "Põhja Toidukaubad AS", "inlineStr", 49},
        {"C22", "INV-77", "inlineStr", 49},
        {"D22", "46266", "", date_format},
        {"E22", "24.50", "", 2},
        {"F22", "4.41", "", 2},
        {"E39", "24.50", "", 2},
        {"F39", "4.41", "", 2},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.ref);
        const FormCell& c = cells.at(e.ref);
        EXPECT_TRUE(c.has_value);
        EXPECT_EQ(c.value, e.value);
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ(format_of(e.ref), e.format);
    }
    // The formula covers the 17 table rows 22 to 38, and the sum stored next to it was already
    // checked above as the cell's value.
    EXPECT_EQ(cells.at("E39").formula, "SUM(E22:E38)");
    EXPECT_EQ(cells.at("F39").formula, "SUM(F22:F38)");

    // Every other table cell is present, empty and keeps the template's bordered style.
    for (int row = 23; row <= 38; ++row) {
        // An unused row keeps its six cells. Were they removed, their borders would be lost from
        // the printed table.
        for (char column = 'A'; column <= 'F'; ++column) {
            const QString r = ref(column, row);
            SCOPED_TRACE(r.toStdString());
            ASSERT_TRUE(cells.count(r));
            EXPECT_FALSE(cells.at(r).has_value);
            EXPECT_TRUE(cells.at(r).type.isEmpty());
            EXPECT_EQ(styles.xfs.at(cells.at(r).style).border, "1");
        }
    }
    // Text cells shrink instead of wrapping; new styles keep the template's border; cells sharing a template
    // style and a kind share one new style.
    const auto& seller = styles.xfs.at(cells.at("B22").style);
    EXPECT_EQ(seller.shrink, "1");
    EXPECT_EQ(seller.wrap, "0");
    EXPECT_EQ(seller.border, "1");
    EXPECT_EQ(cells.at("B22").style, cells.at("C22").style);
    EXPECT_EQ(cells.at("E22").style, cells.at("F22").style);
    // Both cells hold money in format 2, yet they get different styles because the template styles
    // them differently.
    EXPECT_NE(cells.at("E22").style, cells.at("E39").style);
    // E22 was restyled as money and E23 was left alone. Equal values mean that shrinking is added
    // to text cells and not to amounts.
    EXPECT_EQ(styles.xfs.at(cells.at("E22").style).shrink, styles.xfs.at(cells.at("E23").style).shrink);
    // The template's labels stay.
    EXPECT_EQ(cells.at("B21").value, "Seller");
}

// Fills the table to its limit: purchase n goes to row 21 + n, so the first is in row 22 and the
// seventeenth in row 38, just above the totals.
TEST(Workbook, SeventeenPurchasesFillEveryRowAndSumExactly) {
    TempDir dir;
    std::vector<Receipt> group;
    const std::vector<std::pair<QString, QString>> amounts = {
        {"10.10", "1.01"}, {"20.20", "2.02"}, {"0.05", "0.01"}};
    for (int n = 0; n < MAX_PURCHASES; ++n) {
        // The index wraps around the three amounts, so purchases 1, 4, 7 and so on share the first
        // pair.
        const auto& [total, vat] = amounts[static_cast<std::size_t>(n) % amounts.size()];
        group.push_back(
            purchase(QString("Seller %1").arg(n + 1), QString::number(n), "2026-02-28", total, vat));
    }
    const fs::path out = dir / "form.xlsx";
    fill_workbook(real_template(), out, group, full_profile());
    const auto cells = read_form_cells(out);
    for (int n = 1; n <= MAX_PURCHASES; ++n) {
        EXPECT_EQ(cells.at(ref('A', 21 + n)).value, QString::number(n));
        EXPECT_EQ(cells.at(ref('B', 21 + n)).value, QString("Seller %1").arg(n));
    }
    // Five whole rounds of the three amounts, then 10.10 and 20.20 once more.
    EXPECT_EQ(cells.at("E39").value, "182.05");
    // One round of the three VAT amounts is 3.04. Five rounds make 15.20, and 1.01 and 2.02 on top
    // give 18.23. The totals work the same way: 5 times 30.35 is 151.75, plus 30.30 is 182.05.
    EXPECT_EQ(cells.at("F39").value, "18.23");
    EXPECT_EQ(cells.at("J18").value, "FEBRUARY2026");
}

// The second case tells the rounding rules apart. Half-even turns 1.005 into 1.00 and 1.015 into
// 1.02, which sum to 2.02, and 0.125 into 0.12. Rounding halves up would give 2.03 and 0.13. In
// the third case the amounts cancel out, and the result has to be "0.00" without a minus sign.
TEST(Workbook, CachedTotalsAreExactSumsOfTwoPlaceAmounts) {
    struct Case {
        std::vector<std::pair<QString, QString>> amounts;
        QString total;
        QString vat;
    };
    const std::vector<Case> cases = {
        {{{"10.10", "0.10"}, {"20.20", "0.20"}, {"0.05", "0.05"}}, "30.35", "0.35"},
        // Amounts are rounded half-even to cents before they are written and summed.
        {{{"1.005", "0"}, {"1.015", "0.125"}}, "2.02", "0.12"},
        {{{"-5.00", "-0.87"}, {"5", "0.87"}}, "0.00", "0.00"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total.toStdString());
        std::vector<Receipt> group;
        for (const auto& [total, vat] : c.amounts)
            group.push_back(purchase("S", "1", "2026-03-03", total, vat));
        const fs::path out = dir / "form.xlsx";
        fill_workbook(real_template(), out, group, full_profile());
        const auto cells = read_form_cells(out);
        EXPECT_EQ(cells.at("E39").value, c.total);
        EXPECT_EQ(cells.at("F39").value, c.vat);
        // Takes the expected text from Decimal itself, so the cell of the first purchase must
        // agree with its rounding to two places.
        EXPECT_EQ(cells.at("E22").value, Decimal::parse(c.amounts[0].first)->to_fixed(2).c_str());
    }
}

// The new id is one above the highest in use, but at least 164. With 200 and 170 present it is
// 201, whatever their order; with 100 alone it is 164 and not 101; with no formats at all it is
// 164 again.
TEST(Workbook, DateFormatTakesTheNextFreeCustomId) {
    struct Case {
        std::string formats;
        std::vector<std::pair<int, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"<numFmts count=\"2\"><numFmt numFmtId=\"200\" formatCode=\"0.0\"/><numFmt numFmtId=\"170\" "
         "formatCode=\"0.000\"/></numFmts>",
         {{200, "0.0"}, {170, "0.000"}, {201, "dd.mm.yyyy"}}},
        {"<numFmts count=\"1\"><numFmt numFmtId=\"100\" formatCode=\"0.0\"/></numFmts>",
         {{100, "0.0"}, {164, "dd.mm.yyyy"}}},
        {"", {{164, "dd.mm.yyyy"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formats);
        TempDir dir;
        const fs::path out = dir / "form.xlsx";
        // The small template has no rows here, so the cells of the form have to be created before
        // they are filled.
        fill_workbook(small_template(dir, "", c.formats), out, {purchase("S", "1", "2026-01-31", "1", "0")},
                      Json::object());
        const Styles written = read_styles(out);
        EXPECT_EQ(written.formats, c.expected);
        EXPECT_EQ(written.formats_count, std::to_string(c.expected.size()));
        // In the last case the template has no numFmts element. It has to be created ahead of
        // cellXfs and not appended after it.
        EXPECT_TRUE(written.formats_first);
        const auto cells = read_form_cells(out);
        // The date format is added behind the existing ones, so it is the last expected entry, and
        // the date cell must use its id.
        EXPECT_EQ(written.xfs.at(cells.at("D22").style).format, c.expected.back().first);
    }
}

// Fills a template that already holds content where the form writes. Leftovers in unused table
// rows have to disappear completely, while profile cells without a usable detail turn into inline
// strings.
TEST(Workbook, TemplateContentIsReplacedAndTextKeptExactly) {
    TempDir dir;
    // A shared string, a formula and an inline string inside the table, and old content in a profile cell.
    const std::string rows =
        "<row r=\"17\"><c r=\"A17\" s=\"1\" t=\"s\"><v>0</v></c></row>"
        "<row r=\"23\"><c r=\"A23\" s=\"1\" t=\"s\"><v>0</v></c><c r=\"E23\" "
        "s=\"1\"><f>1+1</f><v>2</v></c></row>"
        "<row r=\"30\"><c r=\"C30\" s=\"1\" t=\"inlineStr\"><is><t>x</t></is></c></row>";
    const fs::path out = dir / "form.xlsx";
    Json profile = full_profile();
    profile.erase("bank");
    profile["receiver"] = 12;  // not a text: written as empty
    // The literal is split because a hexadecimal escape takes in all hex digits that follow:
    // "\x01B" in one piece would be a single escape and not the character 1 followed by B.
    const Receipt p = purchase("  Spaced Seller  ",
                               "A\x01"
                               "B\tC",
                               "2026-09-30", "3.00", "0.50");
    fill_workbook(small_template(dir, rows), out, {p}, profile);

    const auto cells = read_form_cells(out);
    for (const char* r : {"A23", "E23", "C30"}) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(cells.at(r).has_value);
        EXPECT_TRUE(cells.at(r).type.isEmpty());
        EXPECT_TRUE(cells.at(r).formula.isEmpty());
        // Clearing takes away value, type and formula but not the style, so the border of style 1
        // stays.
        EXPECT_EQ(cells.at(r).style, 1);
    }
    for (const char* r : {"A17", "A13"}) {
        SCOPED_TRACE(r);
        // This is where a written cell differs from a cleared one: it has a value even when there
        // is no text to show. A17 pointed at a shared string before, so its type has to change
        // along with its content.
        EXPECT_TRUE(cells.at(r).has_value);
        EXPECT_EQ(cells.at(r).type, "inlineStr");
        EXPECT_EQ(cells.at(r).value, "");
    }
    EXPECT_EQ(cells.at("B22").value, "  Spaced Seller  ");
    // A character XML cannot carry is left out; a tab stays.
    EXPECT_EQ(cells.at("C22").value, "AB\tC");
    ZipReader package(out);
    const std::string sheet = package.read(SHEET_MEMBER);
    // Without the attribute, spreadsheet programs may drop the spaces at both ends, so the raw XML
    // is checked and not just the parsed value.
    EXPECT_NE(sheet.find("<t xml:space=\"preserve\">  Spaced Seller  </t>"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(sheet.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    // The shared string table is not touched.
    EXPECT_EQ(package.read("xl/sharedStrings.xml"), small_workbook("")[4].second);
}

// Two runs on the same input have to give identical bytes, which rules out the current time or
// random ids anywhere in the package.
TEST(Workbook, OtherMembersAreCopiedUnchangedInOrderAndOutputIsRepeatable) {
    TempDir dir;
    const std::vector<Receipt> group = {purchase("A", "1", "2026-05-02", "1.00", "0.17"),
                                        purchase("B", "2", "2026-05-03", "2.00", "0.33")};
    fill_workbook(real_template(), dir / "one.xlsx", group, full_profile());
    fill_workbook(real_template(), dir / "two.xlsx", group, full_profile());
    EXPECT_EQ(test::read_bytes(dir / "one.xlsx"), test::read_bytes(dir / "two.xlsx"));

    ZipReader source(real_template());
    ZipReader written(dir / "one.xlsx");
    // Compares the order of the names as well as the names. ASSERT stops here, as the loop below
    // reads the members by name from both packages.
    ASSERT_EQ(written.names(), source.names());
    for (const std::string& name : source.names()) {
        SCOPED_TRACE(name);
        // The sheet and the styles are the two members that filling rewrites, and both have to
        // differ from the template.
        if (name == SHEET_MEMBER || name == STYLES_MEMBER) {
            EXPECT_NE(written.read(name), source.read(name));
        } else {
            EXPECT_EQ(written.read(name), source.read(name));
        }
    }
}

// Works on parsed XML without a package. The rows start out as 1, 40, 22 and the cells of row 22
// as C, A, so a new cell cannot simply be put in front of the first larger one.
TEST(Workbook, CellCreatesRowsAndCellsInOrder) {
    XmlDocument sheet =
        parse_xml("<worksheet " + NS_DECL +
                      "><sheetData><row r=\"1\"><c r=\"A1\"/></row><row r=\"40\"/>"
                      "<row r=\"22\"><c r=\"C22\"/><c r=\"A22\"/></row></sheetData></worksheet>",
                  "sheet");
    XmlDocument styles =
        parse_xml("<styleSheet " + NS_DECL + "><cellXfs><xf/></cellXfs></styleSheet>", "styles");
    // FormSheet changes the two documents in place. They have to outlive it, and the result is
    // read from the sheet document itself.
    FormSheet form(sheet.get(), styles.get());
    // A lower-case reference has to create B22, and between the existing A22 and C22.
    form.cell("b22");
    form.cell("E39");
    // AA39 is created before Z39 on purpose. Sorted as text AA would come first, but by column
    // number 27 follows 26.
    form.cell("AA39");
    form.cell("Z39");
    form.put("A1", std::nullopt);  // present: nothing created
    const std::string text = serialize_xml(sheet.get());
    // Rows were out of order, so all of them are sorted; the cells of row 22 too.
    EXPECT_NE(
        text.find("<row r=\"1\"><c r=\"A1\"/></row><row r=\"22\"><c r=\"A22\"/><c r=\"B22\"/><c r=\"C22\"/>"
                  "</row><row r=\"39\"><c r=\"E39\"/><c r=\"Z39\"/><c r=\"AA39\"/></row><row r=\"40\"/>"),
        std::string::npos)
        << text;

    // Letters count as digits in base 26 with A as 1: BA is 2 * 26 + 1 = 53, and XFD is 24 * 676 +
    // 6 * 26 + 4 = 16384, the last column a worksheet can have.
    const std::vector<std::pair<std::string, int>> columns = {{"A1", 1},   {"Z9", 26},  {"AA9", 27},
                                                              {"AZ3", 52}, {"BA3", 53}, {"XFD1", 16384}};
    for (const auto& [r, number] : columns) {
        xmlNode* c = form.cell(QString::fromStdString(r));
        EXPECT_EQ(FormSheet::column(c), number) << r;
    }
    // A cell written twice is restyled from the style it got the first time.
    form.put("A1", "x");
    EXPECT_NO_THROW(form.put("A1", "2", CellKind::Money));
}

// Each case is a workable template with one thing wrong. The fill has to end in a FileError and
// leave no output, so a half-written form can never be mistaken for a finished one.
TEST(Workbook, BrokenTemplatesFailWithoutWritingTheWorkbook) {
    TempDir dir;
    // A file outside the template that the external entity points at. Its text must not turn up in
    // the error message.
    const fs::path secret = dir / "secret.txt";
    test::write_bytes(secret, "TOPSECRET");
    // Nested entities that grow tenfold per level: a is 10 characters, b is 100, and h would be
    // 100 million. The parser has to refuse them and not expand them.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE styleSheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
        "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f "
        "\"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h "
        "\"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]><styleSheet " +
        NS_DECL + "><cellXfs><xf numFmtId=\"&h;\"/></cellXfs></styleSheet>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY x SYSTEM \"file://" + secret.string() +
        "\">]><worksheet " + NS_DECL +
        "><sheetData><row r=\"22\"><c r=\"B22\" t=\"inlineStr\"><is><t>&x;</t></is></c>"
        "</row></sheetData></worksheet>";
    // Takes the list by value, so base stays unchanged for the next case. A name that matches no
    // member changes nothing, and the case would then not be broken at all.
    auto with = [](Members members, const std::string& name, const std::string& bytes) {
        for (auto& member : members) {
            if (member.first == name) member.second = bytes;
        }
        return members;
    };
    auto without = [](Members members, const std::string& name) {
        std::erase_if(members, [&](const auto& member) { return member.first == name; });
        return members;
    };
    // The date format test fills the same kind of package without trouble, so a failure below
    // comes from the one member that was changed or removed.
    const Members base = small_workbook("");
    // For the style index, the small workbook has styles 0 and 1, so 2 is the first index out of
    // range. It sits on A11, a cell the form writes, so the style is certain to be looked up.
    const std::vector<std::pair<const char*, Members>> cases = {
        {"entity expansion", with(base, STYLES_MEMBER, laughs)},
        {"external entity", with(base, SHEET_MEMBER, external)},
        {"malformed sheet", with(base, SHEET_MEMBER, "<worksheet " + NS_DECL + "><sheetData>")},
        {"no sheetData", with(base, SHEET_MEMBER, "<worksheet " + NS_DECL + "/>")},
        {"sheetData in another namespace", with(base, SHEET_MEMBER, "<worksheet><sheetData/></worksheet>")},
        {"no cellXfs", with(base, STYLES_MEMBER, "<styleSheet " + NS_DECL + "/>")},
        {"style index out of range", with(base, SHEET_MEMBER,
                                          "<worksheet " + NS_DECL +
                                              "><sheetData><row r=\"11\"><c r=\"A11\" s=\"2\"/></row>"
                                              "</sheetData></worksheet>")},
        {"no styles", without(base, STYLES_MEMBER)},
        {"no worksheet", without(base, SHEET_MEMBER)},
    };
    // One output path serves all cases. It never exists beforehand, so finding a file there means
    // that the case just run has written it.
    const fs::path out = dir / "form.xlsx";
    for (const auto& [name, members] : cases) {
        SCOPED_TRACE(name);
        const fs::path path = dir / "template.xlsx";
        write_package(path, members);
        try {
            fill_workbook(path, out, {purchase("S", "1", "2026-01-01", "1", "0")}, full_profile());
            ADD_FAILURE() << "no failure";
        } catch (const FileError& error) {
            EXPECT_EQ(std::string(error.what()).find("TOPSECRET"), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(out));
    }
    // Not a template at all.
    test::write_bytes(dir / "text.xlsx", "plain text");
    // Neither path leads to a zip: one file does not exist and the other is plain text. Both have
    // to fail with the same type of error as a damaged member.
    for (const fs::path& path : {dir / "missing.xlsx", dir / "text.xlsx"}) {
        EXPECT_THROW(fill_workbook(path, out, {purchase("S", "1", "2026-01-01", "1", "0")}, Json::object()),
                     FileError);
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace pellory

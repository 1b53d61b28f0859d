#pragma once

// The form workbook of one monthly packet: a copy of the refund form template with the claimant's details,
// up to 17 purchases and the two totals written into the first worksheet. Only the worksheet and the style
// sheet are rewritten; every other member of the package is copied unchanged, in the template's order.

#include <libxml/tree.h>

#include <QString>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/models.h"

namespace pellory {

// SpreadsheetML main namespace and the two members that are rewritten.
inline constexpr const char* SPREADSHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* SHEET_MEMBER = "xl/worksheets/sheet1.xml";
inline constexpr const char* STYLES_MEMBER = "xl/styles.xml";

// Rows of the purchase table and of its totals; at most MAX_PURCHASES purchases fit.
inline constexpr int FIRST_PURCHASE_ROW = 22;
inline constexpr int LAST_PURCHASE_ROW = 38;
inline constexpr int TOTALS_ROW = 39;
inline constexpr int MAX_PURCHASES = LAST_PURCHASE_ROW - FIRST_PURCHASE_ROW + 1;

// How a value is written and which number format its cell gets.
enum class CellKind { Text, Number, Money, Date };

// Built-in number formats: General, "0.00" and Text. Dates get the workbook's own "dd.mm.yyyy" format.
inline constexpr int NUMBER_FORMAT_GENERAL = 0;
inline constexpr int NUMBER_FORMAT_MONEY = 2;
inline constexpr int NUMBER_FORMAT_TEXT = 49;
inline constexpr const char* DATE_FORMAT_CODE = "dd.mm.yyyy";

// The parsed first worksheet and style sheet of one workbook being filled. Construction adds the date
// format to the style sheet; the documents stay owned by the caller and must outlive this object.
// FileError when the worksheet has no sheetData or the style sheet no cellXfs.
class FormSheet {
  public:
    FormSheet(xmlDoc* sheet, xmlDoc* styles);

    // The id of the "dd.mm.yyyy" format added to the style sheet.
    int date_format() const { return date_format_; }
    // The number format id of a kind.
    int format_of(CellKind kind) const;

    // The c element of a reference such as "E39", creating its row and cell in order when missing.
    xmlNode* cell(const QString& ref);
    // Column number of a c element from the letters of its r attribute: A = 1, Z = 26, AA = 27; 0 without r.
    static int column(const xmlNode* c);
    // Gives the cell a style that is its current one with the kind's number format; cells sharing a template
    // style and a kind share one new style. FileError when the cell's style index is not in cellXfs.
    void style(xmlNode* c, CellKind kind);
    // Clears the cell (children and type) and, when `value` is given, writes it in the kind's form: text as
    // an inline string with preserved spaces, anything else as a plain number; with `formula`, the formula
    // and `value` as its cached result.
    void put(const QString& ref, const std::optional<QString>& value, CellKind kind = CellKind::Text,
             const std::optional<QString>& formula = std::nullopt);

  private:
    xmlDoc* sheet_;
    xmlDoc* styles_;
    xmlNode* sheet_data_ = nullptr;
    xmlNode* cell_xfs_ = nullptr;
    int date_format_ = 0;
    std::size_t template_styles_ = 0;  // cellXfs entries before any were added
    std::map<std::pair<std::string, CellKind>, int> style_cache_;
    std::set<const xmlNode*> styled_;  // cells whose style was set here
};

// Writes the workbook of one packet to `dest` (created or replaced) from the template at `template_path`.
// `group`: 1 to 17 purchases of one month in packet order, each passing Receipt::problems. `profile`: the
// settings object; its texts "applicant", "service_card", "receiver" and "bank" go into A11, D11, A13 and A17
// (a missing key writes an empty text). Throws FileError when the template is missing, not a ZIP package, or
// lacks a well-formed worksheet or style sheet with the needed elements.
void fill_workbook(const std::filesystem::path& template_path, const std::filesystem::path& dest,
                   const std::vector<Receipt>& group, const Json& profile);

// One cell of a written workbook's first worksheet as stored: its value as text (inline or shared strings
// resolved, numbers as written), its formula (empty when none), its type attribute and style index.
struct FormCell {
    QString value;
    QString formula;
    QString type;
    int style = 0;
    bool has_value = false;
};

// The cells of the first worksheet by reference ("A11", "E39"...). FileError when the file is not a
// workbook that can be read.
std::map<QString, FormCell> read_form_cells(const std::filesystem::path& workbook);

}  // namespace pellory

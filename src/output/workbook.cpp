/*
 * Writes the purchases of a packet into a copy of a spreadsheet template and reads the cells of
 * such a workbook back as text. fill_workbook parses the worksheet and the style sheet, changes
 * both trees through FormSheet, then writes a new package with the other members copied over.
 * FormSheet finds or creates cells in document order and adds cell formats as it goes, so neither
 * tree may be serialized before the last put. read_form_cells works on its own and resolves shared
 * and inline strings to plain text.
 */
#include "output/workbook.h"

#include <QDate>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "core/errors.h"
#include "io/xml.h"
#include "io/zip.h"

namespace pellory {

namespace {

const char* const NS = SPREADSHEET_NS;

// libxml2 takes its strings as unsigned char; the bytes are UTF-8 either way.
const xmlChar* x(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

std::optional<long long> integer(const std::optional<std::string>& text) {
    // At most 18 digits, so the sum below cannot overflow a long long. Signs, spaces and decimals
    // are refused, which means a result is never negative.
    if (!text || text->empty() || text->size() > 18) {
        return std::nullopt;
    }
    long long value = 0;
    for (char ch : *text) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        value = value * 10 + (ch - '0');
    }
    return value;
}

// Row number of a reference: its first run of digits.
long long row_of(const std::string& ref) {
    // "AB12" gives 12. A reference without digits leaves an empty run, which integer refuses, and
    // row 0 is refused too, because rows count from 1.
    const auto begin = std::find_if(ref.begin(), ref.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const auto end = std::find_if(begin, ref.end(), [](char ch) { return ch < '0' || ch > '9'; });
    const auto row = integer(std::string(begin, end));
    if (!row || *row < 1) {
        throw std::invalid_argument("not a cell reference: " + ref);
    }
    return *row;
}

// A row without a usable number counts as 0 and so sorts before the numbered ones.
long long row_number(const xmlNode* row) {
    return integer(attribute(row, "r")).value_or(0);
}

// Takes document and namespace from `like`, so the element is found again by the namespace lookups
// used here. It has no parent yet, and the caller must attach it.
xmlNode* new_element(xmlNode* like, const char* name) {
    xmlNode* node = xmlNewDocNode(like->doc, like->ns, x(name), nullptr);
    if (!node) {
        throw std::bad_alloc();
    }
    return node;
}

void add_text(xmlNode* node, const std::string& text) {
    // The text goes in raw and is escaped when the tree is serialized, so "&" and "<" in a company
    // name need no treatment here.
    xmlNode* content = xmlNewDocTextLen(node->doc, x(text.c_str()), static_cast<int>(text.size()));
    if (!content) {
        throw std::bad_alloc();
    }
    xmlAddChild(node, content);
}

xmlNode* add_element(xmlNode* parent, const char* name) {
    xmlNode* child = new_element(parent, name);
    xmlAddChild(parent, child);
    return child;
}

void insert_first(xmlNode* parent, xmlNode* child) {
    // xmlAddChild appends, so a parent that already has children needs the insertion before its
    // first node.
    if (parent->children) {
        xmlAddPrevSibling(parent->children, child);
    } else {
        xmlAddChild(parent, child);
    }
}

// Adds `child` to `parent` among its `siblings` (the parent's elements of the same kind, in document order)
// so that they end up ordered by `key`; when they were not ordered before, all of them are reordered.
template <typename Key>
void insert_ordered(xmlNode* parent, std::vector<xmlNode*> siblings, xmlNode* child, Key key) {
    const bool ordered = std::is_sorted(siblings.begin(), siblings.end(),
                                        [&](xmlNode* a, xmlNode* b) { return key(a) < key(b); });
    if (ordered) {
        // Stops at the first sibling with a larger key: 3 added to rows 1, 2 and 5 goes before 5.
        // An equal key stays in front of the new one.
        const auto after =
            std::find_if(siblings.begin(), siblings.end(), [&](xmlNode* s) { return key(s) > key(child); });
        if (after != siblings.end()) {
            xmlAddPrevSibling(*after, child);
        } else if (!siblings.empty()) {
            // Placed directly after the last sibling and not at the end of the parent, which may
            // hold elements of other kinds that must follow.
            xmlAddNextSibling(siblings.back(), child);
        } else {
            xmlAddChild(parent, child);
        }
        return;
    }
    siblings.push_back(child);
    std::stable_sort(siblings.begin(), siblings.end(),
                     [&](xmlNode* a, xmlNode* b) { return key(a) < key(b); });
    for (xmlNode* node : siblings) {
        // The new child has no parent yet and needs no unlinking. All nodes are detached before
        // the first is added again, so the final order is that of the sorted list.
        if (node->parent) {
            xmlUnlinkNode(node);
        }
    }
    for (xmlNode* node : siblings) {
        xmlAddChild(parent, node);
    }
}

void remove_children(xmlNode* node) {
    // xmlFreeNode does not detach a node from its parent, so it is unlinked first. Attributes are
    // not children, so a cell emptied this way keeps its reference and style.
    while (xmlNode* child = node->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}

// Text for an XML document: characters that XML 1.0 cannot carry (control characters other than tab and line
// breaks, unpaired surrogates, U+FFFE and U+FFFF) are left out, so the workbook stays readable.
std::string xml_text(const QString& value) {
    QString clean;
    clean.reserve(value.size());
    // Goes by code points and not by QChar, so a character stored as a surrogate pair is tested
    // and kept as one. A bell character (0x07) is dropped, for example, while a tab stays.
    for (const char32_t code : value.toUcs4()) {
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
        if (allowed) {
            clean.append(QString::fromUcs4(&code, 1));
        }
    }
    return clean.toStdString();
}

std::string what_of(const std::filesystem::path& package, const char* member) {
    return std::string(member) + " of " + package.filename().string();
}

// A missing key or a value that is not a string gives empty text. fill_workbook still writes that
// as a value, so the cell ends up blank instead of showing what the template held.
QString profile_text(const Json& profile, const char* key) {
    if (!profile.is_object()) {
        return {};
    }
    const auto found = profile.find(key);
    if (found == profile.end() || !found->is_string()) {
        return {};
    }
    return QString::fromStdString(found->get<std::string>());
}

QString column_letters(int column) {
    QString letters;
    // Letters count from A = 1 with no zero digit, hence the - 1 in both steps. Column 28: 27 % 26
    // = 1 gives B, then 27 / 26 = 1 gives A in front, so "AB". Column 26 is "Z".
    for (; column > 0; column = (column - 1) / 26) {
        letters.prepend(QChar('A' + (column - 1) % 26));
    }
    return letters;
}

QString ref_of(int column, int row) {
    return column_letters(column) + QString::number(row);
}

}  // namespace

// Keeps plain pointers into both documents, so they must outlive this object; fill_workbook owns
// them. The constructor already changes the style sheet by adding the date format.
FormSheet::FormSheet(xmlDoc* sheet, xmlDoc* styles) : sheet_(sheet), styles_(styles) {
    sheet_data_ = first_child_element(xmlDocGetRootElement(sheet_), "sheetData", NS);
    if (!sheet_data_) {
        throw FileError(std::string("The worksheet ") + SHEET_MEMBER + " has no sheetData element.");
    }
    xmlNode* root = xmlDocGetRootElement(styles_);
    cell_xfs_ = first_child_element(root, "cellXfs", NS);
    if (!cell_xfs_) {
        throw FileError(std::string("The style sheet ") + STYLES_MEMBER + " has no cellXfs element.");
    }
    // Taken before a style is added, so that style() can tell the template's formats from its own.
    template_styles_ = child_elements(cell_xfs_, "xf", NS).size();
    xmlNode* formats = first_child_element(root, "numFmts", NS);
    if (!formats) {
        formats = new_element(cell_xfs_, "numFmts");
        set_attribute(formats, "count", "0");
        // The style sheet schema puts numFmts before all other elements, so it cannot simply be
        // appended.
        insert_first(root, formats);
    }
    // Ids up to 163 are reserved for built-in formats. With no custom format the date format
    // becomes 164; if the template goes up to 170, it becomes 171.
    long long largest = 163;
    for (xmlNode* format : child_elements(formats, "numFmt", NS)) {
        largest = std::max(largest, integer(attribute(format, "numFmtId")).value_or(0));
    }
    // The next id is stored as an int, so the largest one found must leave room for adding 1.
    if (largest >= std::numeric_limits<int>::max()) {
        throw FileError(std::string("The style sheet ") + STYLES_MEMBER +
                        " has a number format id out of range.");
    }
    date_format_ = static_cast<int>(largest + 1);
    xmlNode* date = add_element(formats, "numFmt");
    set_attribute(date, "numFmtId", std::to_string(date_format_));
    set_attribute(date, "formatCode", DATE_FORMAT_CODE);
    set_attribute(formats, "count", std::to_string(child_elements(formats, "numFmt", NS).size()));
}

int FormSheet::format_of(CellKind kind) const {
    switch (kind) {
        case CellKind::Number:
            return NUMBER_FORMAT_GENERAL;
        case CellKind::Money:
            return NUMBER_FORMAT_MONEY;
        case CellKind::Date:
            // The one id that depends on the template; the other kinds use fixed formats.
            return date_format_;
        case CellKind::Text:
            break;
    }
    return NUMBER_FORMAT_TEXT;
}

int FormSheet::column(const xmlNode* c) {
    const auto ref = attribute(c, "r");
    if (!ref) {
        return 0;
    }
    int number = 0;
    for (char ch : *ref) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
        // Stops at the first character that is not a letter, so "AB12" gives 1 * 26 + 2 = 28. The
        // size limit ends the loop before a long run of letters could overflow the int. A cell
        // without a reference gives 0 and sorts first.
        if (ch < 'A' || ch > 'Z' || number > 1'000'000) {
            break;
        }
        number = number * 26 + (ch - 'A' + 1);
    }
    return number;
}

xmlNode* FormSheet::cell(const QString& ref) {
    // References are compared as exact text, so the name is put in upper case first.
    const std::string name = ref.toUpper().toStdString();
    const long long number = row_of(name);
    const auto rows = child_elements(sheet_data_, "row", NS);
    xmlNode* row = nullptr;
    for (xmlNode* candidate : rows) {
        if (row_number(candidate) == number) {
            row = candidate;
            break;
        }
    }
    // A template may leave out empty rows and cells. Missing ones are created at their place by
    // number, because spreadsheet programs expect rows and cells in ascending order.
    if (!row) {
        row = new_element(sheet_data_, "row");
        set_attribute(row, "r", std::to_string(number));
        insert_ordered(sheet_data_, rows, row, row_number);
    }
    const auto cells = child_elements(row, "c", NS);
    for (xmlNode* candidate : cells) {
        if (attribute(candidate, "r") == name) {
            return candidate;
        }
    }
    xmlNode* c = new_element(row, "c");
    set_attribute(c, "r", name);
    insert_ordered(row, cells, c, &FormSheet::column);
    return c;
}

void FormSheet::style(xmlNode* c, CellKind kind) {
    const std::string current = attribute(c, "s").value_or("0");
    // Cells with the same starting style and kind share one new format, so a column of amounts
    // adds one entry and not one for each row. The kind is part of the key because the same
    // template style may be used for text and for money.
    const auto key = std::make_pair(current, kind);
    auto cached = style_cache_.find(key);
    if (cached == style_cache_.end()) {
        const auto xfs = child_elements(cell_xfs_, "xf", NS);
        const auto index = integer(current);
        // Styles past the template's own are the ones made here; a template cell cannot point at them.
        const auto limit = styled_.count(c) ? xfs.size() : template_styles_;
        if (!index || *index >= static_cast<long long>(limit)) {
            throw FileError("The cell " + attribute(c, "r").value_or("?") + " of " + SHEET_MEMBER +
                            " has the style " + current + ", which " + STYLES_MEMBER + " does not define.");
        }
        // Copies the format with its children, so font, border and fill carry over. The original
        // stays untouched for other cells that use it.
        xmlNode* copy = xmlDocCopyNode(xfs[static_cast<std::size_t>(*index)], styles_, 1);
        if (!copy) {
            throw std::bad_alloc();
        }
        set_attribute(copy, "numFmtId", std::to_string(format_of(kind)));
        // Tells the reading program to use the number format of this entry and not that of the
        // parent cell style.
        set_attribute(copy, "applyNumberFormat", "1");
        if (kind == CellKind::Text) {
            // Long names shrink into the cell instead of wrapping.
            xmlNode* alignment = first_child_element(copy, "alignment", NS);
            // The schema wants alignment before the other children of a format, hence the
            // insertion at the front.
            if (!alignment) {
                alignment = new_element(copy, "alignment");
                insert_first(copy, alignment);
            }
            set_attribute(alignment, "shrinkToFit", "1");
            set_attribute(alignment, "wrapText", "0");
        }
        xmlAddChild(cell_xfs_, copy);
        // The format is appended, so its index is the old size: with 40 formats, numbered 0 to 39,
        // the new one is 40 and the count becomes 41.
        set_attribute(cell_xfs_, "count", std::to_string(xfs.size() + 1));
        cached = style_cache_.emplace(key, static_cast<int>(xfs.size())).first;
    }
    set_attribute(c, "s", std::to_string(cached->second));
    styled_.insert(c);
}

void FormSheet::put(const QString& ref, const std::optional<QString>& value, CellKind kind,
                    const std::optional<QString>& formula) {
    xmlNode* c = cell(ref);
    remove_children(c);
    // The old type must go as well: a number left with type "s" would be read as an index into the
    // shared strings.
    remove_attribute(c, "t");
    // Without a value the cell is just emptied. Its style stays, so borders and shading of the
    // form are kept.
    if (!value) {
        return;
    }
    style(c, kind);
    if (formula) {
        // The formula goes first and the value after it, as the schema orders them. The value is
        // the stored result, which programs that do not recalculate will show.
        add_text(add_element(c, "f"), xml_text(*formula));
        add_text(add_element(c, "v"), xml_text(*value));
    } else if (kind != CellKind::Text) {
        add_text(add_element(c, "v"), xml_text(*value));
    } else {
        // Text is stored in the cell itself, so the shared string table can be copied over from
        // the template without change.
        set_attribute(c, "t", "inlineStr");
        xmlNode* t = add_element(add_element(c, "is"), "t");
        // Without this mark, spaces at the start or end of the text may be dropped when the file
        // is read.
        xmlNodeSetSpacePreserve(t, 1);
        add_text(t, xml_text(*value));
    }
}

void fill_workbook(const std::filesystem::path& template_path, const std::filesystem::path& dest,
                   const std::vector<Receipt>& group, const Json& profile) {
    if (group.empty() || group.size() > static_cast<std::size_t>(MAX_PURCHASES)) {
        throw std::invalid_argument("a packet holds 1 to 17 purchases");
    }
    ZipReader source(template_path);
    XmlDocument sheet = parse_xml(source.read(SHEET_MEMBER), what_of(template_path, SHEET_MEMBER));
    XmlDocument styles = parse_xml(source.read(STYLES_MEMBER), what_of(template_path, STYLES_MEMBER));
    FormSheet form(sheet.get(), styles.get());

    // All purchase rows are cleared before filling, so values in the template do not remain below
    // a short list of purchases.
    for (int row = FIRST_PURCHASE_ROW; row <= LAST_PURCHASE_ROW; ++row) {
        for (int column = 1; column <= 6; ++column) {
            form.put(ref_of(column, row), std::nullopt);
        }
    }

    // The serials follow the 1900 date system: 2024-01-01 is written as 45292. workbook.xml is
    // copied unchanged, so this holds for a template that does not set date1904.
    const QDate epoch(1899, 12, 30);
    Decimal totals;
    Decimal vats;
    int row = FIRST_PURCHASE_ROW;
    for (std::size_t n = 0; n < group.size(); ++n, ++row) {
        const Receipt& purchase = group[n];
        if (!valid_iso_date(purchase.date)) {
            throw UserError("Enter a valid invoice date (YYYY-MM-DD).");
        }
        const Decimal total = money(purchase.total);
        const Decimal vat = money(purchase.vat);
        totals += total;
        vats += vat;
        const QString r = QString::number(row);
        // Numbers run from 1 without gaps, which recover_legacy requires when it reads the form
        // back.
        form.put("A" + r, QString::number(n + 1), CellKind::Number);
        form.put("B" + r, purchase.company);
        form.put("C" + r, purchase.invoice);
        const QDate date = QDate::fromString(purchase.date, Qt::ISODate);
        form.put("D" + r, QString::number(epoch.daysTo(date)), CellKind::Date);
        form.put("E" + r, QString::fromStdString(total.to_fixed(2)), CellKind::Money);
        form.put("F" + r, QString::fromStdString(vat.to_fixed(2)), CellKind::Money);
    }

    // recover_legacy reads the applicant, service card, receiver and bank from these same four
    // cells, so the places must be changed together.
    form.put("A11", profile_text(profile, "applicant"));
    form.put("D11", profile_text(profile, "service_card"));
    form.put("A13", profile_text(profile, "receiver"));
    form.put("A17", profile_text(profile, "bank"));
    // The month comes from the first purchase of the group, whose date was checked in the loop
    // above.
    form.put("J18", month_label(group.front().date));

    const QString totals_row = QString::number(TOTALS_ROW);
    const QString range = QString("(E%1:E%2)").arg(FIRST_PURCHASE_ROW).arg(LAST_PURCHASE_ROW);
    form.put("E" + totals_row, QString::fromStdString(totals.to_fixed(2)), CellKind::Money, "SUM" + range);
    // Replacing E by F turns both ends of the range to the VAT column; the row numbers contain no
    // letter and stay as they are.
    form.put("F" + totals_row, QString::fromStdString(vats.to_fixed(2)), CellKind::Money,
             "SUM" + QString(range).replace('E', 'F'));

    // Both trees are serialized after the last put and before the output is opened, so a bad date
    // or a missing style throws before dest is touched.
    const std::string sheet_bytes = serialize_xml(sheet.get());
    const std::string styles_bytes = serialize_xml(styles.get());
    ZipWriter out(dest);
    // Members keep the order they have in the template, and just the two changed ones are
    // replaced.
    for (const std::string& name : source.names()) {
        if (name == SHEET_MEMBER) {
            out.add(name, sheet_bytes);
        } else if (name == STYLES_MEMBER) {
            out.add(name, styles_bytes);
        } else {
            out.copy(source, name);
        }
    }
    out.close();
}

std::map<QString, FormCell> read_form_cells(const std::filesystem::path& workbook) {
    ZipReader package(workbook);
    std::vector<QString> shared;
    // The table is optional; a workbook with inline text alone has none, and the list stays empty.
    if (package.contains("xl/sharedStrings.xml")) {
        XmlDocument strings =
            parse_xml(package.read("xl/sharedStrings.xml"), what_of(workbook, "xl/sharedStrings.xml"));
        for (xmlNode* item : child_elements(xmlDocGetRootElement(strings.get()), "si", NS)) {
            // A rich string is a run of r elements; phonetic hints (rPh) are not part of the text.
            QString text;
            for (xmlNode* part = item->children; part; part = part->next) {
                if (is_element(part, "t", NS)) {
                    text += QString::fromStdString(text_content(part));
                } else if (is_element(part, "r", NS)) {
                    for (xmlNode* t : child_elements(part, "t", NS)) {
                        text += QString::fromStdString(text_content(t));
                    }
                }
            }
            // Empty strings are added too, because cells refer to entries by position and a
            // skipped one would shift those after it.
            shared.push_back(text);
        }
    }
    XmlDocument sheet = parse_xml(package.read(SHEET_MEMBER), what_of(workbook, SHEET_MEMBER));
    xmlNode* data = first_child_element(xmlDocGetRootElement(sheet.get()), "sheetData", NS);
    if (!data) {
        throw FileError(std::string("The worksheet ") + SHEET_MEMBER + " has no sheetData element.");
    }
    std::map<QString, FormCell> cells;
    for (xmlNode* row : child_elements(data, "row", NS)) {
        for (xmlNode* c : child_elements(row, "c", NS)) {
            const auto ref = attribute(c, "r");
            if (!ref) {
                continue;
            }
            FormCell cell;
            cell.type = QString::fromStdString(attribute(c, "t").value_or(""));
            // A cell without a style attribute uses format 0, the default of the file format.
            cell.style = static_cast<int>(integer(attribute(c, "s")).value_or(0));
            if (xmlNode* f = first_child_element(c, "f", NS)) {
                cell.formula = QString::fromStdString(text_content(f));
            }
            if (cell.type == "inlineStr") {
                if (xmlNode* is = first_child_element(c, "is", NS)) {
                    // An inline string counts as a value even when its text is empty, unlike a
                    // cell that has no value element.
                    cell.has_value = true;
                    for (xmlNode* t = is->children; t; t = t->next) {
                        // Plain text and rich runs are joined in document order; other children,
                        // such as phonetic hints, are left out.
                        if (is_element(t, "t", NS) || is_element(t, "r", NS)) {
                            cell.value += QString::fromStdString(text_content(t));
                        }
                    }
                }
            } else if (xmlNode* v = first_child_element(c, "v", NS)) {
                cell.has_value = true;
                cell.value = QString::fromStdString(text_content(v));
                if (cell.type == "s") {
                    const auto index = integer(text_content(v));
                    // With 3 shared strings the indexes 0 to 2 are valid; "3" or text that is not
                    // a number gives an empty value while has_value stays true.
                    cell.value = index && *index < static_cast<long long>(shared.size())
                                     ? shared[static_cast<std::size_t>(*index)]
                                     : QString();
                }
            }
            // If a reference occurs twice, emplace keeps the first cell.
            cells.emplace(QString::fromStdString(*ref), cell);
        }
    }
    return cells;
}

}  // namespace pellory

#include "reading/invoice_seller.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/models.h"
#include "reading/receipt_rules.h"

namespace pellory {

namespace {

using rules::rx;

// The word of the row that covers text offset `offset`.
const Word* word_at(const TextRow& row, int offset) {
    const Word* found = nullptr;
    for (size_t k = 0; k < row.words.size(); ++k)
        if (row.starts[k] <= offset) found = &row.words[k];
    return found;
}

const QRegularExpression& legal_form() {
    static const QRegularExpression r(
        QStringLiteral(
            R"((?<![\p{L}\d])(?:G[mM][bB][hH](?:\s*&\s*Co\.?\s*KG)?|UG(?:\s*\(haftungsbeschränkt\))?|)"
            R"(AG|KG|OHG|GbR|SE|)"
            R"(e\.\s?K\.|e\.\s?V\.|a\.\s?G\.|S\.?A\.?S\.?|SARL|S\.A\.R\.L\.|EURL|SNC|SA|S\.A\.|S\.L\.|)"
            R"(S\.r\.l\.|Srl|SRL|S\.p\.A\.|SpA|Lda|Sp\.\s?z\s?o\.\s?o\.|s\.r\.o\.|a\.s\.|Kft\.?|Zrt\.?|)"
            R"(d\.o\.o\.|ApS|A/S|Oyj|Oy|Ky|Tmi|Ab|AB|ASA|AS|OÜ|MTÜ|FIE|SIA|UAB|ООО|АО|ПАО|ОАО|ЗАО|ИП|)"
            R"((?:Pvt\.?|Pty\.?|Co\.,?)\s*Ltd\.?|Private\s+Limited|Ltd\.?|Limited|LIMITED|Inc\.?|Corp\.?|)"
            R"(Corporation|LLC|LLP|PLC|plc|B\.V\.|BV|N\.V\.|NV|VOF|V\.O\.F\.)(?![\p{L}\d]))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return r;
}

const QRegularExpression& buyer_label() {
    static const QRegularExpression r = rx(QStringLiteral(
        R"(bill(?:ed)?\s+to|billing\s+address|invoice\s+to|ship(?:ping)?\s+(?:to|address)|customer|buyer|)"
        R"(attn|rechnungsempfänger|rechnungsadresse|lieferadresse|kunde|empfänger|z\.\s*hd|client|)"
        R"(\bkäufer\b|acheteur|)"
        R"(facturé\s+à|destinataire|adresse\s+de\s+livraison|ostaja|klient|asiakas|köpare|kund\b|pircējs|)"
        R"(покупатель|плательщик|грузополучатель|factuuradres|afleveradres|t\.a\.v\.|abonné)"));
    return r;
}

const QRegularExpression& seller_label() {
    static const QRegularExpression r = rx(QStringLiteral(
        R"((?:seller|vendor|supplier|sold\s+by|service\s+provider|issued\s+by|bill(?:ed)?\s+from|invoice\s+from|)"
        R"(^\s*from\b|verkäufer|lieferant|rechnungssteller|vendeur|fournisseur|émetteur|myyjä|laskuttaja|)"
        R"(säljare|leverantör|pārdevējs|продавец|поставщик|исполнитель|müüja|teenuse\s+osutaja|verkoper|)"
        R"(leverancier)\s*:?\s*)"));
    return r;
}

// A name printed after or under a seller label without its legal form: a few capitalised words, not an
// address, number or sentence.
QString plain_name(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("\\d"));
    static const QRegularExpression field_words = rx(QStringLiteral(
        R"(\b(?:information|info|details|address|adresse|anschrift|name|number|nummer|no|nr|id|code|)"
        R"(reference|contact|kontakt|phone|tel|e-?mail|www)\b)"));
    const QString name = text.simplified();
    const qsizetype words = name.count(' ') + 1;
    if (name.size() < 3 || words > 5 || !name.front().isUpper() || name.contains(digits) ||
        name.endsWith(':') || name.contains('@') || name.contains(field_words))
        return {};
    return name;
}

// The company name that ends with the legal form at [form_start, form_end) in `text`: the capitalised words
// before it, back to a lower-case word, a colon or the start of its column.
QString name_before(const QString& text, qsizetype form_start, qsizetype form_end) {
    qsizetype begin = form_start;
    const QString before = text.left(form_start);
    // The column: text after the last column gap (two blanks) or a separator dash.
    qsizetype column =
        std::max({before.lastIndexOf(QStringLiteral("  ")), before.lastIndexOf(QStringLiteral(" - ")),
                  before.lastIndexOf(QStringLiteral(": ")), before.lastIndexOf(QStringLiteral(" | "))});
    column = column < 0 ? 0 : column + 2;
    const QStringList words = before.mid(column).split(' ', Qt::SkipEmptyParts);
    // A name that opens its column is taken whole, lower-case words included: many names keep them ("Le petit
    // atelier SARL", "e-Shop Nederland B.V."). Not a sentence that names the seller ("sold by ...").
    static const QRegularExpression opening(QStringLiteral(R"(^(?:[\p{Lu}\d]|\p{Ll}{1,2}-\p{Lu}))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression linking = rx(QStringLiteral(
        R"(^(?:by|von|from|für|for|with|mit|par|pour|avec|bei|via|is|are|ist|sind|est|sont|on|of|the|der|)"
        R"(die|das|dem|den)$)"));
    if (!words.isEmpty() && words.size() <= 4 && words.front().contains(opening) &&
        !before.mid(column).contains(seller_label())) {
        bool sentence = false;
        for (const QString& word : words)
            sentence = sentence || word.endsWith(':') || word.contains(linking);
        if (!sentence) {
            QString name = text.mid(column, form_end - column).simplified();
            while (!name.isEmpty() && (name.front() == ',' || name.front() == '-'))
                name.remove(0, 1);
            return name.trimmed();
        }
    }
    int taken = 0;
    for (qsizetype k = words.size() - 1; k >= 0 && taken < 6; --k) {
        const QString& word = words[k];
        const QChar first = word.front();
        const bool joins = word == QLatin1String("&") || word == QLatin1String("-") ||
                           word == QLatin1String("und") || word == QLatin1String("and") ||
                           word == QLatin1String("et");
        if (!(first.isUpper() || first.isDigit() || joins) || word.endsWith(':')) break;
        begin = before.lastIndexOf(word, begin - 1);
        ++taken;
    }
    if (taken == 0) return {};
    QString name = text.mid(begin, form_end - begin).simplified();
    while (!name.isEmpty() && (name.front() == ',' || name.front() == '-'))
        name.remove(0, 1);
    return name.trimmed();
}

// The text of the row after `index` (same page) in the column that starts under text offset `start` of the
// row at `index`, up to the next column gap.
std::optional<QString> column_under(const std::vector<TextRow>& rows, size_t index, qsizetype start) {
    const Word* label = word_at(rows[index], static_cast<int>(start));
    if (!label || index + 1 >= rows.size() || rows[index + 1].page != rows[index].page) return std::nullopt;
    const TextRow& next = rows[index + 1];
    for (size_t k = 0; k < next.words.size(); ++k) {
        if (std::abs(next.words[k].box[0] - label->box[0]) > 0.02) continue;
        return next.text.mid(next.starts[k]).section(QStringLiteral("  "), 0, 0);
    }
    return std::nullopt;
}

// Words of document titles, buyer blocks and page furniture that no seller's name is made of.
const QRegularExpression& heading_words() {
    static const QRegularExpression r = rx(QStringLiteral(
        R"(\b(?:invoice|receipt|bill|statement|order|quote|credit|debit|note|copy|page|tax|vat|original|)"
        R"(rechnung|gutschrift|quittung|beleg|kopie|seite|facture|avoir|reçu|devis|factuur|creditnota|)"
        R"(lasku|kuitti|faktura|kvitto|rēķins|čeks|сч[её]т|квитанция|акт|arve|kviitung|tšekk|leht)\b)"));
    return r;
}

// The seller's name as the head of an invoice shows it beside or under its logo: the row of the top fifth
// of the first page whose letters stand clearly taller than the page's usual text.
QString heading_name(const std::vector<TextRow>& rows) {
    if (rows.empty()) return {};
    const int page = rows.front().page;
    const auto height = [](const TextRow& row) {
        std::vector<double> h;
        for (const Word& w : row.words)
            h.push_back(w.box[3] - w.box[1]);
        std::nth_element(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(h.size() / 2), h.end());
        return h[h.size() / 2];
    };
    std::vector<double> heights;
    for (const TextRow& row : rows)
        if (row.page == page) heights.push_back(height(row));
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2),
                     heights.end());
    const double usual = heights[heights.size() / 2];
    QString best;
    double tallest = usual * 1.4;
    for (const TextRow& row : rows) {
        if (row.page != page || row.words.front().box[1] > 0.2) continue;
        const double h = height(row);
        if (h <= tallest) continue;
        const QString first_column = row.text.section(QStringLiteral("  "), 0, 0);
        if (first_column.contains(heading_words()) || first_column.contains(buyer_label())) continue;
        const QString name = plain_name(first_column);
        if (name.isEmpty()) continue;
        best = name;
        tallest = h;
    }
    return best;
}

// The seller under a heading that stands alone ("Verkäufer", "Supplier"), where the rows below it are its
// fields: the value of its name field ("Name: ...", "Firma: ...", "Nom : ..."), else the first legal name of
// the block. The block ends at a buyer's heading, a blank stretch or a few rows down.
QString named_in_block(const std::vector<TextRow>& rows, size_t index) {
    static const QRegularExpression name_field = rx(QStringLiteral(
        R"(^(?:(?:company|business|legal|trading)\s+name|name|firma|firmenname|unternehmen|nom|)"
        R"(raison\s+sociale|dénomination(?:\s+sociale)?|nimi|nimetus|ärinimi|toiminimi|namn|företag|)"
        R"(nosaukums|наименование|название|naam|bedrijfsnaam)\s*:\s*)"));
    for (size_t next = index + 1; next < rows.size() && next <= index + 6; ++next) {
        const TextRow& row = rows[next];
        if (row.page != rows[index].page || row.text.contains(buyer_label())) break;
        if (row.words.front().box[1] - rows[next - 1].words.front().box[3] > 0.05) break;
        const QRegularExpressionMatch field = name_field.match(row.text);
        QString value = field.hasMatch()
                            ? row.text.mid(field.capturedEnd()).section(QStringLiteral("  "), 0, 0)
                            : row.text.section(QStringLiteral("  "), 0, 0);
        // A long name wraps in its field's column; the layout may set its first part above the label's row.
        if (field.hasMatch()) {
            const Word* first = word_at(row, static_cast<int>(field.capturedEnd()));
            const auto wrapped = [&](size_t k) {
                if (k <= index || k >= rows.size() || rows[k].page != row.page || !first) return QString();
                const QString part = rows[k].text.section(QStringLiteral("  "), 0, 0);
                if (std::abs(rows[k].words.front().box[0] - first->box[0]) > 0.01 || part.contains(':') ||
                    part.contains(QRegularExpression(QStringLiteral("\\d"))) || part.contains(buyer_label()))
                    return QString();
                return part;
            };
            value = QStringList{wrapped(next - 1), value, wrapped(next + 1)}.join(' ').simplified();
        }
        const QRegularExpressionMatch form = legal_form().match(value);
        if (form.hasMatch()) {
            const QString name = name_before(value, form.capturedStart(), form.capturedEnd());
            if (name.size() >= 4) return name;
        }
        if (field.hasMatch()) return plain_name(value);
    }
    return {};
}

// A letterhead may break a long legal name before its last word ("Nordic Lights" over "Trading Oy"): a
// name of one word and its form that opens its row continues a short row of words right above it, in line
// with it. Not a title, a label or a brand that repeats the name.
QString begun_above(const std::vector<TextRow>& rows, size_t index, const QString& name) {
    const TextRow& row = rows[index];
    if (index == 0 || !row.text.startsWith(name) || name.count(' ') != 1) return name;
    const TextRow& above = rows[index - 1];
    const double height = row.words.front().box[3] - row.words.front().box[1];
    static const QRegularExpression digit(QStringLiteral("\\d"));
    if (above.page != row.page || std::abs(above.words.front().box[0] - row.words.front().box[0]) > 0.01 ||
        row.words.front().box[1] - above.words.front().box[3] > height || above.words.size() > 3 ||
        above.text.contains(QStringLiteral("  ")) || above.text.contains(digit) || above.text.contains(':') ||
        above.text.contains(heading_words()) || above.text.contains(buyer_label()) ||
        above.text.contains(seller_label()) || above.text.contains(legal_form()) ||
        !above.text.front().isUpper() || casefold(above.text).contains(casefold(name.section(' ', 0, 0))))
        return name;
    return above.text + ' ' + name;
}

QString seller_key(const QString& name) {
    QString key;
    for (const QChar c : casefold(name))
        if (c.isLetterOrNumber()) key += c;
    return key;
}

}  // namespace

bool has_legal_form(const QString& name) {
    return name.contains(legal_form());
}

QString read_seller(const std::vector<TextRow>& rows) {
    // Names with a legal form, counted; a labelled seller wins.
    QString labelled_seller, plain_seller;
    QHash<QString, int> counts;
    QStringList names;
    int buyer_rows = 0;
    double buyer_left = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TextRow& row = rows[i];
        const QString& text = row.text;
        // Sellers. The rows of an address block under a buyer label are passed over.
        const QRegularExpressionMatch buyer = buyer_label().match(text);
        if (buyer.hasMatch()) {
            buyer_rows = 4;
            buyer_left = row.words.front().box[0];
        } else if (buyer_rows > 0) {
            --buyer_rows;
            if (std::abs(row.words.front().box[0] - buyer_left) > 0.05) buyer_rows = 0;
        }
        const QRegularExpressionMatch seller = seller_label().match(text);
        bool named = false;
        auto forms = legal_form().globalMatch(text);
        while (forms.hasNext()) {
            const QRegularExpressionMatch form = forms.next();
            QString name = name_before(text, form.capturedStart(), form.capturedEnd());
            if (name.isEmpty() || name.size() < 4) continue;
            if (seller.hasMatch() && form.capturedStart() >= seller.capturedEnd()) {
                named = true;
                if (labelled_seller.isEmpty()) {
                    labelled_seller = name;
                    continue;
                }
            }
            if (buyer.hasMatch() || buyer_rows > 0) continue;
            const QString key = seller_key(name = begun_above(rows, i, name));
            if (!counts.contains(key)) names << name;
            counts[key] += 1;
        }
        // A seller label with a name but no legal form: the name follows in its column, or stands under it.
        if (seller.hasMatch() && !named && plain_seller.isEmpty()) {
            // A column gap right after the label ends its column.
            const QString after = seller.captured(0).endsWith(QStringLiteral("  "))
                                      ? QString()
                                      : text.mid(seller.capturedEnd()).section(QStringLiteral("  "), 0, 0);
            if (!strip_white(after).isEmpty())
                plain_seller = plain_name(after);
            else if (const std::optional<QString> under = column_under(rows, i, seller.capturedStart());
                     under && !under->contains(buyer_label())) {
                const QRegularExpressionMatch form = legal_form().match(*under);
                if (!form.hasMatch())
                    plain_seller = plain_name(*under);
                else if (labelled_seller.isEmpty())
                    labelled_seller = name_before(*under, form.capturedStart(), form.capturedEnd());
            }
            if (strip_white(after).isEmpty() && plain_seller.isEmpty() && labelled_seller.isEmpty())
                labelled_seller = named_in_block(rows, i);
        }
    }

    QString seller;
    // A labelled legal name, else the legal name printed most often, else a labelled name without its legal
    // form, else the name printed largest at the head of the first page.
    if (!labelled_seller.isEmpty()) {
        seller = labelled_seller;
    } else {
        int best = 0;
        for (const QString& name : names) {
            const int count = counts.value(seller_key(name));
            if (count > best) {
                best = count;
                seller = name;
            }
        }
    }
    if (seller.isEmpty()) seller = plain_seller;
    if (seller.isEmpty()) seller = heading_name(rows);
    return seller;
}

}  // namespace pellory

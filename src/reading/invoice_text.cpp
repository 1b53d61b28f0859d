#include "reading/invoice_text.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

#include "core/models.h"
#include "reading/invoice_seller.h"
#include "reading/receipt_rules.h"

namespace pellory {

namespace {

// Unicode properties make \b and \d know letters and digits beyond ASCII. Without them a Cyrillic
// label such as "итого" would have no word boundary around it and would not match.
constexpr auto OPTIONS =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

using rules::rx;

// A gap between two words wider than this share of the page width separates columns.
constexpr double COLUMN_GAP = 0.02;

// ---- amounts ----

// Two decimals after a point or comma; thousands grouped by a blank, point, comma or apostrophe.
const QRegularExpression& amount_rx() {
    // The lookbehind stops a match from starting inside a longer figure. The lookahead refuses the
    // "12.03" of the date 12.03.2024 and a rate such as "19,00 %". A group takes one separator
    // character, so the two blanks of a column gap keep neighbouring figures apart.
    static const QRegularExpression r(
        QStringLiteral(
            R"((?<![\d.,])(?:\d{1,3}(?:[ .,'\x{00A0}\x{202F}]\d{3})+|\d+)[.,]\d{2}(?![\d]|[.,]\d|\s?%))"),
        OPTIONS);
    return r;
}

// Relies on amount_rx: the last three characters are the decimal separator and two digits, so
// whatever else is no digit must be grouping. "1.234,56" gives "1234", then "1234.56". The result
// is empty when parse_money refuses the figure.
QString amount_value(const QString& match) {
    QString digits;
    for (const QChar c : match.left(match.size() - 3))
        if (c.isDigit()) digits += c;
    digits += '.' + match.right(2);
    const std::optional<Decimal> amount = parse_money(digits);
    return amount ? QString::fromStdString(amount->to_fixed(2)) : QString();
}

// `value` is normalised by amount_value; `start` and `end` are offsets into the searched text,
// with `end` one past the match.
struct Amount {
    QString value;
    int start = 0;
    int end = 0;
};

// The search begins at `from`, but the pattern still sees the text before it, so a figure cut by
// `from` is not read from its middle. Offsets count from the start of `text`, not from `from`.
// Figures without a value are left out.
std::vector<Amount> amounts_in(const QString& text, int from = 0) {
    std::vector<Amount> out;
    auto it = amount_rx().globalMatch(text, from);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString value = amount_value(m.captured(0));
        if (!value.isEmpty())
            out.push_back({value, static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd())});
    }
    return out;
}

// ---- rows ----

// The word of the row that covers text offset `offset`.
const Word* word_at(const TextRow& row, int offset) {
    // `starts` ascends, so the last word that starts at or before the offset is the one wanted. An
    // offset in the blanks after a word gives that word; a row without words gives null.
    const Word* found = nullptr;
    for (size_t k = 0; k < row.words.size(); ++k)
        if (row.starts[k] <= offset) found = &row.words[k];
    return found;
}

// The horizontal extent, as page fractions, of the text between two offsets of a row.
std::pair<double, double> extent(const TextRow& row, int start, int end) {
    // The extent starts inside out, so that the first overlapping word sets both edges and left >
    // right afterwards means that no word overlapped.
    double left = 1, right = 0;
    for (size_t k = 0; k < row.words.size(); ++k) {
        const int word_end = row.starts[k] + static_cast<int>(row.words[k].text.size());
        // Both ranges are half open: a word that ends exactly at `start`, or begins exactly at
        // `end`, is outside.
        if (word_end <= start || row.starts[k] >= end) continue;
        left = std::min(left, row.words[k].box[0]);
        right = std::max(right, row.words[k].box[2]);
    }
    // A range that touches no word, such as one lying in the blanks between two words, falls back
    // to the word before it. The pair {0, 0} has no width, which `below` takes as no position.
    if (left > right) {
        if (const Word* w = word_at(row, start)) return {w->box[0], w->box[2]};
        return {0, 0};
    }
    return {left, right};
}

// The value printed under a column heading: on one of the next two rows of the same page, the amount (or any
// match of `value`) that overlaps the heading's extent horizontally.
std::optional<QString> below(const std::vector<TextRow>& rows, size_t index, int start, int end,
                             const QRegularExpression& value, bool amount) {
    // Rows are tried nearest first and matches from left to right, so the first overlapping one
    // wins. With `amount` set the result is normalised by amount_value, otherwise it is the
    // matched text as printed.
    const auto [left, right] = extent(rows[index], start, end);
    if (right <= left) return std::nullopt;
    for (size_t next = index + 1; next < rows.size() && next <= index + 2; ++next) {
        const TextRow& row = rows[next];
        // Positions are fractions of their own page, so a row of the next page would line up with
        // the heading by chance.
        if (row.page != rows[index].page) break;
        auto it = value.globalMatch(row.text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const auto [l, r] =
                extent(row, static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd()));
            // The slack of 0.01 of the page width on either side accepts a figure that stands just
            // beside a short heading. With a heading from 0.80 to 0.85, a figure that ends at
            // 0.795 still counts and one that ends at 0.78 does not.
            if (r <= l || r < left - 0.01 || l > right + 0.01) continue;
            if (amount) {
                const QString v = amount_value(m.captured(0));
                if (!v.isEmpty()) return v;
            } else {
                return m.captured(0);
            }
        }
    }
    return std::nullopt;
}

// ---- labels ----

// Totals as invoices label them, strongest first: the grand total with VAT, then what is to be paid, then a
// plain "total".
const std::vector<std::pair<QRegularExpression, int>>& total_labels() {
    // Must stay sorted by falling weight, because read_invoice_rows takes the first pattern that
    // matches a row and stops at the first weight below the one it holds. "Total amount due" is
    // kept out of the strongest group by the lookahead, and "amount due" then gives it weight 3.
    static const std::vector<std::pair<QRegularExpression, int>> labels = {
        {rx(QStringLiteral(
             R"(grand\s*total|invoice\s+total|total\s+invoice\s+amount|total\s+amount(?!\s+due)|)"
             R"(total\s+(?:incl\.?|including|with)\s+(?:vat|tax)|gesamtbetrag|rechnungsbetrag|rechnungssumme|)"
             R"(endbetrag|bruttobetrag|gesamtsumme|summe\s+brutto|brutto\s*gesamt|gesamt\s*brutto|)"
             R"(montant\s+(?:total\s+)?(?:eur\s+)?ttc|total\s+(?:eur\s+)?ttc|total\s+facture|montant\s+total|)"
             R"(loppusumma|summa\s+yhteensä|totalbelopp|kopā\s+ar\s+pvn|итого\s+с\s+ндс|всего\s+с\s+ндс|)"
             R"(kokku\s+koos\s+km|kokku\s+km-ga|arve\s+summa|arve\s+kokku|factuur\s*totaal|totaalbedrag|)"
             R"(totaal\s+incl)")),
         4},
        {rx(QStringLiteral(
             R"(amount\s+due|balance\s+due|total\s+due|amount\s+payable|total\s+payable|total\s+to\s+pay|)"
             R"(zahlbetrag|zu\s+zahlen|zahlbarer\s+betrag|net\s+à\s+payer|somme\s+à\s+payer|montant\s+à\s+payer|)"
             R"(total\s+à\s+payer|maksettava|summa\s+att\s+betala|att\s+betala|kopā\s+apmaksai|summa\s+apmaksai|)"
             R"(apmaksai|к\s+оплате|tasumisele\s+kuulub|kokku\s+tasuda|tasuda|summa\s+tasumiseks|te\s+betalen)")),
         3},
        {rx(QStringLiteral(
             R"(\b(?:total|totaal|totale|gesamt|summe|yhteensä|totalt|summa|kokku|kopā|итого|всего)\b)")),
         2},
    };
    return labels;
}

// Lines that show an amount without VAT, part of the total, or a count.
const QRegularExpression& not_total() {
    // Tested on what is left of the row once the total label and any "incl. VAT" are cut out.
    // "Total HT 445,27" leaves "HT 445,27" and is refused. The lookahead after "net" spares the
    // French "net à payer", which is an amount to be paid.
    static const QRegularExpression r = rx(QStringLiteral(
        R"(sub\s*-?\s*tota|subtotaal|zwischensumme|teilsumme|übertrag|netto|\bnet\b(?!\s+à)|\bHT\b|hors\s+tax|)"
        R"(\bexcl|\bexkl|exclusief|\bohne\b|without|before\s+tax|\bilma\b|km-ta|veroton|\balv\s*0|)"
        R"(\bbez\s+pvn|без\s+ндс|vahesumma|tax\s+base|grondslag|rabatt|discount|remise|alennus|)"
        R"(\bqty\b|quantity|\bmenge\b|anzahl|aantal|kogus|\bvat\b|mwst|\bust\b|umsatzsteuer|\btva\b|\bbtw\b|)"
        R"(\balv\b|\bmoms\b|\bpvn\b|ндс|käibemaks|\bkm\b\s*\d|prepaid|anzahlung|acompte|paid\b|bezahlt|payé)"));
    return r;
}

// "incl. VAT" and its kin: a total with VAT, not a VAT line.
const QRegularExpression& with_vat() {
    // Used twice by read_invoice_rows: cut from a total row before not_total looks for VAT words,
    // and as a reason not to read the row as a VAT line. A new wording added here changes both.
    static const QRegularExpression r = rx(
        QStringLiteral(R"((?:incl\.?|inkl\.?|including|inclusive|inclusief|with|avec|koos|mit|med|ar|с)\s+)"
                       R"((?:vat|mwst\.?|ust\.?|tva|btw|alv|moms|pvn|ндс|km|tax|steuer))"));
    return r;
}

// Whole words that open a VAT line. Amounts are looked for after the end of this match, so figures
// printed before the word are not taken for VAT.
const QRegularExpression& vat_label() {
    static const QRegularExpression r = rx(QStringLiteral(
        R"(\b(?:vat|mwst|ust|umsatzsteuer|mehrwertsteuer|tva|btw|alv|arvonlisävero|moms|mervärdesskatt|pvn|)"
        R"(ндс|käibemaks|km|iva|gst|tax|steuer)\b)"));
    return r;
}

// Rows that carry a VAT word but no VAT amount: registration numbers ("VAT ID"), taxable bases,
// and amounts stated with or without VAT. A row with "total" twice is refused too, as its figures
// cannot be tied to the VAT word.
const QRegularExpression& not_vat() {
    static const QRegularExpression r = rx(QStringLiteral(
        R"(\bid\b|\bnr\b|\bno\b|number|nummer|numéro|n°|\breg|\btin\b|identif|ust-?id|steuer-?nr|)"
        R"(steuernummer|intra|\bincl|\binkl|\bexcl|\bexkl|exclusief|inclusief|\bohne\b|without|hors|\bHT\b|)"
        R"(\bilma\b|\bbez\b|\bбез\b|\bsans\b|\bbase\b|grondslag|basis|netto|\bnet\b|taxable|veroton|)"
        R"(tax\s*\*|sales\s+tax|not\s+a\s+vat|may\s+include|\bkmkr\b|versicherungsteuer|\btotal\b.*\btotal\b)"));
    return r;
}

// Tells a VAT total from the VAT of one rate, and also lets a VAT heading without a figure in its
// row look for one in the rows below.
const QRegularExpression& vat_total_word() {
    static const QRegularExpression r = rx(QStringLiteral(
        R"(\b(?:total|summe|gesamt|kokku|yhteensä|totalt|kopā|итого|всего|montant|totaal|bedrag|betrag|amount)\b)"));
    return r;
}

// Captures the rate without its percent sign, as printed; read_invoice_rows tells rates apart by
// this text.
const QRegularExpression& rate_rx() {
    static const QRegularExpression r = rx(QStringLiteral(R"((?<![\d.,])(\d{1,2}(?:[.,]\d{1,2})?)\s*%)"));
    return r;
}

// ---- dates ----

// Labels of the invoice's own date, which win over any other labelled date.
const QRegularExpression& invoice_date_label() {
    // These matches are tried before date_label, whose plain words also occur within several of
    // them, such as "invoice date".
    static const QRegularExpression r = rx(QStringLiteral(
        R"((?:invoice\s+date|date\s+of\s+(?:invoice|issue)|issue\s+date|date\s+issued|invoice\s+issued|)"
        R"(rechnungsdatum|belegdatum|ausstellungsdatum|date\s+de\s+(?:la\s+)?facture|date\s+d'[ée]mission|)"
        R"(factuur\s*datum|fakturadatum|laskun\s+päiv|rēķina\s+datums|дата\s+сч[её]та|дата\s+выставления|)"
        R"(arve\s+kuupäev|arve\s+koostamise\s+kuupäev))"));
    return r;
}

// Any label of a date.
const QRegularExpression& date_label() {
    // "datum", "date" and "datē" need word boundaries, so that they are not found inside longer
    // words; the other words stand as stems and also match with endings.
    static const QRegularExpression r =
        rx(QStringLiteral(R"((?:päiväys|päivämäärä|datums|дата|kuupäev|\bdatum\b|\bdate\b|\bdatē\b))"));
    return r;
}

const QRegularExpression& not_date() {
    // Stems without word boundaries, so that "liefer" catches Lieferdatum and "leistung" catches
    // Leistungsdatum. One hit anywhere rules out the whole row.
    static const QRegularExpression r = rx(QStringLiteral(
        R"(due|fällig|zahlbar|échéance|limite|eräpäivä|förfallo|vervaldatum|maksetäht|tähtaeg|срок|termiņ|)"
        R"(order|bestell|commande|liefer|delivery|livraison|leistung|period|zeitraum|période|ajanjakso|)"
        R"(prélèvement|payment|paiement|zahlung|printed|gedruckt|valid|gültig)"));
    return r;
}

// `stem` is UTF-8 in lower case, since month_of compares it with the case-folded word; a stem with
// a capital letter would not match.
struct MonthName {
    const char* stem;
    int month;
};

// Month names by their first letters, in the languages of the labels (genitive and partitive forms start
// the same way).
const std::vector<MonthName>& month_names() {
    // The order of entries does not matter, because the longest stem wins. A short stem that also
    // begins another month needs a longer entry for that month: "marras" (11) beside "mar" (3),
    // "maalis" (3) beside "maa" (5).
    static const std::vector<MonthName> names = {
        {"jan", 1},     {"feb", 2},    {"fév", 2},   {"fev", 2},   {"mär", 3},    {"mar", 3},
        {"apr", 4},     {"avr", 4},    {"may", 5},   {"mai", 5},   {"mei", 5},    {"maa", 5},
        {"juin", 6},    {"jun", 6},    {"juil", 7},  {"jul", 7},   {"aug", 8},    {"aoû", 8},
        {"aou", 8},     {"sep", 9},    {"okt", 10},  {"oct", 10},  {"nov", 11},   {"dec", 12},
        {"déc", 12},    {"dez", 12},   {"tammi", 1}, {"helmi", 2}, {"maalis", 3}, {"huhti", 4},
        {"touko", 5},   {"kesä", 6},   {"heinä", 7}, {"elo", 8},   {"syys", 9},   {"loka", 10},
        {"marras", 11}, {"joulu", 12}, {"veebr", 2}, {"märts", 3}, {"aprill", 4}, {"juuni", 6},
        {"juuli", 7},   {"janv", 1},   {"févr", 2},  {"mars", 3},  {"sept", 9},   {"janvār", 1},
        {"februār", 2}, {"jūn", 6},    {"jūl", 7},   {"янв", 1},   {"фев", 2},    {"мар", 3},
        {"апр", 4},     {"ма", 5},     {"июн", 6},   {"июл", 7},   {"авг", 8},    {"сен", 9},
        {"окт", 10},    {"ноя", 11},   {"дек", 12},
    };
    return names;
}

// Gives 0 for a word that begins with no stem, which the callers use as false.
int month_of(const QString& word) {
    const QString w = casefold(word);
    int best = 0;
    qsizetype best_length = 0;
    for (const MonthName& name : month_names()) {
        const QString stem = QString::fromUtf8(name.stem);
        // "marraskuu" starts with both "mar" and "marras"; the longer stem gives 11 instead of 3.
        if (w.startsWith(stem) && stem.size() > best_length) {
            best = name.month;
            best_length = stem.size();
        }
    }
    // "ma" alone would take any word: the Russian May is "мая" or "май".
    if (best == 5 && best_length == 2 && !(w == QStringLiteral("мая") || w == QStringLiteral("май")))
        return 0;
    return best;
}

// Two-digit years pivot at 69: 24 becomes 2024, 68 becomes 2068 and 69 becomes 1969. Years of 100
// and above pass unchanged.
int full_year(int year) {
    return year < 100 ? (year < 69 ? 2000 + year : 1900 + year) : year;
}

// An impossible date such as 31 February gives an empty string, which date_in uses to try another
// reading or to go on to the next match.
QString iso(int year, int month, int day) {
    return QDate::isValid(year, month, day) ? QDate(year, month, day).toString(Qt::ISODate) : QString();
}

// `start` is the offset in the text given to date_in and serves to choose the earliest hit among
// the patterns.
struct DateHit {
    QString iso;
    qsizetype start = 0;
};

// Each of four patterns offers its first valid date, and the one that stands earliest in the text
// wins. `order` matters only for numeric dates written with slashes.
std::optional<DateHit> date_in(const QString& text, DateOrder order) {
    // Year first fills groups 1 to 3, year last groups 4 to 6. The lookarounds refuse a piece of a
    // longer number or a number with more parts, while a full stop that ends a sentence after the
    // date is allowed.
    static const QRegularExpression numeric(QStringLiteral(
        R"((?<![\d.,/-])(?:(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})|(\d{1,2})[./-](\d{1,2})[./-](\d{4}|\d{2}))(?![\d/-]|[.,]\d))"));
    // "3. März 2024" or "3rd of" style without the ordinal ending: "3 of March 2024". The word may
    // be any of 3 to 12 letters; month_of decides whether it is a month.
    static const QRegularExpression day_month =
        rx(QStringLiteral(R"((?<!\d)(\d{1,2})\.?\s*(?:of\s+)?([\p{L}]{3,12})\.?,?\s+(\d{4})(?!\d))"));
    // "March 3rd, 2024" and "March 3 2024".
    static const QRegularExpression month_day =
        rx(QStringLiteral(R"(\b([\p{L}]{3,12})\.?\s+(\d{1,2})(?:st|nd|rd|th)?\s*,?\s*(\d{4})(?!\d))"));
    // The Latvian order, "2024. gada 3. martā".
    static const QRegularExpression year_day_month =
        rx(QStringLiteral(R"((?<!\d)(\d{4})\.?\s*(?:gada\s+)?(\d{1,2})\.\s*([\p{L}]{3,12}))"));

    std::optional<DateHit> best;
    // The comparison is strict, so of two readings at the same offset the one offered first stays,
    // and numeric dates are offered first.
    const auto offer = [&best](const QString& value, qsizetype start) {
        if (!value.isEmpty() && (!best || start < best->start)) best = DateHit{value, start};
    };
    auto it = numeric.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString value;
        if (!m.captured(1).isEmpty()) {
            value = iso(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        } else {
            // With MonthFirst "03/04/2024" is 2024-03-04, otherwise 2024-04-03. Dots and dashes
            // are read day first under either order. The last attempt rescues a date the day-first
            // reading cannot hold: "04/15/2024" has no month 15, so it becomes 2024-04-15.
            const int a = m.captured(4).toInt(), b = m.captured(5).toInt();
            const int year = full_year(m.captured(6).toInt());
            const bool slash = m.captured(0).contains('/');
            if (order == DateOrder::MonthFirst && slash && a <= 12) value = iso(year, a, b);
            if (value.isEmpty()) value = iso(year, b, a);
            if (value.isEmpty() && a <= 12) value = iso(year, a, b);
        }
        // An invalid match lets the search go on. After a valid one it can stop, as later matches
        // of the same pattern start further right.
        if (!value.isEmpty()) {
            offer(value, m.capturedStart());
            break;
        }
    }
    // The patterns hold day, month and year in different groups, so the address of the pattern
    // tells which groups to read.
    for (const QRegularExpression* pattern : {&day_month, &month_day, &year_day_month}) {
        auto words = pattern->globalMatch(text);
        while (words.hasNext()) {
            const QRegularExpressionMatch m = words.next();
            QString value;
            if (pattern == &day_month) {
                // month_of gives 0 for words that are no month, as in "12 Stück 2024"; `value`
                // then stays empty and the next match is tried.
                if (const int month = month_of(m.captured(2)))
                    value = iso(m.captured(3).toInt(), month, m.captured(1).toInt());
            } else if (pattern == &month_day) {
                if (const int month = month_of(m.captured(1)))
                    value = iso(m.captured(3).toInt(), month, m.captured(2).toInt());
            } else if (const int month = month_of(m.captured(3))) {
                value = iso(m.captured(1).toInt(), month, m.captured(2).toInt());
            }
            if (!value.isEmpty()) {
                offer(value, m.capturedStart());
                break;
            }
        }
    }
    return best;
}

// ---- invoice numbers ----

const QRegularExpression& number_label() {
    // The tail of the pattern swallows colon, number sign and blanks, so the match ends where the
    // number itself should begin. "Invoice" alone is a label only before a colon, which keeps a
    // plain title from counting.
    static const QRegularExpression r = rx(QStringLiteral(
        R"((?:rechnungs-?\s*(?:nr|nummer|no)\.?|rechnung\s+(?:nr|no)\.?|invoice\s*(?:no\.?|nr\.?|number|#|num\.?)|)"
        R"(invoice(?=\s*:)|n°\s*de\s+facture|numéro\s+de\s+facture|facture\s*(?:n°|nº|no\.?|numéro)|)"
        R"(factuur\s*(?:nummer|nr\.?)|fakturanummer|faktura\s*(?:nr|nummer)\.?|laskun\s+numero|lasku\s*(?:nro|nr)\.?|)"
        R"(rēķina\s+(?:nr|numurs)\.?|rēķins\s+nr\.?|сч[её]т(?:-фактура)?\s*(?:№|n|no)|номер\s+сч[её]та|)"
        R"(arve\s*(?:nr\.?|number|no\.?)|müügiarve\s*(?:nr\.?)?|bill\s*(?:no\.?|number))\s*[:#№]?\s*#?\s*)"));
    return r;
}

// Anchored, so only a token directly after the label counts. Without one the capture is empty, and
// plausible_number refuses that.
const QRegularExpression& number_value() {
    static const QRegularExpression r(QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9/._-]*)"));
    return r;
}

// Refuses words without a digit and plain dates. A full date has at most ten characters, so a
// longer token that contains one is kept: "01.03.2024" is refused, "01.03.2024_7" is accepted.
bool plausible_number(const QString& token) {
    static const QRegularExpression digit(QStringLiteral("\\d"));
    if (!token.contains(digit)) return false;
    return !date_in(token, DateOrder::DayFirst).has_value() || token.size() > 10;
}

}  // namespace

// Builds the layout that the other functions depend on. "Total" and "529,87" set far apart become
// "Total  529,87" with starts 0 and 7; set close together they get one blank and starts 0 and 6.
std::vector<TextRow> text_rows(const std::vector<Word>& words, int page) {
    std::vector<TextRow> rows;
    for (const Line& line : word_lines(words)) {
        TextRow row;
        row.page = page;
        for (size_t k = 0; k < line.words.size(); ++k) {
            const Word& word = line.words[k];
            if (k > 0)
                row.text += word.box[0] - line.words[k - 1].box[2] > COLUMN_GAP ? QStringLiteral("  ")
                                                                                : QStringLiteral(" ");
            // Taken after the blanks are added and before the word is, so it points at the word's
            // first character.
            row.starts.push_back(static_cast<int>(row.text.size()));
            row.text += word.text;
            row.words.push_back(word);
        }
        // Rows without words are dropped because read_invoice_rows and heading_name call
        // words.front() without a check.
        if (!row.words.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

DateOrder date_order(const std::vector<TextRow>& rows) {
    // A numeric date whose first part cannot be a month shows the invoice's layout, and so does one whose
    // second part cannot be; the printed dates of one invoice share their layout.
    static const QRegularExpression numeric(
        QStringLiteral(R"((?<![\d.,/-])(\d{1,2})[./-](\d{1,2})[./-](?:\d{4}|\d{2})(?![\d/-]|[.,]\d))"));
    int day_first = 0, month_first = 0;
    for (const TextRow& row : rows) {
        auto it = numeric.globalMatch(row.text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const int a = m.captured(1).toInt(), b = m.captured(2).toInt();
            // "25.12.2024" counts as day first and "12/25/2024" as month first, while "03/04/2024"
            // fits both and counts for neither.
            if (a > 12 && a <= 31 && b >= 1 && b <= 12) ++day_first;
            if (b > 12 && b <= 31 && a >= 1 && a <= 12) ++month_first;
        }
    }
    // Evidence for one order counts only when none speaks for the other; an invoice that shows
    // both is left to the language test.
    if (day_first > 0 && month_first == 0) return DateOrder::DayFirst;
    if (month_first > 0 && day_first == 0) return DateOrder::MonthFirst;

    // Otherwise the language decides: day first except on an English invoice in dollars.
    static const QRegularExpression dollars(QStringLiteral(R"(\$|\bUSD\b)"));
    static const QRegularExpression english = rx(QStringLiteral(R"(\b(?:invoice|total|amount|date|bill)\b)"));
    static const QRegularExpression other = rx(QStringLiteral(
        R"(\b(?:rechnung|facture|factuur|lasku|faktura|rēķins|счёт|счет|arve|datum|kuupäev|montant|betrag)\b)"));
    // These count rows, not words, so a row that repeats a term weighs once.
    int dollar = 0, en = 0, rest = 0;
    for (const TextRow& row : rows) {
        if (row.text.contains(dollars)) ++dollar;
        if (row.text.contains(english)) ++en;
        if (row.text.contains(other)) ++rest;
    }
    // A tie between English and the other languages stays with day first, as does an invoice
    // without a dollar sign or USD.
    return dollar > 0 && en > rest ? DateOrder::MonthFirst : DateOrder::DayFirst;
}

// Goes line by line because the label pattern ends in blanks of any kind: over the whole text it
// would run across a line break and take the start of the next line for the number.
bool names_invoice_number(const QString& text) {
    for (const QString& line : text.split('\n')) {
        const QRegularExpressionMatch m = number_label().match(line);
        if (m.hasMatch() && plausible_number(number_value().match(line.mid(m.capturedEnd())).captured(0)))
            return true;
    }
    return false;
}

// Empty when the text holds no valid date. "First" means the leftmost in the text, whichever
// pattern found it.
QString first_date(const QString& text, DateOrder order) {
    const std::optional<DateHit> hit = date_in(text, order);
    return hit ? hit->iso : QString();
}

InvoiceFields read_invoice_rows(const std::vector<TextRow>& rows) {
    InvoiceFields fields;
    const DateOrder order = date_order(rows);

    // Total: the strongest label; of equal ones the last, as totals close an invoice.
    int total_weight = 0;
    // VAT: a labelled VAT total wins, else the sum over distinct rates, else the last VAT line.
    std::optional<QString> vat_total;
    QStringList rates;
    std::optional<Decimal> rate_sum;
    QString last_vat;
    QString invoice_date, labelled_date, any_date;

    for (size_t i = 0; i < rows.size(); ++i) {
        const TextRow& row = rows[i];
        const QString& text = row.text;

        for (const auto& [label, weight] : total_labels()) {
            if (weight < total_weight) break;
            const QRegularExpressionMatch m = label.match(text);
            if (!m.hasMatch()) continue;
            QString rest = text;
            rest.remove(m.capturedStart(), m.capturedLength());
            rest.remove(with_vat());
            if (rest.contains(not_total())) break;
            const std::vector<Amount> found = amounts_in(text, static_cast<int>(m.capturedEnd()));
            std::optional<QString> value;
            if (!found.empty())
                value = found.back().value;
            else if (weight >= 3)
                value = below(rows, i, static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd()),
                              amount_rx(), true);
            if (value) {
                fields.total = *value;
                total_weight = weight;
            }
            break;
        }

        // "Total incl. VAT" is a total: VAT words after "incl." and its kin do not make a VAT line.
        const QRegularExpressionMatch vat = vat_label().match(text);
        if (vat.hasMatch() && !text.contains(with_vat()) && !text.contains(not_vat())) {
            const std::vector<Amount> found = amounts_in(text, static_cast<int>(vat.capturedEnd()));
            std::optional<QString> value;
            if (!found.empty())
                value = found.back().value;
            else if (text.contains(vat_total_word()))
                // A column of VAT amounts is headed by their word for amount ("BTW bedrag", "Montant TVA").
                value = below(rows, i, static_cast<int>(vat.capturedStart()),
                              static_cast<int>(vat.capturedEnd()), amount_rx(), true);
            if (value) {
                last_vat = *value;
                const QRegularExpressionMatch rate = rate_rx().match(text);
                if (text.contains(vat_total_word()) && !rate.hasMatch()) {
                    vat_total = *value;
                } else if (rate.hasMatch() && !rates.contains(rate.captured(1))) {
                    rates << rate.captured(1);
                    rate_sum = rate_sum.value_or(Decimal(0)) + money(*value);
                }
            }
        }

        if (fields.number.isEmpty()) {
            const QRegularExpressionMatch m = number_label().match(text);
            if (m.hasMatch()) {
                const QString after = text.mid(m.capturedEnd());
                const QString token = number_value().match(after).captured(0);
                QString number = plausible_number(token) ? token : QString();
                if (number.isEmpty() && strip_white(after).isEmpty())
                    number =
                        below(rows, i, static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd()),
                              QRegularExpression(
                                  QStringLiteral(R"([A-Za-z0-9][A-Za-z0-9/._-]*\d[A-Za-z0-9/._-]*)")),
                              false)
                            .value_or(QString());
                while (number.endsWith('.') || number.endsWith('-'))
                    number.chop(1);
                if (plausible_number(number)) fields.number = number;
            }
        }

        // Dates: the invoice's own date label wins over other date labels, which win over the first date.
        // A row that names a due, delivery or order date gives none.
        if (!text.contains(not_date())) {
            const auto labelled = [&](const QRegularExpression& label) -> QString {
                const QRegularExpressionMatch m = label.match(text);
                if (!m.hasMatch()) return {};
                if (const std::optional<DateHit> hit = date_in(text.mid(m.capturedEnd()), order))
                    return hit->iso;
                static const QRegularExpression token(QStringLiteral(R"(\d{1,4}[./-]\d{1,2}[./-]\d{2,4})"));
                const std::optional<QString> under = below(rows, i, static_cast<int>(m.capturedStart()),
                                                           static_cast<int>(m.capturedEnd()), token, false);
                return under ? first_date(*under, order) : QString();
            };
            if (invoice_date.isEmpty()) invoice_date = labelled(invoice_date_label());
            if (labelled_date.isEmpty()) labelled_date = labelled(date_label());
            if (any_date.isEmpty()) any_date = first_date(text, order);
        }
    }

    if (vat_total)
        fields.vat = *vat_total;
    else if (rates.size() > 1 && rate_sum)
        fields.vat = QString::fromStdString(rate_sum->to_fixed(2));
    else
        fields.vat = last_vat;
    fields.date = !invoice_date.isEmpty()    ? invoice_date
                  : !labelled_date.isEmpty() ? labelled_date
                                             : any_date;
    fields.seller = read_seller(rows);
    return fields;
}

}  // namespace pellory

#include "reading/extraction.h"

#include <QDate>
#include <QRegularExpression>
#include <array>
#include <optional>
#include <vector>

#include "core/decimal.h"
#include "evidence/pairing.h"
#include "reading/consolidated.h"

namespace pellory {

namespace {

using RX = QRegularExpression;

RX rx(const QString& pattern, bool case_sensitive = false) {
    RX::PatternOptions options = RX::UseUnicodePropertiesOption;
    if (!case_sensitive) options |= RX::CaseInsensitiveOption;
    return RX(pattern, options);
}

RX rx(const char* pattern, bool case_sensitive = false) {
    return rx(QString::fromUtf8(pattern), case_sensitive);
}

bool has(const RX& re, const QString& text) {
    return re.match(text).hasMatch();
}

const QString SUPPORT_NOTE = QStringLiteral(
    "Supporting page or unreadable receipt. Attach to a purchase, change its type, or ignore.");

// Non-blank lines with runs of white space collapsed to one blank and trimmed.
QStringList prepared_lines(const QString& text) {
    static const RX breaks(QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029]"),
                           RX::UseUnicodePropertiesOption);
    static const RX spaces(QStringLiteral("\\s+"), RX::UseUnicodePropertiesOption);
    QStringList lines;
    for (QString line : text.split(breaks)) {
        line = strip_white(line.replace(spaces, QStringLiteral(" ")));
        if (!line.isEmpty()) lines.append(line);
    }
    return lines;
}

// The working copy of recognised text with the recognizer's usual slips inside amounts and dates undone:
// a blank on either side of the decimal mark ("4. 00", "4 .00"), the letter O for a zero and l or I for a
// one inside an amount or a date ("1O.5O", "25/12/2O18"), and blanks around a date's separators
// ("25 /12/2018", "28-03- 18"), and a blank where a till's amount lost its decimal mark after a currency
// ("RM8 60" at the end of a line).
QString repaired(const QString& text) {
    static const RX split_decimals = rx(R"((?<=\d)([.,])\s+(?=\d{2}\b))");
    static const RX blank_before_mark = rx(R"((?<=\d)[ \t]+([.,])(?=\d{2}\b))");
    // Amount- or date-shaped runs of digits and look-alike letters, standing alone.
    static const RX look_alike_amount =
        rx(R"((?<![\d.,])(?:\d|(?<!\p{L})[OolI])[\dOolI]{0,5}[.,][\dOo]{2}(?![\w]|[.,]\d))", true);
    static const RX look_alike_date = rx(
        R"((?<![\d.,/-])(?:\d|(?<!\p{L})[OolI])[\dOolI]{0,3}([./-])[\dOolI]{1,2}\1[\dOolI]{2,4}(?![\w]|[.,/-]\d))",
        true);
    static const RX spaced_date = rx(R"(\b(\d{1,2}) ?([./-]) ?(\d{1,2}) ?\2 ?((?:19|20)?\d{2})\b)");
    static const RX lost_mark = rx(R"((?m)(?<!\w)(RM|EUR|GBP|USD|[€£$]) ?(\d{1,5}) (\d{2})[ \t]*$)");
    static const RX digit = rx(R"(\d)");

    QString work = text;
    work.replace(split_decimals, QStringLiteral("\\1"));
    work.replace(blank_before_mark, QStringLiteral("\\1"));
    // Look-alike letters are read as digits only where the run holds at least two real digits.
    for (const RX* shape : {&look_alike_amount, &look_alike_date}) {
        QString out;
        qsizetype from = 0;
        for (auto it = shape->globalMatch(work); it.hasNext();) {
            const auto m = it.next();
            QString run = m.captured(0);
            if (run.count(digit) >= 2) {
                for (QChar& c : run) {
                    if (c == 'O' || c == 'o') c = '0';
                    if (c == 'l' || c == 'I') c = '1';
                }
            }
            out += work.mid(from, m.capturedStart() - from) + run;
            from = m.capturedEnd();
        }
        work = out + work.mid(from);
    }
    work.replace(spaced_date, QStringLiteral("\\1\\2\\3\\2\\4"));
    work.replace(lost_mark, QStringLiteral("\\1\\2.\\3"));
    return work;
}

// True for a line of words rather than the recognizer's reading of a logo or a rule: a word of at least
// three letters, and letters making up at least two thirds of what is not blank.
bool wordy(const QString& line) {
    static const RX word = rx(R"(\p{L}{3,})");
    qsizetype letters = 0, others = 0;
    for (const QChar c : line) {
        if (c.isLetter())
            ++letters;
        else if (!c.isSpace())
            ++others;
    }
    return has(word, line) && letters >= 2 * others;
}

// ---- company ---------------------------------------------------------------------------------------------

// True for a company line that needs the line above it: before its legal form it has no word of three
// letters or more but for "Co", "Company" and bracketed parts, or it closes a bracket it did not open.
bool continues_above(const QString& line) {
    static const RX form = rx(R"(\b(?:S\w{0,2}\.?\s*BHD|BHD|[S5]/B)\b.*$)");
    static const RX bracketed = rx(R"(\([^()]*\))");
    static const RX name_word = rx(R"(\p{L}{3,})");
    static const RX company_word = rx(R"(^(?:co|company)$)");
    QString head = line;
    head.remove(form);
    if (head.count('(') < head.count(')')) return true;
    head.remove(bracketed);
    for (auto it = name_word.globalMatch(head); it.hasNext();)
        if (!has(company_word, it.next().captured(0))) return false;
    return true;
}

QString find_company(const QStringList& lines) {
    static const RX digit = rx(R"(\d)");
    static const RX label = rx(R"((?:Seller details:|Invoice issuer|Müüja:)\s*(.+))");
    static const RX legal_word = rx(R"(\b(?:OÜ|OU|AS|Ltd|Limited|GmbH|Sdn\.?\s*Bhd|Inc|LLC|PLC)\b)");
    for (const QString& line : lines) {
        const auto m = label.match(line);
        if (m.hasMatch() && has(legal_word, m.captured(1))) return strip_white(m.captured(1));
    }

    static const RX legal_form = rx(
        R"(\b(?:O[ÜüUu]|AS|As|Ltd\.?|Limited|LIMITED|GmbH|S(?:DN|dn)\.?\s*B(?:HD|hd)|B(?:HD|hd)|[S5]/B|Inc|INC|LLC|PLC)\b)",
        true);
    static const RX not_company = rx(R"(\b(?:pank|bank|swedbank|SEB|edastas|delivered by|IBAN|SWIFT)\b)");
    static const RX details = rx(R"(\s+(?:registr|reg[ .:]|KMKR|aadress))");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (!has(legal_form, line) || has(not_company, line)) continue;
        QString company = line;
        // A long name is often printed over two lines ("POPULAR BOOK" above "CO. (M) SDN BHD"): a line that
        // holds no name of its own before the legal form, or closes a bracket opened above, continues the
        // line of words above it.
        if (i > 0 && continues_above(line) && wordy(lines[i - 1]) && !has(digit, lines[i - 1]))
            company = lines[i - 1] + ' ' + line;
        const auto m = details.match(company);
        if (m.hasMatch()) company.truncate(m.capturedStart());
        qsizetype start = 0, end = company.size();
        while (start < end && (company[start].isSpace() || company[start] == ','))
            ++start;
        while (end > start && (company[end - 1].isSpace() || company[end - 1] == ','))
            --end;
        return company.mid(start, end - start);
    }

    // Without a legal form: the name printed just above a company registration number standing on its own
    // line ("(123456-X)", "002570632-X"), over at most two lines.
    static const RX registration = rx(R"(^\(?\s*\d{5,12}\s*-\s*[A-Z]\s*\)?$)");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!has(registration, lines[i])) continue;
        QStringList name;
        for (qsizetype j = i - 1; j >= 0 && j >= i - 2 && wordy(lines[j]); --j)
            name.prepend(lines[j]);
        if (!name.isEmpty()) return name.join(' ');
    }
    return {};
}

QString clean_company(QString company) {
    static const RX quoted_prefix = rx("^.*?[\"\u201D]\\s*(?=AS\\b)", true);
    // The recognizer's usual slips in Malaysian legal forms: "Sin Bhd", "SDM BHD", "5/B".
    static const RX sdn_bhd = rx(R"(\bS[\p{L}\d]{1,2}\.?\s*(B[Hh][Dd])\b)", true);
    static const RX s_slash_b = rx(R"(\b5/B\b)", true);
    for (auto m = sdn_bhd.match(company); m.hasMatch(); m = sdn_bhd.match(company, m.capturedEnd())) {
        const QString form =
            m.captured(1) == QStringLiteral("BHD") ? QStringLiteral("SDN BHD") : QStringLiteral("Sdn Bhd");
        company.replace(m.capturedStart(), m.capturedLength(), form);
    }
    company.replace(s_slash_b, QStringLiteral("S/B"));
    static const RX first_form = rx(
        R"(^(.+?\b(?:O[ÜüUu]|AS|Ltd\.?|Limited|GmbH|S(?:DN|dn)\.?\s*B(?:HD|hd)|B(?:HD|hd)|S/B|Inc|INC|LLC|PLC))\b)",
        true);
    static const RX lone_ou = rx(R"(\bOU\b)", true);
    company.remove(quoted_prefix);
    const auto m = first_form.match(company);
    if (m.hasMatch() && m.capturedLength(1) > 3) company = m.captured(1);
    company.replace(lone_ou, QString::fromUtf8("OÜ"));
    return company;
}

// ---- invoice number --------------------------------------------------------------------------------------

QString find_invoice(const QString& text) {
    static const RX patterns[] = {
        rx(R"((?:müügiarve|teatis/arve|arve|invoice|receipt|kviitung|tšekk|tsekk)\s*(?:nr\.?|number|no\.?|#)?\s*[:#]?\s*([A-Z0-9][A-Z0-9/._-]*\d[A-Z0-9/._-]*|\d+))"),
        rx(R"(\bNR\.(\d+)\s+REG\b)"),
        rx(R"((?:ORDER NO)\s*\n\s*([A-Z0-9-]+))"),
    };
    for (const RX& pattern : patterns) {
        const auto m = pattern.match(text);
        if (!m.hasMatch()) continue;
        QString number = m.captured(1);
        while (number.endsWith('.'))
            number.chop(1);
        return number;
    }
    return {};
}

// ---- date ------------------------------------------------------------------------------------------------

// A date token read with the first accepted of the formats %Y-%m-%d, %Y/%m/%d, %Y.%m.%d, %d.%m.%Y,
// %d/%m/%Y, %d-%m-%Y, %d.%m.%y, %d/%m/%y.
std::optional<QDate> parse_date_token(const QString& token, bool hyphen_short_year = false) {
    static const RX parts(R"(^(\d+)([-/.])(\d+)([-/.])(\d+)$)");
    const auto m = parts.match(token);
    if (!m.hasMatch() || m.captured(2) != m.captured(4)) return std::nullopt;
    const QChar sep = m.captured(2).at(0);
    const QString a = m.captured(1), b = m.captured(3), c = m.captured(5);
    auto make = [](int year, const QString& month, const QString& day) -> std::optional<QDate> {
        if (month.size() > 2 || day.size() > 2) return std::nullopt;
        const QDate date(year, month.toInt(), day.toInt());
        if (!date.isValid()) return std::nullopt;
        return date;
    };
    if (a.size() == 4) {
        if (auto date = make(a.toInt(), b, c)) return date;
    }
    if (c.size() == 4) {
        if (auto date = make(c.toInt(), b, a)) return date;
    } else if (c.size() == 2 && (sep != '-' || hyphen_short_year)) {
        const int yy = c.toInt();
        if (auto date = make(yy >= 69 ? 1900 + yy : 2000 + yy, b, a)) return date;
    }
    return std::nullopt;
}

// The month (1 to 12) of an English or Estonian month name or its usual abbreviation, else 0.
int month_of(const QString& word) {
    static const char* const NAMES[12] = {"jan january jaan jaanuar",
                                          "feb february veebr veebruar",
                                          "mar march märts",
                                          "apr april aprill",
                                          "may mai",
                                          "jun june juuni",
                                          "jul july juuli",
                                          "aug august",
                                          "sep sept september",
                                          "oct october okt oktoober",
                                          "nov november",
                                          "dec december dets detsember"};
    const QString folded = word.toLower();
    for (int month = 0; month < 12; ++month)
        if (QString::fromUtf8(NAMES[month]).split(' ').contains(folded)) return month + 1;
    return 0;
}

std::optional<QDate> worded_date(const QString& line) {
    static const RX day_first = rx(R"(\b(\d{1,2})\.?[ -]?(\p{L}{3,9})\.?[ ,-]{0,2}((?:19|20)\d{2}|\d{2})\b)");
    static const RX month_first = rx(R"(\b(\p{L}{3,9})\.? (\d{1,2}),? ((?:19|20)\d{2})\b)");
    auto make = [](int year, int month, int day) -> std::optional<QDate> {
        if (month == 0) return std::nullopt;
        if (year < 100) year += year >= 69 ? 1900 : 2000;
        const QDate date(year, month, day);
        return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
    };
    // Matches are tried from every start, so that a near miss ("4 kad 26") does not hide the date that
    // shares its digits ("26 Feb 2016").
    for (auto m = day_first.match(line); m.hasMatch(); m = day_first.match(line, m.capturedStart() + 1)) {
        if (auto date = make(m.captured(3).toInt(), month_of(m.captured(2)), m.captured(1).toInt()))
            return date;
    }
    for (auto m = month_first.match(line); m.hasMatch(); m = month_first.match(line, m.capturedStart() + 1)) {
        if (auto date = make(m.captured(3).toInt(), month_of(m.captured(1)), m.captured(2).toInt()))
            return date;
    }
    return std::nullopt;
}

QString find_date(const QStringList& lines) {
    static const RX set_aside = rx(R"(due date|maksetäht|print|outlook.live|boonus|\benne\b|^\d+/\d+/\d+,)");
    static const RX labelled = rx(R"(^(?:date|kuup[äa]ev|invoice date|arve kuup[äa]ev))");
    static const RX token =
        rx(R"(\b(?:20\d{2}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[./-]\d{1,2}[./-](?:20\d{2}|\d{2}))\b)");
    QStringList remaining;
    for (const QString& line : lines)
        if (!has(set_aside, line)) remaining.append(line);
    QStringList order;
    for (const QString& line : remaining)
        if (has(labelled, line)) order.append(line);
    order += remaining;
    for (const QString& line : order) {
        auto it = token.globalMatch(line);
        while (it.hasNext()) {
            if (const auto date = parse_date_token(it.next().captured(0)))
                return date->toString(QStringLiteral("yyyy-MM-dd"));
        }
    }
    // Dates with the month in words ("03 MAR 2018", "5. märts 2026", "Mar 3, 2018"), in the same order.
    for (const QString& line : order)
        if (const auto date = worded_date(line)) return date->toString(QStringLiteral("yyyy-MM-dd"));
    // Last, a day, month and two-digit year between hyphens ("21-11-16"), which some tills print.
    for (const QString& line : order) {
        for (auto it = token.globalMatch(line); it.hasNext();)
            if (const auto date = parse_date_token(it.next().captured(0), true))
                return date->toString(QStringLiteral("yyyy-MM-dd"));
    }
    return {};
}

// ---- totals and VAT --------------------------------------------------------------------------------------

struct Candidate {
    QString value;
    int weight = 0;
    bool rounded = false;  // a rounded total ("Rounded total", "Total amt rounded")
};

// A VAT amount. A row of one VAT rate carries its rate, so that the rows of several rates add up.
struct VatCandidate {
    QString value;
    qsizetype line = -1;
    QString rate;
};

struct Amounts {
    std::vector<Candidate> totals;
    std::vector<VatCandidate> vats;
};

// The first percentage of a line as written ("24", "9", "20.5"), or empty.
QString rate_of(const QString& line) {
    static const RX percent = rx(R"((\d+(?:[.,]\d+)?)\s*%)");
    const auto m = percent.match(line);
    return m.hasMatch() ? m.captured(1).replace(',', '.') : QString();
}

void line_candidates(const QStringList& lines, Amounts& found) {
    static const RX amount_chars = rx(R"(^[\d\s.,€$():+-]+$)");
    static const RX currency_amount = rx(R"(^(?:EUR|USD|GBP)\s*[€$\d\s.,+-]*$)");
    static const RX strong =
        rx(R"((?:total in EUR|kokku koos|total\s*:|^kokku\s*:|total eur|summa tasumiseks|amount payable))");
    // "Tax total" and "Total tax" sum the tax alone.
    static const RX strong_excluded =
        rx(R"(sub\s*total|net|charged|tasumiseks:\s*0|tax\s*total|total\s*tax)");
    static const RX strongest = rx(R"(total in EUR|kokku koos)");
    static const RX rounded =
        rx(R"(round(?:ed|ing)?\W{0,3}(?:\w{1,2}\W{1,3})?total|total\s*amt\.?\s*rounded)");
    // The amount to pay as tills print it: above a tax summary's own "Total" row, below "total in EUR".
    static const RX payable =
        rx(R"((?:grand\s*total|total\s*amount|total\s*(?:amt\.?\s*)?(?:payable|due)|amount\s*due|)"
           R"(total\s*(?:sales\s*|amt\.?\s*|rm\s*|eur\s*)?\(?\s*(?:incl|inc\.|inclusive|including)|)"
           R"(total\s*\(\s*(?:gst|vat)\s*incl|)" +
           rounded.pattern() +
           R"(|\bnett\s*total|total\s*ttc|)"
           R"(kokku\s*tasuda|^tasuda\b|tasumisele\s*kuulub|^maksta\b|kokku\s*maksta))");
    static const RX payable_excluded =
        rx(R"(sub\s*total|\bnet\b|excl|ilma|km-ta|(?:tasuda|maksta)\s*:?\s*0[.,]00)");
    static const RX plain = rx(R"(^(?:kokku|total|summa|sum|vahesumma|charge)\b)");
    static const RX plain_excluded = rx(R"(km-ta|net|VAT|k[äa]ibemaks|\bHT\b|tax\s*total|total\s*tax)");
    // A tax summary lists net and tax per rate and ends in its own "Total" row.
    static const RX tax_summary = rx(
        R"((?:GST|VAT|tax|KM|k[äa]ibemaksu?)\s*(?:summary|analysis|kokkuvõte)|summary\s+of\s+(?:GST|VAT|tax))");
    static const RX vat_label = rx(R"((?:k[äa]ibemaks|\bVAT\b|\bKM\b))");
    static const RX vat_excluded = rx(R"(\bID\b|reg|incl|km-ta|km-ga|KM/TA|number|SUMMA)");
    static const RX vat_rate_row = rx(R"((?:\bVAT|\bKM|k[äa]ibemaks)\s*\d+(?:[.,]\d+)?\s*%)");
    static const RX vat_colon = rx(R"((?:k[äa]ibemaks|VAT|KM)\s*(?:\(?\d+\s*%\)?)?\s*:)");
    static const RX vat_begins = rx(R"(^k[äa]ibemaks\s)");

    qsizetype summary_end = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (has(tax_summary, line)) summary_end = i + 6;
        QStringList numbers = amounts(line);
        if (numbers.isEmpty()) {
            // Amounts printed on the lines below their label.
            QString joined = line;
            for (qsizetype j = i + 1; j < lines.size() && j <= i + 2; ++j) {
                if (!has(amount_chars, lines[j]) && !has(currency_amount, lines[j])) break;
                joined += '\n' + lines[j];
            }
            numbers = amounts(joined);
        }
        if (numbers.isEmpty()) continue;

        // A row of the tax summary (net and tax side by side) is not the receipt's total.
        if (i > summary_end || numbers.size() < 2) {
            const bool strong_label = has(strong, line);
            const bool top = has(strongest, line);
            int weight = 0;
            if (strong_label && !has(strong_excluded, line)) weight = top ? 5 : 3;
            if (has(payable, line) && !has(payable_excluded, line)) weight = std::max(weight, top ? 5 : 4);
            if (weight == 0 && !strong_label && has(plain, line) && !has(plain_excluded, line)) weight = 1;
            if (weight > 0) found.totals.push_back({numbers.last(), weight, has(rounded, line)});
        }
        if (has(vat_label, line) && !has(vat_excluded, line)) {
            if (has(vat_rate_row, line) && numbers.size() >= 3)
                found.vats.push_back({numbers[numbers.size() - 2], i, rate_of(line)});
            else if (has(vat_colon, line) ||
                     (numbers.size() == 1 && (line.contains('%') || has(vat_begins, line))))
                found.vats.push_back({numbers.last(), i, rate_of(line)});
        }
    }
}

// Column order of a tax table's heading that names a net, a VAT and a gross column in any order (such as
// "KM% Neto KM Kokku" or "Määr Summa ilma KM KM Summa koos KM"): for each of net, VAT and gross its place
// among the three. Empty when the line is no such heading.
std::optional<std::array<int, 3>> tax_columns(const QString& line) {
    static const RX phrases[] = {
        rx(R"((?:summa\s+)?ilma\s+(?:KM|k[äa]ibemaksuta)(?:-ta)?|\S*km-ta\b|k[äa]ibemaksuta)"),
        rx(R"((?:summa\s+)?koos\s+(?:KM|k[äa]ibemaksuga)(?:-ga)?|\S*km-ga\b)"),
        rx(R"(\S*%\S*)"),
    };
    static const RX net = rx(R"(^(?:neto|netto|net|maksustatav|excl\.?|base)$)");
    static const RX vat = rx(R"(^(?:KM|VAT|k[äa]ibemaks|K/M|tax|GST|maks)$)");
    static const RX gross = rx(R"(^(?:bruto|brutto|kokku|total|summa|gross|incl\.?)$)");
    if (!amounts(line).isEmpty()) return std::nullopt;
    QString marked = line;
    marked.replace(phrases[0], QStringLiteral(" \x01 "));
    marked.replace(phrases[1], QStringLiteral(" \x03 "));
    marked.replace(phrases[2], QStringLiteral(" "));
    std::vector<int> order;  // 0 net, 1 VAT, 2 gross, in heading order
    for (const QString& word : marked.split(' ', Qt::SkipEmptyParts)) {
        int kind = -1;
        if (word == QStringLiteral("\x01") || has(net, word))
            kind = 0;
        else if (has(vat, word))
            kind = 1;
        else if (word == QStringLiteral("\x03") || has(gross, word))
            kind = 2;
        if (kind < 0 || (!order.empty() && order.back() == kind)) continue;
        order.push_back(kind);
    }
    if (order.size() != 3) return std::nullopt;
    std::array<int, 3> place{-1, -1, -1};
    for (int k = 0; k < 3; ++k) {
        if (place[static_cast<size_t>(order[static_cast<size_t>(k)])] >= 0) return std::nullopt;
        place[static_cast<size_t>(order[static_cast<size_t>(k)])] = k;
    }
    return place;
}

void table_candidates(const QStringList& lines, Amounts& found) {
    static const RX net_first = rx(R"(NETO\s+KM\s+BRUTO|ilma KM-ta\s+KM\s+koos KM-ga)");
    static const RX vat_first = rx(R"(K/M%\s+K/M|K[äa]ibemaks\s+K[äa]ibemaks\s+Net)");
    static const RX percent = rx(R"(\d+(?:[.,]\d+)?\s*%)");
    static const RX kokku = rx(R"(^KOKKU)");
    static const RX sum_row = rx(R"(^(?:KOKKU|total|summa|sum)\b)");

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool net_order = has(net_first, lines[i]);
        const bool vat_order = !net_order && has(vat_first, lines[i]);
        // Headings of other layouts name their columns in their own order.
        const auto columns = net_order || vat_order ? std::nullopt : tax_columns(lines[i]);
        if (!net_order && !vat_order && !columns) continue;
        QStringList taxes, grosses;
        for (qsizetype r = i + 1; r < lines.size() && r <= i + 6; ++r) {
            QString row = lines[r];
            row.remove(percent);
            const QStringList numbers = amounts(row);
            if (numbers.size() < 3) {
                if (!taxes.isEmpty()) break;
                continue;
            }
            const std::array<int, 3> place = columns.value_or(std::array<int, 3>{0, 1, 2});
            const auto column = [&](int kind) {
                return numbers[numbers.size() - 3 + place[static_cast<size_t>(kind)]];
            };
            if (columns) {
                if (has(sum_row, row)) {
                    taxes = QStringList{column(1)};
                    grosses.clear();
                    found.totals.push_back({column(2), 4});
                    break;
                }
                taxes.append(column(1));
                grosses.append(column(2));
                continue;
            }
            if (has(kokku, row)) {
                if (net_order) taxes = QStringList{numbers[numbers.size() - 2]};
                found.totals.push_back({numbers.last(), 4});
                break;
            }
            taxes.append(numbers[numbers.size() - (net_order ? 2 : 3)]);
            found.totals.push_back({numbers.last(), 2});
        }
        // The gross of a table's only rate is the receipt's total; of several rates, none of them is.
        if (grosses.size() == 1) found.totals.push_back({grosses.front(), 2});
        if (!taxes.isEmpty()) {
            Decimal sum;
            for (const QString& tax : taxes)
                sum += money(tax);
            found.vats.push_back({money(sum.to_qstring()).to_qstring(), -1, {}});
        }
    }
}

const Candidate* best_total(const std::vector<Candidate>& totals) {
    const Candidate* best = nullptr;
    for (const Candidate& candidate : totals)
        if (!best || candidate.weight > best->weight) best = &candidate;
    return best;
}

// The amounts of the lines saying what a card paid ("Card Payment 10.20", "Visa RM 88.17").
QStringList card_payments(const QStringList& lines) {
    static const RX paid_by_card =
        rx(R"(card\s*payment|\bvisa\b|master\s*card|maestro|(?:credit|debit)\s*card|kaardimakse|pangakaart)");
    QStringList paid;
    for (const QString& line : lines)
        if (has(paid_by_card, line))
            if (const QStringList numbers = amounts(line); !numbers.isEmpty()) paid.append(numbers.last());
    return paid;
}

// The total, checked against the rest of the receipt. When the readings contradict each other (the two
// readings find different totals under labels as strong, or a rounded total lies further from the total it
// rounds than any rounding goes), the recognizer has misread a digit in one of them. Then the amount printed
// on the most lines of both readings stands, among the contradicting totals and what a card paid; on a tie
// the chosen one stays.
QString corroborated_total(const Candidate* chosen, const std::vector<Candidate>& totals,
                           const QString& second_total, const QStringList& lines,
                           const QStringList& second_lines) {
    if (!chosen) return second_total;
    QStringList rivals;
    // The second reading contradicts only with a label as strong: a weaker one is another line.
    Amounts second_found;
    line_candidates(second_lines, second_found);
    table_candidates(second_lines, second_found);
    if (const Candidate* second = best_total(second_found.totals);
        second && second->weight >= chosen->weight && second->value != chosen->value)
        rivals.append(second->value);
    if (chosen->rounded) {
        static const Decimal ROUNDING = money(QStringLiteral("0.05"));
        for (const Candidate& total : totals)
            if (total.weight >= 3 && !total.rounded &&
                (money(total.value) - money(chosen->value)).abs() > ROUNDING)
                rivals.append(total.value);
    }
    if (rivals.isEmpty()) return chosen->value;
    rivals += card_payments(lines) + card_payments(second_lines);

    const auto printed = [&](const QString& value) {
        int count = 0;
        for (const QStringList* reading : {&lines, &second_lines})
            for (const QString& line : *reading)
                count += amounts(line).contains(value) ? 1 : 0;
        return count;
    };
    QString best = chosen->value;
    int best_count = printed(best);
    for (const QString& rival : rivals)
        if (const int count = printed(rival); count > best_count) {
            best = rival;
            best_count = count;
        }
    return best;
}

// The last VAT candidate; when it is the row of one rate, together with the rows of the other rates printed
// just above it.
QString chosen_vat(const std::vector<VatCandidate>& vats) {
    if (vats.empty()) return {};
    const VatCandidate& last = vats.back();
    if (last.rate.isEmpty()) return last.value;
    Decimal sum = money(last.value);
    QStringList rates{last.rate};
    qsizetype line = last.line;
    for (auto it = vats.rbegin() + 1; it != vats.rend(); ++it) {
        if (it->rate.isEmpty() || it->line >= line || it->line < line - 2 || rates.contains(it->rate)) break;
        sum += money(it->value);
        rates.append(it->rate);
        line = it->line;
    }
    return money(sum.to_qstring()).to_qstring();
}

}  // namespace

QStringList amounts(const QString& text) {
    static const RX amount(QString::fromUtf8(AMOUNT), RX::UseUnicodePropertiesOption);
    QStringList found;
    auto it = amount.globalMatch(text);
    while (it.hasNext())
        found.append(money(it.next().captured(0)).to_qstring());
    return found;
}

Receipt extract_text(const QString& text, const QString& last_name, const QString& second_reading) {
    Receipt r;
    r.text = text;
    const Receipt second = second_reading.isEmpty() ? Receipt{} : extract_text(second_reading);
    const auto fill = [](QString& field, const QString& other) {
        if (field.isEmpty()) field = other;
    };

    const QString work = repaired(text);
    const QStringList lines = prepared_lines(work);

    r.company = find_company(lines);
    if (!r.company.isEmpty()) r.company = clean_company(r.company);
    r.invoice = find_invoice(work);
    r.date = find_date(lines);

    Amounts found;
    line_candidates(lines, found);
    table_candidates(lines, found);
    const QStringList second_lines =
        second_reading.isEmpty() ? QStringList{} : prepared_lines(repaired(second_reading));
    r.total = corroborated_total(best_total(found.totals), found.totals, second.total, lines, second_lines);
    r.vat = chosen_vat(found.vats);
    fill(r.company, second.company);
    fill(r.invoice, second.invoice);
    fill(r.date, second.date);
    fill(r.vat, second.vat);

    // Structured amount left by some invoice generators in their text layer.
    static const RX structured = rx(R"re(DFC_Amount:\s*"([\d.]+)")re");
    if (const auto m = structured.match(work); m.hasMatch()) {
        r.total = money(m.captured(1)).to_qstring();
        static const RX kokku = rx("KOKKU", true);
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (!has(kokku, lines[i])) continue;
            const QStringList numbers = amounts(lines[i]);
            if (numbers.size() < 4) continue;
            r.vat = numbers[numbers.size() - 2];
            break;
        }
    }

    static const RX card = rx(
        R"((?:[*•xX]{3,}\s*\d{4}|\b(?:VISA|MASTERCARD|MAESTRO)\b[^\n]*\d{4}|Google Pay[^\n]*\d+[.,]\d{2}))");
    if (const auto m = card.match(work); m.hasMatch()) r.card_evidence = strip_white(m.captured(0));

    if (!strip_white(last_name).isEmpty()) {
        const RX name(
            QStringLiteral("(?<!\\w)") + RX::escape(strip_white(last_name)) + QStringLiteral("(?!\\w)"),
            RX::CaseInsensitiveOption | RX::UseUnicodePropertiesOption);
        if (has(name, text)) r.name_evidence = last_name;
    }

    static const RX vat_marker = rx(R"(k[äa]ibe[mn]aks|\bVAT\s*\d|\bKM\s*\d|\bKM/TA\b|K/M|KM\s*%|KM-ta)");
    static const RX card_words = rx(
        R"(viipemakse|kaardimakse|cardholder|authorization|autoriseerimis|terminal id|contactless|kaardiomanik)");
    const bool has_vat_marker = has(vat_marker, work);
    if (has(card_words, work) && !has_vat_marker) {
        r.kind = Kind::Card;
    } else if (r.invoice.isEmpty() && r.total.isEmpty() && r.vat.isEmpty() &&
               !(has_vat_marker && !r.company.isEmpty())) {
        r.kind = Kind::Support;
        r.notes = SUPPORT_NOTE;
    }

    if (r.kind == Kind::Card && r.total.isEmpty()) {
        static const RX total_words = rx(R"(summa|total|amount)");
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (!has(total_words, lines[i])) continue;
            const QStringList numbers = amounts(lines[i]);
            if (numbers.isEmpty()) continue;
            r.total = numbers.last();
            break;
        }
    }

    if (r.kind == Kind::Purchase) apply_invoice_details(r, work);

    const bool complete = !r.company.isEmpty() && !r.invoice.isEmpty() && !r.date.isEmpty() &&
                          !r.total.isEmpty() && !r.vat.isEmpty();
    r.confidence = complete ? QStringLiteral("medium") : QStringLiteral("low");

    r.address = receipt_address(r);

    static const RX digit(QStringLiteral("\\d"), RX::UseUnicodePropertiesOption);
    static const RX not_merchant =
        rx(R"(visa|mastercard|receipt|kviitung|makse|terminal|invoice|arve|copy|koopia)");
    for (qsizetype i = 0; i < lines.size() && i < 8; ++i) {
        const QString& line = lines[i];
        if (line.size() < 3 || line.size() > 65 || has(digit, line) || line == r.company ||
            has(not_merchant, line) || !wordy(line))
            continue;
        r.merchant = line;
        break;
    }
    fill(r.merchant, second.merchant);
    return r;
}

}  // namespace pellory

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "core/models.h"
#include "evidence/text_similarity.h"
#include "reading/extraction.h"
#include "reading/receipt_rules.h"

namespace pellory::rules {

namespace {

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
    // The day comes first; a till that puts the month first shows it where the day cannot be a month
    // ("03/15/2018").
    const auto day_month = [&](int year) {
        if (auto date = make(year, b, a)) return date;
        if (b.toInt() > 12 && sep == '/') return make(year, a, b);
        return std::optional<QDate>();
    };
    if (c.size() == 4) {
        // A year past this century is this century's with its zero misread ("11/09/2617").
        int year = c.toInt();
        if (year > 2099 && c.startsWith('2')) year = 2000 + c.right(2).toInt();
        if (auto date = day_month(year)) return date;
    } else if (c.size() == 2 && (sep != '-' || hyphen_short_year)) {
        const int yy = c.toInt();
        if (auto date = day_month(yy >= 69 ? 1900 + yy : 2000 + yy)) return date;
    }
    return std::nullopt;
}

// The month (1 to 12) of a month name or its usual abbreviation in the languages of the receipts a claimant
// brings home (English, Estonian, German, Malay), else 0.
int month_of(const QString& word) {
    static const char* const NAMES[12] = {"jan january jaan jaanuar januar januari",
                                          "feb february veebr veebruar februar februari",
                                          "mar march märts märz mär mac",
                                          "apr april aprill",
                                          "may mai mei",
                                          "jun june juuni juni",
                                          "jul july juuli juli julai",
                                          "aug august ogos",
                                          "sep sept september",
                                          "oct october okt oktoober oktober",
                                          "nov november",
                                          "dec december dets detsember dez dezember dis disember"};
    const QString folded = word.toLower();
    for (int month = 0; month < 12; ++month)
        if (QString::fromUtf8(NAMES[month]).split(' ').contains(folded)) return month + 1;
    return 0;
}

std::optional<QDate> worded_date(const QString& line) {
    static const RX day_first = rx(R"(\b(\d{1,2})\.?[ -]?(\p{L}{3,9})\.?[ ,-]{0,2}((?:19|20)\d{2}|\d{2})\b)");
    static const RX month_first = rx(R"(\b(\p{L}{3,9})\.? (\d{1,2}) ?,? ((?:19|20)\d{2})\b)");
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

// True for a line that a recognizer made of a printed mask of asterisks: at least eight characters that it
// reads asterisks as, making up two thirds of the line's letters and signs, and as repetitive as a mask is
// (its two commonest characters are more than half of them), which no line of words is.
bool garbled_mask(const QString& line) {
    static const QString MASK_LIKE = QStringLiteral("*xkuta#+%orhmwn");
    std::map<QChar, int> counts;
    int like = 0, all = 0;
    for (const QChar c : line) {
        if (c.isSpace() || c.isDigit() || c == ',' || c == '.') continue;
        const QChar folded = c.toLower();
        ++all;
        ++counts[folded];
        like += MASK_LIKE.contains(folded) ? 1 : 0;
    }
    std::vector<int> sorted;
    for (const auto& [c, n] : counts)
        sorted.push_back(n);
    std::sort(sorted.rbegin(), sorted.rend());
    const int top = sorted.empty() ? 0 : sorted[0] + (sorted.size() > 1 ? sorted[1] : 0);
    return like >= 8 && like * 3 >= all * 2 && top * 100 >= all * 55;
}

}  // namespace

// ---- invoice number --------------------------------------------------------------------------------------

// The number under the document's own word ("Arve nr 123", "Invoice no A-12"), under a bare "Number" label
// (an invoice's head prints "ARVE" above "Number INV-93437"), then the forms some tills print. The number
// may stand on the line under "nr" or "no", never on the line under the document's word alone, which is
// the heading over the seller's address ("ARVE" over "4 Riia 117a"). "nr" may come back as "or", "mr" or
// "rr", and with a comma for its point.
QString find_invoice(const QString& text) {
    static const RX patterns[] = {
        rx(R"((?:müügiarve|teatis/arve|arve|invoice|receipt|kviitung|t[šs]?ekk|check(?=\s*(?:no|nr|#|number)\b)|cheque))"
           R"((?:[ \t]*(?:[nomr]r[.,]?|number|no[.,]?|#)[ \t]*[:#]?\s*|[ \t]*[:#]?[ \t]*))"
           R"(([A-Z0-9][A-Z0-9/._-]*\d[A-Z0-9/._-]*|\d+))"),
        rx(R"((?m)(?:^|(\p{L}+)[ \t]+)Number[ \t]*[:#]?[ \t]*([A-Z0-9][A-Z0-9/._-]*\d[A-Z0-9/._-]*))"),
        rx(R"(\bNR\.(\d+)\s+REG\b)"),
        rx(R"((?:ORDER NO)\s*\n\s*([A-Z0-9-]+))"),
    };
    // A number of something else: a registry, phone, card, account, VAT, order or customer number.
    static const RX other_number = rx(
        R"(^(?:reg\w*|registry|company|phone|tel\w*|card|kaardi|account|konto|vat|km|kmkr|order|tellimuse|)"
        R"(customer|kliendi|client|reference|viite|booking|room|toa|tax|id|serial|document|dokumendi)$)");
    for (const RX& pattern : patterns) {
        for (auto it = pattern.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            const bool labelled = m.lastCapturedIndex() == 2;
            if (labelled && has(other_number, m.captured(1))) continue;
            QString number = m.captured(labelled ? 2 : 1);
            while (number.endsWith('.'))
                number.chop(1);
            return number;
        }
    }
    return {};
}

namespace {

// Lines of dates that are not the purchase's: due and pay-by dates ("Tasuda hiljemalt"), the end of a return,
// offer or validity period ("kuni", "valid until", "best before", an expiry), the arrival of a stay, print
// stamps.
const RX& other_dates() {
    static const RX set_aside =
        rx(R"(due date|maksetäht|print|outlook.live|boonus|\benne\b|^\d+/\d+/\d+,|hiljemalt|\bkuni\b|)"
           R"(saabumi|arrival|check-?in|valid\s+(?:until|till|thru|through|to)|return\s+by|expir|\bexp\b|)"
           R"(best\s+before|parim\s+enne|aegub|pay\s+by|payment\s+due|fällig|zahlbar\s+bis)");
    return set_aside;
}

// A date-shaped token: year first, or day, month and year. The recognizer may drop the blank between a
// label or a time and the date ("DATE27/03/2018", "27/03/201810:20"), so only digits bound it.
const RX& date_token() {
    static const RX token =
        rx(R"((?<!\d)(?:20\d{2}[-/.]\d{1,2}[-/.]\d{1,2}(?:(?!\d)|(?=T\d))|)"
           R"(\d{1,2}[./-]\d{1,2}[./-](?:2\d{3}(?:(?!\d)|(?=\d{1,2}:\d{2}))|\d{2}(?!\d))))");
    return token;
}

// The date-shaped tokens of lines as printed, whether they are dates or not, with how often each is printed.
std::map<QString, int> date_tokens(const QStringList& lines) {
    const RX& set_aside = other_dates();
    const RX& token = date_token();
    std::map<QString, int> found;
    for (const QString& line : lines) {
        if (has(set_aside, line)) continue;
        for (auto it = token.globalMatch(line); it.hasNext();)
            ++found[it.next().captured(0)];
    }
    return found;
}

}  // namespace

// The date of the text, else of the other reading. A digit misread in it ("23/03/2016" for "23/03/2018")
// gives way to a date one digit apart that more of the date-shaped tokens of both readings are, to a digit.
QString find_date(const QStringList& lines, const QStringList& second_lines) {
    QString date = find_date(lines);
    if (date.isEmpty()) date = find_date(second_lines);
    if (date.isEmpty()) return date;
    std::map<QString, int> tokens = date_tokens(lines);
    for (const auto& [token, count] : date_tokens(second_lines))
        tokens[token] += count;
    const auto digits = [](QString text) {
        static const RX other = rx(R"(\D)");
        return text.remove(other);
    };
    const auto apart = [](const QString& a, const QString& b) {
        if (a.size() != b.size()) return 99;
        int differ = 0;
        for (qsizetype k = 0; k < a.size(); ++k)
            differ += a[k] == b[k] ? 0 : 1;
        return differ;
    };
    // Each token that reads as a date stands for it; its support is every token a digit from one of those.
    std::map<QString, QStringList> shapes;
    for (const auto& [token, count] : tokens)
        if (const auto parsed = parse_date_token(token))
            shapes[parsed->toString(QStringLiteral("yyyy-MM-dd"))].append(digits(token));
    const auto support = [&](const QString& iso) {
        int found = 0;
        for (const auto& [token, count] : tokens)
            for (const QString& shape : shapes[iso])
                if (apart(digits(token), shape) <= 1) {
                    found += count;
                    break;
                }
        return found;
    };
    QString best = date;
    int best_support = support(date);
    for (const auto& [other, forms] : shapes) {
        if (other == date || apart(other, date) != 1) continue;
        if (const int found = support(other); found > best_support) {
            best = other;
            best_support = found;
        }
    }
    return best;
}

// Dates that are not the purchase's are set aside. A date under its label is taken first, whether the label
// opens the line or follows other fields on it ("Cashier: Anna  Date: 06/03/2018"), unless it labels the
// date of a delivery or an order.
QString find_date(const QStringList& lines) {
    const RX& set_aside = other_dates();
    static const RX labelled =
        rx(R"(^(?:date|kuup[äa]ev|invoice date|arve kuup[äa]ev)|\b(?:date|datum|kuup[äa]ev)\s*[:.])");
    static const RX other_label =
        rx(R"(\b(?:delivery|order|ship(?:ping|ment)?|tarne|liefer\w*|leistungs\w*)\s*date)");
    const RX& token = date_token();
    // A stay's end printed on the line of its start ("Arrival 7 Dec 2025 Departure 10 Dec 2025") stands
    // apart from it: the start is set aside, the end is not.
    static const RX stay_end = rx(R"(\b(?:departure|lahkumine|check-?out)\b)");
    QStringList remaining;
    for (const QString& line : lines) {
        const auto end = stay_end.match(line);
        const bool apart = end.hasMatch() && end.capturedStart() > 0;
        const QString start = apart ? line.left(end.capturedStart()) : line;
        if (!has(set_aside, start)) remaining.append(start);
        if (apart) remaining.append(line.mid(end.capturedStart()));
    }
    QStringList order;
    for (const QString& line : remaining)
        if (has(labelled, line) && !has(other_label, line)) order.append(line);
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

// ---- card evidence ---------------------------------------------------------------------------------------

namespace {

// A card's name: a scheme, or a word for a card ("Pangakaart", "Kliendikaart", "Debit card"). What kind
// of card it is stands before the word: in a compound of its own ("panga-", "kliendi-") or in the word
// before it ("Loyalty card", "Credit card").
const RX& card_name() {
    static const RX re =
        rx(R"((?:(\p{L}+)\s+)?(\p{L}*)(?:kaart|kaardi|card)\p{L}*|\b(?:visa|maestro|amex)\b)");
    return re;
}
// The kinds of card that pay, in a compound with the word for a card, and the words that name a loyalty
// or customer card, compared allowing for a letter or two misread.
const QStringList PAYING_KINDS = {"panga",  "makse", "krediit", "deebet", "master", "visa",
                                  "kaardi", "bank",  "debit",   "credit", "payment"};
const QStringList LOYALTY_KINDS = {"kliendi",       "püsikliendi", "boonus",  "bonus", "soodus",
                                   "sooduskliendi", "loyalty",     "club",    "klubi", "member",
                                   "partner",       "säästu",      "customer"};
const RX& loyalty_word() {
    static const RX re =
        rx(R"(loyalty|bonus|boonus|kliendi|club|klubi|member|partner|s[äa]{2}stu|soodus|customer)");
    return re;
}

// The number of letters to change, add or drop to make one word the other (case ignored).
int edits(const QString& a, const QString& b) {
    const QString x = a.toLower(), y = b.toLower();
    std::vector<int> row(static_cast<size_t>(y.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[static_cast<size_t>(j)];
            row[static_cast<size_t>(j)] = std::min(
                {above + 1, row[static_cast<size_t>(j - 1)] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

bool near_any(const QString& word, const QStringList& words) {
    return std::any_of(words.begin(), words.end(),
                       [&word](const QString& w) { return edits(word, w) <= (w.size() >= 6 ? 2 : 1); });
}

// The marks a mask was read as, blanks aside, and how many of them are among `like` (or digits, when
// `digits`): a mask is read as a few characters over and over.
struct MaskMarks {
    qsizetype like = 0, all = 0;
};
MaskMarks mask_marks(const QString& mask, const QString& like, bool digits) {
    MaskMarks marks;
    for (const QChar c : mask) {
        if (c.isSpace()) continue;
        ++marks.all;
        marks.like += like.contains(c) || (digits && c.isDigit()) ? 1 : 0;
    }
    return marks;
}

}  // namespace

CardNames card_names(const QString& line) {
    CardNames names;
    for (auto it = card_name().globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        names.named = true;
        const QString compound = m.captured(2);
        // A compound names its kind ("Pangakaart", "Kliendikaart"); a word of its own may have it before
        // ("Loyalty card").
        const QString before = compound.isEmpty() ? m.captured(1) : QString();
        bool pays = compound.isEmpty() || near_any(compound, PAYING_KINDS);
        if (near_any(compound, LOYALTY_KINDS) || (!before.isEmpty() && near_any(before, LOYALTY_KINDS)))
            pays = false;
        if (!pays) names.paying = false;
    }
    if (has(loyalty_word(), line)) names.paying = false;
    return names;
}

bool names_paying_card(const QString& line) {
    const CardNames names = card_names(line);
    return names.named && names.paying;
}

bool names_other_card(const QString& line) {
    const CardNames names = card_names(line);
    return (names.named || has(loyalty_word(), line)) && !names.paying;
}

// Masked card digits or a card scheme with its last digits, from the first line that shows them. Asterisks
// are clear masks anywhere; the characters a recognizer reads masks as (#, +, -, =, dots) count only on a
// line that names a payment card, or under one ("Pangakaart" above "#### #### #### 6565"). A loyalty or
// customer card ("Kliendikaart ****2160", or its label above the digits) identifies the shopper, not a
// payment, and is never card evidence.
QString find_card_evidence(const QStringList& lines) {
    constexpr qsizetype PAN_DIGITS = 13;
    static const RX clear_mask = rx(R"((?:\d{4,6}\s?[*•°xX×]{4,}\s?\d{4}\b|\d{6}[*•°]{4,}[*•°+#]?\d{0,4}|)"
                                    R"((?:[*•]{2,}|[xX×]{3,})(?:\s?[*•xX×]{2,}){0,3}\s?\d{4,5}\b|)"
                                    R"(\b(?:VISA|MASTERCARD|MAESTRO)\b.*\d{4}|Google Pay.*\d+[.,]\d{2}))");
    static const RX read_mask =
        rx(R"((?:\d{4,6}\s?[*•°xX×#+=~%.-]{4,}\s?\S?\d{3,4}\b|(?:[*•°xX×#+=~%.-]{3,5}\s?){1,4}\d{4}\b))");
    static const RX card_word = rx(
        R"((?:panga|makse|deebet|krediit)kaart|kaardimakse|kaardi\s*(?:nr|number)|kaardiga|\bcard\b|\bkaart\b|)"
        R"(\bvisa\b|master\s*card|maestro|\bamex\b|american\s+express|debit|credit)");
    static const RX four_digits = rx(R"(\d{4})");
    static const RX scheme_only = rx(
        R"(^(?:debit\s+|credit\s+)?(?:visa|master\s*card|maestro|amex)(?:\s+(?:electron|debit|contactless))?$)");
    static const RX short_mask = rx(R"(^(?:[^\d\s.,]{1,6}\s?){1,4}(\d{4})$)");
    static const RX terminal_code = rx(R"(^(?:auto|kinnitus|auth|aid|rrn|stan|tid|terminal|kood|code))");
    static const RX last_four = rx(R"((\d{4})\D*$)");
    static const RX letter_mask = rx(R"((?:^|\s)((?:[^\d\s]{1,5}\s?){2,5})(\d{4})$)");
    // The card's own label, then groups of whatever the recognizer made of the mask, then the last four
    // digits ("Kaart ree C804 G68 3520"); no amount among them.
    static const RX last_digits_only =
        rx(R"(^(?:kaart|card|visa|master\s*card|maestro)\s*(?:nr\.?|no\.?)?\s*:?\s*\d{4}$)");
    static const RX labelled_groups = rx(
        R"(^(?:kaart|card|visa|master\s*card|maestro|pangakaart|maksekaart)\s*:?\s*(?:[^\s.,]{2,6}\s){2,4}(\d{4})$)");
    static const QString MASK_LIKE = QStringLiteral("*xXkK#+%oOaAsSHhRrGgjJMmWwNn");
    // Under the payment card's line, the masked number on a line of its own, its mask read as a few marks
    // or lost ("KK 1159", "2kokokok 7751", "*4*8400", "7739" under "Kaardimakse 6,82").
    static const RX marks_then_digits = rx(R"(^(\S.{0,24}\s|.{0,24}?[^\d\s]|)(\d{4})$)");
    static const QString MARKS = QStringLiteral("*#+xX×kKoO0-=~•.“\"'Il1|");
    // The mask read as one character over and over, a digit as likely as any ("X000000000002316").
    static const RX repeated_mask = rx(R"((?:^|\s)[*xX×#+]?([\d*xX])\1{5,}(\d{4})$)");
    // A loyalty card's label however the recognizer set its words apart ("Club: card: ****3815").
    // A line naming a card of a kind that does not pay counts too, its label misread or cut short
    // ("Säästukaart" read as ";äästukaart" or "ukaart").
    const auto loyal = [](const QString& line) {
        static const RX colon = rx(R"(\s*:\s*(?=\p{L}))");
        return loyalty_card_text(QString(line).replace(colon, QStringLiteral(" "))) || names_other_card(line);
    };
    const auto card_line = [&](const QString& line) { return has(card_word, line) && !loyal(line); };
    // The last four digits after a mask, split by a blank the recognizer put among them ("XXXXXXXXXXXX3 738",
    // "+***4 197"), are one group.
    static const RX split_digits = rx(R"((?<=[*xX×#+•])(\d{1,3}) (\d{1,3})$)");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (const auto m = split_digits.match(line);
            m.hasMatch() && m.capturedLength(1) + m.capturedLength(2) == 4)
            line.replace(m.capturedStart(), m.capturedLength(), m.captured(1) + m.captured(2));
        if (loyal(line)) continue;
        // Digits under a loyalty card's label of its own belong to that card.
        const bool under_loyalty =
            i > 0 && loyal(lines[i - 1]) && !has(four_digits, lines[i - 1]) && !card_line(line);
        if (under_loyalty) continue;
        if (const auto m = clear_mask.match(line); m.hasMatch()) {
            // A masked number on a receipt that names no payment card anywhere may be a loyalty card's
            // whose label the recognizer lost: it proves no payment.
            static const RX scheme = rx(R"(visa|master\s*card|maestro|google\s*pay)");
            if (!has(scheme, m.captured(0)) && std::none_of(lines.begin(), lines.end(), card_line)) continue;
            // A payment card's number has 13 to 19 digits; shown with its first digits and masked, it is
            // printed whole ("516883******1234"). A shorter one is some other card's ("1930****6203")
            // unless a payment card's line names it: the recognizer reads stars as digits too.
            const QString number = strip_white(m.captured(0)).remove(' ');
            if (!number.front().isDigit() || number.size() >= PAN_DIGITS || card_line(line) ||
                (i > 0 && card_line(lines[i - 1])))
                return strip_white(m.captured(0));
            continue;
        }
        if (card_line(line) || (i > 0 && card_line(lines[i - 1]) && !has(card_word, line))) {
            if (const auto m = read_mask.match(line); m.hasMatch()) return strip_white(m.captured(0));
            if (const auto m = repeated_mask.match(line); m.hasMatch())
                return QStringLiteral("**** ") + m.captured(2);
            if (const auto m = labelled_groups.match(line); m.hasMatch())
                return QStringLiteral("**** ") + m.captured(1);
            // Slips print the last four digits right after the card's word ("Kaart 8735", "Card 5638").
            if (const auto m = last_digits_only.match(line); m.hasMatch()) return strip_white(m.captured(0));
            // Asterisks read as letters ("HARK KKK ok kok 2529"): groups of mask-like letters before the
            // last four digits, with no other digit on the line.
            if (const auto m = letter_mask.match(line); m.hasMatch()) {
                const MaskMarks marks = mask_marks(m.captured(1), MASK_LIKE, false);
                if (marks.all >= 6 && marks.like * 3 >= marks.all * 2)
                    return QStringLiteral("**** ") + m.captured(2);
            }
        }
        if (i > 0 && card_line(lines[i - 1]) && !has(card_word, line) && !has(terminal_code, line) &&
            amounts(line).isEmpty())
            if (const auto m = marks_then_digits.match(line); m.hasMatch()) {
                const MaskMarks marks = mask_marks(m.captured(1), MARKS, true);
                if (marks.like * 3 >= marks.all * 2) return QStringLiteral("**** ") + m.captured(2);
            }
        // Under a line that names only the card's scheme, a few short marks before four digits are its masked
        // number however the mask was read ("MASTERCARD" over "matt 4301", "Maestro" over "Ok 4749").
        if (i > 0 && has(scheme_only, lines[i - 1]) && !has(terminal_code, line))
            if (const auto m = short_mask.match(line); m.hasMatch())
                return QStringLiteral("**** ") + m.captured(1);
        // A card number read as a run of mask-like letters, its last digits lost with it ("KA KKK KKKKKKT
        // OIG" under "Pangakaart"): only under a payment card's line, never on it.
        if (i > 0 && card_line(lines[i - 1]) && !has(card_word, line) && garbled_mask(line)) {
            const auto m = last_four.match(line);
            return m.hasMatch() ? QStringLiteral("**** ") + m.captured(1) : QStringLiteral("****");
        }
    }
    return {};
}

}  // namespace pellory::rules

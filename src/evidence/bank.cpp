#include "evidence/bank.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/errors.h"
#include "io/pdf.h"

namespace pellory {

namespace {

// Unicode properties let \b and \w treat letters such as õ and ä as parts of words, which the
// Estonian patterns need. They also widen \d to the digits of other scripts. Optimising at once
// pays off for the patterns kept in function statics, which are compiled once and matched many
// times.
QRegularExpression rx(const QString& pattern, bool ignore_case = true) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignore_case) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(pattern, options);
    re.optimize();
    return re;
}

// anchoredPattern() wraps the pattern in a non-capturing group, so a top-level alternation is
// anchored as a whole and the numbers of the capture groups do not shift.
QRegularExpression whole(const QString& pattern, bool ignore_case = true) {
    return rx(QRegularExpression::anchoredPattern(pattern), ignore_case);
}

QString fold(const QString& text) {
    return casefold(text);
}

Box padded(const Boxes& boxes, double padding) {
    return union_boxes(boxes, padding);
}

double centre_x(const Box& b) {
    return (b[0] + b[2]) / 2;
}
double centre_y(const Box& b) {
    return (b[1] + b[3]) / 2;
}

// A horizontal stretch of the page in page fractions. read_amount() counts a word as inside when
// its centre lies between lo and hi, both ends included.
struct Band {
    double lo = 0;
    double hi = 0;
};

}  // namespace

// ---- Boxes ----

bool valid_box(const Box& box) {
    // The test for finite values is needed for NaN, which is neither below 0 nor above 1 and would
    // pass the range test.
    for (double v : box) {
        if (!std::isfinite(v) || v < 0 || v > 1) return false;
    }
    // The strict comparisons also turn down boxes without width or height and boxes whose edges
    // are swapped.
    return box[0] < box[2] && box[1] < box[3];
}

// The length is tested first, so a shorter list is refused before any element is read.
bool valid_box(const std::vector<double>& box) {
    return box.size() == 4 && valid_box(Box{box[0], box[1], box[2], box[3]});
}

bool valid_box(const Json& box) {
    if (!box.is_array() || box.size() != 4) return false;
    Box values{};
    for (size_t i = 0; i < 4; ++i) {
        if (!box[i].is_number())  // booleans are not numbers here
            return false;
        values[i] = box[i].get<double>();
    }
    return valid_box(values);
}

// An empty list throws, as there is no neutral box to return; callers must have at least one box.
Box union_boxes(const Boxes& boxes, double padding) {
    if (boxes.empty()) throw std::invalid_argument("union of no boxes");
    Box out = boxes.front();
    for (const Box& b : boxes) {
        out[0] = std::min(out[0], b[0]);
        out[1] = std::min(out[1], b[1]);
        out[2] = std::max(out[2], b[2]);
        out[3] = std::max(out[3], b[3]);
    }
    // Padding stops at the page edge: a left edge of 0.001 with padding 0.0015 becomes 0, not
    // -0.0005, so the result still passes valid_box().
    return {std::max(0.0, out[0] - padding), std::max(0.0, out[1] - padding), std::min(1.0, out[2] + padding),
            std::min(1.0, out[3] + padding)};
}

// Turns a box together with its page, counter-clockwise for 90 and clockwise for 270. The edges
// change places so that left stays below right and top below bottom: {0.1, 0.2, 0.3, 0.4} at 90
// gives {0.2, 0.7, 0.4, 0.9}. The angle must be exactly 0, 90, 180 or 270; even 360 or -90 throws,
// so callers bring it into range first.
Box rotate_box(const Box& b, int angle) {
    const auto [x0, y0, x1, y1] = b;
    switch (angle) {
        case 0:
            return b;
        case 90:
            return {y0, 1 - x1, y1, 1 - x0};
        case 180:
            return {1 - x1, 1 - y1, 1 - x0, 1 - y0};
        case 270:
            return {1 - y1, x0, 1 - y0, x1};
        default:
            throw std::invalid_argument("boxes turn by quarter turns only");
    }
}

Boxes rotated_boxes(const Boxes& boxes, int angle) {
    Boxes out;
    for (const Box& box : boxes)
        if (valid_box(box)) out.push_back(rotate_box(box, angle));
    return out;
}

// ---- Statement test ----

bool is_statement(const QString& text) {
    static const QRegularExpression phrase = rx(
        R"(account\s+statement|bank\s+statement|statement\s+of\s+account|kont[oõ]\s*väljavõte|konto\s*valjavote|transactions?\s+history)");
    static const QRegularExpression period = rx(R"(statement\s+period)");
    static const QRegularExpression account = rx(R"(account|checking|savings)");
    static const QRegularExpression activity = rx(R"(transactions|debits|credits|balance)");
    // One of the fixed phrases is enough alone. The weaker words count only together: a page that
    // mentions an account and a balance but no statement period does not pass.
    if (phrase.match(text).hasMatch()) return true;
    return period.match(text).hasMatch() && account.match(text).hasMatch() && activity.match(text).hasMatch();
}

// ---- Words from a PDF page ----

std::vector<Word> page_words(const PdfPage& page, const PdfTextPage& text, int correction) {
    const PdfBox area = page.box();
    const double width = area.width();
    const double height = area.height();
    std::vector<Word> words;
    // Written as a negation so that a NaN size also ends here, before the divisions below.
    if (!(width > 0) || !(height > 0)) return words;
    QString pending_text;
    Boxes pending_boxes;
    // Closes the pending word, if there is one. Being harmless on an empty word, it can be called
    // for each of several spaces in a row and once more at the end.
    auto flush = [&] {
        if (pending_boxes.empty()) return;
        words.push_back({pending_text, union_boxes(pending_boxes)});
        pending_text.clear();
        pending_boxes.clear();
    };
    for (const PdfChar& ch : text.chars()) {
        if (ch.unicode == 0 || QChar::isSpace(ch.unicode)) {
            flush();
            continue;
        }
        const PdfBox& c = ch.box;
        // PDF heights grow upwards, so the top is measured down from the page's upper edge: on an
        // area from 0 to 800, a character top at 760 becomes (800 - 760) / 800 = 0.05. Parts
        // beyond the page are cut off.
        Box box{std::max(0.0, (c.left - area.left) / width), std::max(0.0, (area.top - c.top) / height),
                std::min(1.0, (c.right - area.left) / width), std::min(1.0, (area.top - c.bottom) / height)};
        // Turned before the gaps are measured, so that words are split along the reading direction
        // of the upright page.
        box = rotate_box(box, correction);
        // Characters that lie off the page or have almost no width are skipped without closing the
        // pending word, so they do not cut it in two.
        if (!valid_box(box) || !(c.right - c.left > 0.05)) continue;
        if (!pending_boxes.empty()) {
            const Box& previous = pending_boxes.back();
            // A new word starts when the top edge moves by more than 0.01 of the page height or
            // the gap to the right exceeds 0.018 of its width: after a character ending at 0.300,
            // one starting at 0.310 joins and one at 0.320 does not. A step back to the left does
            // not split.
            if (std::abs(box[1] - previous[1]) > 0.01 || box[0] > previous[2] + 0.018) flush();
        }
        pending_text += QString::fromUcs4(&ch.unicode, 1);
        pending_boxes.push_back(box);
    }
    // The last word often has no space after it, so it has to be closed here.
    flush();
    return words;
}

std::vector<Word> pdf_words(const QString& path, int page_number, const PageTurn& upright) {
    const PdfDocument document(path);
    // Callers count pages from 1, the document from 0.
    if (page_number < 1 || page_number > document.page_count())
        throw UserError(QStringLiteral("The PDF has no page %1.").arg(page_number));
    const PdfPage page = document.page(page_number - 1);
    const PdfTextPage text = page.text_page();
    const int turn = upright ? upright(page, text) : 0;
    // The turn needed on top of the page's own rotation, brought into 0 to 359 because % keeps the
    // sign in C++: turn 0 on a page rotated by 90 gives -90, then 270. rotate_box() would throw on
    // the -90.
    const int correction = (((turn - page.rotation()) % 360) + 360) % 360;
    return page_words(page, text, correction);
}

// ---- Lines ----

std::vector<Line> word_lines(const std::vector<Word>& words) {
    std::vector<const Word*> sorted;
    sorted.reserve(words.size());
    for (const Word& w : words)
        sorted.push_back(&w);
    // Going from top to bottom lets the loop below look back at only the latest lines to find the
    // one a word belongs to.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Word* a, const Word* b) {
        const double ca = centre_y(a->box), cb = centre_y(b->box);
        if (ca != cb) return ca < cb;
        return a->box[0] < b->box[0];
    });
    std::vector<Line> lines;
    for (const Word* w : sorted) {
        const double centre = centre_y(w->box);
        // Taller words get more room: a word 0.012 high joins a line whose y is less than 0.0066
        // away. The floor of 0.002 keeps very flat words from being stranded on lines of their
        // own.
        const double tolerance = std::max(0.002, 0.55 * (w->box[3] - w->box[1]));
        Line* target = nullptr;
        const size_t n = lines.size();
        // The newest line is tried first and at most four are tried; words arrive by height, so
        // older lines lie further up.
        for (size_t k = 0; k < std::min<size_t>(4, n); ++k) {
            Line& candidate = lines[n - 1 - k];
            if (std::abs(candidate.y - centre) < tolerance) {
                target = &candidate;
                break;
            }
        }
        if (!target) {
            // The line's y is the centre of its first word and is not averaged later, so words on
            // a slanted row cannot pull the line down step by step.
            lines.push_back(Line{centre, {}, {}, {}});
            // Taken after push_back(), which may move the lines already stored.
            target = &lines.back();
        }
        target->words.push_back(*w);
    }
    for (Line& line : lines) {
        // Words were added by height, so one on the right that sits slightly higher came first;
        // reading order has to be restored before the text is joined.
        std::stable_sort(line.words.begin(), line.words.end(),
                         [](const Word& a, const Word& b) { return a.box[0] < b.box[0]; });
        QStringList texts;
        Boxes boxes;
        for (const Word& w : line.words) {
            texts.append(w.text);
            boxes.push_back(w.box);
        }
        line.text = texts.join(u' ');
        line.box = union_boxes(boxes);
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.y < b.y; });
    return lines;
}

// ---- Dates ----

namespace {

struct DateFormat {
    QRegularExpression pattern;
    char order[3];  // 'Y' four-digit year, 'y' two-digit year, 'm' month, 'd' day, in pattern order
};

// Builds a pattern with one capture group per field: "%d.%m.%Y" gives one or two digits, a dot,
// one or two digits, a dot and four digits, with order d, m, Y. A format must have exactly three
// fields, because order holds three and apply_format() reads three groups.
DateFormat date_format(const QString& format) {
    QString pattern;
    DateFormat out{{}, {0, 0, 0}};
    int field = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size()) {
            const QChar code = format[++i];
            out.order[field++] = static_cast<char>(code.unicode());
            // [0-9] instead of \d, which under rx() would also take digits of other scripts.
            pattern += code == u'Y' ? "([0-9]{4})" : code == u'y' ? "([0-9]{2})" : "([0-9]{1,2})";
        } else {
            // Escaped so that the dot of "%d.%m.%Y" matches only a dot.
            pattern += QRegularExpression::escape(QString(format[i]));
        }
    }
    out.pattern = whole(pattern, false);
    return out;
}

QString apply_format(const DateFormat& format, const QString& token) {
    const auto m = format.pattern.match(token);
    if (!m.hasMatch()) return {};
    int year = 0, month = 0, day = 0;
    for (int k = 0; k < 3; ++k) {
        const int value = m.captured(k + 1).toInt();
        switch (format.order[k]) {
            case 'Y':
                year = value;
                break;
            case 'y':
                // Two-digit years split at 68: 68 becomes 2068 and 69 becomes 1969.
                // purchase_date() uses the same split.
                year = value <= 68 ? 2000 + value : 1900 + value;
                break;
            case 'm':
                month = value;
                break;
            default:
                day = value;
        }
    }
    const QDate date(year, month, day);
    // An impossible date such as 31 February gives an empty string, just like a token of another
    // shape, so date_value() goes on to the next format.
    return date.isValid() ? date.toString(Qt::ISODate) : QString();
}

}  // namespace

// Returns the ISO date of the first format that fits, or an empty string. "03/04/2024" is
// 2024-03-04 with `us` set and 2024-04-03 without. With `us` set, "15/07/2024" fails as month 15
// and is then read by the common formats as 2024-07-15.
QString date_value(const QString& token, bool us) {
    static const std::vector<DateFormat> us_first = {date_format("%m/%d/%Y"), date_format("%m/%d/%y")};
    static const std::vector<DateFormat> common = {
        date_format("%Y-%m-%d"), date_format("%Y/%m/%d"), date_format("%Y.%m.%d"), date_format("%d.%m.%Y"),
        date_format("%d/%m/%Y"), date_format("%d-%m-%Y"), date_format("%d.%m.%y"), date_format("%d/%m/%y")};
    if (us) {
        for (const DateFormat& f : us_first) {
            const QString iso = apply_format(f, token);
            if (!iso.isEmpty()) return iso;
        }
    }
    for (const DateFormat& f : common) {
        const QString iso = apply_format(f, token);
        if (!iso.isEmpty()) return iso;
    }
    return {};
}

// ---- Parsing ----

Json StatementReading::to_json() const {
    // Each box becomes a plain array of four numbers, the form the Json overload of valid_box()
    // accepts.
    auto boxes_json = [](const Boxes& boxes) {
        Json out = Json::array();
        for (const Box& b : boxes)
            out.push_back(Json::array({b[0], b[1], b[2], b[3]}));
        return out;
    };
    Json rows = Json::array();
    for (const StatementTransaction& t : transactions) {
        Json row = {{"company", t.company.toStdString()},
                    {"date", t.date.toStdString()},
                    {"posted_date", t.posted_date.toStdString()},
                    {"total", t.total.toStdString()},
                    {"row_box", t.row_box},
                    {"bank_debit", t.bank_debit},
                    {"text", t.text.toStdString()}};
        // Written only when the row has a currency of its own; statement_records() gives a row
        // without one the currency of the page.
        if (!t.bank_currency.isEmpty()) row["bank_currency"] = t.bank_currency.toStdString();
        rows.push_back(row);
    }
    return {{"kind", kind.toStdString()},
            {"company", company.toStdString()},
            {"account_holder", account_holder.toStdString()},
            {"holder_boxes", boxes_json(holder_boxes)},
            {"sensitive_boxes", boxes_json(sensitive_boxes)},
            {"transactions", rows},
            {"bank_currency", bank_currency.toStdString()},
            {"text", text.toStdString()}};
}

namespace {

// A heading word of the table, case-folded so that it can be compared with the lower-case names in
// table_columns().
struct Label {
    QString folded;
    Box box;
};

// The column of the first label found in `names`, reaching halfway to the nearest label on each
// side, or to the page edge where there is none. With Description at 0.20-0.32, Amount at
// 0.70-0.78 and Balance at 0.88-0.96, the amount column runs from (0.32 + 0.70) / 2 = 0.51 to
// (0.78 + 0.88) / 2 = 0.83.
std::optional<Band> column_range(const std::vector<Label>& labels, const QStringList& names,
                                 std::optional<Band> fallback) {
    const auto it =
        std::find_if(labels.begin(), labels.end(), [&](const Label& l) { return names.contains(l.folded); });
    if (it == labels.end()) return fallback;
    const Box& own = it->box;
    double lo = 0, hi = 1;
    const Label* left = nullptr;
    const Label* right = nullptr;
    for (const Label& other : labels) {
        // Only labels wholly to one side count as neighbours, which also rules out the label
        // itself.
        if (other.box[2] <= own[0] && (!left || other.box[0] > left->box[0])) left = &other;
        if (other.box[0] >= own[2] && (!right || other.box[0] < right->box[0])) right = &other;
    }
    if (left) lo = (left->box[2] + own[0]) / 2;
    if (right) hi = (own[2] + right->box[0]) / 2;
    return Band{lo, hi};
}

// The number as text, without its sign. The sign is empty, "+", "-" or the typographic minus
// U+2212, so callers test for "+" and take any other sign as a minus.
struct Amount {
    QString number;
    QString sign;
};

// The first amount among the line's words within the band, not cut out of a longer run of digits ("2,986" is
// no 2.98). Under a column's own heading, amounts that a generated statement prints with one decimal or none
// ("1935.3", "2986", "2,986") count too: there the column holds nothing else.
std::optional<Amount> read_amount(const Line& line, const Band& band, bool labelled_column) {
    static const QRegularExpression amount =
        rx(QStringLiteral(R"(([+\-\x{2212}])?\s*\$?\s*(%1)(?!\d))").arg(QString::fromLatin1(bank::NUMBER)));
    // Group 2 is the whole part, with or without thousands groups, and group 3 a single decimal.
    // The look-behind and look-ahead refuse pieces of longer numbers: "12.345" gives no match
    // here, neither as 12.3 nor as 345.
    static const QRegularExpression short_amount =
        rx(R"(([+\-\x{2212}])?\s*\$?\s*(?<![\d.,])(\d{1,3}(?:[ ,]\d{3})+|\d+)(?:[.,](\d))?(?!\d|[.,]\d))");
    QStringList texts;
    for (const Word& w : line.words) {
        // The centre decides, so a long number that sticks out of its column still counts while
        // its middle is inside.
        const double c = centre_x(w.box);
        if (c >= band.lo && c <= band.hi) texts.append(w.text);
    }
    const QString text = texts.join(u' ');
    if (const auto m = amount.match(text); m.hasMatch()) return Amount{m.captured(2), m.captured(1)};
    if (!labelled_column) return std::nullopt;
    const auto m = short_amount.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // Separators before the decimal mark group thousands.
    QString number = m.captured(2);
    number.remove(u' ').remove(u',');
    // The decimal mark becomes a point whatever was printed: "1935,3" and "1935.3" both give
    // "1935.3".
    if (m.capturedLength(3) > 0) number += u'.' + m.captured(3);
    return Amount{number, m.captured(1)};
}

// The word's text cleaned for the date test: edge punctuation stripped, and O/o/I/l/| read as digits when
// the token is otherwise made of date characters.
QString cleaned_token(const QString& text) {
    static const QRegularExpression date_chars = whole(R"([\doOilI|/.-]+)", false);
    static const QString edges = QStringLiteral(".,:;");
    qsizetype begin = 0, end = text.size();
    while (begin < end && edges.contains(text[begin]))
        ++begin;
    while (end > begin && edges.contains(text[end - 1]))
        --end;
    QString token = text.mid(begin, end - begin);
    // Testing the whole token first leaves ordinary words such as "Total" alone, while
    // "l5.O7.2024," loses its comma and becomes "15.07.2024".
    if (date_chars.match(token).hasMatch()) {
        for (QChar& c : token) {
            if (c == u'O' || c == u'o')
                c = u'0';
            else if (c == u'I' || c == u'l' || c == u'|')
                c = u'1';
        }
    }
    return token;
}

// Keeps the order of the words and returns an empty string when none is kept, which row_merchant()
// takes as a sign to try its next source.
QString joined_words(const std::vector<Word>& words, const std::function<bool(const Word&)>& keep) {
    QStringList texts;
    for (const Word& w : words) {
        if (keep(w)) texts.append(w.text);
    }
    return texts.join(u' ').trimmed();
}

// A balance carried from or to another period, in either language, is no transaction: a named balance
// anywhere on the row ("Closing balance", "Lõppsaldo", "Jääk perioodi lõpus", "Balance brought forward"),
// or a description that is only a balance word ("31.07.2024 Saldo 1 204,17").
bool balance_line(const QString& text) {
    static const QRegularExpression balance_row = rx(
        R"((?:beginning|opening|closing|ending|starting|final|previous|new|end|start)\s+balance|)"
        R"(balance\s+(?:brought|carried|b/f|c/f|forward|at\s+(?:the\s+)?(?:start|end|beginning))|)"
        R"((?:brought|carried)\s+forward|)"
        R"(\b(?:alg|l[õo]pp|algus|l[õo]pu|ava|sulge)\w{0,3}\s*-?\s*(?:saldo|j[äa]{1,2}k)|)"
        R"(\bj[äa]{1,2}k\s+(?:perioodi\s+)?(?:alguses|l[õo]pus)|\bsaldo\s+(?:perioodi\s+)?(?:alguses|l[õo]pus))");
    // After the balance word only a currency and figures may follow up to the end, so "Balance
    // transfer to savings" remains a transaction.
    static const QRegularExpression balance_only =
        rx(R"(^[\d\s./-]*(?:balance|saldo|j[äa]{1,2}k)\b[\s:]*(?:EUR|USD|€|\$)?[\s\d.,+-]*$)");
    return balance_row.match(text).hasMatch() || balance_only.match(text).hasMatch();
}

// US dollars when the page names them, or shows a dollar sign and no euro.
bool usd_statement(const QString& text) {
    static const QRegularExpression usd = rx(R"(\bUSD\b|US\s*dollars|USAA)");
    static const QRegularExpression euro = rx(R"(\bEUR\b|€)", false);
    return usd.match(text).hasMatch() || (text.contains(u'$') && !euro.match(text).hasMatch());
}

// The first known bank the page names as a word, or "Bank statement".
QString bank_name(const QString& text) {
    static const QStringList banks = {"USAA", "Swedbank", "LHV", "SEB", "Luminor", "Revolut", "Wise"};
    for (const QString& bank : banks) {
        // The order of the list decides, not the place on the page: a page naming both LHV and
        // Swedbank gives Swedbank. The word boundaries keep a short name from matching inside a
        // longer word.
        if (rx(QStringLiteral("\\b%1\\b").arg(bank)).match(text).hasMatch()) return bank;
    }
    return QStringLiteral("Bank statement");
}

// The first line that names both a date and an amount column, or null.
const Line* header_line(const std::vector<Line>& lines) {
    // The boundaries around "date" keep words such as "update" from passing as the heading. The
    // pointer returned leads into `lines`, which must outlive it.
    static const QRegularExpression header_date = rx(R"(\bdate\b|kuupäev)");
    static const QRegularExpression header_amount = rx(R"(amount|summa|balance|jääk|debits|credits)");
    for (const Line& line : lines) {
        if (header_date.match(line.text).hasMatch() && header_amount.match(line.text).hasMatch())
            return &line;
    }
    return nullptr;
}

// The columns of the transaction table, from the labels of its header (defaults without one).
struct Columns {
    std::vector<Label> labels;
    Band amount;
    // Set only when the header names a credit or deposit column. Its absence means that one column
    // holds both directions and the sign has to tell them apart.
    std::optional<Band> credit;
    Band description;
    bool payee = false;            // a column of the other party
    bool amount_labelled = false;  // the amount column has its own heading
};

Columns table_columns(const Line* header) {
    // Date and balance headings are collected although no column is read from them: as neighbours
    // they limit the other columns, so that a balance is not read as an amount.
    static const QRegularExpression label_word = whole(
        R"(date|kuupäev|from|to|saaja/maksja|details|description|selgitus|amount|summa|balance|jääk|debits?|credits?|withdrawals?|deposits?)");
    static const QStringList amount_names = {"amount", "summa",      "debit",
                                             "debits", "withdrawal", "withdrawals"};
    Columns columns;
    std::vector<Label>& labels = columns.labels;
    if (header) {
        for (const Word& w : header->words) {
            if (label_word.match(w.text).hasMatch()) labels.push_back({fold(w.text), w.box});
        }
    }
    // The fallback is always given here, so there is a value to dereference. Without a header the
    // amount is looked for between 0.65 and 0.86 of the page width.
    columns.amount = *column_range(labels, amount_names, Band{0.65, 0.86});
    columns.credit = column_range(labels, {"credit", "credits", "deposit", "deposits"}, std::nullopt);
    // Needs the amount column to be set already, since without its own heading the description
    // ends where the amount begins.
    columns.description =
        *column_range(labels, {"description", "details", "selgitus"}, Band{0.15, columns.amount.lo});
    // A column of the other party: "From / To", or "Saaja/Maksja" (payee or payer) on Estonian statements.
    columns.payee = std::any_of(labels.begin(), labels.end(), [](const Label& l) {
        return l.folded == "from" || l.folded == "to" || l.folded == "saaja/maksja";
    });
    columns.amount_labelled = std::any_of(labels.begin(), labels.end(),
                                          [&](const Label& l) { return amount_names.contains(l.folded); });
    return columns;
}

// The first and last dates of the first line that names the statement period (empty when none).
struct Period {
    // ISO dates, either both set or both empty; a line with a single readable date sets both to
    // it.
    QString start, end;
};

Period statement_period(const std::vector<Line>& lines, bool is_usd) {
    static const QRegularExpression period_line = rx(R"(period|periood)");
    static const QRegularExpression date_token = rx(QString::fromLatin1(bank::DATE_TOKEN));
    Period period;
    for (const Line& line : lines) {
        if (!period_line.match(line.text).hasMatch()) continue;
        auto it = date_token.globalMatch(line.text);
        while (it.hasNext()) {
            const QString iso = date_value(it.next().captured(0), is_usd);
            if (iso.isEmpty()) continue;
            if (period.start.isEmpty()) period.start = iso;
            period.end = iso;
        }
        // The search ends at the first line that names a period, even when no date could be read
        // from it.
        break;
    }
    return period;
}

// The holder's name and its boxes from the lines above the table that carry `last_name` or a holder label:
// of each such line, the run of words with the name (else its first run).
void read_holder(const std::vector<Line>& lines, double header_y, const QString& last_name,
                 StatementReading& reading) {
    static const QRegularExpression holder_label = rx(R"(account\s*holder|customer\s*name|konto\s*omanik)");
    // An empty name is contained in every text, so the tests below check for it first; otherwise
    // every line above the table would qualify.
    const QString folded_name = fold(last_name);
    for (const Line& line : lines) {
        // Lines are sorted from top to bottom, so the first one at or below the header ends the
        // search.
        if (!(line.y < header_y)) break;
        const bool qualifies = (!folded_name.isEmpty() && fold(line.text).contains(folded_name)) ||
                               holder_label.match(line.text).hasMatch();
        if (!qualifies || line.words.empty()) continue;
        std::vector<std::vector<const Word*>> groups;
        for (const Word& w : line.words) {
            // A gap wider than 0.04 of the page starts a new run, which separates the holder from
            // other print on the same line, such as an address or account column.
            if (groups.empty() || w.box[0] > groups.back().back()->box[2] + 0.04) groups.emplace_back();
            groups.back().push_back(&w);
        }
        const std::vector<const Word*>* chosen = &groups.front();
        if (!folded_name.isEmpty()) {
            for (const auto& group : groups) {
                if (std::any_of(group.begin(), group.end(),
                                [&](const Word* w) { return fold(w->text).contains(folded_name); })) {
                    chosen = &group;
                    break;
                }
            }
        }
        QStringList names;
        Boxes boxes;
        for (const Word* w : *chosen) {
            names.append(w->text);
            boxes.push_back(w->box);
        }
        // Several qualifying lines are joined in one text, while each keeps its own box.
        if (!reading.account_holder.isEmpty()) reading.account_holder += " / ";
        reading.account_holder += names.join(u' ');
        reading.holder_boxes.push_back(padded(boxes, 0.002));
    }
}

// A line below the header that starts with a date near the left edge: the first line of a row.
struct RowStart {
    // An index into the page's lines, and the date with its text cleaned but its box as printed;
    // the line itself keeps the original text.
    size_t line;
    Word date_word;
};

std::vector<RowStart> row_starts(const std::vector<Line>& lines, double header_y) {
    // Also takes a day without a year, such as "07/15", which posted_date() completes from the
    // statement period.
    static const QRegularExpression date_word =
        whole(QStringLiteral(R"(%1|\d{1,2}/\d{1,2})").arg(bank::DATE_TOKEN));
    std::vector<RowStart> starts;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!(lines[i].y > header_y)) continue;
        for (const Word& w : lines[i].words) {
            if (!(w.box[0] < 0.35)) continue;
            const QString token = cleaned_token(w.text);
            if (date_word.match(token).hasMatch()) {
                starts.push_back({i, Word{token, w.box}});
                // One start per line: on a row that prints two dates, the leftmost that can be
                // read counts.
                break;
            }
        }
    }
    return starts;
}

// One signed amount column: where most amounts carry a minus sign, the minus marks the outgoing payments
// and an amount without a sign is incoming. Where most have no sign (a card statement listing its
// purchases), an amount is outgoing unless it carries a plus.
bool minus_marks_outgoing(const std::vector<Line>& lines, const std::vector<RowStart>& starts,
                          const Columns& columns) {
    // With a separate credit column, the column gives the direction and the sign is not needed.
    if (columns.credit) return false;
    int minus = 0, read = 0;
    for (const RowStart& s : starts) {
        // Balances often carry a sign of their own and would distort the count.
        if (balance_line(lines[s.line].text)) continue;
        if (const auto a = read_amount(lines[s.line], columns.amount, columns.amount_labelled)) {
            ++read;
            if (!a->sign.isEmpty() && a->sign != "+") ++minus;
        }
    }
    // More than half is required: 3 of 5 gives 6 > 5 and holds, 2 of 4 gives 4 > 4 and does not,
    // and neither does a page without readable amounts.
    return 2 * minus > read;
}

// The date printed on the row as ISO text, or empty: a day without a year ("07/15") is placed in the
// statement period (none without one).
QString posted_date(const Word& date_word, const Period& period, bool is_usd) {
    static const QRegularExpression short_date = whole(R"(\d{1,2}/\d{1,2})");
    if (!short_date.match(date_word.text).hasMatch()) return date_value(date_word.text, is_usd);
    if (period.start.isEmpty()) return {};
    // Tries the years of both ends, for a period across New Year: from 2023-12-15 to 2024-01-14,
    // the US date "01/05" is too early as 2023-01-05 and is accepted as 2024-01-05.
    QStringList years{period.start.left(4)};
    if (period.end.left(4) != years.front()) years.append(period.end.left(4));
    for (const QString& year : years) {
        const QString iso = date_value(date_word.text + "/" + year, is_usd);
        // ISO dates of equal length sort as text in the order of time, so plain string comparison
        // is enough.
        if (!iso.isEmpty() && iso >= period.start && iso <= period.end) return iso;
    }
    return {};
}

// The day of the purchase: a US card purchase names it as MMDDYY after its label when it lies within two
// weeks of the posting; otherwise the posting day.
QString purchase_date(const QString& row_text, const QString& posted, bool is_usd) {
    // \s+ also matches a line break, so the code is found when it stands on the row's next line.
    static const QRegularExpression card_code = rx(R"((?:DEBIT CARD PURCHASE|DEB CARD PURCH)\s+(\d{6})\b)");
    if (!is_usd) return posted;
    const auto m = card_code.match(row_text);
    if (!m.hasMatch()) return posted;
    const QString code = m.captured(1);
    const int month = code.mid(0, 2).toInt(), day = code.mid(2, 2).toInt(), yy = code.mid(4, 2).toInt();
    const QDate date(yy <= 68 ? 2000 + yy : 1900 + yy, month, day);
    const QDate posted_day = QDate::fromString(posted, Qt::ISODate);
    // The distance counts in both directions. Code 071224 on a row posted on 2024-07-15 is three
    // days away and gives 2024-07-12; an impossible date leaves the posting day.
    if (date.isValid() && std::abs(date.daysTo(posted_day)) <= 14) return date.toString(Qt::ISODate);
    return posted;
}

// The other party of a row: its payee column, else the first plain description line under the first line,
// else the first line's words between the date and the amount; "Bank transaction" when all are empty.
QString row_merchant(const std::vector<const Line*>& row, const Word& dword, const Columns& columns) {
    const Line& start = *row.front();
    QString merchant;
    if (columns.payee) {
        merchant = joined_words(start.words, [&](const Word& w) {
            // The small margins allow for slight overlaps: a name may begin a hair before the date
            // ends, while a word that starts at the description column is kept out.
            return w.box[0] >= dword.box[2] - 0.001 && w.box[0] < columns.description.lo - 0.005;
        });
    } else {
        for (size_t k = 1; k < row.size() && merchant.isEmpty(); ++k) {
            const QString candidate = joined_words(row[k]->words, [&](const Word& w) {
                return w.box[0] >= columns.description.lo && w.box[0] < columns.amount.lo;
            });
            // A line that opens with * or #, or that carries CONF#, is passed over and the next
            // line of the row is tried.
            if (!candidate.isEmpty() && !candidate.startsWith(u'*') && !candidate.startsWith(u'#') &&
                !candidate.contains(QStringLiteral("CONF#")))
                merchant = candidate;
        }
    }
    if (merchant.isEmpty()) {
        // Reached with a payee column as well, when that column is empty on this row.
        merchant = joined_words(start.words, [&](const Word& w) {
            return w.box[0] >= dword.box[2] && w.box[0] < columns.amount.lo;
        });
    }
    if (merchant.isEmpty()) merchant = "Bank transaction";
    return merchant;
}

// The page as the transaction rows see it.
struct Table {
    // A reference, so the lines must outlive the table; parse_statement() holds both.
    const std::vector<Line>& lines;
    std::vector<RowStart> starts;
    Columns columns;
    Period period;
    bool is_usd = false;
    bool minus_outgoing = false;
};

// The transaction of the row that starts at `starts[s]`, or nothing for a balance row or a row without a
// readable amount or date. The row runs on over close lines up to the next row or a closing line.
std::optional<StatementTransaction> read_row(const Table& table, size_t s) {
    static const QRegularExpression row_end =
        rx(R"(balance|saldo|turnover|jääk|käive|generated|page\s+\d|online:|phone:)");
    const std::vector<Line>& lines = table.lines;
    const Columns& columns = table.columns;
    const Line& start = lines[table.starts[s].line];
    const Word& dword = table.starts[s].date_word;
    if (balance_line(start.text)) return std::nullopt;
    const size_t stop = s + 1 < table.starts.size() ? table.starts[s + 1].line : lines.size();
    std::vector<const Line*> row{&start};
    for (size_t i = table.starts[s].line + 1; i < stop; ++i) {
        // The distance is measured from the line before, not from the row's first line, so a long
        // description may run over many lines as long as they stand close together.
        if (lines[i].y - row.back()->y > 0.028 || row_end.match(lines[i].text).hasMatch()) break;
        row.push_back(&lines[i]);
    }

    std::optional<Amount> amount = read_amount(start, columns.amount, columns.amount_labelled);
    bool debit = true;
    if (amount) {
        // Without a sign, an amount is outgoing unless the page marks outgoing payments with a
        // minus; with a sign, only a plus makes it incoming. When there is a credit column, an
        // amount in the amount column stays outgoing whatever its sign.
        if (!columns.credit) debit = amount->sign.isEmpty() ? !table.minus_outgoing : amount->sign != "+";
    } else if (columns.credit) {
        // Tried only when the amount column is empty on this row. The labelled form is right here,
        // because a credit column exists only through its heading.
        amount = read_amount(start, *columns.credit, true);
        debit = false;
    }
    if (!amount) return std::nullopt;

    const QString posted = posted_date(dword, table.period, table.is_usd);
    if (posted.isEmpty()) return std::nullopt;

    QStringList row_texts;
    Boxes row_boxes;
    for (const Line* line : row) {
        row_texts.append(line->text);
        row_boxes.push_back(line->box);
    }
    const QString row_text = row_texts.join(u'\n');

    const Box box = padded(row_boxes, 0.0015);
    StatementTransaction t;
    t.company = row_merchant(row, dword, columns);
    t.date = purchase_date(row_text, posted, table.is_usd);
    t.posted_date = posted;
    // The sign is dropped, as bank_debit carries the direction, and two decimals are written:
    // "1935.3" becomes "1935.30".
    t.total = QString::fromStdString(money(amount->number).abs().to_fixed(2));
    t.row_box = {box[0], box[1], box[2], box[3]};
    t.bank_debit = debit;
    t.text = row_text;
    return t;
}

}  // namespace

StatementReading parse_statement(const std::vector<Word>& words, const QString& last_name) {
    StatementReading reading;
    // Kept to the end of the function, because the table, the header pointer and the row starts
    // all refer to it.
    const std::vector<Line> lines = word_lines(words);
    QStringList texts;
    for (const Line& line : lines)
        texts.append(line.text);
    reading.text = texts.join(u'\n');

    // The currency is settled first, since it decides whether the period and row dates are read
    // month first.
    Table table{lines, {}, {}, {}, usd_statement(reading.text), false};
    reading.bank_currency = table.is_usd ? "USD" : "EUR";
    reading.company = bank_name(reading.text);

    const Line* header = header_line(lines);
    // Without a header, the top quarter of the page is searched for the holder and rows are looked
    // for below it.
    const double header_y = header ? header->y : 0.25;
    table.columns = table_columns(header);
    table.period = statement_period(lines, table.is_usd);
    read_holder(lines, header_y, last_name, reading);
    table.starts = row_starts(lines, header_y);
    // Needs both the starts and the columns, and must come before the first read_row(), which uses
    // the answer for amounts without a sign.
    table.minus_outgoing = minus_marks_outgoing(lines, table.starts, table.columns);

    for (size_t s = 0; s < table.starts.size(); ++s) {
        if (std::optional<StatementTransaction> t = read_row(table, s))
            reading.transactions.push_back(std::move(*t));
    }
    return reading;
}

// The boxes of the lines that balance_line() recognises, each padded slightly. No header is
// needed, so balances printed above the table are found too.
Boxes balance_boxes(const std::vector<Word>& words) {
    Boxes out;
    for (const Line& line : word_lines(words))
        if (balance_line(line.text)) out.push_back(padded({line.box}, 0.0015));
    return out;
}

// ---- Records ----

std::vector<Receipt> statement_records(const StatementReading& data, const QString& image_path,
                                       int rotation) {
    std::vector<Receipt> out;
    Receipt page;
    page.kind = Kind::Statement;
    page.company = data.company.isEmpty() ? QStringLiteral("Bank statement") : data.company;
    page.image = image_path;
    page.account_holder = data.account_holder;
    page.bank_currency = data.bank_currency.isEmpty() ? QStringLiteral("EUR") : data.bank_currency;
    page.holder_boxes = rotated_boxes(data.holder_boxes, rotation);
    page.sensitive_boxes = rotated_boxes(data.sensitive_boxes, rotation);
    page.text = data.text;
    page.notes = "Review transaction rows, the account-holder name and redactions before export.";
    out.push_back(page);

    for (const StatementTransaction& t : data.transactions) {
        if (!valid_box(t.row_box))
            throw UserError(
                "A statement transaction has an invalid location. Read the page again or add its rows "
                "manually.");
        Receipt bank;
        bank.kind = Kind::Bank;
        bank.statement_id = page.id;
        bank.image = image_path;
        bank.company = t.company;
        bank.merchant = t.company;
        bank.date = t.date;
        bank.total = t.total;
        bank.bank_debit = t.bank_debit;
        bank.bank_currency = t.bank_currency.isEmpty() ? page.bank_currency : t.bank_currency;
        bank.posted_date = t.posted_date.isEmpty() ? t.date : t.posted_date;
        const Box turned = rotate_box(Box{t.row_box[0], t.row_box[1], t.row_box[2], t.row_box[3]}, rotation);
        bank.row_box = {turned[0], turned[1], turned[2], turned[3]};
        bank.text = t.text;
        out.push_back(std::move(bank));
    }
    return out;
}

// Gives each statement page without a holder box the holder of the nearest earlier statement page
// from the same source. If pages 1 to 3 belong together and only page 1 prints the name, pages 2
// and 3 both point to page 1. Null entries are skipped, and a page with no match is left
// unchanged.
void link_statement_holders(std::vector<Receipt*>& receipts) {
    for (Receipt* page : receipts) {
        if (!page || page->kind != Kind::Statement || !page->holder_boxes.empty()) continue;
        const bool by_path = !page->source_path.isEmpty();
        const Receipt* best = nullptr;
        for (const Receipt* other : receipts) {
            // A source must have boxes of its own. A page that has only borrowed its holder has
            // none, so links lead straight to a page that prints the name and the result does not
            // depend on the order of the list.
            if (!other || other == page || other->kind != Kind::Statement || other->ignored ||
                other->holder_boxes.empty() || other->account_holder.isEmpty() || !(other->page < page->page))
                continue;
            // The path identifies the document when the page has one; only otherwise does `source`
            // decide.
            if (by_path ? other->source_path != page->source_path : other->source != page->source) continue;
            // Of two candidates with the same page number, the one that comes first in the list
            // stays.
            if (!best || other->page > best->page) best = other;
        }
        if (best) {
            page->account_holder = best->account_holder;
            page->holder_source_id = best->id;
        }
    }
}

// The pointers lead into the caller's vector, which keeps its size during the call, so the changes
// reach the caller's own records.
void link_statement_holders(std::vector<Receipt>& receipts) {
    std::vector<Receipt*> pointers;
    for (Receipt& r : receipts)
        pointers.push_back(&r);
    link_statement_holders(pointers);
}

}  // namespace pellory

#include <QRegularExpression>

#include "core/models.h"
#include "reading/receipt_rules.h"

namespace pellory::rules {

RX rx(const QString& pattern, bool case_sensitive) {
    RX::PatternOptions options = RX::UseUnicodePropertiesOption;
    if (!case_sensitive) options |= RX::CaseInsensitiveOption;
    return RX(pattern, options);
}

RX rx(const char* pattern, bool case_sensitive) {
    return rx(QString::fromUtf8(pattern), case_sensitive);
}

bool has(const RX& re, const QString& text) {
    return re.match(text).hasMatch();
}

// Non-blank lines with runs of white space collapsed to one blank and trimmed. The edge of a photographed
// slip and the frame a till prints round its text come back as bars at either end of a line ("| KOKKU: 43,67
// |"), and a bar set apart by a blank as "!", "[" or "]"; they are no part of the line and go with the
// blanks.
QStringList prepared_lines(const QString& text) {
    static const RX breaks(QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029]"),
                           RX::UseUnicodePropertiesOption);
    static const RX spaces(QStringLiteral("\\s+"), RX::UseUnicodePropertiesOption);
    static const RX frame = rx(R"(^(?:[|¦]+ ?|[|¦!\[\]]+ )+|(?: ?[|¦]+| [|¦!\[\]]+)+$)");
    QStringList lines;
    for (QString line : text.split(breaks)) {
        line = strip_white(line.replace(spaces, QStringLiteral(" ")));
        line = strip_white(line.remove(frame));
        if (!line.isEmpty()) lines.append(line);
    }
    return lines;
}

// The working copy of recognised text with the recognizer's usual slips inside amounts and dates undone:
// a blank on either side of the decimal mark ("4. 00", "4 .00"), the letter O for a zero and l or I for a
// one inside an amount or a date ("1O.5O", "25/12/2O18"), and blanks around a date's separators
// ("25 /12/2018", "28-03- 18"), and a blank where a till's amount lost its decimal mark after a currency
// ("RM8 60" at the end of a line), and a VAT rate's percent sign read as a degree sign ("km 24°").
QString repaired(const QString& text) {
    static const RX degree_rate =
        rx(R"((?m)^((?:k[äa]ibemaks\w*|KM|VAT|MwSt|tax)\s*\d{1,2}(?:[.,]\d)?) ?°(?![CF]))");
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
    // A date's point or hyphen read as a colon, the other one read right and the year in four digits
    // ("2025.03:23", "23:03.2025"): a time has no year among its digits.
    static const RX year_first_colon =
        rx(R"(\b(20\d{2})(?:([./-])(0[1-9]|1[0-2]):|:(0[1-9]|1[0-2])([./-]))(0[1-9]|[12]\d|3[01])(?![\d:]))");
    static const RX day_first_colon = rx(
        R"((?<![\d:])(0?[1-9]|[12]\d|3[01])(?:([./-])(0?[1-9]|1[0-2]):|:(0?[1-9]|1[0-2])([./-]))(20\d{2})\b)");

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
    for (const RX* colon : {&year_first_colon, &day_first_colon}) {
        QString out;
        qsizetype from = 0;
        for (auto it = colon->globalMatch(work); it.hasNext();) {
            const auto m = it.next();
            const QString mark = m.captured(2).isEmpty() ? m.captured(5) : m.captured(2);
            const QString middle = m.captured(3).isEmpty() ? m.captured(4) : m.captured(3);
            out += work.mid(from, m.capturedStart() - from) + m.captured(1) + mark + middle + mark +
                   m.captured(6);
            from = m.capturedEnd();
        }
        work = out + work.mid(from);
    }
    work.replace(lost_mark, QStringLiteral("\\1\\2.\\3"));
    work.replace(degree_rate, QStringLiteral("\\1%"));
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

}  // namespace pellory::rules

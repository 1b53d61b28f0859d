/*
 * Finds invoice-level dates and totals in recognised text with English and Estonian label
 * patterns, and keeps one record for an invoice spread over several pages. apply_invoice_details
 * drives the reading: dates first, then the consolidated flag that depends on them, then totals,
 * and last the note, which names the date used. For further pages, same_invoice_dates tells
 * whether two records can belong together, and merge_invoice_details fills gaps in the first and
 * rewrites its note. An empty string means "not found" for every date here.
 */
#include "reading/consolidated.h"

#include <QDate>
#include <QRegularExpression>
#include <vector>

#include "evidence/bank.h"
#include "reading/invoice_text.h"

namespace pellory {

namespace {

// Unicode properties make \b treat letters such as õ and ä as part of a word, which the Estonian
// labels need. Callers keep the result in a static, so each pattern is prepared once.
QRegularExpression rx(const QString& pattern) {
    QRegularExpression re(
        pattern, QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    re.optimize();
    return re;
}

// Also how describe_invoice recognises its own earlier note; notes that begin with a different
// wording would be kept and a second one put above them.
const QString NOTE_START = QStringLiteral("Consolidated invoice:");

// Non-blank lines with white-space runs collapsed.
QStringList clean_lines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        const QString simple = line.simplified();
        if (!simple.isEmpty()) lines.append(simple);
    }
    return lines;
}

// The text after the first match of `label` in `line`, or nothing when the label is absent.
std::optional<QString> after_label(const QRegularExpression& label, const QString& line) {
    const auto m = label.match(line);
    if (!m.hasMatch()) return std::nullopt;
    // Empty, but not nullopt, when the label ends the line; callers then look for the value on the
    // next line.
    return line.mid(m.capturedEnd());
}

// Takes the last date after the label, since a period is usually a range: "Period: 01.11.2024 -
// 30.11.2024" gives 2024-11-30. A label without a date does not end the search.
QString period_end(const QStringList& lines) {
    static const QRegularExpression label =
        rx(R"(\b(?:period(?:\s+end)?|periood(?:i\s+lõpp)?|billing period)\b\s*[:\-]?)");
    static const QRegularExpression dates_only =
        rx(QRegularExpression::anchoredPattern(QStringLiteral(R"([\d\s./\-–—]+)")));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto rest = after_label(label, lines[i]);
        if (!rest) continue;
        QStringList found = dates(*rest);
        // The next line counts only if it holds nothing but digits, spaces and date punctuation,
        // so a date inside unrelated text is not taken.
        if (found.isEmpty() && i + 1 < lines.size() && dates_only.match(lines[i + 1]).hasMatch())
            found = dates(lines[i + 1]);
        if (!found.isEmpty()) return found.back();
    }
    return {};
}

QString invoice_date(const QStringList& lines) {
    static const QRegularExpression label =
        rx(R"(\b(?:invoice date|date of invoice|issue date|issued on|arve kuupäev)\b\s*[:\-]?)");
    // A bare "date" counts only at the start of a line, so "Due date" is not mistaken for the
    // invoice date.
    static const QRegularExpression start_label = rx(R"(^(?:date|kuupäev)\b\s*[:\-]?)");
    static const QRegularExpression one_date =
        rx(QRegularExpression::anchoredPattern(QString::fromLatin1(consolidated::DATE_TOKEN)));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto rest = after_label(label, lines[i]);
        if (!rest) rest = after_label(start_label, lines[i]);
        if (!rest) continue;
        QStringList found = dates(*rest);
        if (found.isEmpty() && i + 1 < lines.size() && one_date.match(lines[i + 1]).hasMatch())
            found = dates(lines[i + 1]);
        // The first date is the one nearest the label; a due date may follow on the same line.
        if (!found.isEmpty()) return found.front();
        // The month in words ("August 3, 2014", "3. November 2024").
        const QString worded = first_date(*rest);
        if (!worded.isEmpty()) return worded;
    }
    return {};
}

// Uses the first totals line that holds an amount and ignores later ones. The last amount is the
// total. Under "Net VAT Gross", "Invoice total 100.00 24.00 124.00" gives total 124.00 and VAT
// 24.00.
void apply_totals(Receipt& receipt, const QStringList& lines, const QString& joined) {
    static const QRegularExpression vat_first = rx(
        R"(VAT\s+(?:%\s+)?VAT\s+Sum\s*\(no\s+VAT\)\s+Sum\s*\((?:inlc|incl)\s+VAT\)|\bVAT\s+Net\s+Gross\b|VAT\s+Sum\s*\(no\s+Sum\s*\((?:inlc|incl)\s+%\s+VAT\s+VAT\)\s+VAT\))");
    static const QRegularExpression net_first = rx(R"(\bNet\s+VAT\s+Gross\b|\bNETO\s+KM\s+BRUTO\b)");
    static const QRegularExpression total_line = rx(
        R"(grand\s+total|invoice\s+total|total\s+for\s+(?:the\s+)?period|period\s+total|purchases\b.*?\btotal|arve\s+kokku)");
    static const QRegularExpression amount = rx(QString::fromLatin1(consolidated::AMOUNT));

    // Column headings are searched in the joined text because recognition may spread them over
    // several lines.
    const bool is_vat_first = vat_first.match(joined).hasMatch();
    const bool is_net_first = net_first.match(joined).hasMatch();
    for (const QString& line : lines) {
        if (!total_line.match(line).hasMatch()) continue;
        QStringList tokens;
        auto it = amount.globalMatch(line);
        while (it.hasNext())
            tokens.append(it.next().captured(0));
        if (tokens.isEmpty()) continue;
        std::vector<Decimal> values;
        for (const QString& token : tokens)
            values.push_back(money(token));
        const size_t n = values.size();
        receipt.total = QString::fromStdString(values.back().to_fixed(2));
        receipt.invoice_totals = true;
        if (n >= 3) {
            // The last three amounts must add up to within 0.02, which allows for rounding and
            // shows that they really are net, VAT and gross.
            const bool add_up = ((values[n - 3] + values[n - 2]) - values[n - 1]).abs() <=
                                *Decimal::parse(std::string_view("0.02"));
            // The headings decide which of the two smaller columns is VAT; if both kinds match,
            // VAT first wins. Without a known heading or a matching sum the VAT is cleared, not
            // guessed. With fewer than three amounts the earlier VAT stays.
            if ((is_vat_first || is_net_first) && add_up)
                receipt.vat = QString::fromStdString(values[is_vat_first ? n - 3 : n - 2].to_fixed(2));
            else
                receipt.vat.clear();
        }
        return;
    }
}

}  // namespace

QStringList dates(const QString& text) {
    static const QRegularExpression token = rx(QString::fromLatin1(consolidated::DATE_TOKEN));
    QStringList out;
    auto it = token.globalMatch(text);
    while (it.hasNext()) {
        // The pattern checks only the shape, so 45.13.2024 matches too and is dropped here.
        const QString iso = date_value(it.next().captured(0));
        if (!iso.isEmpty()) out.append(iso);
    }
    return out;
}

void apply_invoice_details(Receipt& receipt, const QString& text) {
    static const QRegularExpression structured = rx(QStringLiteral(R"re(DFC_InvoiceDate:\s*"(\d{8})")re"));
    static const QRegularExpression consolidated_words = rx(
        R"(consolidated\s+invoice|monthly\s+invoice|summary\s+invoice|koondarve|kaardiostude\s+kokkuvõte|invoice\s+for\b.*?purchases|DFC_Amount:)");
    static const QRegularExpression issuer = rx(QRegularExpression::anchoredPattern(R"(TKM\s+Grupp\s+AS)"));
    static const QRegularExpression dfc_amount = rx(R"(DFC_Amount:)");

    const QStringList lines = clean_lines(text);
    const QString joined = lines.join(u' ');

    receipt.period_end = period_end(lines);
    const QString labelled = invoice_date(lines);
    // An invoice date already in the record stays when the text has none, whereas the period end
    // above is always overwritten.
    if (!labelled.isEmpty()) receipt.invoice_date = labelled;
    // The structured field overrides a labelled date: "20241130" gives 2024-11-30. An impossible
    // date is ignored.
    const auto m = structured.match(text);
    if (m.hasMatch()) {
        const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd"));
        if (day.isValid()) receipt.invoice_date = day.toString(Qt::ISODate);
    }

    // A period or a telling phrase is not enough; without an invoice number the record stays an
    // ordinary purchase.
    receipt.consolidated = !receipt.invoice.trimmed().isEmpty() &&
                           (!receipt.period_end.isEmpty() || consolidated_words.match(joined).hasMatch());
    if (!receipt.invoice_date.isEmpty()) receipt.date = receipt.invoice_date;
    if (!receipt.consolidated) return;

    // May leave the date empty, so that the date of a single purchase does not stand for the whole
    // invoice; the note then asks for one.
    receipt.date = !receipt.invoice_date.isEmpty() ? receipt.invoice_date : receipt.period_end;
    for (const QString& line : lines) {
        if (issuer.match(line).hasMatch()) {
            receipt.company = line;
            break;
        }
    }
    apply_totals(receipt, lines, joined);
    // Marks the total already in the record as the overall one, so merge_invoice_details will not
    // replace it with a later page's.
    if (dfc_amount.match(text).hasMatch()) receipt.invoice_totals = true;
    describe_invoice(receipt);
}

void describe_invoice(Receipt& receipt) {
    if (!receipt.consolidated) return;
    const QString basis = !receipt.invoice_date.isEmpty() ? QStringLiteral("Uses the invoice date.")
                          : !receipt.period_end.isEmpty()
                              ? QStringLiteral("Uses the period end.")
                              : QStringLiteral("Enter the invoice date or period end.");
    QString note = NOTE_START + " one form entry for the full invoice total and VAT. " + basis +
                   " All invoice pages stay together.";
    // An earlier consolidated paragraph (always one line) is replaced; the notes below it stay.
    QString earlier = receipt.notes;
    // Makes repeated calls harmless: only the first line is replaced, so the note written here
    // must stay on one line.
    if (earlier.startsWith(NOTE_START)) {
        const qsizetype end = earlier.indexOf(u'\n');
        earlier = end < 0 ? QString() : earlier.mid(end + 1);
    }
    if (!earlier.isEmpty()) note += u'\n' + earlier;
    receipt.notes = note;
}

// An empty date agrees with anything, so a page without dates can match two pages that contradict
// each other. Once either record is consolidated, the invoice date and period end are compared
// separately, because `date` may hold either of them.
bool same_invoice_dates(const Receipt& first, const Receipt& following) {
    auto agree = [](const QString& a, const QString& b) { return a.isEmpty() || b.isEmpty() || a == b; };
    if (!first.consolidated && !following.consolidated) return agree(first.date, following.date);
    return agree(first.invoice_date, following.invoice_date) && agree(first.period_end, following.period_end);
}

// Values of the first page win, and a differing date on the following page is dropped without
// notice, so compare the records with same_invoice_dates beforehand.
void merge_invoice_details(Receipt& first, const Receipt& following) {
    first.consolidated = first.consolidated || following.consolidated;
    if (first.invoice_date.isEmpty()) first.invoice_date = following.invoice_date;
    if (first.period_end.isEmpty()) first.period_end = following.period_end;
    // Total and VAT move together, even if the VAT is empty, so that both come from the same page.
    if (following.invoice_totals && !first.invoice_totals) {
        first.total = following.total;
        first.vat = following.vat;
        first.invoice_totals = true;
    }
    if (first.consolidated) {
        // Worked out again because a better date may have arrived: a first page with only period
        // end 2024-11-30 takes 2024-12-02 once the following page supplies that invoice date.
        first.date = !first.invoice_date.isEmpty() ? first.invoice_date : first.period_end;
        describe_invoice(first);
    }
}

}  // namespace pellory

#include "reading/extraction.h"

#include <QRegularExpression>

#include "evidence/pairing.h"
#include "reading/consolidated.h"
#include "reading/receipt_rules.h"

namespace pellory {

using namespace rules;

namespace {

const QString SUPPORT_NOTE = QStringLiteral(
    "Supporting page or unreadable receipt. Attach to a purchase, change its type, or ignore.");

// A dated page of priced lines under a total or tax label reads as a receipt whose amounts the recognizer
// lost, not as a supporting page: left a purchase, it asks for its total instead of going unclaimed.
bool receipt_like(const Receipt& r, const QStringList& lines) {
    static const RX label =
        rx(R"(^(?:kokku|total|summa|subtotal|vahesumma|amount\s+due|tasuda|maksta|tasumisele)\b|)"
           R"(k[äa]ibemaks|\bKM\s*\d|\b(?:VAT|tax|GST)\s*\(?\d)");
    if (r.date.isEmpty()) return false;
    int priced = 0;
    bool labelled = false;
    for (const QString& line : lines) {
        labelled = labelled || has(label, line);
        if (!amounts(line).isEmpty()) ++priced;
    }
    return labelled && priced >= 2;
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
    const QStringList second_lines =
        second_reading.isEmpty() ? QStringList{} : prepared_lines(repaired(second_reading));
    r.date = find_date(lines, second_lines);
    const AmountReading read = read_amounts(lines, second_lines, second.total);
    r.total = read.total;
    r.vat = read.vat;
    fill(r.company, second.company);
    fill(r.invoice, second.invoice);
    fill(r.date, second.date);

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

    r.card_evidence = find_card_evidence(lines);
    // A mask whose last digits the text lost ("****") gives way to the other reading's digits.
    static const RX last_digits = rx(R"(\d{4})");
    if (!has(last_digits, r.card_evidence) && has(last_digits, second.card_evidence))
        r.card_evidence = second.card_evidence;
    fill(r.card_evidence, second.card_evidence);

    if (!strip_white(last_name).isEmpty()) {
        const RX name(
            QStringLiteral("(?<!\\w)") + RX::escape(strip_white(last_name)) + QStringLiteral("(?!\\w)"),
            RX::CaseInsensitiveOption | RX::UseUnicodePropertiesOption);
        if (has(name, text)) r.name_evidence = last_name;
    }

    // A goods and services tax and German "MwSt" count as the VAT they are, not a GST registration number
    // or act; so do the gross "koos KM" and "KM-ga", and a tax table's coded rows ("A 24% 32,34").
    static const RX vat_marker =
        rx(R"(k[äa]ibe[mn]aks|\bVAT\s*[\d%]|\bKM\s*\d|\bKM/TA\b|K/M|KM\s*%|KM-ta|maksustatav|)"
           R"(\bGST\b(?!\s*(?:no|reg|id|act)\b)|\bMwSt\b|\bkoos\s+KM\b|\bKM\s*-\s*ga\b|)"
           R"((?m:^[A-D]\s+\d{1,2}\s*%\s+\d+[.,]\d{2}))");
    // What a card terminal prints: its own id, the transaction's codes and outcome, and which copy of the
    // slip it is.
    static const RX card_words = rx(
        R"(viipemakse|kaardimakse|cardholder|authorization|autoriseerimis|terminal id|contactless|kaardiomanik|)"
        R"(\bauth\.?\s*code|kinnituskood|\bRRN\b|\bSTAN\b|\bAID\s*:?\s*A0|\bTID\s*:|tehing\s+[õo]nnestus|)"
        R"(heaks\s+kiidetud|\bapproved\b|terminal\s+\d{6,}\s+MID\b|ostja\s+eksemplar|)"
        R"((?:kliendi|kaupmehe)\s+koopia|(?:customer|merchant)\s+copy)");
    const bool has_vat_marker = has(vat_marker, work);
    // A slip prints no VAT, nor a list of goods: a page whose VAT was read, or that prices three goods or
    // more, is the till receipt above the terminal's lines.
    static const RX slip_line =
        rx(R"(summa|total|amount|kokku|tasu|jootraha|\btip\b|makse|^ost\b|purchase|sale|card|kaart|visa|)"
           R"(master|maestro|cash|sularaha|change|tagasi|\beur\b|€)");
    static const RX priced = rx(R"(\p{L}{3,}.*\s\d+[.,]\d{2}\s*[A-D]?$)");
    qsizetype goods = 0;
    for (const QString& line : lines)
        if (has(priced, line) && !has(slip_line, line)) ++goods;
    if (has(card_words, work) && !has_vat_marker && r.vat.isEmpty() && goods < 3) {
        r.kind = Kind::Card;
    } else if (r.invoice.isEmpty() && r.total.isEmpty() && r.vat.isEmpty() &&
               !(has_vat_marker && !r.company.isEmpty()) && !receipt_like(r, lines)) {
        r.kind = Kind::Support;
        r.notes = SUPPORT_NOTE;
    }

    if (r.kind == Kind::Card && r.total.isEmpty()) {
        // Terminals label the amount of the purchase or payment "OST" and "MAKSE" too.
        // The amount may stand on the line under its label, with its currency ("OST" over "EUR 12,50").
        static const RX total_words = rx(R"(summa|total|amount|^ost\b|^makse\b|^purchase\b|^sale\b)");
        static const RX amount_line = rx(R"(^(?:EUR|€)?\s*\d[\d\s.,]*\s*(?:EUR|€)?$)");
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (!has(total_words, lines[i])) continue;
            QStringList numbers = amounts(lines[i]);
            if (numbers.isEmpty() && i + 1 < lines.size() && has(amount_line, lines[i + 1]))
                numbers = amounts(lines[i + 1]);
            if (numbers.isEmpty()) continue;
            r.total = numbers.last();
            break;
        }
        // A slip prints one amount; when its label was lost, the one amount printed is the total.
        if (r.total.isEmpty()) {
            static const RX date_like =
                rx(R"(\b\d{1,4}[./-]\d{1,2}[./-]\d{2,4}\b|\b\d{1,2}:\d{2}(?::\d{2})?\b)");
            // A scheme's name beside digits is the card's number read as an amount ("Visa Electron 425.60").
            static const RX card_number = rx(R"(^\W*(?:visa|master\s*card|maestro)\b(?!.*(?:EUR|€)))");
            // Nor is what follows a date's or a time's label, whose year the recognizer lost ("DATE 13.07.").
            static const RX dated = rx(R"(^(?:date|kuup[äa]ev|time|kell|aeg|datum)\b)");
            QStringList printed;
            for (QString line : lines)
                if (!has(card_number, line) && !has(dated, line)) printed += amounts(line.remove(date_like));
            printed.removeDuplicates();
            if (printed.size() == 1) r.total = printed.front();
        }
    }

    if (!read.vat_note.isEmpty() && r.kind == Kind::Purchase && r.vat.isEmpty())
        r.notes = r.notes.isEmpty() ? read.vat_note : r.notes + '\n' + read.vat_note;

    if (r.kind == Kind::Purchase) apply_invoice_details(r, work);

    const bool complete = !r.company.isEmpty() && !r.invoice.isEmpty() && !r.date.isEmpty() &&
                          !r.total.isEmpty() && !r.vat.isEmpty();
    r.confidence = complete ? QStringLiteral("medium") : QStringLiteral("low");

    r.address = receipt_address(r);

    // The merchant, of the text or else of the second reading (whose own company may be a line that the text
    // misread).
    r.merchant = find_merchant(lines, second_lines, r.company);
    if (r.merchant.isEmpty()) r.merchant = find_merchant(second_lines, {}, r.company);
    return r;
}

}  // namespace pellory

#include "reading/extraction.h"

#include <QDate>
#include <QRegularExpression>
#include <optional>
#include <vector>

#include "core/decimal.h"
#include "evidence/pairing.h"
#include "reading/consolidated.h"

namespace pellory {

namespace {

using RX = QRegularExpression;

RX rx(const char* pattern, bool case_sensitive = false) {
    RX::PatternOptions options = RX::UseUnicodePropertiesOption;
    if (!case_sensitive) options |= RX::CaseInsensitiveOption;
    return RX(QString::fromUtf8(pattern), options);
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

// ---- company ---------------------------------------------------------------------------------------------

QString find_company(const QStringList& lines) {
    static const RX label = rx(R"((?:Seller details:|Invoice issuer|Müüja:)\s*(.+))");
    static const RX legal_word = rx(R"(\b(?:OÜ|OU|AS|Ltd|Limited|GmbH)\b)");
    for (const QString& line : lines) {
        const auto m = label.match(line);
        if (m.hasMatch() && has(legal_word, m.captured(1))) return strip_white(m.captured(1));
    }

    static const RX legal_form = rx(R"(\b(?:O[ÜüUu]|AS|As|Ltd\.?|Limited|LIMITED|GmbH)\b)", true);
    static const RX not_company = rx(R"(\b(?:pank|bank|swedbank|SEB|edastas|delivered by|IBAN|SWIFT)\b)");
    static const RX details = rx(R"(\s+(?:registr|reg[ .:]|KMKR|aadress))");
    for (const QString& line : lines) {
        if (!has(legal_form, line) || has(not_company, line)) continue;
        QString company = line;
        const auto m = details.match(company);
        if (m.hasMatch()) company.truncate(m.capturedStart());
        qsizetype start = 0, end = company.size();
        while (start < end && (company[start].isSpace() || company[start] == ','))
            ++start;
        while (end > start && (company[end - 1].isSpace() || company[end - 1] == ','))
            --end;
        return company.mid(start, end - start);
    }
    return {};
}

QString clean_company(QString company) {
    static const RX quoted_prefix = rx("^.*?[\"\u201D]\\s*(?=AS\\b)", true);
    static const RX first_form = rx(R"(^(.+?\b(?:O[ÜüUu]|AS|Ltd\.?|Limited|GmbH))\b)", true);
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
std::optional<QDate> parse_date_token(const QString& token) {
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
    } else if (c.size() == 2 && sep != '-') {
        const int yy = c.toInt();
        if (auto date = make(yy >= 69 ? 1900 + yy : 2000 + yy, b, a)) return date;
    }
    return std::nullopt;
}

QString find_date(const QStringList& lines) {
    static const RX set_aside = rx(R"(due date|maksetäht|print|outlook.live|boonus|\benne\b|^\d+/\d+/\d+,)");
    static const RX labelled = rx(R"(^(?:date|kuupäev|invoice date|arve kuupäev))");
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
    return {};
}

// ---- totals and VAT --------------------------------------------------------------------------------------

struct Candidate {
    QString value;
    int weight = 0;
};

struct Amounts {
    std::vector<Candidate> totals;
    QStringList vats;
};

void line_candidates(const QStringList& lines, Amounts& found) {
    static const RX amount_chars = rx(R"(^[\d\s.,€$():+-]+$)");
    static const RX currency_amount = rx(R"(^(?:EUR|USD|GBP)\s*[€$\d\s.,+-]*$)");
    static const RX strong =
        rx(R"((?:total in EUR|kokku koos|total\s*:|^kokku\s*:|total eur|summa tasumiseks|amount payable))");
    static const RX strong_excluded = rx(R"(sub\s*total|net|charged|tasumiseks:\s*0)");
    static const RX strongest = rx(R"(total in EUR|kokku koos)");
    static const RX plain = rx(R"(^(?:kokku|total|summa|sum|vahesumma|charge)\b)");
    static const RX plain_excluded = rx(R"(km-ta|net|VAT|käibemaks)");
    static const RX vat_label = rx(R"((?:käibemaks|\bVAT\b|\bKM\b))");
    static const RX vat_excluded = rx(R"(\bID\b|reg|incl|km-ta|km-ga|KM/TA|number|SUMMA)");
    static const RX vat_rate_row = rx(R"(\bVAT\s*\d+\s*%)");
    static const RX vat_colon = rx(R"((?:käibemaks|VAT|KM)\s*(?:\(?\d+\s*%\)?)?\s*:)");
    static const RX vat_begins = rx(R"(^käibemaks\s)");

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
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

        const bool strong_label = has(strong, line);
        if (strong_label && !has(strong_excluded, line))
            found.totals.push_back({numbers.last(), has(strongest, line) ? 5 : 3});
        if (!strong_label && has(plain, line) && !has(plain_excluded, line))
            found.totals.push_back({numbers.last(), 1});
        if (has(vat_label, line) && !has(vat_excluded, line)) {
            if (has(vat_rate_row, line) && numbers.size() >= 3)
                found.vats.append(numbers[numbers.size() - 2]);
            else if (has(vat_colon, line) ||
                     (numbers.size() == 1 && (line.contains('%') || has(vat_begins, line))))
                found.vats.append(numbers.last());
        }
    }
}

void table_candidates(const QStringList& lines, Amounts& found) {
    static const RX net_first = rx(R"(NETO\s+KM\s+BRUTO|ilma KM-ta\s+KM\s+koos KM-ga)");
    static const RX vat_first = rx(R"(K/M%\s+K/M|Käibemaks\s+Käibemaks\s+Net)");
    static const RX percent = rx(R"(\d+(?:[.,]\d+)?\s*%)");
    static const RX kokku = rx(R"(^KOKKU)");

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool net_order = has(net_first, lines[i]);
        if (!net_order && !has(vat_first, lines[i])) continue;
        QStringList taxes;
        for (qsizetype r = i + 1; r < lines.size() && r <= i + 6; ++r) {
            QString row = lines[r];
            row.remove(percent);
            const QStringList numbers = amounts(row);
            if (numbers.size() < 3) {
                if (!taxes.isEmpty()) break;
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
        if (!taxes.isEmpty()) {
            Decimal sum;
            for (const QString& tax : taxes)
                sum += money(tax);
            found.vats.append(money(sum.to_qstring()).to_qstring());
        }
    }
}

QString best_total(const std::vector<Candidate>& totals) {
    const Candidate* best = nullptr;
    for (const Candidate& candidate : totals)
        if (!best || candidate.weight > best->weight) best = &candidate;
    return best ? best->value : QString();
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

Receipt extract_text(const QString& text, const QString& last_name) {
    Receipt r;
    r.text = text;

    static const RX split_decimals = rx(R"((?<=\d)([.,])\s+(?=\d{2}\b))");
    QString work = text;
    work.replace(split_decimals, QStringLiteral("\\1"));
    const QStringList lines = prepared_lines(work);

    r.company = find_company(lines);
    if (!r.company.isEmpty()) r.company = clean_company(r.company);
    r.invoice = find_invoice(work);
    r.date = find_date(lines);

    Amounts found;
    line_candidates(lines, found);
    table_candidates(lines, found);
    r.total = best_total(found.totals);
    if (!found.vats.isEmpty()) r.vat = found.vats.last();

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

    static const RX vat_marker = rx(R"(käibe[mn]aks|\bVAT\s*\d|\bKM\s*\d|\bKM/TA\b|K/M|KM\s*%|KM-ta)");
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
            has(not_merchant, line))
            continue;
        r.merchant = line;
        break;
    }
    return r;
}

}  // namespace pellory

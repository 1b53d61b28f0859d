#include <QRegularExpression>

#include "core/models.h"
#include "reading/receipt_rules.h"

namespace pellory::rules {

namespace {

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

}  // namespace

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
    // The buyer's name under its label is not the seller's.
    static const RX buyer = rx(
        R"(^\W*(?:attn|bill(?:ed)?\s+to|ship(?:ped)?\s+to|sold\s+to|invoice\s+to|deliver(?:ed|y)?\s+to|customer|buyer)\b)");
    static const RX details = rx(R"(\s+(?:registr|reg[ .:]|KMKR|aadress))");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (!has(legal_form, line) || has(not_company, line) || has(buyer, line)) continue;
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

}  // namespace pellory::rules

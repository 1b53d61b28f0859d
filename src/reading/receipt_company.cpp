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

// Legal forms that follow or precede a name, for a name under a seller's label.
const RX& labelled_form() {
    static const RX form =
        rx(R"(\b(?:O[ÜüUu]|AS|MTÜ|FIE|SA|TÜ|Ltd|LTD|Limited|LIMITED|G[mM][bB][hH]|S[Dd][Nn]\.?\s*B[Hh][Dd]|)"
           R"(Inc|INC|LLC|PLC|Pvt|PVT|B\.?V|SARL|SAS|Oy|OY|AB|SIA|UAB|ООО|AG)\b)",
           true);
    return form;
}

// The seller under its label, in the languages of the invoices a claimant meets: the rest of the label's
// line, or the line under a label that stands alone. Only a legal name counts: a label's line may go on
// with an address or a number.
QString labelled_company(const QStringList& lines) {
    // Single words need their colon ("Kauplus: ..."), so that a name such as "Kauplus OÜ" is no label.
    static const RX label =
        rx(R"((?:^|[^\p{L}])(?:(?:seller\s+details|invoice\s+issuer|issued\s+by|sold\s+by)\s*[:\-]?|)"
           R"((?:seller|supplier|vendor|verkäufer|lieferant|vendeur|fournisseur|myyjä|säljare|pārdevējs|)"
           R"(pardevejs|продавец|поставщик|müüja|muuja|kauplus|teenuse\s+osutaja)\s*:)\s*(.*)$)");
    static const RX name_word = rx(R"(\p{L}{2,})");
    const auto legal = [](const QString& text) {
        const auto form = labelled_form().match(text);
        if (!form.hasMatch()) return false;
        QString rest = text;
        rest.remove(form.capturedStart(), form.capturedLength());
        return has(name_word, rest);
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto m = label.match(lines[i]);
        if (!m.hasMatch()) continue;
        const QString rest = strip_white(m.captured(1));
        if (legal(rest)) return rest;
        if (rest.isEmpty() && i + 1 < lines.size() && legal(lines[i + 1])) return lines[i + 1];
    }
    return {};
}

// True for a legal name of one word ("Studio Co.") under a short line of words that begins it ("North
// Light"). A brand line that repeats the name ("KAJAKAS" above "Kajakas AS") does not.
bool continues_short(const QString& above, const QString& line) {
    const QStringList own = line.split(' ', Qt::SkipEmptyParts);
    const QStringList top = above.split(' ', Qt::SkipEmptyParts);
    if (own.size() != 2 || top.size() > 3) return false;
    static const RX title =
        rx(R"(\b(?:invoice|receipt|bill|arve|kviitung|tšekk|rechnung|facture|welcome|tere)\b)");
    if (has(title, above)) return false;
    return !casefold(above).contains(casefold(own.front()));
}

}  // namespace

QString find_company(const QStringList& lines) {
    static const RX digit = rx(R"(\d)");
    if (QString labelled = labelled_company(lines); !labelled.isEmpty()) return labelled;

    // Legal forms as printed, in their usual cases. The Estonian forms of associations, foundations and sole
    // traders are short words that also stand for other things ("SA" for Saturday): they count only before
    // a capitalised name ("MTÜ Kodukant", "SA Kliinikum") or closing a line after one ("Jaan Tamm FIE").
    // A company ("Co.") counts only where it ends the line, as it does ending a name ("North Light Studio
    // Co."); elsewhere it opens a registration label ("CO. REG. NO"). A form joined to a word by a hyphen
    // is part of a code ("AS-ID-Nr").
    static const RX legal_form =
        rx(R"((?<![-/])\b(?:O[ÜüUu]|AS|As|Ltd\.?|Limited|LIMITED|G[mM][bB][hH]|S(?:DN|dn)\.?\s*B(?:HD|hd)|)"
           R"(B(?:HD|hd)|[S5]/B|Inc|INC|LLC|PLC)\b(?![-/]\w)|)"
           R"((?:^|\s)(?:MTÜ|FIE|SA|TÜ)(?=\s+\p{Lu}\p{Ll})|(?<=\p{L}{2}\s)(?:MTÜ|FIE|SA|TÜ)$|)"
           R"((?<=\p{L}{2}\s)(?:Co|CO)\.?$)",
           true);
    static const RX not_company = rx(R"(\b(?:pank|bank|swedbank|SEB|edastas|delivered by|IBAN|SWIFT)\b)");

    // An Estonian head prints the legal name above the address, the registry code and the VAT number. The
    // recognizer often misreads the "OÜ" closing that name ("00", "0}", "Ol", "ov"): a line of words ending
    // in such a token, with the registry code or VAT number within the three lines below, is the legal name.
    static const RX slipped_ou = rx(R"(^(.*\p{L}{3,}.*?)\s+[0OoQDÖ][0OoÜüUuli1I|}\])v]\W*$)", true);
    static const RX registry =
        rx(R"(\b(?:reg(?:istri)?\.?\s*(?:nr|no|kood|code)|registrikood|regist\s*rikood|KMKR)\b)");
    for (qsizetype i = 0; i < lines.size() && i < 10; ++i) {
        const auto m = slipped_ou.match(lines[i]);
        if (!m.hasMatch() || has(digit, m.captured(1)) || !wordy(m.captured(1)) || has(not_company, lines[i]))
            continue;
        for (qsizetype j = i + 1; j < lines.size() && j <= i + 3; ++j)
            if (has(registry, lines[j])) return strip_white(m.captured(1)) + QString::fromUtf8(" OÜ");
    }

    // The buyer's name after its label is not the seller's, nor is the first legal name of the few lines
    // under a buyer's label that stands alone.
    static const RX buyer = rx(
        R"(^\W*(?:attn|bill(?:ed)?\s+to|ship(?:ped)?\s+to|sold\s+to|invoice\s+to|deliver(?:ed|y)?\s+to|)"
        R"(customer|)"
        R"(buyer|ostja|maksja|tellija|arve\s+saaja|käufer|kunde|rechnungsempfänger|acheteur|client|ostaja|)"
        R"(asiakas|köpare|pircējs|покупатель)\b)");
    static const RX letter = rx(R"(\p{L})");
    static const RX details = rx(R"(\s+(?:registr|reg[ .:]|KMKR|aadress))");
    int buyer_block = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (const auto m = buyer.match(line); m.hasMatch()) {
            buyer_block = has(letter, line.mid(m.capturedEnd())) ? 0 : 3;
            continue;
        }
        if (!has(legal_form, line) || has(not_company, line)) {
            if (buyer_block > 0) --buyer_block;
            continue;
        }
        if (buyer_block > 0) {
            buyer_block = 0;
            continue;
        }
        QString company = line;
        // A long name is often printed over two lines ("POPULAR BOOK" above "CO. (M) SDN BHD"): a line that
        // holds no name of its own before the legal form, or closes a bracket opened above, continues the
        // line of words above it. So does a short line of words above a legal name of one word ("North
        // Light" above "Studio Co."), unless it is that name again as a brand.
        if (i > 0 && wordy(lines[i - 1]) && !has(digit, lines[i - 1]) &&
            (continues_above(line) || continues_short(lines[i - 1], line)))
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

    // Without a legal form: the name printed just before a company registration number, on its line
    // ("KT TRADING (001234567-H)") or on the lines above a number standing alone, over at most two lines.
    static const RX registration_alone = rx(R"(^\(?\s*\d{5,12}\s*-\s*[A-Z]\s*\)?$)");
    static const RX registration_after = rx(R"(^(.*?\p{L}.*?)\s*\(\s*\d{5,12}\s*-\s*[A-Z]\s*\)\W*$)");
    for (qsizetype i = 0; i < lines.size() && i < 8; ++i) {
        const auto m = registration_after.match(lines[i]);
        if (m.hasMatch() && wordy(m.captured(1)) && !has(digit, m.captured(1)))
            return strip_white(m.captured(1));
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!has(registration_alone, lines[i])) continue;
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

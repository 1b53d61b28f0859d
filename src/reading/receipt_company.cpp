#include <QRegularExpression>

#include "core/models.h"
#include "evidence/text_similarity.h"
#include "reading/receipt_rules.h"

namespace pellory::rules {

namespace {

// ---- company ---------------------------------------------------------------------------------------------

// True for a company line that needs the line above it: before its legal form it holds no name of its own
// (nothing but "Co", "Company", "&" and bracketed parts, as in "CO. (M) SDN BHD"), or it closes a bracket it
// did not open. Initials count as a name ("AB C.D.E. (M) SDN BHD").
bool continues_above(const QString& line) {
    static const RX form = rx(R"(\b(?:S\w{0,2}\.?\s*B[HN][DO0]|BHD|[S5]/B|(?:sendirian\s+)?berhad)\b.*$)");
    static const RX bracketed = rx(R"(\([^()]*\))");
    static const RX company_word = rx(R"(\b(?:co|company)\b)");
    static const RX letter = rx(R"(\p{L})");
    QString head = line;
    head.remove(form);
    if (head.count('(') < head.count(')')) return true;
    head.remove(bracketed);
    head.remove(company_word);
    return !has(letter, head);
}

// True for a line that starts as printed names do: with a capital letter or a digit, after any marks the
// recognizer made of the paper's edge. Handwriting on the paper and a logo read as letters ("anna tamm",
// "ealthy") start in lower case.
bool capitalised(const QString& line) {
    for (const QChar c : line) {
        if (c.isLetter()) return c.isUpper();
        if (c.isDigit()) return true;
    }
    return false;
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

// Titles and greetings a till prints in its head, which name no one: "TAX INVOICE", "Cash Sale".
const RX& head_title() {
    static const RX title = rx(
        R"(\b(?:tax|invoice|receipt|bill|cash\s+sales?|simplified|official|duplicate|reprint|copy|guest\s+check|)"
        R"(kviitung|arve|tšekk|koopia|welcome|tere\s+tulemast|thank\s*you|shopping\s+with)\b)");
    return title;
}

// The index of the first printed line of words, or -1.
qsizetype first_name_line(const QStringList& lines) {
    for (qsizetype j = 0; j < lines.size(); ++j)
        if (wordy(lines[j]) && capitalised(lines[j])) return j;
    return -1;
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
    static const RX legal_form = rx(
        R"((?<![-/])\b(?:O[ÜüUu]|AS|As|Ltd\.?|Limited|LIMITED|G[mM][bB][hH]|S(?:DN|dn)\.?\s*B(?:HD|hd)|)"
        R"(B(?:HD|hd)|[S5]/B|S[DO0][NM]\.?\s*[B8][HN][DO0]|Berhad|BERHAD|Inc|INC|LLC|LLP|PLC)\b(?![-/]\w)|)"
        R"((?:^|\s)(?:MTÜ|FIE|SA|TÜ)(?=\s+\p{Lu}\p{Ll})|(?<=\p{L}{2}\s)(?:MTÜ|FIE|SA|TÜ)$|)"
        R"((?<=\p{L}{2}\s)(?:Co|CO)\.?$)",
        true);
    static const RX not_company = rx(R"(\b(?:pank|bank|swedbank|SEB|edastas|delivered by|IBAN|SWIFT)\b)");
    // A line with a price is an item or an amount, whatever word it holds ("Märkmik AS 2,50").
    static const RX price = rx(R"(\d[.,]\d{2}(?!\d))");
    // Forms that may open a name ("AS Näide", "MTÜ Kodukant"); the others close one.
    static const RX prefix_form = rx(R"(^\s*(?:O[ÜüUu]|AS|As|MTÜ|FIE|SA|TÜ)$)", true);
    // A shop's owner under its name is named after a label ("OWNED BY: EXAMPLE FOODS SDN BHD").
    static const RX owner_label = rx(R"(^\W*(?:own(?:ed)?|operated|managed|run)\s+by\s*:?\s*)");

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
        if (!has(legal_form, line) || has(not_company, line) || has(price, line)) {
            if (buyer_block > 0) --buyer_block;
            continue;
        }
        if (buyer_block > 0) {
            buyer_block = 0;
            continue;
        }
        // A form that ends a name ("Ltd", "SDN BHD") needs a name before it, on its line or on the line above
        // that it continues; standing first on a line it is some other word ("INC 6% GST" for inclusive).
        // A form standing alone on its line ends the name above it.
        const auto form = legal_form.match(line);
        const bool ends_name = !has(prefix_form, form.captured(0));
        const bool alone = !has(letter, QString(line).remove(form.capturedStart(), form.capturedLength()));
        const bool joins = i > 0 && wordy(lines[i - 1]) && !has(digit, lines[i - 1]) &&
                           capitalised(lines[i - 1]) &&
                           (alone || continues_above(line) || continues_short(lines[i - 1], line));
        if ((ends_name || alone) && !joins && !has(letter, line.left(form.capturedStart()))) continue;
        QString company = line;
        // A long name is often printed over two lines ("POPULAR BOOK" above "CO. (M) SDN BHD"): a line that
        // holds no name of its own before the legal form, or closes a bracket opened above, continues the
        // printed line of words above it. So does a short line of words above a legal name of one word
        // ("North Light" above "Studio Co."), unless it is that name again as a brand. A name broken twice
        // ("BESI KUAT HARDWARE" over "TRADING (BATU" over "TIGA) SDN BHD") begins the head.
        if (joins) {
            company = lines[i - 1] + ' ' + line;
            if (i == 2 && first_name_line(lines) == 0 && !has(digit, lines[0]) &&
                !has(head_title(), lines[0]))
                company = lines[0] + ' ' + company;
        }
        company.remove(owner_label);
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
    // ("KT TRADING (001234567-H)") or on the line above a number that stands alone or after its label
    // ("Company Reg. No. : 123456-V", "(JM0123456-V)"). A name printed over two lines at the top of the head
    // ("KD12 - Sudut Teh" over "Bintang Usaha Enterprise") is taken whole.
    static const QString NUMBER = QStringLiteral(R"([\(<]?\s*[A-Z]{0,3}\d{5,12}\s*-\s*[A-Z]\s*[\)>]?)");
    static const RX registration_alone =
        rx(QStringLiteral(
               R"(^\W*(?:(?:co(?:mpany)?\.?\s*(?:reg(?:istration)?\.?\s*)?(?:no|number)|roc\s*no|br\s*no|)"
               R"(reg(?:istration)?\.?\s*no)\.?\s*[:;.]?\s*)?)") +
           NUMBER + QStringLiteral(R"(\W*$)"));
    static const RX registration_after =
        rx(QStringLiteral(R"(^(.*?\p{L}.*?)\s*)") + NUMBER + QStringLiteral(R"(\W*$)"));
    for (qsizetype i = 0; i < lines.size() && i < 8; ++i) {
        const auto m = registration_after.match(lines[i]);
        if (m.hasMatch() && !has(registration_alone, lines[i]) && wordy(m.captured(1)) &&
            !has(digit, m.captured(1)) && capitalised(m.captured(1)))
            return strip_white(m.captured(1));
    }
    const auto name_line = [&](qsizetype j) {
        return wordy(lines[j]) && capitalised(lines[j]) && !has(head_title(), lines[j]);
    };
    // The name stands in the head, above the address ("12, Jalan Satu"), not under it as its country does.
    static const RX address = rx(R"(\d.*,|,.*\d)");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (has(address, lines[i - 1])) break;
        if (!has(registration_alone, lines[i]) || !name_line(i - 1)) continue;
        if (i >= 2 && name_line(i - 2) && first_name_line(lines) == i - 2)
            return lines[i - 2] + ' ' + lines[i - 1];
        return lines[i - 1];
    }
    return {};
}

// The shop's name as its head prints it: the first printed line of words among the first eight lines, before
// the address, numbers and phone under it, that is not the company, a title, a greeting or what a slip says
// about the payment. A logo read as letters reads differently each time: with another reading of the page,
// a line that reading does not also hold near its top gives way to one it holds, and where the readings
// spell the shop's name apart, the spelling whose words the receipt prints again elsewhere stands.
QString find_merchant(const QStringList& lines, const QStringList& second_lines, const QString& company) {
    static const RX digit = rx(R"(\d)");
    static const RX not_merchant = rx(
        R"(visa|mastercard|receipt|kviitung|makse|terminal|invoice|arve|copy|koopia|thank\s*you|)"
        R"(\bshopping\s+with\b|\bwelcome\b|tere\s+tulemast|\baitäh\b|willkommen|vielen\s+dank|bienvenue|)"
        R"(\bmerci\b|\btax\b|cash\s+(?:sales?|bill)|\bsimplified\b|\bofficial\b|\bduplicate\b|\breprint\b|)"
        R"(\bguest\s+check\b|\border\b|\bamount\b|\btotal\b|\bsumma\b|\bkokku\b|\bapproved\b|kinnitatud|)"
        R"(\bkaart\b|\bcard\b|signatory|signature|allkiri|\baddress\b|aadress|adresse|anschrift|^\(.*\)$|)"
        R"(\battn\b|bill(?:ed)?\s+to|ship(?:ped)?\s+to|sold\s+to|\bcustomer\b|\bbuyer\b|\bostja\b|\bmaksja\b|)"
        R"(\bklient\b|\bkunde\b|\bcashier\b|kassiir|teenindaja)");
    // A street and its number ("Hauptstraße 12"), a postcode and its town ("10115 Berlin"), or a number and
    // a comma ("12, Jalan Satu").
    static const RX address_line = rx(R"(^\d{4,6}\s+\p{L}{3,}|\p{L}{3,}\.?\s+\d{1,4}[a-z]?$|\d.*,|,.*\d)");
    // A slogan is a sentence ("Quality you can trust.", "Wir sind da."); a name ends in a word or an
    // abbreviation of capitalised words ("North Light Studio Co."). A label and its value hold a colon.
    static const RX sentence_end = rx(R"([.!]$)");
    static const RX long_last_word = rx(R"(\p{L}{4,}[.!]$)");
    static const RX small_word = rx(R"((?:^|\s)\p{Ll})");
    static const RX any_word = rx(R"((?:^|\s)\p{L})");
    const auto sentence = [&](const QString& line) {
        if (!has(sentence_end, line)) return false;
        if (has(long_last_word, line)) return true;
        int small = 0, all = 0;
        for (auto it = small_word.globalMatch(line); it.hasNext(); it.next())
            ++small;
        for (auto it = any_word.globalMatch(line); it.hasNext(); it.next())
            ++all;
        return small * 2 > all;
    };
    // Letters scattered in short pieces are a picture read as text ("Ka Ti o EN a RS ti").
    const auto scattered = [](const QString& line) {
        static const RX piece = rx(R"(\p{L}+)");
        int all = 0, short_pieces = 0;
        for (auto it = piece.globalMatch(line); it.hasNext();) {
            ++all;
            if (it.next().capturedLength() <= 2) ++short_pieces;
        }
        return short_pieces >= 3 && short_pieces * 2 > all;
    };
    // Marks at either end that are no part of a name: the paper's edge read as a bar, stray points.
    static const RX edge_marks = rx(R"(^(?:[^\p{L}\d\s]+\s+)+|(?:\s+[^\p{L}\d\s]+)+$)");
    const auto candidates = [&](const QStringList& from) {
        QStringList found;
        bool named = false;  // a name line (a candidate or the company) has been passed
        for (qsizetype i = 0; i < from.size() && i < 8; ++i) {
            QString line = from[i];
            line.remove(edge_marks);
            // The address and numbers under the name end the head, and so does an address line anywhere.
            if (has(digit, line) && (named || has(address_line, line))) break;
            if (!company.isEmpty() && (casefold(line).contains(casefold(company)) ||
                                       casefold(clean_company(line)) == casefold(company))) {
                named = true;
                continue;
            }
            if (line.size() < 3 || line.size() > 65 || has(digit, line) || has(not_merchant, line) ||
                !wordy(line) || !capitalised(line) || sentence(line) || scattered(line) || line.contains(':'))
                continue;
            found.append(line);
            named = true;
        }
        return found;
    };
    const QStringList own = candidates(lines);
    if (own.isEmpty() || second_lines.isEmpty()) return own.isEmpty() ? QString() : own.front();

    QStringList top;
    for (qsizetype i = 0; i < second_lines.size() && i < 12; ++i)
        top.append(QString(second_lines[i]).remove(edge_marks));
    // Words of the receipt printed again outside the given line, in either reading.
    const auto printed_again = [&](const QString& name) {
        static const RX word = rx(R"(\p{L}{3,})");
        int found = 0;
        for (auto it = word.globalMatch(name); it.hasNext();) {
            const QString w = it.next().captured(0);
            const RX whole = rx(QStringLiteral("(?<!\\p{L})") + RX::escape(w) + QStringLiteral("(?!\\p{L})"));
            int times = 0;
            for (const QStringList* reading : {&lines, &second_lines})
                for (const QString& other : *reading)
                    if (casefold(other) != casefold(name) && has(whole, other)) ++times;
            found += times > 0 ? 1 : 0;
        }
        return found;
    };
    for (const QString& line : own) {
        const QString folded = normalized(line);
        QString twin;
        double best = 0.8;
        for (const QString& other : top) {
            const double ratio = sequence_ratio(folded, normalized(other));
            if (ratio >= best) {
                best = ratio;
                twin = other;
            }
        }
        if (twin.isEmpty()) continue;
        if (normalized(twin) != folded && printed_again(twin) > printed_again(line)) return twin;
        return line;
    }
    return own.front();
}

QString clean_company(QString company) {
    static const RX quoted_prefix = rx("^.*?[\"\u201D]\\s*(?=AS\\b)", true);
    // The recognizer's usual slips in Malaysian legal forms: "Sin Bhd", "SDM BHD", "SON 8HO", "5/B".
    static const RX sdn_bhd = rx(R"(\bS[\p{L}\d]{1,2}\.?\s*(B[Hh][Dd])\b)", true);
    static const RX s_slash_b = rx(R"(\b5/B\b)", true);
    static const RX misread_bhd = rx(R"(\bS[DO0][NM]\.?\s*[B8][HN][DO0]\b)", true);
    company.replace(misread_bhd, QStringLiteral("SDN BHD"));
    for (auto m = sdn_bhd.match(company); m.hasMatch(); m = sdn_bhd.match(company, m.capturedEnd())) {
        const QString form =
            m.captured(1) == QStringLiteral("BHD") ? QStringLiteral("SDN BHD") : QStringLiteral("Sdn Bhd");
        company.replace(m.capturedStart(), m.capturedLength(), form);
    }
    company.replace(s_slash_b, QStringLiteral("S/B"));
    static const RX first_form = rx(
        R"(^(.+?\b(?:O[ÜüUu]|AS|Ltd\.?|Limited|GmbH|S(?:DN|dn)\.?\s*B(?:HD|hd)|B(?:HD|hd)|S/B|Berhad|BERHAD|Inc|INC|)"
        R"(LLC|LLP|PLC))\b)",
        true);
    static const RX lone_ou = rx(R"(\bOU\b)", true);
    company.remove(quoted_prefix);
    const auto m = first_form.match(company);
    if (m.hasMatch() && m.capturedLength(1) > 3) company = m.captured(1);
    company.replace(lone_ou, QString::fromUtf8("OÜ"));
    return company;
}

}  // namespace pellory::rules

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "core/decimal.h"
#include "core/models.h"
#include "reading/extraction.h"
#include "reading/receipt_amounts.h"
#include "reading/receipt_rules.h"

namespace pellory::rules::sums {

Decimal decimal(const char* text) {
    return *Decimal::parse(std::string_view(text));
}

Decimal cents(const Decimal& value) {
    return value.quantize(2).value_or(value);
}

// True when `value` is `expected` to the cent, or within what rounding item by item can add up to.
bool near(const Decimal& value, const Decimal& expected) {
    static const Decimal SLACK = decimal("0.02"), SHARE = decimal("0.01");
    return (value - expected).abs() <= SLACK + expected.abs() * SHARE;
}

// The VAT of `rate` percent included in a gross amount, or added to a net amount.
Decimal vat_in_gross(const Decimal& gross, const Decimal& rate) {
    return cents(gross * rate / (rate + Decimal(100)));
}
Decimal vat_on_net(const Decimal& net, const Decimal& rate) {
    return cents(net * rate / Decimal(100));
}

std::optional<Decimal> rate_value(const QString& rate) {
    const auto value = Decimal::parse(rate);
    if (!value || value->is_negative() || *value > Decimal(30)) return std::nullopt;
    return value;
}

// The VAT among a row's amounts that its rate explains by another amount of the row, taken as the net or
// the gross; a net, VAT and gross that add up exactly come first. Empty when nothing fits.
std::optional<QString> row_vat(const QStringList& numbers, const QString& rate_text) {
    const auto rate = rate_value(rate_text);
    if (!rate || numbers.size() < 2) return std::nullopt;
    std::vector<Decimal> values;
    for (const QString& number : numbers)
        values.push_back(money(number));
    const qsizetype n = numbers.size();
    const auto fits = [&](qsizetype v, qsizetype other) {
        return values[size_t(other)] > values[size_t(v)] &&
               (near(values[size_t(v)], vat_on_net(values[size_t(other)], *rate)) ||
                near(values[size_t(v)], vat_in_gross(values[size_t(other)], *rate)));
    };
    for (qsizetype v = 0; v < n; ++v)
        for (qsizetype a = 0; a < n; ++a)
            for (qsizetype b = 0; b < n; ++b)
                if (a != v && b != v && a != b &&
                    values[size_t(a)] + values[size_t(v)] == values[size_t(b)] && fits(v, a))
                    return numbers[v];
    // A row of a net, a VAT and a gross whose VAT was misread ("24% 8,10 1,97 6,53" for 1,57): the gross
    // less the net, where the rate gives exactly that both on the net and in the gross.
    if (n >= 3)
        for (qsizetype a = 0; a < n; ++a)
            for (qsizetype b = 0; b < n; ++b) {
                const Decimal vat = values[size_t(b)] - values[size_t(a)];
                if (a == b || vat.is_negative() || vat.is_zero()) continue;
                if (vat_on_net(values[size_t(a)], *rate) == vat &&
                    vat_in_gross(values[size_t(b)], *rate) == vat)
                    return money(vat.to_qstring()).to_qstring();
            }
    for (qsizetype v = n - 1; v >= 0; --v)
        for (qsizetype other = 0; other < n; ++other)
            if (other != v && fits(v, other)) return numbers[v];
    return std::nullopt;
}

// The first percentage of a line ("24", "9", "20.5"), or empty; written alike however it is printed
// ("09 %", "22,00%"), so that one rate is never taken for two.
QString rate_of(const QString& line) {
    static const RX percent = rx(R"((\d+(?:[.,]\d+)?)\s*%)");
    static const RX leading_zeros = rx(R"(^0+(?=\d))");
    static const RX trailing_zeros = rx(R"((?:(\.\d*[1-9])0+|\.0+)$)");
    const auto m = percent.match(line);
    if (!m.hasMatch()) return {};
    QString rate = m.captured(1).replace(',', '.');
    rate.remove(leading_zeros);
    rate.replace(trailing_zeros, QStringLiteral("\\1"));
    return rate;
}

// A tax row's amounts with a decimal mark read as a colon ("9% 13.56 1:22 14.78"): among a tax row's
// amounts, two digits after a colon are cents, not minutes.
QString colon_marks(QString row) {
    static const RX colon_mark = rx(R"((?<![\d:.,])(\d{1,5}):(\d{2})(?![\d:]))");
    return row.replace(colon_mark, QStringLiteral("\\1.\\2"));
}

}  // namespace pellory::rules::sums

namespace pellory::rules {

using namespace sums;

namespace {

void line_candidates(const QStringList& lines, Amounts& found) {
    static const RX amount_chars = rx(R"(^[\d\s.,€$():+-]+$)");
    // An amount with its currency before or after it ("EUR 21,96", "RM 21.96", "21,96 EUR").
    static const RX currency_amount = rx(
        R"(^(?:(?:EUR|USD|GBP|RM|MYR)\s*[€$£\d\s.,+-]*|[€$£]?\s*\d[\d\s.,+-]*\s*(?:EUR|USD|GBP|RM|MYR|€)?)$)");
    static const RX strong =
        rx(R"((?:total in EUR|kokku koos|total\s*:|^kokku\s*:|total eur|summa tasumiseks|amount payable|)"
           R"(^(?:kokku|summa)\s*(?:EUR|€)))");
    // "Tax total" and "Total tax" sum the tax alone.
    static const RX strong_excluded = rx(R"(sub\s*total|net|charged|tasumiseks:\s*0|tax\s*total|total\s*tax|)"
                                         R"((?:GST|SST|VAT|KM)\s*total|total\s*(?:GST|SST|VAT|KM)\b)");
    static const RX strongest = rx(R"(total in EUR|kokku koos)");
    static const RX rounded = rx(
        R"(round(?:ed|ing)?\W{0,3}(?:\w{1,2}\W{1,3})?total|total\s*(?:amt\.?\s*)?(?:after\s*)?round(?:ed|ing))");
    // The amount to pay as tills print it: above a tax summary's own "Total" row, below "total in EUR".
    static const RX payable =
        rx(R"((?:grand\s*total|total\s*amount|total\s*(?:amt\.?\s*)?(?:payable|due)|amount\s*due|)"
           R"(total\s*(?:sales\s*|amt\.?\s*|rm\s*|eur\s*)?\(?\s*(?:incl|inc\.|inclusive|including)|)"
           R"(total\s*\(\s*(?:gst|vat)\s*incl|)" +
           rounded.pattern() +
           R"(|\bnett\s*total|total\s*ttc|)"
           R"(kokku\s*tasuda|^tasuda\b|tasumisele\s*kuulub|^maksta\b|kokku\s*maksta|)"
           R"((?:summa|kokku)\s*(?:koos\s*)?(?:KM|k[äa]ibemaksu)\s*-?\s*ga\b|^summa\s*kokku\b|)"
           R"(zu\s*zahlen|^summe\b|gesamtbetrag|endbetrag|)"
           R"(\S*le\s*kuulub\b|makstav\s*summa|^arve\s*(?:summa|kokku)|balance\s*due|)"
           R"(\bnett\s*amount))");
    // The amount to pay in cash is the total rounded to the coin, not the receipt's total ("KOKKU 59,09",
    // "Ümardus 0,01", "Tasuda sularahas 59,10"): its VAT is reckoned on the total.
    static const RX payable_excluded =
        rx(R"(sub\s*total|\bnet\b|excl|ilma|km-ta|(?:tasuda|maksta)\s*:?\s*0[.,]00|hiljemalt|t[äa]htaeg|)"
           R"(due\s*date|sularahas)");
    static const RX plain = rx(R"(^(?:kokku|total|summa|sum|charge|tasutud|betrag|gesamt)\b)");
    static const RX plain_excluded =
        rx(R"(km-ta|net|VAT|k[äa]ibemaks|\bHT\b|tax\s*total|total\s*tax|total\s*(?:GST|SST|KM)\b)");
    // A tax summary lists net and tax per rate and ends in its own "Total" row.
    static const RX tax_summary = rx(
        R"((?:GST|VAT|tax|KM|k[äa]ibemaksu?)\s*(?:summary|analysis|kokkuvõte)|summary\s+of\s+(?:GST|VAT|tax))");
    static const RX vat_label = rx(R"((?:k[äa]ibemaks|\bVAT\b|\bKM\b|\bGST\b|\bTAX\b|\bMwSt\b))");
    // Registration numbers, and the net or gross beside the VAT ("Summa KM-ta", "Summa koos KM", "Total incl.
    // VAT").
    static const RX vat_excluded =
        rx(R"(\bID\b|reg|(?:total|sum|amount|kokku).*incl|incl.*(?:total|sum|amount|kokku)|)"
           R"(km\s*-?\s*(?:ta|ga)\b|KM/TA|number|\bnr\b|\bno\b|koos|ilma|k[äa]ibemaksu(?:ta|ga)\b|)"
           R"(maksustatav|excl|without|before|\bnett?o?\b|\bbrutt?o\b|\bgross\b|invoice|)"
           R"(\btotal\s+(?:sales|amount|amt))");
    // A VAT label beside its rate: "KM 22%", "Käibemaks 9 %", "GST @6%", "22% VAT".
    static const RX vat_rate_row =
        rx(R"((?:(?:\bVAT|\bKM|k[äa]ibemaks\w*|\bGST|\bTAX|\bMwSt)\W{0,3}\d+(?:[.,]\d+)?\s*%|)"
           R"(\d\s*%\W{0,3}(?:VAT|KM|GST|tax)\b))");
    // The VAT amount that follows its own label on a line that also prints the net or gross ("Maksustatav
    // 18,00 KM 3,96", "KM-ta 18,00 KM 3,96 Summa KM-ga 21,96"); "KM-ta" and "KM-ga" are no VAT label.
    static const RX labelled_vat =
        rx(R"((?:^|\s)(?:KM|VAT|GST|SST|k[äa]ibemaks|tax)(?:\s*\d+(?:[.,]\d+)?\s*%)?)"
           R"(\s*:?\s*(\d{1,6}[.,]\d{2})(?![\d%]))");
    static const RX vat_colon =
        rx(R"((?:k[äa]ibemaks\w*|VAT|KM|GST|tax)\s*(?:\(?@?\s*\d+(?:[.,]\d+)?\s*%\)?)?)"
           R"(\s*(?:summa|amount|kokku|total)?\s*:)");
    // A VAT label that opens its line, after "sh" (of which) or a total word at most: "sh KM 5,16",
    // "Käibemaks 5,16", "Total GST 0.36".
    static const RX vat_begins =
        rx(R"(^(?:s\.?\s?h\.?\s+|sealhulgas\s+|total\s+|kokku\s+)?(?:k[äa]ibemaks\w*|KM|VAT|GST|tax|MwSt)\b)"
           R"((?:\s+(?:summa|amount|kokku|total))?\W*[\d€]?)");
    static const RX percent = rx(R"(\d+(?:[.,]\d+)?\s*%)");
    // The heading of a tax table of rates, nets and VAT without a gross column ("Code Rate Net VAT", "Kood
    // Määr Maksustatav KM").
    static const RX heading_rate = rx(R"(\brate\b|m[äa][äa]r|%|\bkood\b|\bcode\b)");
    static const RX heading_net = rx(R"(\bnet\b|\bnett?o\b|maksustatav|taxable)");
    static const RX sum_row = rx(R"(^(?:kokku|total|summa)\b)");
    static const RX coded_row = rx(R"(^[A-Z]\s*[|:=]?\s*\d+(?:[.,]\d+)?\s*%)", true);
    static const RX leading_noise = rx(R"(^(?:[^\p{L}\p{N}€$£(-]+|[1Il] (?=\p{L}{3})))");
    static const RX labelled_gross =
        rx(R"((?:KM|k[äa]ibemaksu)\s*-?\s*ga\s*:?\s*(?:EUR\s*|€\s*)?(\d{1,6}[.,]\d{2})(?!\d))");
    static const RX subtotal = rx(R"(^(?:sub\s*-?\s*total|vahesumma)\b)");
    // "Total" as recognizers misread it ("lotal", "T0TAL", "Tota1", "Tetal", "Totai").
    static const RX total_word = rx(R"(\b[TtlI1][oO0e][tT][aA4][lLI1i]\b)", true);
    // A line of its own for the rounded amount ("Rounding 72.75" under "Total 72.74"); the adjustment
    // itself ("Rounding Adj 0.01") is at most a few cents.
    static const RX rounding_line = rx(R"(^round(?:ing|ed)\b(?!.*\badj))");
    // A count of items beside a total word ("Total Qty: 7") is no amount of money.
    // The sum of the supplies at one rate ("Total 6% supplies (Inc. GST): 40.18", "Total Zero Rated
    // Supplies") is a part of the total.
    static const RX rate_share = rx(R"(\bsupplies\b|zero\s*rated|^total\s+\S*%)");
    static const RX quantity = rx(R"(\b(?:qty|quantity|items?|pcs|kogus|tk)\b)");
    // The count of items that a total's label gives in brackets ("Amount due (2 items) €24,28") leaves the
    // line a total.
    static const RX item_count = rx(R"(\(\s*\d+\s*(?:items?|pcs|tk|toodet)\s*\))");
    // The decimal mark of an amount that ends a labelled line lost or read as a blank or colon ("GRAND TOTAL
    // 10 00", "VAT kokku 11:55"): the line's label says an amount ends it, not a time or a count.
    static const RX amount_label =
        rx(R"(total|kokku|summa|amount|tasuda|maksta|\bKM\b|\bVAT\b|\bGST\b|k[äa]ibemaks)");
    static const RX lost_mark = rx(R"((?:^|(?<=\s))(\d{1,5})[ :](\d{2})$)");
    // A date is no amount, though its day and month look like one ("Tasuda hiljemalt 12.12.2025").
    static const RX date_token =
        rx(R"(\b(?:\d{1,2}[./-]\d{1,2}[./-](?:\d{4}|\d{2})|\d{4}[./-]\d{1,2}[./-]\d{1,2})\b)");
    static const RX digit_run = rx(R"((?<![\d.,])(\d{3,7})\W{0,2}$)");

    static const RX tip_line = rx(R"(^(?:jootraha|tip|tips|gratuity|trinkgeld)\b)");
    std::optional<Decimal> tip, tipped;
    qsizetype summary_end = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // What a recognizer makes of a mark, a rule or the slip's edge before the label ("“Total", "==
        // Betrag", "1 KOKKU") is no part of it.
        QString line = lines[i];
        line.remove(leading_noise);
        line.replace(total_word, QStringLiteral("Total"));
        if (has(tax_summary, line) || (has(heading_rate, line) && has(heading_net, line) &&
                                       has(vat_label, line) && amounts(line).isEmpty()))
            summary_end = i + 6;
        // A rate printed as "22,00%" is no amount.
        QString bare = line;
        bare.remove(percent);
        bare.remove(date_token);
        // So does a coded tax row's VAT ("A 22% 98,71 21:72").
        if ((has(amount_label, bare) && amounts(bare).isEmpty()) || has(coded_row, line))
            bare.replace(lost_mark, QStringLiteral("\\1.\\2"));
        if (line.contains('%') && !amounts(bare).isEmpty()) bare = colon_marks(bare);
        QStringList numbers = amounts(bare);
        // A label over a column of amounts heads the column ("Summa" over the rows' sums of an invoice
        // whose labels and amounts were read as two columns): none of them is its own.
        bool column_head = false;
        if (numbers.isEmpty()) {
            // The amount printed on the line below its label, or under its currency ("KOKKU" over "EUR"
            // over "12,50").
            QString joined = bare;
            for (qsizetype j = i + 1; j < lines.size() && j <= i + 2; ++j) {
                if (!has(amount_chars, lines[j]) && !has(currency_amount, lines[j])) break;
                joined += '\n' + QString(lines[j]).remove(date_token);
                if (!amounts(joined).isEmpty()) break;
            }
            numbers = amounts(joined);
            qsizetype column = 0;
            for (qsizetype j = i + 1; j < lines.size() && amounts(lines[j]).size() == 1 &&
                                      (has(amount_chars, lines[j]) || has(currency_amount, lines[j]));
                 ++j)
                ++column;
            column_head = column >= 3;
        }
        if (numbers.isEmpty()) {
            // A rate beside a VAT label whose amount was lost still tells the receipt's rate. A run of digits
            // after it is the VAT with its decimal mark lost ("18743") or read as a digit or two ("12035",
            // "10022"): each way of reading it is kept, to stand only where the receipt confirms it.
            if (has(vat_label, line) && !has(vat_excluded, line)) {
                const QString rate = rate_of(line);
                if (!rate.isEmpty() && rate_value(rate)) found.rates.append(rate);
                if (const auto m = digit_run.match(bare); m.hasMatch()) {
                    const QString run = m.captured(1);
                    for (int lost = 0; lost <= 2; ++lost) {
                        const QString euros = run.left(run.size() - 2 - lost);
                        if (euros.isEmpty()) break;
                        VatCandidate guess{money(euros + '.' + run.right(2)).to_qstring(), i, rate};
                        guess.guessed = true;
                        found.vats.push_back(guess);
                    }
                }
            }
            continue;
        }

        // A row of the tax summary (net and tax side by side) is not the receipt's total.
        if ((i > summary_end || numbers.size() < 2) && !has(quantity, QString(line).remove(item_count)) &&
            !has(rate_share, line)) {
            const bool strong_label = has(strong, line);
            const bool top = has(strongest, line);
            int weight = 0;
            if (strong_label && !has(strong_excluded, line)) weight = top ? 5 : 3;
            if (has(payable, line) && !has(payable_excluded, line)) weight = std::max(weight, top ? 5 : 4);
            if (weight == 0 && !strong_label && has(plain, line) && !has(plain_excluded, line) &&
                !column_head)
                weight = 1;
            // A sum row of three amounts or more whose last is not the sum of the two before it is a tax
            // table's row, its heading misread ("kokku 75,71 8.2 24,00"), not the total.
            if (weight == 1 && numbers.size() >= 3 &&
                money(numbers[numbers.size() - 3]) + money(numbers[numbers.size() - 2]) !=
                    money(numbers.last()))
                weight = 0;
            if (weight == 0 && has(rounding_line, line) && money(numbers.last()) > decimal("0.10"))
                found.totals.push_back({numbers.last(), 3, true});
            // The gross after its own label on a line that also prints the net ("KM-ta 18,00 KM 3,96 Summa
            // KM-ga 21,96").
            if (const auto m = labelled_gross.match(line); weight == 0 && m.hasMatch())
                found.totals.push_back({money(m.captured(1)).to_qstring(), 4});
            // The sum after a tip ("Summa 95,39", "Jootraha 2,22", "SUMMA 97,61") is what was paid, whatever
            // its label, or with none ("MAKSE EUR 115,04", "€ 141.08"); the amount tipped on may stand under
            // a label of no total ("Amount 38.66", "Tip 2.28", "EUR 40.94").
            if (tip && !has(tip_line, line)) {
                for (const Candidate& before : found.totals)
                    if (money(before.value) + *tip == money(numbers.last()))
                        weight = std::max(weight, before.weight + 1);
                if (tipped && *tipped + *tip == money(numbers.last())) weight = std::max(weight, 3);
            }
            // An amount to pay of nothing is what is left to pay of a paid invoice ("Tasutud 278,00",
            // "Tasumisele kuulub 0,00").
            if (money(numbers.last()).is_zero()) weight = 0;
            if (weight > 0) found.totals.push_back({numbers.last(), weight, has(rounded, line)});
            if (has(tip_line, line)) {
                tip = money(numbers.last());
                if (i > 0)
                    if (const QStringList above = amounts(lines[i - 1]); !above.isEmpty())
                        tipped = money(above.last());
            }
            if (has(subtotal, line)) found.subtotals.append(numbers.last());
        }
        // The sum row of a tax table whose heading was misread ("Kokku 41.74 7.19 44.43"): its middle amount
        // is the VAT only where the receipt confirms it, as for a guess.
        if (has(sum_row, line) && !has(vat_label, line) && numbers.size() >= 3 &&
            money(numbers[numbers.size() - 2]) < money(numbers[numbers.size() - 3])) {
            VatCandidate guess{numbers[numbers.size() - 2], i, {}};
            guess.guessed = true;
            found.vats.push_back(guess);
        }
        // A coded row ("A 24% 10.33 2.48") is a tax row even with two amounts.
        // So is a row of a rate and two amounts beside a VAT row whose label the recognizer kept.
        const auto beside_vat_row = [&] {
            return (i > 0 && has(vat_rate_row, lines[i - 1])) ||
                   (i + 1 < lines.size() && has(vat_rate_row, lines[i + 1]));
        };
        const bool unlabelled_row =
            !has(vat_label, line) && line.contains('%') &&
            (numbers.size() >= 3 || (numbers.size() == 2 && (has(coded_row, line) || beside_vat_row())));
        if (has(vat_label, line) && has(vat_excluded, line) && numbers.size() >= 2) {
            if (const auto m = labelled_vat.match(line); m.hasMatch()) {
                const QString rate = rate_of(line);
                if (!rate.isEmpty() && rate_value(rate)) found.rates.append(rate);
                const QString vat = money(m.captured(1)).to_qstring();
                const auto by_rate = row_vat(numbers, rate);
                found.vats.push_back({vat, i, rate, by_rate && *by_rate == vat});
            }
        } else if (unlabelled_row || (i <= summary_end && !has(vat_label, line) && numbers.size() >= 2)) {
            // A row of a tax table without its heading, or of a tax summary, that names its rate but not the
            // tax ("A 22% 18,00 3,96 21,96", "SR @ 6% 20.72 1.24"): its VAT only when its own net or gross
            // and the rate give it, so that an item of "Piim 2,5%" is none.
            const QString rate = rate_of(line);
            if (const auto vat = row_vat(numbers, rate)) {
                found.rates.append(rate);
                found.vats.push_back({*vat, i, rate, true});
            } else if (i <= summary_end && !rate.isEmpty() && rate_value(rate)) {
                found.rates.append(rate);  // the tax table's rate, its VAT misread
            }
            // A coded row whose net was misread: its last amount is the VAT only where the total confirms
            // it, as for a guess.
            if (!row_vat(numbers, rate) && has(coded_row, line) && rate_value(rate)) {
                if (!found.rates.contains(rate)) found.rates.append(rate);
                VatCandidate guess{numbers.last(), i, rate};
                guess.guessed = true;
                found.vats.push_back(guess);
            }
        } else if (has(vat_label, line) && !has(vat_excluded, line)) {
            const QString rate = rate_of(line);
            if (!rate.isEmpty() && rate_value(rate)) found.rates.append(rate);
            const QStringList& values = numbers;
            // The net, then the VAT with its decimal mark lost ("KM 9% 12,72 115"): the reading of the digits
            // that the rate gives from the net.
            if (values.size() == 1 && !rate.isEmpty())
                if (const auto m = digit_run.match(bare); m.hasMatch()) {
                    const QString run = m.captured(1);
                    bool taken = false;
                    for (int lost = 0; lost <= 2 && !taken; ++lost) {
                        const QString euros = run.left(run.size() - 2 - lost);
                        if (euros.isEmpty()) break;
                        const QString guess = money(euros + '.' + run.right(2)).to_qstring();
                        if (const auto vat = row_vat({values[0], guess}, rate); vat && *vat == guess) {
                            found.vats.push_back({guess, i, rate, true});
                            taken = true;
                        }
                    }
                    if (taken) continue;
                }
            if (has(vat_rate_row, line) && values.size() >= 2) {
                if (const auto vat = row_vat(values, rate))
                    found.vats.push_back({*vat, i, rate, true});
                else if (values.size() >= 3)
                    found.vats.push_back({values[values.size() - 2], i, rate});
                else if (values.size() == 2 && money(values[0]) < money(values[1]))
                    found.vats.push_back({values[0], i, rate});
            } else if (has(vat_colon, line) ||
                       (values.size() == 1 && (line.contains('%') || has(vat_begins, line)))) {
                found.vats.push_back({values.last(), i, rate});
            }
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
    // A rate column ("KM%") whose percent sign was lost reads as a VAT word before the three amounts.
    if (order.size() == 4 && order[0] == 1 && order[1] != 1) order.erase(order.begin());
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
        QStringList nets, taxes, grosses;
        bool checked = true;  // every row's net, VAT and gross agree
        const auto check = [&](const QString& net, const QString& tax, const QString& gross,
                               const QString& rate) {
            const bool adds_up = money(net) + money(tax) == money(gross);
            const auto by_rate = row_vat({net, tax, gross}, rate);
            checked = checked && (adds_up || (by_rate && *by_rate == tax));
            if (!rate.isEmpty() && rate_value(rate)) found.rates.append(rate);
        };
        int rated = 0;  // rows of a rate, read or not
        for (qsizetype r = i + 1; r < lines.size() && r <= i + 6; ++r) {
            QString row = colon_marks(lines[r]);
            const QString rate = rate_of(row);
            if (!rate.isEmpty() && !has(sum_row, row)) ++rated;
            row.remove(percent);
            const QStringList numbers = amounts(row);
            if (numbers.size() < 3) {
                // A row that lost its gross: the rate tells its VAT from its net.
                if (numbers.size() == 2 && !has(sum_row, row))
                    if (const auto tax = row_vat(numbers, rate)) {
                        taxes.append(*tax);
                        if (rate_value(rate)) found.rates.append(rate);
                        continue;
                    }
                if (!taxes.isEmpty()) break;
                continue;
            }
            const std::array<int, 3> place =
                columns.value_or(vat_order ? std::array<int, 3>{1, 0, 2} : std::array<int, 3>{0, 1, 2});
            const auto column = [&](int kind) {
                return numbers[numbers.size() - 3 + place[static_cast<size_t>(kind)]];
            };
            check(column(0), column(1), column(2), rate);
            if (columns) {
                // A row that sums the rows above it column by column is the sum row, its label lost.
                const auto sums_above = [&] {
                    if (taxes.size() < 2 || nets.size() != taxes.size() || grosses.size() != taxes.size())
                        return false;
                    Decimal net, tax, gross;
                    for (qsizetype k = 0; k < taxes.size(); ++k) {
                        net += money(nets[k]);
                        tax += money(taxes[k]);
                        gross += money(grosses[k]);
                    }
                    return net == money(column(0)) && tax == money(column(1)) && gross == money(column(2));
                };
                if (has(sum_row, row) || sums_above()) {
                    taxes = QStringList{column(1)};
                    grosses.clear();
                    found.totals.push_back({column(2), 4});
                    break;
                }
                nets.append(column(0));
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
        // The gross of a table's only rate is the receipt's total; of several rates, none of them is, even
        // where only one row could be read.
        if (grosses.size() == 1 && rated <= 1) found.totals.push_back({grosses.front(), 2});
        if (!taxes.isEmpty()) {
            Decimal sum;
            for (const QString& tax : taxes)
                sum += money(tax);
            found.vats.push_back({money(sum.to_qstring()).to_qstring(), -1, {}, checked});
        }
    }
}

// Where the labels and the amounts of a receipt's sums were read as two columns ("Summa KM-ta", "KM 22%",
// "Summa KM-ga" over "50,05", "11,01", "61,06"), the amounts lost their labels. Three amounts on lines of
// their own, one under the other, are the net, the VAT and the total when the net and the VAT add up to the
// total to the cent and the printed rates give that VAT on the net (between what the lowest and the
// highest rate give, where several are printed), and the total is the largest amount of the run of such
// lines (the VAT of each rate and their sum, "3,06", "0,32", "3,38", stand above the total). Nothing is
// read without a printed rate.
void column_candidates(const QStringList& lines, Amounts& found) {
    static const RX amount_only = rx(R"(^(?:EUR|€)?\s*-?\d[\d\s.,]*\s*(?:EUR|€)?$)");
    std::vector<Decimal> rates;
    for (const QString& rate : found.rates)
        if (const auto value = rate_value(rate); value && !value->is_zero()) rates.push_back(*value);
    if (rates.empty()) return;
    const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    const auto alone = [&](qsizetype i) {
        return has(amount_only, lines[i]) && amounts(lines[i]).size() == 1;
    };
    for (qsizetype i = lines.size() - 3; i >= 0; --i) {
        if (!alone(i) || !alone(i + 1) || !alone(i + 2)) continue;
        const Decimal net = money(amounts(lines[i]).front()), vat = money(amounts(lines[i + 1]).front()),
                      gross = money(amounts(lines[i + 2]).front());
        if (vat.is_zero() || vat.is_negative() || vat >= net || net + vat != gross) continue;
        const bool explained = rates.size() == 1 ? near(vat, vat_on_net(net, *low))
                                                 : vat >= vat_on_net(net, *low) - decimal("0.02") &&
                                                       vat <= vat_on_net(net, *high) + decimal("0.02");
        if (!explained) continue;
        bool largest = true;
        for (qsizetype j = i - 1; j >= 0 && alone(j) && largest; --j)
            largest = money(amounts(lines[j]).front()) <= gross;
        for (qsizetype j = i + 3; j < lines.size() && alone(j) && largest; ++j)
            largest = money(amounts(lines[j]).front()) <= gross;
        if (!largest) continue;
        found.totals.push_back({gross.to_qstring(), 3});
        found.vats.push_back({vat.to_qstring(), i + 1, {}, true});
        return;
    }
}

// The candidate of the highest weight, the first among equals. A rounded total beside the total it rounds
// is what was paid, and stands for it.
const Candidate* best_total(const std::vector<Candidate>& totals) {
    static const Decimal ROUNDING = decimal("0.05");
    const Candidate* best = nullptr;
    for (const Candidate& candidate : totals)
        if (!best || candidate.weight > best->weight) best = &candidate;
    if (best && !best->rounded)
        for (const Candidate& candidate : totals)
            if (candidate.rounded && candidate.weight >= 3 &&
                (money(candidate.value) - money(best->value)).abs() <= ROUNDING)
                return &candidate;
    return best;
}

// The rounding of the total to the coin, as its lines print it with its sign ("Ümardus -0,02", "Rounding
// Adj 0.03"), then with the other sign, which a recognizer may have lost or made up; then none at all.
std::vector<Decimal> rounding_adjustments(const QStringList& lines) {
    static const RX rounding = rx(R"(^(?:[üu]mardus|rounding(?:\s*adj\w*)?)\b)");
    static const RX negative = rx(R"([-−–]\s?(\d+[.,]\d{2})\D*$)");
    std::vector<Decimal> signed_first, other;
    for (const QString& line : lines) {
        const QStringList numbers = amounts(line);
        if (!has(rounding, line) || numbers.isEmpty()) continue;
        const Decimal value = money(numbers.last());
        const Decimal sign = has(negative, line) ? Decimal(-1) : Decimal(1);
        signed_first.push_back(value * sign);
        other.push_back(value * sign * Decimal(-1));
    }
    signed_first.insert(signed_first.end(), other.begin(), other.end());
    signed_first.push_back(Decimal());
    return signed_first;
}

// The amounts of the lines saying what a card paid ("Card Payment 10.20", "Visa RM 88.17").
QStringList card_payments(const QStringList& lines, bool named = false) {
    static const RX paid_by_card =
        rx(R"(card\s*payment|\bvisa\b|master\s*card|maestro|(?:credit|debit)\s*card|kaardimakse|pangakaart|)"
           R"(kaardiga|kartenzahlung|kreditkarte|ec-?\s*karte|girocard)");
    // The decimal mark of the amount that ends the line read as a colon or lost to a blank ("Kreditkarte
    // 19:77").
    static const RX lost_mark = rx(R"((?:^|(?<=\s))(\d{1,5})[ :](\d{2})$)");
    // A scheme's name alone beside digits may be the card's number ("Visa Electron 425.60" for
    // "425600******"): where nothing else confirms it, what a card paid carries a payment word or its
    // currency ("Visa RM 88.17").
    static const RX payment_word =
        rx(R"(payment|makse|kaart|kaardi|karte|zahlung|credit|debit|\bRM\b|\bEUR\b|\bUSD\b|€|\$)");
    QStringList paid;
    for (QString line : lines) {
        if (!has(paid_by_card, line) || (named && !has(payment_word, line))) continue;
        if (amounts(line).isEmpty()) line.replace(lost_mark, QStringLiteral("\\1.\\2"));
        if (const QStringList numbers = amounts(line); !numbers.isEmpty()) paid.append(numbers.last());
    }
    return paid;
}

// What the payment lines say was paid: the amounts a card paid, and cash handed over less the change.
QStringList payments(const QStringList& lines) {
    static const RX cash =
        rx(R"(^(?:cash|sularaha|tendered|cash\s+tendered|makstud|received|bargeld|bar)\b)");
    static const RX change = rx(
        R"(^(?:change|tagasi|vahetusraha|raha\s+tagasi|tagastus|change\s+due|r\S{1,2}ckgeld|wechselgeld)\b)");
    QStringList paid = card_payments(lines);
    std::optional<Decimal> handed, returned;
    for (const QString& line : lines) {
        const QStringList numbers = amounts(line);
        if (numbers.isEmpty()) continue;
        if (has(cash, line)) handed = money(numbers.last());
        if (has(change, line)) returned = money(numbers.last());
    }
    if (handed && returned && *returned < *handed) paid.append((*handed - *returned).to_qstring());
    return paid;
}

// What was paid in cash less the change, with the rounding to the coin undone: the candidates of the total,
// the sign of the rounding as printed first.
QStringList cash_totals(const QStringList& lines) {
    QStringList cash = payments(lines);
    for (const QString& card : card_payments(lines))
        cash.removeOne(card);
    QStringList totals;
    for (const Decimal& adjustment : rounding_adjustments(lines))
        for (const QString& amount : cash)
            totals.append((money(amount) - adjustment).to_qstring());
    totals.removeDuplicates();
    return totals;
}

// The total, checked against the rest of the receipt. When the readings contradict each other (the two
// readings find different totals under labels as strong, or a rounded total lies further from the total it
// rounds than any rounding goes), the recognizer has misread a digit in one of them. Then the amount printed
// on the most lines of both readings stands, among the contradicting totals and what a card paid; on a tie
// the chosen one stays. Before the count come what the receipt's arithmetic confirms: what was paid (by
// card, or in cash less the change, less a rounding to the coin: "Summa kokku 25,77", "Ümardus -0,02",
// "Sularaha 60,00", "Tagasi 34,25"), and a VAT read beside its rate that the rate gives on it.
QString corroborated_total(const Candidate* chosen, const Amounts& found, const QString& second_total,
                           const Amounts& second_found, const QStringList& lines,
                           const QStringList& second_lines, const QSet<QString>& printed) {
    const std::vector<Candidate>& totals = found.totals;
    if (!chosen) return second_total;
    QStringList rivals;
    // The second reading contradicts only with a label as strong: a weaker one is another line.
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

    const QStringList paid = cash_totals(lines) + cash_totals(second_lines);
    // A VAT read with the net printed beside it confirms their sum ("Kokku KM-ta 37,79", "KM kokku 5,71",
    // "Arve summa 43,50").
    const auto net_printed = [&](const Decimal& amount) {
        for (const Amounts* reading : {&found, &second_found})
            for (const VatCandidate& vat : reading->vats) {
                const Decimal tax = money(vat.value);
                if (vat.guessed || tax.is_negative() || tax.is_zero() || tax >= amount) continue;
                if (printed.contains((amount - tax).to_qstring())) return true;
            }
        return false;
    };
    // The sum of the amount tipped on and the tip ("Summa 36.28", "Jootraha 1.27", "EUR 37.55").
    static const RX tip_line = rx(R"(^(?:jootraha|tip|tips|gratuity|trinkgeld)\b)");
    QStringList tipped;
    for (const QStringList* reading : {&lines, &second_lines})
        for (qsizetype i = 1; i < reading->size(); ++i)
            if (const QStringList tip = amounts((*reading)[i]);
                has(tip_line, (*reading)[i]) && !tip.isEmpty())
                if (const QStringList above = amounts((*reading)[i - 1]); !above.isEmpty())
                    tipped.append((money(above.last()) + money(tip.last())).to_qstring());
    // What was paid, a printed net and VAT, a tip, and the VAT of a receipt of one rate, which that rate
    // gives on the total.
    const auto arithmetic = [&](const QString& value) {
        const Decimal amount = money(value);
        int found_by =
            (paid.contains(value) ? 1 : 0) + (net_printed(amount) ? 1 : 0) + (tipped.contains(value) ? 1 : 0);
        for (const Amounts* reading : {&found, &second_found}) {
            QStringList rates = reading->rates;
            rates.removeDuplicates();
            if (rates.size() != 1) continue;
            for (const VatCandidate& vat : reading->vats) {
                const auto rate = rate_value(vat.rate);
                if (vat.guessed || !rate || rate->is_zero() || vat.rate != rates.front()) continue;
                if (money(vat.value) == vat_in_gross(amount, *rate)) return found_by + 1;
            }
        }
        return found_by;
    };
    // What the arithmetic confirms outweighs any count of lines.
    const auto score = [&](const QString& value) {
        int count = 0;
        for (const QStringList* reading : {&lines, &second_lines})
            for (const QString& line : *reading)
                count += amounts(line).contains(value) ? 1 : 0;
        return count + 100 * arithmetic(value);
    };
    QString best = chosen->value;
    int best_count = score(best);
    for (const QString& rival : rivals)
        if (const int count = score(rival); count > best_count) {
            best = rival;
            best_count = count;
        }
    return best;
}

// The total, confirmed by the rest of the receipt. A total that nothing else on the receipt confirms gives
// way to a confirmed one that it cannot be: an amount less than a third of it (rounding, change, tax or a
// cent taken for the total), or the same amount with a digit too many or too few ("464.70" for "64.70",
// "725.44" for "25.45"). An amount is confirmed by being printed on two lines of one reading or in both
// readings, by what was paid, or by a printed net and a VAT that add up to it. With no total at all, what a
// card paid is the total when it is one amount.
QString confirmed_total(const QString& total, const Amounts& first, const Amounts& second,
                        const QStringList& lines, const QStringList& second_lines,
                        const QSet<QString>& printed) {
    QStringList paid =
        payments(lines) + payments(second_lines) + cash_totals(lines) + cash_totals(second_lines);
    paid.removeDuplicates();
    if (total.isEmpty()) {
        // Only a card line prints the amount itself; cash less change rests on two readings.
        QStringList carded = card_payments(lines, true) + card_payments(second_lines, true);
        carded.removeDuplicates();
        if (carded.size() == 1) return carded.front();
        // Cash less the change, with the rounding to the coin undone ("Ümardus -0,02", "Sularaha 80,00",
        // "Vahetusraha 43,55" under a total whose label was misread, "OKKU (EUR) 36,47"), where printed.
        for (const QStringList* reading : {&lines, &second_lines})
            for (const QString& total_paid : cash_totals(*reading))
                if (printed.contains(total_paid)) return total_paid;
        // A receipt whose total line was lost: its subtotal is the total when what was paid, or a VAT that
        // a printed rate gives as included in it, says so (no tax, service or discount comes after it).
        for (const Amounts* reading : {&first, &second})
            for (auto it = reading->subtotals.rbegin(); it != reading->subtotals.rend(); ++it) {
                if (paid.contains(*it)) return *it;
                const Decimal amount = money(*it);
                for (const Amounts* other : {&first, &second})
                    for (const VatCandidate& vat : other->vats)
                        if (!vat.guessed)
                            for (const QString& rate :
                                 vat.rate.isEmpty() ? other->rates : QStringList{vat.rate})
                                if (const auto r = rate_value(rate);
                                    r && !r->is_zero() && money(vat.value) == vat_in_gross(amount, *r))
                                    return *it;
            }
        return {};
    }

    // What was paid in cash names the total among the labelled amounts where the one taken is not it: a
    // tax table's gross leaves out a deposit ("Pant 0,40") that the sum paid holds ("Tasutud 107,98",
    // "Ümardus 0,02", "Sularaha 110,00", "Tagastus 2,00").
    if (const QStringList cash = cash_totals(lines) + cash_totals(second_lines);
        !cash.isEmpty() && !cash.contains(total))
        for (const QString& value : cash)
            for (const Amounts* reading : {&first, &second})
                for (const Candidate& candidate : reading->totals)
                    if (candidate.value == value) return value;

    // Printed on two lines of one reading, or read alike by both readings.
    const auto support = [&](const QString& value) {
        int found = 0, readings = 0;
        for (const QStringList* reading : {&lines, &second_lines}) {
            int count = 0;
            for (const QString& line : *reading)
                count += amounts(line).contains(value) ? 1 : 0;
            readings += count > 0 ? 1 : 0;
            if (count >= 2) {
                ++found;
                break;
            }
        }
        if (found == 0 && readings == 2) ++found;
        if (paid.contains(value)) ++found;
        const Decimal amount = money(value);
        for (const Amounts* reading : {&first, &second})
            for (const VatCandidate& vat : reading->vats) {
                const Decimal tax = money(vat.value);
                if (vat.guessed || tax.is_negative() || tax.is_zero() || tax >= amount) continue;
                if (printed.contains((amount - tax).to_qstring())) return found + 1;
            }
        return found;
    };
    if (support(total) > 0) return total;

    // Edit distance of two digit strings.
    const auto distance = [](const QString& a, const QString& b) {
        std::vector<int> row(size_t(b.size()) + 1);
        for (size_t j = 0; j < row.size(); ++j)
            row[j] = int(j);
        for (qsizetype i = 1; i <= a.size(); ++i) {
            int diagonal = row[0];
            row[0] = int(i);
            for (qsizetype j = 1; j <= b.size(); ++j) {
                const int above = row[size_t(j)];
                row[size_t(j)] =
                    std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row.back();
    };
    QStringList rivals = paid;
    for (const Amounts* reading : {&first, &second})
        for (const Candidate& candidate : reading->totals)
            rivals.append(candidate.value);
    rivals.removeDuplicates();
    const Decimal amount = money(total);
    QString best;
    int best_support = 0;
    for (const QString& rival : rivals) {
        if (rival == total) continue;
        const Decimal other = money(rival);
        QString digits = total, other_digits = rival;
        digits.remove('.');
        other_digits.remove('.');
        const bool small = amount * Decimal(3) < other;
        // A digit more or less, and at most one other misread; or one digit of the euros misread ("49.77"
        // for "19.77"): not a tax, a discount or a rounding apart.
        const bool euro_misread = digits.size() == other_digits.size() &&
                                  digits.right(2) == other_digits.right(2) &&
                                  distance(digits, other_digits) == 1;
        const bool slip = euro_misread || (std::abs(other_digits.size() - digits.size()) == 1 &&
                                           distance(digits, other_digits) <= 2);
        if (!small && !slip) continue;
        if (const int found = support(rival); found > best_support) {
            best = rival;
            best_support = found;
        }
    }
    return best.isEmpty() ? total : best;
}

}  // namespace

AmountReading read_amounts(const QStringList& lines, const QStringList& second_lines,
                           const QString& second_total) {
    Amounts found, second_found;
    line_candidates(lines, found);
    table_candidates(lines, found);
    column_candidates(lines, found);
    line_candidates(second_lines, second_found);
    table_candidates(second_lines, second_found);
    column_candidates(second_lines, second_found);
    QSet<QString> printed;
    for (const QStringList* reading : {&lines, &second_lines})
        for (const QString& line : *reading)
            for (const QString& amount : amounts(line))
                printed.insert(amount);
    AmountReading result;
    result.total = corroborated_total(best_total(found.totals), found, second_total, second_found, lines,
                                      second_lines, printed);
    result.total = confirmed_total(result.total, found, second_found, lines, second_lines, printed);
    const VatChoice vat = choose_vat(found, second_found, result.total, printed);
    result.vat = vat.value;
    result.vat_note = vat.note;
    return result;
}

}  // namespace pellory::rules

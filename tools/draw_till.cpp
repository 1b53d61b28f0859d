// Till receipts, Estonian and English: the shop's heading, goods with multi-buys, discounts and deposits, the
// total labelled in many ways, payment by card (with or without the card's digits, or a terminal's block) or
// in cash with rounding and change, loyalty-card lines, and the VAT block in one of many layouts.

#include <algorithm>
#include <cstdlib>

#include "draw_compose.h"

namespace pellory::cli::draw {

namespace {

// The VAT block of a till receipt in one of the many printed layouts. `letters` names the rates A, B.
void vat_block(std::vector<Row>& rows, Dice& dice, const std::vector<Tax>& tax, const Style& money,
               bool english, bool letters, long long total) {
    const auto m = [&](long long c) { return amount(c, money); };
    const QString word =
        english ? dice.word({"VAT", "VAT", "Tax"}) : dice.word({"KM", "KM", "Käibemaks", "km"});
    long long vat_sum = 0, net_sum = 0;
    for (const Tax& t : tax)
        vat_sum += t.vat, net_sum += t.net;
    // tables are the commonest on tills, so they come up more often
    const int layout = letters
                           ? dice.pick(std::vector<int>{6, 6, 2, 7})
                           : dice.pick(std::vector<int>{0, 1, 2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    const auto pct = [](const Tax& t) { return QString::number(t.rate) + '%'; };
    switch (layout) {
        case 0:  // "KM 22% 5,16"
            for (const Tax& t : tax)
                rows.push_back(lr(word + ' ' + pct(t), m(t.vat)));
            break;
        case 1:  // the rate's net, then its VAT
            for (const Tax& t : tax)
                rows.push_back(lr(word + ' ' + pct(t) + "  " + m(t.net), m(t.vat)));
            break;
        case 2:  // a table of rate, net, VAT, gross
        case 7: {
            const bool gross_first = layout == 7;
            // the column heads as different tills print them: rate, net, VAT, gross (or gross first)
            const std::vector<std::vector<const char*>> heads =
                english
                    ? std::vector<std::vector<const char*>>{{"VAT%", "Net", "VAT", "Total"},
                                                            {"Rate", "Excl.", "VAT", "Incl."},
                                                            {"VAT %", "Net", "VAT", "Gross"}}
                    : std::vector<std::vector<const char*>>{{"KM%", "Neto", "KM", "Kokku"},
                                                            {"KM%", "KM-ta", "KM", "KM-ga"},
                                                            {"Määr", "Neto", "KM", "Bruto"},
                                                            {"KM määr", "Maksustatav", "KM summa", "Kokku"},
                                                            {"Käibemaks", "Summa", "KM", "Kokku"}};
            std::vector<const char*> head = dice.pick(heads);
            if (letters) head[0] = english ? "Code" : "KM";
            if (gross_first) std::swap(head[1], head[3]);
            rows.push_back(table({{u(head[0]), 0},
                                  {u(head[1]), 0.45, true},
                                  {u(head[2]), 0.72, true},
                                  {u(head[3]), 1.0, true}}));
            for (size_t r = 0; r < tax.size(); ++r) {
                const Tax& t = tax[r];
                const QString code = letters ? QString(QChar('A' + int(r))) + ' ' + pct(t) : pct(t);
                rows.push_back(table({{code, 0},
                                      {m(gross_first ? t.gross : t.net), 0.45, true},
                                      {m(t.vat), 0.72, true},
                                      {m(gross_first ? t.net : t.gross), 1.0, true}}));
            }
            if (tax.size() > 1 && dice.chance(0.6))
                rows.push_back(table({{english ? "Total" : "Kokku", 0},
                                      {m(gross_first ? total : net_sum), 0.45, true},
                                      {m(vat_sum), 0.72, true},
                                      {m(gross_first ? net_sum : total), 1.0, true}}));
            break;
        }
        case 3:  // "sh KM 22% 5,16" under the total
            for (const Tax& t : tax)
                rows.push_back(lr((english ? QStringLiteral("incl. VAT ")
                                           : dice.word({"sh KM ", "sh käibemaks ", "s.h. KM "})) +
                                      pct(t),
                                  m(t.vat)));
            break;
        case 4:  // net, VAT per rate, gross
            rows.push_back(lr(english ? QStringLiteral("Total excl. VAT")
                                      : dice.word({"Summa KM-ta", "KM-ta summa", "Kokku KM-ta"}),
                              m(net_sum)));
            for (const Tax& t : tax)
                rows.push_back(lr(word + ' ' + pct(t), m(t.vat)));
            rows.push_back(
                lr(english ? QStringLiteral("Total incl. VAT") : QStringLiteral("Summa KM-ga"), m(total)));
            break;
        case 5:  // the taxable amount and the VAT total
            rows.push_back(
                lr(english ? QStringLiteral("Taxable amount") : QStringLiteral("Maksustatav käive"),
                   m(net_sum)));
            rows.push_back(lr(tax.size() > 1
                                  ? word + (english ? QStringLiteral(" total") : QStringLiteral(" kokku"))
                                  : word + ' ' + pct(tax[0]),
                              m(vat_sum)));
            break;
        case 6: {  // letter codes: "A 22% 23,45 5,16 28,61"
            rows.push_back(table({{english ? "Code" : "Kood", 0},
                                  {english ? "Rate" : "Määr", 0.18},
                                  {english ? "Net" : "Maksustatav", 0.62, true},
                                  {english ? "VAT" : "KM", 1.0, true}}));
            for (size_t r = 0; r < tax.size(); ++r)
                rows.push_back(table({{QString(QChar('A' + int(r))), 0},
                                      {pct(tax[r]), 0.18},
                                      {m(tax[r].net), 0.62, true},
                                      {m(tax[r].vat), 1.0, true}}));
            break;
        }
        case 8:  // "Käibemaks kokku: 5,16" without the rate
            for (const Tax& t : tax)
                rows.push_back(
                    lr(word + ' ' + pct(t) + (english ? " of " : " summalt ") + m(t.gross), m(t.vat)));
            if (tax.size() > 1) rows.push_back(lr(word + (english ? " total:" : " kokku:"), m(vat_sum)));
            break;
        case 9:  // "KM 22%" on one line, its amount on the next
            for (const Tax& t : tax) {
                rows.push_back(lr(word + ' ' + pct(t)));
                rows.push_back(lr({}, m(t.vat)));
            }
            break;
        case 11:  // "sh KM 22% = 5,16"
            for (const Tax& t : tax)
                rows.push_back(
                    lr((english ? QStringLiteral("incl. VAT ") : QStringLiteral("sh km ")) + pct(t) + " =",
                       m(t.vat)));
            break;
        case 12:  // net, VAT and gross on the rate's line, without heads
            for (const Tax& t : tax)
                rows.push_back(table({{word + ' ' + pct(t), 0},
                                      {m(t.net), 0.5, true},
                                      {m(t.vat), 0.75, true},
                                      {m(t.gross), 1.0, true}}));
            break;
        case 13:  // the rate before the word: "22% KM 5,16"
            for (const Tax& t : tax)
                rows.push_back(lr(pct(t) + ' ' + word, m(t.vat)));
            break;
        default:  // "KM (22%): 5,16"
            for (const Tax& t : tax)
                rows.push_back(lr(word + " (" + pct(t) + "):", m(t.vat)));
            break;
    }
}

QString total_label(Dice& dice, bool english) {
    return english ? dice.word({"TOTAL", "Total", "TOTAL EUR", "Amount due", "Grand total", "Total to pay",
                                "Total incl. VAT", "TOTAL:", "Balance due"})
                   : dice.word({"KOKKU", "Kokku EUR", "KOKKU:", "Summa", "SUMMA EUR", "Tasuda", "Tasutud",
                                "Maksta", "Kokku koos KM", "Maksmisele kuulub", "KOKKU (EUR)", "Kokku",
                                "Summa kokku"});
}

// The total as printed: on one line or the label above the amount, with "EUR" or "€" beside it or not.
void total_rows(std::vector<Row>& rows, Dice& dice, const QString& label, long long total,
                const Style& money) {
    QString figure = amount(total, money);
    const int currency = dice.between(0, 4);
    if (currency == 1) figure += QStringLiteral(" EUR");
    if (currency == 2) figure += QStringLiteral(" €");
    if (currency == 3) figure = QStringLiteral("€") + figure;
    Row row = lr(label, figure, true);
    row.big = dice.chance(0.35);
    if (dice.chance(0.2)) {
        rows.push_back(lr(label, {}, true));
        row.left.clear();
        if (dice.chance(0.4)) row.left = figure, row.right.clear(), row.centred = true;
    }
    rows.push_back(row);
}

void item_rows(std::vector<Row>& rows, Dice& dice, const std::vector<Line>& lines, const Style& money,
               int columns, bool letters, bool english) {
    for (const Line& l : lines) {
        const QString code =
            letters && l.rate != NO_VAT ? QString(' ') + QChar('A' + int(l.rate)) : QString();
        const QString figure = amount(l.cents, money) + code;
        if (l.quantity > 1 && l.name != "Pant") {
            const QString times = dice.chance(0.5)
                                      ? QStringLiteral(" x ")
                                      : (english ? QStringLiteral(" pcs x ") : QStringLiteral(" tk x "));
            if (dice.chance(0.5)) {
                rows.push_back(lr(l.name));
                rows.push_back(
                    lr(QStringLiteral("   ") + QString::number(l.quantity) + times + amount(l.unit, money),
                       figure));
            } else {
                rows.push_back(
                    lr(l.name + "  " + QString::number(l.quantity) + times + amount(l.unit, money), figure));
            }
        } else if (l.name.size() + figure.size() + 2 > columns) {  // a long name wraps
            const int cut = l.name.lastIndexOf(' ', columns - 4);
            rows.push_back(lr(l.name.left(cut)));
            rows.push_back(lr(l.name.mid(cut + 1), figure));
        } else {
            rows.push_back(lr(l.name, figure));
        }
    }
}

}  // namespace

// A till receipt.
Document till(Dice& dice, const Trade& trade, const Day& day) {
    Document d;
    const bool english = dice.chance(0.28);
    d.truth.language = english ? "en" : "et";
    d.truth.layout = QStringLiteral("till");
    d.columns = dice.pick(std::vector<int>{32, 36, 40, 42, 48});
    const Style money{!english || dice.chance(0.3), false};
    const Seller s = seller_of(dice, trade, english);
    d.truth.seller = s.legal;
    d.truth.date = day.iso();
    const bool two_rates = !trade.reduced_et.empty() && dice.chance(0.65);
    std::vector<int> rates = {standard_rate(day)};
    if (two_rates) rates.push_back(reduced_rate(trade, day));
    const bool letters = dice.chance(0.25);
    const std::vector<Line> lines = goods(dice, trade, english, rates.size(), dice.between(1, 8), 3500);
    const std::vector<Tax> tax = taxes(lines, rates, false);
    long long total = 0, vat = 0;
    for (const Line& l : lines)
        total += l.cents;
    for (const Tax& t : tax)
        vat += t.vat;
    d.truth.total = plain(total);
    d.truth.vat = plain(vat);

    auto& rows = d.rows;
    // The heading: trading name, legal name, address, registry and VAT numbers in some order.
    if (s.legal != s.trading + " OÜ" && s.legal != s.trading + " AS")
        rows.push_back(centre(s.trading.toUpper(), true, true));
    rows.push_back(centre(s.legal, true, dice.chance(0.4)));
    rows.push_back(centre(s.address));
    if (dice.chance(0.4))
        rows.push_back(centre((english ? QStringLiteral("Tel ") : QStringLiteral("Tel. ")) + s.phone));
    const QString reg = english ? dice.word({"Reg. no ", "Reg code ", "Company code "})
                                : dice.word({"Reg. nr ", "Reg nr ", "Registrikood ", "Reg.kood: "});
    const QString kmkr = english ? dice.word({"VAT no ", "VAT reg. ", "KMKR "})
                                 : dice.word({"KMKR nr ", "KMKR ", "KMKR: ", "KM reg nr "});
    if (dice.chance(0.5)) {
        rows.push_back(centre(reg + s.reg + "  " + kmkr + s.kmkr));
    } else {
        rows.push_back(centre(reg + s.reg));
        rows.push_back(centre(kmkr + s.kmkr));
    }
    if (dice.chance(0.25)) rows.push_back(centre(s.web));
    rows.push_back(lr({}));

    const QString number = QString::number(dice.between(1, 9)) +
                           (dice.chance(0.3) ? QStringLiteral("-") : QString()) +
                           QString::number(dice.between(10000, 999999));
    const int number_form = dice.between(0, 5);
    const QString number_label =
        english ? dice.word({"Receipt no ", "Receipt ", "Receipt #", "Check no "})
                : std::vector<QString>{u("Tšekk nr "), u("Kviitung "), u("Kviitung nr. "),
                                       u("Arve nr "),  u("Tšekk: "),   u("Müügitšekk ")}[size_t(number_form)];
    d.truth.number = number;
    const int date_form = english ? dice.pick(std::vector<int>{0, 1, 3, 7, 2}) : dice.between(0, 8);
    const QString stamp =
        written(day, date_form) +
        (dice.chance(0.8)
             ? QStringLiteral(" ") + (dice.chance(0.15) && !english ? QStringLiteral("kell ") : QString()) +
                   clock(dice, dice.chance(0.4))
             : QString());
    const QString cashier =
        (english ? QStringLiteral("Cashier: ") : dice.word({"Kassiir: ", "Teenindaja: ", "Müüja "})) +
        dice.word(FIRST_NAMES);
    const bool date_on_top = dice.chance(0.6);
    if (dice.chance(0.5))
        rows.push_back(
            lr(number_label + number, (english ? "Till " : "Kassa ") + QString::number(dice.between(1, 9))));
    else
        rows.push_back(lr(number_label + number));
    if (date_on_top)
        rows.push_back(lr(stamp, dice.chance(0.5) ? cashier : QString()));
    else if (dice.chance(0.5))
        rows.push_back(lr(cashier));

    const bool loyal = dice.chance(0.32);
    const int loyalty_place = dice.between(0, 2);
    const QString loyalty = loyal ? loyalty_line(dice, english) : QString();
    d.truth.loyalty = loyal;
    if (loyal) d.truth.loyalty_digits = loyalty.right(4);
    if (loyal && loyalty_place == 0) rows.push_back(lr(loyalty));

    rows.push_back(rule(d.columns, dice));
    item_rows(rows, dice, lines, money, d.columns, letters, english);
    rows.push_back(rule(d.columns, dice));
    const bool discounted =
        std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.cents < 0; });
    if (discounted && dice.chance(0.5)) {
        long long before = 0;
        for (const Line& l : lines)
            before += std::max(0LL, l.cents);
        rows.push_back(
            lr(english ? QStringLiteral("Subtotal") : QStringLiteral("Vahesumma"), amount(before, money)));
        rows.push_back(lr(english ? QStringLiteral("Discounts") : QStringLiteral("Soodustused kokku"),
                          amount(total - before, money)));
    }
    const bool vat_first = dice.chance(0.3);
    if (vat_first) vat_block(rows, dice, tax, money, english, letters, total);
    QString total_words = total_label(dice, english);
    if (dice.chance(0.12)) {  // the count of goods beside the label
        const int pieces = int(lines.size());
        total_words +=
            english ? QStringLiteral(" (%1 items)").arg(pieces) : QStringLiteral(" (%1 toodet)").arg(pieces);
    }
    total_rows(rows, dice, total_words, total, money);
    if (loyal && loyalty_place == 1) rows.push_back(lr(loyalty));

    // Payment.
    const bool by_card = dice.chance(0.62);
    if (by_card) {
        const QString label =
            english ? dice.word({"Card", "Card payment", "Paid by card", "Bank card"})
                    : dice.word({"Makstud kaardiga", "Pangakaart", "Kaart", "Kaardimakse", "Maksekaart"});
        const int last = dice.between(1000, 9999);
        const int detail =
            dice.between(0, 9);  // 0-1: no digits; 2-6: digits under the payment; 7-9: a terminal block
        rows.push_back(lr(label, amount(total, money)));
        if (detail >= 2 && detail <= 6) {
            const QString pan = masked_pan(dice, last);
            rows.push_back(lr(dice.chance(0.4) ? card_brand(dice) + ' ' + pan : pan));
            d.truth.card = true;
            d.truth.card_digits = QString::number(last);
        } else if (detail >= 7) {
            rows.push_back(lr({}));
            rows.push_back(centre(english ? QStringLiteral("CARD PAYMENT")
                                          : dice.word({"KAARDIMAKSE", "MAKSE", "OST"})));
            rows.push_back(lr(QStringLiteral("Terminal"), QString::number(dice.between(10000000, 99999999))));
            rows.push_back(
                lr(card_brand(dice) + (dice.chance(0.5) ? QStringLiteral(" Contactless") : QString())));
            rows.push_back(lr(masked_pan(dice, last)));
            d.truth.card_digits = QString::number(last);
            rows.push_back(lr(english ? QStringLiteral("Auth code") : QStringLiteral("Autoriseerimiskood"),
                              QString::number(dice.between(100000, 999999))));
            rows.push_back(centre(english ? QStringLiteral("APPROVED")
                                          : dice.word({"KINNITATUD", "TEHING ÕNNESTUS", "APPROVED"})));
            d.truth.card = true;
        }
        // paid by card with no digits printed: card evidence is not scored
    } else {
        d.truth.card = false;
        long long due = total;
        if (!english && total % 5 != 0 && dice.chance(0.6)) {
            due = (total + 2) / 5 * 5;
            rows.push_back(lr(QStringLiteral("Ümardus"), amount(due - total, money)));
            rows.push_back(lr(QStringLiteral("Tasuda sularahas"), amount(due, money)));
        }
        const long long handed = (due / 500 + 1) * 500 * (dice.chance(0.5) ? 2 : 1);
        rows.push_back(
            lr(english ? QStringLiteral("Cash") : QStringLiteral("Sularaha"), amount(handed, money)));
        rows.push_back(
            lr(english ? QStringLiteral("Change") : dice.word({"Tagasi", "Tagastus", "Vahetusraha"}),
               amount(handed - due, money)));
    }
    if (loyal && loyalty_place == 2) rows.push_back(lr(loyalty));
    if (loyal && dice.chance(0.4))
        rows.push_back(lr(english ? QStringLiteral("Points earned") : QStringLiteral("Kogutud boonuspunkte"),
                          QString::number(dice.between(1, 80))));
    rows.push_back(lr({}));
    if (!vat_first) vat_block(rows, dice, tax, money, english, letters, total);
    rows.push_back(lr({}));
    if (!date_on_top) rows.push_back(lr(stamp, dice.chance(0.5) ? cashier : QString()));
    if (dice.chance(0.08))
        rows.push_back(
            lr((english ? QStringLiteral("Coupon valid until ") : QStringLiteral("Kupong kehtib kuni ")) +
               written(day.plus(dice.between(14, 60)), 0)));
    rows.push_back(centre(
        english ? dice.word({"Thank you!", "Thank you for shopping", "Welcome back!", "Have a nice day"})
                : dice.word({"Aitäh!", "Aitäh ostu eest!", "Tere tulemast tagasi!", "Ootame Teid jälle!",
                             "Head päeva!", "AITÄH JA HEAD PÄEVA"})));
    if (dice.chance(0.4))
        rows.push_back(centre(english ? dice.word({"Fresh every day", "Exchange within 14 days with receipt"})
                                      : dice.word({"Värske iga päev", "Kaup vahetatakse 14 päeva jooksul",
                                                   "Sinu lähim pood"})));
    return d;
}

}  // namespace pellory::cli::draw

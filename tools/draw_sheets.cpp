// Card-terminal slips and A4 invoices of shops and hotels.

#include <algorithm>

#include "draw_compose.h"

namespace pellory::cli::draw {

// A card-terminal slip: merchant block, terminal data, the amount and the masked card, approval.
Document slip(Dice& dice, const Trade& trade, const Day& day) {
    Document d;
    const bool english = dice.chance(0.35);
    d.truth.language = english ? "en" : "et";
    d.truth.layout = QStringLiteral("slip");
    d.truth.kind = QStringLiteral("card");
    d.columns = dice.pick(std::vector<int>{24, 28, 32, 32, 36});
    const Style money{!english && dice.chance(0.6), false};
    const Seller s = seller_of(dice, trade, english);
    d.truth.date = day.iso();
    d.truth.card = true;
    auto& rows = d.rows;
    rows.push_back(centre(s.trading.toUpper(), true));
    if (dice.chance(0.35)) {
        rows.push_back(centre(s.legal));
        d.truth.seller = s.legal;
    }
    rows.push_back(centre(s.address));
    rows.push_back(lr({}));
    const QString terminal = QString::number(dice.between(10000000, 99999999));
    switch (dice.between(0, 2)) {
        case 0:
            rows.push_back(lr(QStringLiteral("Terminal ID"), terminal));
            break;
        case 1:
            rows.push_back(lr(QStringLiteral("TID: ") + terminal));
            break;
        default:
            rows.push_back(lr(QStringLiteral("Terminal ") + terminal,
                              QStringLiteral("MID ") + QString::number(dice.between(100000, 999999))));
    }
    const int date_form = dice.pick(std::vector<int>{0, 1, 2, 3, 2});
    const QString time = clock(dice, dice.chance(0.5));
    if (dice.chance(0.4)) {
        rows.push_back(
            lr((english ? QStringLiteral("DATE ") : QStringLiteral("KUUPÄEV ")) + written(day, date_form)));
        rows.push_back(lr((english ? QStringLiteral("TIME ") : QStringLiteral("KELL ")) + time));
    } else {
        rows.push_back(lr(written(day, date_form), time));
    }
    if (dice.chance(0.5))
        rows.push_back(lr(english ? QStringLiteral("Receipt ") : QStringLiteral("Tšekk "),
                          QString::number(dice.between(1000, 99999))));
    rows.push_back(lr({}));
    rows.push_back(centre(english ? dice.word({"SALE", "PURCHASE", "CONTACTLESS SALE"})
                                  : dice.word({"OST", "MAKSE", "KAARDIMAKSE", "VIIPEMAKSE", "OST / SALE"}),
                          true));
    const QString brand = card_brand(dice);
    const QString pan = masked_pan(dice, dice.between(1000, 9999));
    d.truth.card_digits = pan.right(4);
    switch (dice.between(0, 2)) {
        case 0:
            rows.push_back(lr(brand));
            rows.push_back(lr(pan));
            break;
        case 1:
            rows.push_back(lr(brand, pan.right(4).prepend(QStringLiteral("****"))));
            break;
        default:  // the digits alone after the word
            rows.push_back(lr((english ? QStringLiteral("Card ") : QStringLiteral("Kaart ")) +
                              (dice.chance(0.3) ? d.truth.card_digits : pan)));
    }
    if (dice.chance(0.5))
        rows.push_back(lr(QStringLiteral("AID"),
                          QStringLiteral("A00000000") + QString::number(dice.between(31010, 41010))));
    long long total = dice.between(150, 15000);
    const QString cur = dice.chance(0.5) ? QStringLiteral("EUR") : QStringLiteral("€");
    const bool tip = dice.chance(0.1);
    if (tip) {
        const long long extra = dice.between(50, 300);
        rows.push_back(
            lr(english ? QStringLiteral("Amount") : QStringLiteral("Summa"), amount(total, money)));
        rows.push_back(
            lr(english ? QStringLiteral("Tip") : QStringLiteral("Jootraha"), amount(extra, money)));
        total += extra;
    }
    const QString label = english ? dice.word({"Amount", "AMOUNT", "Total", "TOTAL"})
                                  : dice.word({"SUMMA", "Summa", "KOKKU", "Summa kokku"});
    switch (dice.between(0, 4)) {
        case 0:
            rows.push_back(lr(label + ' ' + cur, amount(total, money), true));
            break;
        case 4:  // the amount on the transaction's own line: "OST EUR 12,50"
            rows.push_back(lr((english ? QStringLiteral("SALE ") : dice.word({"OST ", "MAKSE "})) + cur,
                              amount(total, money), true));
            break;
        case 1:
            rows.push_back(lr(label, amount(total, money) + ' ' + cur, true));
            break;
        case 2:
            rows.push_back(lr(label + ':'));
            rows.push_back(centre(cur + ' ' + amount(total, money), true, true));
            break;
        default:
            rows.push_back(lr(cur + ' ' + amount(total, money), {}, true));
            rows.back().big = true;
    }
    d.truth.total = plain(total);
    rows.push_back(lr({}));
    rows.push_back(lr(english ? QStringLiteral("Auth code")
                              : dice.word({"Autoriseerimiskood", "Autoris. kood", "Kinnituskood"}),
                      QString::number(dice.between(100000, 999999))));
    if (dice.chance(0.5))
        rows.push_back(lr(QStringLiteral("RRN"), QString::number(dice.between(100000000, 999999999))));
    if (dice.chance(0.4))
        rows.push_back(lr(QStringLiteral("STAN ") + QString::number(dice.between(1000, 9999)),
                          QStringLiteral("ARC 00")));
    rows.push_back(centre(
        english ? QStringLiteral("APPROVED") : dice.word({"KINNITATUD", "TEHING ÕNNESTUS", "HEAKS KIIDETUD"}),
        true));
    if (dice.chance(0.4))
        rows.push_back(
            centre(english ? QStringLiteral("PIN VERIFIED") : QStringLiteral("PIN-kood kontrollitud")));
    rows.push_back(centre(english
                              ? dice.word({"CARDHOLDER COPY", "Customer copy"})
                              : dice.word({"Kliendi koopia", "KAARDIOMANIKU KOOPIA", "Ostja eksemplar"})));
    if (dice.chance(0.3))
        rows.push_back(
            centre(english ? QStringLiteral("Keep this receipt") : QStringLiteral("Säilitage tšekk")));
    return d;
}

// An A4 invoice of a shop or a hotel: seller block, number and dates, buyer, a table of lines, the VAT
// summary, payment.
Document sheet(Dice& dice, const Trade& trade, const Day& day) {
    Document d;
    d.sheet = true;
    d.columns = 84;
    const bool hotel = trade.accommodation;
    const bool english = dice.chance(0.3);
    d.truth.language = english ? "en" : "et";
    d.truth.layout = hotel ? QStringLiteral("hotel") : QStringLiteral("invoice");
    const Style money{!english || dice.chance(0.3), dice.chance(0.5)};
    const auto m = [&](long long c) { return amount(c, money); };
    const Seller s = seller_of(dice, trade, english);
    d.truth.seller = s.legal;
    d.truth.date = day.iso();
    std::vector<int> rates = {standard_rate(day)};
    if (hotel || (!trade.reduced_et.empty() && dice.chance(0.4))) rates.push_back(reduced_rate(trade, day));
    const bool net_prices = !hotel && dice.chance(0.5);
    std::vector<Line> lines;
    if (hotel) {
        const int stay = dice.between(1, 4);
        const long long rate_night = dice.between(45, 160) * 100 + dice.pick(std::vector<int>{0, 0, 50, 90});
        Line room{english ? dice.word(trade.reduced_en)
                          : dice.word({"Majutus", "Majutus standardtuba", "Majutus kahene tuba"}),
                  rate_night * stay, 1, stay, rate_night};
        lines.push_back(room);
        if (dice.chance(0.5))
            lines.push_back({english ? QStringLiteral("Breakfast") : QStringLiteral("Hommikusöök"),
                             1200LL * stay, 1, stay, 1200});
        for (int k = dice.between(0, 3); k > 0; --k) {
            const long long price = dice.between(300, 4500);
            lines.push_back(
                {english ? dice.word(trade.standard_en) : dice.word(trade.standard_et), price, 0, 1, price});
        }
        if (std::none_of(lines.begin(), lines.end(), [](const Line& l) { return l.rate == 0; }))
            lines.push_back(
                {english ? QStringLiteral("Parking") : QStringLiteral("Parkimine"), 1000, 0, 1, 1000});
    } else {
        lines = goods(dice, trade, english, rates.size(), dice.between(1, 6), 18000);
    }
    const std::vector<Tax> tax = taxes(lines, rates, net_prices);
    long long total = 0, vat = 0, net = 0;
    for (const Tax& t : tax)
        total += t.gross, vat += t.vat, net += t.net;
    for (const Line& l : lines)
        if (l.rate == NO_VAT) total += l.cents;
    d.truth.total = plain(total);
    d.truth.vat = plain(vat);
    const QString number = dice.pick(std::vector<QString>{
        QString::number(day.year) + '-' + QString::number(dice.between(100, 9999)).rightJustified(4, '0'),
        QStringLiteral("INV-") + QString::number(dice.between(1000, 99999)),
        QString::number(dice.between(1000, 999999)),
        QStringLiteral("A") + QString::number(dice.between(10000, 99999))});
    d.truth.number = number;

    auto& rows = d.rows;
    const int date_form =
        english ? dice.pick(std::vector<int>{0, 1, 3, 7}) : dice.pick(std::vector<int>{0, 0, 1, 4, 6});
    const Day due = day.plus(dice.pick(std::vector<int>{7, 14, 10}));
    const QString title =
        hotel ? (english ? QStringLiteral("INVOICE") : dice.word({"ARVE", "MAJUTUSARVE", "ARVE-SAATELEHT"}))
              : (english ? QStringLiteral("INVOICE") : dice.word({"ARVE", "MÜÜGIARVE", "ARVE"}));
    Row head = lr(s.legal, title, true);
    head.big = true;
    rows.push_back(head);
    rows.push_back(lr(s.address, (english ? QStringLiteral("Invoice no ")
                                          : dice.word({"Arve nr ", "Arve nr. ", "Number "})) +
                                     number));
    rows.push_back(
        lr((english ? QStringLiteral("Reg. code ") : QStringLiteral("Registrikood ")) + s.reg,
           (english ? QStringLiteral("Date ") : dice.word({"Kuupäev ", "Arve kuupäev ", "Kuupäev: "})) +
               written(day, date_form)));
    rows.push_back(lr((english ? QStringLiteral("VAT no ") : QStringLiteral("KMKR nr ")) + s.kmkr,
                      (english ? dice.word({"Due date ", "Payment due "})
                               : dice.word({"Maksetähtaeg ", "Tasuda hiljemalt "})) +
                          written(due, date_form)));
    rows.push_back(lr(QStringLiteral("Tel ") + s.phone,
                      (english ? QStringLiteral("Reference ") : QStringLiteral("Viitenumber ")) +
                          QString::number(dice.between(10000, 999999))));
    rows.push_back(lr({}));
    const QString buyer = person(dice);
    rows.push_back(
        lr((english ? QStringLiteral("Bill to: ") : dice.word({"Ostja: ", "Maksja: ", "Klient: "})) + buyer));
    rows.push_back(
        lr(dice.word(STREETS) + ' ' + QString::number(dice.between(1, 80)) + ", " + dice.word(TOWNS)));
    if (hotel) {
        rows.push_back(lr({}));
        const int stay = lines.front().quantity;
        Day in = day;
        in.day = std::max(1, day.day - stay);
        rows.push_back(lr((english ? QStringLiteral("Guest: ") : QStringLiteral("Külaline: ")) + buyer,
                          (english ? QStringLiteral("Room ") : QStringLiteral("Tuba ")) +
                              QString::number(dice.between(101, 520))));
        rows.push_back(
            lr((english ? QStringLiteral("Arrival ") : QStringLiteral("Saabumine ")) + written(in, date_form),
               (english ? QStringLiteral("Departure ") : QStringLiteral("Lahkumine ")) +
                   written(day, date_form)));
    }
    rows.push_back(lr({}));
    const bool rate_column = dice.chance(0.7);
    rows.push_back(table({{english ? "Description" : "Nimetus", 0},
                          {english ? "Qty" : "Kogus", 0.52, true},
                          {english ? "Price" : "Hind", 0.66, true},
                          {rate_column ? (english ? "VAT %" : "KM %") : "", 0.78, true},
                          {english ? "Amount" : "Summa", 1.0, true}},
                         true));
    rows.push_back(rule(d.columns, dice));
    for (const Line& l : lines) {
        const QString pct = l.rate == NO_VAT ? QStringLiteral("-") : QString::number(rates[l.rate]) + '%';
        rows.push_back(table({{l.name, 0},
                              {QString::number(l.quantity), 0.52, true},
                              {m(l.unit ? l.unit : l.cents), 0.66, true},
                              {rate_column ? pct : QString(), 0.78, true},
                              {m(l.cents), 1.0, true}}));
    }
    rows.push_back(rule(d.columns, dice));
    const auto summary = [&](const QString& label, long long c, bool strong = false) {
        rows.push_back(table({{label, 0.55}, {m(c), 1.0, true}}, strong));
    };
    if (dice.chance(0.5) || tax.size() > 1) {  // a VAT table: rate, net, VAT, gross
        rows.push_back(table({{english ? "VAT rate" : "KM määr", 0.3},
                              {english ? "Net" : "Maksustatav", 0.6, true},
                              {english ? "VAT" : "Käibemaks", 0.8, true},
                              {english ? "Gross" : "Kokku", 1.0, true}}));
        for (const Tax& t : tax)
            rows.push_back(table({{QString::number(t.rate) + '%', 0.3},
                                  {m(t.net), 0.6, true},
                                  {m(t.vat), 0.8, true},
                                  {m(t.gross), 1.0, true}}));
        rows.push_back(lr({}));
        summary(english ? QStringLiteral("Total excl. VAT") : dice.word({"Summa KM-ta", "Kokku KM-ta"}), net);
        summary(
            english ? QStringLiteral("VAT total") : dice.word({"Käibemaks kokku", "KM kokku", "Käibemaks"}),
            vat);
    } else {
        summary(english ? QStringLiteral("Subtotal") : dice.word({"Summa KM-ta", "Summa käibemaksuta"}), net);
        summary((english ? QStringLiteral("VAT ") : dice.word({"Käibemaks ", "KM "})) +
                    QString::number(tax[0].rate) + '%',
                vat);
    }
    summary(english ? dice.word({"Total", "Total EUR", "Grand total", "Amount due"})
                    : dice.word({"Kokku", "Summa KM-ga", "Kokku EUR", "Tasuda", "Arve summa"}),
            total, true);
    rows.push_back(lr({}));
    if (dice.chance(hotel ? 0.7 : 0.45)) {
        const QString pan = masked_pan(dice, dice.between(1000, 9999));
        d.truth.card_digits = pan.right(4);
        rows.push_back(lr((english ? QStringLiteral("Paid by card ") : QStringLiteral("Makstud kaardiga ")) +
                          card_brand(dice) + ' ' + pan));
        d.truth.card = true;
        if (dice.chance(0.5)) {  // paid in full: what is left to pay is nothing
            summary(english ? QStringLiteral("Paid") : QStringLiteral("Tasutud"), total);
            summary(english ? QStringLiteral("Balance due") : dice.word({"Tasuda", "Tasumisele kuulub"}), 0);
        }
    } else {
        rows.push_back(
            lr((english ? QStringLiteral("Please pay by ") : QStringLiteral("Palume tasuda hiljemalt ")) +
               written(due, date_form)));
        rows.push_back(lr(QStringLiteral("IBAN EE") + QString::number(dice.between(10, 99)) +
                          QStringLiteral(" 2200 ") + QString::number(dice.between(1000, 9999)) + ' ' +
                          QString::number(dice.between(1000, 9999))));
        d.truth.card = false;
    }
    rows.push_back(lr({}));
    rows.push_back(centre(s.legal + "  |  " + s.address + "  |  " + s.web));
    if (dice.chance(0.5))
        rows.push_back(centre(english ? QStringLiteral("Thank you for your business")
                                      : QStringLiteral("Täname, et valisite meid!")));
    return d;
}

}  // namespace pellory::cli::draw

// The documents of the drawn set: Estonian and English till receipts, card-terminal slips, and shop and hotel
// invoices on A4, each composed as printed rows together with what a reader should find on it. All money is
// whole cents; VAT is worked out per rate from the gross of the goods at that rate (tills) or from the net
// (invoices that list net prices), rounded half up, as tills and invoicing programs print it.

#include <algorithm>
#include <cstdlib>

#include "draw.h"

namespace pellory::cli::draw {

namespace {

using Words = std::vector<const char*>;

QString u(const char* text) {
    return QString::fromUtf8(text);
}

QString two(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QChar('0'));
}

// How a document writes amounts: decimal comma or point, thousands grouped by a blank.
struct Style {
    bool comma = true;
    bool group = false;
};

QString amount(long long cents, const Style& style) {
    const long long whole = std::llabs(cents) / 100, part = std::llabs(cents) % 100;
    QString digits = QString::number(whole);
    if (style.group && digits.size() > 3) digits.insert(digits.size() - 3, ' ');
    return (cents < 0 ? QStringLiteral("-") : QString()) + digits + (style.comma ? ',' : '.') + two(int(part));
}

QString plain(long long cents) {
    return amount(cents, Style{false, false});
}

long long vat_in_gross(long long gross, int rate) {
    return (gross * rate * 2 + (100 + rate)) / (2 * (100 + rate));
}

long long vat_on_net(long long net, int rate) {
    return (net * rate * 2 + 100) / 200;
}

struct Day {
    int year, month, day;
    QString iso() const { return QStringLiteral("%1-%2-%3").arg(year).arg(two(month), two(day)); }
    bool before(int y, int m) const { return year < y || (year == y && month < m); }
    Day plus(int days) const {
        Day d = *this;
        d.day += days;
        while (d.day > 28) {  // a drawn month has 28 days, so every drawn date is a real one
            d.day -= 28;
            if (++d.month > 12) d.month = 1, ++d.year;
        }
        return d;
    }
};

const Words MONTHS_ET = {"jaan", "veebr", "märts", "apr", "mai", "juuni", "juuli", "aug", "sept", "okt", "nov", "dets"};
const Words MONTHS_EN = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A date as tills, terminals and invoices print it.
QString written(const Day& d, int form) {
    switch (form) {
        case 0: return QStringLiteral("%1.%2.%3").arg(two(d.day), two(d.month)).arg(d.year);
        case 1: return d.iso();
        case 2: return QStringLiteral("%1.%2.%3").arg(two(d.day), two(d.month), two(d.year % 100));
        case 3: return QStringLiteral("%1/%2/%3").arg(two(d.day), two(d.month)).arg(d.year);
        case 4: return QStringLiteral("%1. %2 %3").arg(d.day).arg(u(MONTHS_ET[size_t(d.month - 1)])).arg(d.year);
        case 5: return QStringLiteral("%1-%2-%3").arg(two(d.day), two(d.month)).arg(d.year);
        case 6: return QStringLiteral("%1.%2.%3").arg(d.day).arg(d.month).arg(d.year);
        case 7: return QStringLiteral("%1 %2 %3").arg(d.day).arg(u(MONTHS_EN[size_t(d.month - 1)])).arg(d.year);
        default: return QStringLiteral("%1.%2.%3").arg(d.year).arg(two(d.month), two(d.day));
    }
}

QString clock(Dice& dice, bool seconds) {
    const QString hm = QStringLiteral("%1:%2").arg(two(dice.between(7, 22)), two(dice.between(0, 59)));
    return seconds ? hm + ':' + two(dice.between(0, 59)) : hm;
}

const Words STEMS = {"Põhja", "Lõuna", "Kesk",  "Mere",  "Metsa", "Kivi",  "Tamme", "Kase",  "Vana",  "Järve",
                     "Päikese", "Linna", "Küla", "Saare", "Rannu", "Männi", "Kuuse", "Sõbra", "Õie",   "Hõbe",
                     "Kalda", "Nõmme", "Raba",  "Sepa",  "Veski", "Kaevu", "Silla", "Lepa",  "Pihlaka", "Ojaääre"};
const Words STEMS_EN = {"Northwind", "Amber Lane", "Silver Birch", "Old Mill", "Harbour Light",
                        "Green Meadow", "Blue Lagoon", "Stone Bridge", "Red Pine", "Baltic Gate"};
const Words STREETS = {"Pärnu mnt", "Riia", "Rüütli", "Narva mnt", "Tartu mnt", "Lossi", "Jõe", "Kalda tee",
                       "Tööstuse", "Vabaduse pst", "Akadeemia tee", "Männi", "Kesk", "Turu", "Sadama"};
const Words TOWNS = {"Tallinn", "Tartu", "Pärnu", "Viljandi", "Rakvere", "Haapsalu", "Kuressaare", "Narva",
                     "Võru", "Paide"};
const Words FIRST_NAMES = {"Mari", "Kadri", "Liis", "Tiina", "Anu", "Jaan", "Peeter", "Andres", "Marko",
                           "Kristi", "Helen", "Rein", "Urmas", "Katrin", "Siim"};
const Words LAST_NAMES = {"Kask", "Lepik", "Saar", "Kuusk", "Mägi", "Rebane", "Põld", "Ilves", "Lõhmus",
                          "Järv", "Sepp", "Vaher", "Kull", "Org"};

// A kind of shop: its words, and the goods it sells at the standard rate and at a reduced one.
struct Trade {
    const char *et, *en;
    Words standard_et, standard_en, reduced_et, reduced_en;
    bool accommodation;  // the reduced goods are lodging (13 %, before 2025 9 %)
};

const std::vector<Trade> TRADES = {
    {"Toidukaubad", "Market",
     {"Piim 2,5% 1l", "Leib Rukki 500g", "Kohv jahvatatud 450g", "Juust Eesti 400g", "Õunad kg", "Vesi 0,5l",
      "Šokolaad piima 100g", "Sai viilutatud", "Kanafilee 600g", "Jogurt maasika", "Kohupiim 9%", "Banaanid",
      "Tomatid kg", "Või 82% 200g", "Kartulikrõpsud 150g", "Mahl apelsini 1l", "Munad M 10tk", "Hakkliha 500g",
      "Täisteraleib seemnetega viilutatud 500g", "Kodujuust maitsestamata 350g"},
     {"Milk 1l", "Rye bread", "Ground coffee", "Cheese 400g", "Apples", "Water 0.5l", "Milk chocolate",
      "Chicken fillet", "Yoghurt", "Bananas", "Tomatoes", "Butter 200g", "Orange juice 1l", "Eggs 10pcs"},
     {"Ajaleht Päevaleht", "Ajakiri Kodu", "Raamat Retseptid"},
     {"Newspaper", "Magazine"},
     false},
    {"Apteek", "Pharmacy",
     {"Kätekreem 75ml", "Hambapasta", "Šampoon 250ml", "Päikesekreem SPF30", "Plaaster 20tk", "Vitamiin C"},
     {"Hand cream", "Toothpaste", "Shampoo", "Sun cream", "Plasters"},
     {"Paratsetamool 500mg 20tk", "Ibuprofeen 200mg", "Köhasiirup 100ml", "Ninasprei", "Silmatilgad"},
     {"Paracetamol 500mg", "Ibuprofen 200mg", "Cough syrup", "Nasal spray"},
     false},
    {"Ehituskaubad", "Hardware",
     {"Kruvid 4x40 200tk", "Värv sisetööde 2,7l", "Pintsel 50mm", "Silikoon valge", "Tüübel 8mm", "Lamp LED E27",
      "Liimipüstol", "Teip maalri 50m", "Kindad töö", "Pikendusjuhe 5m", "Saag puidu 500mm"},
     {"Screws 4x40", "Paint 2.7l", "Brush 50mm", "Silicone white", "LED bulb E27", "Masking tape", "Work gloves"},
     {}, {}, false},
    {"Kohvik", "Cafe",
     {"Cappuccino", "Latte suur", "Kohvik espresso", "Croissant", "Päevasupp", "Kanasalat", "Kook šokolaadi",
      "Tee roheline", "Limonaad", "Võileib singiga", "Pannkoogid moosiga"},
     {"Cappuccino", "Latte large", "Espresso", "Croissant", "Soup of the day", "Chicken salad", "Cake",
      "Green tea", "Lemonade", "Sandwich"},
     {}, {}, false},
    {"Kütus", "Fuel",
     {"Diislikütus", "Bensiin 95", "Autopesu", "Klaasipesuvedelik", "Hot-dog", "Kohv tops", "Parkimine"},
     {"Diesel", "Petrol 95", "Car wash", "Screen wash", "Hot dog", "Coffee cup", "Parking"},
     {}, {}, false},
    {"Raamat", "Books",
     {"Märkmik A5", "Pastakas sinine", "Kinkekott", "Kalender 2026", "Pliiatsid 12tk"},
     {"Notebook A5", "Pen blue", "Gift bag", "Calendar", "Pencils"},
     {"Raamat Meri ja mets", "Raamat Lastelaulud", "Sõnaraamat", "Ajakiri Maailm"},
     {"Book Sea and Forest", "Dictionary", "Magazine"},
     false},
    {"Hotell", "Hotel",
     {"Minibaar", "Restoran õhtusöök", "Parkimine", "Saun", "Pesuteenus"},
     {"Minibar", "Restaurant dinner", "Parking", "Sauna", "Laundry"},
     {"Majutus", "Majutus standardtuba", "Hommikusöök"},
     {"Accommodation", "Standard room", "Breakfast"},
     true},
};

struct Seller {
    QString trading, legal, address, reg, kmkr, phone, web;
};

Seller seller_of(Dice& dice, const Trade& trade, bool english) {
    Seller s;
    const QString stem = english && dice.chance(0.4) ? dice.word(STEMS_EN) : dice.word(STEMS);
    const QString word = english ? u(trade.en) : u(trade.et);
    s.trading = stem + ' ' + word;
    const QString form = dice.chance(0.72) ? QStringLiteral("OÜ") : QStringLiteral("AS");
    // The legal name is the trading name, or another company's name altogether.
    s.legal = dice.chance(0.6) ? s.trading + ' ' + form : dice.word(STEMS) + ' ' +
        dice.word({"Kaubandus", "Grupp", "Teenused", "Invest", "Toitlustus", "Jaekaubandus", "Majutus"}) + ' ' + form;
    s.address = dice.word(STREETS) + ' ' + QString::number(dice.between(1, 120)) +
                (dice.chance(0.3) ? QStringLiteral("a") : QString()) + QStringLiteral(", ") + dice.word(TOWNS);
    s.reg = QString::number(dice.between(10000000, 16999999));
    s.kmkr = QStringLiteral("EE") + QString::number(dice.between(100000000, 102999999));
    s.phone = QStringLiteral("+372 %1 %2").arg(dice.between(500, 599)).arg(dice.between(1000, 9999));
    s.web = QStringLiteral("www.") + s.trading.section(' ', 0, 0).toLower() + QStringLiteral(".ee");
    return s;
}

QString person(Dice& dice) {
    return dice.word(FIRST_NAMES) + ' ' + dice.word(LAST_NAMES);
}

// Masked payment-card digits in one of the forms tills and terminals print.
QString masked_pan(Dice& dice, int last) {
    const QString four = QString::number(last);
    switch (dice.between(0, 6)) {
        case 0: return QStringLiteral("**** **** **** ") + four;
        case 1: return QStringLiteral("************") + four;
        case 2: return QStringLiteral("XXXX XXXX XXXX ") + four;
        case 3: return QString::number(dice.between(400000, 559999)) + QStringLiteral("******") + four;
        case 4: return QStringLiteral("xxxxxxxxxxxx") + four;
        case 5: return QStringLiteral("****") + four;
        default: return QStringLiteral("**** ") + four;
    }
}

QString card_brand(Dice& dice) {
    return dice.word({"VISA", "Mastercard", "Maestro", "Visa Debit", "MASTERCARD", "Visa Electron", "Debit Mastercard"});
}

// A loyalty or customer card line: masked digits, but no payment.
QString loyalty_line(Dice& dice, bool english) {
    const QString label = english ? dice.word({"Loyalty card", "Bonus card", "Member card", "Club card"})
                                  : dice.word({"Kliendikaart", "Partnerkaart", "Säästukaart", "Boonuskaart",
                                               "Püsikliendikaart", "Sõbrakaart"});
    const QString four = QString::number(dice.between(1000, 9999));
    switch (dice.between(0, 4)) {
        case 0: return label + QStringLiteral(" ****") + four;
        case 1: return label + ' ' + four;
        case 2: return label + QStringLiteral(": **** **** **** ") + four;
        case 3: return label + QStringLiteral(" nr ") + QString::number(dice.between(1000, 9999)) + QStringLiteral("****") + four;
        default: return label + QStringLiteral(" XXXX") + four;
    }
}

// The VAT rates a document of that day uses: the standard rate, and the shop's reduced one.
int standard_rate(const Day& day) {
    return day.before(2025, 7) ? 22 : 24;
}
int reduced_rate(const Trade& trade, const Day& day) {
    return trade.accommodation && !day.before(2025, 1) ? 13 : 9;
}

struct Line {
    QString name;
    long long cents;  // gross (tills) or net (invoices that list net prices); negative for a discount
    size_t rate;      // index into the document's rates; npos for a deposit, which carries no VAT
    int quantity = 1;
    long long unit = 0;
};
constexpr size_t NO_VAT = static_cast<size_t>(-1);

// Goods of a trade at the document's rates, with the occasional multi-buy, weighed item, discount and deposit.
std::vector<Line> goods(Dice& dice, const Trade& trade, bool english, size_t rates, int count, int high) {
    const bool bottles = &trade == &TRADES.front();  // a grocery takes a deposit on bottles
    std::vector<Line> lines;
    for (int k = 0; k < count; ++k) {
        const bool reduced = rates > 1 && (k == 0 || dice.chance(0.35));
        const Words& names = reduced ? (english ? trade.reduced_en : trade.reduced_et)
                                     : (english ? trade.standard_en : trade.standard_et);
        Line line{dice.word(names), 0, reduced ? 1u : 0u};
        line.quantity = dice.chance(0.25) ? dice.between(2, 4) : 1;
        line.unit = dice.chance(0.8) ? dice.between(39, high / 3) : dice.between(39, high);
        line.cents = line.unit * line.quantity;
        lines.push_back(line);
        if (dice.chance(0.12)) {
            const long long off = std::max(10LL, line.cents * dice.between(5, 30) / 100);
            lines.push_back({english ? QStringLiteral("Discount") : dice.word({"Allahindlus", "Soodustus", "Soodustus -20%"}),
                             -off, line.rate});
        }
        if (!english && bottles && dice.chance(0.1))
            lines.push_back({QStringLiteral("Pant"), 10LL * line.quantity, NO_VAT, line.quantity, 10});
    }
    for (size_t r = 0; r < rates; ++r)  // every rate printed has goods
        if (std::none_of(lines.begin(), lines.end(), [&](const Line& l) { return l.rate == r; })) {
            const Words& names = r == 1 ? (english ? trade.reduced_en : trade.reduced_et)
                                        : (english ? trade.standard_en : trade.standard_et);
            lines.push_back({dice.word(names), dice.between(99, high), r, 1, 0});
            lines.back().unit = lines.back().cents;
        }
    return lines;
}

// Per rate: gross, VAT and net, from the lines.
struct Tax {
    int rate;
    long long gross = 0, vat = 0, net = 0;
};

std::vector<Tax> taxes(const std::vector<Line>& lines, const std::vector<int>& rates, bool net_prices) {
    std::vector<Tax> out;
    for (size_t r = 0; r < rates.size(); ++r) {
        Tax t{rates[r]};
        long long sum = 0;
        for (const Line& l : lines)
            if (l.rate == r) sum += l.cents;
        if (net_prices) {
            t.net = sum;
            t.vat = vat_on_net(sum, t.rate);
            t.gross = sum + t.vat;
        } else {
            t.gross = sum;
            t.vat = vat_in_gross(sum, t.rate);
            t.net = sum - t.vat;
        }
        out.push_back(t);
    }
    return out;
}

Row lr(const QString& left, const QString& right = {}, bool strong = false) {
    Row row;
    row.left = left;
    row.right = right;
    row.strong = strong;
    return row;
}
Row centre(const QString& text, bool strong = false, bool big = false) {
    Row row;
    row.left = text;
    row.centred = true;
    row.strong = strong;
    row.big = big;
    return row;
}
Row table(std::vector<Cell> cells, bool strong = false) {
    Row row;
    row.cells = std::move(cells);
    row.strong = strong;
    return row;
}
Row rule(int columns, Dice& dice) {
    return lr(QString(columns - 2, QChar(dice.pick(std::vector<char>{'-', '=', '-', '*'}))));
}

// The VAT block of a till receipt in one of the many printed layouts. `letters` names the rates A, B.
void vat_block(std::vector<Row>& rows, Dice& dice, const std::vector<Tax>& tax, const Style& money,
               bool english, bool letters, long long total) {
    const auto m = [&](long long c) { return amount(c, money); };
    const QString word = english ? dice.word({"VAT", "VAT", "Tax"}) : dice.word({"KM", "KM", "Käibemaks", "km"});
    long long vat_sum = 0, net_sum = 0;
    for (const Tax& t : tax) vat_sum += t.vat, net_sum += t.net;
    const int layout = letters ? dice.pick(std::vector<int>{6, 6, 2, 7}) : dice.between(0, 10);
    const auto pct = [](const Tax& t) { return QString::number(t.rate) + '%'; };
    switch (layout) {
        case 0:  // "KM 22% 5,16"
            for (const Tax& t : tax) rows.push_back(lr(word + ' ' + pct(t), m(t.vat)));
            break;
        case 1:  // the rate's net, then its VAT
            for (const Tax& t : tax) rows.push_back(lr(word + ' ' + pct(t) + "  " + m(t.net), m(t.vat)));
            break;
        case 2:  // a table of rate, net, VAT, gross
        case 7: {
            const bool gross_first = layout == 7;
            rows.push_back(table({{english ? "VAT%" : (letters ? "KM" : "KM%"), 0},
                                  {gross_first ? (english ? "Gross" : "Summa") : (english ? "Net" : "Neto"), 0.45, true},
                                  {english ? "VAT" : "KM", 0.72, true},
                                  {gross_first ? (english ? "Net" : "Neto") : (english ? "Total" : "Kokku"), 1.0, true}}));
            for (size_t r = 0; r < tax.size(); ++r) {
                const Tax& t = tax[r];
                const QString code = letters ? QString(QChar('A' + int(r))) + ' ' + pct(t) : pct(t);
                rows.push_back(table({{code, 0}, {m(gross_first ? t.gross : t.net), 0.45, true}, {m(t.vat), 0.72, true},
                                      {m(gross_first ? t.net : t.gross), 1.0, true}}));
            }
            if (tax.size() > 1 && dice.chance(0.6))
                rows.push_back(table({{english ? "Total" : "Kokku", 0}, {m(gross_first ? total : net_sum), 0.45, true},
                                      {m(vat_sum), 0.72, true}, {m(gross_first ? net_sum : total), 1.0, true}}));
            break;
        }
        case 3:  // "sh KM 22% 5,16" under the total
            for (const Tax& t : tax)
                rows.push_back(lr((english ? QStringLiteral("incl. VAT ") : dice.word({"sh KM ", "sh käibemaks ", "s.h. KM "})) + pct(t), m(t.vat)));
            break;
        case 4:  // net, VAT per rate, gross
            rows.push_back(lr(english ? QStringLiteral("Total excl. VAT") : dice.word({"Summa KM-ta", "KM-ta summa", "Kokku KM-ta"}), m(net_sum)));
            for (const Tax& t : tax) rows.push_back(lr(word + ' ' + pct(t), m(t.vat)));
            rows.push_back(lr(english ? QStringLiteral("Total incl. VAT") : QStringLiteral("Summa KM-ga"), m(total)));
            break;
        case 5:  // the taxable amount and the VAT total
            rows.push_back(lr(english ? QStringLiteral("Taxable amount") : QStringLiteral("Maksustatav käive"), m(net_sum)));
            rows.push_back(lr(tax.size() > 1 ? word + (english ? QStringLiteral(" total") : QStringLiteral(" kokku"))
                                             : word + ' ' + pct(tax[0]),
                              m(vat_sum)));
            break;
        case 6: {  // letter codes: "A 22% 23,45 5,16 28,61"
            rows.push_back(table({{english ? "Code" : "Kood", 0}, {english ? "Rate" : "Määr", 0.18},
                                  {english ? "Net" : "Maksustatav", 0.62, true}, {english ? "VAT" : "KM", 1.0, true}}));
            for (size_t r = 0; r < tax.size(); ++r)
                rows.push_back(table({{QString(QChar('A' + int(r))), 0}, {pct(tax[r]), 0.18},
                                      {m(tax[r].net), 0.62, true}, {m(tax[r].vat), 1.0, true}}));
            break;
        }
        case 8:  // "Käibemaks kokku: 5,16" without the rate
            for (const Tax& t : tax) rows.push_back(lr(word + ' ' + pct(t) + (english ? " of " : " summalt ") + m(t.gross), m(t.vat)));
            if (tax.size() > 1) rows.push_back(lr(word + (english ? " total:" : " kokku:"), m(vat_sum)));
            break;
        case 9:  // "KM 22%" on one line, its amount on the next
            for (const Tax& t : tax) {
                rows.push_back(lr(word + ' ' + pct(t)));
                rows.push_back(lr({}, m(t.vat)));
            }
            break;
        default:  // "KM (22%): 5,16"
            for (const Tax& t : tax) rows.push_back(lr(word + " (" + pct(t) + "):", m(t.vat)));
            break;
    }
}

QString total_label(Dice& dice, bool english) {
    return english ? dice.word({"TOTAL", "Total", "TOTAL EUR", "Amount due", "Grand total", "Total to pay",
                                "Total incl. VAT", "TOTAL:", "Balance due"})
                   : dice.word({"KOKKU", "Kokku EUR", "KOKKU:", "Summa", "SUMMA EUR", "Tasuda", "Tasutud", "Maksta",
                                "Kokku koos KM", "Maksmisele kuulub", "KOKKU (EUR)", "Kokku", "Summa kokku"});
}

// The total as printed: on one line or the label above the amount, with "EUR" or "€" beside it or not.
void total_rows(std::vector<Row>& rows, Dice& dice, const QString& label, long long total, const Style& money) {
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

void item_rows(std::vector<Row>& rows, Dice& dice, const std::vector<Line>& lines, const Style& money, int columns,
               bool letters) {
    for (const Line& l : lines) {
        const QString code = letters && l.rate != NO_VAT ? QString(' ') + QChar('A' + int(l.rate)) : QString();
        const QString figure = amount(l.cents, money) + code;
        if (l.quantity > 1 && l.name != "Pant") {
            const QString times = dice.chance(0.5) ? QStringLiteral(" x ") : QStringLiteral(" tk x ");
            if (dice.chance(0.5)) {
                rows.push_back(lr(l.name));
                rows.push_back(lr(QStringLiteral("   ") + QString::number(l.quantity) + times + amount(l.unit, money), figure));
            } else {
                rows.push_back(lr(l.name + "  " + QString::number(l.quantity) + times + amount(l.unit, money), figure));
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
    const bool two_rates = !trade.reduced_et.empty() && dice.chance(0.5);
    std::vector<int> rates = {standard_rate(day)};
    if (two_rates) rates.push_back(reduced_rate(trade, day));
    if (dice.chance(0.15)) rates[0] = dice.pick(std::vector<int>{22, 24});
    const bool letters = dice.chance(0.25);
    const std::vector<Line> lines = goods(dice, trade, english, rates.size(), dice.between(1, 8), 3500);
    const std::vector<Tax> tax = taxes(lines, rates, false);
    long long total = 0, vat = 0;
    for (const Line& l : lines) total += l.cents;
    for (const Tax& t : tax) vat += t.vat;
    d.truth.total = plain(total);
    d.truth.vat = plain(vat);

    auto& rows = d.rows;
    // The heading: trading name, legal name, address, registry and VAT numbers in some order.
    if (s.legal != s.trading + " OÜ" && s.legal != s.trading + " AS") rows.push_back(centre(s.trading.toUpper(), true, true));
    rows.push_back(centre(s.legal, true, dice.chance(0.4)));
    rows.push_back(centre(s.address));
    if (dice.chance(0.4)) rows.push_back(centre((english ? QStringLiteral("Tel ") : QStringLiteral("Tel. ")) + s.phone));
    const QString reg = english ? dice.word({"Reg. no ", "Reg code ", "Company code "})
                                : dice.word({"Reg. nr ", "Reg nr ", "Registrikood ", "Reg.kood: "});
    const QString kmkr = english ? dice.word({"VAT no ", "VAT reg. ", "KMKR "}) : dice.word({"KMKR nr ", "KMKR ", "KMKR: ", "KM reg nr "});
    if (dice.chance(0.5)) {
        rows.push_back(centre(reg + s.reg + "  " + kmkr + s.kmkr));
    } else {
        rows.push_back(centre(reg + s.reg));
        rows.push_back(centre(kmkr + s.kmkr));
    }
    if (dice.chance(0.25)) rows.push_back(centre(s.web));
    rows.push_back(lr({}));

    const QString number = QString::number(dice.between(1, 9)) + (dice.chance(0.3) ? QStringLiteral("-") : QString()) +
                           QString::number(dice.between(10000, 999999));
    const int number_form = dice.between(0, 5);
    const QString number_label =
        english ? dice.word({"Receipt no ", "Receipt ", "Receipt #", "Check no "})
                : std::vector<QString>{u("Tšekk nr "), u("Kviitung "), u("Kviitung nr. "), u("Arve nr "), u("Tšekk: "),
                                       u("Müügitšekk ")}[size_t(number_form)];
    d.truth.number = number;
    const int date_form = english ? dice.pick(std::vector<int>{0, 1, 3, 7, 2}) : dice.between(0, 8);
    const QString stamp = written(day, date_form) + (dice.chance(0.8) ? QStringLiteral(" ") +
                          (dice.chance(0.15) && !english ? QStringLiteral("kell ") : QString()) + clock(dice, dice.chance(0.4)) : QString());
    const QString cashier = (english ? QStringLiteral("Cashier: ") : dice.word({"Kassiir: ", "Teenindaja: ", "Müüja "})) +
                            dice.word(FIRST_NAMES);
    const bool date_on_top = dice.chance(0.6);
    if (dice.chance(0.5)) rows.push_back(lr(number_label + number, (english ? "Till " : "Kassa ") + QString::number(dice.between(1, 9))));
    else rows.push_back(lr(number_label + number));
    if (date_on_top) rows.push_back(lr(stamp, dice.chance(0.5) ? cashier : QString()));
    else if (dice.chance(0.5)) rows.push_back(lr(cashier));

    const bool loyal = dice.chance(0.32);
    const int loyalty_place = dice.between(0, 2);
    const QString loyalty = loyal ? loyalty_line(dice, english) : QString();
    d.truth.loyalty = loyal;
    if (loyal && loyalty_place == 0) rows.push_back(lr(loyalty));

    rows.push_back(rule(d.columns, dice));
    item_rows(rows, dice, lines, money, d.columns, letters);
    rows.push_back(rule(d.columns, dice));
    const bool discounted = std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.cents < 0; });
    if (discounted && dice.chance(0.5)) {
        long long before = 0;
        for (const Line& l : lines) before += std::max(0LL, l.cents);
        rows.push_back(lr(english ? QStringLiteral("Subtotal") : QStringLiteral("Vahesumma"), amount(before, money)));
        rows.push_back(lr(english ? QStringLiteral("Discounts") : QStringLiteral("Soodustused kokku"), amount(total - before, money)));
    }
    const bool vat_first = dice.chance(0.3);
    if (vat_first) vat_block(rows, dice, tax, money, english, letters, total);
    total_rows(rows, dice, total_label(dice, english), total, money);
    if (loyal && loyalty_place == 1) rows.push_back(lr(loyalty));

    // Payment.
    const bool by_card = dice.chance(0.62);
    if (by_card) {
        const QString label = english ? dice.word({"Card", "Card payment", "Paid by card", "Bank card"})
                                      : dice.word({"Makstud kaardiga", "Pangakaart", "Kaart", "Kaardimakse", "Maksekaart"});
        const int last = dice.between(1000, 9999);
        const int detail = dice.between(0, 9);  // 0-1: no digits; 2-6: digits under the payment; 7-9: a terminal block
        rows.push_back(lr(label, amount(total, money)));
        if (detail >= 2 && detail <= 6) {
            const QString pan = masked_pan(dice, last);
            rows.push_back(lr(dice.chance(0.4) ? card_brand(dice) + ' ' + pan : pan));
            d.truth.card = true;
        } else if (detail >= 7) {
            rows.push_back(lr({}));
            rows.push_back(centre(english ? QStringLiteral("CARD PAYMENT") : dice.word({"KAARDIMAKSE", "MAKSE", "OST"})));
            rows.push_back(lr(QStringLiteral("Terminal"), QString::number(dice.between(10000000, 99999999))));
            rows.push_back(lr(card_brand(dice) + (dice.chance(0.5) ? QStringLiteral(" Contactless") : QString())));
            rows.push_back(lr(masked_pan(dice, last)));
            rows.push_back(lr(english ? QStringLiteral("Auth code") : QStringLiteral("Autoriseerimiskood"), QString::number(dice.between(100000, 999999))));
            rows.push_back(centre(english ? QStringLiteral("APPROVED") : dice.word({"KINNITATUD", "TEHING ÕNNESTUS", "APPROVED"})));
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
        rows.push_back(lr(english ? QStringLiteral("Cash") : QStringLiteral("Sularaha"), amount(handed, money)));
        rows.push_back(lr(english ? QStringLiteral("Change") : dice.word({"Tagasi", "Tagastus", "Vahetusraha"}), amount(handed - due, money)));
    }
    if (loyal && loyalty_place == 2) rows.push_back(lr(loyalty));
    if (loyal && dice.chance(0.4))
        rows.push_back(lr(english ? QStringLiteral("Points earned") : QStringLiteral("Kogutud boonuspunkte"), QString::number(dice.between(1, 80))));
    rows.push_back(lr({}));
    if (!vat_first) vat_block(rows, dice, tax, money, english, letters, total);
    rows.push_back(lr({}));
    if (!date_on_top) rows.push_back(lr(stamp, dice.chance(0.5) ? cashier : QString()));
    if (dice.chance(0.08))
        rows.push_back(lr((english ? QStringLiteral("Coupon valid until ") : QStringLiteral("Kupong kehtib kuni ")) +
                          written(day.plus(dice.between(14, 60)), 0)));
    rows.push_back(centre(english ? dice.word({"Thank you!", "Thank you for shopping", "Welcome back!", "Have a nice day"})
                                  : dice.word({"Aitäh!", "Aitäh ostu eest!", "Tere tulemast tagasi!", "Ootame Teid jälle!",
                                               "Head päeva!", "AITÄH JA HEAD PÄEVA"})));
    if (dice.chance(0.4))
        rows.push_back(centre(english ? dice.word({"Fresh every day", "Exchange within 14 days with receipt"})
                                      : dice.word({"Värske iga päev", "Kaup vahetatakse 14 päeva jooksul", "Sinu lähim pood"})));
    return d;
}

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
        case 0: rows.push_back(lr(QStringLiteral("Terminal ID"), terminal)); break;
        case 1: rows.push_back(lr(QStringLiteral("TID: ") + terminal)); break;
        default: rows.push_back(lr(QStringLiteral("Terminal ") + terminal, QStringLiteral("MID ") + QString::number(dice.between(100000, 999999))));
    }
    const int date_form = dice.pick(std::vector<int>{0, 1, 2, 3, 2});
    const QString time = clock(dice, dice.chance(0.5));
    if (dice.chance(0.4)) {
        rows.push_back(lr((english ? QStringLiteral("DATE ") : QStringLiteral("KUUPÄEV ")) + written(day, date_form)));
        rows.push_back(lr((english ? QStringLiteral("TIME ") : QStringLiteral("KELL ")) + time));
    } else {
        rows.push_back(lr(written(day, date_form), time));
    }
    if (dice.chance(0.5)) rows.push_back(lr(english ? QStringLiteral("Receipt ") : QStringLiteral("Tšekk "), QString::number(dice.between(1000, 99999))));
    rows.push_back(lr({}));
    rows.push_back(centre(english ? dice.word({"SALE", "PURCHASE", "CONTACTLESS SALE"}) : dice.word({"OST", "MAKSE", "KAARDIMAKSE", "VIIPEMAKSE", "OST / SALE"}), true));
    const QString brand = card_brand(dice);
    const QString pan = masked_pan(dice, dice.between(1000, 9999));
    switch (dice.between(0, 2)) {
        case 0: rows.push_back(lr(brand)); rows.push_back(lr(pan)); break;
        case 1: rows.push_back(lr(brand, pan.right(4).prepend(QStringLiteral("****")))); break;
        default: rows.push_back(lr((english ? QStringLiteral("Card ") : QStringLiteral("Kaart ")) + pan));
    }
    if (dice.chance(0.5)) rows.push_back(lr(QStringLiteral("AID"), QStringLiteral("A00000000") + QString::number(dice.between(31010, 41010))));
    long long total = dice.between(150, 15000);
    const QString cur = dice.chance(0.5) ? QStringLiteral("EUR") : QStringLiteral("€");
    const bool tip = dice.chance(0.1);
    if (tip) {
        const long long extra = dice.between(50, 300);
        rows.push_back(lr(english ? QStringLiteral("Amount") : QStringLiteral("Summa"), amount(total, money)));
        rows.push_back(lr(english ? QStringLiteral("Tip") : QStringLiteral("Jootraha"), amount(extra, money)));
        total += extra;
    }
    const QString label = english ? dice.word({"Amount", "AMOUNT", "Total", "TOTAL"}) : dice.word({"SUMMA", "Summa", "KOKKU", "Summa kokku"});
    switch (dice.between(0, 3)) {
        case 0: rows.push_back(lr(label + ' ' + cur, amount(total, money), true)); break;
        case 1: rows.push_back(lr(label, amount(total, money) + ' ' + cur, true)); break;
        case 2: rows.push_back(lr(label + ':')); rows.push_back(centre(cur + ' ' + amount(total, money), true, true)); break;
        default: rows.push_back(lr(cur + ' ' + amount(total, money), {}, true)); rows.back().big = true;
    }
    d.truth.total = plain(total);
    rows.push_back(lr({}));
    rows.push_back(lr(english ? QStringLiteral("Auth code") : dice.word({"Autoriseerimiskood", "Autoris. kood", "Kinnituskood"}),
                      QString::number(dice.between(100000, 999999))));
    if (dice.chance(0.5)) rows.push_back(lr(QStringLiteral("RRN"), QString::number(dice.between(100000000, 999999999))));
    if (dice.chance(0.4)) rows.push_back(lr(QStringLiteral("STAN ") + QString::number(dice.between(1000, 9999)), QStringLiteral("ARC 00")));
    rows.push_back(centre(english ? QStringLiteral("APPROVED") : dice.word({"KINNITATUD", "TEHING ÕNNESTUS", "HEAKS KIIDETUD"}), true));
    if (dice.chance(0.4)) rows.push_back(centre(english ? QStringLiteral("PIN VERIFIED") : QStringLiteral("PIN-kood kontrollitud")));
    rows.push_back(centre(english ? dice.word({"CARDHOLDER COPY", "Customer copy"}) : dice.word({"Kliendi koopia", "KAARDIOMANIKU KOOPIA", "Ostja eksemplar"})));
    if (dice.chance(0.3)) rows.push_back(centre(english ? QStringLiteral("Keep this receipt") : QStringLiteral("Säilitage tšekk")));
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
        Line room{english ? dice.word(trade.reduced_en) : dice.word({"Majutus", "Majutus standardtuba", "Majutus kahene tuba"}), rate_night * stay, 1, stay, rate_night};
        lines.push_back(room);
        if (dice.chance(0.5)) lines.push_back({english ? QStringLiteral("Breakfast") : QStringLiteral("Hommikusöök"), 1200LL * stay, 1, stay, 1200});
        for (int k = dice.between(0, 3); k > 0; --k) {
            const long long price = dice.between(300, 4500);
            lines.push_back({english ? dice.word(trade.standard_en) : dice.word(trade.standard_et), price, 0, 1, price});
        }
        if (std::none_of(lines.begin(), lines.end(), [](const Line& l) { return l.rate == 0; }))
            lines.push_back({english ? QStringLiteral("Parking") : QStringLiteral("Parkimine"), 1000, 0, 1, 1000});
    } else {
        lines = goods(dice, trade, english, rates.size(), dice.between(1, 6), 18000);
    }
    const std::vector<Tax> tax = taxes(lines, rates, net_prices);
    long long total = 0, vat = 0, net = 0;
    for (const Tax& t : tax) total += t.gross, vat += t.vat, net += t.net;
    for (const Line& l : lines)
        if (l.rate == NO_VAT) total += l.cents;
    d.truth.total = plain(total);
    d.truth.vat = plain(vat);
    const QString number = dice.pick(std::vector<QString>{
        QString::number(day.year) + '-' + QString::number(dice.between(100, 9999)).rightJustified(4, '0'),
        QStringLiteral("INV-") + QString::number(dice.between(1000, 99999)), QString::number(dice.between(1000, 999999)),
        QStringLiteral("A") + QString::number(dice.between(10000, 99999))});
    d.truth.number = number;

    auto& rows = d.rows;
    const int date_form = english ? dice.pick(std::vector<int>{0, 1, 3, 7}) : dice.pick(std::vector<int>{0, 0, 1, 4, 6});
    const Day due = day.plus(dice.pick(std::vector<int>{7, 14, 10}));
    const QString title = hotel ? (english ? QStringLiteral("INVOICE") : dice.word({"ARVE", "MAJUTUSARVE", "ARVE-SAATELEHT"}))
                                : (english ? QStringLiteral("INVOICE") : dice.word({"ARVE", "MÜÜGIARVE", "ARVE"}));
    Row head = lr(s.legal, title, true);
    head.big = true;
    rows.push_back(head);
    rows.push_back(lr(s.address, (english ? QStringLiteral("Invoice no ") : dice.word({"Arve nr ", "Arve nr. ", "Number "})) + number));
    rows.push_back(lr((english ? QStringLiteral("Reg. code ") : QStringLiteral("Registrikood ")) + s.reg,
                      (english ? QStringLiteral("Date ") : dice.word({"Kuupäev ", "Arve kuupäev ", "Kuupäev: "})) + written(day, date_form)));
    rows.push_back(lr((english ? QStringLiteral("VAT no ") : QStringLiteral("KMKR nr ")) + s.kmkr,
                      (english ? dice.word({"Due date ", "Payment due "}) : dice.word({"Maksetähtaeg ", "Tasuda hiljemalt "})) + written(due, date_form)));
    rows.push_back(lr(QStringLiteral("Tel ") + s.phone, (english ? QStringLiteral("Reference ") : QStringLiteral("Viitenumber ")) + QString::number(dice.between(10000, 999999))));
    rows.push_back(lr({}));
    const QString buyer = person(dice);
    rows.push_back(lr((english ? QStringLiteral("Bill to: ") : dice.word({"Ostja: ", "Maksja: ", "Klient: "})) + buyer));
    rows.push_back(lr(dice.word(STREETS) + ' ' + QString::number(dice.between(1, 80)) + ", " + dice.word(TOWNS)));
    if (hotel) {
        rows.push_back(lr({}));
        const int stay = lines.front().quantity;
        Day in = day;
        in.day = std::max(1, day.day - stay);
        rows.push_back(lr((english ? QStringLiteral("Guest: ") : QStringLiteral("Külaline: ")) + buyer,
                          (english ? QStringLiteral("Room ") : QStringLiteral("Tuba ")) + QString::number(dice.between(101, 520))));
        rows.push_back(lr((english ? QStringLiteral("Arrival ") : QStringLiteral("Saabumine ")) + written(in, date_form),
                          (english ? QStringLiteral("Departure ") : QStringLiteral("Lahkumine ")) + written(day, date_form)));
    }
    rows.push_back(lr({}));
    const bool rate_column = dice.chance(0.7);
    rows.push_back(table({{english ? "Description" : "Nimetus", 0}, {english ? "Qty" : "Kogus", 0.52, true},
                          {english ? "Price" : "Hind", 0.66, true}, {rate_column ? (english ? "VAT %" : "KM %") : "", 0.78, true},
                          {english ? "Amount" : "Summa", 1.0, true}}, true));
    rows.push_back(rule(d.columns, dice));
    for (const Line& l : lines) {
        const QString pct = l.rate == NO_VAT ? QStringLiteral("-") : QString::number(rates[l.rate]) + '%';
        rows.push_back(table({{l.name, 0}, {QString::number(l.quantity), 0.52, true}, {m(l.unit ? l.unit : l.cents), 0.66, true},
                              {rate_column ? pct : QString(), 0.78, true}, {m(l.cents), 1.0, true}}));
    }
    rows.push_back(rule(d.columns, dice));
    const auto summary = [&](const QString& label, long long c, bool strong = false) {
        rows.push_back(table({{label, 0.55}, {m(c), 1.0, true}}, strong));
    };
    if (dice.chance(0.5) || tax.size() > 1) {  // a VAT table: rate, net, VAT, gross
        rows.push_back(table({{english ? "VAT rate" : "KM määr", 0.3}, {english ? "Net" : "Maksustatav", 0.6, true},
                              {english ? "VAT" : "Käibemaks", 0.8, true}, {english ? "Gross" : "Kokku", 1.0, true}}));
        for (const Tax& t : tax)
            rows.push_back(table({{QString::number(t.rate) + '%', 0.3}, {m(t.net), 0.6, true}, {m(t.vat), 0.8, true}, {m(t.gross), 1.0, true}}));
        rows.push_back(lr({}));
        summary(english ? QStringLiteral("Total excl. VAT") : dice.word({"Summa KM-ta", "Kokku KM-ta"}), net);
        summary(english ? QStringLiteral("VAT total") : dice.word({"Käibemaks kokku", "KM kokku", "Käibemaks"}), vat);
    } else {
        summary(english ? QStringLiteral("Subtotal") : dice.word({"Summa KM-ta", "Summa käibemaksuta"}), net);
        summary((english ? QStringLiteral("VAT ") : dice.word({"Käibemaks ", "KM "})) + QString::number(tax[0].rate) + '%', vat);
    }
    summary(english ? dice.word({"Total", "Total EUR", "Grand total", "Amount due"})
                    : dice.word({"Kokku", "Summa KM-ga", "Kokku EUR", "Tasuda", "Arve summa"}),
            total, true);
    rows.push_back(lr({}));
    if (dice.chance(hotel ? 0.7 : 0.45)) {
        const QString pan = masked_pan(dice, dice.between(1000, 9999));
        rows.push_back(lr((english ? QStringLiteral("Paid by card ") : QStringLiteral("Makstud kaardiga ")) + card_brand(dice) + ' ' + pan));
        d.truth.card = true;
    } else {
        rows.push_back(lr((english ? QStringLiteral("Please pay by ") : QStringLiteral("Palume tasuda hiljemalt ")) + written(due, date_form)));
        rows.push_back(lr(QStringLiteral("IBAN EE") + QString::number(dice.between(10, 99)) + QStringLiteral(" 2200 ") +
                          QString::number(dice.between(1000, 9999)) + ' ' + QString::number(dice.between(1000, 9999))));
        d.truth.card = false;
    }
    rows.push_back(lr({}));
    rows.push_back(centre(s.legal + "  |  " + s.address + "  |  " + s.web));
    if (dice.chance(0.5)) rows.push_back(centre(english ? QStringLiteral("Thank you for your business") : QStringLiteral("Täname, et valisite meid!")));
    return d;
}

}  // namespace

Document compose(Dice& dice, double slip_share, double sheet_share) {
    const Day day{dice.between(2025, 2026), dice.between(1, 12), dice.between(1, 28)};
    const double roll = dice.real(0, 1);
    if (roll < slip_share) return slip(dice, dice.pick(TRADES), day);
    if (roll < slip_share + sheet_share) {
        // hotels are a third of the invoices
        const Trade& trade = dice.chance(0.35) ? TRADES.back() : TRADES[size_t(dice.between(0, int(TRADES.size()) - 2))];
        return sheet(dice, trade, day);
    }
    return till(dice, TRADES[size_t(dice.between(0, int(TRADES.size()) - 2))], day);
}

}  // namespace pellory::cli::draw

// The documents of the drawn set: Estonian and English till receipts, card-terminal slips, and shop and hotel
// invoices on A4, each composed as printed rows together with what a reader should find on it. All money is
// whole cents; VAT is worked out per rate from the gross of the goods at that rate (tills) or from the net
// (invoices that list net prices), rounded half up, as tills and invoicing programs print it. This file holds
// the shared pieces: amounts, dates, names, shops and their goods, the VAT per rate.

#include <algorithm>
#include <cstdlib>

#include "draw_compose.h"

namespace pellory::cli::draw {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

QString two(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QChar('0'));
}

QString amount(long long cents, const Style& style) {
    const long long whole = std::llabs(cents) / 100, part = std::llabs(cents) % 100;
    QString digits = QString::number(whole);
    if (style.group && digits.size() > 3) digits.insert(digits.size() - 3, ' ');
    return (cents < 0 ? QStringLiteral("-") : QString()) + digits + (style.comma ? ',' : '.') +
           two(int(part));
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

namespace {
const Words MONTHS_ET = {"jaan",  "veebr", "märts", "apr", "mai", "juuni",
                         "juuli", "aug",   "sept",  "okt", "nov", "dets"};
const Words MONTHS_EN = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

QString written(const Day& d, int form) {
    switch (form) {
        case 0:
            return QStringLiteral("%1.%2.%3").arg(two(d.day), two(d.month)).arg(d.year);
        case 1:
            return d.iso();
        case 2:
            return QStringLiteral("%1.%2.%3").arg(two(d.day), two(d.month), two(d.year % 100));
        case 3:
            return QStringLiteral("%1/%2/%3").arg(two(d.day), two(d.month)).arg(d.year);
        case 4:
            return QStringLiteral("%1. %2 %3").arg(d.day).arg(u(MONTHS_ET[size_t(d.month - 1)])).arg(d.year);
        case 5:
            return QStringLiteral("%1-%2-%3").arg(two(d.day), two(d.month)).arg(d.year);
        case 6:
            return QStringLiteral("%1.%2.%3").arg(d.day).arg(d.month).arg(d.year);
        case 7:
            return QStringLiteral("%1 %2 %3").arg(d.day).arg(u(MONTHS_EN[size_t(d.month - 1)])).arg(d.year);
        default:
            return QStringLiteral("%1.%2.%3").arg(d.year).arg(two(d.month), two(d.day));
    }
}

QString clock(Dice& dice, bool seconds) {
    const QString hm = QStringLiteral("%1:%2").arg(two(dice.between(7, 22)), two(dice.between(0, 59)));
    return seconds ? hm + ':' + two(dice.between(0, 59)) : hm;
}

namespace {
const Words STEMS = {"Põhja", "Lõuna", "Kesk",    "Mere",  "Metsa",   "Kivi",   "Tamme", "Kase",
                     "Vana",  "Järve", "Päikese", "Linna", "Küla",    "Saare",  "Rannu", "Männi",
                     "Kuuse", "Sõbra", "Õie",     "Hõbe",  "Kalda",   "Nõmme",  "Raba",  "Sepa",
                     "Veski", "Kaevu", "Silla",   "Lepa",  "Pihlaka", "Ojaääre"};
const Words STEMS_EN = {"Northwind",    "Amber Lane",  "Silver Birch", "Old Mill", "Harbour Light",
                        "Green Meadow", "Blue Lagoon", "Stone Bridge", "Red Pine", "Baltic Gate"};
}  // namespace
const Words STREETS = {"Pärnu mnt",     "Riia",  "Rüütli",    "Narva mnt", "Tartu mnt",
                       "Lossi",         "Jõe",   "Kalda tee", "Tööstuse",  "Vabaduse pst",
                       "Akadeemia tee", "Männi", "Kesk",      "Turu",      "Sadama"};
const Words TOWNS = {"Tallinn",  "Tartu",      "Pärnu", "Viljandi", "Rakvere",
                     "Haapsalu", "Kuressaare", "Narva", "Võru",     "Paide"};
const Words FIRST_NAMES = {"Mari",  "Kadri",  "Liis",  "Tiina", "Anu",   "Jaan",   "Peeter", "Andres",
                           "Marko", "Kristi", "Helen", "Rein",  "Urmas", "Katrin", "Siim"};
const Words LAST_NAMES = {"Kask",  "Lepik",  "Saar", "Kuusk", "Mägi",  "Rebane", "Põld",
                          "Ilves", "Lõhmus", "Järv", "Sepp",  "Vaher", "Kull",   "Org"};

const std::vector<Trade> TRADES = {
    {"Toidukaubad",
     "Market",
     {"Piim 2,5% 1l",
      "Leib Rukki 500g",
      "Kohv jahvatatud 450g",
      "Juust Eesti 400g",
      "Õunad kg",
      "Vesi 0,5l",
      "Šokolaad piima 100g",
      "Sai viilutatud",
      "Kanafilee 600g",
      "Jogurt maasika",
      "Kohupiim 9%",
      "Banaanid",
      "Tomatid kg",
      "Või 82% 200g",
      "Kartulikrõpsud 150g",
      "Mahl apelsini 1l",
      "Munad M 10tk",
      "Hakkliha 500g",
      "Täisteraleib seemnetega viilutatud 500g",
      "Kodujuust maitsestamata 350g"},
     {"Milk 1l", "Rye bread", "Ground coffee", "Cheese 400g", "Apples", "Water 0.5l", "Milk chocolate",
      "Chicken fillet", "Yoghurt", "Bananas", "Tomatoes", "Butter 200g", "Orange juice 1l", "Eggs 10pcs"},
     {"Ajaleht Päevaleht", "Ajakiri Kodu", "Raamat Retseptid"},
     {"Newspaper", "Magazine"},
     false},
    {"Apteek",
     "Pharmacy",
     {"Kätekreem 75ml", "Hambapasta", "Šampoon 250ml", "Päikesekreem SPF30", "Plaaster 20tk", "Vitamiin C"},
     {"Hand cream", "Toothpaste", "Shampoo", "Sun cream", "Plasters"},
     {"Paratsetamool 500mg 20tk", "Ibuprofeen 200mg", "Köhasiirup 100ml", "Ninasprei", "Silmatilgad"},
     {"Paracetamol 500mg", "Ibuprofen 200mg", "Cough syrup", "Nasal spray"},
     false},
    {"Ehituskaubad",
     "Hardware",
     {"Kruvid 4x40 200tk", "Värv sisetööde 2,7l", "Pintsel 50mm", "Silikoon valge", "Tüübel 8mm",
      "Lamp LED E27", "Liimipüstol", "Teip maalri 50m", "Kindad töö", "Pikendusjuhe 5m", "Saag puidu 500mm"},
     {"Screws 4x40", "Paint 2.7l", "Brush 50mm", "Silicone white", "LED bulb E27", "Masking tape",
      "Work gloves"},
     {},
     {},
     false},
    {"Kohvik",
     "Cafe",
     {"Cappuccino", "Latte suur", "Kohvik espresso", "Croissant", "Päevasupp", "Kanasalat", "Kook šokolaadi",
      "Tee roheline", "Limonaad", "Võileib singiga", "Pannkoogid moosiga"},
     {"Cappuccino", "Latte large", "Espresso", "Croissant", "Soup of the day", "Chicken salad", "Cake",
      "Green tea", "Lemonade", "Sandwich"},
     {},
     {},
     false},
    {"Kütus",
     "Fuel",
     {"Diislikütus", "Bensiin 95", "Autopesu", "Klaasipesuvedelik", "Hot-dog", "Kohv tops", "Parkimine"},
     {"Diesel", "Petrol 95", "Car wash", "Screen wash", "Hot dog", "Coffee cup", "Parking"},
     {},
     {},
     false},
    {"Raamat",
     "Books",
     {"Märkmik A5", "Pastakas sinine", "Kinkekott", "Kalender 2026", "Pliiatsid 12tk"},
     {"Notebook A5", "Pen blue", "Gift bag", "Calendar", "Pencils"},
     {"Raamat Meri ja mets", "Raamat Lastelaulud", "Sõnaraamat", "Ajakiri Maailm"},
     {"Book Sea and Forest", "Dictionary", "Magazine"},
     false},
    {"Hotell",
     "Hotel",
     {"Minibaar", "Restoran õhtusöök", "Parkimine", "Saun", "Pesuteenus"},
     {"Minibar", "Restaurant dinner", "Parking", "Sauna", "Laundry"},
     {"Majutus", "Majutus standardtuba", "Hommikusöök"},
     {"Accommodation", "Standard room", "Breakfast"},
     true},
};

Seller seller_of(Dice& dice, const Trade& trade, bool english) {
    Seller s;
    const QString stem = english && dice.chance(0.4) ? dice.word(STEMS_EN) : dice.word(STEMS);
    const QString word = english ? u(trade.en) : u(trade.et);
    s.trading = stem + ' ' + word;
    const QString form = dice.chance(0.72) ? QStringLiteral("OÜ") : QStringLiteral("AS");
    // The legal name is the trading name, or another company's name altogether.
    s.legal = dice.chance(0.6) ? s.trading + ' ' + form
                               : dice.word(STEMS) + ' ' +
                                     dice.word({"Kaubandus", "Grupp", "Teenused", "Invest", "Toitlustus",
                                                "Jaekaubandus", "Majutus"}) +
                                     ' ' + form;
    s.address = dice.word(STREETS) + ' ' + QString::number(dice.between(1, 120)) +
                (dice.chance(0.3) ? QStringLiteral("a") : QString()) + QStringLiteral(", ") +
                dice.word(TOWNS);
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
        case 0:
            return QStringLiteral("**** **** **** ") + four;
        case 1:
            return QStringLiteral("************") + four;
        case 2:
            return QStringLiteral("XXXX XXXX XXXX ") + four;
        case 3:
            return QString::number(dice.between(400000, 559999)) + QStringLiteral("******") + four;
        case 4:
            return QStringLiteral("xxxxxxxxxxxx") + four;
        case 5:
            return QStringLiteral("****") + four;
        default:
            return QStringLiteral("**** ") + four;
    }
}

QString card_brand(Dice& dice) {
    return dice.word(
        {"VISA", "Mastercard", "Maestro", "Visa Debit", "MASTERCARD", "Visa Electron", "Debit Mastercard"});
}

// A loyalty or customer card line: masked digits, but no payment.
QString loyalty_line(Dice& dice, bool english) {
    const QString label = english ? dice.word({"Loyalty card", "Bonus card", "Member card", "Club card"})
                                  : dice.word({"Kliendikaart", "Partnerkaart", "Säästukaart", "Boonuskaart",
                                               "Püsikliendikaart", "Sõbrakaart"});
    const QString four = QString::number(dice.between(1000, 9999));
    switch (dice.between(0, 4)) {
        case 0:
            return label + QStringLiteral(" ****") + four;
        case 1:
            return label + ' ' + four;
        case 2:
            return label + QStringLiteral(": **** **** **** ") + four;
        case 3:
            return label + QStringLiteral(" nr ") + QString::number(dice.between(1000, 9999)) +
                   QStringLiteral("****") + four;
        default:
            return label + QStringLiteral(" XXXX") + four;
    }
}

// The VAT rates a document of that day uses: the standard rate, and the shop's reduced one.
int standard_rate(const Day& day) {
    return day.before(2025, 7) ? 22 : 24;
}
int reduced_rate(const Trade& trade, const Day& day) {
    return trade.accommodation && !day.before(2025, 1) ? 13 : 9;
}

// Goods of a trade at the document's rates, with the occasional multi-buy, weighed item, discount and
// deposit.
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
            lines.push_back({english ? QStringLiteral("Discount")
                                     : dice.word({"Allahindlus", "Soodustus", "Soodustus -20%"}),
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

Row lr(const QString& left, const QString& right, bool strong) {
    Row row;
    row.left = left;
    row.right = right;
    row.strong = strong;
    return row;
}
Row centre(const QString& text, bool strong, bool big) {
    Row row;
    row.left = text;
    row.centred = true;
    row.strong = strong;
    row.big = big;
    return row;
}
Row table(std::vector<Cell> cells, bool strong) {
    Row row;
    row.cells = std::move(cells);
    row.strong = strong;
    return row;
}
Row rule(int columns, Dice& dice) {
    return lr(QString(columns - 2, QChar(dice.pick(std::vector<char>{'-', '=', '-', '*'}))));
}

Document compose(Dice& dice, double slip_share, double sheet_share) {
    const Day day{dice.between(2025, 2026), dice.between(1, 12), dice.between(1, 28)};
    const double roll = dice.real(0, 1);
    if (roll < slip_share) return slip(dice, dice.pick(TRADES), day);
    if (roll < slip_share + sheet_share) {
        // hotels are a third of the invoices
        const Trade& trade =
            dice.chance(0.35) ? TRADES.back() : TRADES[size_t(dice.between(0, int(TRADES.size()) - 2))];
        return sheet(dice, trade, day);
    }
    return till(dice, TRADES[size_t(dice.between(0, int(TRADES.size()) - 2))], day);
}

}  // namespace pellory::cli::draw

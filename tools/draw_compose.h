#pragma once

// The pieces the drawn documents are composed of (draw_documents.cpp), shared by the till receipts
// (draw_till.cpp) and the slips and invoices (draw_sheets.cpp).

#include <QString>
#include <vector>

#include "draw.h"

namespace pellory::cli::draw {

using Words = std::vector<const char*>;

QString u(const char* text);
QString two(int n);  // 7 as "07"

// How a document writes amounts: decimal comma or point, thousands grouped by a blank.
struct Style {
    bool comma = true;
    bool group = false;
};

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

// A kind of shop: its words, and the goods it sells at the standard rate and at a reduced one.
struct Trade {
    const char *et, *en;
    Words standard_et, standard_en, reduced_et, reduced_en;
    bool accommodation;  // the reduced goods are lodging (13 %, before 2025 9 %)
};

struct Seller {
    QString trading, legal, address, reg, kmkr, phone, web;
};

// One line of goods.
struct Line {
    QString name;
    long long cents;  // gross (tills) or net (invoices that list net prices); negative for a discount
    size_t rate;      // index into the document's rates; npos for a deposit, which carries no VAT
    int quantity = 1;
    long long unit = 0;
};

// Per rate: gross, VAT and net, from the lines.
struct Tax {
    int rate;
    long long gross = 0, vat = 0, net = 0;
};
constexpr size_t NO_VAT = static_cast<size_t>(-1);

QString amount(long long cents, const Style& style);  // "1 234,50", "-0.30"
QString plain(long long cents);                       // "1234.50", as the ground truth writes it
long long vat_in_gross(long long gross, int rate);    // rounded half up
long long vat_on_net(long long net, int rate);

// The day in one of the forms tills, terminals and invoices print (0 to 8), and a time of day.
QString written(const Day& d, int form);
QString clock(Dice& dice, bool seconds);

extern const Words STREETS, TOWNS, FIRST_NAMES;
extern const std::vector<Trade> TRADES;  // the last is the hotel

Seller seller_of(Dice& dice, const Trade& trade, bool english);
QString person(Dice& dice);
QString masked_pan(Dice& dice, int last);
QString card_brand(Dice& dice);
QString loyalty_line(Dice& dice, bool english);
int standard_rate(const Day& day);
int reduced_rate(const Trade& trade, const Day& day);
std::vector<Line> goods(Dice& dice, const Trade& trade, bool english, size_t rates, int count, int high);
std::vector<Tax> taxes(const std::vector<Line>& lines, const std::vector<int>& rates, bool net_prices);

Row lr(const QString& left, const QString& right = {}, bool strong = false);
Row centre(const QString& text, bool strong = false, bool big = false);
Row table(std::vector<Cell> cells, bool strong = false);
Row rule(int columns, Dice& dice);

Document till(Dice& dice, const Trade& trade, const Day& day);
Document slip(Dice& dice, const Trade& trade, const Day& day);
Document sheet(Dice& dice, const Trade& trade, const Day& day);

}  // namespace pellory::cli::draw

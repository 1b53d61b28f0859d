#pragma once

// What the total and VAT rules share: the candidates that the lines of a reading give, and the arithmetic
// of a VAT rate. Only receipt_amounts and receipt_vat use it.

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/decimal.h"

namespace pellory::rules::sums {

struct Candidate {
    QString value;
    int weight = 0;
    bool rounded = false;  // a rounded total ("Rounded total", "Total amt rounded")
};

// A VAT amount. A row of one VAT rate carries its rate, so that the rows of several rates add up.
struct VatCandidate {
    QString value;
    qsizetype line = -1;
    QString rate;
    bool checked = false;  // its own row holds the net or gross that the rate turns into this VAT
    bool guessed = false;  // one way of reading a run of digits whose decimal mark was lost or misread
};

struct Amounts {
    std::vector<Candidate> totals;
    std::vector<VatCandidate> vats;
    QStringList rates;      // VAT rates printed beside VAT labels or in tax tables ("22", "9")
    QStringList subtotals;  // amounts under a subtotal label ("Sub total", "Vahesumma")
};

Decimal decimal(const char* text);
Decimal cents(const Decimal& value);
// True when `value` is `expected` to the cent, or within what rounding item by item can add up to.
bool near(const Decimal& value, const Decimal& expected);
// The VAT of `rate` percent included in a gross amount, or added to a net amount.
Decimal vat_in_gross(const Decimal& gross, const Decimal& rate);
Decimal vat_on_net(const Decimal& net, const Decimal& rate);
std::optional<Decimal> rate_value(const QString& rate);
// The VAT among a row's amounts that its rate explains by another amount of the row, taken as the net or
// the gross; a net, VAT and gross that add up exactly come first. Empty when nothing fits.
std::optional<QString> row_vat(const QStringList& numbers, const QString& rate_text);
// The first percentage of a line as written ("24", "9", "20.5"), or empty.
QString rate_of(const QString& line);

struct VatChoice {
    QString value;
    QString note;  // why a VAT that was read is left out
};
// The VAT of the two readings' candidates, checked against the total and the amounts printed.
VatChoice choose_vat(const Amounts& first, const Amounts& second, const QString& total,
                     const QSet<QString>& printed);

}  // namespace pellory::rules::sums

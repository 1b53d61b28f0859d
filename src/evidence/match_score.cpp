/*
 * Scores a purchase against a card slip or a bank transaction and explains the result. Each record
 * is first reduced to a Party with interned names and address, a total and a day number, and
 * card_score adds or subtracts points for each of these. bank_score runs card_score on the
 * transaction's euro amount, then applies its own limits for amount and date to decide
 * plausibility. Interned numbers mean something only in the TextTable that gave them, so both
 * sides of a score must share one table.
 */
#include "evidence/match_score.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "evidence/exchange.h"

namespace pellory {

using namespace scoring;

namespace {

const QString DASH_CHECK = QString::fromUtf8(" — check");

// Thresholds below which a similarity changes nothing in a match.
constexpr double VENDOR_FLOOR = 0.68;
constexpr double ADDRESS_FLOOR = 0.65;

// Amounts in cents up to this size are compared as integers; larger ones as decimals.
constexpr long long CENTS_LIMIT = 1'000'000'000'000'000LL;

// Drops the point from the two-decimal text, so 12.34 becomes 1234 cents. A text over 17
// characters, sign included, is not converted, which keeps strtoll in range; such an amount is
// compared as a decimal.
std::optional<Amount> amount_of(const std::optional<Decimal>& value) {
    if (!value) return std::nullopt;
    Amount out{*value, std::nullopt};
    const std::string text = value->to_fixed(2);
    std::string digits;
    for (char c : text)
        if (c != '.') digits.push_back(c);
    if (digits.size() <= 17) {
        const long long cents = std::strtoll(digits.c_str(), nullptr, 10);
        if (cents > -CENTS_LIMIT && cents < CENTS_LIMIT) out.cents = cents;
    }
    return out;
}

// A running day number turns the gap between two dates into a plain subtraction.
std::optional<qint64> day_of(const QString& text) {
    if (!valid_iso_date(text)) return std::nullopt;
    return QDate::fromString(text, Qt::ISODate).toJulianDay();
}

// Takes one to four digits with an optional lower-case letter as a whole word: "12a" counts, while
// a five-digit postcode does not.
QStringList house_numbers(const QString& address) {
    static const QRegularExpression token("\\b\\d{1,4}[a-z]?\\b",
                                          QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    auto it = token.globalMatch(address);
    while (it.hasNext())
        out << it.next().captured(0);
    out.sort();
    out.removeDuplicates();
    return out;
}

struct TotalCheck {
    bool exact = false, close = false, large = false;
    QString difference;  // two decimals
};

// Needs a value of zero or more, since the remainder would otherwise carry its own minus sign. 105
// gives "1.05".
QString cents_text(long long cents) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%lld.%02lld", cents / 100, cents % 100);
    return QString::fromLatin1(buffer);
}

// Both totals positive.
TotalCheck compare_totals(const Amount& a, const Amount& b) {
    TotalCheck t;
    // Integer products stand in for the percentages, and CENTS_LIMIT keeps them far from overflow.
    // For 100.00 and 102.00, d is 200 and larger is 10200: 20000 <= 20400 makes them close, and
    // 2000 > 10200 fails, so not large.
    if (a.cents && b.cents) {
        const long long d = std::llabs(*a.cents - *b.cents);
        const long long larger = std::max(*a.cents, *b.cents);
        t.exact = d <= 1;                                   // d <= 0.011
        t.close = 100 * d <= std::max(5000LL, 2 * larger);  // d <= max(0.5, 2 % of the larger)
        t.large = 10 * d > std::max(1000LL, larger);        // d > max(1, 10 % of the larger)
        t.difference = cents_text(d);
        return t;
    }
    // Same limits for amounts without a cents value, computed in decimals to stay exact.
    const Decimal d = (a.value - b.value).abs();
    const Decimal larger = std::max(a.value, b.value);
    t.exact = d <= *Decimal::parse(std::string_view("0.011"));
    t.close = d <= std::max(*Decimal::parse(std::string_view("0.5")),
                            larger * *Decimal::parse(std::string_view("0.02")));
    t.large = d > std::max(Decimal(1), larger * *Decimal::parse(std::string_view("0.10")));
    t.difference = QString::fromStdString(d.to_fixed(2));
    return t;
}

double round3(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return std::strtod(buffer, nullptr);
}

bool positive(const std::optional<Amount>& a) {
    return a && a->value.sign() > 0;
}

Match failed(const QString& reason) {
    Match m;
    m.reasons << reason;
    return m;
}

}  // namespace

namespace scoring {

// The total comes from the caller because a bank transaction is scored by its euro amount, not by
// the total in its record.
Party party_of(const Receipt& r, TextTable& table, const std::optional<Decimal>& total) {
    Party p;
    for (const QString& name : merchant_names(r)) {
        const int id = table.intern(name);
        if (std::find(p.names.begin(), p.names.end(), id) == p.names.end()) p.names.push_back(id);
    }
    const QString address = receipt_address(r);
    if (!address.isEmpty()) {
        p.address = table.intern(address);
        p.numbers = house_numbers(address);
    }
    p.total = amount_of(total);
    p.day = day_of(r.date);
    return p;
}

bool common_number(const Party& p, const Party& c) {
    if (p.address < 0 || c.address < 0) return false;
    for (const QString& n : p.numbers)
        if (c.numbers.contains(n)) return true;
    return false;
}

bool far_apart(const Party& p, const Party& c) {
    if (!positive(p.total) || !positive(c.total) || !p.total->cents || !c.total->cents) return false;
    const long long d = std::llabs(*p.total->cents - *c.total->cents);
    return 10 * d > std::max(1000LL, std::max(*p.total->cents, *c.total->cents));
}

// Same seller (28), equal totals (50) and dates one day apart (23) make 101 points. Unreadable
// totals or dates add and subtract nothing, but they narrow the ways to become plausible.
Scored card_score(const Party& p, const Party& c, TextTable& table, bool reasons) {
    Scored out;
    Match& m = out.match;
    double vendor = 0.0;
    // The best pair of names counts, so one matching name among several is enough.
    for (int a : p.names)
        for (int b : c.names)
            vendor = std::max(vendor, table.similar_at_least(a, b, VENDOR_FLOOR));
    out.vendor = vendor;
    double address = 0.0;
    // Without a shared house number the similarity stays 0, so a similar street name alone earns
    // no points and does not establish identity.
    if (common_number(p, c)) address = table.similar_at_least(p.address, c.address, ADDRESS_FLOOR);
    double score = 0.0;
    if (vendor >= 0.68) {
        score += 28 * vendor;
        if (reasons) m.reasons << (vendor >= 0.96 ? "Seller matches" : "Similar seller name");
    }
    if (address >= 0.65) {
        score += 28 * address;
        if (reasons) m.reasons << (address >= 0.94 ? "Address matches" : "Similar address");
    }
    const bool total_known = positive(p.total) && positive(c.total);
    TotalCheck totals;
    if (total_known) {
        totals = compare_totals(*p.total, *c.total);
        if (totals.exact) {
            score += 50;
            if (reasons) m.reasons << "Total matches";
        } else if (totals.close) {
            score += 33;
            if (reasons) m.reasons << QString::fromUtf8("Totals differ by €") + totals.difference;
        } else {
            score -= totals.large ? 30 : 12;
            if (reasons)
                m.reasons << QString::fromUtf8("Totals differ by €") + totals.difference + DASH_CHECK;
        }
    }
    const bool close = total_known && (totals.exact || totals.close);
    const bool large = total_known && !close && totals.large;
    std::optional<qint64> gap;
    if (p.day && c.day) gap = std::llabs(*p.day - *c.day);
    if (gap) {
        if (*gap == 0) {
            score += 30;
            if (reasons) m.reasons << "Same date";
        } else if (*gap <= 3) {
            // Gives 23, 20 and 17 points for one, two and three days; four to seven days give a
            // flat 8, and more costs 30.
            score += 26 - 3 * static_cast<double>(*gap);
            if (reasons) m.reasons << QString("Dates %1 day(s) apart").arg(*gap);
        } else {
            score += *gap <= 7 ? 8 : -30;
            if (reasons) m.reasons << QString("Dates %1 days apart").arg(*gap) + DASH_CHECK;
        }
    }
    const bool identity = vendor >= 0.75 || address >= 0.72;
    // More than seven days apart is a conflict however well the rest fits. A large difference in
    // totals is forgiven only when both seller and address are alike.
    const bool conflict = (gap && *gap > 7) || (large && !(vendor >= 0.8 && address >= 0.75));
    const bool near = gap && *gap <= 3;
    // Besides 40 points, one of three routes must hold: close totals backed by a date within seven
    // days or by identity; identity with near dates and no large difference; or seller and address
    // both alike with dates near or unknown. Equal totals five days apart reach 58 and pass
    // without any name.
    m.plausible = !conflict && score >= 40 &&
                  ((close && ((gap && *gap <= 7) || identity)) || (identity && near && !large) ||
                   (vendor >= 0.8 && address >= 0.75 && (!gap || *gap <= 3)));
    // Looser than plausible, with no minimum score: a single sign is enough, and near dates count
    // alone when a total is unreadable.
    m.leftover = !conflict && (close || identity || (!total_known && near));
    if (reasons) {
        if (!total_known) m.reasons << "One total is unreadable";
        if (!gap) m.reasons << "One date is unreadable";
    }
    m.score = round3(score);
    return out;
}

BankSide bank_side(const Receipt& t, TextTable& table) {
    BankSide side;
    try {
        side.euro = euro_amount(t);
    } catch (const UserError& e) {
        // The message is kept instead of thrown, and the party is still built, only without a
        // total.
        side.failure = e.text();
    }
    side.party = party_of(t, table, side.euro);
    return side;
}

PurchaseSide purchase_side(const Receipt& p, TextTable& table) {
    PurchaseSide side;
    std::optional<Decimal> total;
    try {
        total = money(p.total);
    } catch (const UserError& e) {
        side.failure = e.text();
    }
    // The amount message takes precedence over the date message. An empty failure therefore
    // promises that the party has both a total and a day, which bank_score relies on.
    if (side.failure.isEmpty() && !valid_iso_date(p.date))
        side.failure = "Enter a valid invoice date (YYYY-MM-DD).";
    side.party = party_of(p, table, total);
    return side;
}

// The early returns must stay ahead of the scoring: after them both totals and both days are known
// to be present, and the code below dereferences them unchecked.
Match bank_score(const PurchaseSide& p, const Receipt& t, const BankSide& b, TextTable& table, bool reasons) {
    if (!t.bank_debit) return failed("Incoming payment, not a purchase debit");
    if (!b.failure.isEmpty()) return failed(b.failure);
    if (!p.failure.isEmpty()) return failed(p.failure);
    if (!b.party.day) return failed("Enter a valid transaction date (YYYY-MM-DD).");
    if (!b.euro)
        return failed(
            "No EUR estimate; you can choose this transaction manually. Exchange rates are optional.");
    const Scored base = card_score(p.party, b.party, table, reasons);
    const bool usd = t.bank_currency == "USD";
    const Amount& total = *p.party.total;
    const Amount& euro = *b.party.total;
    const qint64 gap = std::llabs(*p.party.day - *b.party.day);
    bool within = false, small = false;
    if (total.cents && euro.cents) {
        const long long d = std::llabs(*euro.cents - *total.cents);
        // The tolerance is a share of the purchase total, 5 % for dollars and 2 % otherwise, but
        // at least 0.50. For 200.00 that allows 10.00 or 4.00, and small allows 2.00.
        within = 100 * d <= std::max(5000LL, (usd ? 5 : 2) * *total.cents);
        small = 100 * d <= std::max(5000LL, *total.cents);
    } else {
        const Decimal d = (euro.value - total.value).abs();
        const Decimal half = *Decimal::parse(std::string_view("0.5"));
        within = d <= std::max(half, total.value * *Decimal::parse(std::string_view(usd ? "0.05" : "0.02")));
        small = d <= std::max(half, total.value * *Decimal::parse(std::string_view("0.01")));
    }
    // Eight to fourteen days are accepted only with a similar seller and an amount within the
    // small limit.
    const bool date_ok = gap <= 7 || (gap <= 14 && base.vendor >= 0.75 && small);
    Match m;
    m.plausible = within && date_ok;
    m.leftover = false;
    // card_score takes off 30 points for a gap over seven days, so a pair accepted here is lifted
    // to at least 45. Seller 0.8, equal totals and ten days give 42.4, which becomes 45.
    m.score = round3(std::max(base.match.score, m.plausible ? 45.0 : 0.0));
    if (reasons) {
        if (usd) {
            const QString amount = money(t.total).to_qstring();
            const QString source = t.fx_source.isEmpty() ? QString("rate") : t.fx_source;
            const QString day = t.fx_date.isEmpty() ? t.date : t.fx_date;
            // One arg() call with all texts replaces the markers in a single pass, so a percent
            // sign inside an inserted text is not taken for a marker.
            m.reasons << QString::fromUtf8("USD %1 ≈ EUR %2; 1 EUR = %3 USD (%4, %5)")
                             .arg(amount, b.euro->to_qstring(), strip_white(t.fx_rate), source, day);
        }
        m.reasons << base.match.reasons;
        if (!t.posted_date.isEmpty() && t.posted_date != t.date)
            m.reasons << "Bank posting date " + t.posted_date + "; transaction date " + t.date;
        // Added when these limits accept a dollar pair that card_score alone would not, for
        // example one whose amounts are 4 % apart.
        if (usd && m.plausible && !base.match.plausible)
            m.reasons << "Within 5% conversion tolerance - check the bank charge";
    }
    return m;
}

}  // namespace scoring

Match match_evidence(const Receipt& purchase, const Receipt& evidence) {
    TextTable table;
    if (evidence.kind == Kind::Bank) {
        const PurchaseSide p = purchase_side(purchase, table);
        const BankSide b = bank_side(evidence, table);
        return bank_score(p, evidence, b, table, true);
    }
    // An unreadable card total becomes a missing one and is reported as a reason, whereas the bank
    // branch stops with a failure message.
    const Party p = party_of(purchase, table, parse_money(purchase.total));
    const Party c = party_of(evidence, table, parse_money(evidence.total));
    return card_score(p, c, table, true).match;
}

}  // namespace pellory

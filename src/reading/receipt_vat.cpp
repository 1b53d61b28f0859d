#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <map>

#include "core/models.h"
#include "reading/receipt_amounts.h"
#include "reading/receipt_rules.h"

namespace pellory::rules::sums {

namespace {

// The VAT read up to candidate `end`: its value, or, when it is the row of one rate, the sum of it and the
// rows of the other rates printed just above it.
struct VatReading {
    QString value;
    bool checked = false;  // every row it sums was checked against its own net or gross
    QStringList rates;
    bool guessed = false;  // a row it sums is one way of reading digits that lost their mark
};

VatReading grouped_vat(const std::vector<VatCandidate>& vats, size_t end) {
    const VatCandidate& last = vats[end];
    if (last.rate.isEmpty()) return {last.value, last.checked, {}, last.guessed};
    Decimal sum = money(last.value);
    VatReading reading{{}, last.checked, {last.rate}, last.guessed};
    qsizetype line = last.line;
    for (size_t k = end; k-- > 0;) {
        const VatCandidate& above = vats[k];
        if (above.rate.isEmpty() || above.line >= line || above.line < line - 2 ||
            reading.rates.contains(above.rate))
            break;
        sum += money(above.value);
        reading.rates.append(above.rate);
        reading.checked = reading.checked && above.checked;
        reading.guessed = reading.guessed || above.guessed;
        line = above.line;
    }
    reading.value = money(sum.to_qstring()).to_qstring();
    return reading;
}

}  // namespace

// The VAT, checked against what the receipt prints. A reading stands when its own rows confirm it, when a
// printed rate gives it from the total, or when the total less it is printed as the net. Otherwise the last
// reading of the text (then of the second reading) stands when nothing contradicts it: no total to check it
// against, no rate printed and less than any rate's VAT, or several rates printed and between what the lowest
// and the highest give. A VAT that no printed rate can explain is left out with a note.
VatChoice choose_vat(const Amounts& first, const Amounts& second, const QString& total,
                     const QSet<QString>& printed) {
    std::vector<VatReading> readings[2];
    for (int k = 0; k < 2; ++k) {
        const auto& vats = (k == 0 ? first : second).vats;
        for (size_t end = 0; end < vats.size(); ++end)
            readings[k].push_back(grouped_vat(vats, end));
    }
    QStringList rates = first.rates + second.rates;
    rates.removeDuplicates();
    const std::optional<Decimal> gross =
        total.isEmpty() ? std::nullopt : std::optional<Decimal>(money(total));

    const auto strong = [&](const VatReading& v) {
        if (v.checked) return true;
        if (!gross) return false;
        const Decimal vat = money(v.value);
        // No rate makes the VAT more than a fifth of the total: a larger amount is the net.
        if (vat.is_zero() || vat > vat_in_gross(*gross, Decimal(25))) return false;
        // A guessed reading must be the rate's VAT to within what rounding item by item gives.
        const auto fits = [&](const Decimal& expected) {
            return v.guessed ? (vat - expected).abs() <= decimal("0.02") : near(vat, expected);
        };
        for (const QString& rate : v.rates.isEmpty() ? rates : v.rates)
            if (const auto r = rate_value(rate); r && fits(vat_in_gross(*gross, *r))) return true;
        const Decimal net = *gross - vat;
        return net != vat && printed.contains(net.to_qstring());
    };
    const auto explained = [&](const VatReading& v) {
        if (!gross) return true;
        const Decimal vat = money(v.value);
        if (vat.is_negative() || vat > vat_in_gross(*gross, Decimal(25))) return false;
        QStringList own = v.rates.isEmpty() ? rates : v.rates;
        std::vector<Decimal> values;
        for (const QString& rate : own)
            if (const auto r = rate_value(rate)) values.push_back(*r);
        if (values.empty()) return vat <= vat_in_gross(*gross, Decimal(25));
        if (values.size() < 2) return false;
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        return vat >= vat_in_gross(*gross, *low) - decimal("0.02") &&
               vat <= vat_in_gross(*gross, *high) + decimal("0.02");
    };
    // Of the confirmed readings, the one that covers the most rates: a reading that lost a rate's row is
    // confirmed by the other row alone and falls short of the whole. A VAT of no rate of its own (a VAT
    // total, a table's sum) covers them all.
    const auto covered = [](const VatReading& v) {
        return v.rates.isEmpty() ? std::numeric_limits<qsizetype>::max() : v.rates.size();
    };
    // A reading that the total confirms, being the total less a printed net, comes before one that only its
    // own rows confirm: a table that lost a rate's row ("24% 49,48 11,87 61,35" of "KM kokku 17,34",
    // "Summa KM-ta 110,24", "Tasuda 127,58") adds up row by row all the same.
    const auto adds_up = [&](const VatReading& v) {
        if (!gross) return false;
        const Decimal vat = money(v.value);
        const Decimal net = *gross - vat;
        return !vat.is_zero() && !vat.is_negative() && net != vat && printed.contains(net.to_qstring());
    };
    const auto better = [&](const VatReading& v, const VatReading& than) {
        if (adds_up(v) != adds_up(than)) return adds_up(v);
        return covered(v) > covered(than);
    };
    const VatReading* confirmed = nullptr;
    for (const auto& list : readings)
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if ((!confirmed || better(*it, *confirmed)) && strong(*it)) confirmed = &*it;
    // Each reading may have lost a different rate's row ("A 24% 6,31 1:52" in one, "B 9% 19,72 1,41" in the
    // other): the rows each checked by its own net or gross, one a rate, add up when they cover every rate
    // printed and more than any confirmed reading.
    std::map<QString, QString> by_rate;
    QSet<QString> contradicted;
    for (const Amounts* reading : {&first, &second})
        for (const VatCandidate& vat : reading->vats) {
            if (!vat.checked || vat.guessed || vat.rate.isEmpty()) continue;
            const auto [it, inserted] = by_rate.emplace(vat.rate, vat.value);
            if (!inserted && it->second != vat.value) contradicted.insert(vat.rate);
        }
    for (const QString& rate : contradicted)
        by_rate.erase(rate);
    bool every_rate = by_rate.size() >= 2;
    for (const QString& rate : rates)
        every_rate = every_rate && by_rate.count(rate) > 0;
    if (every_rate && (!confirmed || qsizetype(by_rate.size()) > covered(*confirmed))) {
        Decimal sum;
        for (const auto& [rate, value] : by_rate)
            sum += money(value);
        return {money(sum.to_qstring()).to_qstring(), {}};
    }
    if (confirmed) return {confirmed->value, {}};
    // The VAT line misread ("10022", "25.05" for 25.65) or its amount lost, while the receipt prints one
    // rate, the net beside it or on a line of its own, and the total: the total less the net is the printed
    // VAT when the rate gives exactly that on the net or in the total. No rate alone makes a VAT: the net and
    // total are printed.
    if (gross && rates.size() == 1)
        if (const auto rate = rate_value(rates.front()); rate && !rate->is_zero())
            for (const QString& amount : printed) {
                const Decimal net = money(amount);
                const Decimal vat = *gross - net;
                if (net.is_zero() || vat.is_negative() || vat.is_zero()) continue;
                if (vat_on_net(net, *rate) == vat || vat_in_gross(*gross, *rate) == vat)
                    return {vat.to_qstring(), {}};
            }
    // Otherwise the last reading that is no guess.
    const VatReading* last = nullptr;
    for (const auto& list : readings) {
        for (auto it = list.rbegin(); it != list.rend() && !last; ++it)
            if (!it->guessed) last = &*it;
        if (last) break;
    }
    if (!last) return {};
    if (explained(*last)) return {last->value, {}};
    QStringList shown = last->rates.isEmpty() ? rates : last->rates;
    for (QString& rate : shown)
        rate += '%';
    const QString why = shown.isEmpty()
                            ? QStringLiteral("is more than any VAT rate gives")
                            : QStringLiteral("is not what the printed rate %1 gives").arg(shown.join(", "));
    return {
        {},
        QStringLiteral("VAT %1 was read, but it %2 on the total %3. Enter the VAT printed on the receipt.")
            .arg(last->value, why, total)};
}

}  // namespace pellory::rules::sums

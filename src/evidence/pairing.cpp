#include "evidence/pairing.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/errors.h"
#include "evidence/exchange.h"

namespace pellory {

namespace {

const QString DOT = QString::fromUtf8(" · ");
const QString DASH_CHECK = QString::fromUtf8(" — check");
const char* const INACTIVE = "Select an active purchase first.";
const char* const EXEMPT_REASON = "Card details or purchaser name found on this invoice.";

// Thresholds below which a similarity changes nothing in a match.
constexpr double VENDOR_FLOOR = 0.68;
constexpr double ADDRESS_FLOOR = 0.65;

// Amounts in cents up to this size are compared as integers; larger ones as decimals.
constexpr long long CENTS_LIMIT = 1'000'000'000'000'000LL;

// ---- texts -------------------------------------------------------------------------------------------

std::u32string to_u32(const QString& text) {
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

qsizetype code_points(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) ++count;
    return count;
}

bool is_white(uint c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Lines as Python's str.splitlines() cuts them.
QStringList split_lines(const QString& text, qsizetype limit) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size() && lines.size() < limit; ++i) {
        const char16_t c = text[i].unicode();
        const bool breaks = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
                            c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!breaks) continue;
        lines << text.mid(start, i - start);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size() && lines.size() < limit) lines << text.mid(start);
    return lines;
}

// Words split on white space, sorted by code point and joined by single blanks.
std::u32string sorted_words(const std::u32string& text) {
    std::vector<std::u32string> words;
    std::u32string word;
    for (char32_t c : text) {
        if (is_white(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    std::sort(words.begin(), words.end());
    std::u32string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out.push_back(U' ');
        out += words[i];
    }
    return out;
}

// ---- Ratcliff/Obershelp ------------------------------------------------------------------------------

// A text prepared as the second text of the ratio: where each character occurs, without the popular
// characters of long texts.
struct Sequence {
    std::u32string text;
    std::vector<char32_t> keys;  // sorted
    std::vector<int> starts;     // keys.size() + 1 offsets into positions
    std::vector<int> positions;

    explicit Sequence(std::u32string value = {}) : text(std::move(value)) {
        std::vector<std::pair<char32_t, int>> pairs;
        pairs.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            pairs.emplace_back(text[i], static_cast<int>(i));
        std::sort(pairs.begin(), pairs.end());
        const size_t n = text.size();
        const size_t popular = n / 100 + 1;
        for (size_t i = 0; i < pairs.size();) {
            size_t k = i;
            while (k < pairs.size() && pairs[k].first == pairs[i].first)
                ++k;
            if (!(n >= 200 && k - i > popular)) {
                keys.push_back(pairs[i].first);
                starts.push_back(static_cast<int>(positions.size()));
                for (size_t x = i; x < k; ++x)
                    positions.push_back(pairs[x].second);
            }
            i = k;
        }
        starts.push_back(static_cast<int>(positions.size()));
    }

    std::pair<const int*, const int*> find(char32_t c) const {
        auto it = std::lower_bound(keys.begin(), keys.end(), c);
        if (it == keys.end() || *it != c) return {nullptr, nullptr};
        const size_t k = static_cast<size_t>(it - keys.begin());
        return {positions.data() + starts[k], positions.data() + starts[k + 1]};
    }
};

// Number of characters in the matching blocks of `a` against `b`, found as the common implementation
// finds them: the longest match (earliest in a, then in b), then the same on both sides of it.
int matching_characters(const std::u32string& a, const Sequence& b) {
    const int la = static_cast<int>(a.size());
    const int lb = static_cast<int>(b.text.size());
    if (la == 0 || lb == 0) return 0;
    std::vector<int> previous(static_cast<size_t>(lb), 0), current(static_cast<size_t>(lb), 0);
    std::vector<int> touched_previous, touched_current;
    struct Range {
        int alo, ahi, blo, bhi;
    };
    std::vector<Range> queue{{0, la, 0, lb}};
    int total = 0;
    while (!queue.empty()) {
        const Range r = queue.back();
        queue.pop_back();
        int besti = r.alo, bestj = r.blo, bestsize = 0;
        for (int i = r.alo; i < r.ahi; ++i) {
            auto [first, last] = b.find(a[static_cast<size_t>(i)]);
            for (const int* p = first; p != last; ++p) {
                const int j = *p;
                if (j < r.blo) continue;
                if (j >= r.bhi) break;
                const int k = (j > 0 ? previous[static_cast<size_t>(j - 1)] : 0) + 1;
                current[static_cast<size_t>(j)] = k;
                touched_current.push_back(j);
                if (k > bestsize) {
                    besti = i - k + 1;
                    bestj = j - k + 1;
                    bestsize = k;
                }
            }
            for (int j : touched_previous)
                previous[static_cast<size_t>(j)] = 0;
            touched_previous.clear();
            std::swap(previous, current);
            std::swap(touched_previous, touched_current);
        }
        for (int j : touched_previous)
            previous[static_cast<size_t>(j)] = 0;
        touched_previous.clear();
        // Popular characters are no anchors but still extend a match.
        while (besti > r.alo && bestj > r.blo &&
               a[static_cast<size_t>(besti - 1)] == b.text[static_cast<size_t>(bestj - 1)]) {
            --besti;
            --bestj;
            ++bestsize;
        }
        while (besti + bestsize < r.ahi && bestj + bestsize < r.bhi &&
               a[static_cast<size_t>(besti + bestsize)] == b.text[static_cast<size_t>(bestj + bestsize)])
            ++bestsize;
        if (bestsize == 0) continue;
        total += bestsize;
        if (r.alo < besti && r.blo < bestj) queue.push_back({r.alo, besti, r.blo, bestj});
        if (besti + bestsize < r.ahi && bestj + bestsize < r.bhi)
            queue.push_back({besti + bestsize, r.ahi, bestj + bestsize, r.bhi});
    }
    return total;
}

double ratio(const std::u32string& a, const Sequence& b) {
    const size_t length = a.size() + b.text.size();
    if (length == 0) return 1.0;
    return 2.0 * matching_characters(a, b) / static_cast<double>(length);
}

// ---- prepared names for repeated comparison ----------------------------------------------------------

// One normalised text (a seller name or an address) ready to be compared many times.
struct Prepared {
    std::u32string plain, sorted;
    Sequence plain_seq, sorted_seq;
    // Character counts over blank, a-z and 0-9, for an upper bound of the ratio.
    std::array<unsigned char, 37> counts{};
    bool countable = true;

    explicit Prepared(const QString& text)
        : plain(to_u32(text)), sorted(sorted_words(plain)), plain_seq(plain), sorted_seq(sorted) {
        if (plain.size() > 255 || plain.size() != sorted.size()) countable = false;
        for (char32_t c : plain) {
            int k = -1;
            if (c == U' ')
                k = 0;
            else if (c >= U'a' && c <= U'z')
                k = 1 + static_cast<int>(c - U'a');
            else if (c >= U'0' && c <= U'9')
                k = 27 + static_cast<int>(c - U'0');
            if (k < 0) {
                countable = false;
                break;
            }
            ++counts[static_cast<size_t>(k)];
        }
    }
};

// Interned texts and the similarities already worked out between them.
class TextTable {
  public:
    int intern(const QString& text) {
        auto it = ids_.find(text);
        if (it != ids_.end()) return it.value();
        const int id = static_cast<int>(texts_.size());
        texts_.emplace_back(text);
        ids_.insert(text, id);
        return id;
    }

    // similar() of texts a and b (a first) when it can reach `floor`; otherwise some value below it.
    double similar_at_least(int a, int b, double floor) {
        const Prepared& x = texts_[static_cast<size_t>(a)];
        const Prepared& y = texts_[static_cast<size_t>(b)];
        if (x.plain.empty() || y.plain.empty()) return 0.0;
        if (a == b) return 1.0;
        const unsigned long long key = (static_cast<unsigned long long>(a) << 32) | static_cast<unsigned>(b);
        auto it = memo_.find(key);
        // A value left out below one floor still answers for every higher floor.
        if (it != memo_.end() && (it->second.below == 0 || floor >= it->second.below))
            return it->second.value;
        // The memory of a huge folder's comparisons stays bounded; forgetting only costs time.
        if (memo_.size() >= MEMO_LIMIT) memo_.clear();
        if (x.countable && y.countable) {
            // No matching can pair more characters than the two texts have in common.
            int common = 0;
            for (size_t k = 0; k < x.counts.size(); ++k)
                common += std::min(x.counts[k], y.counts[k]);
            const double bound = 2.0 * common / static_cast<double>(x.plain.size() + y.plain.size());
            if (bound < floor) {
                memo_[key] = {0.0, floor};
                return 0.0;
            }
        }
        const double value = std::max(ratio(x.plain, y.plain_seq), ratio(x.sorted, y.sorted_seq));
        memo_[key] = {value, 0.0};
        return value;
    }

  private:
    static constexpr size_t MEMO_LIMIT = 1 << 20;
    std::vector<Prepared> texts_;
    QHash<QString, int> ids_;
    struct Known {
        double value;
        double below;  // 0: the exact value; else the value was only found to be under this floor
    };
    std::unordered_map<unsigned long long, Known> memo_;
};

// ---- one record as matching sees it ------------------------------------------------------------------

struct Amount {
    Decimal value;
    std::optional<long long> cents;  // when small enough for integer comparison
};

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

std::optional<qint64> day_of(const QString& text) {
    if (!valid_iso_date(text)) return std::nullopt;
    return QDate::fromString(text, Qt::ISODate).toJulianDay();
}

struct Party {
    std::vector<int> names;       // interned, without repeats
    int address = -1;             // interned, -1 when there is none
    QStringList numbers;          // house-number tokens of the address, sorted
    std::optional<Amount> total;  // the readable total, any sign
    std::optional<qint64> day;
};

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

std::optional<Decimal> money_or_nothing(const QString& text) {
    try {
        return money(text);
    } catch (const UserError&) {
        return std::nullopt;
    }
}

// ---- card slip score ---------------------------------------------------------------------------------

struct TotalCheck {
    bool exact = false, close = false, large = false;
    QString difference;  // two decimals
};

QString cents_text(long long cents) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%lld.%02lld", cents / 100, cents % 100);
    return QString::fromLatin1(buffer);
}

// Both totals positive.
TotalCheck compare_totals(const Amount& a, const Amount& b) {
    TotalCheck t;
    if (a.cents && b.cents) {
        const long long d = std::llabs(*a.cents - *b.cents);
        const long long larger = std::max(*a.cents, *b.cents);
        t.exact = d <= 1;                                   // d <= 0.011
        t.close = 100 * d <= std::max(5000LL, 2 * larger);  // d <= max(0.5, 2 % of the larger)
        t.large = 10 * d > std::max(1000LL, larger);        // d > max(1, 10 % of the larger)
        t.difference = cents_text(d);
        return t;
    }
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

struct Scored {
    Match match;
    double vendor = 0;  // exact when at least VENDOR_FLOOR
};

bool positive(const std::optional<Amount>& a) {
    return a && a->value.sign() > 0;
}

// Both have an address, and the addresses share a house number: only then are addresses compared.
bool common_number(const Party& p, const Party& c) {
    if (p.address < 0 || c.address < 0) return false;
    for (const QString& n : p.numbers)
        if (c.numbers.contains(n)) return true;
    return false;
}

// Both totals readable and far enough apart to be a conflict unless the addresses are alike (integer
// amounts only; false when unsure).
bool far_apart(const Party& p, const Party& c) {
    if (!positive(p.total) || !positive(c.total) || !p.total->cents || !c.total->cents) return false;
    const long long d = std::llabs(*p.total->cents - *c.total->cents);
    return 10 * d > std::max(1000LL, std::max(*p.total->cents, *c.total->cents));
}

Scored card_score(const Party& p, const Party& c, TextTable& table, bool reasons) {
    Scored out;
    Match& m = out.match;
    double vendor = 0.0;
    for (int a : p.names)
        for (int b : c.names)
            vendor = std::max(vendor, table.similar_at_least(a, b, VENDOR_FLOOR));
    out.vendor = vendor;
    double address = 0.0;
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
            score += 26 - 3 * static_cast<double>(*gap);
            if (reasons) m.reasons << QString("Dates %1 day(s) apart").arg(*gap);
        } else {
            score += *gap <= 7 ? 8 : -30;
            if (reasons) m.reasons << QString("Dates %1 days apart").arg(*gap) + DASH_CHECK;
        }
    }
    const bool identity = vendor >= 0.75 || address >= 0.72;
    const bool conflict = (gap && *gap > 7) || (large && !(vendor >= 0.8 && address >= 0.75));
    const bool near = gap && *gap <= 3;
    m.plausible = !conflict && score >= 40 &&
                  ((close && ((gap && *gap <= 7) || identity)) || (identity && near && !large) ||
                   (vendor >= 0.8 && address >= 0.75 && (!gap || *gap <= 3)));
    m.leftover = !conflict && (close || identity || (!total_known && near));
    if (reasons) {
        if (!total_known) m.reasons << "One total is unreadable";
        if (!gap) m.reasons << "One date is unreadable";
    }
    m.score = round3(score);
    return out;
}

// ---- bank transaction score --------------------------------------------------------------------------

// What a bank transaction needs before it can be scored: its euro amount or the reason it has none.
struct BankSide {
    QString failure;              // the message when the amount, currency or date cannot be read
    std::optional<Decimal> euro;  // empty: no EUR estimate
    Party party;                  // the transaction as a card slip whose total is the euro amount
};

BankSide bank_side(const Receipt& t, TextTable& table) {
    BankSide side;
    try {
        side.euro = euro_amount(t);
    } catch (const UserError& e) {
        side.failure = e.text();
    }
    side.party = party_of(t, table, side.euro);
    return side;
}

struct PurchaseSide {
    QString failure;  // total or date unreadable, for bank matches
    Party party;
};

PurchaseSide purchase_side(const Receipt& p, TextTable& table) {
    PurchaseSide side;
    std::optional<Decimal> total;
    try {
        total = money(p.total);
    } catch (const UserError& e) {
        side.failure = e.text();
    }
    if (side.failure.isEmpty() && !valid_iso_date(p.date))
        side.failure = "Enter a valid invoice date (YYYY-MM-DD).";
    side.party = party_of(p, table, total);
    return side;
}

Match failed(const QString& reason) {
    Match m;
    m.reasons << reason;
    return m;
}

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
        within = 100 * d <= std::max(5000LL, (usd ? 5 : 2) * *total.cents);
        small = 100 * d <= std::max(5000LL, *total.cents);
    } else {
        const Decimal d = (euro.value - total.value).abs();
        const Decimal half = *Decimal::parse(std::string_view("0.5"));
        within = d <= std::max(half, total.value * *Decimal::parse(std::string_view(usd ? "0.05" : "0.02")));
        small = d <= std::max(half, total.value * *Decimal::parse(std::string_view("0.01")));
    }
    const bool date_ok = gap <= 7 || (gap <= 14 && base.vendor >= 0.75 && small);
    Match m;
    m.plausible = within && date_ok;
    m.leftover = false;
    m.score = round3(std::max(base.match.score, m.plausible ? 45.0 : 0.0));
    if (reasons) {
        if (usd) {
            const QString amount = money(t.total).to_qstring();
            const QString source = t.fx_source.isEmpty() ? QString("rate") : t.fx_source;
            const QString day = t.fx_date.isEmpty() ? t.date : t.fx_date;
            m.reasons << QString::fromUtf8("USD %1 ≈ EUR %2; 1 EUR = %3 USD (%4, %5)")
                             .arg(amount, b.euro->to_qstring(), strip_white(t.fx_rate), source, day);
        }
        m.reasons << base.match.reasons;
        if (!t.posted_date.isEmpty() && t.posted_date != t.date)
            m.reasons << "Bank posting date " + t.posted_date + "; transaction date " + t.date;
        if (usd && m.plausible && !base.match.plausible)
            m.reasons << "Within 5% conversion tolerance - check the bank charge";
    }
    return m;
}

// ---- candidates for the automatic pairing ------------------------------------------------------------

// Days apart beyond which a card slip is always in conflict with a purchase, and a bank transaction
// never plausible.
constexpr qint64 CARD_DAYS = 7;
constexpr qint64 BANK_DAYS = 14;

// Problems up to this many cells are solved by the dense assignment, larger ones by the sparse one.
constexpr size_t DENSE_CELLS = 250'000;

// A card-slip match worth keeping: plausible, or acceptable as a leftover.
struct CardCandidate {
    size_t row, column;
    double score;
    bool plausible, leftover;
};

// Evidence by day, to find what lies within some days of a purchase.
class DayIndex {
  public:
    explicit DayIndex(const std::vector<std::optional<qint64>>& days) : count_(days.size()) {
        for (size_t i = 0; i < days.size(); ++i) {
            if (days[i])
                dated_.emplace_back(*days[i], i);
            else
                undated_.push_back(i);
        }
        std::sort(dated_.begin(), dated_.end());
    }

    // Into `out`, in ascending order: the items dated at most `reach` days from `day` and those without
    // a date; every item when `day` is unknown.
    void around(const std::optional<qint64>& day, qint64 reach, std::vector<size_t>& out) const {
        out.clear();
        if (!day) {
            for (size_t i = 0; i < count_; ++i)
                out.push_back(i);
            return;
        }
        auto it = std::lower_bound(dated_.begin(), dated_.end(), std::make_pair(*day - reach, size_t{0}));
        for (; it != dated_.end() && it->first <= *day + reach; ++it)
            out.push_back(it->second);
        out.insert(out.end(), undated_.begin(), undated_.end());
        std::sort(out.begin(), out.end());
    }

  private:
    size_t count_;
    std::vector<std::pair<qint64, size_t>> dated_;
    std::vector<size_t> undated_;
};

std::map<int, int> assign(size_t rows, size_t columns, const std::vector<WeightedCell>& cells) {
    if (rows == 0 || columns == 0) return {};
    if (rows * columns <= DENSE_CELLS) {
        std::vector<std::vector<double>> weights(rows, std::vector<double>(columns, 0.0));
        for (const WeightedCell& c : cells)
            weights[static_cast<size_t>(c.row)][static_cast<size_t>(c.column)] = c.weight;
        return best_assignment(weights);
    }
    return sparse_assignment(static_cast<int>(rows), static_cast<int>(columns), cells);
}

// ---- record roles ------------------------------------------------------------------------------------

bool active_purchase(const Receipt& r) {
    return r.kind == Kind::Purchase && !r.ignored && !r.exported;
}

// Card details of a loyalty card (as a reader may quote them) are no proof of payment.
bool has_own_evidence(const Receipt& r) {
    const QString card = strip_white(r.card_evidence);
    return (!card.isEmpty() && !loyalty_card_text(card)) || !strip_white(r.name_evidence).isEmpty();
}

QHash<QString, int> index_by_id(const std::vector<Receipt>& receipts) {
    QHash<QString, int> out;
    out.reserve(static_cast<qsizetype>(receipts.size()));
    for (size_t i = 0; i < receipts.size(); ++i)
        out.insert(receipts[i].id, static_cast<int>(i));
    return out;
}

const Receipt* lookup(const std::vector<Receipt>& receipts, const QHash<QString, int>& ids,
                      const QString& id) {
    auto it = ids.find(id);
    return it == ids.end() ? nullptr : &receipts[static_cast<size_t>(it.value())];
}

// A bank transaction on a statement page that exists and is not ignored, going out.
bool active_debit(const Receipt& t, const std::vector<Receipt>& receipts, const QHash<QString, int>& ids) {
    if (!t.bank_debit) return false;
    const Receipt* page = lookup(receipts, ids, t.statement_id);
    return page && !page->ignored;
}

bool usable_evidence(const Receipt* e, const std::vector<Receipt>& receipts, const QHash<QString, int>& ids) {
    if (!e || e->ignored || e->exported) return false;
    if (e->kind == Kind::Card) return true;
    return e->kind == Kind::Bank && active_debit(*e, receipts, ids);
}

}  // namespace

// ---- public functions --------------------------------------------------------------------------------

bool loyalty_card_text(const QString& text) {
    static const QRegularExpression loyalty(
        QString::fromUtf8(
            R"((?:kliendi|partner|s[äa]{1,2}stu|boonus|p[üu]sikliendi|s[õo]bra|klubi|lojaalsus|bonus|club|)"
            R"(loyalty|customer|member(?:ship)?|reward|points?|privilege|fidelity|stamp)\s*-?\s*(?:kaart|card)|)"
            R"(\bmember\b|\bmembership\b|\bloyalty\b|kliendinumber|kliendikood|p[üu]sikliendi|boonuspunkt|)"
            R"(\bpunktid\b|\bpoints?\s+(?:balance|earned|collected)|member\s*(?:no|id|number))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return loyalty.match(text).hasMatch();
}

QString normalized(const QString& value) {
    const QString decomposed = casefold(value).normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    bool in_run = false;
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        char32_t c = decomposed[i].unicode();
        if (decomposed[i].isHighSurrogate() && i + 1 < decomposed.size() &&
            decomposed[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(decomposed[i], decomposed[i + 1]);
            ++i;
        }
        if (QChar::combiningClass(c) != 0) continue;
        if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
            if (!in_run && !out.isEmpty()) out += QChar(' ');
            out += QChar(static_cast<char16_t>(c));
            in_run = true;
        } else {
            in_run = false;
        }
    }
    return out;
}

double sequence_ratio(const QString& a, const QString& b) {
    return ratio(to_u32(a), Sequence(to_u32(b)));
}

double similar(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return 0.0;
    const std::u32string x = to_u32(a), y = to_u32(b);
    return std::max(ratio(x, Sequence(y)), ratio(sorted_words(x), Sequence(sorted_words(y))));
}

QStringList merchant_names(const Receipt& receipt) {
    static const QRegularExpression skip(
        "visa|mastercard|receipt|kviitung|makse|terminal|merchant copy|customer copy|invoice|arve",
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression digit("\\d", QRegularExpression::UseUnicodePropertiesOption);
    static const QStringList legal = {"as",     "ou",      "ltd",      "cafe",      "gmbh",
                                      "kohvik", "limited", "restoran", "restaurant"};
    QStringList candidates = {receipt.company, receipt.merchant};
    for (const QString& line : split_lines(receipt.text, 8)) {
        const QString trimmed = strip_white(line);
        const qsizetype length = code_points(trimmed);
        if (length < 3 || length > 65) continue;
        if (digit.match(trimmed).hasMatch() || skip.match(trimmed).hasMatch()) continue;
        candidates << trimmed;
    }
    QStringList names;
    for (const QString& candidate : candidates) {
        QStringList words = normalized(candidate).split(' ', Qt::SkipEmptyParts);
        words.removeIf([](const QString& w) { return legal.contains(w); });
        const QString name = words.join(' ');
        if (name.size() >= 3) names << name;
    }
    return names;
}

QString receipt_address(const Receipt& receipt) {
    static const QRegularExpression street(
        QString::fromUtf8(
            "[A-Za-zÀ-ž]{3,}\\s+(?:(?:tn|tee|mnt|pst|street|road)\\.?\\s+)?\\d{1,4}[A-Za-z]?\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression other(
        QString::fromUtf8(
            "arve|invoice|\\bdate\\b|kuupäev|reg|kmkr|terminal|telefon|tel\\b|total|summa|kokku|vat|"
            "\\bkm\\b|\\d[.,]\\d{2}"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!strip_white(receipt.address).isEmpty()) return normalized(receipt.address);
    for (const QString& line : split_lines(receipt.text, 14))
        if (street.match(line).hasMatch() && !other.match(line).hasMatch()) return normalized(line);
    return {};
}

Match match_evidence(const Receipt& purchase, const Receipt& evidence) {
    TextTable table;
    if (evidence.kind == Kind::Bank) {
        const PurchaseSide p = purchase_side(purchase, table);
        const BankSide b = bank_side(evidence, table);
        return bank_score(p, evidence, b, table, true);
    }
    const Party p = party_of(purchase, table, money_or_nothing(purchase.total));
    const Party c = party_of(evidence, table, money_or_nothing(evidence.total));
    return card_score(p, c, table, true).match;
}

std::map<int, int> best_assignment(const std::vector<std::vector<double>>& weights) {
    std::map<int, int> result;
    if (weights.empty() || weights[0].empty()) return result;
    const size_t n = weights.size();
    const size_t m = weights[0].size();
    const size_t size = m + n;  // one dummy column of weight 0 a row
    const double inf = std::numeric_limits<double>::infinity();
    // Costs are negated weights; columns are 1-based, column 0 being where the new row starts.
    std::vector<double> cost(n * size, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j)
            cost[i * size + j] = -(j < weights[i].size() ? weights[i][j] : 0.0);
    std::vector<double> u(n + 1, 0.0), v(size + 1, 0.0), minv(size + 1);
    std::vector<size_t> p(size + 1, 0), way(size + 1, 0);
    std::vector<char> used(size + 1);
    for (size_t i = 1; i <= n; ++i) {
        p[0] = i;
        size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), inf);
        std::fill(used.begin(), used.end(), 0);
        while (true) {
            used[j0] = 1;
            const size_t i0 = p[j0];
            const double* row = &cost[(i0 - 1) * size];
            const double ui = u[i0];
            double delta = inf;
            size_t j1 = 0;
            for (size_t j = 1; j <= size; ++j) {
                if (used[j]) continue;
                const double cur = row[j - 1] - ui - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (size_t j = 0; j <= size; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
            if (p[j0] == 0) break;
        }
        while (true) {
            const size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
            if (j0 == 0) break;
        }
    }
    for (size_t j = 1; j <= m; ++j) {
        if (p[j] == 0) continue;
        const size_t row = p[j] - 1;
        if (j - 1 < weights[row].size() && weights[row][j - 1] > 0)
            result[static_cast<int>(row)] = static_cast<int>(j - 1);
    }
    return result;
}

std::map<int, int> sparse_assignment(int rows, int columns, const std::vector<WeightedCell>& cells) {
    std::map<int, int> result;
    if (rows <= 0 || columns <= 0) return result;
    // The listed cells of each row, as costs (negated weights).
    std::vector<size_t> start(static_cast<size_t>(rows) + 1, 0);
    auto usable = [&](const WeightedCell& c) {
        return c.weight > 0 && c.row >= 0 && c.row < rows && c.column >= 0 && c.column < columns;
    };
    for (const WeightedCell& c : cells)
        if (usable(c)) ++start[static_cast<size_t>(c.row) + 1];
    for (size_t r = 0; r < static_cast<size_t>(rows); ++r)
        start[r + 1] += start[r];
    std::vector<int> to(start.back());
    std::vector<double> cost(start.back());
    {
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (const WeightedCell& c : cells)
            if (usable(c)) {
                const size_t k = next[static_cast<size_t>(c.row)]++;
                to[k] = c.column;
                cost[k] = -c.weight;
            }
    }

    // Shortest augmenting paths with potentials, one row at a time, as in the dense version, but over the
    // listed cells only. Columns from `columns` on are each row's own place of weight zero (left
    // unassigned), which only that row can take.
    const size_t total = static_cast<size_t>(columns) + static_cast<size_t>(rows);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> u(static_cast<size_t>(rows), 0.0), v(total, 0.0), dist(total, inf);
    std::vector<int> owner(total, -1), via(total, -1), holds(static_cast<size_t>(rows), -1);
    std::vector<char> done(total, 0);
    std::vector<size_t> touched, finished;
    using Entry = std::pair<double, size_t>;
    std::vector<Entry> heap;
    const auto later = [](const Entry& a, const Entry& b) { return a.first > b.first; };
    for (int first = 0; first < rows; ++first) {
        const auto reach = [&](size_t column, double value, int row) {
            if (done[column] || !(value < dist[column])) return;
            if (dist[column] == inf) touched.push_back(column);
            dist[column] = value;
            via[column] = row;
            heap.emplace_back(value, column);
            std::push_heap(heap.begin(), heap.end(), later);
        };
        const auto relax = [&](int row, double base) {
            const size_t r = static_cast<size_t>(row);
            for (size_t k = start[r]; k < start[r + 1]; ++k) {
                const size_t j = static_cast<size_t>(to[k]);
                reach(j, base + cost[k] - u[r] - v[j], row);
            }
            const size_t own = static_cast<size_t>(columns) + r;
            reach(own, base - u[r] - v[own], row);
        };
        relax(first, 0.0);
        size_t end = 0;
        double length = 0.0;
        // The row's own place is always free, so a path always ends.
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            const auto [value, j] = heap.back();
            heap.pop_back();
            if (done[j] || value > dist[j]) continue;
            if (owner[j] < 0) {
                end = j;
                length = value;
                break;
            }
            done[j] = 1;
            finished.push_back(j);
            relax(owner[j], value);
        }
        u[static_cast<size_t>(first)] += length;
        for (size_t j : finished) {
            const double delta = length - dist[j];
            v[j] -= delta;
            u[static_cast<size_t>(owner[j])] += delta;
        }
        for (size_t j = end;;) {
            const int row = via[j];
            const int previous = holds[static_cast<size_t>(row)];
            owner[j] = row;
            holds[static_cast<size_t>(row)] = static_cast<int>(j);
            if (row == first) break;
            j = static_cast<size_t>(previous);
        }
        for (size_t j : touched) {
            dist[j] = inf;
            done[j] = 0;
            via[j] = -1;
        }
        touched.clear();
        finished.clear();
        heap.clear();
    }
    for (int r = 0; r < rows; ++r) {
        const int j = holds[static_cast<size_t>(r)];
        if (j >= 0 && j < columns) result[r] = j;
    }
    return result;
}

void reset_pair(Receipt& receipt) {
    receipt.pairing = Pairing::Unresolved;
    receipt.pair_id.clear();
    receipt.pair_origin = PairOrigin::None;
    receipt.pair_confidence = PairConfidence::None;
    receipt.pair_reason.clear();
    receipt.confirmed = false;
    receipt.pairing_cleared = false;
}

void clear_pair(Receipt& purchase) {
    if (!active_purchase(purchase)) throw UserError(INACTIVE);
    reset_pair(purchase);
    purchase.pair_origin = PairOrigin::Manual;
    purchase.evidence_requested = true;
    purchase.pairing_cleared = true;
}

void auto_pair(std::vector<Receipt>& receipts) {
    const QHash<QString, int> ids = index_by_id(receipts);
    QSet<QString> locked;
    std::vector<size_t> eligible;

    // 1. Which purchases keep their state, which lose it, and which take part.
    for (size_t i = 0; i < receipts.size(); ++i) {
        Receipt& r = receipts[i];
        if (r.kind != Kind::Purchase || r.ignored) continue;
        if (r.exported) {
            if (r.pairing == Pairing::Paired && !r.pair_id.isEmpty()) locked.insert(r.pair_id);
            continue;
        }
        if (r.pairing == Pairing::Paired && !usable_evidence(lookup(receipts, ids, r.pair_id), receipts, ids))
            reset_pair(r);
        if (r.confirmed || r.pairing_cleared ||
            (r.pairing != Pairing::Unresolved && r.pair_origin != PairOrigin::Auto)) {
            if (r.pairing == Pairing::Paired) locked.insert(r.pair_id);
            continue;
        }
        if (r.pair_origin == PairOrigin::Auto) reset_pair(r);
        if (r.duplicate_of.isEmpty()) eligible.push_back(i);
    }
    if (eligible.empty()) return;

    TextTable table;
    std::vector<PurchaseSide> sides;
    sides.reserve(eligible.size());
    for (size_t i : eligible)
        sides.push_back(purchase_side(receipts[i], table));

    // 2. Card slips: the strong assignment over plausible matches. Only slips within a week of a purchase
    // (or without a date) can match it at all, so only those are scored.
    std::vector<size_t> cards;
    std::vector<Party> card_parties;
    for (size_t i = 0; i < receipts.size(); ++i) {
        const Receipt& r = receipts[i];
        if (r.kind == Kind::Card && !r.ignored && !r.exported && !locked.contains(r.id)) {
            cards.push_back(i);
            card_parties.push_back(party_of(r, table, money_or_nothing(r.total)));
        }
    }
    const size_t rows = eligible.size(), cols = cards.size();
    std::vector<std::optional<qint64>> card_days;
    card_days.reserve(cols);
    for (const Party& c : card_parties)
        card_days.push_back(c.day);
    const DayIndex card_index(card_days);
    // The matches that are plausible or acceptable as leftovers, row by row; every other pair weighs
    // nothing in either assignment.
    std::vector<CardCandidate> candidates;
    std::vector<size_t> row_start(rows + 1, 0);
    std::vector<std::vector<size_t>> plausible_in_column(cols);
    std::vector<size_t> nearby;
    for (size_t a = 0; a < rows; ++a) {
        row_start[a] = candidates.size();
        const Party& p = sides[a].party;
        card_index.around(p.day, CARD_DAYS, nearby);
        for (size_t b : nearby) {
            const Party& c = card_parties[b];
            if (far_apart(p, c) && !common_number(p, c)) continue;  // a conflict whatever the names
            const Match m = card_score(p, c, table, false).match;
            if (!m.plausible && !m.leftover) continue;
            if (m.plausible) plausible_in_column[b].push_back(candidates.size());
            candidates.push_back({a, b, m.score, m.plausible, m.leftover});
        }
    }
    row_start[rows] = candidates.size();
    std::vector<WeightedCell> strong;
    for (const CardCandidate& c : candidates)
        if (c.plausible) strong.push_back({static_cast<int>(c.row), static_cast<int>(c.column), c.score});
    std::map<int, int> chosen = assign(rows, cols, strong);

    // 3. Tentative pairs among what is left.
    std::vector<size_t> rest_rows, rest_cols;
    std::vector<char> row_taken(rows, 0), col_taken(cols, 0);
    for (const auto& [a, b] : chosen) {
        row_taken[static_cast<size_t>(a)] = 1;
        col_taken[static_cast<size_t>(b)] = 1;
    }
    std::vector<int> rest_col_of(cols, -1);
    for (size_t a = 0; a < rows; ++a)
        if (!row_taken[a]) rest_rows.push_back(a);
    for (size_t b = 0; b < cols; ++b)
        if (!col_taken[b]) {
            rest_col_of[b] = static_cast<int>(rest_cols.size());
            rest_cols.push_back(b);
        }
    std::map<int, int> tentative;
    if (!rest_rows.empty() && !rest_cols.empty()) {
        std::vector<WeightedCell> weights;
        for (size_t x = 0; x < rest_rows.size(); ++x) {
            const size_t a = rest_rows[x];
            const Receipt& purchase = receipts[eligible[a]];
            if (!(purchase.evidence_requested || !has_own_evidence(purchase))) continue;
            for (size_t k = row_start[a]; k < row_start[a + 1]; ++k) {
                const CardCandidate& c = candidates[k];
                if (c.leftover && rest_col_of[c.column] >= 0)
                    weights.push_back({static_cast<int>(x), rest_col_of[c.column], std::max(1.0, c.score)});
            }
        }
        for (const auto& [x, y] : assign(rest_rows.size(), rest_cols.size(), weights))
            tentative[static_cast<int>(rest_rows[static_cast<size_t>(x)])] =
                static_cast<int>(rest_cols[static_cast<size_t>(y)]);
    }
    const bool only_pair = rest_rows.size() == 1 && rest_cols.size() == 1;

    // 4. Results of the card passes.
    for (size_t a = 0; a < rows; ++a) {
        Receipt& purchase = receipts[eligible[a]];
        auto strong_it = chosen.find(static_cast<int>(a));
        auto tentative_it = tentative.find(static_cast<int>(a));
        const bool is_tentative = strong_it == chosen.end() && tentative_it != tentative.end();
        if (strong_it == chosen.end() && !is_tentative) {
            if (!purchase.evidence_requested && has_own_evidence(purchase)) {
                purchase.pairing = Pairing::Exempt;
                purchase.pair_id.clear();
                purchase.pair_origin = PairOrigin::Auto;
                purchase.pair_confidence = PairConfidence::None;
                purchase.pair_reason = EXEMPT_REASON;
            }
            continue;
        }
        const size_t b = static_cast<size_t>(is_tentative ? tentative_it->second : strong_it->second);
        double score = 0.0;
        double rival = 0.0;
        bool has_rival = false;
        for (size_t k = row_start[a]; k < row_start[a + 1]; ++k) {
            const CardCandidate& c = candidates[k];
            if (c.column == b) {
                score = c.score;
            } else if (c.plausible && (!has_rival || c.score > rival)) {
                rival = c.score;
                has_rival = true;
            }
        }
        for (size_t k : plausible_in_column[b]) {
            const CardCandidate& c = candidates[k];
            if (c.row != a && (!has_rival || c.score > rival)) {
                rival = c.score;
                has_rival = true;
            }
        }
        const double margin = score - (has_rival ? rival : 0.0);
        const Receipt& card = receipts[cards[b]];
        const QStringList reasons = card_score(sides[a].party, card_parties[b], table, true).match.reasons;
        QString prefix;
        if (is_tentative) {
            purchase.pair_confidence = PairConfidence::Weak;
            prefix =
                only_pair ? "Only remaining plausible pair. " : "Tentatively matched among remaining items. ";
        } else {
            purchase.pair_confidence =
                score >= 75 && margin >= 10 ? PairConfidence::Strong : PairConfidence::Possible;
            if (margin < 10) prefix = "Other similar matches exist. ";
        }
        purchase.pairing = Pairing::Paired;
        purchase.pair_id = card.id;
        purchase.pair_origin = PairOrigin::Auto;
        purchase.pair_reason = prefix + reasons.join(DOT);
    }

    // 5. Bank transactions for the purchases still open; only those within two weeks of a purchase can
    // be plausible.
    std::vector<size_t> pending;
    for (size_t a = 0; a < rows; ++a)
        if (receipts[eligible[a]].pairing == Pairing::Unresolved) pending.push_back(a);
    if (pending.empty()) return;
    std::vector<size_t> banks;
    std::vector<BankSide> bank_sides;
    for (size_t i = 0; i < receipts.size(); ++i) {
        const Receipt& r = receipts[i];
        if (r.kind == Kind::Bank && !r.ignored && !r.exported && !locked.contains(r.id) &&
            active_debit(r, receipts, ids)) {
            banks.push_back(i);
            bank_sides.push_back(bank_side(r, table));
        }
    }
    if (banks.empty()) return;
    std::vector<std::optional<qint64>> bank_days;
    bank_days.reserve(banks.size());
    for (const BankSide& side : bank_sides)
        bank_days.push_back(side.party.day);
    const DayIndex bank_index(bank_days);
    std::vector<WeightedCell> weights;
    for (size_t x = 0; x < pending.size(); ++x) {
        const PurchaseSide& side = sides[pending[x]];
        if (!side.failure.isEmpty() || !side.party.day) continue;  // no transaction can be plausible
        bank_index.around(side.party.day, BANK_DAYS, nearby);
        for (size_t y : nearby) {
            const Match m = bank_score(side, receipts[banks[y]], bank_sides[y], table, false);
            if (m.plausible) weights.push_back({static_cast<int>(x), static_cast<int>(y), m.score});
        }
    }
    for (const auto& [x, y] : assign(pending.size(), banks.size(), weights)) {
        const size_t a = pending[static_cast<size_t>(x)];
        Receipt& purchase = receipts[eligible[a]];
        const Receipt& transaction = receipts[banks[static_cast<size_t>(y)]];
        const Match m = bank_score(sides[a], transaction, bank_sides[static_cast<size_t>(y)], table, true);
        purchase.pairing = Pairing::Paired;
        purchase.pair_id = transaction.id;
        purchase.pair_origin = PairOrigin::Auto;
        purchase.pair_confidence = PairConfidence::Possible;
        purchase.pair_reason = "Bank statement match - check the transaction. " + m.reasons.join(DOT);
    }
}

std::vector<Receipt*> choose_pair(std::vector<Receipt>& receipts, Receipt& purchase, Pairing state,
                                  const QString& card_id) {
    if (!active_purchase(purchase)) throw UserError(INACTIVE);
    if (!pairing_from_text(to_text(state))) throw UserError("Choose a valid pairing option.");
    std::vector<Receipt*> displaced;
    if (state == Pairing::Paired) {
        const QHash<QString, int> ids = index_by_id(receipts);
        const Receipt* evidence = lookup(receipts, ids, card_id);
        std::vector<Receipt*> owners;
        for (Receipt& r : receipts)
            if (&r != &purchase && r.kind == Kind::Purchase && !r.ignored && r.pairing == Pairing::Paired &&
                r.pair_id == card_id)
                owners.push_back(&r);
        const bool owner_exported =
            std::any_of(owners.begin(), owners.end(), [](const Receipt* r) { return r->exported; });
        if (!evidence || (evidence->kind != Kind::Card && evidence->kind != Kind::Bank) ||
            evidence->ignored || evidence->exported || owner_exported)
            throw UserError("That payment evidence is unavailable or belongs to an exported purchase.");
        if (evidence->kind == Kind::Bank && !active_debit(*evidence, receipts, ids))
            throw UserError("Choose an outgoing transaction from an active bank statement.");
        for (Receipt* owner : owners) {
            reset_pair(*owner);
            displaced.push_back(owner);
        }
    }
    purchase.pairing = state;
    purchase.pairing_cleared = false;
    purchase.evidence_requested = state == Pairing::Paired || state == Pairing::Unresolved;
    purchase.pair_id = state == Pairing::Paired ? card_id : QString();
    purchase.pair_origin = PairOrigin::Manual;
    purchase.pair_confidence = PairConfidence::None;
    purchase.pair_reason.clear();
    purchase.confirmed = false;
    auto_pair(receipts);
    return displaced;
}

void suggest_pairs(std::vector<Receipt>& receipts) {
    // The latest earlier non-ignored purchase with each (invoice, date, company).
    QHash<QString, QString> seen;
    for (Receipt& r : receipts) {
        if (r.kind != Kind::Purchase || r.ignored) continue;
        const QString key = casefold(r.invoice) + QChar(0) + r.date + QChar(0) + casefold(r.company);
        if (!r.exported && !strip_white(r.invoice).isEmpty()) {
            auto it = seen.find(key);
            if (it != seen.end()) r.duplicate_of = it.value();
        }
        seen.insert(key, r.id);
    }
    auto_pair(receipts);
}

std::vector<const Receipt*> pair_candidates(const Receipt& purchase, const std::vector<Receipt>& receipts) {
    const QHash<QString, int> ids = index_by_id(receipts);
    QSet<QString> taken;
    for (const Receipt& r : receipts)
        if (r.kind == Kind::Purchase && r.exported && r.pairing == Pairing::Paired && !r.pair_id.isEmpty())
            taken.insert(r.pair_id);
    struct Offer {
        const Receipt* record;
        double score;
    };
    std::vector<Offer> cards, banks;
    for (const Receipt& r : receipts) {
        if (r.ignored || r.exported || taken.contains(r.id)) continue;
        if (r.kind == Kind::Card)
            cards.push_back({&r, match_evidence(purchase, r).score});
        else if (r.kind == Kind::Bank && active_debit(r, receipts, ids))
            banks.push_back({&r, match_evidence(purchase, r).score});
    }
    auto by_score = [](const Offer& a, const Offer& b) { return a.score > b.score; };
    std::stable_sort(cards.begin(), cards.end(), by_score);
    std::stable_sort(banks.begin(), banks.end(), by_score);
    std::vector<const Receipt*> out;
    for (const Offer& o : cards)
        out.push_back(o.record);
    for (const Offer& o : banks)
        out.push_back(o.record);
    return out;
}

}  // namespace pellory

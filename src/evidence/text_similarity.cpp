/*
 * Scores how alike two texts are, from 0 to 1, and draws from a receipt the seller names and the
 * address to be compared. Names and addresses leave here in one reduced form: runs of a-z and 0-9
 * parted by single blanks. For repeated comparison a table prepares each distinct text once under
 * an id and remembers scores by pair of ids, so an id is meaningful only to the table that issued
 * it. A score is the better of two ratios, one over the texts as written and one over their words
 * sorted; both count the characters that lie in matching blocks.
 */
#include "evidence/text_similarity.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

namespace pellory {

namespace {

// ---- texts -------------------------------------------------------------------------------------------

std::u32string to_u32(const QString& text) {
    // One element per code point, so positions and lengths in the ratio count characters and not
    // UTF-16 units.
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

// Counts a surrogate pair once, at its high half; a lone surrogate of either sort counts as one.
qsizetype code_points(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) ++count;
    return count;
}

// The characters on which Python's str.split() cuts, including the separators 0x1C to 0x1F.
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
        // A carriage return followed by a line feed is one break, so "a\r\nb" gives two lines and
        // not an empty one between them.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // The loop may have stopped at the limit with text left over, so the limit is tested again. A
    // text that ends in a break adds no empty last line.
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
            // A moved-from string has an unspecified value, so it must be emptied before the next
            // word is collected.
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
    // Index by character: the positions of keys[k] are positions[starts[k]] up to, not including,
    // positions[starts[k + 1]]. For "abca" the keys are a, b, c, the starts 0, 2, 3, 4 and the
    // positions 0, 3, 1, 2.
    std::vector<char32_t> keys;  // sorted
    std::vector<int> starts;     // keys.size() + 1 offsets into positions
    std::vector<int> positions;

    explicit Sequence(std::u32string value = {}) : text(std::move(value)) {
        std::vector<std::pair<char32_t, int>> pairs;
        pairs.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            pairs.emplace_back(text[i], static_cast<int>(i));
        // Sorting by character and then by index leaves each character's positions ascending,
        // which matching_characters needs to stop at the end of its range.
        std::sort(pairs.begin(), pairs.end());
        const size_t n = text.size();
        const size_t popular = n / 100 + 1;
        for (size_t i = 0; i < pairs.size();) {
            size_t k = i;
            while (k < pairs.size() && pairs[k].first == pairs[i].first)
                ++k;
            // From 200 characters on, a character is left out when it occurs more than n / 100 + 1
            // times: at 200 characters, from the fourth occurrence. It stays in the text itself,
            // where matches can still grow over it.
            if (!(n >= 200 && k - i > popular)) {
                keys.push_back(pairs[i].first);
                starts.push_back(static_cast<int>(positions.size()));
                for (size_t x = i; x < k; ++x)
                    positions.push_back(pairs[x].second);
            }
            i = k;
        }
        // The closing offset lets find() read starts[k + 1] for the last key too.
        starts.push_back(static_cast<int>(positions.size()));
    }

    // An absent or popular character gives two null pointers, an empty range for the caller's
    // loop.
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
    // Both rows have one cell for each character of b and are zero outside the touched positions.
    // Resetting just those cells spares a pass over all of b for each character of a.
    std::vector<int> previous(static_cast<size_t>(lb), 0), current(static_cast<size_t>(lb), 0);
    std::vector<int> touched_previous, touched_current;
    struct Range {
        int alo, ahi, blo, bhi;
    };
    // Ranges are half open. The order in which they are handled does not matter, as only the sum
    // of the block sizes is kept.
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
                // The length of the common run ending at a[i] and b[j]: one more than the run that
                // ended one character earlier in both.
                const int k = (j > 0 ? previous[static_cast<size_t>(j - 1)] : 0) + 1;
                current[static_cast<size_t>(j)] = k;
                touched_current.push_back(j);
                // Strictly greater, so that of equally long runs the first found stays: the
                // earliest in a, then the earliest in b.
                if (k > bestsize) {
                    besti = i - k + 1;
                    bestj = j - k + 1;
                    bestsize = k;
                }
            }
            // The old row is zeroed before the swap, so that the next character of a starts with a
            // clean current row.
            for (int j : touched_previous)
                previous[static_cast<size_t>(j)] = 0;
            touched_previous.clear();
            std::swap(previous, current);
            std::swap(touched_previous, touched_current);
        }
        // The last row must not leak into the next range, whose first character would otherwise
        // continue a run from this one.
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
        // When no anchor was found, besti and bestj are still the starts of the range, so a
        // popular character that both sides begin with is counted here.
        while (besti + bestsize < r.ahi && bestj + bestsize < r.bhi &&
               a[static_cast<size_t>(besti + bestsize)] == b.text[static_cast<size_t>(bestj + bestsize)])
            ++bestsize;
        if (bestsize == 0) continue;
        total += bestsize;
        // Blocks may not cross: what precedes the block in a is compared only with what precedes
        // it in b, and likewise after it. For "abxcd" against "abcd", "ab" is taken first, then
        // "xcd" against "cd" adds 2, 4 in all.
        if (r.alo < besti && r.blo < bestj) queue.push_back({r.alo, besti, r.blo, bestj});
        if (besti + bestsize < r.ahi && bestj + bestsize < r.bhi)
            queue.push_back({besti + bestsize, r.ahi, bestj + bestsize, r.bhi});
    }
    return total;
}

// Twice the matched characters over the joint length: 2 * 4 / 9, about 0.89, for "abxcd" and
// "abcd". Two empty texts give 1. Swapping the texts can change the result, since ties and popular
// characters are treated by side.
double ratio(const std::u32string& a, const Sequence& b) {
    const size_t length = a.size() + b.text.size();
    if (length == 0) return 1.0;
    return 2.0 * matching_characters(a, b) / static_cast<double>(length);
}

}  // namespace

// ---- prepared names for repeated comparison ----------------------------------------------------------

// One normalised text (a seller name or an address) ready to be compared many times.
struct TextTable::Prepared {
    // The declaration order matters: sorted is built from plain, and each sequence from the text
    // of its name.
    std::u32string plain, sorted;
    Sequence plain_seq, sorted_seq;
    // Character counts over blank, a-z and 0-9, for an upper bound of the ratio.
    std::array<unsigned char, 37> counts{};
    // Whether counts may be used for the bound; when false, they can be incomplete.
    bool countable = true;

    explicit Prepared(const QString& text)
        : plain(to_u32(text)), sorted(sorted_words(plain)), plain_seq(plain), sorted_seq(sorted) {
        // A count must fit into an unsigned char. Equal lengths mean that sorting dropped no
        // surplus blanks, so one bound holds for both the plain and the sorted ratio.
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

// Defined here because Prepared, which the table stores, is complete only in this file.
TextTable::TextTable() = default;
TextTable::~TextTable() = default;

// Ids count up from 0 and index texts_. Equal texts share an id, which lets similar_at_least
// answer 1 for equal ids.
int TextTable::intern(const QString& text) {
    auto it = ids_.find(text);
    if (it != ids_.end()) return it.value();
    const int id = static_cast<int>(texts_.size());
    texts_.emplace_back(text);
    ids_.insert(text, id);
    return id;
}

// Both ids must come from intern(). The result is exact, even below the floor, or 0 when the ratio
// is known to be under it, so the caller still has to compare it with its floor.
double TextTable::similar_at_least(int a, int b, double floor) {
    const Prepared& x = texts_[static_cast<size_t>(a)];
    const Prepared& y = texts_[static_cast<size_t>(b)];
    if (x.plain.empty() || y.plain.empty()) return 0.0;
    if (a == b) return 1.0;
    // The pair is ordered, as the ratio may differ when the texts are swapped.
    const unsigned long long key = (static_cast<unsigned long long>(a) << 32) | static_cast<unsigned>(b);
    auto it = memo_.find(key);
    // A value left out below one floor still answers for every higher floor.
    if (it != memo_.end() && (it->second.below == 0 || floor >= it->second.below)) return it->second.value;
    // The memory of a huge folder's comparisons stays bounded; forgetting only costs time.
    if (memo_.size() >= MEMO_LIMIT) memo_.clear();
    if (x.countable && y.countable) {
        // No matching can pair more characters than the two texts have in common.
        int common = 0;
        for (size_t k = 0; k < x.counts.size(); ++k)
            common += std::min(x.counts[k], y.counts[k]);
        // For "abc" and "abd" the bound is 2 * 2 / 6, about 0.67. A floor of 0.8 is answered with
        // 0 at once and remembered; a later floor of 0.9 reuses that, while 0.5 needs the real
        // ratio.
        const double bound = 2.0 * common / static_cast<double>(x.plain.size() + y.plain.size());
        if (bound < floor) {
            memo_[key] = {0.0, floor};
            return 0.0;
        }
    }
    const double value = std::max(ratio(x.plain, y.plain_seq), ratio(x.sorted, y.sorted_seq));
    // A zero in the second field marks an exact value, valid for every floor.
    memo_[key] = {value, 0.0};
    return value;
}

// ---- public functions --------------------------------------------------------------------------------

bool loyalty_card_text(const QString& text) {
    // Card words count with a blank, a hyphen or nothing before "kaart" or "card"; some membership
    // words suffice alone. The pairing does not take card details that match as proof of payment.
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
    // Decomposition splits an accented letter into its base letter and marks, so that "Põhja"
    // becomes "pohja".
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
        // Marks are skipped before the run is examined, so an accent does not split a word.
        if (QChar::combiningClass(c) != 0) continue;
        if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
            // The blank is written only when a further run begins, so none leads, trails or
            // doubles.
            if (!in_run && !out.isEmpty()) out += QChar(' ');
            out += QChar(static_cast<char16_t>(c));
            in_run = true;
        } else {
            in_run = false;
        }
    }
    return out;
}

// Compares the texts exactly as given, without sorting words; two empty texts score 1, unlike in
// similar().
double sequence_ratio(const QString& a, const QString& b) {
    return ratio(to_u32(a), Sequence(to_u32(b)));
}

double similar(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return 0.0;
    const std::u32string x = to_u32(a), y = to_u32(b);
    // Sorting makes word order irrelevant: "abc def" against "def abc" scores 6 / 14 as written
    // but 1 with sorted words.
    return std::max(ratio(x, Sequence(y)), ratio(sorted_words(x), Sequence(sorted_words(y))));
}

QStringList merchant_names(const Receipt& receipt) {
    static const QRegularExpression skip(
        "visa|mastercard|receipt|kviitung|makse|terminal|merchant copy|customer copy|invoice|arve",
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression digit("\\d", QRegularExpression::UseUnicodePropertiesOption);
    // Compared after normalising, hence "ou" and "cafe" without accents.
    static const QStringList legal = {"as",     "ou",      "ltd",      "cafe",      "gmbh",
                                      "kohvik", "limited", "restoran", "restaurant"};
    // The two fields come first and skip the line filters below, which apply only to the first
    // eight lines of the text.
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
        // A name made up only of such words, as "Kohvik OÜ", ends up empty and is dropped. The
        // list may be empty or hold repeats.
        if (name.size() >= 3) names << name;
    }
    return names;
}

QString receipt_address(const Receipt& receipt) {
    static const QRegularExpression street(
        QString::fromUtf8(
            "[A-Za-zÀ-ž]{3,}\\s+(?:(?:tn|tee|mnt|pst|street|road)\\.?\\s+)?\\d{1,4}[A-Za-z]?\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Refuses lines that merely look like a street and number: "Arve 1234" is an invoice number
    // and "Piim 1.20" a price.
    static const QRegularExpression other(
        QString::fromUtf8(
            "arve|invoice|\\bdate\\b|kuupäev|reg|kmkr|terminal|telefon|tel\\b|total|summa|kokku|vat|"
            "\\bkm\\b|\\d[.,]\\d{2}"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // A filled address field wins over the text; otherwise the first fitting line among the first
    // fourteen is used.
    if (!strip_white(receipt.address).isEmpty()) return normalized(receipt.address);
    for (const QString& line : split_lines(receipt.text, 14))
        if (street.match(line).hasMatch() && !other.match(line).hasMatch()) return normalized(line);
    return {};
}

}  // namespace pellory

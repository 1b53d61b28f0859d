#include "reading/second_look.h"

#include <QRegularExpression>
#include <algorithm>
#include <limits>

#include "reading/extraction.h"
#include "reading/receipt_rules.h"
#include "reading/recognition_image.h"

namespace pellory {

namespace {

using rules::card_names;
using rules::has;
using rules::names_other_card;
using rules::names_paying_card;
using rules::RX;
using rules::rx;

// At most this many lines of one receipt are read again: each costs a recognition of one line.
constexpr size_t MOST_LOOKS = 8;
// A word read with at least this confidence, of letters only, is a label as printed; the recognizer's
// reading of a mask of stars is far less sure of itself.
constexpr float LABEL_CONFIDENCE = 85.0f;
// At most this many gaps between the lines of one receipt are looked into for a line dropped whole.
constexpr size_t MOST_GAPS = 6;
// The next line read this many line pitches under a line leaves room for a line the recognizer dropped.
constexpr double DROPPED_LINE = 1.6;

// A run of the characters a card number is masked with, as read.
const RX& mask_run() {
    static const RX re = rx(R"([*•]{3,}|[xX]{4,})");
    return re;
}
// Masked digits ending in the card's last four, as a clear reading prints them.
const RX& masked_digits() {
    static const RX re = rx(R"([*•xX]{2,}\s?\d{4}\b)");
    return re;
}
// Card evidence that ends in the card's last four digits.
const RX& last_four() {
    static const RX re = rx(R"(\d{4}$)");
    return re;
}
// The last digits after a mask read with a point among them, as an amount ("****24.50").
const RX& mask_before_amount() {
    static const RX re = rx(R"([*•xX]{3,}\s?\d{2}[.,]\d{2}\b)");
    return re;
}
const RX& amount() {
    static const RX re(QString::fromUtf8(AMOUNT), RX::UseUnicodePropertiesOption);
    return re;
}
// The labels of a total and of a VAT amount.
const RX& amount_label() {
    static const RX re =
        rx(R"(\b(?:kokku|total|summa|tasuda|tasumisele|maksta|amount|k[äa]ibemaks|km|vat)\b)");
    return re;
}
// A run of digits and separators shaped like a date, read or misread (a digit read as a letter that looks
// like it, a point as a comma).
const RX& date_like() {
    static const RX re =
        rx(R"([\dLl][\dOoIlLSBZU]{0,3}\s?[./,-]\s?[\dOoIlLSBZU]{1,2}\s?[./,-]\s?[\dOoIlLSBZU]{1,3}\d)");
    return re;
}
// A date as receipts print it: a day (1 to 31) before its month (1 to 12) and year, or the year first.
const RX& clear_date() {
    static const RX re = rx(R"(\b(?:20\d{2}[-/.](?:0?[1-9]|1[0-2])[-/.](?:0?[1-9]|[12]\d|3[01])|)"
                            R"((?:0?[1-9]|[12]\d|3[01])[./-](?:0?[1-9]|1[0-2])[./-](?:20\d{2}|\d{2}))\b)");
    return re;
}
// What a re-read card number must look like: an optional first group, at least three mask characters, the
// last four digits, nothing else.
const RX& card_reading() {
    static const RX re = rx(R"(^(?:\d{4,6}\s?)?(?=(?:[*xX]\s?){2,})[*xX\s]+\d{4}$)");
    return re;
}

bool has_card_digits(const QString& evidence) {
    return has(last_four(), strip_white(evidence));
}

// A label word as printed: letters only (a colon or point after them), several different ones, and read
// with confidence. The stars of a mask read as letters repeat few of them ("KKK", "AAA") and are unsure.
bool label_word(const ReadWord& word) {
    QString letters = word.text;
    while (!letters.isEmpty() && (letters.back() == ':' || letters.back() == '.'))
        letters.chop(1);
    if (letters.size() < 3) return false;
    QString distinct;
    for (const QChar c : letters) {
        if (!c.isLetter()) return false;
        const QChar lower = c.toLower();
        if (lower != 'x' && lower != 'k' && !distinct.contains(lower)) distinct += lower;
    }
    if (card_names(letters).named || has(amount_label(), letters)) return true;
    return distinct.size() >= 2 && word.confidence >= LABEL_CONFIDENCE;
}

// The index of the first word after the line's leading labels; the word count when all are labels.
size_t after_labels(const ReadLine& line) {
    size_t k = 0;
    while (k < line.words.size() && label_word(line.words[k]))
        ++k;
    return k;
}

bool has_digit(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// The box of a line's words from `first` to `last`, as high as the line; for `to_right` on to `right`.
QRect part_box(const ReadLine& line, size_t first, size_t last, bool to_right, int right) {
    if (first >= line.words.size()) {
        // After the line's last word: where a word the recognizer dropped stands, if anywhere.
        const QRect after(QPoint(line.box.right() + 1, line.box.top()), QPoint(right, line.box.bottom()));
        return after.width() >= after.height() ? after : QRect();
    }
    QRect box;
    for (size_t k = first; k <= last && k < line.words.size(); ++k)
        box = box.united(line.words[k].box);
    if (box.isNull()) return {};
    box.setTop(std::min(box.top(), line.box.top()));
    box.setBottom(std::max(box.bottom(), line.box.bottom()));
    if (to_right) box.setRight(std::max(box.right(), right));
    return box;
}

// The line with its words from `first` to `last` replaced by `reading`.
QString line_with(const ReadLine& line, size_t first, size_t last, const QString& reading) {
    QStringList parts;
    for (size_t k = 0; k < first && k < line.words.size(); ++k)
        parts += line.words[k].text;
    parts += reading;
    for (size_t k = last + 1; k < line.words.size(); ++k)
        parts += line.words[k].text;
    return parts.join(' ');
}

struct Variant {
    const char* allowed;
    bool local;
};

// The readings tried for each kind of field, in order; the first whose text the field accepts is kept.
std::vector<Variant> variants(Look look) {
    switch (look) {
        case Look::Card:
            return {{"0123456789*X", false}, {"0123456789*X", true}};
        case Look::Amount:
            return {{"", false}, {"0123456789.,-", false}};
        case Look::Date:
            return {{"", false}, {"0123456789./-:", false}};
        case Look::Line:
            return {{"", false}};
    }
    return {};
}

bool accepted(Look look, const QString& reading) {
    switch (look) {
        case Look::Card:
            return has(card_reading(), reading);
        case Look::Amount:
            return has(amount(), reading);
        case Look::Date:
            return has(clear_date(), reading);
        case Look::Line:
            // Any of the fields looked for; the record built again keeps only what adds one it lacked.
            return has(clear_date(), reading) || has(amount(), reading) || has(masked_digits(), reading);
    }
    return false;
}

// White paper of `size` with the part `part` of a grey image copied onto it at `at`.
QImage on_white(const QImage& grey, const QRect& part, QSize size, QPoint at) {
    QImage paper(size, QImage::Format_Grayscale8);
    paper.fill(255);
    for (int y = 0; y < part.height(); ++y)
        std::copy_n(grey.constScanLine(part.top() + y) + part.left(), part.width(),
                    paper.scanLine(at.y() + y) + at.x());
    return paper;
}

// A masked card number, read as a mask and its last digits read alone ("****1234"); empty when the line
// is not such a number.
QString masked_number(OcrEngine& engine, const QImage& line) {
    const QRect digits = digits_after_mask(line);
    if (digits.isNull()) return {};
    // Only the digits, the mask before them left out of the margin that reading adds.
    const QRect kept = digits.adjusted(-2, -2, 2, 2).intersected(line.rect());
    const QImage alone = on_white(line, kept, line.size(), kept.topLeft());
    QString read =
        engine.read_line(line_image(alone, digits), LineReading{QStringLiteral("0123456789"), false});
    read.remove(' ');
    if (read.size() != 4) return {};
    return QStringLiteral("****") + read;
}

// The card's last four digits that most readings agree on, digit by digit; where they split, the first
// reading's digit. A reading that does not end in four digits has no say.
QString agreed_digits(const QStringList& readings) {
    QStringList fours;
    for (const QString& reading : readings) {
        const QString plain = strip_white(reading);
        if (has(last_four(), plain)) fours += plain.right(4);
    }
    if (fours.isEmpty()) return {};
    QString agreed = fours.front();
    if (fours.size() < 3) return agreed;
    for (qsizetype k = 0; k < 4; ++k)
        for (const QString& four : fours) {
            const auto same = [&](const QString& other) { return other[k] == four[k]; };
            if (std::count_if(fours.begin(), fours.end(), same) * 2 > fours.size()) {
                agreed[k] = four[k];
                break;
            }
        }
    return agreed;
}

// The mask and last digits of a card number read in a line's image: the digits read alone after the
// mask and the line read with only a mask's characters and digits allowed; where those two disagree on
// a digit, the line read once more in parts decides. Read with the mask beside it, the digit next to the
// mask is the one the recognizer most often misreads ("0992" for "9992"). Empty when neither reading is
// a masked number.
QString card_number(OcrEngine& engine, const QImage& image) {
    const QString alone = masked_number(engine, image);
    const QString line = engine.read_line(image, LineReading{QStringLiteral("0123456789*X"), false});
    const bool clear = has(card_reading(), line);
    if (alone.isEmpty()) return clear ? line : QString();
    if (!clear || strip_white(line).right(4) == alone.right(4)) return alone;
    const QString parts = engine.read_line(image, LineReading{QStringLiteral("0123456789*X"), true});
    return QStringLiteral("****") + agreed_digits({alone, line, parts});
}

// The card's last four digits as they stand at the end of a line of the reading, checked by reading the
// line again: the digits alone after the mask, then the line with only digits and a mask's characters
// allowed. The four digits most of the three readings agree on; `four` itself when no line ends in them.
QString checked_digits(OcrEngine& engine, const std::vector<ReadLine>& lines, const QString& four,
                       size_t& line) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const ReadLine& read = lines[i];
        if (read.words.empty() || !strip_white(read.text).endsWith(four) || names_other_card(read.text))
            continue;
        const QImage image =
            line_image(engine.reading_page(), part_box(read, 0, read.words.size() - 1, false, 0));
        if (image.isNull()) return four;
        line = i;
        const QString alone = masked_number(engine, image);
        if (alone.isEmpty() || alone.right(4) == four) return four;
        const QString again = engine.read_line(image, LineReading{QStringLiteral("0123456789*X"), false});
        return agreed_digits({four, alone, again});
    }
    return four;
}

// The line in `box` of the page cut out for reading on white paper of its own, so that the margin reading
// adds around it shows nothing of the lines above and below; `without_rules`, with a crease or rule
// through it painted over, and null when there is none.
QImage alone_on_paper(const QImage& page, const QRect& box, bool without_rules) {
    const int margin = box.height();
    QImage paper = on_white(page, box, box.size() + QSize(2 * margin, 2 * margin), QPoint(margin, margin));
    if (without_rules && !clear_rules(paper, box.height())) return {};
    return line_image(paper, box.translated(margin - box.left(), margin - box.top()));
}

// The distance from the top of one line to the top of the next, as most lines of the reading stand: 0
// when there are too few lines to tell.
int line_pitch(const std::vector<ReadLine>& lines) {
    std::vector<int> steps;
    for (size_t i = 1; i < lines.size(); ++i) {
        const int step = lines[i].box.top() - lines[i - 1].box.top();
        if (step > 0 && step < 3 * lines[i - 1].box.height()) steps.push_back(step);
    }
    if (steps.size() < 3) return 0;
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                     steps.end());
    return steps[steps.size() / 2];
}

}  // namespace

std::vector<LineLook> lines_to_look_at(const std::vector<ReadLine>& lines, const Receipt& first) {
    std::vector<LineLook> looks;
    const bool want_card = !has_card_digits(first.card_evidence);
    const bool want_amount = first.total.isEmpty() || first.vat.isEmpty();
    const bool want_date = first.date.isEmpty();
    // The lines from the top of the page down: the recognizer may give a column of amounts after the
    // labels beside it, and what stands above or below a line is what counts here.
    // Lines without text (a rule, a smudge the layout took for a block) stand nowhere.
    std::vector<size_t> order;
    for (size_t k = 0; k < lines.size(); ++k)
        if (!lines[k].words.empty() && !lines[k].text.isEmpty()) order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&lines](size_t a, size_t b) { return lines[a].box.top() < lines[b].box.top(); });
    std::vector<ReadLine> down;
    for (const size_t k : order)
        down.push_back(lines[k]);
    const int pitch = line_pitch(down);
    // Lines side by side (a label and its amount read apart) make one printed row: a line starts a new
    // row where it stands below the first line of the row before.
    std::vector<size_t> row_start(down.size(), 0);
    for (size_t k = 1; k < down.size(); ++k) {
        const size_t first_of = row_start[k - 1];
        row_start[k] = down[k].box.center().y() > down[first_of].box.bottom() ? k : first_of;
    }
    // The text of the row above a line's, its lines from left to right.
    const auto row_above = [&](size_t k) {
        if (row_start[k] == 0) return QString();
        const size_t above = row_start[row_start[k] - 1];
        std::vector<const ReadLine*> row;
        for (size_t j = above; j < row_start[k]; ++j)
            row.push_back(&down[j]);
        std::sort(row.begin(), row.end(),
                  [](const ReadLine* a, const ReadLine* b) { return a->box.left() < b->box.left(); });
        QStringList texts;
        for (const ReadLine* line : row)
            texts += line->text;
        return texts.join(' ');
    };
    // The top of the next row down, or two pitches under the line when its row is the last.
    const auto next_top = [&](size_t k) {
        for (size_t j = k + 1; j < down.size(); ++j)
            if (row_start[j] == j) return down[j].box.top();
        return down[k].box.top() + 2 * pitch;
    };
    for (size_t k = 0; k < down.size() && looks.size() < MOST_LOOKS; ++k) {
        const size_t i = order[k];
        const ReadLine& line = lines[i];
        if (line.words.empty()) continue;
        const QString& text = line.text;
        const QString previous = row_above(k);
        const size_t start = after_labels(line);
        const size_t last = line.words.size() - 1;
        if (want_card && (!has(amount(), text) || has(mask_before_amount(), text)) &&
            !has(masked_digits(), text) && !names_other_card(text) &&
            !(names_other_card(previous) && !names_paying_card(text))) {
            const bool under_label = names_paying_card(previous) && !card_names(text).named;
            if (names_paying_card(text) || under_label || has(mask_run(), text)) {
                looks.push_back({i, Look::Card, start, last});
                if (!names_paying_card(text)) continue;
            }
        }
        // A payment card's line with the space of a line or more under it before the next: the card's
        // number may stand there, dropped whole.
        if (want_card && names_paying_card(text) && !has(masked_digits(), text) && pitch > 0 &&
            next_top(k) - line.box.top() > DROPPED_LINE * pitch)
            looks.push_back({i, Look::Card, line.words.size(), last, true, next_top(k)});
        if (want_amount && has(amount_label(), text) && !has(amount(), text)) {
            looks.push_back({i, Look::Amount, start, last});
            continue;
        }
        if (want_date && has(date_like(), text) && !has(clear_date(), text)) {
            size_t from = 0, to = last;
            while (from < last && !has_digit(line.words[from].text))
                ++from;
            while (to > from && !has_digit(line.words[to].text))
                --to;
            looks.push_back({i, Look::Date, from, to});
        }
    }
    // Room for a line or more between two lines read: a line the recognizer dropped whole, faint or
    // smudged, may stand there with the date, total or card number the record lacks. Room left blank on
    // purpose shows no ink there and costs no reading.
    // A VAT alone is not looked for there, many receipts printing none, nor a card's number on a receipt
    // that names no payment card.
    const bool card_named = std::any_of(lines.begin(), lines.end(), [](const ReadLine& line) {
        return names_paying_card(line.text) || has(mask_run(), line.text);
    });
    if (!((want_card && card_named) || first.total.isEmpty() || want_date) || pitch == 0) return looks;
    size_t gaps = 0;
    for (size_t k = 0; k + 1 < down.size() && gaps < MOST_GAPS; ++k) {
        const size_t i = order[k];
        if (lines[i].words.empty() || next_top(k) - lines[i].box.top() <= DROPPED_LINE * pitch) continue;
        // A line already looked at keeps that look: one reading replaces a line.
        const bool looked =
            std::any_of(looks.begin(), looks.end(), [i](const LineLook& look) { return look.line == i; });
        if (looked) continue;
        looks.push_back({i, Look::Line, lines[i].words.size(), lines[i].words.size() - 1, true, next_top(k)});
        ++gaps;
    }
    return looks;
}

QString with_lines_replaced(const QString& text, const std::vector<ReadLine>& lines,
                            const std::vector<std::pair<size_t, QString>>& replaced) {
    QStringList rows = text.split('\n');
    // The reading's lines stand in its text in order: each is looked for after the one before.
    qsizetype row = 0;
    std::vector<qsizetype> where(lines.size(), -1);
    for (size_t i = 0; i < lines.size(); ++i) {
        for (qsizetype r = row; r < rows.size(); ++r) {
            if (strip_white(rows[r]) != lines[i].text) continue;
            where[i] = r;
            row = r + 1;
            break;
        }
    }
    for (const auto& [index, line] : replaced)
        if (index < where.size() && where[index] >= 0) rows[where[index]] = line;
    return rows.join('\n');
}

Receipt kept_reading(const Receipt& first, const Receipt& second) {
    struct Field {
        QString Receipt::*member;
        bool card;
    };
    const Field fields[] = {{&Receipt::date, false},
                            {&Receipt::total, false},
                            {&Receipt::vat, false},
                            {&Receipt::card_evidence, true}};
    const auto present = [](const Receipt& r, const Field& f) {
        const QString& value = r.*(f.member);
        return f.card ? has_card_digits(value) : !value.isEmpty();
    };
    bool gained = false, contradicted = false;
    for (const Field& f : fields) {
        const bool had = present(first, f), has_now = present(second, f);
        if (!had && has_now) gained = true;
        if (had && (!has_now || first.*(f.member) != second.*(f.member))) contradicted = true;
    }
    if (!gained) return first;
    if (!contradicted) return second;
    Receipt kept = first;
    for (const Field& f : fields)
        if (!present(first, f) && present(second, f)) kept.*(f.member) = second.*(f.member);
    return kept;
}

namespace {

// The record mended by reading again the lines behind the fields it lacks.
Receipt look_at_missing(OcrEngine& engine, const Receipt& first, const QString& last_name,
                        const QString& second_reading) {
    const std::vector<ReadLine>& lines = engine.lines();
    const std::vector<LineLook> looks = lines_to_look_at(lines, first);
    if (looks.empty()) return first;
    // A dropped word or line may stand anywhere across the page, up to its edge; what is read there is
    // kept only when it reads as the field.
    int left = std::numeric_limits<int>::max();
    for (const ReadLine& line : lines)
        left = std::min(left, line.box.left());
    const int right = engine.reading_page().width() - 1;
    std::vector<std::pair<size_t, QString>> replaced;
    for (const LineLook& look : looks) {
        const ReadLine& line = lines[look.line];
        const bool to_right = look.look != Look::Date;
        // The dropped line stands between its label and the next line read, as high as the label or
        // nearly.
        const int height = line.box.height();
        const QRect box =
            look.below
                ? inked_rows(engine.reading_page(),
                             QRect(QPoint(left, line.box.bottom() + 1), QPoint(right, look.next_top - 1)),
                             height)
                : part_box(line, look.first_word, look.last_word, to_right, right);
        // A line dropped whole was often lost to a crease through it: read as it stands, then without it.
        QString reading;
        for (const bool without_rules : {false, true}) {
            if (accepted(look.look, reading) || (without_rules && !look.below)) break;
            const QImage image = look.below ? alone_on_paper(engine.reading_page(), box, without_rules)
                                            : line_image(engine.reading_page(), box);
            if (image.isNull()) break;
            if (look.look == Look::Card) reading = card_number(engine, image);
            for (const Variant& variant : variants(look.look)) {
                if (accepted(look.look, reading)) break;
                reading =
                    engine.read_line(image, LineReading{QString::fromLatin1(variant.allowed), variant.local});
            }
        }
        if (!accepted(look.look, reading)) continue;
        replaced.emplace_back(look.line, look.below
                                             ? line.text + '\n' + reading
                                             : line_with(line, look.first_word, look.last_word, reading));
    }
    if (replaced.empty()) return first;
    const QString text = with_lines_replaced(first.text, lines, replaced);
    return kept_reading(first, extract_text(text, last_name, second_reading));
}

}  // namespace

Receipt look_again(OcrEngine& engine, const Receipt& first, const QString& last_name,
                   const QString& second_reading) {
    Receipt record = look_at_missing(engine, first, last_name, second_reading);
    if (!has_card_digits(record.card_evidence)) return record;
    // The card's digits as first read are checked by reading their line again.
    const QString evidence = strip_white(record.card_evidence), four = evidence.right(4);
    size_t line = 0;
    const QString checked = checked_digits(engine, engine.lines(), four, line);
    if (checked == four) return record;
    record.card_evidence = evidence.chopped(4) + checked;
    QString text = engine.lines()[line].text;
    text.chop(4);
    record.text = with_lines_replaced(record.text, engine.lines(), {{line, text + checked}});
    return record;
}

}  // namespace pellory

#pragma once

// A second look at the lines where a reading left a field out. Recognition loses most often what is
// printed in few characters beside a label: the last digits after a card number's mask (the stars read as
// letters, the digits dropped with them), the amount after a total's label, the digits of a date. Such a
// line is cut from the page and read again on its own, enlarged, as one line of text, where the field
// allows with only the characters it is printed in; the record is built again from the text with the lines
// read again, and kept only where it adds a field the first reading lacked without contradicting it.

#include <QString>
#include <utility>
#include <vector>

#include "core/models.h"
#include "reading/ocr_engine.h"

namespace pellory {

// What a line is looked at again for; `Line` is a line dropped whole, whatever field it holds.
enum class Look { Card, Amount, Date, Line };

// One line to read again: the index of the line among the reading's lines, what it may hold, and the
// words of it that are read again (from `first_word` to `last_word`, both included; `first_word` past the
// last word for the space after the line); for a card number or an amount the part runs on to the right
// end of the text, where a dropped word would stand.
struct LineLook {
    size_t line = 0;
    Look look = Look::Amount;
    size_t first_word = 0;
    size_t last_word = 0;
    // Instead the space under the line, where the recognizer found no line at all: a card number
    // under its label dropped whole. What is read there becomes a line of its own.
    bool below = false;
    // For the space under the line, the top of the next line down: the space ends there.
    int next_top = 0;
};

// The lines of a reading worth a second look for the fields that `first`, the record built from that
// reading, lacks: a line with a card's mask or under a payment card's label without the card's last four
// digits, a total's or VAT's label without an amount, a date-like run of digits without a date.
std::vector<LineLook> lines_to_look_at(const std::vector<ReadLine>& lines, const Receipt& first);

// The text with each of `replaced` (the index of a line among `lines`, its new text) put in place of that
// line; a line that is not found in the text is left out.
QString with_lines_replaced(const QString& text, const std::vector<ReadLine>& lines,
                            const std::vector<std::pair<size_t, QString>>& replaced);

// The record to keep of a first reading and of the same reading with some lines read again: the second
// whole when it adds a date, total, VAT or card digits and contradicts none of them, the first with the
// fields it lacked filled in when they disagree elsewhere, the first when the second adds nothing.
Receipt kept_reading(const Receipt& first, const Receipt& second);

// The record of the last `read` of `engine` (`first`, built from its text and `second_reading` for the
// user's `last_name`), mended by a second look at the lines behind the fields it lacks.
Receipt look_again(OcrEngine& engine, const Receipt& first, const QString& last_name,
                   const QString& second_reading);

}  // namespace pellory

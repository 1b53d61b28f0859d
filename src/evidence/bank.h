#pragma once

// Bank statement pages: the box geometry every statement feature shares, the test whether recognised text is
// a statement, words from a PDF page's text layer, lines of positioned words, the layout-driven transaction
// parser, the records of a parsed page, and the link from later statement pages to the page that shows the
// account holder's name.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "core/models.h"

namespace pellory {

class PdfPage;
class PdfTextPage;

// ---- Boxes ----

// True for exactly four finite numbers within 0..1 with x0 < x1 and y0 < y1.
bool valid_box(const Json& box);
bool valid_box(const Box& box);
bool valid_box(const std::vector<double>& box);
// The smallest box around all boxes, grown by `padding` on every side and clamped to 0..1. `boxes` must not
// be empty (std::invalid_argument otherwise).
Box union_boxes(const Boxes& boxes, double padding = 0);
// The same region after the page image is turned counter-clockwise by `angle` (0, 90, 180 or 270) with the
// canvas enlarged to fit. Any other angle throws std::invalid_argument.
Box rotate_box(const Box& box, int angle);
// The valid ones of `boxes`, each turned as rotate_box does; invalid boxes are dropped.
Boxes rotated_boxes(const Boxes& boxes, int angle);

// ---- Words and lines ----

struct Word {
    QString text;  // no spaces
    Box box;
};

struct Line {
    double y = 0;             // vertical centre of the first word placed in the line
    std::vector<Word> words;  // left to right
    QString text;             // the words joined by single spaces
    Box box{};                // union of the word boxes
};

// True when recognised page text is a bank statement.
bool is_statement(const QString& text);

// The counter-clockwise turn (0, 90, 180 or 270) by which the page renderer turns a rendered PDF page to make
// it upright; the reading layer supplies its text-direction reader here.
using PageTurn = std::function<int(const PdfPage& page, const PdfTextPage& text)>;

// Words of one PDF page (`page_number` from 1) with boxes on the upright page image. Without `upright` the
// rendered page is taken as upright. PDF failures propagate as UserError.
std::vector<Word> pdf_words(const QString& path, int page_number, const PageTurn& upright = {});
// The same for a page already open; `correction` is the counter-clockwise turn from the unrotated page to the
// page image.
std::vector<Word> page_words(const PdfPage& page, const PdfTextPage& text, int correction);

// Words grouped into lines, top to bottom.
std::vector<Line> word_lines(const std::vector<Word>& words);

// A date token as ISO text, or empty text. `us` tries month-first slash dates first.
QString date_value(const QString& token, bool us = false);

// ---- Statement reading ----

namespace bank {
inline constexpr const char* DATE_TOKEN =
    R"((?:20\d{2}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[./-]\d{1,2}[./-](?:20\d{2}|\d{2})))";
inline constexpr const char* NUMBER = R"((?:\d{1,3}(?:[ ,]\d{3})+|\d+)[.,]\d{2})";
}  // namespace bank

struct StatementTransaction {
    QString company;
    QString date;                 // purchase date
    QString posted_date;          // date printed on the row; empty means the same as `date`
    QString total;                // two places, no sign
    std::vector<double> row_box;  // one box; empty or invalid cannot become a record
    bool bank_debit = true;
    QString text;
    QString bank_currency;  // empty: the statement's currency
};

struct StatementReading {
    QString kind = "statement";
    QString company;
    QString account_holder;
    Boxes holder_boxes;
    Boxes sensitive_boxes;
    std::vector<StatementTransaction> transactions;
    QString bank_currency = "EUR";
    QString text;

    Json to_json() const;
};

// Parses one statement page from its positioned words. `last_name` helps find the holder line. An amount that
// the money rule cannot read raises its UserError.
StatementReading parse_statement(const std::vector<Word>& words, const QString& last_name = {});

// Boxes of the lines the parser takes for balances ("Opening balance", "Lõppsaldo", a line that is only a
// balance word and amounts), anywhere on the page, each grown as a transaction row is.
Boxes balance_boxes(const std::vector<Word>& words);

// The statement page record, then one bank record per transaction, in row order. `rotation` turns every box.
// UserError when a transaction has no valid row box.
std::vector<Receipt> statement_records(const StatementReading& data, const QString& image_path,
                                       int rotation = 0);

// Gives statement pages without holder boxes the holder and the id of the nearest earlier page of the same
// document that shows the holder.
void link_statement_holders(std::vector<Receipt>& receipts);
void link_statement_holders(std::vector<Receipt*>& receipts);

}  // namespace pellory

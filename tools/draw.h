#pragma once

// The drawn development set of `pellory-cli draw`: documents composed as rows of printed text with what a
// reader should find on them (draw_documents.cpp), printed onto paper in one of several type faces and print
// qualities and photographed or scanned (draw_photo.cpp).

#include <QImage>
#include <QString>
#include <optional>
#include <random>
#include <vector>

namespace pellory::cli::draw {

// Every choice of the drawing comes from one seeded engine, so a seed always draws the same set.
class Dice {
  public:
    explicit Dice(unsigned seed) : engine_(seed) {}
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
    double real(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(engine_);
    }
    double normal(double sigma) { return std::normal_distribution<double>(0, sigma)(engine_); }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<size_t>(between(0, static_cast<int>(items.size()) - 1))];
    }
    QString word(const std::vector<const char*>& items) { return QString::fromUtf8(pick(items)); }
    std::mt19937& engine() { return engine_; }

  private:
    std::mt19937 engine_;
};

// A piece of text placed on a row: `at` is the fraction of the printable width where the text starts
// (left-aligned) or ends (right-aligned).
struct Cell {
    QString text;
    double at = 0;
    bool right = false;
};

// One printed line. Left and right texts stand at the two edges; `cells` place a table row's columns.
struct Row {
    QString left, right;
    bool strong = false;   // bold
    bool centred = false;  // the left text centred on the line
    bool big = false;      // printed in a larger size (double-height totals, shop names)
    std::vector<Cell> cells;
};

// What a reader should find on one document.
struct Truth {
    QString seller;  // legal name with its legal form; empty when the document prints none
    QString date;    // YYYY-MM-DD
    QString total;   // 12.50
    QString vat;     // 2.25; empty when none is printed (a slip)
    QString number;  // the receipt or invoice number printed; empty when none is
    QString kind = QStringLiteral("purchase");
    QString layout;            // till, slip, invoice or hotel
    QString language;          // et or en
    std::optional<bool> card;  // payment-card digits printed; unset when paid by card without any
    bool loyalty = false;      // a loyalty or customer card line is printed
    QString card_digits;       // the last four digits of the payment card printed
    QString loyalty_digits;    // the last four digits of the loyalty card printed
};

struct Document {
    std::vector<Row> rows;
    Truth truth;
    int columns = 40;    // characters on a line of the till's own type
    bool sheet = false;  // an A4 page rather than a till roll
};

// A document of a random layout; `slip_share` and `sheet_share` are the chances of a card slip and of an
// A4 invoice.
Document compose(Dice& dice, double slip_share = 0.22, double sheet_share = 0.18);

// The printing of a document: type face, size, print quality.
struct Print {
    QString family;
    bool bold_all = false;
    int letter = 24;      // pixel size of the type
    int ink = 20;         // grey level of the print
    int paper = 250;      // grey level of the paper
    bool faded = false;   // thermal print fading in patches
    bool dotted = false;  // dot-matrix look
};
Print choose_print(Dice& dice, const Document& document);
QImage paint(const Document& document, const Print& print, Dice& dice);

// How a picture was taken: the tilt of the paper, the quarter turns of the camera, and what was done to it.
struct Shot {
    double tilt = 0;
    int turn = 0;       // degrees clockwise the picture is turned from upright: 0, 90, 180 or 270
    bool scan = false;  // asked for by the caller: scanned flat rather than photographed
    QStringList effects;
};
// One or two printed pages photographed together, or one page scanned when `shot.scan` asks for it.
QImage photograph(const std::vector<QImage>& pages, Dice& dice, Shot& shot);

}  // namespace pellory::cli::draw

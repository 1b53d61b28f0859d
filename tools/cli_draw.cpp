// pellory-cli draw FOLDER [--count N] [--seed S] [--text]
// Draws a development set of Estonian purchase documents into FOLDER (which must exist): till receipts in
// Estonian and English, shop and hotel invoices and card-terminal slips, with VAT printed in many layouts
// (one or two rates of 9, 13, 22 and 24 %), masked card digits and loyalty-card lines, printed in several
// type faces and qualities, photographed tilted and in perspective, folded, shaded, blurred and noisy, some
// turned a quarter or half turn, some scanned, some two to a photo. Beside each picture X.jpg it writes
// X.gt.json with what a reader should find: supplier_name, date, total_amount, vat (empty for a slip),
// invoice_number, card_evidence (true when payment-card digits are printed, false when none are, null when
// a card payment is printed without digits), card_digits (their last four), loyalty and loyalty_digits (a
// loyalty card's line and its last four digits), kind, layout, language; for a photo of two documents
// these stand in a `receipts` list. The picture's own conditions stand beside them: turn, tilt, capture and
// look. With --text it also writes X.txt, the printed rows (a tab between a row's left and right texts and
// between table columns, a form feed line between two documents of one photo), so a miss can be told apart
// as one of recognition or one of the rules. The same seed draws the same set. Prints the list of files
// written.

#include <QFile>
#include <cmath>

#include "cli.h"
#include "core/errors.h"
#include "draw.h"

namespace pellory::cli {

namespace {

using draw::Dice;
using draw::Document;

Json truth_json(const draw::Truth& t) {
    Json card = nullptr;
    if (t.card) card = *t.card;
    return Json{{"supplier_name", t.seller.toStdString()},
                {"date", t.date.toStdString()},
                {"total_amount", t.total.toStdString()},
                {"vat", t.vat.toStdString()},
                {"invoice_number", t.number.toStdString()},
                {"card_evidence", card},
                {"card_digits", t.card_digits.toStdString()},
                {"loyalty", t.loyalty},
                {"loyalty_digits", t.loyalty_digits.toStdString()},
                {"kind", t.kind.toStdString()},
                {"layout", t.layout.toStdString()},
                {"language", t.language.toStdString()}};
}

QString printed_text(const std::vector<Document>& documents) {
    QStringList lines;
    for (const Document& d : documents) {
        if (!lines.isEmpty()) lines << QStringLiteral("\f");
        for (const draw::Row& row : d.rows) {
            QStringList parts;
            if (row.cells.empty()) {
                parts << row.left;
                if (!row.right.isEmpty()) parts << row.right;
            } else {
                for (const draw::Cell& cell : row.cells)
                    parts << cell.text;
            }
            lines << parts.join('\t');
        }
    }
    return lines.join('\n') + '\n';
}

QStringList look_of(const draw::Print& print) {
    QStringList look{print.family};
    if (print.dotted) look << QStringLiteral("dot-matrix");
    if (print.faded) look << QStringLiteral("faded");
    if (print.ink > 60) look << QStringLiteral("pale");
    if (print.bold_all) look << QStringLiteral("bold");
    return look;
}

int run(const QStringList& args) {
    const Args parsed(args, {"--count", "--seed"}, {"--text"});
    const std::filesystem::path folder = folder_argument(parsed.positional(1, 1).front());
    const int count = parsed.value("--count", "40").toInt();
    const unsigned seed = parsed.value("--seed", "27").toUInt();
    if (count < 1 || count > 2000) throw UsageError("--count must be 1 to 2000");
    Json written = Json::array();
    for (int i = 0; i < count; ++i) {
        // Each picture has dice of its own, so the first pictures of a larger set are those of a smaller one.
        Dice dice(seed * 7919u + static_cast<unsigned>(i) * 104729u + 17u);
        std::vector<Document> documents{draw::compose(dice)};
        if (!documents[0].sheet && dice.chance(0.12)) documents.push_back(draw::compose(dice, 0.3, 0));
        std::vector<QImage> pages;
        QStringList look;
        for (const Document& d : documents) {
            const draw::Print print = draw::choose_print(dice, d);
            look << look_of(print);
            pages.push_back(draw::paint(d, print, dice));
        }
        draw::Shot shot;
        shot.scan = documents.size() == 1 && dice.chance(documents[0].sheet ? 0.45 : 0.1);
        const QImage photo = draw::photograph(pages, dice, shot);
        look << shot.effects;
        look.removeDuplicates();

        const QString stem = QString::fromStdString((folder / "").string()) +
                             QStringLiteral("drawn_%1").arg(i, 3, 10, QChar('0'));
        if (!photo.save(stem + ".jpg", "JPG", dice.between(40, 88)))
            throw FileError("Could not write " + stem + ".jpg");
        Json truth = Json::object();
        if (documents.size() == 1) {
            truth = truth_json(documents[0].truth);
        } else {
            truth["receipts"] = Json::array();
            for (const Document& d : documents)
                truth["receipts"].push_back(truth_json(d.truth));
        }
        truth["turn"] = shot.turn;
        truth["tilt"] = std::round(shot.tilt * 10) / 10;
        truth["capture"] = shot.scan ? "scan" : "photo";
        Json looks = Json::array();
        for (const QString& item : look)
            looks.push_back(item.toStdString());
        truth["look"] = looks;
        QFile file(stem + ".gt.json");
        if (!file.open(QIODevice::WriteOnly)) throw FileError("Could not write " + stem + ".gt.json");
        file.write(QByteArray::fromStdString(truth.dump(2) + "\n"));
        if (parsed.has("--text")) {
            QFile text(stem + ".txt");
            if (!text.open(QIODevice::WriteOnly)) throw FileError("Could not write " + stem + ".txt");
            text.write(printed_text(documents).toUtf8());
        }
        written.push_back((stem + ".jpg").toStdString());
    }
    print_json(written);
    return 0;
}

const Register reg{
    "draw", "draw FOLDER [--count N] [--seed S] [--text]",
    "Draws a development set of Estonian receipts, slips and invoices with their ground truth.", run};

}  // namespace

}  // namespace pellory::cli

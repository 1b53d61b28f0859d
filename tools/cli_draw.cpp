// pellory-cli draw FOLDER [--count N] [--seed S]
// Draws a development set of Estonian purchase documents into FOLDER (which must exist): till receipts in
// Estonian and English, shop and hotel invoices and card-terminal slips, with VAT printed in many layouts
// (one or two rates of 9, 13, 22 and 24 %), masked card digits and loyalty-card lines, photographed with a
// tilt of up to 8 degrees, a shadow, JPEG noise, some turned a quarter or half turn. Beside each picture
// X.jpg it writes X.gt.json with what a reader should find: supplier_name, date, total_amount, vat (empty for
// a slip), card_evidence (true when payment-card digits are printed), loyalty (true when a loyalty card is
// printed) and kind. The same seed draws the same set. Prints the list of files written.

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTransform>
#include <random>

#include "cli.h"
#include "core/decimal.h"
#include "core/errors.h"
#include "core/models.h"

namespace pellory::cli {

namespace {

// Builds a labelled practice set of pictures of purchase papers. For each picture, run has compose
// invent the printed rows together with the values a reader should find, paint sets the rows as a
// straight white page, and photograph places that page tilted on a darker surface. The photo and
// its expected values are then saved side by side under one stem. One Dice passes through all
// these steps and is their shared state, so adding, removing or reordering a draw changes
// everything drawn after it.
class Dice {
  public:
    explicit Dice(unsigned seed) : engine_(seed) {}
    // Both ends are included, and low must not exceed high, which the standard distribution
    // requires.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    // The drawn number lies from 0 up to but not including 1, so chance(0.25) comes true about one
    // time in four.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
    double real(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(engine_);
    }
    // The list must not be empty, or between would be asked for a range ending at -1. The result
    // refers into the list; callers that pass a temporary list have to copy or use the item within
    // the same statement, as compose does.
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<size_t>(between(0, static_cast<int>(items.size()) - 1))];
    }

  private:
    // Holds all the state of the dice: the distributions are built anew for each draw and carry
    // nothing over.
    std::mt19937 engine_;
};

// Cents as printed: "1 234,50" (Estonian) or "1234.50" (English).
QString printed(long long cents, bool comma) {
    // The remainder is padded to two digits, so 1205 cents with a comma gives "12,05" and not
    // "12,5". Amounts are expected to be zero or more.
    const QString text =
        QStringLiteral("%1%2%3").arg(cents / 100).arg(comma ? ',' : '.').arg(cents % 100, 2, 10, QChar('0'));
    return text;
}

// The form for the expected values: a point as separator, however the document itself prints its
// money.
QString plain(long long cents) {
    return printed(cents, false);
}

// One printed line, with its label at the left edge and its amount at the right. A row with both
// texts empty leaves a blank line.
struct Row {
    QString left, right;
    // On a centred row paint draws only the left text, so an amount put in right would not appear.
    bool strong = false, centred = false;
};

// Pairs what is printed with what should be read from it. Only rows and wide reach the picture;
// the other fields go into the JSON, so whoever changes a printed row must keep the matching field
// in step.
struct Document {
    std::vector<Row> rows;
    QString seller, date, total, vat, kind = QStringLiteral("purchase");
    bool card = false, loyalty = false;
    bool wide = false;  // an invoice page rather than a till roll
};

// Sixteen first words, twelve second words and two legal forms give 384 possible sellers, so names
// can repeat within a set.
const std::vector<QString> FIRST = {"Põhja", "Lõuna", "Kesk",  "Mere",    "Metsa", "Kivi", "Tamme", "Kase",
                                    "Vana",  "Uus",   "Järve", "Päikese", "Linna", "Küla", "Saare", "Rannu"};
const std::vector<QString> SECOND = {"Kaubandus", "Toidupood", "Kohvik", "Apteek", "Ehitus", "Hotell",
                                     "Kütus",     "Raamat",    "Aiand",  "Pagar",  "Kodu",   "Spordi"};
// Some names hold a number or a percent sign, such as "Piim 2,5%", so a goods line can show
// figures that are neither a price nor a VAT rate.
const std::vector<QString> GOODS = {"Piim 2,5%", "Leib",        "Kohv",      "Juust",   "Õunad",
                                    "Vesi 0,5l", "Šokolaad",    "Kruvid",    "Värv 1l", "Pesupulber",
                                    "Tee",       "Sai",         "Kana",      "Raamat",  "Diislikütus",
                                    "Majutus",   "Hommikusöök", "Parkimine", "Pirn",    "Jogurt"};

// Draws one document's goods, total, VAT, payment and loyalty lines in one of many printed layouts.
Document compose(Dice& dice, int index) {
    Document d;
    const bool english = dice.chance(0.25);
    // Estonian documents take the comma every time; an English one takes it in about three cases
    // of ten, so language alone does not tell the separator.
    const bool comma = !english || dice.chance(0.3);
    const auto money_text = [&](long long cents) { return printed(cents, comma); };
    const QString form = dice.chance(0.7) ? QStringLiteral("OÜ") : QStringLiteral("AS");
    d.seller = dice.pick(FIRST) + ' ' + dice.pick(SECOND) + ' ' + form;
    // Days stop at 28 so that the date exists in every month, February included.
    const int day = dice.between(1, 28), month = dice.between(1, 12), year = dice.between(2025, 2026);
    d.date = QStringLiteral("%1-%2-%3").arg(year).arg(month, 2, 10, QChar('0')).arg(day, 2, 10, QChar('0'));
    // Style 0 prints 05.03.2025, style 1 prints 2025-03-05 and style 2 prints 05/03/2025. d.date
    // keeps the year-first form whichever is printed.
    const int date_style = dice.between(0, 2);
    const QString date_text =
        date_style == 0
            ? QStringLiteral("%1.%2.%3").arg(day, 2, 10, QChar('0')).arg(month, 2, 10, QChar('0')).arg(year)
        : date_style == 1
            ? d.date
            : QStringLiteral("%1/%2/%3").arg(day, 2, 10, QChar('0')).arg(month, 2, 10, QChar('0')).arg(year);

    const bool slip = dice.chance(0.2);
    // A slip is never wide, which keeps the invoice limits on goods and prices away from it.
    d.wide = !slip && dice.chance(0.2);
    const std::vector<int> all_rates = {9, 13, 22, 24};
    std::vector<int> rates = {dice.pick(all_rates)};
    if (!slip && dice.chance(0.35)) {
        int other = dice.pick(all_rates);
        // Draws until the second rate differs from the first; this ends because the four rates are
        // all different. Equal rates would print two VAT lines for the same rate.
        while (other == rates[0])
            other = dice.pick(all_rates);
        rates.push_back(other);
    }
    // Goods, each at one of the rates; gross prices.
    std::vector<long long> gross(rates.size(), 0);
    // Slips get goods too, but there the rows go unprinted and only their sum is used, as the
    // amount paid.
    std::vector<Row> goods;
    const int count = dice.between(1, d.wide ? 4 : 7);
    for (int k = 0; k < count; ++k) {
        const long long price = dice.between(49, d.wide ? 25000 : 4000);
        const size_t rate = static_cast<size_t>(dice.between(0, static_cast<int>(rates.size()) - 1));
        gross[rate] += price;
        // With two rates the item's name ends in A or B, for the first or second entry of rates;
        // with one rate there is no letter.
        goods.push_back(
            {dice.pick(GOODS) +
                 (rates.size() > 1 ? QStringLiteral(" %1").arg(QChar('A' + int(rate))) : QString()),
             money_text(price)});
    }
    // With two rates, chance may give all goods to one of them. The other then gets an item of
    // 0.99 to 9.99, so that each rate listed has an amount and a VAT above zero.
    for (size_t r = 0; r < rates.size(); ++r)
        if (gross[r] == 0) {
            gross[r] = dice.between(99, 999);
            goods.push_back({dice.pick(GOODS), money_text(gross[r])});
        }
    long long total = 0, vat_total = 0;
    std::vector<long long> vats, nets;
    // For 10.00 at 24 %, (1000 * 24 * 2 + 124) / 248 is 48124 / 248, cut to 194 cents. The net is
    // taken as the rest, 806, so net and VAT add up to the gross exactly. The VAT total sums the
    // rounded parts, so it agrees with the printed lines.
    for (size_t r = 0; r < rates.size(); ++r) {
        // VAT in the gross, rounded half up to the cent.
        const long long vat = (gross[r] * rates[r] * 2 + (100 + rates[r])) / (2 * (100 + rates[r]));
        vats.push_back(vat);
        nets.push_back(gross[r] - vat);
        total += gross[r];
        vat_total += vat;
    }
    d.total = plain(total);
    // Left empty for a slip, since none of its rows shows VAT.
    d.vat = slip ? QString() : plain(vat_total);

    std::vector<Row>& rows = d.rows;
    const QString address = dice.pick(std::vector<QString>{QString::fromUtf8("Pärnu mnt 15, Tallinn"),
                                                           QString::fromUtf8("Riia 12, Tartu"),
                                                           QString::fromUtf8("Rüütli 3, Pärnu")});
    if (slip) {
        d.kind = QStringLiteral("card");
        // The heading below is drawn afresh and need not match the seller composed above, so no
        // supplier name is expected from a slip.
        d.seller.clear();  // a slip names the shop, rarely its legal form
        rows.push_back({dice.pick(FIRST).toUpper() + ' ' + dice.pick(SECOND).toUpper(), {}, true, true});
        rows.push_back({address, {}, false, true});
        rows.push_back({QStringLiteral("Terminal ID %1").arg(dice.between(10000000, 99999999)), {}});
        rows.push_back(
            {date_text + QStringLiteral(" %1:%2").arg(dice.between(8, 21)).arg(dice.between(10, 59)), {}});
        rows.push_back(
            {dice.pick(std::vector<QString>{"Kaardimakse", "Viipemakse", "OST", "Contactless"}), {}, true});
        rows.push_back({dice.pick(std::vector<QString>{"VISA", "Mastercard", "Maestro", "Visa Debit"}), {}});
        rows.push_back({QStringLiteral("**** **** **** %1").arg(dice.between(1000, 9999)), {}});
        d.card = true;
        rows.push_back({dice.pick(std::vector<QString>{"Summa", "SUMMA EUR", "Amount", "Total"}),
                        money_text(total), true});
        rows.push_back({QStringLiteral("Autoriseerimiskood %1").arg(dice.between(100000, 999999)), {}});
        rows.push_back({QStringLiteral("Kaardiomaniku koopia"), {}, false, true});
        // Leaving here skips the goods, VAT and loyalty rows, so loyalty stays false for a slip.
        return d;
    }

    rows.push_back({d.seller, {}, true, true});
    rows.push_back({address, {}, false, true});
    rows.push_back({QStringLiteral("Reg nr %1").arg(dice.between(10000000, 16999999)), {}, false, true});
    rows.push_back({QStringLiteral("KMKR EE%1").arg(dice.between(100000000, 102999999)), {}, false, true});
    if (d.wide)
        rows.push_back({(english ? QStringLiteral("Invoice no ") : QStringLiteral("Arve nr ")) +
                            QString::number(dice.between(1000, 99999)),
                        {}});
    else
        rows.push_back({(english ? QStringLiteral("Receipt ") : QStringLiteral("Kviitung ")) +
                            QString::number(dice.between(100, 9999)),
                        {}});
    rows.push_back({(d.wide ? (english ? QStringLiteral("Date ") : QStringLiteral("Kuupäev ")) : QString()) +
                        date_text + (d.wide ? QString() : QStringLiteral(" 14:%1").arg(dice.between(10, 59))),
                    {}});
    // The rule is shorter than the text width paint allows, 48 letters on an invoice and 34 on a
    // till roll. Raise those widths too if the rule grows.
    rows.push_back({QString(d.wide ? 44 : 32, '-'), {}});
    rows.insert(rows.end(), goods.begin(), goods.end());
    rows.push_back({QString(d.wide ? 44 : 32, '-'), {}});
    const QString total_label =
        english ? dice.pick(std::vector<QString>{"TOTAL", "Total EUR", "TOTAL:", "Amount due"})
                : dice.pick(std::vector<QString>{"KOKKU", "KOKKU EUR", "Summa", "Tasuda", "Kokku koos KM",
                                                 "KOKKU:"});

    // The VAT block in one of the layouts tills and invoices print.
    const int layout = dice.between(0, 5);
    const auto rate_rows = [&](const std::function<Row(size_t)>& row) {
        for (size_t r = 0; r < rates.size(); ++r)
            rows.push_back(row(r));
    };
    // Drawn once, so a document keeps to one word for VAT in all its lines.
    const QString vat_word =
        english ? QStringLiteral("VAT") : dice.pick(std::vector<QString>{"KM", "Käibemaks"});
    // Layout 4 wraps the VAT between the net and gross totals, ahead of the payment. The other
    // layouts print the total here and their VAT after the payment and loyalty lines.
    if (layout == 4) {
        rows.push_back({english ? QStringLiteral("Total excl. VAT") : QStringLiteral("Summa KM-ta"),
                        money_text(total - vat_total)});
        rate_rows([&](size_t r) {
            return Row{QStringLiteral("%1 %2%").arg(vat_word).arg(rates[r]), money_text(vats[r])};
        });
        rows.push_back({english ? QStringLiteral("Total incl. VAT") : QStringLiteral("Summa KM-ga"),
                        money_text(total), true});
    } else {
        rows.push_back({total_label, money_text(total), true});
    }
    if (dice.chance(0.5)) {
        rows.push_back(
            {english ? QStringLiteral("Card payment") : QStringLiteral("Pangakaart"), money_text(total)});
        // The four maskings are spaced stars, unbroken stars, the first six digits shown, and a
        // brand name before the stars. The last four digits show in each of them.
        const int masking = dice.between(0, 3);
        const int last = dice.between(1000, 9999);
        rows.push_back({masking == 0   ? QStringLiteral("**** **** **** %1").arg(last)
                        : masking == 1 ? QStringLiteral("************%1").arg(last)
                        : masking == 2
                            ? QStringLiteral("%1******%2").arg(dice.between(400000, 559999)).arg(last)
                            : QStringLiteral("VISA ****%1").arg(last),
                        {}});
        d.card = true;
    } else {
        // Cash is handed over in whole tens of euros, rounded up: 12.34 is paid with 20.00 and
        // gives 7.66 back, while exactly 20.00 is paid with 20.00 and gives 0.00.
        const long long handed = ((total + 999) / 1000) * 1000;
        rows.push_back({english ? QStringLiteral("Cash") : QStringLiteral("Sularaha"), money_text(handed)});
        rows.push_back(
            {english ? QStringLiteral("Change") : QStringLiteral("Tagasi"), money_text(handed - total)});
    }
    // The loyalty number is masked much like a payment card, yet d.card is left alone: stars and
    // four digits on this line are not card evidence.
    if (dice.chance(0.35)) {
        d.loyalty = true;
        rows.push_back({dice.pick(std::vector<QString>{"Kliendikaart", "Partnerkaart", "Säästukaart",
                                                       "Loyalty card", "Bonus card"}) +
                            QStringLiteral(" ****%1").arg(dice.between(1000, 9999)),
                        {}});
    }
    rows.push_back({{}, {}});
    // Layout 4 falls to the default and adds nothing, because its VAT lines already stand around
    // the total.
    switch (layout) {
        case 0:  // one line a rate
            rate_rows([&](size_t r) {
                return Row{QStringLiteral("%1 %2%").arg(vat_word).arg(rates[r]), money_text(vats[r])};
            });
            break;
        case 1:  // the rate's net and VAT
            rate_rows([&](size_t r) {
                return Row{QStringLiteral("%1 %2% %3").arg(vat_word).arg(rates[r]).arg(money_text(nets[r])),
                           money_text(vats[r])};
            });
            break;
        case 2:  // a table
            rows.push_back(
                {english ? QStringLiteral("VAT% Net VAT Total") : QStringLiteral("KM% Neto KM Kokku"), {}});
            rate_rows([&](size_t r) {
                return Row{
                    QStringLiteral("%1% %2 %3").arg(rates[r]).arg(money_text(nets[r]), money_text(vats[r])),
                    money_text(gross[r])};
            });
            break;
        case 3:  // "sh KM" under the total
            rate_rows([&](size_t r) {
                return Row{QStringLiteral("%1 %2%")
                               .arg(english ? QStringLiteral("incl. VAT") : QStringLiteral("sh KM"))
                               .arg(rates[r]),
                           money_text(vats[r])};
            });
            break;
        case 5:  // "Maksustatav" and the VAT total
            rows.push_back({english ? QStringLiteral("Taxable") : QStringLiteral("Maksustatav"),
                            money_text(total - vat_total)});
            // With one rate the label names it, as in "KM 24%"; with two, the single sum belongs
            // to neither rate, so it is labelled as a total.
            rows.push_back({rates.size() > 1 ? vat_word + QStringLiteral(" kokku")
                                             : QStringLiteral("%1 %2%").arg(vat_word).arg(rates[0]),
                            money_text(vat_total)});
            break;
        default:
            break;
    }
    if (english && layout == 3) d.vat = plain(vat_total);  // "incl. VAT 22% 5.16" is still the VAT
    rows.push_back({{}, {}});
    rows.push_back(
        {english ? QStringLiteral("Thank you!") : QStringLiteral("Aitäh ostu eest!"), {}, false, true});
    (void)index;
    return d;
}

QImage paint(const Document& d, int letter) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(letter);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(font);
    // Lines are spaced at 1.3 times the font height, in whole pixels: a height of 28 gives 36.
    const int line = metrics.height() * 13 / 10;
    // Measured in the regular font at the size drawn, so the page widens with the letter and the
    // same number of characters fits at each size.
    const int width = metrics.horizontalAdvance(QString(d.wide ? 48 : 34, 'M'));
    const int margin = letter * 3;
    QImage page(width + 2 * margin, static_cast<int>(d.rows.size()) * line + 2 * margin,
                QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setPen(Qt::black);
    int y = margin;
    for (const Row& row : d.rows) {
        p.setFont(row.strong ? bold : font);
        const QRect box(margin, y, width, line);
        if (row.centred) {
            p.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter, row.left);
        } else {
            // Both texts are drawn into the same box, so a long label and its amount would overlap
            // rather than wrap apart.
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, row.left);
            p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, row.right);
        }
        y += line;
    }
    return page;
}

// The page as photographed: on a darker surface, tilted, shaded, sometimes turned, and saved as a JPEG.
QImage photograph(const QImage& page, Dice& dice, int& quarter_turns) {
    const double tilt = dice.real(-8, 8);
    // About a quarter of the photos are turned, by 90, 180 or 270 degrees. The count goes back to
    // the caller for the JSON; the small tilt is not reported.
    quarter_turns = dice.chance(0.25) ? dice.between(1, 3) : 0;
    QTransform turn;
    turn.rotate(tilt + 90.0 * quarter_turns);
    // The box around the rotated page sets the photo's size, so no corner is cut off. The border
    // then adds an eighth of the page width on each side.
    const QRect bounds = turn.mapRect(QRect(QPoint(0, 0), page.size()));
    const int border = page.width() / 8;
    QImage photo(bounds.width() + 2 * border, bounds.height() + 2 * border, QImage::Format_RGB32);
    // The lowest channel is at least 40 and the highest at most 150, so the surface stays well
    // below the white of the page.
    const int surface = dice.between(60, 150);
    photo.fill(QColor(surface, surface - 10, surface - 20));
    QPainter p(&photo);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // With the origin at the photo's centre and the page drawn from minus half its size, the page
    // turns about its own middle. The angle must equal the one used for bounds, or the page could
    // leave the picture.
    p.translate(photo.width() / 2.0, photo.height() / 2.0);
    p.rotate(tilt + 90.0 * quarter_turns);
    p.drawImage(QPointF(-page.width() / 2.0, -page.height() / 2.0), page);
    // The shadow is laid out in the photo's own coordinates, so the page's rotation has to be
    // undone first.
    p.resetTransform();
    // A shadow across part of the picture.
    QLinearGradient shade(QPointF(0, 0), QPointF(photo.width(), photo.height() * dice.real(0, 1)));
    // The shadow is darkest at the top left corner, at most 90 of 255 in opacity, and fades to
    // nothing towards the right edge, so the print beneath still shows through.
    shade.setColorAt(0, QColor(0, 0, 0, dice.between(0, 90)));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(photo.rect(), shade);
    p.end();
    return photo;
}

int run(const QStringList& args) {
    const Args parsed(args, {"--count", "--seed"});
    const std::filesystem::path folder = folder_argument(parsed.positional(1, 1).front());
    const int count = parsed.value("--count", "40").toInt();
    const unsigned seed = parsed.value("--seed", "27").toUInt();
    // Text that is not a number reads as 0 and is refused here as well, before any file is
    // written.
    if (count < 1 || count > 2000) throw UsageError("--count must be 1 to 2000");
    // One run of dice serves the whole set and count affects no draw, so with the same seed a set
    // of 10 equals the first 10 documents of a set of 40.
    Dice dice(seed);
    Json written = Json::array();
    for (int i = 0; i < count; ++i) {
        const Document d = compose(dice, i);
        int turns = 0;
        const QImage photo = photograph(paint(d, dice.between(22, 30)), dice, turns);
        // The empty last part gives the folder a trailing separator. Numbers are padded to three
        // digits, as in drawn_007, and grow to four from 1000 on. A later run replaces files of
        // the same name.
        const QString stem = QString::fromStdString((folder / "").string()) +
                             QStringLiteral("drawn_%1").arg(i, 3, 10, QChar('0'));
        if (!photo.save(stem + ".jpg", "JPG", dice.between(45, 85)))
            throw FileError("Could not write " + stem + ".jpg");
        Json truth{{"supplier_name", d.seller.toStdString()},
                   {"date", d.date.toStdString()},
                   {"total_amount", d.total.toStdString()},
                   {"vat", d.vat.toStdString()},
                   {"card_evidence", d.card},
                   {"loyalty", d.loyalty},
                   {"kind", d.kind.toStdString()},
                   {"turned", turns * 90}};
        // Written after the picture, so a failure here leaves that picture without its expected
        // values and stops the run.
        QFile file(stem + ".gt.json");
        if (!file.open(QIODevice::WriteOnly)) throw FileError("Could not write " + stem + ".gt.json");
        file.write(QByteArray::fromStdString(truth.dump(2) + "\n"));
        written.push_back((stem + ".jpg").toStdString());
    }
    // Lists the pictures only, each standing for its JSON file too. It is printed once the whole
    // set is written, so a run that fails midway prints no list.
    print_json(written);
    return 0;
}

const Register reg{
    "draw", "draw FOLDER [--count N] [--seed S]",
    "Draws a development set of Estonian receipts, slips and invoices with their ground truth.", run};

}  // namespace

}  // namespace pellory::cli

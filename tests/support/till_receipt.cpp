/*
 * Draws a till receipt in two passes: the texts are first gathered as a list of rows, then the
 * paper is sized from the number of rows and the rows are painted from top to bottom. Paper width,
 * margins and line spacing all follow from letter_pixels, so a larger font gives a larger image
 * with the same layout.
 */
#include "support/till_receipt.h"

#include <QFontMetrics>
#include <QPainter>

namespace pellory::test {

QImage till_receipt(const TillReceipt& receipt) {
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(receipt.letter_pixels);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(font);
    // Spacing is 1.3 times the font height in whole pixels: a height of 30 gives 39.
    const int line = metrics.height() * 13 / 10;
    // The text area is 34 characters of a monospaced font wide, which is why the separator rows
    // are 34 dashes long.
    const int width = metrics.horizontalAdvance(QString(34, 'M'));
    const int margin = receipt.letter_pixels * 3;

    // Lines as (left text, right text, font, centred).
    struct Line {
        QString left, right;
        bool strong = false, centred = false;
    };
    std::vector<Line> lines = {
        {receipt.seller, {}, true, true},
        {QString::fromUtf8("Pärnu mnt 15, 10141 Tallinn"), {}, false, true},
        {QStringLiteral("Reg nr 12345678"), {}, false, true},
        {QStringLiteral("KMKR nr ") + receipt.vat_number, {}, false, true},
        {receipt.date + QStringLiteral(" 14:22"), QStringLiteral("Kassa 2"), false, false},
        {QString(34, '-'), {}, false, false},
    };
    for (const auto& [name, price] : receipt.items)
        lines.push_back({name, price});
    lines.push_back({QString(34, '-'), {}});
    lines.push_back({receipt.total_label, receipt.total, true});
    lines.push_back({QStringLiteral("Kaardimakse"), receipt.total});
    lines.push_back({{}, {}});
    if (!receipt.vat_heading.isEmpty()) {
        // The padded columns take 10 + 8 + 10 = 28 of the 34 characters, leaving 6 at the left for
        // a rate such as "24%". Longer amounts would run into it.
        lines.push_back({receipt.vat_heading, {}});
        for (const TillReceipt::Rate& r : receipt.rates)
            lines.push_back(
                {r.rate + QStringLiteral("%"),
                 r.net.rightJustified(10) + r.vat.rightJustified(8) + r.gross.rightJustified(10)});
    } else {
        // Without a heading just the rate and its VAT amount are printed; net and gross are not
        // drawn.
        for (const TillReceipt::Rate& r : receipt.rates)
            lines.push_back({QString::fromUtf8("Käibemaks ") + r.rate + QStringLiteral("%"), r.vat});
    }
    lines.push_back({{}, {}});
    lines.push_back({QString::fromUtf8("Aitäh ostu eest!"), {}, false, true});

    const int logo = line * 2;
    // The last baseline lies at margin + logo + line * rows, so two spare lines and the lower
    // margin stay below it.
    const QSize paper(width + 2 * margin, logo + line * static_cast<int>(lines.size() + 2) + 2 * margin);
    QImage image(paper, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Moves the origin to the middle of the paper, turns, and moves it back, so the page turns
    // about its centre. The paper does not grow with the tilt, and a large angle can push corners
    // of the text out of the image.
    painter.translate(paper.width() / 2.0, paper.height() / 2.0);
    painter.rotate(receipt.tilt);
    painter.translate(-paper.width() / 2.0, -paper.height() / 2.0);
    // The logo: the shop's first word in white on a black bar.
    const QRect bar(margin + width / 4, margin, width / 2, logo - line / 3);
    painter.fillRect(bar, Qt::black);
    painter.setPen(Qt::white);
    painter.setFont(bold);
    // Takes the part before the first space: "Näide Kaubandus OÜ" gives "NÄIDE".
    painter.drawText(bar, Qt::AlignCenter, receipt.seller.section(' ', 0, 0).toUpper());
    painter.setPen(Qt::black);
    int y = margin + logo + line;
    for (const Line& l : lines) {
        painter.setFont(l.strong ? bold : font);
        // y is the baseline, so the row's box starts one ascent above it.
        const QRect row(margin, y - metrics.ascent(), width, metrics.height());
        painter.drawText(row, (l.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, l.left);
        if (!l.right.isEmpty()) painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, l.right);
        y += line;
    }
    painter.end();
    return image;
}

}  // namespace pellory::test

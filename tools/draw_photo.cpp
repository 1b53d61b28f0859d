// Printing a drawn document onto paper (type face, size, ink, thermal fading, dot-matrix print) and taking
// its picture the ways users do: on a dark, light or textured surface, tilted and in perspective, folded,
// shaded and unevenly lit, blurred and noisy, turned a quarter or half turn, or scanned flat. Two documents
// may lie on one photo.

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <cmath>

#include "draw.h"

namespace pellory::cli::draw {

namespace {

// Cheap deterministic pixel noise: a xorshift generator seeded from the dice.
class Grain {
  public:
    explicit Grain(unsigned seed) : state_(seed | 1u) {}
    int next(int spread) {  // roughly normal, within ±2 spread
        int sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += int(step() & 0xff);
        return (sum - 510) * spread / 128;
    }
    unsigned step() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

  private:
    unsigned state_;
};

void add_noise(QImage& image, int spread, unsigned seed) {
    Grain grain(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = grain.next(spread);
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
}

QFont font_of(const Print& print, int size, bool strong) {
    QFont font(print.family);
    font.setPixelSize(std::max(6, size));
    font.setBold(strong || print.bold_all);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// The rows laid out on a page of the given width; `scale` shrinks everything (for dot-matrix print).
void lay_out(QPainter& p, const Document& d, const Print& print, int width, int margin, double scale) {
    const int letter = int(std::lround(print.letter * scale));
    const QFontMetrics metrics(font_of(print, letter, false));
    const int line = metrics.height() * 12 / 10;
    double y = margin * scale;
    const double left = margin * scale, w = width * scale;
    for (const Row& row : d.rows) {
        int size = row.big ? letter * 3 / 2 : letter;
        QFont font = font_of(print, size, row.strong);
        // A row wider than the paper is printed smaller, as tills squeeze long lines.
        const QString joined = row.cells.empty() ? row.left + QStringLiteral("  ") + row.right : QString();
        while (size > 6 && !joined.isEmpty() && QFontMetrics(font).horizontalAdvance(joined) > w) {
            size = size * 9 / 10;
            font = font_of(print, size, row.strong);
        }
        p.setFont(font);
        const int height = std::max(line, QFontMetrics(font).height() * 11 / 10);
        const QRectF box(left, y, w, height);
        if (!row.cells.empty()) {
            const QFontMetrics fm(font);
            for (const Cell& cell : row.cells) {
                const double x = left + cell.at * w;
                const double start = cell.right ? x - fm.horizontalAdvance(cell.text) : x;
                p.drawText(QPointF(start, y + (height + fm.ascent() - fm.descent()) / 2.0), cell.text);
            }
        } else if (row.centred) {
            p.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter, row.left);
        } else {
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, row.left);
            p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, row.right);
        }
        y += height;
    }
}

int page_width(const Document& d, const Print& print) {
    const QFontMetrics metrics(font_of(print, print.letter, false));
    const bool mono = print.family.contains(QStringLiteral("Mono"));
    return mono ? metrics.horizontalAdvance(QString(d.columns, 'M'))
                : metrics.horizontalAdvance(QString(d.columns, 'n')) * 95 / 100;
}

int page_height(const Document& d, const Print& print, int margin) {
    const QFontMetrics metrics(font_of(print, print.letter, false));
    int rows = 0;
    for (const Row& row : d.rows)
        rows += row.big ? 15 : 10;
    return 2 * margin + metrics.height() * 12 / 10 * rows / 10 + metrics.height() * 2;
}

}  // namespace

Print choose_print(Dice& dice, const Document& d) {
    Print print;
    if (d.sheet) {
        print.family = dice.word({"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Condensed", "DejaVu Sans"});
        print.letter = dice.between(15, 21);
    } else {
        print.family = dice.word({"DejaVu Sans Mono", "DejaVu Sans Mono", "DejaVu Sans Mono", "DejaVu Sans",
                                  "DejaVu Sans Condensed", "DejaVu Serif Condensed", "DejaVu Serif"});
        print.letter = dice.between(18, 30);
        print.bold_all = dice.chance(0.15);
        print.dotted = dice.chance(0.06);
        print.faded = !print.dotted && dice.chance(0.2);
    }
    print.paper = dice.between(225, 255);
    print.ink = dice.chance(0.15) ? dice.between(60, 110) : dice.between(5, 50);  // some print pale
    if (print.dotted) print.letter = dice.between(26, 32);
    return print;
}

QImage paint(const Document& d, const Print& print, Dice& dice) {
    const int width = page_width(d, print);
    const int margin = print.letter * (d.sheet ? 4 : 2);
    int height = page_height(d, print, margin);
    if (d.sheet) height = std::max(height, (width + 2 * margin) * 297 / 210);
    const QColor paper(print.paper, print.paper, std::max(0, print.paper - dice.between(0, 14)));
    const QColor ink(print.ink, print.ink, print.ink + dice.between(0, 25));
    QImage page(width + 2 * margin, height, QImage::Format_RGB32);
    page.fill(paper);
    if (print.dotted) {
        // Dot-matrix: the text set small without smoothing, each set pixel struck as a round dot.
        const int step = 3;
        QImage small(page.width() / step + 1, page.height() / step + 1, QImage::Format_Grayscale8);
        small.fill(255);
        {
            QPainter p(&small);
            p.setRenderHint(QPainter::TextAntialiasing, false);
            p.setPen(Qt::black);
            lay_out(p, d, print, width, margin, 1.0 / step);
        }
        QPainter p(&page);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        const double radius = step * dice.real(0.42, 0.6);
        for (int y = 0; y < small.height(); ++y) {
            const uchar* line = small.constScanLine(y);
            for (int x = 0; x < small.width(); ++x)
                if (line[x] < 128) p.drawEllipse(QPointF(x * step + 1.5, y * step + 1.5), radius, radius);
        }
    } else {
        QPainter p(&page);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(ink);
        lay_out(p, d, print, width, margin, 1.0);
    }
    if (print.faded) {
        // Thermal print that has faded: pale vertical bands where the head wore, and pale patches.
        QPainter p(&page);
        for (int k = dice.between(1, 3); k > 0; --k) {
            const double x = dice.real(0, page.width()), w = dice.real(0.05, 0.3) * page.width();
            QLinearGradient band(QPointF(x - w, 0), QPointF(x + w, 0));
            QColor fade = paper;
            fade.setAlpha(0);
            band.setColorAt(0, fade);
            fade.setAlpha(dice.between(60, 140));
            band.setColorAt(0.5, fade);
            fade.setAlpha(0);
            band.setColorAt(1, fade);
            p.fillRect(page.rect(), band);
        }
        const double cy = dice.real(0, page.height());
        QRadialGradient patch(QPointF(dice.real(0, page.width()), cy), page.width() * dice.real(0.3, 0.7));
        QColor fade = paper;
        fade.setAlpha(dice.between(40, 110));
        patch.setColorAt(0, fade);
        fade.setAlpha(0);
        patch.setColorAt(1, fade);
        p.fillRect(page.rect(), patch);
    }
    return page;
}

QImage photograph(const std::vector<QImage>& pages, Dice& dice, Shot& shot) {
    shot.turn = dice.chance(0.22) ? dice.pick(std::vector<int>{90, 180, 270}) : 0;
    shot.scan = shot.scan && pages.size() == 1;
    std::vector<QImage> papers;
    for (QImage page : pages) {
        if (dice.chance(0.3)) {  // a fold across the paper: a dark crease with a lit and a shaded side
            shot.effects << QStringLiteral("crease");
            QPainter p(&page);
            p.setRenderHint(QPainter::Antialiasing);
            const double y0 = dice.real(0.2, 0.8) * page.height(),
                         slope = dice.real(-0.08, 0.08) * page.width();
            const QLineF fold(0, y0, page.width(), y0 + slope);
            const double w = dice.real(6, 30);
            QLinearGradient side(QPointF(0, y0 - w), QPointF(0, y0 + w));
            side.setColorAt(0, QColor(255, 255, 255, 0));
            side.setColorAt(0.45, QColor(255, 255, 255, dice.between(40, 110)));
            side.setColorAt(0.5, QColor(0, 0, 0, dice.between(50, 140)));
            side.setColorAt(0.55, QColor(0, 0, 0, dice.between(20, 60)));
            side.setColorAt(1, QColor(0, 0, 0, 0));
            QPolygonF band;
            band << QPointF(0, y0 - w) << QPointF(page.width(), y0 + slope - w)
                 << QPointF(page.width(), y0 + slope + w) << QPointF(0, y0 + w);
            p.setPen(Qt::NoPen);
            p.setBrush(side);
            p.drawPolygon(band);
        }
        papers.push_back(page);
    }

    if (shot.scan) {
        // Flat on the glass: white round the page, a small skew, the scanner's own noise.
        shot.tilt = dice.real(-1.5, 1.5);
        const QImage& page = papers[0];
        QTransform skew;
        skew.rotate(shot.tilt);
        const QRect bounds = skew.mapRect(page.rect());
        const int border = page.width() / 40;
        QImage scan(bounds.width() + 2 * border, bounds.height() + 2 * border, QImage::Format_RGB32);
        scan.fill(QColor(250, 250, 250));
        QPainter p(&scan);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(scan.width() / 2.0, scan.height() / 2.0);
        p.rotate(shot.tilt);
        p.drawImage(QPointF(-page.width() / 2.0, -page.height() / 2.0), page);
        p.end();
        shot.effects << QStringLiteral("scan");
        add_noise(scan, dice.between(1, 3), dice.engine()());
        return shot.turn ? scan.transformed(QTransform().rotate(shot.turn)) : scan;
    }

    // Each paper tilted and slightly out of square (the camera not straight above), side by side.
    struct Placed {
        QPolygonF corners;
        double tilt;
    };
    std::vector<Placed> placed;
    double x = 0, top = 0, bottom = 0;
    const double gap = papers.size() > 1 ? dice.real(0.08, 0.25) * papers[0].width() : 0;
    for (const QImage& paper : papers) {
        // most pictures are near square to the paper, some up to 8 degrees off
        const double tilt =
            (dice.chance(0.5) ? -1 : 1) * (dice.chance(0.55) ? dice.real(0, 3) : dice.real(3, 8));
        QTransform turn;
        turn.rotate(tilt);
        const double w = paper.width(), h = paper.height(), lean = dice.real(0, 0.05);
        const bool toward_top = dice.chance(0.5);
        // perspective: the far edge is shorter
        QPolygonF corners;
        corners << QPointF(toward_top ? lean * w : 0, 0) << QPointF(toward_top ? w - lean * w : w, 0)
                << QPointF(toward_top ? w : w - lean * w, h) << QPointF(toward_top ? 0 : lean * w, h);
        for (QPointF& c : corners)
            c = turn.map(c - QPointF(w / 2, h / 2));
        const QRectF box = corners.boundingRect();
        const double drop = papers.size() > 1 ? dice.real(-0.1, 0.1) * h : 0;
        for (QPointF& c : corners)
            c += QPointF(x - box.left(), drop);
        x += box.width() + gap;
        top = std::min(top, corners.boundingRect().top());
        bottom = std::max(bottom, corners.boundingRect().bottom());
        placed.push_back({corners, tilt});
    }
    shot.tilt = placed[0].tilt;
    for (const Placed& each : placed)
        if (std::abs(each.tilt) > std::abs(shot.tilt)) shot.tilt = each.tilt;
    const double width = x - gap;
    const int border = int(dice.real(0.06, 0.2) * width) + 20;
    QImage photo(int(width) + 2 * border, int(bottom - top) + 2 * border, QImage::Format_RGB32);
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The surface: dark or light, plain, grained like wood, or mottled like cloth.
    const int surface_kind = dice.between(0, 4);
    const int base = surface_kind == 3 ? dice.between(175, 215) : dice.between(35, 140);
    const QColor surface(base, std::max(0, base - dice.between(0, 20)),
                         std::max(0, base - dice.between(0, 40)));
    photo.fill(surface);
    if (surface_kind == 1) {
        shot.effects << QStringLiteral("wood");
        for (int k = 0; k < photo.height(); k += dice.between(3, 12)) {
            p.setPen(QPen(surface.darker(dice.between(105, 135)), dice.between(1, 4)));
            p.drawLine(QPointF(0, k), QPointF(photo.width(), k + dice.real(-40, 40)));
        }
    } else if (surface_kind == 2) {
        shot.effects << QStringLiteral("cloth");
        p.setPen(Qt::NoPen);
        for (int k = 0; k < 400; ++k) {
            p.setBrush(dice.chance(0.5) ? surface.lighter(dice.between(105, 125))
                                        : surface.darker(dice.between(105, 125)));
            p.drawEllipse(QPointF(dice.real(0, photo.width()), dice.real(0, photo.height())),
                          dice.real(4, 30), dice.real(4, 30));
        }
    } else if (surface_kind == 3) {
        shot.effects << QStringLiteral("light surface");
    }
    for (size_t k = 0; k < papers.size(); ++k) {
        QPolygonF target = placed[k].corners;
        target.translate(border, border - top);
        QPolygonF source;
        source << QPointF(0, 0) << QPointF(papers[k].width(), 0)
               << QPointF(papers[k].width(), papers[k].height()) << QPointF(0, papers[k].height());
        QTransform map;
        if (!QTransform::quadToQuad(source, target, map)) continue;
        // a soft contact shadow under the paper
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawPolygon(target.translated(dice.real(2, 8), dice.real(2, 8)));
        p.setTransform(map);
        p.drawImage(0, 0, papers[k]);
        p.resetTransform();
    }
    // Light: a shadow across part of the picture (a hand or the phone), a bright spot, darker corners.
    if (dice.chance(0.3)) {
        shot.effects << QStringLiteral("shadow");
        const double a = dice.real(0, 2 * M_PI);
        const QPointF centre(photo.width() / 2.0, photo.height() / 2.0);
        const QPointF dir(std::cos(a), std::sin(a));
        const double reach = std::hypot(photo.width(), photo.height()) / 2;
        const double edge = dice.real(-0.3, 0.5) * reach, soft = dice.real(0.02, 0.25) * reach;
        QLinearGradient shade(centre + dir * edge, centre + dir * (edge + soft));
        shade.setColorAt(0, QColor(0, 0, 0, 0));
        shade.setColorAt(1, QColor(0, 0, 0, dice.between(35, 100)));
        p.fillRect(photo.rect(), shade);
    }
    if (dice.chance(0.5)) {
        shot.effects << QStringLiteral("uneven light");
        QRadialGradient light(QPointF(dice.real(0, photo.width()), dice.real(0, photo.height())),
                              std::max(photo.width(), photo.height()) * dice.real(0.4, 0.9));
        light.setColorAt(0, QColor(255, 250, 235, dice.between(20, 70)));
        light.setColorAt(0.6, QColor(0, 0, 0, 0));
        light.setColorAt(1, QColor(0, 0, 0, dice.between(20, 90)));
        p.fillRect(photo.rect(), light);
    }
    p.end();
    // The camera: blur (shake or focus), noise, and the picture's own size.
    if (dice.chance(0.3)) {
        shot.effects << QStringLiteral("blur");
        const double f = dice.real(0.5, 0.8);
        photo = photo
                    .scaled(int(photo.width() * f), int(photo.height() * f), Qt::IgnoreAspectRatio,
                            Qt::SmoothTransformation)
                    .scaled(photo.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // a phone's picture is 2000 to 4000 pixels long, and a document fills enough of it to be legible
    const int size = std::max(photo.width(), photo.height());
    const int longest = std::min(4000, std::max(dice.between(2000, 3400), size * 7 / 10));
    if (size > longest) photo = photo.scaled(longest, longest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const bool grainy = dice.chance(0.12);
    if (grainy) shot.effects << QStringLiteral("grain");
    add_noise(photo, grainy ? dice.between(5, 8) : dice.between(1, 4), dice.engine()());
    return shot.turn ? photo.transformed(QTransform().rotate(shot.turn)) : photo;
}

}  // namespace pellory::cli::draw

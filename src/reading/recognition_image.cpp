#include "reading/recognition_image.h"

#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "io/image.h"

namespace pellory {

namespace {

// A Mat sharing the pixels of a Grayscale8 image (no copy).
cv::Mat view_of(const QImage& grey) {
    return cv::Mat(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.constBits()),
                   static_cast<size_t>(grey.bytesPerLine()));
}

QImage image_of(const cv::Mat& grey) {
    QImage out(grey.cols, grey.rows, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.rows; ++y)
        std::copy_n(grey.ptr<uchar>(y), grey.cols, out.scanLine(y));
    return out;
}

// Dark marks of a grey image as white on black (Otsu's threshold).
cv::Mat ink_of(const QImage& grey) {
    cv::Mat ink;
    cv::threshold(view_of(grey), ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    return ink;
}

// Letters are read best when capitals and digits are about this many pixels high; pages are scaled towards
// it by at most MAX_ENLARGEMENT either way.
constexpr double TEXT_HEIGHT = 30.0;
constexpr double MAX_ENLARGEMENT = 3.0;
// A line read on its own is brought to about this many pixels from the top of its tallest letters to the
// bottom of its descenders.
constexpr double LINE_HEIGHT = 56.0;
// The gap in pixels, at a page's own size, that joining the dots of dot-matrix print closes: the gap
// between the dots of a stroke on a photo or scan of a receipt, narrower than the space inside a letter.
constexpr int DOT_GAP = 3;
// Two marks whose shapes, brought to one size, share this much of their ink are the same character.
constexpr double SAME_SHAPE = 0.6;
// A dark stroke along a line at least this many times the height of its letters, and half the line's width,
// is a crease or a rule: no word runs that long without a break.
constexpr int RULE_LENGTH = 4;
// Tilts up to this many degrees either way are straightened; below MIN_SKEW the page is left as it is.
constexpr double MAX_SKEW = 8.0;
constexpr double MIN_SKEW = 0.4;
// The paper's brightness is estimated on a copy of at most this many pixels a side, with a closing of
// PAPER_KERNEL pixels there: wider than the strokes and letters, narrower than a shadow or a gradient.
constexpr int PAPER_BOUND = 400;
constexpr int PAPER_KERNEL = 9;
// Paper whose darkest part (the 2nd percentile of its estimated brightness) keeps at least this share of the
// brightness of its lightest part (the 98th) is evenly lit: dividing would only stir the grey levels of a
// clean scan.
constexpr double EVEN_PAPER = 0.9;

bool evenly_lit(const cv::Mat& paper) {
    std::array<size_t, 256> histogram{};
    for (int y = 0; y < paper.rows; ++y) {
        const uchar* row = paper.ptr<uchar>(y);
        for (int x = 0; x < paper.cols; ++x)
            ++histogram[row[x]];
    }
    auto level = [&](double share) {
        size_t seen = 0;
        for (int i = 0; i < 256; ++i)
            if ((seen += histogram[static_cast<size_t>(i)]) >= share * static_cast<double>(paper.total()))
                return i;
        return 255;
    };
    return level(0.02) >= EVEN_PAPER * std::max(1, level(0.98));
}

}  // namespace

// The grey page divided by the paper's own brightness around each point.
void flatten_illumination(QImage& grey) {
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8) return;
    const cv::Mat page = view_of(grey);
    const double factor =
        std::min(1.0, static_cast<double>(PAPER_BOUND) / std::max(grey.width(), grey.height()));
    cv::Mat small;
    cv::resize(page, small, cv::Size(), factor, factor, cv::INTER_AREA);
    if (small.cols < PAPER_KERNEL || small.rows < PAPER_KERNEL) return;
    // Closing lifts every dark mark narrower than the kernel to the paper around it; the blur then
    // smooths the steps the square kernel leaves.
    cv::Mat paper;
    cv::morphologyEx(small, paper, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(PAPER_KERNEL, PAPER_KERNEL)));
    cv::GaussianBlur(paper, paper, cv::Size(PAPER_KERNEL, PAPER_KERNEL), 0);
    if (evenly_lit(paper)) return;
    cv::resize(paper, paper, page.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat flat;
    cv::divide(page, cv::max(paper, 1), flat, 255.0);
    for (int y = 0; y < grey.height(); ++y)
        std::copy_n(flat.ptr<uchar>(y), grey.width(), grey.scanLine(y));
}

// Grey levels with the darkest level made black and the lightest white.
void stretch_contrast(QImage& grey) {
    std::array<bool, 256> present{};
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            present[row[x]] = true;
    }
    int lo = 0, hi = 255;
    while (lo < 256 && !present[lo])
        ++lo;
    while (hi >= 0 && !present[hi])
        --hi;
    if (hi <= lo) return;
    std::array<uchar, 256> lut{};
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<uchar>(std::clamp((i - lo) * 255 / (hi - lo), 0, 255));
    for (int y = 0; y < grey.height(); ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            row[x] = lut[row[x]];
    }
}

double letter_height(const QImage& grey) {
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8) return 0;
    const cv::Mat ink = ink_of(grey);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    std::vector<int> heights;
    for (int i = 1; i < count; ++i) {
        const int width = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int height = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        // Shaped like a letter or digit: not a speck, rule, frame, logo or run of touching letters.
        if (height < 4 || height > grey.height() / 8 || width * 5 < height || width > 2 * height) continue;
        if (area * 8 < width * height) continue;
        heights.push_back(height);
    }
    if (heights.size() < 12) return 0;
    // The upper quartile: lower-case bodies, points and commas pull the median below the capitals.
    const auto quartile = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() * 3 / 4);
    std::nth_element(heights.begin(), quartile, heights.end());
    return *quartile;
}

void join_dots(QImage& grey) {
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8) return;
    // Each point takes the darkest level within a dot's gap of it, which closes the gaps between the dots
    // of a stroke; a light blur then rounds the joined strokes.
    cv::Mat page = view_of(grey).clone();
    cv::erode(page, page, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(DOT_GAP, DOT_GAP)));
    cv::GaussianBlur(page, page, cv::Size(3, 3), 0);
    for (int y = 0; y < grey.height(); ++y)
        std::copy_n(page.ptr<uchar>(y), grey.width(), grey.scanLine(y));
}

double reading_scale(QSize size, double letters, int bound) {
    const int longest = std::max(size.width(), size.height());
    if (longest <= 0) return 1.0;
    const double fit = static_cast<double>(bound) / longest;
    if (letters <= 0) return std::min(1.0, fit);
    return std::min(std::clamp(TEXT_HEIGHT / letters, 1.0 / MAX_ENLARGEMENT, MAX_ENLARGEMENT), fit);
}

double skew_angle(const QImage& grey) {
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8) return 0;
    // Measured on a copy of at most 1000 pixels a side: plenty for lines of text, cheap to project.
    QImage small = grey;
    if (std::max(grey.width(), grey.height()) > 1000)
        small = grey.scaled(1000, 1000, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const cv::Mat ink = ink_of(small);
    std::vector<cv::Point> points;
    cv::findNonZero(ink, points);
    // A page that is mostly dark (a photo's background) or nearly blank has no lines to measure.
    if (points.size() < 200 || points.size() > ink.total() / 3) return 0;
    const size_t step = std::max<size_t>(1, points.size() / 60000);

    // For each candidate tilt, the sharpness of the row profile (lines of text across the page) and of the
    // column profile (a page lying on its side) of the points turned back by that tilt.
    const int diagonal = static_cast<int>(std::ceil(std::hypot(small.width(), small.height())));
    std::vector<double> rows(static_cast<size_t>(2 * diagonal + 2)), columns(rows.size());
    auto sharpness = [](const std::vector<double>& bins) {
        double sum = 0;
        for (const double b : bins)
            sum += b * b;
        return sum;
    };
    struct Best {
        double angle = 0, score = 0, worst = 0;
    } by_rows, by_columns;
    auto measure = [&](double degrees) {
        const double radians = degrees * std::numbers::pi / 180.0;
        const double c = std::cos(radians), s = std::sin(radians);
        std::fill(rows.begin(), rows.end(), 0.0);
        std::fill(columns.begin(), columns.end(), 0.0);
        for (size_t i = 0; i < points.size(); i += step) {
            const double x = points[i].x, y = points[i].y;
            rows[static_cast<size_t>(std::lround(-x * s + y * c) + diagonal)] += 1;
            columns[static_cast<size_t>(std::lround(x * c + y * s) + diagonal)] += 1;
        }
        const double r = sharpness(rows), k = sharpness(columns);
        for (auto [best, score] : {std::pair{&by_rows, r}, std::pair{&by_columns, k}}) {
            if (score > best->score) {
                best->score = score;
                best->angle = degrees;
            }
            if (best->worst == 0 || score < best->worst) best->worst = score;
        }
    };
    for (double degrees = -MAX_SKEW; degrees <= MAX_SKEW + 1e-9; degrees += 0.5)
        measure(degrees);
    // The profile that changes most with the tilt follows the lines of text.
    const bool use_rows = by_rows.score * by_columns.worst >= by_columns.score * by_rows.worst;
    const Best& chosen = use_rows ? by_rows : by_columns;
    // Lines of text make the profile clearly sharper at their own tilt than at others. Several receipts
    // lying at different tilts in one photo, or a table's edges and shadows, sharpen it far less: such a
    // page is left as it is.
    if (chosen.score < 1.3 * chosen.worst) return 0;
    Best& refined = use_rows ? by_rows : by_columns;
    const double coarse = refined.angle;
    for (double degrees = coarse - 0.4; degrees <= coarse + 0.4 + 1e-9; degrees += 0.1)
        measure(degrees);
    return std::clamp(refined.angle, -MAX_SKEW, MAX_SKEW);
}

// The grey page prepared for reading: letters brought to a readable height within bound x bound, and a
// slight tilt of the lines of text straightened (new areas white).
QImage reading_image(const QImage& image, int bound, bool size_letters, bool joined) {
    if (image.isNull()) return {};
    QImage grey =
        (image.hasAlphaChannel() ? to_rgb(image) : image).convertToFormat(QImage::Format_Grayscale8);
    flatten_illumination(grey);
    stretch_contrast(grey);
    if (joined) join_dots(grey);
    const double fit = std::min(1.0, static_cast<double>(bound) / std::max(grey.width(), grey.height()));
    const QImage measured =
        fit < 1.0 ? grey.scaled(bound, bound, Qt::KeepAspectRatio, Qt::SmoothTransformation) : grey;
    const double scale =
        size_letters ? reading_scale(grey.size(), letter_height(measured) / fit, bound) : fit;
    if (std::abs(scale - 1.0) > 1e-3) {
        const QSize size(std::max(1, static_cast<int>(std::lround(grey.width() * scale))),
                         std::max(1, static_cast<int>(std::lround(grey.height() * scale))));
        cv::Mat resized;
        cv::resize(view_of(grey), resized, cv::Size(size.width(), size.height()), 0, 0,
                   scale < 1.0 ? cv::INTER_AREA : cv::INTER_CUBIC);
        grey = image_of(resized);
    }
    const double skew = skew_angle(grey);
    if (std::abs(skew) < MIN_SKEW) return grey;
    // Turned back by the tilt about the centre, on a canvas that holds the whole turned page.
    const cv::Point2f centre(grey.width() / 2.0f, grey.height() / 2.0f);
    cv::Mat turn = cv::getRotationMatrix2D(centre, skew, 1.0);
    const cv::Rect2f box =
        cv::RotatedRect(centre, cv::Size2f(grey.width(), grey.height()), skew).boundingRect2f();
    turn.at<double>(0, 2) += box.width / 2.0 - centre.x;
    turn.at<double>(1, 2) += box.height / 2.0 - centre.y;
    cv::Mat straight;
    cv::warpAffine(view_of(grey), straight, turn,
                   cv::Size(static_cast<int>(std::ceil(box.width)), static_cast<int>(std::ceil(box.height))),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    return image_of(straight);
}

QImage line_image(const QImage& grey, const QRect& box) {
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8 || box.height() < 4) return {};
    // A margin of a third of the line's height above and below and of half its height at either end
    // keeps the strokes whole; neighbouring lines stay out.
    const int h = box.height();
    const QRect cut = box.adjusted(-h / 2, -h / 3, h / 2, h / 3).intersected(grey.rect());
    if (cut.width() < 4 || cut.height() < 4) return {};
    cv::Mat part = view_of(grey)(cv::Rect(cut.x(), cut.y(), cut.width(), cut.height())).clone();
    const double scale = std::clamp(LINE_HEIGHT / h, 1.0 / MAX_ENLARGEMENT, MAX_ENLARGEMENT);
    if (std::abs(scale - 1.0) > 1e-3)
        cv::resize(part, part, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_CUBIC);
    const int border = static_cast<int>(LINE_HEIGHT / 3);
    cv::copyMakeBorder(part, part, border, border, border, border, cv::BORDER_CONSTANT, cv::Scalar(255));
    return image_of(part);
}

namespace {

// The strokes of an ink mask that run along a line for RULE_LENGTH times the height of its letters: creases
// and rules.
cv::Mat rules_in(const cv::Mat& ink, int height) {
    cv::Mat rules;
    cv::morphologyEx(ink, rules, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(RULE_LENGTH * height, 1)));
    return rules;
}

}  // namespace

QRect inked_rows(const QImage& grey, const QRect& area, int height) {
    const QRect inside = area.intersected(grey.rect());
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8 || height < 4 ||
        inside.height() < height || inside.width() < 4 * height)
        return {};
    const cv::Mat part = view_of(grey)(cv::Rect(inside.x(), inside.y(), inside.width(), inside.height()));
    cv::Mat ink;
    cv::threshold(part, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    // Columns dark nearly all the way down lie beyond the paper's edge, or are its shadow: left out.
    cv::Mat columns;
    cv::reduce(ink, columns, 0, cv::REDUCE_SUM, CV_32S);
    int first = 0, last = ink.cols - 1;
    const auto edge = [&](int x) { return columns.at<int>(0, x) * 5 >= ink.rows * 4; };
    while (first < last && edge(first))
        ++first;
    while (last > first && edge(last))
        --last;
    if (last - first < 4 * height) return {};
    // A crease or a printed rule across the area is no line of print.
    ink -= rules_in(ink, height);
    cv::Mat rows;
    cv::reduce(ink.colRange(first, last + 1), rows, 1, cv::REDUCE_SUM, CV_32S);
    // What every row holds alike (a stroke down the area, an even grain) is no line's.
    double least = 0;
    cv::minMaxLoc(rows, &least);
    rows -= static_cast<int>(least);
    // The band of half the height with the most ink, the middle of the letters, grown up and down over
    // the rows that still hold a fair share of that ink: the tops and tails of the letters.
    const int core = height / 2;
    int sum = 0, best = -1, top = 0;
    for (int y = 0; y < rows.rows; ++y) {
        sum += rows.at<int>(y, 0);
        if (y >= core) sum -= rows.at<int>(y - core, 0);
        if (y >= core - 1 && sum > best) {
            best = sum;
            top = y - core + 1;
        }
    }
    // A line of print inks a good part of its band; the paper's grain and specks do not.
    if (best * 50 < core * (last - first + 1)) return {};
    const int faint = best / core / 6;
    int bottom = top + core - 1;
    // A crease taken out leaves a few rows with little ink inside the letters: growing looks past them.
    const auto ink_near = [&](int from, int step) {
        int most = -1;
        for (int k = 0, y = from; k < 6 && y >= 0 && y < rows.rows; ++k, y += step)
            most = std::max(most, rows.at<int>(y, 0));
        return most;
    };
    while (2 * (bottom - top + 1) < 3 * height) {
        const int above = ink_near(top - 1, -1);
        const int below = ink_near(bottom + 1, 1);
        if (std::max(above, below) <= faint) break;
        if (above >= below)
            --top;
        else
            ++bottom;
    }
    return {inside.left() + first, inside.top() + top, last - first + 1, bottom - top + 1};
}

bool clear_rules(QImage& grey, int height) {
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8 || height < 1) return false;
    cv::Mat view = view_of(grey);
    cv::Mat rules = rules_in(ink_of(grey), height);
    // The rule's soft edge goes with it. Each run of its pixels down a column takes the greys from the
    // pixel above the run to the one below it, so the strokes of letters it crossed run on through it.
    if (cv::countNonZero(rules) == 0) return false;
    cv::dilate(rules, rules, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 3)));
    for (int x = 0; x < view.cols; ++x) {
        for (int y = 0; y < view.rows;) {
            if (!rules.at<uchar>(y, x)) {
                ++y;
                continue;
            }
            int end = y;
            while (end < view.rows && rules.at<uchar>(end, x))
                ++end;
            const int above = y > 0 ? view.at<uchar>(y - 1, x) : 255;
            const int below = end < view.rows ? view.at<uchar>(end, x) : above;
            for (int k = y; k < end; ++k)
                view.at<uchar>(k, x) =
                    static_cast<uchar>(above + (below - above) * (k - y + 1) / (end - y + 1));
            y = end;
        }
    }
    return true;
}

QRect digits_after_mask(const QImage& line) {
    if (line.isNull() || line.format() != QImage::Format_Grayscale8) return {};
    const cv::Mat ink = ink_of(line);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    // Each mark with its shape: its own pixels in a square of SHAPE x SHAPE, for comparing marks.
    constexpr int SHAPE = 16;
    struct Mark {
        cv::Rect box;
        cv::Mat shape;
    };
    std::vector<Mark> marks;
    for (int i = 1; i < count; ++i) {
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                           stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        if (box.height < 3 || stats.at<int>(i, cv::CC_STAT_AREA) < 6) continue;
        cv::Mat shape;
        cv::resize(labels(box) == i, shape, cv::Size(SHAPE, SHAPE), 0, 0, cv::INTER_AREA);
        marks.push_back({box, shape > 127});
    }
    if (marks.size() < 6) return {};
    std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.box.x < b.box.x; });
    // Two marks of the same character: much the same size and shape.
    const auto same = [](const Mark& a, const Mark& b) {
        if (std::abs(a.box.height - b.box.height) * 4 > std::max(a.box.height, b.box.height)) return false;
        const double common = cv::countNonZero(a.shape & b.shape),
                     either = cv::countNonZero(a.shape | b.shape);
        return either > 0 && common >= SAME_SHAPE * either;
    };
    // Digits of one line: one height, one baseline.
    const auto alike = [](const cv::Rect& a, const cv::Rect& b) {
        return std::abs(a.height - b.height) * 5 <= b.height && std::abs(a.br().y - b.br().y) * 7 <= b.height;
    };
    // From the right, the first run of three to six marks of one height on one baseline, each within a
    // letter's width of the next, after at least three marks of one character unlike any of them (the
    // mask, in groups at most two letters apart) or a row of them touching. A stroke of the paper's edge or a
    // smudge after the digits is passed over.
    for (size_t end = marks.size(); end-- > 0;) {
        const cv::Rect last = marks[end].box;
        const int height = last.height;
        for (size_t begin = end; begin > 0; --begin) {
            const size_t digits = end - begin + 1;
            if (digits > 6) break;
            if (!alike(marks[begin].box, last) ||
                (begin < end && marks[begin + 1].box.x - marks[begin].box.br().x > height))
                break;
            if (digits < 3) continue;
            const Mark& mask = marks[begin - 1];
            bool unlike = true;
            for (size_t k = begin; k <= end; ++k)
                unlike = unlike && !same(marks[k], mask);
            if (!unlike || marks[begin].box.x - mask.box.br().x > 2 * height) continue;
            // Mask characters printed close enough to touch make one wide mark.
            const bool touching = mask.box.width >= 3 * mask.box.height && mask.box.height * 5 >= height * 2;
            size_t masked = touching ? 3 : 1;
            int left = mask.box.x;
            for (size_t k = begin - 1;
                 k-- > 0 && same(marks[k], mask) && left - marks[k].box.br().x <= 2 * height;) {
                left = marks[k].box.x;
                ++masked;
            }
            if (masked < 3) continue;
            cv::Rect run = marks[begin].box;
            for (size_t k = begin; k <= end; ++k)
                run |= marks[k].box;
            return QRect(run.x, run.y, run.width, run.height);
        }
    }
    return {};
}

}  // namespace pellory

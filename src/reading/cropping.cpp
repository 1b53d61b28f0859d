#include "reading/cropping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "io/image.h"

namespace pellory {

namespace {

// Detection and location work on copies at most this many pixels on the longer side.
constexpr double WORK_SIDE = 1600.0;
// White margin around each detected receipt, in output pixels.
constexpr int MARGIN = 12;

const cv::Scalar WHITE(255, 255, 255);

const char* const BAD_CROP = "Choose a crop with four corners and a visible area.";

// ---- QImage <-> cv::Mat ---------------------------------------------------------------------------------

QImage rgb_of(const QImage& image) {
    // An image already in RGB888 is passed on without converting its pixels; the three-channel
    // views below depend on this format.
    return image.format() == QImage::Format_RGB888 ? image : to_rgb(image);
}

// A Mat sharing the pixels of an RGB888 image (no copy). The image must outlive the Mat.
cv::Mat view_of(const QImage& rgb) {
    // The row length is passed because QImage pads rows to a multiple of 4 bytes: 101 pixels take
    // 303 bytes but occupy 304. The const_cast serves the Mat constructor alone, so the pixels may
    // be read through this view but not written.
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                   static_cast<size_t>(rgb.bytesPerLine()));
}

// A Mat writing into the pixels of an image (no copy).
cv::Mat view_of(QImage& image, int type) {
    // Calling bits() first detaches an image that shares its pixels, so writes reach this image
    // alone. The image must stay alive and keep its buffer while the Mat is used.
    return cv::Mat(image.height(), image.width(), type, image.bits(),
                   static_cast<size_t>(image.bytesPerLine()));
}

cv::Mat grey_of(const QImage& image) {
    // The named copy keeps the pixels alive while the view reads them; the returned grey Mat owns
    // its own.
    const QImage rgb = rgb_of(image);
    cv::Mat grey;
    cv::cvtColor(view_of(rgb), grey, cv::COLOR_RGB2GRAY);
    return grey;
}

cv::Mat shrink(const cv::Mat& src, double scale) {
    // At full scale the result shares the source's pixels, so callers must not write into it.
    // Otherwise each side keeps at least one pixel, even for a very thin strip.
    if (scale >= 1.0) return src;
    cv::Mat out;
    const cv::Size size(std::max(1, static_cast<int>(std::lround(src.cols * scale))),
                        std::max(1, static_cast<int>(std::lround(src.rows * scale))));
    cv::resize(src, out, size, 0, 0, cv::INTER_AREA);
    return out;
}

// ---- geometry helpers ------------------------------------------------------------------------------------

const Quad& or_unit(const Quad& quad) {
    // Returns a reference, so a quad passed in must outlive its use.
    return quad.empty() ? UNIT_QUAD : quad;
}

// Maps points through a 3x3 perspective matrix in double precision.
std::vector<Point> transform(const cv::Mat& m, const std::vector<Point>& points) {
    std::vector<Point> out;
    out.reserve(points.size());
    const auto at = [&](int r, int c) { return m.at<double>(r, c); };
    for (const Point& p : points) {
        // The division by w gives the perspective. A point where w is 0 comes out infinite or NaN,
        // which callers must check for; remap_box and valid_quad do. The matrix has to hold
        // doubles, as the element access assumes.
        const double w = at(2, 0) * p[0] + at(2, 1) * p[1] + at(2, 2);
        out.push_back({(at(0, 0) * p[0] + at(0, 1) * p[1] + at(0, 2)) / w,
                       (at(1, 0) * p[0] + at(1, 1) * p[1] + at(1, 2)) / w});
    }
    return out;
}

// The perspective matrix taking four points to four points, solved in double precision (OpenCV's own
// getPerspectiveTransform takes float points). A degenerate set gives a matrix of NaN.
cv::Mat perspective(const std::vector<Point>& from, const std::vector<Point>& to) {
    cv::Mat a(8, 8, CV_64F), b(8, 1, CV_64F);
    for (int i = 0; i < 4; ++i) {
        const double x = from[i][0], y = from[i][1], u = to[i][0], v = to[i][1];
        // With the ninth matrix entry fixed at 1, eight unknowns remain, and each point pair gives
        // two equations. Multiplying u = (ax + by + c) / (gx + hy + 1) out puts the g and h terms
        // on the left as -xu and -yu; the second row does the same for v.
        const double r1[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u};
        const double r2[8] = {0, 0, 0, x, y, 1, -x * v, -y * v};
        for (int k = 0; k < 8; ++k) {
            a.at<double>(i, k) = r1[k];
            a.at<double>(i + 4, k) = r2[k];
        }
        b.at<double>(i) = u;
        b.at<double>(i + 4) = v;
    }
    cv::Mat h;
    if (!cv::solve(a, b, h, cv::DECOMP_LU)) return cv::Mat(3, 3, CV_64F, cv::Scalar(std::nan("")));
    cv::Mat m(3, 3, CV_64F);
    for (int k = 0; k < 8; ++k)
        m.at<double>(k / 3, k % 3) = h.at<double>(k);
    m.at<double>(2, 2) = 1.0;
    return m;
}

double distance(const Point& a, const Point& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}

std::vector<Point> pixel_rect(double width, double height) {
    // Corners sit on pixel centres, so a width of 100 runs from 0 to 99. The order is clockwise
    // from the top left, and the quads paired with it must follow the same order.
    return {{0.0, 0.0}, {width - 1, 0.0}, {width - 1, height - 1}, {0.0, height - 1}};
}

// Warps the RGB page into a new white image of the given size, straight into the image's pixels.
void warp_into(const cv::Mat& page, const cv::Mat& matrix, cv::Mat& target) {
    // The matrix leads from page to target; OpenCV inverts it to look up each target pixel. The
    // target must already have its size and type, so that OpenCV writes into the existing pixels
    // instead of allocating new ones.
    cv::warpPerspective(page, target, matrix, target.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, WHITE);
}

double round_half_even(double v) {
    return std::nearbyint(v);
}  // default rounding mode: to nearest, ties even

// Dark strokes thinner than 15 pixels: printed text, without the paper's shading.
cv::Mat text_mask(const cv::Mat& grey) {
    cv::Mat text;
    cv::morphologyEx(grey, text, cv::MORPH_BLACKHAT,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
    if (cv::threshold(text, text, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU) < 20)
        cv::threshold(text, text, 20, 255, cv::THRESH_BINARY);
    cv::morphologyEx(text, text, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2, 2)));
    return text;
}

// A bright outline found on the picture: the paper's contour, its rectangle and area in working pixels.
struct Piece {
    std::vector<cv::Point> contour;
    cv::RotatedRect rect;
    double area = 0;
    bool dim = false;  // found only against the surface's own light, and joined to no brighter piece
};

// The outlines of a paper mask that pass for receipts by size and shape: at least 1.2 % of the picture, at
// least 60 pixels across, and filling two thirds of their rectangle.
std::vector<Piece> pieces_of(const cv::Mat& mask, double area) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<Piece> pieces;
    for (auto& contour : contours) {
        const double contour_area = cv::contourArea(contour);
        if (contour_area < 0.012 * area) continue;
        const cv::RotatedRect rect = cv::minAreaRect(contour);
        if (std::min(rect.size.width, rect.size.height) < 60.0f) continue;
        if (contour_area < 0.67 * static_cast<double>(rect.size.width) * rect.size.height) continue;
        pieces.push_back({std::move(contour), rect, contour_area});
    }
    return pieces;
}

// The light on the surface, which changes slowly over the picture (a lamp to one side, a darker corner): a
// smooth surface of second degree fitted to the picture, a few times over, each time only to the points not
// brighter than the last fit, so that paper, much brighter than its surroundings, drops out of the fit.
cv::Mat surface_light(const cv::Mat& low, const cv::Mat& skip) {
    const double sx = 2.0 / low.cols, sy = 2.0 / low.rows;
    const auto terms = [&](int x, int y, double* t) {
        const double u = x * sx - 1, v = y * sy - 1;
        t[0] = 1, t[1] = u, t[2] = v, t[3] = u * u, t[4] = u * v, t[5] = v * v;
    };
    cv::Mat fit(low.size(), CV_32F, cv::Scalar(1e9));
    cv::Mat coef = cv::Mat::zeros(6, 1, CV_64F);
    for (int round = 0; round < 4; ++round) {
        cv::Mat ata = cv::Mat::zeros(6, 6, CV_64F), atb = cv::Mat::zeros(6, 1, CV_64F);
        int used = 0;
        for (int y = 0; y < low.rows; ++y)
            for (int x = 0; x < low.cols; ++x) {
                const double value = low.at<uchar>(y, x);
                if (skip.at<uchar>(y, x) || value > 1.04 * fit.at<float>(y, x)) continue;
                double t[6];
                terms(x, y, t);
                for (int i = 0; i < 6; ++i) {
                    for (int j = 0; j < 6; ++j)
                        ata.at<double>(i, j) += t[i] * t[j];
                    atb.at<double>(i) += t[i] * value;
                }
                ++used;
            }
        if (used < 50 || !cv::solve(ata, atb, coef, cv::DECOMP_SVD)) return {};
        for (int y = 0; y < low.rows; ++y)
            for (int x = 0; x < low.cols; ++x) {
                double t[6];
                terms(x, y, t);
                double value = 0;
                for (int i = 0; i < 6; ++i)
                    value += t[i] * coef.at<double>(i);
                fit.at<float>(y, x) = static_cast<float>(value);
            }
    }
    return fit;
}

// Paper that one threshold over the whole picture misses: a receipt in the shadow of another, or on a
// surface lit unevenly, is darker than a brightly lit one yet clearly brighter than the surface right around
// it. Paper here stands at least an eighth above the surface's light. Pieces already found are left out.
cv::Mat dim_paper(const cv::Mat& blurred, const std::vector<Piece>& found) {
    std::vector<std::vector<cv::Point>> outlines;
    for (const Piece& piece : found)
        outlines.push_back(piece.contour);
    cv::Mat taken(blurred.size(), CV_8U, cv::Scalar(0));
    cv::drawContours(taken, outlines, -1, cv::Scalar(255), cv::FILLED);
    cv::drawContours(taken, outlines, -1, cv::Scalar(255), 15);

    const double tiny = 200.0 / std::max(blurred.cols, blurred.rows);
    cv::Mat low, low_taken;
    cv::resize(blurred, low, cv::Size(), tiny, tiny, cv::INTER_AREA);
    cv::resize(taken, low_taken, low.size(), 0, 0, cv::INTER_NEAREST);
    const cv::Mat light = surface_light(low, low_taken);
    if (light.empty()) return cv::Mat(blurred.size(), CV_8U, cv::Scalar(0));
    cv::Mat surface, grey, mask;
    cv::resize(light, surface, blurred.size(), 0, 0, cv::INTER_LINEAR);
    blurred.convertTo(grey, CV_32F);
    cv::compare(grey, surface * 1.125 + 4, mask, cv::CMP_GT);
    mask.setTo(0, taken);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    return mask;
}

// True when the rectangles of two pieces overlap or lie less than `gap` pixels apart.
bool near_each_other(const cv::RotatedRect& a, const cv::RotatedRect& b, float gap) {
    const cv::RotatedRect grown(a.center, cv::Size2f(a.size.width + 2 * gap, a.size.height + 2 * gap),
                                a.angle);
    std::vector<cv::Point2f> overlap;
    return cv::rotatedRectangleIntersection(grown, b, overlap) != cv::INTERSECT_NONE;
}

// One receipt can come apart into several outlines: a crease or fold casts a thin dark line across it, a
// shadow edge moves the brightness threshold, and the rectangles of the pieces then overlap or touch. Pieces
// that lie within `gap` of each other and together still fill one rectangle, as a single sheet does, are
// joined. Two receipts lying side by side only fill one rectangle when they touch edge to edge with the same
// length, and then nothing in the outline tells them apart anyway.
void merge_pieces(std::vector<Piece>& pieces, float gap) {
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < pieces.size() && !joined; ++i)
            for (size_t j = i + 1; j < pieces.size() && !joined; ++j) {
                if (!near_each_other(pieces[i].rect, pieces[j].rect, gap)) continue;
                std::vector<cv::Point> both = pieces[i].contour;
                both.insert(both.end(), pieces[j].contour.begin(), pieces[j].contour.end());
                std::vector<cv::Point> hull;
                cv::convexHull(both, hull);
                const cv::RotatedRect rect = cv::minAreaRect(hull);
                const double filled = pieces[i].area + pieces[j].area;
                if (filled < 0.8 * static_cast<double>(rect.size.width) * rect.size.height) continue;
                pieces[i] = {hull, rect, cv::contourArea(hull), pieces[i].dim && pieces[j].dim};
                pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
            }
    }
}

// A receipt carries print. A bright patch of the surface (a lamp's reflection, a light board of a table)
// can pass for paper by its outline, but holds no strokes.
bool printed(const cv::Mat& ink, const Piece& piece) {
    const cv::Rect box = cv::boundingRect(piece.contour) & cv::Rect(0, 0, ink.cols, ink.rows);
    if (box.empty()) return false;
    cv::Mat inside(box.size(), CV_8U, cv::Scalar(0));
    std::vector<std::vector<cv::Point>> outline{piece.contour};
    cv::drawContours(inside, outline, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), 1,
                     -box.tl());
    cv::Mat strokes;
    cv::bitwise_and(ink(box), inside, strokes);
    const double share = cv::countNonZero(strokes) / std::max(1.0, piece.area);
    return share >= 0.002;
}

// A receipt's print never runs over its paper's edge. When the rectangle found for a sheet has print running
// across one of its sides, the threshold took only part of the sheet (the brighter part of a sheet lit
// unevenly on a light surface, the lit part beside a shadow), and the sheet reaches further. Each such side
// is moved out over the print beyond it, line by line parallel to the side, until no print follows for a
// stretch as wide as a few blank lines, and then by a strip of paper. A side stops short of the picture's
// edge, of another sheet (`others`), and of a band darker than the paper it leaves, as the surface between
// two sheets is. Returns the rectangle's corners in working pixels, top-left first and clockwise.
std::array<cv::Point2f, 4> reach_print(const cv::Mat& grey, const cv::Mat& ink, const cv::Mat& others,
                                       const cv::RotatedRect& rect) {
    std::array<cv::Point2f, 4> p;
    rect.points(p.data());  // bottom-left, top-left, top-right, bottom-right
    const cv::Point2f origin = p[1];
    const float width = static_cast<float>(cv::norm(p[2] - p[1])),
                height = static_cast<float>(cv::norm(p[0] - p[1]));
    const std::array<cv::Point2f, 4> unchanged = {p[1], p[2], p[3], p[0]};
    if (width < 2 || height < 2) return unchanged;
    const cv::Point2f along = (p[2] - p[1]) / width, across = (p[0] - p[1]) / height;
    // The rectangle's extent in its own frame: [s0, s1] along, [r0, r1] across.
    std::array<float, 4> extent = {0, width, 0, height};  // s0, s1, r0, r1

    const int longer = std::max(grey.cols, grey.rows);
    const int look = std::max(8, static_cast<int>(std::lround(0.04 * longer)));    // a few blank lines
    const int strip = std::max(4, static_cast<int>(std::lround(0.012 * longer)));  // paper beyond the print

    struct Line {
        int samples = 0, inside = 0, print = 0, other = 0, paper = 0;
        double light = 0;  // mean grey of the paper (not print) on the line
    };
    // The line at `d` pixels beyond side `side` (0 left, 1 right, 2 top, 3 bottom), over the side's length.
    const auto line_at = [&](int side, int d) {
        Line line;
        const bool vertical = side < 2;
        const float fixed = side == 0   ? extent[0] - d
                            : side == 1 ? extent[1] + d
                            : side == 2 ? extent[2] - d
                                        : extent[3] + d;
        const float from = vertical ? extent[2] : extent[0], to = vertical ? extent[3] : extent[1];
        for (float t = from; t <= to; t += 1.0f) {
            const cv::Point2f q =
                vertical ? origin + fixed * along + t * across : origin + t * along + fixed * across;
            ++line.samples;
            const int x = cvRound(q.x), y = cvRound(q.y);
            if (x < 0 || y < 0 || x >= grey.cols || y >= grey.rows) continue;
            ++line.inside;
            if (others.at<uchar>(y, x)) ++line.other;
            if (ink.at<uchar>(y, x)) {
                ++line.print;
            } else {
                ++line.paper;
                line.light += grey.at<uchar>(y, x);
            }
        }
        if (line.paper > 0) line.light /= line.paper;
        return line;
    };
    // Print is strokes on paper: a line dark nearly all along is the edge of a shadow or of the picture.
    const auto holds_print = [](const Line& line) {
        return line.print >= std::max(4.0, 0.01 * line.inside) && line.print <= 0.6 * line.inside;
    };

    // How far side `side` moves out; 0 when no print runs across it.
    const auto reach = [&](int side) {
        int printed_lines = 0, last = 0, darker = 0, stop = 0;
        double paper = -1;
        for (int d = 1; d - last <= look; ++d) {
            const Line line = line_at(side, d);
            if (line.inside < 0.5 * line.samples || line.other > 0.1 * line.inside) {
                stop = d;
                break;
            }
            if (paper >= 0 && line.light < paper - std::max(8.0, 0.05 * paper)) {
                if (++darker >= 4) {
                    stop = d - darker + 1;
                    break;
                }
            } else {
                darker = 0;
            }
            if (holds_print(line)) {
                ++printed_lines;
                last = d;
                paper = line.light;
            }
            // Print must run across the side: a few specks beside it are not print.
            if (d == look && printed_lines < 6) return 0;
        }
        if (printed_lines < 6) return 0;
        int moved = last + strip;
        if (stop > 0) moved = std::min(moved, stop - 1);
        return std::max(0, moved);
    };

    // Twice round, so that a side moved out is followed by the sides across it.
    bool grown = false;
    for (int round = 0; round < 2; ++round)
        for (int side = 0; side < 4; ++side) {
            const int by = reach(side);
            if (by <= 0) continue;
            extent[static_cast<size_t>(side)] += side % 2 == 0 ? -by : by;
            grown = true;
        }
    if (!grown) return unchanged;
    const auto at = [&](float s, float r) { return origin + s * along + r * across; };
    return {at(extent[0], extent[2]), at(extent[1], extent[2]), at(extent[1], extent[3]),
            at(extent[0], extent[3])};
}

// Receipts lying side by side on a surface as light as their paper, which the paper threshold cannot part
// from it: columns of text separated by a band without text. Each column must look like a receipt of its own
// rather than a column of one receipt (a price column is narrow, and a receipt's heading, rules and total
// lines cross the gap between its own columns): at least 15 % of the picture wide, a fifth as wide as its
// text is high, its text over at least 40 % of the picture's height (of the taller column's, and a quarter of
// the picture's, when the picture is not one `page` but a surface round the paper), and at least a fifth of
// all the text; and nothing may join two columns across their gap.
// Returns the columns' boxes in working pixels, or nothing when the text is one column.
std::vector<cv::Rect> columns_of(const cv::Mat& grey, const cv::Mat& text, bool page) {
    std::vector<int> column(static_cast<size_t>(text.cols), 0);
    for (int y = 0; y < text.rows; ++y) {
        const uchar* row = text.ptr<uchar>(y);
        for (int x = 0; x < text.cols; ++x)
            column[static_cast<size_t>(x)] += row[x] ? 1 : 0;
    }
    // A column holds text when more than 0.5 % of its pixels are text.
    const int least = std::max(1, text.rows / 200);
    const auto inked = [&](int x) { return column[static_cast<size_t>(x)] > least; };

    struct Part {
        cv::Rect box;  // the part's text
        double mass = 0;
        std::vector<int> rows;  // text pixels of each row of the picture within the part's columns
    };
    const auto part_of = [&](int x0, int x1) {
        while (x0 <= x1 && !inked(x0))
            ++x0;
        while (x1 >= x0 && !inked(x1))
            --x1;
        Part part;
        if (x0 > x1) return part;
        part.rows.resize(static_cast<size_t>(text.rows));
        int top = text.rows, bottom = -1;
        for (int y = 0; y < text.rows; ++y) {
            const int count = cv::countNonZero(text.row(y).colRange(x0, x1 + 1));
            part.rows[static_cast<size_t>(y)] = count;
            part.mass += count;
            if (count > 0) {
                top = std::min(top, y);
                bottom = y;
            }
        }
        if (bottom >= top) part.box = cv::Rect(x0, top, x1 - x0 + 1, bottom - top + 1);
        return part;
    };
    const Part whole = part_of(0, text.cols - 1);
    if (whole.mass <= 0) return {};
    // On a page the page's height is the measure of a receipt's; where the surface shows round the paper it
    // says nothing of the receipts' size, and two columns are measured against each other.
    const auto receipt_like = [&](const Part& part, const Part& beside) {
        const double tallest = std::max(part.box.height, beside.box.height);
        const double shortest = page ? 0.4 * text.rows : std::max(0.4 * tallest, 0.25 * text.rows);
        return part.box.width >= 0.15 * text.cols && part.box.width >= 0.2 * part.box.height &&
               part.box.height >= shortest && part.mass >= 0.2 * whole.mass;
    };

    // The text lines of a part: runs of rows holding text.
    const auto lines_of = [&](const Part& part) {
        std::vector<std::pair<int, int>> lines;
        for (int y = 0, start = -1; y <= text.rows; ++y) {
            const bool on = y < text.rows && part.rows[static_cast<size_t>(y)] > 0;
            if (on && start < 0) start = y;
            if (!on && start >= 0) {
                lines.emplace_back(start, y - 1);
                start = -1;
            }
        }
        return lines;
    };
    // Two columns of one document are joined across the gap by a rule, or print their lines side by side
    // (an item and its price); receipts lying apart do neither, on the rows where both have text.
    const auto apart = [&](const Part& left_part, const Part& right_part, int g0, int g1) {
        const cv::Rect &left = left_part.box, &right = right_part.box;
        const int top = std::max(left.y, right.y),
                  bottom = std::min(left.y + left.height, right.y + right.height);
        if (top >= bottom) return true;
        const cv::Mat band = grey(cv::Range(top, bottom), cv::Range(g0, g1 + 1));
        std::vector<uchar> levels(band.begin<uchar>(), band.end<uchar>());
        std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2),
                         levels.end());
        const int surface = levels[levels.size() / 2];
        // A rule is a thin dark line, or a bar dark as ink; a run of rows only somewhat darker and taller
        // than a rule is a shadow falling across the gap.
        const int thin = 3 + text.rows / 100;
        int run = 0;
        double run_light = 0;
        for (int y = 0; y <= band.rows; ++y) {
            int dark = 0;
            double light = 0;
            if (y < band.rows) {
                const uchar* row = band.ptr<uchar>(y);
                for (int x = 0; x < band.cols; ++x)
                    if (row[x] + 15 < surface) {
                        ++dark;
                        light += row[x];
                    }
            }
            if (y < band.rows && dark >= 0.9 * band.cols) {
                ++run;
                run_light += light / dark;
                continue;
            }
            if (run > 0 && (run <= thin || run_light / run < 0.5 * surface)) return false;
            run = 0;
            run_light = 0;
        }
        const auto a = lines_of(left_part), b = lines_of(right_part);
        int aligned = 0;
        for (const auto& [a0, a1] : a)
            for (const auto& [b0, b1] : b)
                if (std::abs(a0 - b0) <= 2 && std::abs(a1 - b1) <= 2) {
                    ++aligned;
                    break;
                }
        return aligned < 0.25 * static_cast<double>(std::min(a.size(), b.size()));
    };

    // Bands without text at least 3 % of the picture wide, widest first.
    std::vector<std::pair<int, int>> gaps;
    for (int x = whole.box.x, run = 0; x <= whole.box.x + whole.box.width; ++x) {
        if (x < whole.box.x + whole.box.width && !inked(x)) {
            ++run;
            continue;
        }
        if (run >= 0.03 * text.cols) gaps.emplace_back(x - run, x - 1);
        run = 0;
    }
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const auto& a, const auto& b) { return a.second - a.first > b.second - b.first; });

    std::vector<Part> parts{whole};
    for (const auto& [g0, g1] : gaps) {
        for (size_t i = 0; i < parts.size(); ++i) {
            const cv::Rect& box = parts[i].box;
            if (g0 <= box.x || g1 >= box.x + box.width - 1) continue;
            const Part left = part_of(box.x, g0 - 1), right = part_of(g1 + 1, box.x + box.width - 1);
            if (!receipt_like(left, right) || !receipt_like(right, left) || !apart(left, right, g0, g1))
                break;
            parts[i] = left;
            parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, right);
            break;
        }
    }
    if (parts.size() < 2) return {};
    // Some paper around the text, within the picture.
    const int pad = static_cast<int>(std::lround(0.03 * std::max(text.cols, text.rows)));
    std::vector<cv::Rect> boxes;
    for (const Part& part : parts) {
        const cv::Rect padded(part.box.x - pad, part.box.y - pad, part.box.width + 2 * pad,
                              part.box.height + 2 * pad);
        boxes.push_back(padded & cv::Rect(0, 0, text.cols, text.rows));
    }
    return boxes;
}

// True when the print runs from top to bottom (a receipt lying turned a quarter): letters then join into
// words along the columns of the picture rather than along its rows.
bool runs_down(const cv::Mat& text) {
    const auto pieces_when_closed = [&](cv::Size kernel) {
        cv::Mat closed, labels;
        cv::morphologyEx(text, closed, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, kernel));
        return cv::connectedComponents(closed, labels, 8, CV_32S);
    };
    return pieces_when_closed(cv::Size(1, 7)) < 0.8 * pieces_when_closed(cv::Size(7, 1));
}

// The receipts side by side in the way they are printed: for print running down the picture, the columns
// are found on the picture turned a quarter, and so lie one above the other on the page.
std::vector<cv::Rect> side_by_side(const cv::Mat& grey, bool page) {
    const cv::Mat text = text_mask(grey);
    if (!runs_down(text)) return columns_of(grey, text, page);
    std::vector<cv::Rect> boxes = columns_of(grey.t(), text.t(), page);
    for (cv::Rect& box : boxes)
        box = cv::Rect(box.y, box.x, box.height, box.width);
    return boxes;
}

}  // namespace

// ---- detection -------------------------------------------------------------------------------------------

std::vector<DetectedRegion> detect_receipts(const QImage& image) {
    const QImage rgb = rgb_of(image);
    const auto whole_page = [&] { return std::vector<DetectedRegion>{{rgb.copy(), {}}}; };
    if (rgb.isNull() || rgb.width() < 2 || rgb.height() < 2) return whole_page();

    const cv::Mat page = view_of(rgb);
    const double scale = std::min(1.0, WORK_SIDE / std::max(rgb.width(), rgb.height()));
    const cv::Mat small = shrink(page, scale);
    const double area = static_cast<double>(small.cols) * small.rows;

    cv::Mat grey, blurred, mask;
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    cv::threshold(blurred, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));

    struct Found {
        DetectedRegion region;
        cv::Point2f centre;
        double area = 0;  // in working pixels
    };
    std::vector<Found> found;
    const double page_w = rgb.width() - 1.0, page_h = rgb.height() - 1.0;
    // The region of a rectangle given by its corners in working pixels.
    const auto add = [&](const std::array<cv::Point2f, 4>& corners, cv::Point2f centre, double region_area) {
        std::vector<Point> pts;
        for (const auto& c : corners)
            pts.push_back({c.x / scale, c.y / scale});
        const auto pick = [&](auto key, bool largest) {
            return *std::min_element(pts.begin(), pts.end(), [&](const Point& a, const Point& b) {
                return largest ? key(a) > key(b) : key(a) < key(b);
            });
        };
        const auto sum = [](const Point& p) { return p[0] + p[1]; };
        const auto diff = [](const Point& p) { return p[1] - p[0]; };
        const std::vector<Point> ordered = {pick(sum, false), pick(diff, false), pick(sum, true),
                                            pick(diff, true)};

        const int width =
            static_cast<int>(std::max(distance(ordered[0], ordered[1]), distance(ordered[3], ordered[2])));
        const int height =
            static_cast<int>(std::max(distance(ordered[0], ordered[3]), distance(ordered[1], ordered[2])));
        if (width < 2 || height < 2) return;
        const cv::Mat matrix = perspective(ordered, pixel_rect(width, height));

        QImage out(width + 2 * MARGIN, height + 2 * MARGIN, QImage::Format_RGB888);
        out.fill(Qt::white);
        cv::Mat canvas = view_of(out, CV_8UC3);
        cv::Mat inner = canvas(cv::Rect(MARGIN, MARGIN, width, height));
        warp_into(page, matrix, inner);

        const std::vector<Point> outer = {{-double(MARGIN), -double(MARGIN)},
                                          {width + MARGIN - 1.0, -double(MARGIN)},
                                          {width + MARGIN - 1.0, height + MARGIN - 1.0},
                                          {-double(MARGIN), height + MARGIN - 1.0}};
        Quad quad;
        for (const Point& p : transform(matrix.inv(), outer))
            quad.push_back({p[0] / page_w, p[1] / page_h});
        found.push_back({{std::move(out), std::move(quad)}, centre, region_area});
    };

    std::vector<Piece> pieces = pieces_of(mask, area);
    const bool one_sheet =
        std::any_of(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.area > 0.86 * area; });
    // Dimmer paper is looked for only beside paper already found: on a picture where the threshold found no
    // sheet at all, a shadow's edge is as likely to bound a brighter part of the surface as a sheet.
    if (!pieces.empty() && !one_sheet) {
        std::vector<Piece> more = pieces_of(dim_paper(blurred, pieces), area);
        for (Piece& piece : more)
            piece.dim = true;
        pieces.insert(pieces.end(), more.begin(), more.end());
    }
    const float gap = 0.015f * static_cast<float>(std::max(small.cols, small.rows));
    merge_pieces(pieces, gap);
    bool fills_picture = false;
    cv::Mat ink;                               // the picture's print, made when first needed
    std::vector<const Piece*> sheets, beside;  // sheets, and dim pieces against a brighter one
    for (const Piece& piece : pieces) {
        if (piece.area > 0.86 * area) {
            fills_picture = true;
            break;
        }
        if (ink.empty()) ink = text_mask(grey);
        if (!printed(ink, piece)) continue;
        const bool against = piece.dim && std::any_of(pieces.begin(), pieces.end(), [&](const Piece& other) {
                                 return !other.dim && near_each_other(other.rect, piece.rect, gap);
                             });
        (against ? beside : sheets).push_back(&piece);
    }
    if (!fills_picture) {
        // Each sheet reaches over its print, up to the other sheets. A dim piece against a brighter one may
        // be the shaded end of that sheet, cut off with some of the surface, over which the sheet's print
        // runs; it stops no sheet.
        std::vector<std::array<cv::Point2f, 4>> reached;
        const auto fill = [&](cv::Mat& target, const std::array<cv::Point2f, 4>& corners) {
            std::vector<cv::Point> poly;
            for (const cv::Point2f& c : corners)
                poly.emplace_back(cvRound(c.x), cvRound(c.y));
            cv::fillConvexPoly(target, poly, cv::Scalar(255));
        };
        const auto others_of = [&](const Piece* piece) {
            cv::Mat others(grey.size(), CV_8U, cv::Scalar(0));
            for (const Piece* other : sheets)
                if (other != piece)
                    cv::drawContours(others, std::vector<std::vector<cv::Point>>{other->contour}, 0,
                                     cv::Scalar(255), cv::FILLED);
            return others;
        };
        for (const Piece* piece : sheets)
            reached.push_back(reach_print(blurred, ink, others_of(piece), piece->rect));
        // What the sheets now hold of such a piece is their shaded end; what is left of it, when it still
        // passes for a receipt, is one of its own, lying beside them.
        cv::Mat held(grey.size(), CV_8U, cv::Scalar(0));
        for (const auto& corners : reached)
            fill(held, corners);
        const size_t first_own = sheets.size();
        std::vector<Piece> rest;
        for (const Piece* piece : beside) {
            cv::Mat left(grey.size(), CV_8U, cv::Scalar(0));
            cv::drawContours(left, std::vector<std::vector<cv::Point>>{piece->contour}, 0, cv::Scalar(255),
                             cv::FILLED);
            left.setTo(0, held);
            cv::morphologyEx(left, left, cv::MORPH_OPEN,
                             cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
            for (Piece& own : pieces_of(left, area))
                if (printed(ink, own)) rest.push_back(std::move(own));
        }
        for (const Piece& piece : rest)
            sheets.push_back(&piece);
        for (size_t i = first_own; i < sheets.size(); ++i) {
            cv::Mat others = others_of(sheets[i]);
            for (size_t k = 0; k < first_own; ++k)
                fill(others, reached[k]);
            reached.push_back(reach_print(blurred, ink, others, sheets[i]->rect));
        }
        for (size_t i = 0; i < sheets.size(); ++i)
            add(reached[i], (reached[i][0] + reached[i][2]) / 2, sheets[i]->area);
    }

    // One paper filling most of the picture, or none found, may be several receipts on a light surface.
    if (fills_picture || found.empty() || (found.size() == 1 && found[0].area > 0.5 * area)) {
        // The picture is a page when no sheet smaller than it was found.
        const std::vector<cv::Rect> columns = side_by_side(grey, fills_picture || found.empty());
        if (columns.size() >= 2) {
            found.clear();
            for (const cv::Rect& box : columns) {
                const float x0 = static_cast<float>(box.x), y0 = static_cast<float>(box.y);
                const float x1 = static_cast<float>(box.x + box.width - 1),
                            y1 = static_cast<float>(box.y + box.height - 1);
                add({cv::Point2f(x0, y0), {x1, y0}, {x1, y1}, {x0, y1}}, {(x0 + x1) / 2, (y0 + y1) / 2},
                    box.area());
            }
        } else if (fills_picture || found.empty()) {
            return whole_page();
        }
    }

    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        const double ra = round_half_even(a.centre.y / 100.0), rb = round_half_even(b.centre.y / 100.0);
        if (ra != rb) return ra < rb;
        return a.centre.x < b.centre.x;
    });
    std::vector<DetectedRegion> out;
    out.reserve(found.size());
    for (auto& f : found)
        out.push_back(std::move(f.region));
    return out;
}

// ---- geometry --------------------------------------------------------------------------------------------

bool valid_quad(const Quad& quad) {
    if (quad.size() != 4) return false;
    for (const Point& p : quad)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
    bool positive = false, negative = false;
    double twice_area = 0;
    for (int i = 0; i < 4; ++i) {
        const Point& a = quad[i];
        const Point& b = quad[(i + 1) % 4];
        const Point& c = quad[(i + 2) % 4];
        // The sign tells which way the outline turns at each corner. Turns in both directions mean
        // a dented or self-crossing shape, while a straight corner gives 0 and is allowed, as is
        // either direction around the outline.
        const double cross = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
        if (cross > 0) positive = true;
        if (cross < 0) negative = true;
        twice_area += a[0] * b[1] - b[0] * a[1];
    }
    // The area is in page fractions: a quad of 0.003 x 0.003 has 0.000009 and is refused.
    return !(positive && negative) && std::abs(twice_area) / 2 > 0.00001;
}

std::vector<Point> project_quad(const Quad& parent, const std::vector<Point>& points) {
    // Takes points given as fractions of the parent crop to fractions of the page, so a position
    // inside a nested crop can be stored relative to the page.
    return transform(perspective(UNIT_QUAD, or_unit(parent)), points);
}

Quad rotated_quad(const Quad& quad, int angle) {
    if (quad.size() != 4) return quad;
    // Rounds down, so angles between the quarter turns go to the lower one, negative ones
    // included. An angle of 90 makes the old top right corner the first one, as a
    // counter-clockwise turn does; -90 gives a shift of 3 and undoes it.
    const int turns = static_cast<int>(std::floor(angle / 90.0));
    const int shift = ((turns % 4) + 4) % 4;
    Quad out(4);
    for (int i = 0; i < 4; ++i)
        out[i] = quad[(i + shift) % 4];
    return out;
}

Quad box_quad(const Box& box) {
    return {{box[0], box[1]}, {box[2], box[1]}, {box[2], box[3]}, {box[0], box[3]}};
}

QImage render_crop(const QImage& image, const Quad& quad) {
    // The checks throw before any warp, so the four corners can be indexed freely below.
    if (!valid_quad(quad)) throw UserError(BAD_CROP);
    const QImage rgb = rgb_of(image);
    if (rgb.isNull()) throw UserError(BAD_CROP);
    std::vector<Point> pts;
    for (const Point& p : quad)
        pts.push_back({p[0] * (rgb.width() - 1), p[1] * (rgb.height() - 1)});
    const double w = std::max(distance(pts[0], pts[1]), distance(pts[3], pts[2]));
    const double h = std::max(distance(pts[0], pts[3]), distance(pts[1], pts[2]));
    // The distance between corner centres is one less than the pixel count: from 0 to 99 is 99 but
    // covers 100 pixels.
    const double width = std::max(2.0, round_half_even(w) + 1),
                 height = std::max(2.0, round_half_even(h) + 1);
    // A quad from damaged saved data could ask for an absurd canvas; refuse it like any other bad crop.
    if (width * height > static_cast<double>(MAX_IMAGE_PIXELS)) throw UserError(BAD_CROP);
    const cv::Mat matrix = perspective(pts, pixel_rect(width, height));
    QImage out(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB888);
    cv::Mat target = view_of(out, CV_8UC3);
    // No fill is needed beforehand, because the warp writes each target pixel and gives white to
    // those outside the page.
    warp_into(view_of(rgb), matrix, target);
    return out;
}

std::optional<Box> remap_box(const Box& box, const Quad& old_quad, const Quad& new_quad, bool clip) {
    // The box goes from the old crop to the page and from there into the new crop. A turned or
    // slanted crop tilts it, so the result is the upright rectangle around its four mapped
    // corners.
    const std::vector<Point> page = project_quad(old_quad, box_quad(box));
    const std::vector<Point> mapped = transform(perspective(or_unit(new_quad), UNIT_QUAD), page);
    double x0 = mapped[0][0], y0 = mapped[0][1], x1 = x0, y1 = y0;
    for (const Point& p : mapped) {
        // A quad that gives no usable matrix leads to NaN here and so to no box.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
        x0 = std::min(x0, p[0]);
        y0 = std::min(y0, p[1]);
        x1 = std::max(x1, p[0]);
        y1 = std::max(y1, p[1]);
    }
    if (clip) {
        // Clipping makes a box wholly outside the new crop collapse: 1.2 to 1.5 becomes 1 to 1,
        // which the size test below turns into nullopt. Without it, a box outside the crop is
        // returned as it is.
        x0 = std::clamp(x0, 0.0, 1.0);
        y0 = std::clamp(y0, 0.0, 1.0);
        x1 = std::clamp(x1, 0.0, 1.0);
        y1 = std::clamp(y1, 0.0, 1.0);
    }
    if (!(x1 > x0 && y1 > y0)) return std::nullopt;
    return Box{x0, y0, x1, y1};
}

// ---- locating an old crop on its page --------------------------------------------------------------------

namespace {

constexpr std::array<int, 4> TURNS = {0, 90, 180, 270};

// Turns an image counter-clockwise by a multiple of 90 degrees.
cv::Mat turned(const cv::Mat& src, int turn) {
    cv::Mat out;
    switch (turn) {
        case 90:
            cv::rotate(src, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        case 180:
            cv::rotate(src, out, cv::ROTATE_180);
            break;
        case 270:
            cv::rotate(src, out, cv::ROTATE_90_CLOCKWISE);
            break;
        default:
            // An unturned image shares the source's pixels, so the result is for reading.
            out = src;
    }
    return out;
}

double fit_scale(const cv::Mat& m) {
    // The 1.0 prevents enlarging; an image of 3200 x 2400 gives 0.5.
    return std::min({1.0, WORK_SIDE / m.cols, WORK_SIDE / m.rows});
}

bool within_margin(const Quad& quad) {
    // Crops may reach a little beyond the page because of their white margin. The negated test
    // also refuses NaN, which fails both comparisons.
    for (const Point& p : quad)
        for (double v : p)
            if (!(v > -0.12 && v < 1.12)) return false;
    return true;
}

Quad feature_match(const cv::Mat& page, const cv::Mat& crop) {
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(3500);
    std::vector<cv::KeyPoint> page_points, crop_points;
    cv::Mat page_desc, crop_desc;
    orb->detectAndCompute(page, cv::noArray(), page_points, page_desc);
    orb->detectAndCompute(crop, cv::noArray(), crop_points, crop_desc);
    // Too few features can't support a match, and an image with none would leave the matcher
    // without descriptors.
    if (page_desc.rows < 8 || crop_desc.rows < 8) return {};

    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> pairs;
    // The crop is the query and the page the train set, which decides the index used for each list
    // of points below.
    matcher.knnMatch(crop_desc, page_desc, pairs, 2);
    std::vector<cv::Point2f> from, to;
    for (const auto& pair : pairs) {
        // A match counts when it is clearly better than the runner-up: distances of 30 and 50 pass
        // because 30 is under 35, while 40 and 50 are too alike, as happens with repeated print.
        if (pair.size() < 2 || !(pair[0].distance < 0.7f * pair[1].distance)) continue;
        from.push_back(crop_points[pair[0].queryIdx].pt);
        to.push_back(page_points[pair[0].trainIdx].pt);
    }
    if (from.size() < 10) return {};
    std::vector<uchar> inliers;
    const cv::Mat h = cv::findHomography(from, to, cv::RANSAC, 3.0, inliers);
    if (h.empty()) return {};
    const double count = static_cast<double>(cv::countNonZero(inliers));
    // At least half the pairs and no fewer than 8 must agree within 3 pixels: 30 pairs need 15,
    // and 10 pairs need 8.
    if (count < std::max(8.0, from.size() / 2.0)) return {};
    Quad quad;
    // The crop's corners are mapped in their own order, so a turned crop gives a quad that records
    // the turn.
    for (const Point& p : transform(h, pixel_rect(crop.cols, crop.rows)))
        quad.push_back({p[0] / (page.cols - 1.0), p[1] / (page.rows - 1.0)});
    if (valid_quad(quad) && within_margin(quad)) return quad;
    return {};
}

Quad template_match(const cv::Mat& page, const cv::Mat& full_crop, double scale) {
    for (int turn : TURNS) {
        const cv::Mat rotated = turned(full_crop, turn);
        // The full-size crop is reduced by the page's scale, so that one pixel means the same in
        // both. This finds a crop that was cut straight from the page and not resized.
        const cv::Size size(static_cast<int>(std::lround(rotated.cols * scale)),
                            static_cast<int>(std::lround(rotated.rows * scale)));
        if (std::min(size.width, size.height) < 8) continue;
        // The template has to fit inside the page for matching to be possible.
        if (size.width > page.cols || size.height > page.rows) continue;
        cv::Mat templ;
        if (size == rotated.size())
            templ = rotated;
        else
            cv::resize(rotated, templ, size, 0, 0, cv::INTER_AREA);
        cv::Scalar mean, stddev;
        cv::meanStdDev(templ, mean, stddev);
        // A nearly even picture has too little contrast for a normalised score to mean anything.
        if (stddev[0] < 8) continue;
        cv::Mat scores;
        cv::matchTemplate(page, templ, scores, cv::TM_CCOEFF_NORMED);
        double best = 0;
        cv::Point where;
        cv::minMaxLoc(scores, nullptr, &best, nullptr, &where);
        // The first turn to pass this high score wins; later turns are not compared with it.
        if (best > 0.97) {
            const Box box = {double(where.x) / page.cols, double(where.y) / page.rows,
                             double(where.x + templ.cols) / page.cols,
                             double(where.y + templ.rows) / page.rows};
            // The box describes the turned copy, so the corners are shifted back to the crop's own
            // order. A copy turned by 90 has the crop's second corner first, and -90 puts the
            // crop's first corner there again.
            return rotated_quad(box_quad(box), -turn);
        }
    }
    return {};
}

}  // namespace

Quad locate_crop(const QImage& original, const QImage& current) {
    // An empty result means that the crop was not found; a crop that is the whole page gives the
    // unit corners explicitly.
    if (original.isNull() || current.isNull()) return {};
    const cv::Mat page_full = grey_of(original);
    const cv::Mat crop_full = grey_of(current);
    const double page_scale = fit_scale(page_full);
    const cv::Mat page = shrink(page_full, page_scale);
    const cv::Mat crop = shrink(crop_full, fit_scale(crop_full));

    // The crop is the whole page, perhaps turned.
    for (int turn : TURNS) {
        const cv::Mat rotated = turned(crop, turn);
        // The difference needs equal sizes, which also rules out most turns of an oblong page
        // without comparing pixels.
        if (rotated.size() != page.size()) continue;
        cv::Mat diff;
        cv::absdiff(rotated, page, diff);
        // A mean difference below 3 grey levels leaves room for compression and scaling noise.
        if (cv::mean(diff)[0] < 3) return rotated_quad(UNIT_QUAD, -turn);
    }
    if (Quad quad = feature_match(page, crop); !quad.empty()) return quad;
    // The last resort suits crops with too few features. It gets the full crop because the copy
    // above was reduced by its own scale, not by the page's.
    return template_match(page, crop_full, page_scale);
}

}  // namespace pellory

/*
 * Finds the printed direction of a PDF page by letting its letters and digits vote for the quarter
 * turn nearest to their own angle. A clear winner is added to the page's own rotation, because the
 * answer applies to the rendered picture. The path-based entry opens the document, asks the same
 * question of one page and turns a failure into no value.
 */
#include "reading/orientation.h"

#include <QChar>
#include <QString>
#include <array>
#include <cmath>
#include <exception>
#include <numbers>

namespace pellory {

namespace {

// Characters looked at per page.
constexpr int kMaxChars = 2500;
// A character votes for a quarter turn when its angle lies less than this many degrees from it.
constexpr double kTolerance = 8.0;
// Share of all votes the winning direction needs.
constexpr double kMajority = 0.7;

}  // namespace

std::optional<int> pdf_text_rotation(const PdfPage& page, const PdfTextPage& text, int minimum) {
    const auto& chars = text.chars();
    const size_t n = std::min(chars.size(), static_cast<size_t>(kMaxChars));
    std::array<int, 4> votes{};
    int total = 0;
    for (size_t i = 0; i < n; ++i) {
        const PdfChar& c = chars[i];
        if (c.unicode == 0 || !QChar::isLetterOrNumber(c.unicode)) continue;
        double degrees = std::fmod(c.angle * 180.0 / std::numbers::pi, 360.0);
        if (degrees < 0) degrees += 360.0;
        const double quarter = std::round(degrees / 90.0);
        // Slanted characters leave the total as well, so they do not weaken the majority: 94
        // degrees is 4 from 90 and votes, 80 is 10 away and does not.
        if (std::abs(degrees - quarter * 90.0) >= kTolerance) continue;
        // An angle just below a full turn rounds to quarter 4, as 355 degrees does, and the
        // remainder brings it back to 0.
        ++votes[static_cast<size_t>(static_cast<int>(quarter) % 4)];
        ++total;
    }
    // With a minimum of 0, a page without votes would otherwise pass both tests below.
    if (total == 0) return std::nullopt;
    size_t best = 0;
    for (size_t k = 1; k < votes.size(); ++k)
        if (votes[k] > votes[best]) best = k;
    const int count = votes[best];
    // Both bounds must hold: 13 of 20 votes reach a minimum of 12 but miss the 14 that the
    // majority asks for.
    if (count < minimum || count < kMajority * total) return std::nullopt;
    return (page.rotation() + static_cast<int>(best) * 90) % 360;
}

int pdf_rotation(const PdfPage& page, const PdfTextPage& text) {
    return pdf_text_rotation(page, text).value_or(0);
}

std::optional<int> native_orientation(const std::filesystem::path& path, int number) {
    try {
        PdfDocument doc(QString::fromStdU16String(path.u16string()));
        if (number < 1 || number > doc.page_count()) return std::nullopt;
        const PdfPage page = doc.page(number - 1);
        return pdf_text_rotation(page, page.text_page(), 70);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace pellory

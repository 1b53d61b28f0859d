/*
 * Draws small PDFs with cairo in which the number of letters and their direction are known, then
 * checks which turn is derived from the text. The answer is the counter-clockwise turn that makes
 * the text upright, or nothing when the letters are too few or disagree. The vote helper calls
 * pdf_text_rotation with an adjustable minimum, while native_orientation opens the file itself and
 * asks for more letters.
 */
#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <numbers>
#include <optional>
#include <string>

#include "reading/orientation.h"
#include "support/test_support.h"

using namespace pellory;
namespace fs = std::filesystem;

namespace {

struct TextRun {
    int letters;  // letters and digits in the run
    double ccw;   // turn of the run on the page, counter-clockwise degrees
};

// A 595 x 842 point page holding runs of "A"s, one run a line, each turned as asked.
void write_runs(const fs::path& path, const std::vector<TextRun>& runs) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 9);
    double y = 60;
    for (const TextRun& run : runs) {
        // Splits a run into lines of at most 40 letters, so 60 letters become 40 and 20. y carries
        // on from one run to the next, which keeps the lines apart.
        for (int done = 0; done < run.letters; done += 40, y += 14) {
            const std::string text(static_cast<size_t>(std::min(40, run.letters - done)), 'A');
            cairo_save(cr);
            cairo_move_to(cr,
                          run.ccw == 90    ? 30 + y / 2
                          : run.ccw == 180 ? 500
                                           : 60,
                          run.ccw == 90 ? 800 : y);
            // In cairo y grows downwards and positive angles turn clockwise, hence the minus sign.
            cairo_rotate(cr, -run.ccw * std::numbers::pi / 180);
            cairo_show_text(cr, text.c_str());
            cairo_restore(cr);
        }
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

// Pages are counted from 0 here, but from 1 in native_orientation.
std::optional<int> vote(const fs::path& path, int minimum = 12) {
    PdfDocument doc(QString::fromStdString(path.string()));
    const PdfPage page = doc.page(0);
    return pdf_text_rotation(page, page.text_page(), minimum);
}

}  // namespace

TEST(Orientation, TextDirectionVote) {
    struct Case {
        const char* name;
        std::vector<TextRun> runs;
        std::optional<int> expected;
    };
    // Text turned 90 counter-clockwise needs another 270 the same way to stand upright. A share of
    // 60 percent is not enough to win the vote and 75 percent is. No answer differs from 0, which
    // states that the text is upright.
    const std::vector<Case> cases = {
        {"upright", {{30, 0}}, 0},
        {"12 letters read bottom to top", {{12, 90}}, 270},
        {"11 letters are too few", {{11, 90}}, std::nullopt},
        {"read top to bottom", {{20, -90}}, 90},
        {"upside down", {{20, 180}}, 180},
        {"60 upright against 40 turned abstains", {{60, 0}, {40, 90}}, std::nullopt},
        {"75 upright against 25 turned", {{75, 0}, {25, 90}}, 0},
        {"slanted text does not vote", {{40, 30}}, std::nullopt},
        {"no text", {}, std::nullopt},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const fs::path file = dir / "vote.pdf";
        write_runs(file, c.runs);
        EXPECT_EQ(vote(file), c.expected) << c.name;
    }
}

TEST(Orientation, PunctuationDoesNotVote) {
    test::TempDir dir;
    const fs::path file = dir / "dots.pdf";
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 300, 300);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_size(cr, 10);
    cairo_move_to(cr, 150, 280);
    cairo_rotate(cr, -std::numbers::pi / 2);
    cairo_show_text(cr, "....---,,,,,,;;;;;;...... AB");
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    // Only A and B count, which is below the default minimum of 12. With a minimum of 2 the same
    // page gives an answer, so the direction itself was readable.
    EXPECT_EQ(vote(file), std::nullopt);
    EXPECT_EQ(vote(file, 2), 270);
}

TEST(Orientation, PageRotationIsAddedAndNativeOrientationNeedsSeventy) {
    test::TempDir dir;
    const fs::path seventy = dir / "seventy.pdf";
    const fs::path sixty_nine = dir / "sixty-nine.pdf";
    write_runs(seventy, {{70, 0}});
    write_runs(sixty_nine, {{69, 0}});
    // The 69 letters would be plenty for the vote above, but not here. A page past the end, a
    // missing file and a protected one also give no answer instead of throwing.
    EXPECT_EQ(native_orientation(seventy, 1), 0);
    EXPECT_EQ(native_orientation(sixty_nine, 1), std::nullopt);
    EXPECT_EQ(native_orientation(seventy, 2), std::nullopt);
    EXPECT_EQ(native_orientation(dir / "missing.pdf", 1), std::nullopt);
    EXPECT_EQ(native_orientation(test::testdata("odd_inputs/monopoly-pdf-fixtures/protected.pdf"), 1),
              std::nullopt);

    // Upright text on a page shown turned clockwise by /Rotate 90 must be turned back counter-clockwise.
    const fs::path turned = dir / "turned.pdf";
    // Skipping ends the test at this point, but the checks above have already run and their
    // failures still count.
    if (QStandardPaths::findExecutable("qpdf").isEmpty()) GTEST_SKIP() << "qpdf is not installed";
    QProcess qpdf;
    qpdf.start("qpdf", {"--rotate=+90", QString::fromStdString(seventy.string()),
                        QString::fromStdString(turned.string())});
    ASSERT_TRUE(qpdf.waitForFinished(30000));
    ASSERT_EQ(qpdf.exitCode(), 0);
    // The text votes 0 within the page and the page's own rotation adds 90.
    EXPECT_EQ(vote(turned), 90);
    EXPECT_EQ(native_orientation(turned, 1), 90);
}

/*
 * Checks the PDF reader by opening files built on the spot and comparing what comes back with what
 * was drawn. In most tests write_pdf paints known content with cairo, PdfDocument opens the file,
 * and a page then yields its box, text, image objects or a rendering. Other inputs are changed by
 * qpdf, cut short, assembled by hand or taken from the test data. Cairo counts y downward from the
 * top while PDF boxes count it upward from the bottom, so expected heights are written as page
 * height minus the drawn y. Every test works in its own temporary directory.
 */
#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "io/pdf.h"
#include "support/test_support.h"

using namespace pellory;
namespace fs = std::filesystem;

namespace {

constexpr double kPi = std::numbers::pi;

// Writes a PDF of one or more pages of the given size (points) with cairo; `draw` paints page `i`.
void write_pdf(const fs::path& path, double w, double h, int pages,
               const std::function<void(cairo_t*, int)>& draw) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), w, h);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
        draw(cr, i);
        // Ends page i, so whatever the next call of draw paints lands on a fresh page.
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes out the rest of the file, so the status is read afterwards, when write
    // errors have shown up too. The surface must still exist for that, hence the separate destroy.
    cairo_surface_finish(surface);
    // A failed ASSERT returns from write_pdf alone, which must therefore return void; the calling
    // test carries on.
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

// Shows `text` with its baseline starting at (x, y) in cairo's y-down space, turned `ccw` degrees
// counter-clockwise as seen on the page.
void show(cairo_t* cr, const char* text, double x, double y, double size, double ccw = 0) {
    // Saving and restoring keeps the rotation and font of one call from affecting the next text on
    // the page.
    cairo_save(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x, y);
    // With y pointing down, a positive cairo angle turns clockwise, so the sign is flipped: ccw =
    // 90 becomes -pi/2. The start point was set before the rotation and stays put, so the text
    // turns about (x, y).
    cairo_rotate(cr, -ccw * kPi / 180);
    cairo_show_text(cr, text);
    cairo_restore(cr);
}

// Runs qpdf quietly; false when it is not installed or fails. Started with posix_spawn, not QProcess: Qt's
// child shares the parent's memory until it execs, and ThreadSanitizer then loses track of the parent's locks
// and reports races in the tests that follow.
bool run_qpdf(const QStringList& args) {
    // These arrays own the argument text that argv points into. They must all be in place before
    // the pointers are taken, since a later push_back could move them, and must live until the
    // spawn.
    std::vector<QByteArray> bytes{"qpdf"};
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    // The argument list handed to the new program has to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Returns an error number directly, with 0 for success. The p variant looks qpdf up on the
    // PATH.
    const int failed = posix_spawnp(&pid, "qpdf", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    // The pid means something only if the spawn succeeded, so failed is tested first and waitpid
    // is then not called.
    if (failed || ::waitpid(pid, &status, 0) != pid) return false;
    // A missing program may also surface as a child exiting with 127, which counts as failure
    // here, as does death by a signal.
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);  // 3: warnings
}

QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Copies the characters above U+0020 in their original order, dropping spaces, line breaks and
// other control characters. "Text 42" thus gives 6 entries, not 7. Being copies, they may outlive
// a temporary text page.
std::vector<PdfChar> letters(const PdfTextPage& text) {
    std::vector<PdfChar> out;
    for (const PdfChar& c : text.chars())
        if (c.unicode > U' ') out.push_back(c);
    return out;
}

double angle_diff(double a, double b) {
    double d = std::fmod(std::abs(a - b), 2 * kPi);
    return std::min(d, 2 * kPi - d);
}

}  // namespace

TEST(Pdf, PageBoxTextAndGlyphBoxes) {
    test::TempDir dir;
    const fs::path file = dir / "a.pdf";
    write_pdf(file, 400, 300, 1, [](cairo_t* cr, int) { show(cr, "Hx.", 50, 100, 20); });

    PdfDocument doc(q(file));
    ASSERT_EQ(doc.page_count(), 1);
    PdfPage page = doc.page(0);
    EXPECT_EQ(page.rotation(), 0);
    const PdfBox box = page.box();
    EXPECT_NEAR(box.left, 0, 0.01);
    EXPECT_NEAR(box.bottom, 0, 0.01);
    EXPECT_NEAR(box.width(), 400, 0.01);
    EXPECT_NEAR(box.height(), 300, 0.01);

    PdfTextPage text = page.text_page();
    EXPECT_TRUE(text.text().contains("Hx."));
    const auto chars = letters(text);
    // Stops the test here on a wrong count, because the lines below index three characters.
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[0].unicode, U'H');
    // The baseline lies at y = 300 - 100 = 200 in PDF space. Glyph boxes are tight: the capital H sits on it
    // and reaches cap height (0.73 em), the x rises to x-height only, the point is small.
    const PdfBox h = chars[0].box;
    EXPECT_NEAR(h.bottom, 200, 0.3);
    EXPECT_NEAR(h.top, 200 + 0.73 * 20, 0.5);
    // The stem of the H starts a little right of the pen position: 50 + 2 = 52, give or take a
    // point.
    EXPECT_NEAR(h.left, 50 + 0.1 * 20, 1.0);
    const PdfBox x = chars[1].box;
    EXPECT_LT(x.top, h.top - 2);
    EXPECT_GT(x.left, h.right);
    const PdfBox dot = chars[2].box;
    EXPECT_LT(dot.top - dot.bottom, 4);
    EXPECT_LT(dot.right - dot.left, 4);
    for (const PdfChar& c : chars)
        EXPECT_NEAR(angle_diff(c.angle, 0), 0, 1e-3);
}

TEST(Pdf, CharacterAnglesAreMeasuredClockwise) {
    struct Case {
        double ccw;       // how the text is turned on the page, counter-clockwise
        double expected;  // reported angle in radians
    };
    // Each expected angle is a full turn minus the counter-clockwise one, brought into one turn:
    // 90 degrees becomes 270, or 3 pi / 2, and -90 becomes 90, or pi / 2.
    const Case cases[] = {{0, 0}, {90, 3 * kPi / 2}, {30, 2 * kPi - kPi / 6}, {-90, kPi / 2}, {180, kPi}};
    test::TempDir dir;
    for (const Case& c : cases) {
        // Every case overwrites the same file; the document of the previous case has been
        // destroyed by then.
        const fs::path file = dir / "turned.pdf";
        write_pdf(file, 400, 400, 1, [&](cairo_t* cr, int) { show(cr, "Text 42", 200, 200, 14, c.ccw); });
        PdfDocument doc(q(file));
        const auto chars = letters(doc.page(0).text_page());
        ASSERT_EQ(chars.size(), 6u) << c.ccw;
        for (const PdfChar& ch : chars) {
            // The range has to be checked separately, since angle_diff would accept 2 pi or a
            // negative angle as equal to its counterpart within one turn.
            EXPECT_GE(ch.angle, 0);
            EXPECT_LT(ch.angle, 2 * kPi);
            EXPECT_NEAR(angle_diff(ch.angle, c.expected), 0, 1e-3) << "turned " << c.ccw;
        }
        // Text read bottom to top advances upward in PDF space.
        if (c.ccw == 90) {
            EXPECT_GT(chars.back().box.bottom, chars.front().box.top);
        }
    }
}

TEST(Pdf, RotateAttributeTurnsTheRenderingNotTheCoordinates) {
    test::TempDir dir;
    const fs::path plain = dir / "plain.pdf";
    const fs::path turned = dir / "turned.pdf";
    write_pdf(plain, 400, 300, 1, [](cairo_t* cr, int) { show(cr, "Total", 40, 60, 20); });
    if (!run_qpdf({"--rotate=+90", q(plain), q(turned)})) GTEST_SKIP() << "qpdf is not installed";

    PdfDocument a(q(plain)), b(q(turned));
    PdfPage pa = a.page(0), pb = b.page(0);
    EXPECT_EQ(pb.rotation(), 90);
    // The box keeps the unrotated 400 by 300 even though the page is shown turned; only the
    // rendered size below swaps.
    EXPECT_NEAR(pb.box().width(), 400, 0.01);
    EXPECT_NEAR(pb.box().height(), 300, 0.01);

    const QImage ia = pa.render(1.0), ib = pb.render(1.0);
    EXPECT_EQ(ia.format(), QImage::Format_RGB888);
    EXPECT_EQ(ia.size(), QSize(400, 300));
    EXPECT_EQ(ib.size(), QSize(300, 400));
    // Shown turned clockwise: what was near the top-left corner is now near the top-right corner.
    auto dark_in = [](const QImage& img, QRect r) {
        // QRect::right() and bottom() are the last column and row inside the rectangle, so the
        // inclusive loops cover exactly its width and height. The threshold of 100 passes over the
        // paler edge pixels of smoothed glyphs.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(img.pixel(x, y)) < 100) return true;
        return false;
    };
    EXPECT_TRUE(dark_in(ia, QRect(40, 40, 60, 25)));
    // A clockwise quarter turn takes (x, y) to (300 - y, x). The region with y from 40 to 65 and x
    // from 40 to 100 becomes x from 235 to 260 and y from 40 to 100.
    EXPECT_TRUE(dark_in(ib, QRect(300 - 65, 40, 25, 60)));
    EXPECT_FALSE(dark_in(ib, QRect(0, 0, 150, 400)));

    const auto ca = letters(pa.text_page()), cb = letters(pb.text_page());
    ASSERT_EQ(ca.size(), cb.size());
    // Character boxes must agree one by one, and the angle must stay 0, because both are given in
    // the page's own unrotated space.
    for (size_t i = 0; i < ca.size(); ++i) {
        EXPECT_NEAR(ca[i].box.left, cb[i].box.left, 0.01);
        EXPECT_NEAR(ca[i].box.top, cb[i].box.top, 0.01);
        EXPECT_NEAR(cb[i].angle, 0, 1e-3);
    }
}

TEST(Pdf, RendersA4OnWhiteAtScale) {
    test::TempDir dir;
    const fs::path file = dir / "a4.pdf";
    write_pdf(file, 595.2756, 841.8898, 1, [](cairo_t* cr, int) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 100, 100, 50, 50);
        cairo_fill(cr);
    });
    PdfDocument doc(q(file));
    const QImage img = doc.page(0).render(3.0);
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
    // 595.2756 * 3 is 1785.8 and 841.8898 * 3 is 2525.7, so the tolerance of 1 allows for rounding
    // either way.
    EXPECT_NEAR(img.width(), 1786, 1);
    EXPECT_NEAR(img.height(), 2526, 1);
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 255, 255));
    // The square spans 100 to 150 points, which is 300 to 450 pixels at this scale; 375 is its
    // centre. Swapped red and blue channels would fail here as well.
    EXPECT_EQ(img.pixel(375, 375), qRgb(255, 0, 0));
}

TEST(Pdf, TextLinesKeepNumbersFarApartSeparate) {
    test::TempDir dir;
    const fs::path file = dir / "lines.pdf";
    write_pdf(file, 595, 842, 1, [](cairo_t* cr, int) {
        // The 12 shares its baseline with the row text but lies far to its left. Grouping by
        // height alone would merge the two and give two lines instead of three.
        show(cr, "12", 20, 200, 10);
        show(cr, "Statement row text", 300, 200, 10);
        show(cr, "7", 20, 400, 10);
    });
    PdfDocument doc(q(file));
    const auto lines = doc.page(0).text_page().lines();
    std::vector<QString> texts;
    for (const auto& l : lines)
        texts.push_back(l.text.trimmed());
    ASSERT_EQ(lines.size(), 3u) << texts.size();
    // Looked up by content, so the test does not depend on the order in which lines are returned.
    const auto twelve = std::find(texts.begin(), texts.end(), "12");
    const auto seven = std::find(texts.begin(), texts.end(), "7");
    ASSERT_NE(twelve, texts.end());
    ASSERT_NE(seven, texts.end());
    // texts was filled in step with lines, so a position in one is valid in the other.
    const PdfBox b12 = lines[static_cast<size_t>(twelve - texts.begin())].box;
    // The number starts at x = 20; a box stretched towards the row text at x = 300 would go past
    // 40.
    EXPECT_LT(b12.right, 40);
    EXPECT_NEAR(b12.bottom, 842 - 200, 0.5);
    EXPECT_GT(b12.top, b12.bottom + 5);
}

TEST(Pdf, ImagesAreDecodedAtTheirOwnSizeWithMasksOnWhite) {
    test::TempDir dir;
    const fs::path file = dir / "images.pdf";
    write_pdf(file, 300, 300, 1, [](cairo_t* cr, int) {
        // An opaque 4x2 image: left half red, right half blue, drawn 100x50 points at (10, 20) y-down.
        cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
        auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(rgb));
        // The stride is given in bytes and may include padding, so it is divided by 4 to step
        // through rows of 32-bit pixels.
        const int stride = cairo_image_surface_get_stride(rgb) / 4;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                px[y * stride + x] = x < 2 ? 0xFFFF0000 : 0xFF0000FF;
        // Cairo has to be told that the pixels were changed behind its back before the surface is
        // used as a source.
        cairo_surface_mark_dirty(rgb);
        cairo_save(cr);
        cairo_translate(cr, 10, 20);
        // One image pixel becomes 25 points, so 4x2 pixels cover 100x50 points.
        cairo_scale(cr, 25, 25);
        cairo_set_source_surface(cr, rgb, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(rgb);
        // A 3x1 image with alpha: opaque green, fully transparent, opaque green.
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 1);
        px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(argb));
        // ARGB32 holds colours already multiplied by alpha; fully opaque and fully transparent
        // pixels need no conversion.
        px[0] = 0xFF00FF00;
        px[1] = 0x00000000;
        px[2] = 0xFF00FF00;
        cairo_surface_mark_dirty(argb);
        cairo_save(cr);
        cairo_translate(cr, 10, 200);
        cairo_scale(cr, 30, 30);
        cairo_set_source_surface(cr, argb, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(argb);
    });
    PdfDocument doc(q(file));
    const auto images = doc.page(0).images();
    ASSERT_EQ(images.size(), 2u);
    const PdfImage& a = images[0];
    // The size is that of the stored pixels, not of the 100x50 points they cover on the page.
    EXPECT_EQ(a.image.size(), QSize(4, 2));
    EXPECT_EQ(a.image.format(), QImage::Format_RGB888);
    EXPECT_EQ(a.image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(a.image.pixel(3, 1), qRgb(0, 0, 255));
    EXPECT_NEAR(a.bounds.left, 10, 0.01);
    EXPECT_NEAR(a.bounds.right, 110, 0.01);
    // The image runs from 20 to 70 below the top edge, so in PDF space its top is 280 and its
    // bottom 230.
    EXPECT_NEAR(a.bounds.top, 300 - 20, 0.01);
    EXPECT_NEAR(a.bounds.bottom, 300 - 70, 0.01);
    const PdfImage& b = images[1];
    EXPECT_EQ(b.image.size(), QSize(3, 1));
    EXPECT_EQ(b.image.pixel(0, 0), qRgb(0, 255, 0));
    // The transparent middle pixel was stored as zero, so white here shows that the mask was
    // applied over a white ground.
    EXPECT_EQ(b.image.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(b.image.pixel(2, 0), qRgb(0, 255, 0));
}

TEST(Pdf, PasswordProtectedFilesAreRefused) {
    test::TempDir dir;
    const fs::path plain = dir / "plain.pdf";
    write_pdf(plain, 200, 200, 1, [](cairo_t* cr, int) { show(cr, "secret", 20, 100, 12); });
    std::vector<fs::path> locked = {test::testdata("odd_inputs/monopoly-pdf-fixtures/protected.pdf"),
                                    test::testdata("odd_inputs/qpdf-damaged-pdfs/encrypted-40-bit-R3.pdf")};
    const fs::path made = dir / "locked.pdf";
    const fs::path owner_only = dir / "owner.pdf";
    // If either qpdf call fails, both generated files are left out and the two stored fixtures are
    // still tried.
    const bool have_qpdf = run_qpdf({"--encrypt", "user", "owner", "256", "--", q(plain), q(made)}) &&
                           run_qpdf({"--encrypt", "", "owner", "256", "--", q(plain), q(owner_only)});
    if (have_qpdf) locked.push_back(made);
    for (const fs::path& file : locked) {
        try {
            PdfDocument doc(q(file));
            // Reached only if the constructor did not throw. The refusal has to come on opening,
            // not on first use of a page.
            ADD_FAILURE() << file << " opened";
        } catch (const UserError& e) {
            EXPECT_TRUE(e.text().contains("password")) << e.what();
        }
    }
    // Encrypted with only an owner password: anyone may read it.
    if (have_qpdf) {
        EXPECT_TRUE(PdfDocument(q(owner_only)).page(0).text().contains("secret"));
    }
}

TEST(Pdf, DamagedFilesFailCleanlyOrAreRepaired) {
    test::TempDir dir;
    const fs::path good = dir / "good.pdf";
    write_pdf(good, 300, 300, 2, [](cairo_t* cr, int i) { show(cr, i ? "second" : "first", 20, 100, 12); });
    const std::string bytes = test::read_bytes(good);
    test::write_bytes(dir / "half.pdf", bytes.substr(0, bytes.size() / 2));
    test::write_bytes(dir / "head.pdf", bytes.substr(0, 20));
    test::write_bytes(dir / "empty.pdf", "");
    test::write_bytes(dir / "png.pdf", "\x89PNG\r\n\x1a\n not really");

    std::vector<fs::path> files = {dir / "half.pdf", dir / "head.pdf", dir / "empty.pdf", dir / "png.pdf"};
    // Names containing "encrypted" are skipped; the password test opens one from this directory.
    for (const auto& entry : fs::directory_iterator(test::testdata("odd_inputs/qpdf-damaged-pdfs")))
        if (entry.path().extension() == ".pdf" &&
            entry.path().filename().string().find("encrypted") == std::string::npos)
            files.push_back(entry.path());
    files.push_back(test::testdata("odd_inputs/mindee-test-data/broken_fixable.pdf"));

    int refused = 0;
    for (const fs::path& file : files) {
        try {
            PdfDocument doc(q(file));
            for (int i = 0; i < doc.page_count(); ++i) {
                // A page that fails raises its own error, naming the page, and the loop goes on to
                // the next one. Errors caught by the outer handler, such as a failed opening, are
                // the ones counted as refusals.
                try {
                    PdfPage page = doc.page(i);
                    const QImage img = page.render(0.5);
                    EXPECT_FALSE(img.isNull());
                    (void)page.text_page().chars();
                    (void)page.images();
                } catch (const UserError& e) {
                    EXPECT_TRUE(e.text().startsWith("Page ")) << e.what();
                }
            }
        } catch (const UserError& e) {
            ++refused;
            EXPECT_TRUE(e.text().endsWith(".")) << e.what();
        }
    }
    EXPECT_GE(refused, 3);  // at least the 20-byte head, the empty file and the fake PNG
    EXPECT_THROW(PdfDocument(q(test::testdata("odd_inputs/qpdf-damaged-pdfs/bad1.pdf"))), UserError);
    EXPECT_THROW(PdfDocument(q(dir / "missing.pdf")), FileError);
}

TEST(Pdf, CrossReferencesThatLoopAreRebuiltFromTheObjects) {
    // One page with a blue square. The newest cross-reference section points to an older one that points
    // back to it, and neither trailer names the catalogue.
    std::string pdf = "%PDF-1.4\n";
    // The position in this list fixes the object number, starting at 1, and references such as "4
    // 0 R" rely on it. /Length 25 is the number of characters in the drawing line and must change
    // with it.
    const char* const objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>",
        "<< /Length 25 >>\nstream\n0 0 1 rg 10 10 50 50 re f\nendstream"};
    int number = 0;
    for (const char* object : objects)
        pdf += std::to_string(++number) + " 0 obj\n" + object + "\nendobj\n";
    // The offset is padded to ten digits, so each section has the same length, 68 characters,
    // whatever it points to. Its table lists only the free entry 0, so none of the four objects
    // can be located through it.
    const auto section = [](size_t previous) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 5 /Prev %010zu >>\n", previous);
        return std::string(text);
    };
    // Because the length is fixed, section(0) can measure the first section before the real offset
    // of the second is known.
    const size_t newest = pdf.size(), older = newest + section(0).size();
    pdf += section(older) + section(newest) + "startxref\n" + std::to_string(newest) + "\n%%EOF\n";
    test::TempDir dir;
    test::write_bytes(dir / "loop.pdf", pdf);

    PdfDocument doc(q(dir / "loop.pdf"));
    ASSERT_EQ(doc.page_count(), 1);
    const QImage image = doc.page(0).render(1.0);
    // The square covers 10 to 60 points in both directions from the bottom left. Row 165 from the
    // top is y = 35, its centre.
    EXPECT_EQ(image.pixelColor(35, 165), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(150, 50), QColor(255, 255, 255));
}

TEST(Pdf, DocumentsOnSeveralThreadsAtOnce) {
    test::TempDir dir;
    const fs::path file = dir / "t.pdf";
    write_pdf(file, 595, 842, 3,
              [](cairo_t* cr, int i) { show(cr, ("Page " + std::to_string(i + 1)).c_str(), 50, 100, 24); });
    // One slot per thread, sized beforehand, so the threads count without sharing an element or
    // needing a lock.
    std::vector<int> found(4, 0);
    std::vector<std::thread> threads;
    // The index is captured by value because it changes while threads start. Everything else is
    // captured by reference and outlives the joins below. Each thread opens its own document on
    // the same file.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            PdfDocument doc(q(file));
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < doc.page_count(); ++i) {
                    PdfPage page = doc.page(i);
                    (void)page.render(1.0);
                    if (page.text().contains(QString("Page %1").arg(i + 1))) ++found[static_cast<size_t>(t)];
                }
        });
    // Joining first makes the counters complete before they are read, and keeps the directory in
    // place while threads still use the file.
    for (auto& t : threads)
        t.join();
    // Three rounds over three pages give 9 hits per thread.
    for (int n : found)
        EXPECT_EQ(n, 9);
}

/*
 * Covers the way from a folder of receipts to page images: listing files, fingerprinting and
 * copying them, turning PDFs and pictures into pages, and saving an image to the cache. PDFs with
 * known sizes and text are drawn with cairo, so that pixel sizes and turns can be worked out by
 * hand, while sample files stand for real input. Pages is used as a stream: it is built once and
 * next is called until it returns false.
 */
#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <numbers>
#include <thread>

#include "core/errors.h"
#include "reading/pages.h"
#include "support/test_support.h"

using namespace pellory;
namespace fs = std::filesystem;

namespace {

// A PDF of pages of the given sizes (points); page i shows `texts[i]` from (x, y), turned `ccw` degrees.
struct PdfText {
    std::string text;
    double x = 40, y = 60, ccw = 0;
};

void write_pdf(const fs::path& path, const std::vector<std::pair<QSizeF, PdfText>>& pages) {
    // This size is only a placeholder; each page sets its own before anything is drawn on it.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 100, 100);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    for (const auto& [size, t] : pages) {
        cairo_pdf_surface_set_size(surface, size.width(), size.height());
        // Save and restore keep one page's rotation from carrying over to the next.
        cairo_save(cr);
        cairo_move_to(cr, t.x, t.y);
        cairo_rotate(cr, -t.ccw * std::numbers::pi / 180);
        cairo_show_text(cr, t.text.c_str());
        cairo_restore(cr);
        // Ends the page. Without it the next text would be drawn onto the same one.
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

std::vector<Page> all_pages(const fs::path& path, bool read_text = true, bool auto_rotate = false) {
    std::vector<Page> out;
    Pages pages(path, read_text, auto_rotate);
    Page page;
    // One Page object is filled again and again, so each result is copied into the list before the
    // next call.
    while (pages.next(page))
        out.push_back(page);
    return out;
}

// Bounding box of the dark pixels.
QRect ink(const QImage& img) {
    // Starts as a null rectangle, which a union ignores, so the box grows from the first dark
    // pixel. An image without dark pixels gives a null box.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
    return box;
}

std::vector<std::string> relative(const std::vector<fs::path>& files, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.lexically_relative(root).generic_string());
    return out;
}

}  // namespace

TEST(Pages, ReceiptFilesSkipsOutputHiddenAndLinkedFolders) {
    test::TempDir dir;
    const fs::path root = dir.path();
    // The files hold just an "x", so the choice must rest on names and folders and not on content.
    for (const char* name :
         {"output/old.pdf", "Output/x.png", ".pellory/images/a.jpg", ".hidden/b.jpg", "sub/PHOTO.JPG",
          "notes.txt", "B.png", "a.png", "a/b.png", ".dot.png", "a/c.HEIC", "deep/er/scan.tiff"})
        test::write_bytes(root / name, "x");
    // The linked folder must not be entered, or PHOTO.JPG would be listed twice. A link to a
    // single file is listed like a file.
    fs::create_directory_symlink(root / "sub", root / "linked");
    fs::create_symlink(root / "B.png", root / "c-link.png");

    // Paths are ordered part by part: "a/b.png" comes before "a.png" because the part "a" is
    // shorter, although "." sorts before "/" in plain text. Capitals come before small letters. A
    // leading dot excludes a folder but not a file, and the output folder is skipped in either
    // spelling.
    EXPECT_EQ(relative(receipt_files(root), root),
              (std::vector<std::string>{".dot.png", "B.png", "a/b.png", "a/c.HEIC", "a.png", "c-link.png",
                                        "deep/er/scan.tiff", "sub/PHOTO.JPG"}));
    EXPECT_THROW(receipt_files(root / "missing"), fs::filesystem_error);
}

TEST(Pages, FingerprintHashesInChunks) {
    test::TempDir dir;
    test::write_bytes(dir / "abc.txt", "abc");
    EXPECT_EQ(fingerprint(dir / "abc.txt"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Crosses chunk boundaries: 2.5 MiB of varied bytes.
    std::string big(5 << 19, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 3);
    test::write_bytes(dir / "big.bin", big);
    // Hashes all bytes in one go, as a reference that does not depend on how fingerprint splits
    // the file.
    const QByteArray expected =
        QCryptographicHash::hash(QByteArray::fromStdString(big), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(fingerprint(dir / "big.bin"), QString::fromLatin1(expected));
    EXPECT_THROW(fingerprint(dir / "missing.bin"), FileError);
}

// A file still being written while it is read: the snapshot holds whole bytes, and its fingerprint is
// that of exactly those bytes.
TEST(Pages, SnapshotTakesTheFileOnlyWhenWhole) {
    test::TempDir dir;
    const fs::path file = dir / "scan.jpg";
    const fs::path cache = dir / "cache";
    auto read_all = [](const fs::path& path) {
        QFile f(QString::fromStdString(path.string()));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll().toStdString();
    };
    auto sha = [](const std::string& bytes) {
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex());
    };
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // what the writer leaves after each copy, in turn
        std::string whole;
    };
    const std::string half = "first half;", full = "first half; second half.";
    const Case cases[] = {
        {"unchanged", {}, half},
        {"grows during the first copy", {full}, full},
        {"replaced by bytes of the same size",
         {std::string(half.size(), 'x')},
         std::string(half.size(), 'x')},
        {"grows during two copies", {half + "se", full}, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_bytes(file, half);
        size_t copies = 0;
        // The callback plays the other program that writes while the copy is made. In the last
        // case the first copy holds the half, the second the half plus "se", and only the third
        // finds the full text and sees no further change.
        const FileSnapshot snapshot(file, cache, [&] {
            // Past the file system's clock tick, so that the time tells the change.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Once the list is used up the file stays as it is, which lets the snapshot succeed.
            // When bytes are replaced by as many others, the size gives no hint of the change.
            if (copies < c.writes.size()) test::write_bytes(file, c.writes[copies]);
            ++copies;
        });
        EXPECT_EQ(snapshot.path().parent_path(), cache);
        EXPECT_EQ(snapshot.path().extension(), ".jpg");
        EXPECT_EQ(read_all(snapshot.path()), c.whole);
        EXPECT_EQ(snapshot.fingerprint(), sha(c.whole));
        // The fingerprint stored with the snapshot must equal the one computed from the source, or
        // the same file would be known under two values.
        EXPECT_EQ(snapshot.fingerprint(), fingerprint(file));
    }
    // The copy goes with the snapshot.
    EXPECT_TRUE(fs::is_empty(cache));

    // A file that never stops changing is reported, and nothing is left behind.
    test::write_bytes(file, half);
    std::string growing = half;
    try {
        // Every copy is followed by a longer file, so no attempt can succeed and the constructor
        // has to give up after a limited number.
        const FileSnapshot snapshot(file, cache, [&] { test::write_bytes(file, growing += "+"); });
        ADD_FAILURE() << "a changing file was taken";
    } catch (const FileError& e) {
        EXPECT_STREQ(e.what(), "The file is still being written. Read it again when it is complete.");
    }
    // The constructor threw, so the destructor of FileSnapshot never ran; the copy must have been
    // removed on the failure path.
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_THROW(FileSnapshot(dir / "missing.jpg", cache), FileError);
}

TEST(Pages, PdfPagesAreRenderedAtTheCappedScaleWithTheirText) {
    test::TempDir dir;
    const fs::path file = dir / "sizes.PDF";
    write_pdf(file, {{QSizeF(595, 842), {"First page"}}, {QSizeF(2000, 1000), {"Wide page"}}});
    // The scale is 3 unless that makes the longer side exceed 3300 pixels. 842 * 3 = 2526 fits,
    // but 2000 points allow only 3300 / 2000 = 1.65.
    EXPECT_DOUBLE_EQ(render_scale(595, 842), 3.0);
    EXPECT_DOUBLE_EQ(render_scale(2000, 1000), 1.65);

    const auto pages = all_pages(file);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].number, 1);
    EXPECT_EQ(pages[0].image.size(), QSize(1785, 2526));
    EXPECT_EQ(pages[0].image.format(), QImage::Format_RGB888);
    EXPECT_TRUE(pages[0].text.contains("First page"));
    EXPECT_EQ(pages[1].number, 2);
    EXPECT_EQ(pages[1].image.size(), QSize(3300, 1650));
    EXPECT_TRUE(pages[1].text.contains("Wide page"));

    // Without text reading the pages are still rendered and counted; only their text stays empty.
    const auto no_text = all_pages(file, false);
    ASSERT_EQ(no_text.size(), 2u);
    EXPECT_TRUE(no_text[0].text.isEmpty());
}

TEST(Pages, AutoRotateTurnsSidewaysTextUpright) {
    test::TempDir dir;
    // Landscape pages whose text reads bottom to top along the left edge: turned clockwise, the text
    // lands at the top left of a portrait page and reads left to right.
    const fs::path file = dir / "sideways.pdf";
    // Twelve letters are just enough for a turn and eleven are not, so the two pages sit on either
    // side of the limit.
    write_pdf(file, {{QSizeF(400, 300), {"ABCDEFGHIJKL", 40, 280, 90}},   // 12 letters
                     {QSizeF(400, 300), {"ABCDEFGHIJK", 40, 280, 90}}});  // 11 letters
    const auto turned = all_pages(file, true, true);
    ASSERT_EQ(turned.size(), 2u);
    // 400 x 300 points at scale 3 give 1200 x 900 pixels, and the quarter turn swaps the sides.
    EXPECT_EQ(turned[0].image.size(), QSize(900, 1200));
    const QRect box = ink(turned[0].image);
    // The size alone would also fit a turn the wrong way. The text starts at pixel (120, 840),
    // which a clockwise turn takes to (60, 120), near the top left; the opposite turn would take
    // it to (840, 1080).
    EXPECT_GT(box.width(), 3 * box.height());
    EXPECT_LT(box.left(), 200);
    EXPECT_LT(box.top(), 200);
    EXPECT_EQ(turned[1].image.size(), QSize(1200, 900));  // too few letters: as rendered

    // Without auto_rotate, or without text, nothing turns.
    EXPECT_EQ(all_pages(file, true, false)[0].image.size(), QSize(1200, 900));
    // Turning relies on the text that was read, so asking for it without text has no effect.
    EXPECT_EQ(all_pages(file, false, true)[0].image.size(), QSize(1200, 900));
}

TEST(Pages, ImageFramesBecomePages) {
    struct Case {
        const char* file;
        int pages;
        QSize first;
    };
    const Case cases[] = {
        {"odd_inputs/pillow-test-images/multipage.tiff", 3, QSize(10, 10)},
        {"odd_inputs/mindee-test-data/receipt.heic", 1, QSize()},
        {"odd_inputs/exif-orientation-examples/Landscape_6.jpg", 1, QSize(1800, 1200)},
        {"odd_inputs/exif-orientation-examples/Landscape_8.jpg", 1, QSize(1800, 1200)},
        {"odd_inputs/pillow-test-images/transparent.png", 1, QSize(200, 150)},
    };
    for (const Case& c : cases) {
        const auto pages = all_pages(test::testdata(c.file), true, true);
        // Must stop on a wrong count, since the loop below indexes up to the expected number.
        ASSERT_EQ(static_cast<int>(pages.size()), c.pages) << c.file;
        for (int i = 0; i < c.pages; ++i) {
            EXPECT_EQ(pages[static_cast<size_t>(i)].number, i + 1);
            EXPECT_EQ(pages[static_cast<size_t>(i)].image.format(), QImage::Format_RGB888);
            EXPECT_TRUE(pages[static_cast<size_t>(i)].text.isEmpty());
        }
        // A default QSize is invalid and marks a case whose size is not checked.
        if (c.first.isValid()) {
            EXPECT_EQ(pages[0].image.size(), c.first) << c.file;
        }
    }
}

TEST(Pages, RealDocuments) {
    struct Case {
        const char* file;
        int pages;
        bool text;
    };
    const Case cases[] = {
        {"bank_statements/monopoly-example/example_statement.pdf", 4, true},
        {"invoices/mindee-test-data/five_pages_mixed.pdf", 5, false},
        {"invoices/invoice2data/AmazonWebServices.pdf", -1, true},
    };
    for (const Case& c : cases) {
        Pages pages(test::testdata(c.file), true, true);
        // A count of -1 leaves the number of pages open; the loop must still deliver as many pages
        // as count() reports.
        if (c.pages > 0) {
            EXPECT_EQ(pages.count(), c.pages) << c.file;
        }
        Page page;
        int n = 0;
        while (pages.next(page)) {
            ++n;
            EXPECT_EQ(page.number, n);
            EXPECT_LE(std::max(page.image.width(), page.image.height()), 3300);
            EXPECT_GE(std::max(page.image.width(), page.image.height()), 1000);
            // Only the first page is checked for text. A false flag means that the text is not
            // looked at, not that it must be empty.
            if (c.text && n == 1) {
                EXPECT_GE(page.text.trimmed().size(), 70) << c.file;
            }
        }
        EXPECT_EQ(n, pages.count());
    }
    // The constructor itself refuses a protected PDF, before any page is asked for.
    EXPECT_THROW(Pages(test::testdata("odd_inputs/monopoly-pdf-fixtures/protected.pdf")), UserError);
}

TEST(Pages, SaveImageWritesFullColourJpegIntoTheCache) {
    test::TempDir dir;
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(qRgba(255, 0, 0, 0));  // transparent: saved on white
    // Neither folder exists yet, so save_image has to create both levels.
    const fs::path cache = dir / "nested/images";
    const QString path = save_image(image, cache);
    EXPECT_TRUE(QRegularExpression("/[0-9a-f]{32}\\.jpg$").match(path).hasMatch()) << path.toStdString();
    EXPECT_EQ(fs::path(path.toStdString()).parent_path(), cache);
    // Saving the same image twice gives two files, so a later save never overwrites an earlier
    // one.
    EXPECT_NE(save_image(image, cache), path);

    QImageReader reader(path);
    const QImage back = reader.read();
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(64, 48));
    // The limit lies a little below 255 to allow for JPEG loss. Had the transparency simply been
    // dropped, the red underneath would give a grey of about 87.
    EXPECT_GT(qGray(back.pixel(10, 10)), 245);
    // Start of frame: every component sampled 1x1 (no chroma subsampling).
    const std::string bytes = test::read_bytes(path.toStdString());
    // FF C0 marks the frame header of a baseline JPEG; a progressive one has another marker and
    // would fail the check below.
    const size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    const int components = static_cast<unsigned char>(bytes[sof + 9]);
    ASSERT_EQ(components, 3);
    // The component count stands 9 bytes after the marker, followed by three bytes for each
    // component. The sampling factors are the second of these, hence offset 11 and steps of 3;
    // 0x11 means 1 across and 1 down.
    for (int i = 0; i < components; ++i)
        EXPECT_EQ(static_cast<unsigned char>(bytes[sof + 11 + 3 * static_cast<size_t>(i)]), 0x11);
}

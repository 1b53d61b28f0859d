/*
 * Checks that image files decode to upright, opaque RGB888 pictures, that bad or oversized files
 * end in a readable message, and that encoded pictures read back. Inputs are sample files from the
 * test data or files drawn, cut or assembled byte by byte in a temporary folder. Pictures that
 * went through a lossy step are compared with difference() and a tolerance, lossless ones by exact
 * pixels. Failures go through error_of, which turns a UserError into its text so that whole
 * messages can be compared.
 */
#include "io/image.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <cmath>
#include <cstdint>

#include "core/errors.h"
#include "support/test_support.h"

namespace pellory {
namespace {

using test::testdata;

QString path_of(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}
QString odd(const std::string& relative) {
    return path_of(testdata("odd_inputs/" + relative));
}

// Mean absolute difference of two images after shrinking both to the same small size (0 = identical).
double difference(const QImage& a, const QImage& b) {
    // Squeezing both pictures to the same square ignores their shape and resolution, so a picture
    // can be compared with a reduced copy of itself. It also hides a wrong size, which is why
    // callers that care check the size separately.
    const QSize size(60, 60);
    const QImage x = a.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB888);
    const QImage y = b.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    // Walks 60 * 3 = 180 colour bytes per row through constScanLine, so padding at the end of a
    // row never enters the sum.
    for (int row = 0; row < size.height(); ++row)
        for (int col = 0; col < size.width() * 3; ++col)
            sum += std::abs(int(x.constScanLine(row)[col]) - int(y.constScanLine(row)[col]));
    // Averages over 60 * 60 * 3 = 10800 samples. The result is in colour levels from 0 to 255, so
    // a limit of 4.0 allows an average error of four levels.
    return sum / (size.width() * size.height() * 3);
}

// Gives the text of the UserError that f throws, or an empty string if f returns normally.
// Exceptions of other types pass through and fail the test.
QString error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const UserError& e) {
        return e.text();
    }
    return {};
}

TEST(Image, ExifOrientationsAllComeOutUpright) {
    // Orientation 1 means stored upright, so this file serves as the yardstick for the others.
    const QList<QImage> reference = decode_image(odd("exif-orientation-examples/Landscape_1.jpg"));
    ASSERT_EQ(reference.size(), 1);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QList<QImage> frames =
            decode_image(odd("exif-orientation-examples/Landscape_" + std::to_string(orientation) + ".jpg"));
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0].format(), QImage::Format_RGB888);
        // Orientations 5 to 8 store the picture on its side; the same 1800 x 1200 for them shows
        // that width and height were swapped back.
        EXPECT_EQ(frames[0].size(), QSize(1800, 1200));
        EXPECT_LT(difference(frames[0], reference[0]), 4.0);
    }
}

TEST(Image, OneReceiptInEveryFormatDecodesAlike) {
    const QImage jpeg =
        decode_image(path_of(testdata("receipts/mindee-test-data/uk_card_receipt_clachan.jpg")))[0];
    for (const char* name : {"receipt.heic", "receipt.tif", "receipt.webp"}) {
        SCOPED_TRACE(name);
        const QString path = odd(std::string("mindee-test-data/") + name);
        // The frame count taken from the path alone must agree with the number of frames decoded
        // below.
        EXPECT_EQ(image_frame_count(path), 1);
        const QList<QImage> frames = decode_image(path);
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0].format(), QImage::Format_RGB888);
        EXPECT_EQ(frames[0].size(), QSize(800, 1066));
        // The formats lose different details in compression, so the pictures are only required to
        // be close. The JPEG may have another resolution, as difference() scales both sides.
        EXPECT_LT(difference(frames[0], jpeg), 6.0);
    }
}

TEST(Image, HeicTakesTheContainerRotationAndIgnoresExif) {
    // Stored landscape with a rotation box and an EXIF tag that describe the same turn; the arrow points up.
    const QList<QImage> frames = decode_image(odd("pillow-heif-test-images/heif_other/arrow.heic"));
    ASSERT_EQ(frames.size(), 1);
    ASSERT_EQ(frames[0].size(), QSize(3024, 4032));
    // Both sides shrink by the same factor (3024 / 300 = 4032 / 400 = 10.08), so the shape is
    // kept. Grey values let one threshold find the dark arrow.
    const QImage small = frames[0].scaled(300, 400).convertToFormat(QImage::Format_Grayscale8);
    int top_row = -1, top_x = -1;
    // Scans from the top for the first pixel darker than 60. The break leaves the inner loop, and
    // top_row, no longer negative, ends the outer one.
    for (int y = 0; y < small.height() && top_row < 0; ++y)
        for (int x = 0; x < small.width(); ++x)
            if (small.constScanLine(y)[x] < 60) {
                top_row = y;
                top_x = x;
                break;
            }
    EXPECT_LT(top_row, 80);  // the tip of the arrow
    // The tip must lie within 40 pixels of the middle, x = 150. If no dark pixel was found top_x
    // is still -1 and this check fails, although the one on top_row passes.
    EXPECT_GT(top_x, 110);
    EXPECT_LT(top_x, 190);
}

TEST(Image, MultiFrameFilesGiveEveryFrameInOrder) {
    struct Case {
        const char* file;
        int frames;
    };
    for (const Case& c :
         {Case{"pillow-test-images/multipage.tiff", 3}, Case{"pillow-test-images/iss634.webp", 42},
          Case{"pillow-test-images/transparent_dispose.gif", 3}}) {
        SCOPED_TRACE(c.file);
        ImageFrames frames(odd(c.file));
        // The count is known before a frame is read; the loop below then checks that next()
        // delivers exactly as many before it returns false.
        EXPECT_EQ(frames.count(), c.frames);
        int n = 0;
        QImage frame;
        while (frames.next(frame)) {
            EXPECT_EQ(frame.format(), QImage::Format_RGB888);
            ++n;
        }
        EXPECT_EQ(n, c.frames);
    }
    // The three TIFF pages are green, red and blue.
    const QList<QImage> tiff = decode_image(odd("pillow-test-images/multipage.tiff"));
    ASSERT_EQ(tiff.size(), 3);
    EXPECT_EQ(tiff[0].pixelColor(0, 0), QColor(0, 128, 0));
    EXPECT_EQ(tiff[1].pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(tiff[2].pixelColor(0, 0), QColor(0, 0, 255));
}

// A little-endian TIFF of `pages` grey 4 x 4 pages sharing one strip, each page's directory linking to the
// next (the last to `last_link`, 0 for none).
std::string grey_tiff(int pages, std::uint32_t last_link = 0) {
    // The header: byte order mark, the number 42 ('*') and the offset 8 of the first directory,
    // which follows directly. The length is given because the literal contains zero bytes.
    std::string out("II*\0\x08\0\0\0", 8);
    // Appends the low bytes of value, lowest first: put(9, 2) adds 09 00.
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // Width, height, bits, compression, photometric, strip offset, samples, rows per strip, strip bytes.
    const std::uint16_t tags[] = {256, 257, 258, 259, 262, 273, 277, 278, 279};
    // A directory is a 2-byte entry count, nine entries of 12 bytes and a 4-byte link to the next
    // directory: 114 bytes.
    const std::uint32_t ifd_size = 2 + 12 * 9 + 4;
    // The shared strip starts behind the last directory, for three pages at 8 + 3 * 114 = 350. All
    // page offsets depend on this layout without gaps.
    const std::uint32_t pixels = 8 + ifd_size * static_cast<std::uint32_t>(pages);
    for (int page = 0; page < pages; ++page) {
        const std::uint32_t values[] = {4, 4, 8, 1, 1, pixels, 1, 4, 16};
        put(9, 2);
        for (int i = 0; i < 9; ++i) {
            put(tags[i], 2);
            // The strip offset needs a LONG: with 3000 pages it is 342008, beyond 16 bits. SHORT
            // values can still be written as four bytes below, because in little-endian order they
            // land in the first two bytes of the field.
            put(tags[i] == 273 || tags[i] == 279 ? 4 : 3, 2);  // LONG or SHORT
            put(1, 4);
            put(values[i], 4);
        }
        // With three pages the first links to 8 + 114 = 122 and the second to 236; the third takes
        // last_link.
        put(page + 1 < pages ? 8 + ifd_size * static_cast<std::uint32_t>(page + 1) : last_link, 4);
    }
    // One strip of 4 x 4 pixels at one byte each, matching the strip size of 16 in the
    // directories.
    return out + std::string(16, '\x80');
}

TEST(Image, PagesOfOneImageAreBounded) {
    test::TempDir dir;
    const auto file = [&dir](const std::string& name, const std::string& bytes) {
        test::write_bytes(dir / name, bytes);
        return path_of(dir / name);
    };
    // A page that links back to the first is read once.
    EXPECT_EQ(decode_image(file("loop.tif", grey_tiff(3, 8))).size(), 3);
    // A file with exactly the permitted number of pages must still open.
    EXPECT_EQ(ImageFrames(file("most.tif", grey_tiff(MAX_IMAGE_FRAMES))).count(), MAX_IMAGE_FRAMES);
    // Reading every page of thousands would take minutes: such a file is refused at once.
    const QString many = file("many.tif", grey_tiff(3000));
    EXPECT_EQ(
        error_of([&] { ImageFrames frames(many); }),
        QString::fromUtf8("The image “many.tif” has 3000 pages, more than the 200 Pellory reads from one "
                          "image. Split it into smaller files."));
}

TEST(Image, TransparencyIsCompositedOverWhite) {
    // Real files: a PNG with an alpha channel and a GIF with a transparent colour.
    EXPECT_EQ(decode_image(odd("pillow-test-images/transparent.png"))[0].pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(decode_image(odd("pillow-test-images/transparent_dispose.gif"))[0].pixelColor(0, 0),
              QColor(Qt::white));

    // Drawn: transparent black on the left, half-transparent black on the right, written as PNG and TIFF.
    QImage drawn(40, 10, QImage::Format_ARGB32);
    drawn.fill(QColor(0, 0, 0, 0));
    // Columns 0 to 19 stay fully transparent and 20 to 39 become half-transparent; the samples at
    // x = 5 and x = 30 lie well inside the two halves.
    for (int y = 0; y < 10; ++y)
        for (int x = 20; x < 40; ++x)
            drawn.setPixelColor(x, y, QColor(0, 0, 0, 128));
    test::TempDir dir;
    for (const char* format : {"png", "tiff"}) {
        SCOPED_TRACE(format);
        const QString path = path_of(dir / (std::string("alpha.") + format));
        ASSERT_TRUE(drawn.save(path, format));
        const QImage out = decode_image(path)[0];
        EXPECT_EQ(out.format(), QImage::Format_RGB888);
        // The hidden colour of these pixels is black, so merely dropping the alpha channel would
        // give black here instead of white.
        EXPECT_EQ(out.pixelColor(5, 5), QColor(Qt::white));
        // Black at alpha 128 over white leaves 255 - 128 = 127. The tolerance of 2 allows for
        // rounding.
        EXPECT_NEAR(out.pixelColor(30, 5).red(), 127, 2);
    }
}

TEST(Image, SixteenBitImagesBecomeEightBitRgb) {
    QImage deep(16, 8, QImage::Format_RGBX64);
    deep.fill(QColor::fromRgba64(65535, 32768, 0));
    test::TempDir dir;
    const QString path = path_of(dir / "deep.tiff");
    ASSERT_TRUE(deep.save(path, "tiff"));
    const QImage out = decode_image(path)[0];
    EXPECT_EQ(out.format(), QImage::Format_RGB888);
    // Scaling from 65535 to 255 divides by 257: 65535 becomes 255, and 32768 becomes 127.5,
    // rounded to 128.
    EXPECT_EQ(out.pixelColor(3, 3), QColor(255, 128, 0));
    // A 16-bit PNG with alpha, as found in the wild.
    EXPECT_EQ(decode_image(odd("pillow-test-images/apng/mode_16bit.png"))[0].format(), QImage::Format_RGB888);
}

TEST(Image, BrokenFilesFailWithAMessageNamingTheFile) {
    test::TempDir dir;
    // Keeps only the first bytes of a good file, so that its beginning looks valid and the data
    // then runs out. The copy gets a name of its own, which the message must mention.
    const auto cut = [&](const std::string& source, size_t bytes, const std::string& name) {
        test::write_bytes(dir / name, test::read_bytes(testdata(source)).substr(0, bytes));
        return path_of(dir / name);
    };
    test::write_bytes(dir / "notes.jpg", "these are not pixels\n");
    const QStringList paths = {
        odd("pillow-test-images/broken.png"),
        odd("pillow-test-images/truncated_image.png"),
        odd("pillow-test-images/zero_width.gif"),
        odd("pillow-heif-test-images/heif_corrupted/empty.heic"),
        cut("odd_inputs/mindee-test-data/receipt.heic", 20000, "cut.heic"),
        cut("odd_inputs/mindee-test-data/receipt.tif", 30000, "cut.tif"),
        cut("odd_inputs/mindee-test-data/receipt.webp", 20000, "cut.webp"),
        cut("odd_inputs/pillow-test-images/iss634.webp", 2000, "cut-animation.webp"),
        path_of(dir / "notes.jpg"),
        path_of(dir / "missing.png"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QString message = error_of([&] { decode_image(path); });
        // If decoding did not throw, the message is empty and both checks fail.
        EXPECT_TRUE(message.contains(QFileInfo(path).fileName())) << message.toStdString();
        EXPECT_TRUE(message.endsWith('.')) << message.toStdString();
    }
}

// A file holding only a header that declares a 20000 x 20000 image: refused before any pixel is read.
TEST(Image, OversizedImagesAreRefusedFromTheirHeader) {
    // PNG stores numbers with the highest byte first: 20000 (0x4e20) becomes 00 00 4e 20.
    const auto be32 = [](quint32 v) {
        QByteArray out(4, '\0');
        for (int k = 0; k < 4; ++k)
            out[k] = char((v >> (24 - 8 * k)) & 0xff);
        return out;
    };
    // The checksum PNG requires for a chunk, computed bit by bit. The term 0u - (crc & 1u) is all
    // ones when the lowest bit is set and zero otherwise, so the polynomial is applied without a
    // branch.
    const auto crc32 = [](const QByteArray& bytes) {
        quint32 crc = 0xffffffffu;
        for (char ch : bytes) {
            crc ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    };
    // Takes the four type letters and the data in one array. The length field counts the data
    // alone, hence the minus 4, whereas the checksum covers both: IHDR with its 13 data bytes
    // arrives as 17 and is written as 13.
    const auto chunk = [&](const QByteArray& type_and_data) {
        return be32(quint32(type_and_data.size() - 4)) + type_and_data + be32(crc32(type_and_data));
    };
    // Literals with zero bytes are passed with their length, since QByteArray would otherwise end
    // them at the first zero.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                           chunk("IHDR" + be32(20000) + be32(20000) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
                           chunk("IDAT" + QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND");
    // GIF: logical screen and one image descriptor of 20000 x 20000 (0x4e20), no image data.
    const QByteArray gif = QByteArray("GIF89a\x20\x4e\x20\x4e\x00\x00\x00", 13) +
                           QByteArray("\x2c\x00\x00\x00\x00\x20\x4e\x20\x4e\x00", 10);
    test::TempDir dir;
    for (const auto& [name, bytes] : {std::pair{"huge.png", png}, std::pair{"huge.gif", gif}}) {
        SCOPED_TRACE(name);
        test::write_bytes(dir / name, bytes.toStdString());
        const QString message = error_of([&] { ImageFrames frames(path_of(dir / name)); });
        // 20000 x 20000 is 400 megapixels, four times the limit. Both formats must give the same
        // wording, with just the file name differing.
        EXPECT_EQ(message,
                  QStringLiteral("The image “%1” is too large (20000 × 20000 pixels); images of up to 100 "
                                 "megapixels can be read.")
                      .arg(name));
        // Held in memory without a name.
        EXPECT_EQ(
            error_of([&] { decode_image_bytes(bytes); }),
            "The image is too large (20000 × 20000 pixels); images of up to 100 megapixels can be read.");
    }
}

// Draws a colour pattern that is the same on each call, with two sharply edged blocks in it. The
// image must be at least 80 x 50 for both blocks to fit.
QImage colourful(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256));
    QPainter painter(&image);
    // Red covers x 10 to 39 and y 10 to 29. The JPEG test samples a pixel inside this block, so
    // moving it means moving that sample too.
    painter.fillRect(10, 10, 30, 20, Qt::red);
    painter.fillRect(50, 30, 30, 20, Qt::blue);
    return image;
}

TEST(Image, FirstFrameWithinMatchesAFullDecodeShrunk) {
    // JPEG photos are reduced while decoding: the result is the same upright picture at the fitted size,
    // for every EXIF orientation.
    const QImage reference = decode_image(odd("exif-orientation-examples/Landscape_1.jpg")).first();
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QImage image = first_frame_within(
            odd("exif-orientation-examples/Landscape_" + std::to_string(orientation) + ".jpg"),
            QSize(600, 600));
        // 1800 x 1200 fitted into a 600 x 600 box shrinks by three, with the longer side deciding.
        EXPECT_EQ(image.size(), QSize(600, 400));
        EXPECT_LT(difference(image, reference), 4.0);
    }

    // Decoding into reused scratch memory gives the same pixels, whether its blocks must grow (a rotated
    // photo decoded whole after a reduced one) or are larger than needed.
    ImageScratch scratch;
    // The order matters: the small first request leaves small blocks, the second has a bound
    // beyond the full 1800 x 1200 and makes them grow, and the last two find more room than they
    // need.
    for (const auto& [orientation, side] : {std::pair{1, 300}, {6, 4000}, {3, 700}, {8, 250}}) {
        SCOPED_TRACE(orientation);
        const QString path =
            odd("exif-orientation-examples/Landscape_" + std::to_string(orientation) + ".jpg");
        const QImage fresh = first_frame_within(path, QSize(side, side));
        // Equality is exact, so bytes left over from an earlier, larger picture would show up
        // here.
        EXPECT_EQ(first_frame_within(path, QSize(side, side), &scratch), fresh);
    }

    test::TempDir dir;
    // A CMYK JPEG, which the reducing decoder does not take, goes the general way.
    const QImage colours = colourful(90, 60);
    // Four ink bytes per pixel and no padding between rows; the pitch of 0 passed to tjCompress2
    // tells it so.
    std::vector<unsigned char> cmyk(size_t(90 * 60 * 4));
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x) {
            const QColor c = colours.pixelColor(x, y).toCmyk();
            unsigned char* px = &cmyk[size_t((y * 90 + x) * 4)];
            px[0] = uchar(255 - c.cyan()), px[1] = uchar(255 - c.magenta()), px[2] = uchar(255 - c.yellow()),
            px[3] = uchar(255 - c.black());  // Adobe CMYK JPEGs store the inks inverted
        }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    // With a null buffer TurboJPEG allocates the output itself. It must be released with tjFree,
    // after the bytes have been copied to the file.
    ASSERT_EQ(tjCompress2(tj, cmyk.data(), 90, 0, 60, TJPF_CMYK, &jpeg, &jpeg_size, TJSAMP_444, 95, 0), 0);
    test::write_bytes(dir / "cmyk.jpg", std::string(reinterpret_cast<char*>(jpeg), jpeg_size));
    tjFree(jpeg);
    tjDestroy(tj);

    struct Case {
        QString path;
        QSize bound, size;
    };
    // The bound is a box, not the expected size: 90 x 60 in a box of 45 x 45 gives 45 x 30,
    // because the aspect ratio is kept.
    const Case cases[] = {
        {path_of(dir / "cmyk.jpg"), QSize(45, 45), QSize(45, 30)},
        {odd("pillow-test-images/transparent.png"), QSize(100, 100), QSize(100, 75)},
        {odd("exif-orientation-examples/Landscape_6.jpg"), QSize(4000, 4000),
         QSize(1800, 1200)},  // never enlarged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QImage image = first_frame_within(c.path, c.bound);
        EXPECT_EQ(image.size(), c.size);
        EXPECT_LT(difference(image, decode_image(c.path).first()), 6.0);
    }

    // Damaged files fail as a full decode does.
    test::write_bytes(dir / "notes.jpg", "these are not pixels\n");
    test::write_bytes(
        dir / "cut.jpg",
        test::read_bytes(testdata("odd_inputs/exif-orientation-examples/Landscape_1.jpg")).substr(0, 600));
    for (const char* name : {"notes.jpg", "cut.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        const QString path = path_of(dir / name);
        // Both calls get the same path, so the two messages, file name included, can be compared
        // word for word.
        EXPECT_EQ(error_of([&] { first_frame_within(path, QSize(100, 100)); }),
                  error_of([&] { decode_image(path); }));
    }
}

TEST(Image, JpegKeepsFullResolutionColour) {
    // 101 pixels of RGB make 303 bytes, padded to 304 per line: the encoder must follow the padding.
    const QImage image = colourful(101, 67);
    // Guards the premise of the test: with a width of 100, a row of 300 bytes would need no
    // padding and a mistake in the row stride would go unnoticed.
    ASSERT_NE(image.bytesPerLine(), image.width() * 3);
    const QByteArray bytes = encode_jpeg(image);

    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, sampling = -1, colorspace = -1;
    ASSERT_EQ(tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  static_cast<unsigned long>(bytes.size()), &width, &height, &sampling,
                                  &colorspace),
              0);
    tjDestroy(handle);
    // 4:4:4 stores colour for each pixel; subsampling would blur the edges of coloured details.
    EXPECT_EQ(sampling, TJSAMP_444);
    EXPECT_EQ(width, 101);
    EXPECT_EQ(height, 67);

    const QImage back = decode_image_bytes(bytes);
    EXPECT_LT(difference(back, image), 2.0);
    // (25, 20) is the middle of the red block, away from its edges, so compression should leave it
    // almost pure red.
    EXPECT_EQ(back.pixelColor(25, 20).red() > 230 && back.pixelColor(25, 20).green() < 25, true);
    // The quality setting is honoured.
    EXPECT_LT(encode_jpeg(image, 40).size(), bytes.size());
}

TEST(Image, SavedFilesReadBack) {
    test::TempDir dir;
    QImage with_alpha(30, 20, QImage::Format_ARGB32);
    // Fully transparent, but with blue as the hidden colour. JPEG has no alpha channel, so the
    // white expected below shows that save_jpeg blends with white and does not let the blue
    // through.
    with_alpha.fill(QColor(0, 0, 255, 0));
    const QImage image = colourful(120, 80);
    save_jpeg(image, path_of(dir / "a.jpg"));
    save_png(image, path_of(dir / "a.png"));
    save_jpeg(with_alpha, path_of(dir / "clear.jpg"));
    EXPECT_LT(difference(decode_image(path_of(dir / "a.jpg"))[0], image), 2.0);
    // PNG is lossless and the source is already RGB888, so the decoded image must be equal, not
    // just close.
    EXPECT_EQ(decode_image(path_of(dir / "a.png"))[0], image);
    EXPECT_EQ(decode_image(path_of(dir / "clear.jpg"))[0].pixelColor(5, 5), QColor(Qt::white));
    // The parent folder does not exist; saving must report that as a FileError and not fail
    // silently.
    EXPECT_THROW(save_png(image, path_of(dir / "no-such-folder" / "a.png")), FileError);
}

}  // namespace
}  // namespace pellory

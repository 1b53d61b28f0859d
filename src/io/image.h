#pragma once

// Image decoding and encoding.
//
// Decoding turns a file (PNG, JPEG, TIFF, GIF, WebP, BMP through Qt; HEIC/HEIF through libheif) into upright
// RGB frames on white: EXIF orientation applied (for HEIF the container's own transforms instead), alpha or a
// transparent colour composited over white, every frame of a multi-frame file in order. Declared sizes above
// MAX_IMAGE_PIXELS are refused before any pixel is decoded. Every failure is a UserError naming the file.
//
// Encoding: JPEG with full-resolution colour (4:4:4) through TurboJPEG, PNG through Qt.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>

namespace pellory {

// The largest image, in pixels (width times height), that we agree to decode.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 100'000'000;

// Most frames (pages) read from one image file. Multi-page TIFF readers seek each page from the first, so a
// file of thousands of pages would take minutes; receipts never come that way.
inline constexpr int MAX_IMAGE_FRAMES = 200;

// Reads the frames of one image file in order, one at a time. Only one decoded frame exists at a time.
//
//   ImageFrames frames(path);
//   QImage frame;
//   while (frames.next(frame)) use(frame);
class ImageFrames {
  public:
    // Opens the file and checks its declared size. Throws UserError when the file cannot be opened, is not
    // an image we can read, is too large, or has more than MAX_IMAGE_FRAMES frames.
    explicit ImageFrames(const QString& path);
    ~ImageFrames();
    ImageFrames(const ImageFrames&) = delete;
    ImageFrames& operator=(const ImageFrames&) = delete;

    // Number of frames the file declares (at least 1).
    int count() const;
    // Decodes the next frame into `frame` (Format_RGB888, upright, on white) and returns true, or returns
    // false after the last one. Throws UserError when a frame is corrupt, truncated or too large.
    bool next(QImage& frame);
    // As next(), but a frame that decodes to opaque 32-bit pixels (JPEG photos do) stays Format_RGB32
    // instead of being copied into RGB888: for callers that only scale and encode it.
    bool next_any_rgb(QImage& frame);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The first frame of an image file, upright on white, shrunk to fit within `bound` keeping its proportions
// (never enlarged; each side rounded to the nearest pixel): Format_RGB32 or Format_RGB888. A JPEG file is
// already reduced while it is decoded (by the smallest of the decoder's n/8 factors that keeps it at least
// the final size), which takes a fraction of the time and memory of a full decode. Throws UserError as
// ImageFrames does.
//
// With `scratch`, a JPEG file is decoded and shrunk in the scratch's memory and the image returned may borrow
// it: it stays valid until the scratch is used again or destroyed.
class ImageScratch;
QImage first_frame_within(const QString& path, QSize bound, ImageScratch* scratch = nullptr);

// Working memory for decoding one image after another. A fresh block of tens of megabytes costs a page fault
// for every 4 KB page on first touch, which on virtual machines is most of a decode's time; a worker that
// keeps one scratch reuses pages already mapped. One thread at a time.
class ImageScratch {
  public:
    // A block of at least `bytes` for the given use (0: decoded, 1: shrunk), kept for the next call.
    uchar* block(int use, size_t bytes);

  private:
    std::unique_ptr<uchar[]> blocks_[2];
    size_t sizes_[2] = {0, 0};
};

// All frames of an image file, in order (at least one). Throws UserError as ImageFrames does.
QList<QImage> decode_image(const QString& path);
// Number of frames of an image file (at least 1). Throws UserError as ImageFrames does.
int image_frame_count(const QString& path);
// The first frame of an encoded image held in memory (any format Qt reads; EXIF orientation applied), as
// Format_RGB888 on white. Throws UserError when it cannot be decoded or is too large; `name` is shown in the
// message.
QImage decode_image_bytes(const QByteArray& data, const QString& name = {});

// Any QImage as Format_RGB888: alpha composited over opaque white, 16-bit and indexed formats converted.
QImage to_rgb(const QImage& image);

// JPEG bytes of the image (converted to RGB first) at `quality` (1 to 100), by default without chroma
// subsampling (4:4:4); Chroma::Half halves the colour resolution both ways (4:2:0), as most JPEG files do.
enum class Chroma { Full, Half };
QByteArray encode_jpeg(const QImage& image, int quality = 95, Chroma chroma = Chroma::Full);
// PNG bytes of the image.
QByteArray encode_png(const QImage& image);
// Writes the encoded image to `path` (the folder must exist). Throws FileError when the file cannot be
// written.
void save_jpeg(const QImage& image, const QString& path, int quality = 95);
void save_png(const QImage& image, const QString& path);

}  // namespace pellory

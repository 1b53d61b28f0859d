/*
 * Decodes image files and in-memory images into upright frames and encodes frames as JPEG or PNG.
 * Impl::open looks at the first bytes and picks libheif or QImageReader; Impl::next then hands out
 * one frame per call, with the pixel bound checked on the declared size where it is known and
 * again after decoding. first_frame_within first tries jpeg_within, which lets TurboJPEG decode at
 * a reduced size, and takes the general path when that returns a null image. With an ImageScratch,
 * the returned image may borrow the scratch's memory, so it must not outlive it or the next call
 * that uses it.
 */
#include "io/image.h"

#include <libheif/heif.h>
#include <turbojpeg.h>

#include <opencv2/imgproc.hpp>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/errors.h"

namespace pellory {

namespace {

// Qt's own allocation guard must let through everything our megapixel bound allows (up to 8 bytes a pixel for
// 16-bit frames); the bound itself is checked on the declared size before decoding.
constexpr int QT_ALLOCATION_LIMIT_MB = 1024;

// Qt holds this limit once for the whole process, so a single call covers later readers;
// Impl::open runs it before making one.
void raise_qt_allocation_limit() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(QT_ALLOCATION_LIMIT_MB); });
}

void init_heif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// The file's name in quotes, or nothing for an image held in memory without a name.
QString quoted(const QString& name) {
    return name.isEmpty() ? QString() : QStringLiteral("“%1”").arg(name);
}

// All failures go through here: a message built around an empty name loses its double space.
[[noreturn]] void fail(const QString& message) {
    throw UserError(message.simplified());
}

// Library messages are placed inside parentheses within our own sentence, so their closing full
// stops go: "Bad data. " becomes "Bad data".
QString trimmed_reason(QString reason) {
    reason = reason.trimmed();
    while (reason.endsWith('.'))
        reason.chop(1);
    return reason;
}

// The 64-bit parameters keep the product from overflowing: 100000 × 100000 is 10,000,000,000,
// beyond a 32-bit int.
void check_size(std::int64_t width, std::int64_t height, const QString& name) {
    // Made into strings so that one arg() call fills all places in a single pass; a file name that
    // itself contains "%2" then stays as it is.
    const QString w = QString::number(width), h = QString::number(height);
    if (width <= 0 || height <= 0)
        fail(QStringLiteral("The image %1 has no pixels (%2 × %3) and cannot be read.")
                 .arg(quoted(name), w, h));
    if (width * height > MAX_IMAGE_PIXELS)
        fail(QStringLiteral(
                 "The image %1 is too large (%2 × %3 pixels); images of up to %4 megapixels can be read.")
                 .arg(quoted(name), w, h, QString::number(MAX_IMAGE_PIXELS / 1'000'000)));
}

// A HEIF file that libheif recognises but does not support counts too, so that the failure message
// comes from libheif and not from Qt's reader. Fewer than 12 bytes cannot hold the file type to be
// tested.
bool looks_like_heif(const QByteArray& head) {
    if (head.size() < 12) return false;
    const auto result = heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()),
                                            static_cast<int>(head.size()));
    return result == heif_filetype_yes_supported || result == heif_filetype_yes_unsupported;
}

// ---- libheif -------------------------------------------------------------------------------------------

struct HeifDeleter {
    // The overloads let one deleter type serve the four kinds of libheif object; the pointer type
    // selects the release function.
    void operator()(heif_context* p) const { heif_context_free(p); }
    void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
    void operator()(heif_image* p) const { heif_image_release(p); }
    void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

// Decodes the primary image of a HEIF file. libheif applies the container's rotation, mirroring and cropping
// boxes; an EXIF orientation tag stored beside them describes the same turn again and is ignored.
class HeifSource {
  public:
    HeifSource(const QString& path, const QByteArray* data, const QString& name) : name_(name) {
        init_heif();
        ctx_.reset(heif_context_alloc());
        if (!ctx_) fail(QStringLiteral("The image %1 could not be read.").arg(quoted(name)));
        heif_error err;
        if (data) {
            // A QByteArray copy shares its data, so this is cheap, and it keeps the bytes alive
            // for the context, which reads them in place.
            data_ = *data;
            err = heif_context_read_from_memory_without_copy(ctx_.get(), data_.constData(),
                                                             static_cast<size_t>(data_.size()), nullptr);
        } else {
            err = heif_context_read_from_file(ctx_.get(), QFile::encodeName(path).constData(), nullptr);
        }
        fail_on(err, "could not be read");
        heif_image_handle* handle = nullptr;
        fail_on(heif_context_get_primary_image_handle(ctx_.get(), &handle), "could not be read");
        // Owned from here on, so a throw from check_size releases the handle. That check runs on
        // the declared size, before memory is spent on decoding.
        handle_.reset(handle);
        check_size(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle), name_);
    }

    QImage decode() {
        const bool alpha = heif_image_handle_has_alpha_channel(handle_.get()) != 0;
        HeifPtr<heif_decoding_options> options(heif_decoding_options_alloc());
        // Frames with more than 8 bits a channel are brought down to 8, which the interleaved RGB
        // and RGBA layouts requested below expect.
        options->convert_hdr_to_8bit = 1;
        heif_image* raw = nullptr;
        fail_on(heif_decode_image(handle_.get(), &raw, heif_colorspace_RGB,
                                  alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                  options.get()),
                "could not be decoded");
        // Takes ownership at once, so that the failures below still release the decoded image.
        HeifPtr<heif_image> image(raw);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
        const int width = heif_image_get_width(raw, heif_channel_interleaved);
        const int height = heif_image_get_height(raw, heif_channel_interleaved);
        if (!plane || width <= 0 || height <= 0)
            fail(QStringLiteral("The image %1 could not be decoded.").arg(quoted(name_)));
        // The decoded size is checked in its own right, as it need not equal the one the handle
        // declared.
        check_size(width, height, name_);
        // The rows are padded: pass the stride, and copy before the heif image is released.
        const QImage view(plane, width, height, stride,
                          alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        // to_rgb makes new pixels on both routes: RGB888 through copy(), RGBA8888 by painting over
        // white. The result therefore does not point into `image`, which is released on return.
        return to_rgb(view);
    }

  private:
    void fail_on(const heif_error& err, const char* what) const {
        if (err.code == heif_error_Ok) return;
        const QString reason = trimmed_reason(QString::fromUtf8(err.message ? err.message : ""));
        fail(QStringLiteral("The image %1 %2%3.")
                 .arg(quoted(name_), QString::fromLatin1(what),
                      reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
    }

    QString name_;
    QByteArray data_;  // must outlive the context when reading from memory
    // Members are destroyed in reverse order: the handle before its context, and the context
    // before the bytes it may read. Keep the declarations in this order.
    HeifPtr<heif_context> ctx_;
    HeifPtr<heif_image_handle> handle_;
};

}  // namespace

// ---- frames --------------------------------------------------------------------------------------------

struct ImageFrames::Impl {
    QString name;
    std::unique_ptr<HeifSource> heif;
    // Declared before `reader`, which holds a plain pointer to it and so must be destroyed first.
    std::unique_ptr<QIODevice> device;
    std::unique_ptr<QImageReader> reader;
    bool tiff = false;
    // Stays 1 for HEIF, where just the primary image is read.
    int count = 1;
    // Frames handed out so far, which is also the zero-based number of the next one; messages add
    // 1 to it.
    int index = 0;

    // A non-null `data` selects memory and `path` is then not used for reading. Sets either `heif`
    // or the pair `device` and `reader`; `name` must be set beforehand, as the failure messages
    // use it.
    void open(const QString& path, const QByteArray* data) {
        raise_qt_allocation_limit();
        QByteArray head;
        if (data) {
            head = data->left(64);
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                fail(QStringLiteral("The image %1 could not be opened (%2).")
                         .arg(quoted(name), trimmed_reason(file.errorString())));
            head = file.read(64);
        }
        if (head.isEmpty()) fail(QStringLiteral("The image %1 is empty.").arg(quoted(name)));
        if (looks_like_heif(head)) {
            heif = std::make_unique<HeifSource>(path, data, name);
            return;
        }
        if (data) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(*data);
            buffer->open(QIODevice::ReadOnly);
            device = std::move(buffer);
        } else {
            auto file = std::make_unique<QFile>(path);
            if (!file->open(QIODevice::ReadOnly))
                fail(QStringLiteral("The image %1 could not be opened (%2).")
                         .arg(quoted(name), trimmed_reason(file->errorString())));
            device = std::move(file);
        }
        reader = std::make_unique<QImageReader>(device.get());
        // The content decides, not the extension, so a PNG file named ".jpg" is still read.
        reader->setDecideFormatFromContent(true);
        // The reader turns the frame upright by its EXIF orientation while decoding. A quarter
        // turn swaps the sides but not their product, so the pixel bound checked beforehand still
        // holds.
        reader->setAutoTransform(true);
        if (!reader->canRead())
            fail(QStringLiteral("The file %1 is not an image that can be read.").arg(quoted(name)));
        tiff = reader->format() == "tiff" || reader->format() == "tif";
        // Qt gives 0 when a format cannot tell its number of images; such a file counts as one
        // frame.
        count = std::max(1, reader->imageCount());
        if (count > MAX_IMAGE_FRAMES)
            fail(QStringLiteral(
                     "The image %1 has %2 pages, more than the %3 Pellory reads from one image. Split "
                     "it into smaller files.")
                     .arg(quoted(name))
                     .arg(count)
                     .arg(MAX_IMAGE_FRAMES));
        check_declared_size();
    }

    void check_declared_size() const {
        const QSize size = reader->size();
        // Some formats only know their size once decoded; Qt's allocation limit and the check after decoding
        // cover those.
        if (size.isValid()) check_size(size.width(), size.height(), name);
    }

    // Returns false just when the frames are used up; a frame that cannot be decoded throws.
    // `index` moves on after success, so a failure leaves it at the page that the message named.
    bool next(QImage& frame, bool any_rgb = false) {
        if (index >= count) return false;
        if (heif) {
            frame = heif->decode();
            ++index;
            return true;
        }
        if (index > 0) {
            // Multi-page TIFF must be moved on explicitly; GIF and WebP move on with each read.
            if (tiff && !reader->jumpToNextImage())
                fail(QStringLiteral("Page %1 of the image %2 could not be found.")
                         .arg(index + 1)
                         .arg(quoted(name)));
            // Pages may differ in size, so each one is checked before it is decoded.
            check_declared_size();
        }
        QImage image;
        if (!reader->read(&image) || image.isNull()) {
            const QString reason = trimmed_reason(reader->errorString());
            const QString where =
                count > 1 ? QStringLiteral("Page %1 of the image %2").arg(index + 1).arg(quoted(name))
                          : QStringLiteral("The image %1").arg(quoted(name));
            fail(QStringLiteral("%1 could not be decoded%2.")
                     .arg(where, reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
        }
        check_size(image.width(), image.height(), name);
        // Callers that accept RGB32 are spared a conversion and a second copy of the pixels; other
        // formats still become RGB888.
        frame = any_rgb && image.format() == QImage::Format_RGB32 ? image : to_rgb(image);
        ++index;
        return true;
    }
};

// Opens the file and checks its first frame's declared size, but decodes no pixels. Messages show
// just the file name, without its folders.
ImageFrames::ImageFrames(const QString& path) : impl_(std::make_unique<Impl>()) {
    impl_->name = QFileInfo(path).fileName();
    impl_->open(path, nullptr);
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
ImageFrames::~ImageFrames() = default;

int ImageFrames::count() const {
    return impl_->count;
}

bool ImageFrames::next(QImage& frame) {
    return impl_->next(frame);
}

bool ImageFrames::next_any_rgb(QImage& frame) {
    return impl_->next(frame, true);
}

namespace {

// The size that fits within `bound` keeping the proportions of `size`, never larger than `size`.
QSize fitted_size(QSize size, QSize bound) {
    // A 4000 × 3000 image in a bound of 1000 × 1000 gives min(1, 0.25, 0.333) = 0.25, hence 1000 ×
    // 750. Neither side of `size` may be 0.
    const double scale =
        std::min({1.0, double(bound.width()) / size.width(), double(bound.height()) / size.height()});
    if (scale >= 1.0) return size;
    // The lower clamp keeps very thin images alive: 5000 × 2 in 1000 × 1000 has scale 0.2, and its
    // height of 0.4 rounds to 0 but becomes 1.
    return {std::clamp(int(std::lround(size.width() * scale)), 1, bound.width()),
            std::clamp(int(std::lround(size.height() * scale)), 1, bound.height())};
}

// Applies an EXIF orientation as Qt's reader does: mirror and flip first, then the quarter turn.
QImage oriented(QImage image, QImageIOHandler::Transformations how) {
    if (how == QImageIOHandler::TransformationNone) return image;
    // Rotate270 has the mirror, flip and Rotate90 bits all set, a half turn plus a quarter turn;
    // one rotation gives the same picture in a single step.
    if (how == QImageIOHandler::TransformationRotate270) return image.transformed(QTransform().rotate(270));
    image = std::move(image).mirrored(how & QImageIOHandler::TransformationMirror,
                                      how & QImageIOHandler::TransformationFlip);
    if (how & QImageIOHandler::TransformationRotate90) image = image.transformed(QTransform().rotate(90));
    return image;
}

struct TjHandle {
    tjhandle handle = tjInitDecompress();
    ~TjHandle() {
        if (handle) tjDestroy(handle);
    }
};

// A JPEG file decoded at a reduced size and fitted within `bound` (upright), or a null image when the file
// is not a JPEG that TurboJPEG reads into RGB (CMYK, damaged...): the caller then takes the general path,
// which also gives the proper message for a damaged file.
QImage jpeg_within(const QString& path, QSize bound, ImageScratch* scratch) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Peeking leaves the position at the start, so readAll below still returns the whole file.
    const QByteArray head = file.peek(3);
    if (head.size() < 3 || uchar(head[0]) != 0xFF || uchar(head[1]) != 0xD8 || uchar(head[2]) != 0xFF)
        return {};
    const QByteArray bytes = file.readAll();
    TjHandle tj;
    if (!tj.handle) return {};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.handle, data, size, &width, &height, &subsampling, &colorspace) != 0)
        return {};
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK || width <= 0 || height <= 0) return {};
    // This throws instead of returning a null image: the general path would refuse the same size,
    // so there is nothing to gain from trying it.
    check_size(width, height, QFileInfo(path).fileName());

    // Used just for the EXIF orientation; TurboJPEG decodes the pixels as stored and does not turn
    // them.
    QImageReader reader(path, "jpeg");
    const QImageIOHandler::Transformations how = reader.transformation();
    // The Rotate90 bit is part of each orientation that swaps width and height, Rotate270 and the
    // mirrored quarter turns included.
    const bool turned = how & QImageIOHandler::TransformationRotate90;
    const QSize stored(width, height);
    const QSize upright = turned ? stored.transposed() : stored;
    // The bound applies to the upright picture, while decoding and shrinking work on the stored
    // one. Stored as 4000 × 3000 with a quarter turn and a bound of 1000 × 1000, the upright 3000
    // × 4000 fits as 750 × 1000, so the stored target is 1000 × 750.
    const QSize target_upright = fitted_size(upright, bound);
    const QSize target = turned ? target_upright.transposed() : target_upright;

    // The smallest decoder scale that keeps both sides at least the target's.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    // Full size is the starting point and remains when no factor fits. For 4000 × 3000 and a
    // target of 1600 × 1200, a factor of 1/2 gives 2000 × 1500 and qualifies, while 1/4 gives 1000
    // × 750 and is too small. Never going below the target means the later resize only shrinks.
    QSize decoded = stored;
    for (int i = 0; i < count && factors; ++i) {
        const QSize scaled(TJSCALED(width, factors[i]), TJSCALED(height, factors[i]));
        if (factors[i].num <= factors[i].denom && scaled.width() >= target.width() &&
            scaled.height() >= target.height() &&
            scaled.width() * qint64(scaled.height()) < decoded.width() * qint64(decoded.height()))
            decoded = scaled;
    }
    // A 32-bit image of the given size, in the scratch's block for `use` when there is a scratch.
    auto canvas = [scratch](QSize dims, int use) {
        if (!scratch) return QImage(dims, QImage::Format_RGB32);
        // Rows of 4-byte pixels without padding keep the 32-bit alignment that QImage asks of
        // borrowed memory.
        const qsizetype line = qsizetype(dims.width()) * 4;
        // This QImage only borrows the block; the scratch keeps ownership.
        return QImage(scratch->block(use, size_t(line) * size_t(dims.height())), dims.width(), dims.height(),
                      line, QImage::Format_RGB32);
    };
    // The decoded picture uses block 0 and the shrunk one block 1, because the resize reads the
    // first while it writes the second.
    QImage image = canvas(decoded, 0);
    if (image.isNull()) return {};
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // RGB32 is one 32-bit number per pixel with blue in its lowest byte, so the order of bytes in
    // memory depends on the machine.
    const int layout = TJPF_BGRX;
#else
    const int layout = TJPF_XRGB;
#endif
    // A failure here returns a null image, which sends the caller to the general path.
    if (tjDecompress2(tj.handle, data, size, image.bits(), decoded.width(), int(image.bytesPerLine()),
                      decoded.height(), layout, TJFLAG_ACCURATEDCT) != 0)
        return {};
    if (image.size() != target) {
        QImage shrunk = canvas(target, 1);
        if (shrunk.isNull()) return {};
        // Both matrices wrap the images' own memory. `to` already has the requested size and type,
        // so cv::resize writes straight into `shrunk` without allocating.
        const cv::Mat from(image.height(), image.width(), CV_8UC4, image.bits(),
                           size_t(image.bytesPerLine()));
        cv::Mat to(shrunk.height(), shrunk.width(), CV_8UC4, shrunk.bits(), size_t(shrunk.bytesPerLine()));
        // Interpolating is enough while the shrink is at most half (always so after the decoder's
        // reduction but for extreme shapes); averaging over each target pixel's area beyond that.
        const bool far = target.width() * 2 < image.width() || target.height() * 2 < image.height();
        cv::resize(from, to, to.size(), 0, 0, far ? cv::INTER_AREA : cv::INTER_LINEAR);
        image = std::move(shrunk);
    }
    // Without a turn this is the same image, possibly still in the scratch's memory, so a caller
    // with a scratch must finish with it or copy it before the next call.
    return oriented(std::move(image), how);
}

}  // namespace

// Blocks are kept and reused while large enough: one of 12 MB also serves a later request for 3
// MB. The contents are whatever was left there, so the caller must write each pixel. A larger
// request for the same `use` invalidates the earlier pointer.
uchar* ImageScratch::block(int use, size_t bytes) {
    if (sizes_[use] < bytes) {
        blocks_[use].reset();  // release the smaller block before taking the larger one
        blocks_[use] = std::make_unique_for_overwrite<uchar[]>(bytes);
        sizes_[use] = bytes;
    }
    return blocks_[use].get();
}

QImage first_frame_within(const QString& path, QSize bound, ImageScratch* scratch) {
    QImage image = jpeg_within(path, bound, scratch);
    if (!image.isNull()) return image;
    ImageFrames frames(path);
    if (!frames.next_any_rgb(image))
        throw UserError(QStringLiteral("%1 holds no image.").arg(QFileInfo(path).fileName()));
    const QSize target = fitted_size(image.size(), bound);
    // `target` already has the right proportions; ignoring the aspect ratio here stops Qt from
    // working them out again and rounding to another size.
    if (target != image.size()) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Holds all frames decoded at once; ImageFrames is the way to go through a long file frame by
// frame.
QList<QImage> decode_image(const QString& path) {
    ImageFrames frames(path);
    QList<QImage> out;
    QImage frame;
    while (frames.next(frame))
        out.append(frame);
    return out;
}

// Opens the file and asks its reader without decoding a frame. It throws for a file that cannot be
// opened as an image, just as decoding would.
int image_frame_count(const QString& path) {
    return ImageFrames(path).count();
}

// Uses Impl directly because the path constructor would open a file. `name` serves the messages
// and may be empty.
QImage decode_image_bytes(const QByteArray& data, const QString& name) {
    ImageFrames::Impl impl;
    impl.name = name;
    impl.open(QString(), &data);
    QImage frame;
    // The count is at least 1, so this first call either fills `frame` or throws, and its result
    // needs no test.
    impl.next(frame);
    return frame;
}

// ---- conversion and encoding ---------------------------------------------------------------------------

QImage to_rgb(const QImage& image) {
    if (image.isNull()) return {};
    if (image.format() == QImage::Format_RGB888) return image.copy();  // detach from any borrowed buffer
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB888);
    // Transparency is painted over white. Merely dropping the alpha channel would bring out the
    // colour stored under transparent pixels, often black; this way a fully transparent pixel
    // turns white, and black at half opacity turns mid-grey.
    QImage canvas(image.size(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        // The inner block ends the painter before the canvas is converted.
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, image);
    }
    return canvas.convertToFormat(QImage::Format_RGB888);
}

QByteArray encode_jpeg(const QImage& image, int quality, Chroma chroma) {
    if (image.isNull()) throw UserError("An empty image cannot be saved.");
    // 32-bit pixels without alpha are encoded as they are (no copy); anything else goes through RGB.
    const bool native = image.format() == QImage::Format_RGB32;
    // RGB32 and RGB888 images are shared here, not copied. An image with alpha goes through to_rgb
    // and is saved over white, since JPEG stores no transparency.
    const QImage rgb = native || image.format() == QImage::Format_RGB888 ? image : to_rgb(image);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const int layout = native ? TJPF_BGRX : TJPF_RGB;
#else
    const int layout = native ? TJPF_XRGB : TJPF_RGB;
#endif
    tjhandle handle = tjInitCompress();
    if (!handle) throw UserError("The JPEG encoder could not be started.");
    // A null buffer of size 0 makes TurboJPEG allocate the output itself, which is why tjFree has
    // to release it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Quality is brought into the range TurboJPEG accepts, so 0 becomes 1 and 150 becomes 100.
    // Chroma::Full keeps colour at full resolution; otherwise 4:2:0 halves it in both directions.
    const int status =
        tjCompress2(handle, rgb.constBits(), rgb.width(), static_cast<int>(rgb.bytesPerLine()), rgb.height(),
                    layout, &buffer, &size, chroma == Chroma::Full ? TJSAMP_444 : TJSAMP_420,
                    std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
    QByteArray out;
    QString reason;
    if (status == 0)
        out = QByteArray(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    else
        reason = QString::fromUtf8(tjGetErrorStr2(handle));
    // By now the bytes or the error text have been copied. The text belongs to the handle and must
    // be fetched before tjDestroy, and the throw waits until both are released.
    tjFree(buffer);
    tjDestroy(handle);
    if (status != 0)
        throw UserError(
            QStringLiteral("The image could not be encoded as JPEG (%1).").arg(trimmed_reason(reason)));
    return out;
}

// The image is not passed through to_rgb, so transparency is kept, unlike in encode_jpeg.
QByteArray encode_png(const QImage& image) {
    if (image.isNull()) throw UserError("An empty image cannot be saved.");
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw UserError("The image could not be encoded as PNG.");
    return out;
}

namespace {

void write_file(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and puts it in place of `path` on commit. When opening,
    // writing or committing fails, the earlier file at `path` stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileError(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

}  // namespace

// Encoding finishes before the file is opened, so an image that cannot be encoded leaves the
// target untouched; save_png works the same way.
void save_jpeg(const QImage& image, const QString& path, int quality) {
    write_file(path, encode_jpeg(image, quality));
}

void save_png(const QImage& image, const QString& path) {
    write_file(path, encode_png(image));
}

}  // namespace pellory

/*
 * Opens PDF files through the pdfr_ functions and turns their results into Qt and standard types.
 * A document hands out pages, and a page hands out renderings, images and its text layer. Each
 * page shares ownership of the open document, so it may outlive the PdfDocument it came from,
 * while text pages and images hold copies that need neither. Status codes other than PDFR_OK
 * become exceptions, and local guards give the library's arrays back after copying, also when an
 * exception cuts the copying short.
 */
#include "io/pdf.h"

#include <QFile>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <unordered_map>

#include "core/errors.h"
#include "io/pdf_mupdf.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pellory {

namespace {

constexpr size_t kErrorSize = 512;

const char* const kOpenFailed = "This PDF could not be opened. It may be damaged or not a PDF file.";
const char* const kPassword =
    "This PDF is protected by a password. Save a copy without the password and add that instead.";
const char* const kNoPages = "This PDF has no pages.";

// Indexes count from 0 but the message counts from 1: index 0 is reported as "Page 1".
QString page_failure(int index) {
    return QString("Page %1 of this PDF could not be read. It may be damaged.").arg(index + 1);
}

QString page_too_large(int index) {
    return QString("Page %1 of this PDF is too large to show.").arg(index + 1);
}

// An RGB image of `w` by `h` pixels to render a page into, or a null image when there is no memory for it.
// A page at reading resolution is some 14 MB that the renderer fills at once. Where the system offers large
// pages on request, the buffer is aligned and marked for them, so that filling it costs a few page faults
// instead of thousands (on virtual machines each fault is dear).
QImage page_image(int w, int h) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kLargePage = size_t{2} << 20;
    // Rounds the row up to a multiple of 4 bytes: a width of 1001 needs 3003 bytes and gets 3004.
    const qsizetype stride = (static_cast<qsizetype>(w) * 3 + 3) & ~qsizetype{3};  // QImage's 32-bit rows
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h);
    // Smaller buffers, and sizes of zero or less, go to QImage's own allocation below; for the
    // latter it gives a null image, which render() checks for.
    if (w > 0 && h > 0 && bytes >= kLargePage) {
        void* memory = nullptr;
        if (posix_memalign(&memory, kLargePage, bytes) != 0) return {};
        madvise(memory, bytes, MADV_HUGEPAGE);  // advice only: without large pages the buffer works as well
        // The cleanup function frees the block when the last QImage sharing it is gone, so the
        // image can safely leave this function.
        QImage image(
            static_cast<uchar*>(memory), w, h, stride, QImage::Format_RGB888, [](void* p) { std::free(p); },
            memory);
        // A null image has not taken over the block, so its cleanup function will not run.
        if (image.isNull()) std::free(memory);
        return image;
    }
#endif
    return QImage(w, h, QImage::Format_RGB888);
}

PdfBox to_box(const pdfr_rect& r) {
    return PdfBox{r.x0, r.y0, r.x1, r.y1};
}

// Characters without a Unicode value (0) count as blank, so they never widen a line's box.
bool is_space(char32_t c) {
    return c == 0 || QChar::isSpace(c);
}

PdfBox unite(const PdfBox& a, const PdfBox& b) {
    return PdfBox{std::min(a.left, b.left), std::min(a.bottom, b.bottom), std::max(a.right, b.right),
                  std::max(a.top, b.top)};
}

// Finds the drawn glyph behind each text-layer character by its Unicode value and origin, so characters get
// the glyph's own tight box instead of the line's ascent-to-descent box.
class GlyphIndex {
  public:
    // Stores positions in the glyph array, not copies, so `t` must outlive the index. Glyphs
    // without a box are left out: a character that would match one falls back to the text layer's
    // box.
    explicit GlyphIndex(const pdfr_text& t) : text_(t) {
        for (int i = 0; i < t.nglyphs; ++i) {
            const pdfr_glyph& g = t.glyphs[i];
            if (g.has_box) cells_.emplace(key(g.ucs, cell(g.ox), cell(g.oy)), i);
        }
    }

    // Returns the nearest glyph with the same Unicode value less than kTolerance away, or null.
    // Two origins that close may still fall into adjacent cells, hence the search of all nine: x =
    // 10.2 lies in cell 20 and x = 10.3 in cell 21, though they are only 0.1 apart.
    const pdfr_glyph* find(int ucs, float x, float y) const {
        const pdfr_glyph* best = nullptr;
        double best_d = kTolerance;
        const long cx = cell(x), cy = cell(y);
        for (long dx = -1; dx <= 1; ++dx)
            for (long dy = -1; dy <= 1; ++dy) {
                auto [lo, hi] = cells_.equal_range(key(ucs, cx + dx, cy + dy));
                for (auto it = lo; it != hi; ++it) {
                    const pdfr_glyph& g = text_.glyphs[it->second];
                    // The true distance decides, since a cell reaches further than the tolerance
                    // and cells very far apart can share a key.
                    const double d = std::hypot(g.ox - x, g.oy - y);
                    if (d < best_d) {
                        best_d = d;
                        best = &g;
                    }
                }
            }
        return best;
    }

  private:
    static constexpr double kTolerance = 0.25;
    // Cells are half a unit wide, twice kTolerance, so a match is at most one cell away in each
    // direction. A larger tolerance would need wider cells or a wider search.
    static long cell(float v) { return std::lround(v * 2.0); }
    // Packs the value above bit 40 and each cell number into 20 bits. Negative cells keep their
    // low bits (-1 becomes 0xFFFFF), and numbers repeat after 2^20 cells.
    static uint64_t key(int ucs, long x, long y) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(ucs)) << 40) ^
               (static_cast<uint64_t>(x & 0xFFFFF) << 20) ^ static_cast<uint64_t>(y & 0xFFFFF);
    }
    const pdfr_text& text_;
    std::unordered_multimap<uint64_t, int> cells_;
};

}  // namespace

// ---- document ----

struct PdfDocument::Impl {
    pdfr_doc* doc = nullptr;
    // Runs when the last owner lets go, be it the PdfDocument or one of its pages.
    ~Impl() { pdfr_close(doc); }
};

PdfDocument::PdfDocument(const QString& path) {
    {
        // Opening the file with Qt first lets a missing or unreadable file be reported with the
        // system's reason instead of kOpenFailed. The inner scope closes it again before the
        // library opens it.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) throw FileError(path + ": " + probe.errorString());
    }
    auto impl = std::make_shared<Impl>();
    char err[kErrorSize] = {0};
    const QByteArray native = QFile::encodeName(path);
    switch (pdfr_open(native.constData(), &impl->doc, err, sizeof err)) {
        case PDFR_OK:
            break;
        case PDFR_PASSWORD:
            throw UserError(kPassword);
        case PDFR_NO_PAGES:
            throw UserError(kNoPages);
        default:
            throw UserError(kOpenFailed);
    }
    d = std::move(impl);
}

// A moved-from document has an empty `d` and may only be assigned to or destroyed, as the other
// methods use `d` unchecked.
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const {
    return pdfr_page_count(d->doc);
}

std::vector<PdfAttachment> PdfDocument::attachments(std::size_t max_bytes, int max_files) const {
    pdfr_file* raw = nullptr;
    int count = 0;
    char err[kErrorSize] = {0};
    if (pdfr_embedded_files(d->doc, max_bytes, max_files, &raw, &count, err, sizeof err) != PDFR_OK)
        throw UserError(QStringLiteral("Reading the embedded files: ") + QString::fromUtf8(err));
    struct Release {
        pdfr_file* files;
        int count;
        ~Release() { pdfr_free_files(files, count); }
    } release{raw, count};
    std::vector<PdfAttachment> result;
    result.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        PdfAttachment file;
        file.name = QString::fromUtf8(raw[i].name);
        file.too_large = raw[i].too_large != 0;
        // Copies by length, so zero bytes inside the file survive. Without data, `bytes` stays
        // empty.
        if (raw[i].data) file.bytes.assign(reinterpret_cast<const char*>(raw[i].data), raw[i].size);
        result.push_back(std::move(file));
    }
    return result;
}

// ---- page ----

struct PdfPage::Impl {
    // Keeps the document open while the page exists. The destructor's body runs before this member
    // is released, so the page is always dropped from a document that is still open.
    std::shared_ptr<PdfDocument::Impl> doc;
    pdfr_page* page = nullptr;
    int index = 0;
    ~Impl() {
        if (page) pdfr_drop_page(doc->doc, page);
    }
};

PdfPage PdfDocument::page(int index) const {
    // A wrong index is a mistake of the caller, not of the file, hence no UserError.
    if (index < 0 || index >= page_count()) throw std::out_of_range("PDF page index out of range");
    auto impl = std::make_unique<PdfPage::Impl>();
    impl->doc = d;
    impl->index = index;
    char err[kErrorSize] = {0};
    if (pdfr_load_page(d->doc, index, &impl->page, err, sizeof err) != PDFR_OK)
        throw UserError(page_failure(index));
    return PdfPage(std::move(impl));
}

PdfPage::PdfPage(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
// Defaulted here because unique_ptr can only delete Impl where its definition is complete.
PdfPage::PdfPage(PdfPage&&) noexcept = default;
PdfPage& PdfPage::operator=(PdfPage&&) noexcept = default;
PdfPage::~PdfPage() = default;

int PdfPage::index() const {
    return d->index;
}

PdfBox PdfPage::box() const {
    return to_box(pdfr_page_box(d->page));
}

int PdfPage::rotation() const {
    return pdfr_page_rotation(d->page);
}

QImage PdfPage::render(double scale) const {
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(scale > 0) || !std::isfinite(scale)) throw std::invalid_argument("render scale must be positive");
    char err[kErrorSize] = {0};
    int w = 0, h = 0;
    // The size query and the rendering get the same rounded float, so both work from one scale.
    const float s = static_cast<float>(scale);
    switch (pdfr_render_size(d->doc->doc, d->page, s, &w, &h, err, sizeof err)) {
        case PDFR_OK:
            break;
        case PDFR_TOO_LARGE:
            throw UserError(page_too_large(d->index));
        default:
            throw UserError(page_failure(d->index));
    }
    QImage image = page_image(w, h);
    // Running out of memory is reported as a page that is too large.
    if (image.isNull()) throw UserError(page_too_large(d->index));
    if (pdfr_render(d->doc->doc, d->page, s, image.bits(), w, h, static_cast<int>(image.bytesPerLine()), err,
                    sizeof err) != PDFR_OK)
        throw UserError(page_failure(d->index));
    return image;
}

// ---- text ----

struct PdfTextPage::Impl {
    QString text;
    std::vector<PdfChar> chars;
    std::vector<PdfTextLine> lines;
};

PdfTextPage::PdfTextPage(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
PdfTextPage::PdfTextPage(PdfTextPage&&) noexcept = default;
PdfTextPage& PdfTextPage::operator=(PdfTextPage&&) noexcept = default;
PdfTextPage::~PdfTextPage() = default;

QString PdfTextPage::text() const {
    return d->text;
}
// The reference is valid only as long as the text page's data; lines() returns a copy instead.
const std::vector<PdfChar>& PdfTextPage::chars() const {
    return d->chars;
}
std::vector<PdfTextLine> PdfTextPage::lines() const {
    return d->lines;
}

PdfTextPage PdfPage::text_page() const {
    pdfr_text raw;
    char err[kErrorSize] = {0};
    const int rc = pdfr_extract_text(d->doc->doc, d->page, &raw, err, sizeof err);
    // Set up before `rc` is checked, so the release also runs after a failed extraction and `raw`
    // must be fit for it then.
    struct Release {
        pdfr_text* t;
        ~Release() { pdfr_free_text(t); }
    } release{&raw};
    if (rc != PDFR_OK) throw UserError(page_failure(d->index));

    auto impl = std::make_unique<PdfTextPage::Impl>();
    impl->text = QString::fromUtf8(raw.text);
    // Leaves room for one line break per line besides the characters.
    impl->chars.reserve(static_cast<size_t>(raw.nchars + raw.nlines));
    impl->lines.resize(static_cast<size_t>(raw.nlines));
    // Marks lines whose box has been started. Uniting with a default box, all zeros, would stretch
    // a line at x 100 to 200 back to x 0.
    std::vector<bool> line_has_box(static_cast<size_t>(raw.nlines), false);

    const GlyphIndex glyphs(raw);
    constexpr double two_pi = 2 * std::numbers::pi;
    int previous_line = -1;
    for (int i = 0; i < raw.nchars; ++i) {
        const pdfr_char& rc_char = raw.chars[i];
        PdfChar c;
        c.unicode = rc_char.c > 0 ? static_cast<char32_t>(rc_char.c) : 0;
        // The text layer measures directions counter-clockwise; characters report them clockwise.
        double angle = -rc_char.direction;
        // Upward text with direction π/2 becomes -π/2 and then 3π/2. One turn is added at most, so
        // directions must not exceed 2π.
        if (angle < 0) angle += two_pi;
        // Also catches a tiny negative angle that rounds to exactly 2π when the turn is added,
        // which would break the promised range.
        if (angle >= two_pi) angle -= two_pi;
        c.angle = angle;
        const pdfr_glyph* g = glyphs.find(rc_char.c, rc_char.ox, rc_char.oy);
        c.box = to_box(g ? g->box : rc_char.box);

        if (previous_line >= 0 && rc_char.line != previous_line) {
            // Line ends are characters of the layer too, as in the text they end a word.
            PdfChar end;
            end.unicode = U'\n';
            end.angle = impl->chars.empty() ? 0 : impl->chars.back().angle;
            impl->chars.push_back(end);
        }
        previous_line = rc_char.line;
        impl->chars.push_back(c);

        // A character whose line number is out of range stays in `chars` but joins no line.
        if (rc_char.line >= 0 && rc_char.line < raw.nlines) {
            PdfTextLine& line = impl->lines[static_cast<size_t>(rc_char.line)];
            const auto n = static_cast<size_t>(rc_char.line);
            // A character beyond U+FFFF takes two QChars, so positions in the line's text need not
            // match positions in `chars`.
            line.text.append(QString::fromUcs4(&c.unicode, 1));
            // Blanks belong to the text but not to the box, which therefore ends at the last
            // visible character.
            if (!is_space(c.unicode)) {
                line.box = line_has_box[n] ? unite(line.box, c.box) : c.box;
                line_has_box[n] = true;
            }
        }
    }
    // Lines without visible characters are of no use to anyone.
    std::vector<PdfTextLine> kept;
    // Dropping lines shifts the later ones, so from here on an index into `lines` is no longer the
    // library's line number. Their characters remain in `chars`.
    for (size_t n = 0; n < impl->lines.size(); ++n)
        if (line_has_box[n]) kept.push_back(std::move(impl->lines[n]));
    impl->lines = std::move(kept);
    return PdfTextPage(std::move(impl));
}

QString PdfPage::text() const {
    // Extracts the whole layer on each call; a caller that also needs characters or lines should
    // keep one text_page().
    return text_page().text();
}

// ---- images ----

std::vector<PdfImage> PdfPage::images() const {
    pdfr_images* raw = nullptr;
    char err[kErrorSize] = {0};
    if (pdfr_collect_images(d->doc->doc, d->page, &raw, err, sizeof err) != PDFR_OK)
        throw UserError(page_failure(d->index));
    struct Release {
        pdfr_doc* doc;
        pdfr_images* images;
        ~Release() { pdfr_free_images(doc, images); }
    } release{d->doc->doc, raw};

    std::vector<PdfImage> out;
    const int n = pdfr_image_count(raw);
    out.reserve(static_cast<size_t>(n));
    // One image that fails ends the whole call with an exception; no partial list is returned.
    for (int i = 0; i < n; ++i) {
        const pdfr_image_info info = pdfr_image_at(raw, i);
        PdfImage item;
        item.bounds = to_box(info.bounds);
        // Checked before the QImage is made, as an empty size would give a null image and be
        // misreported as too large.
        if (info.w <= 0 || info.h <= 0) throw UserError(page_failure(d->index));
        item.image = QImage(info.w, info.h, QImage::Format_RGB888);
        if (item.image.isNull()) throw UserError(page_too_large(d->index));
        // Decodes straight into the QImage's memory, with its row length passed along because rows
        // may be padded.
        switch (pdfr_decode_image(d->doc->doc, raw, i, item.image.bits(),
                                  static_cast<int>(item.image.bytesPerLine()), err, sizeof err)) {
            case PDFR_OK:
                break;
            case PDFR_TOO_LARGE:
                throw UserError(page_too_large(d->index));
            default:
                throw UserError(page_failure(d->index));
        }
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace pellory

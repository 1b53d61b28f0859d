/*
 * Writes PDF pages through cairo and turns coordinates counted from the bottom of the page into
 * cairo's, which count from the top. Fonts sit in one mutex-guarded table shared by the process,
 * so a font has to be registered before a writer can select it. A writer owns one surface and one
 * context, and the font and colour set on the context stay in force for the drawing that follows.
 * Errors in drawing calls stay recorded in cairo's objects until finish() checks them.
 */
#include "io/pdf_writer.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <turbojpeg.h>

#include <QFile>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/errors.h"

namespace pellory {

namespace {

// Fonts live for the whole process: cairo keeps using their faces while any document is open.
struct FontRegistry {
    std::mutex mutex;
    FT_Library library = nullptr;
    std::map<QString, cairo_font_face_t*> faces;
};

FontRegistry& fonts() {
    static FontRegistry registry;
    return registry;
}

const cairo_user_data_key_t FT_FACE_KEY{};

// cairo calls this once the last reference to the font face is gone, so the FreeType face outlives
// its use.
void release_ft_face(void* face) {
    FT_Done_Face(static_cast<FT_Face>(face));
}

// The pointer stays usable after the lock is released, because entries are neither erased nor
// replaced and the map holds a reference to each face.
cairo_font_face_t* find_face(const QString& name) {
    FontRegistry& r = fonts();
    std::lock_guard lock(r.mutex);
    auto it = r.faces.find(name);
    return it == r.faces.end() ? nullptr : it->second;
}

void check(cairo_status_t status, const QString& path) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw FileError(QString("Could not write %1: %2").arg(path, cairo_status_to_string(status)));
}

}  // namespace

bool font_registered(const QString& name) {
    return find_face(name) != nullptr;
}

// The lock is held during loading, so two threads cannot both load the same name. The map changes
// only in the last step, so a failed load leaves the name free for another try.
void register_font_file(const QString& name, const QString& path) {
    FontRegistry& r = fonts();
    std::lock_guard lock(r.mutex);
    if (r.faces.count(name)) return;
    if (!r.library && FT_Init_FreeType(&r.library) != 0) throw FileError("The font library could not start.");
    FT_Face face = nullptr;
    const QByteArray local = QFile::encodeName(path);
    if (FT_New_Face(r.library, local.constData(), 0, &face) != 0)
        throw FileError(QString("Could not load the font %1.").arg(path));
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    // Once this succeeds the cairo face owns the FreeType face. On failure nothing is attached
    // yet, so both are released by hand.
    if (cairo_font_face_set_user_data(cf, &FT_FACE_KEY, face, release_ft_face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cf);
        FT_Done_Face(face);
        throw FileError(QString("Could not load the font %1.").arg(path));
    }
    r.faces[name] = cf;
}

struct PdfWriter::Impl {
    QString path;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    bool finished = false;
};

PdfWriter::PdfWriter(const QString& path, double width, double height)
    : impl_(std::make_unique<Impl>()), width_(width), height_(height) {
    impl_->path = path;
    const QByteArray local = QFile::encodeName(path);
    impl_->surface = cairo_pdf_surface_create(local.constData(), width, height);
    check(cairo_surface_status(impl_->surface), path);
    impl_->cr = cairo_create(impl_->surface);
    check(cairo_status(impl_->cr), path);
}

PdfWriter::~PdfWriter() {
    if (impl_->cr) cairo_destroy(impl_->cr);
    if (impl_->surface) cairo_surface_destroy(impl_->surface);
}

void PdfWriter::set_metadata(const QString& title, const QString& author) {
    cairo_pdf_surface_set_metadata(impl_->surface, CAIRO_PDF_METADATA_TITLE, title.toUtf8().constData());
    cairo_pdf_surface_set_metadata(impl_->surface, CAIRO_PDF_METADATA_AUTHOR, author.toUtf8().constData());
}

void PdfWriter::set_font(const QString& name, double size) {
    cairo_font_face_t* face = find_face(name);
    if (!face) throw std::invalid_argument("font not registered: " + name.toStdString());
    cairo_set_font_face(impl_->cr, face);
    cairo_set_font_size(impl_->cr, size);
}

void PdfWriter::set_color(const QColor& color) {
    cairo_set_source_rgb(impl_->cr, color.redF(), color.greenF(), color.blueF());
}

void PdfWriter::draw_text(double x, double y, const QString& text) {
    cairo_move_to(impl_->cr, x, height_ - y);
    cairo_show_text(impl_->cr, text.toUtf8().constData());
}

void PdfWriter::draw_text_right(double x, double y, const QString& text) {
    draw_text(x - text_width(text), y, text);
}

double PdfWriter::text_width(const QString& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(impl_->cr, text.toUtf8().constData(), &extents);
    return extents.x_advance;
}

void PdfWriter::line(double x0, double y0, double x1, double y1, double line_width) {
    cairo_set_line_width(impl_->cr, line_width);
    cairo_move_to(impl_->cr, x0, height_ - y0);
    cairo_line_to(impl_->cr, x1, height_ - y1);
    cairo_stroke(impl_->cr);
}

void PdfWriter::fill_rect(double x, double y, double w, double h) {
    // cairo wants the top edge: with a page height of 800, y = 100 and h = 50 the rectangle runs
    // from 650 to 700.
    cairo_rectangle(impl_->cr, x, height_ - y - h, w, h);
    cairo_fill(impl_->cr);
}

void PdfWriter::draw_jpeg(const QByteArray& jpeg, double x, double y, double w, double h) {
    int px_w = 0, px_h = 0, subsampling = 0, colorspace = 0;
    tjhandle tj = tjInitDecompress();
    const int bad =
        tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                            static_cast<unsigned long>(jpeg.size()), &px_w, &px_h, &subsampling, &colorspace);
    tjDestroy(tj);
    if (bad || px_w <= 0 || px_h <= 0) throw UserError("An image could not be placed in the PDF.");

    // cairo embeds the attached JPEG bytes as they are; the surface only gives the image its pixel size. It
    // is an empty recording surface, not an image surface: cairo keeps a copy-on-write snapshot of every
    // source it draws, and releasing an image surface then copies all of its (never used) pixels, about
    // 30 MB for a large photo, on the one thread that writes the document.
    const cairo_rectangle_t extents{0, 0, double(px_w), double(px_h)};
    cairo_surface_t* image = cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extents);
    check(cairo_surface_status(image), impl_->path);
    auto* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(jpeg.size())));
    memcpy(copy, jpeg.constData(), static_cast<size_t>(jpeg.size()));
    // cairo keeps this pointer instead of copying the bytes and calls free on it later, so the
    // data must not belong to the caller's array.
    cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, copy, static_cast<unsigned long>(jpeg.size()),
                                free, copy);
    // Pixel units are scaled to the target rectangle, so 2000 pixels across 500 points give a
    // factor of 0.25. Without the save and restore, later text would inherit this scale and the
    // image as its colour.
    cairo_save(impl_->cr);
    cairo_translate(impl_->cr, x, height_ - y - h);
    cairo_scale(impl_->cr, w / px_w, h / px_h);
    cairo_set_source_surface(impl_->cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(impl_->cr), CAIRO_FILTER_GOOD);
    cairo_paint(impl_->cr);
    cairo_restore(impl_->cr);
    cairo_surface_destroy(image);
}

void PdfWriter::show_page() {
    cairo_show_page(impl_->cr);
}

void PdfWriter::finish() {
    if (impl_->finished) return;
    // Set before anything can throw, so a second call returns at once even after a failed first
    // one.
    impl_->finished = true;
    check(cairo_status(impl_->cr), impl_->path);
    cairo_destroy(impl_->cr);
    impl_->cr = nullptr;
    cairo_surface_finish(impl_->surface);
    // The status is read after cairo_surface_finish() has written the rest of the file and before
    // the surface is released; throwing last leaves no handle behind.
    const cairo_status_t status = cairo_surface_status(impl_->surface);
    cairo_surface_destroy(impl_->surface);
    impl_->surface = nullptr;
    check(status, impl_->path);
}

}  // namespace pellory

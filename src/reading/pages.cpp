/*
 * Gathers the supported files under a folder, fingerprints them, copies a file that may still be
 * growing, and hands out pages as pictures with optional text and words. A page reader works on
 * either a PDF or a series of image frames, chosen by extension when it is made, and moves one
 * page forward per call until it returns false. On a PDF page the text comes before the rendering,
 * because the turn found in it applies to the word boxes and the picture alike.
 */
#include "reading/pages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTransform>
#include <QUuid>
#include <algorithm>
#include <optional>
#include <system_error>

#include "core/errors.h"
#include "core/storage.h"
#include "io/image.h"
#include "io/pdf.h"
#include "reading/orientation.h"

namespace fs = std::filesystem;

namespace pellory {

namespace {

constexpr qint64 kChunk = 1 << 20;
constexpr double kMaxScale = 3.0;
constexpr double kMaxSide = 3300.0;

QString text_of(const fs::path& p) {
    return QString::fromStdU16String(p.u16string());
}

QString lower_extension(const fs::path& p) {
    return text_of(p.extension()).toLower();
}

// Asked about subfolders only, so a starting folder called output is still searched.
bool skipped_folder(const fs::path& dir) {
    const QString name = text_of(dir.filename());
    return name.startsWith('.') || name.compare("output", Qt::CaseInsensitive) == 0 ||
           name.compare(".pellory", Qt::CaseInsensitive) == 0;
}

void walk(const fs::path& folder, std::vector<fs::path>& out) {
    // Subfolders wait until the loop has ended, so one directory listing is open at a time however
    // deep the tree goes.
    std::vector<fs::path> subfolders;
    // Without an error_code argument every listing failure throws filesystem_error.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // A failed query on an entry reads as false, so that entry is judged by its extension
        // instead of ending the walk.
        std::error_code ec;
        const bool link = entry.is_symlink(ec);
        if (!link && entry.is_directory(ec)) {
            if (!skipped_folder(entry.path())) subfolders.push_back(entry.path());
            continue;
        }
        // A link to a folder is neither entered nor a file; a link to a file is a file.
        if (link && fs::is_directory(entry.path(), ec)) continue;
        if (is_supported(entry.path())) out.push_back(entry.path());
    }
    for (const fs::path& sub : subfolders)
        walk(sub, out);
}

// Orders paths folder name by folder name.
bool path_less(const fs::path& a, const fs::path& b) {
#ifdef Q_OS_WIN
    auto ai = a.begin(), bi = b.begin();
    for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
        const int c = text_of(*ai).compare(text_of(*bi), Qt::CaseInsensitive);
        if (c != 0) return c < 0;
    }
    // When all shared parts are equal the shorter path comes first; equal paths give false, as
    // std::sort requires.
    return ai == a.end() && bi != b.end();
#else
    return a.compare(b) < 0;
#endif
}

// Turns an image counter-clockwise by a quarter-turn multiple.
QImage turn_ccw(const QImage& image, int degrees) {
    if (degrees % 360 == 0) return image;
    // QTransform turns clockwise for positive angles in image coordinates, hence the minus sign.
    QImage turned = image.transformed(QTransform().rotate(-degrees));
    if (turned.format() != QImage::Format_RGB888) turned = turned.convertToFormat(QImage::Format_RGB888);
    return turned;
}

}  // namespace

bool is_supported(const fs::path& path) {
    return SUPPORTED.contains(lower_extension(path));
}

std::vector<fs::path> receipt_files(const fs::path& folder) {
    std::vector<fs::path> files;
    walk(folder, files);
    std::sort(files.begin(), files.end(), path_less);
    return files;
}

QString fingerprint(const fs::path& path) {
    QFile file(text_of(path));
    if (!file.open(QIODevice::ReadOnly)) throw FileError(text_of(path) + ": " + file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), kChunk);
        // A read error is negative and the end of the file is 0; taking one for the other would
        // give the hash of a truncated file.
        if (n < 0) throw FileError(text_of(path) + ": " + file.errorString());
        if (n == 0) break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

// What tells that a file changed: its size and modification time.
struct FileState {
    std::uintmax_t size = 0;
    fs::file_time_type time;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const fs::path& path) {
    std::error_code error;
    FileState state;
    state.size = fs::file_size(path, error);
    // The time is asked for only after the size succeeded, since a successful second call would
    // clear the first error.
    if (!error) state.time = fs::last_write_time(path, error);
    if (error) throw FileError(text_of(path) + ": " + QString::fromStdString(error.message()));
    return state;
}

constexpr int kSnapshotAttempts = 5;

}  // namespace

// Copies and hashes the same bytes in one pass, so the fingerprint describes the copy, and accepts
// the pass only if the source stayed unchanged around it.
FileSnapshot::FileSnapshot(const fs::path& file, const fs::path& folder,
                           const std::function<void()>& copied) {
    refuse_linked_data_path(folder);
    if (!QDir().mkpath(text_of(folder)))
        throw FileError(text_of(folder) + ": the folder could not be created");
    // The copy keeps the source's extension because the page reader chooses between PDF and image
    // by it.
    copy_ = std::make_unique<QTemporaryFile>(
        QDir(text_of(folder)).filePath("reading-XXXXXX" + text_of(file.extension())));
    if (!copy_->open()) throw FileError(text_of(folder) + ": " + copy_->errorString());
    path_ = fs::path(copy_->fileName().toStdU16String());
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (int attempt = 1;; ++attempt) {
        const FileState before = state_of(file);
        QFile source(text_of(file));
        if (!source.open(QIODevice::ReadOnly)) throw FileError(text_of(file) + ": " + source.errorString());
        // Each attempt starts from an empty copy; otherwise a shorter second pass would keep the
        // tail of the first.
        if (!copy_->resize(0) || !copy_->seek(0))
            throw FileError(text_of(path_) + ": " + copy_->errorString());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::uintmax_t total = 0;
        for (;;) {
            const qint64 n = source.read(chunk.data(), kChunk);
            if (n < 0) throw FileError(text_of(file) + ": " + source.errorString());
            if (n == 0) break;
            hash.addData(QByteArrayView(chunk.constData(), n));
            if (copy_->write(chunk.constData(), n) != n)
                throw FileError(text_of(path_) + ": " + copy_->errorString());
            total += static_cast<std::uintmax_t>(n);
        }
        source.close();
        if (!copy_->flush()) throw FileError(text_of(path_) + ": " + copy_->errorString());
        // The callback runs once per attempt, before the second look at the source, so a change
        // made during it counts as a change.
        if (copied) copied();
        // The byte count is compared too, because a read can end early or late while size and time
        // look the same before and after.
        if (state_of(file) == before && total == before.size) {
            fingerprint_ = QString::fromLatin1(hash.result().toHex());
            copy_->close();  // the name stays until the snapshot goes
            return;
        }
        if (attempt == kSnapshotAttempts)
            throw FileError("The file is still being written. Read it again when it is complete.");
        // The waits double: 100, 200, 400 and 800 ms, so 1.5 seconds in all before the fifth
        // attempt decides.
        QThread::msleep(100UL << (attempt - 1));
    }
}

FileSnapshot::~FileSnapshot() = default;

// Pixels per page unit, limited so that the longer side stays within kMaxSide: a side of 842 gets
// the full 3.0, one of 1684 about 1.96. A page without a size gets 3.0.
double render_scale(double width, double height) {
    const double longer = std::max(width, height);
    return longer > 0 ? std::min(kMaxScale, kMaxSide / longer) : kMaxScale;
}

// ---- pages ----

struct Pages::Impl {
    bool read_text = true;
    bool auto_rotate = false;
    bool read_words = false;
    // For a PDF the zero-based index of the next page, for images the number of frames already
    // given.
    int next_index = 0;
    // The constructor fills exactly one of these two, and the methods branch on which.
    std::optional<PdfDocument> pdf;
    std::unique_ptr<ImageFrames> frames;
};

Pages::Pages(const fs::path& path, bool read_text, bool auto_rotate, bool read_words)
    : d(std::make_unique<Impl>()) {
    // Words are built from the text page, so asking for them turns text reading on. Automatic
    // rotation also depends on that text and does nothing without it.
    d->read_text = read_text || read_words;
    d->read_words = read_words;
    d->auto_rotate = auto_rotate;
    if (lower_extension(path) == ".pdf")
        d->pdf.emplace(text_of(path));
    else
        d->frames = std::make_unique<ImageFrames>(text_of(path));
}

Pages::~Pages() = default;
// A moved-from reader has no Impl left, so it may only be destroyed or assigned to.
Pages::Pages(Pages&&) noexcept = default;
Pages& Pages::operator=(Pages&&) noexcept = default;

const PdfDocument* Pages::document() const {
    return d->pdf ? &*d->pdf : nullptr;
}

int Pages::count() const {
    return d->pdf ? d->pdf->page_count() : d->frames->count();
}

bool Pages::next(Page& page) {
    // The caller's page is emptied first, so a reused one never carries the previous page's text
    // or words, and is empty when false is returned.
    page.image = QImage();
    page.text.clear();
    page.words.clear();
    if (d->frames) {
        if (!d->frames->next(page.image)) return false;
        page.number = ++d->next_index;
        return true;
    }
    if (d->next_index >= d->pdf->page_count()) return false;
    // The index moves on before the page is loaded, so after an exception the next call continues
    // with the following page.
    const int index = d->next_index++;
    const PdfPage pdf_page = d->pdf->page(index);
    int correction = 0;
    if (d->read_text) {
        const PdfTextPage text = pdf_page.text_page();
        page.text = text.text();
        // Without a clear text direction the correction is 0. In the turn for the words, a
        // correction of 90 on a page rotated by 270 gives -180, which the added 360 brings to 180.
        if (d->auto_rotate) correction = pdf_rotation(pdf_page, text);
        // The words take the turn from the unrotated page: the rendering turns it clockwise by the page's
        // own rotation, then the correction turns it counter-clockwise.
        if (d->read_words)
            page.words = page_words(pdf_page, text, (((correction - pdf_page.rotation()) % 360) + 360) % 360);
    }
    const PdfBox box = pdf_page.box();
    // The scale depends on the longer side alone, so a quarter turn does not alter it.
    page.image = turn_ccw(pdf_page.render(render_scale(box.width(), box.height())), correction);
    page.number = index + 1;
    return true;
}

// ---- cache ----

QString save_image(const QImage& image, const fs::path& cache) {
    refuse_linked_data_path(cache);
    const QString folder = text_of(cache);
    if (!QDir().mkpath(folder)) throw FileError(folder + ": the folder could not be created");
    // A random name for each image keeps a save from overwriting an earlier one.
    const QString path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::Id128).toLower() + ".jpg");
    save_jpeg(image, path, 95);  // the encoder converts only what is not RGB already
    return path;
}

}  // namespace pellory

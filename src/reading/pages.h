#pragma once

// Input files of a receipt folder, their fingerprints, their upright page images and the image cache.

#include <QImage>
#include <QSet>
#include <QString>
#include <QTemporaryFile>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "evidence/bank.h"

namespace pellory {

class PdfDocument;

// Extensions (lower case, with the point) of the files we read.
inline const QSet<QString> SUPPORTED = {".pdf", ".jpg",  ".jpeg", ".png",  ".heic", ".heif",
                                        ".tif", ".tiff", ".bmp",  ".webp", ".gif"};

// True when the file's extension, in lower case, is in SUPPORTED.
bool is_supported(const std::filesystem::path& path);

// The supported files under `folder`, walked without following symbolic links and without entering
// `output`, `.pellory` (any case) or any folder whose name begins with a point; sorted by their paths,
// folder name by folder name. A folder that cannot be listed stops the walk with a
// std::filesystem::filesystem_error.
std::vector<std::filesystem::path> receipt_files(const std::filesystem::path& folder);

// SHA-256 of the file's bytes as 64 lowercase hexadecimal digits, read 1 MiB at a time. Throws FileError
// when the file cannot be read.
QString fingerprint(const std::filesystem::path& path);

// A private copy of an input file, taken while the file is whole, so that everything read from it and its
// fingerprint describe the same bytes even while a sync tool or a scanner is still writing the file. The
// copy is taken again when the file's size or modification time changed while it was copied, at most
// five times in all with a growing pause between; then FileError "The file is still being written. Read
// it again when it is complete.". The copy lives in `folder` (made if needed) under a random name with
// the file's extension, and is removed with the snapshot.
class FileSnapshot {
  public:
    // `copied`, for tests, is called after each copy and before the file is looked at again.
    FileSnapshot(const std::filesystem::path& file, const std::filesystem::path& folder,
                 const std::function<void()>& copied = {});
    ~FileSnapshot();
    FileSnapshot(const FileSnapshot&) = delete;
    FileSnapshot& operator=(const FileSnapshot&) = delete;

    // The copy.
    const std::filesystem::path& path() const { return path_; }
    // SHA-256 of the copied bytes, as fingerprint() gives it.
    const QString& fingerprint() const { return fingerprint_; }

  private:
    std::unique_ptr<QTemporaryFile> copy_;
    std::filesystem::path path_;
    QString fingerprint_;
};

// One page of an input file: the PDF page or image frame number (from 1), its upright RGB image on white,
// the PDF page's native text (empty for images, or when text was not asked for) and, when asked for, the
// words of that text placed on the upright image.
struct Page {
    int number = 0;
    QImage image;
    QString text;
    std::vector<Word> words;
};

// The scale at which a PDF page whose sides are `width` by `height` points is rendered: at most 3 (216 dpi)
// and at most 3300 pixels on the longer side.
double render_scale(double width, double height);

// The pages of one input file, produced one at a time: only the page being handed out exists.
//
//   Pages pages(path);
//   Page page;
//   while (pages.next(page)) use(page);
//
// Errors of opening, decoding or rendering are thrown as they come (UserError, FileError).
class Pages {
  public:
    // `read_text` asks for the native text of PDF pages; `auto_rotate` turns PDF pages upright by the
    // direction of their printed text; `read_words` asks for the positioned words as well (with the text).
    // All are ignored for images.
    explicit Pages(const std::filesystem::path& path, bool read_text = true, bool auto_rotate = false,
                   bool read_words = false);
    ~Pages();
    Pages(Pages&&) noexcept;
    Pages& operator=(Pages&&) noexcept;

    // Number of pages (PDF pages or image frames) the file declares.
    int count() const;
    // Produces the next page into `page` and returns true, or returns false after the last one. The previous
    // page's image in `page` is released before the next one is made.
    bool next(Page& page);
    // The open PDF, or null for an image file.
    const PdfDocument* document() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};

// The pages of a file (see Pages).
inline Pages pages(const std::filesystem::path& path, bool read_text = true, bool auto_rotate = false) {
    return Pages(path, read_text, auto_rotate);
}

// Saves the image as a new JPEG (quality 95, full-resolution colour) named by a fresh random UUID in the
// cache folder, creating the folder if needed, and returns the new file's path. Throws FileError.
QString save_image(const QImage& image, const std::filesystem::path& cache);

}  // namespace pellory

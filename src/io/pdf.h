#pragma once

// Reading PDF files: pages, their boxes and rotation, rendering, native text, characters with their
// positions and directions, images and positioned text lines.
//
// Coordinates are PDF points of the unrotated page with y upward (the page's own user space), whatever the
// page's /Rotate. Each PdfDocument owns its own MuPDF context cloned from one process-wide base context, so
// any thread may open and read documents; one document (and its pages) must be used by one thread at a time.
//
// Every failure is thrown as a UserError whose message is one sentence for the user (opening) or the
// library's own text prefixed with what was being done (reading a page). Nothing is printed to the console.

#include <QImage>
#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace pellory {

// A rectangle in PDF points, y upward.
struct PdfBox {
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
    double width() const { return right - left; }
    double height() const { return top - bottom; }
};

// One character of a page's text layer.
struct PdfChar {
    // Unicode value; 0 when the character has none.
    char32_t unicode = 0;
    // The glyph's own box in PDF points, y upward (for characters whose glyph is not found, such as
    // spaces the layer adds between words, the box from the font's ascent to its descent).
    PdfBox box;
    // Direction of the character's baseline in radians, 0 <= angle < 2π, measured CLOCKWISE in PDF space:
    // text read bottom to top (turned 90° counter-clockwise) has 3π/2, text read top to bottom π/2.
    double angle = 0;
};

// One line of text as the text layer groups it (strings far apart on a row are separate lines).
struct PdfTextLine {
    QString text;
    PdfBox box;
};

// One image drawn on a page: decoded at its own pixel size with its masks applied, composed on white.
struct PdfImage {
    QImage image;   // Format_RGB888
    PdfBox bounds;  // where it is drawn, in PDF points
};

// A file embedded in a PDF (an attachment), such as the structured invoice of a hybrid invoice.
struct PdfAttachment {
    QString name;
    std::string bytes;
    // Larger than the limit it was read with: `bytes` is empty.
    bool too_large = false;
};

class PdfDocument;
class PdfPage;

// The text layer of one page, read in full by PdfPage::text_page(); independent of the page afterwards.
class PdfTextPage {
  public:
    PdfTextPage(PdfTextPage&&) noexcept;
    PdfTextPage& operator=(PdfTextPage&&) noexcept;
    ~PdfTextPage();

    // The whole text in reading order, lines separated by line breaks.
    QString text() const;
    // Every character in text-layer order, including spaces, with a '\n' (empty box) between two lines.
    const std::vector<PdfChar>& chars() const;
    int char_count() const { return static_cast<int>(chars().size()); }
    // The text lines with their boxes.
    std::vector<PdfTextLine> lines() const;

  private:
    friend class PdfPage;
    struct Impl;
    explicit PdfTextPage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// One loaded page. Released when the object is destroyed.
class PdfPage {
  public:
    PdfPage(PdfPage&&) noexcept;
    PdfPage& operator=(PdfPage&&) noexcept;
    ~PdfPage();

    int index() const;  // from 0
    // The visible page box (CropBox within MediaBox) in PDF points, unrotated.
    PdfBox box() const;
    // The page's /Rotate: the clockwise display rotation, one of 0, 90, 180, 270.
    int rotation() const;
    // Renders with the page's rotation applied, on white, at `scale` pixels per point (Format_RGB888).
    QImage render(double scale) const;
    // Loads the text layer.
    PdfTextPage text_page() const;
    // The page's whole native text (a shortcut for text_page().text()).
    QString text() const;
    // The images drawn on the page, in drawing order.
    std::vector<PdfImage> images() const;

  private:
    friend class PdfDocument;
    struct Impl;
    explicit PdfPage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

class PdfDocument {
  public:
    // Opens a PDF file read-only. Throws UserError when the file cannot be read, is not a PDF, is damaged
    // beyond repair, has no pages, or is password-protected.
    explicit PdfDocument(const QString& path);
    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    int page_count() const;
    // Loads page `index` (from 0).
    PdfPage page(int index) const;
    // The files embedded in the document (its EmbeddedFiles name tree, its associated files and the
    // file-attachment annotations of its pages), each once, at most `max_files`. A file whose decoded bytes
    // exceed `max_bytes` comes without them, marked too large; a damaged one is left out. Throws UserError
    // when the document's structure cannot be walked.
    std::vector<PdfAttachment> attachments(std::size_t max_bytes, int max_files = 16) const;

    struct Impl;

  private:
    std::shared_ptr<Impl> d;
};

}  // namespace pellory

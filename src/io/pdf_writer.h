#pragma once

// Writing PDF documents with cairo: A4 pages, embedded TrueType fonts (subsets with a text map, so page
// texts can be extracted again), text, lines, filled rectangles and JPEG images embedded as they are.
// Coordinates are PDF points from the lower-left corner of the page.

#include <QByteArray>
#include <QColor>
#include <QString>
#include <memory>

namespace pellory {

inline constexpr double A4_WIDTH = 595.2755905511812;   // 210 mm
inline constexpr double A4_HEIGHT = 841.8897637795276;  // 297 mm

// Process-wide font names. Registering a name twice keeps the first font.
bool font_registered(const QString& name);
// Registers the TrueType file under `name`. Throws FileError when it cannot be loaded.
void register_font_file(const QString& name, const QString& path);

class PdfWriter {
  public:
    // Starts a document at `path`; nothing is complete until finish().
    PdfWriter(const QString& path, double width = A4_WIDTH, double height = A4_HEIGHT);
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    double width() const { return width_; }
    double height() const { return height_; }

    void set_metadata(const QString& title, const QString& author);
    // Selects a registered font; throws std::invalid_argument for an unknown name.
    void set_font(const QString& name, double size);
    void set_color(const QColor& color);

    // Text with its baseline starting at (x, y).
    void draw_text(double x, double y, const QString& text);
    // Text whose end stands at (x, y).
    void draw_text_right(double x, double y, const QString& text);
    // Advance width of the text in the current font.
    double text_width(const QString& text);

    void line(double x0, double y0, double x1, double y1, double line_width = 1.0);
    void fill_rect(double x, double y, double w, double h);
    // Embeds JPEG bytes unchanged, drawn into the rectangle with lower-left corner (x, y).
    // Throws UserError when the bytes are not a JPEG.
    void draw_jpeg(const QByteArray& jpeg, double x, double y, double w, double h);

    // Ends the current page and starts the next one.
    void show_page();
    // Ends the last page and completes the file. Throws FileError when anything failed on the way.
    void finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    double width_;
    double height_;
};

}  // namespace pellory

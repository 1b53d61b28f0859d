#pragma once

// PDFs with a text layer for the tests, written with the program's own PDF writer. Header only: it is used by
// the tests of the layers that have the PDF writer.

#include <QStringList>
#include <filesystem>
#include <vector>

#include "io/pdf_writer.h"

namespace pellory::test {

struct PdfText {
    double x, y;  // points from the top-left corner
    QString text;
};

// A PDF of the given pages of width x height points, the texts in DejaVu Sans of `size` points. An empty page
// stays blank (a white square keeps the writer from leaving it out).
inline void write_text_pdf(const std::filesystem::path& path, const std::vector<std::vector<PdfText>>& pages,
                           double width = 600, double height = 800, double size = 10) {
    register_font_file("Test Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    PdfWriter pdf(QString::fromStdString(path.string()), width, height);
    for (size_t p = 0; p < pages.size(); ++p) {
        if (p) pdf.show_page();
        pdf.set_font("Test Sans", size);
        if (pages[p].empty()) {
            pdf.set_color(Qt::white);
            pdf.fill_rect(100, 100, 50, 50);
            pdf.set_color(Qt::black);
        }
        for (const PdfText& t : pages[p])
            pdf.draw_text(t.x, height - t.y, t.text);
    }
    pdf.finish();
}

// Lines down the page from (40, 50), `step` points apart.
inline std::vector<PdfText> text_lines(const QStringList& lines, double step = 20) {
    std::vector<PdfText> out;
    for (int i = 0; i < lines.size(); ++i)
        out.push_back({40, 50 + step * i, lines[i]});
    return out;
}

// A statement page in columns: a EUR account of Mari Tamm with one card purchase of 110.00 on 04.07.2024.
inline std::vector<PdfText> example_statement_page() {
    return {{40, 50, "Account statement EUR"},
            {40, 80, "Account holder"},
            {200, 80, "Mari Tamm"},
            {40, 150, "Date"},
            {120, 150, "From / To"},
            {260, 150, "Details"},
            {400, 150, "Amount"},
            {500, 150, "Balance"},
            {40, 175, "04.07.2024"},
            {120, 175, "Example Seller"},
            {260, 175, "Card purchase"},
            {400, 175, "-110.00"},
            {500, 175, "500.00"}};
}

}  // namespace pellory::test

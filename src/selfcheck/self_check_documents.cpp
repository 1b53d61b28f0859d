#include "selfcheck/self_check_documents.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include "core/errors.h"
#include "core/platform_support.h"
#include "io/pdf_writer.h"
#include "output/evidence_pdf.h"

namespace pellory {

namespace {

const QStringList CAFE = {"NORDIC CAFE OÜ", "Reg 12345678",       "Narva mnt 5, Tallinn",
                          "Arve nr 4471",   "Kuupäev 05.07.2024", "Kohv 2 x 3.20    6.40",
                          "Kook    12.00",  "TOTAL EUR 18.40",    "VAT 24%: 3.56"};
const QStringList BOOKS = {"BALTIC BOOKS OÜ",    "Reg 87654321",    "Viru 12, Tallinn", "Arve nr B2207",
                           "Kuupäev 06.07.2024", "Raamat    42.00", "TOTAL EUR 42.00",  "VAT 9%: 3.47"};
const QStringList SLIP = {"NORDIC CAFE",      "TERMINAL ID 8812", "VISA **** 4242", "CONTACTLESS",
                          "05.07.2024 12:31", "TOTAL EUR 18.40",  "APPROVED"};

// Lines of text on paper, top left at `origin`, in a font of `pixels` height.
void draw_lines(QPainter& painter, QPoint origin, const QStringList& lines, int pixels) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = origin.y() + pixels;
    for (const QString& line : lines) {
        painter.drawText(QPoint(origin.x(), y), line);
        y += pixels * 2;
    }
}

void save(const QImage& image, const std::filesystem::path& path, const char* format, int quality = -1) {
    if (!image.save(path_text(path), format, quality)) throw FileError("Could not write " + path.string());
}

// A photo of receipts lying on a dark table.
QImage table_photo(const std::vector<std::pair<QRect, QStringList>>& papers, QSize size) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(QColor(46, 42, 38));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const auto& [paper, lines] : papers) {
        painter.fillRect(paper, QColor(247, 246, 241));
        draw_lines(painter, paper.topLeft() + QPoint(50, 60), lines, 38);
    }
    return image;
}

}  // namespace

SelfCheckDocuments draw_self_check_documents(const std::filesystem::path& folder) {
    SelfCheckDocuments docs;
    docs.photo = folder / "table-photo.jpg";
    docs.slip = folder / "card-slip.png";
    docs.statement = folder / "statement.pdf";
    docs.invoice = folder / "monthly-invoice.pdf";

    save(table_photo({{QRect(140, 160, 1000, 1560), CAFE}, {QRect(1320, 220, 1000, 1480), BOOKS}},
                     {2460, 1900}),
         docs.photo, "JPG", 92);

    QImage slip(900, 1300, QImage::Format_RGB888);
    slip.fill(Qt::white);
    {
        QPainter painter(&slip);
        draw_lines(painter, {70, 80}, SLIP, 44);
    }
    save(slip, docs.slip, "PNG");

    register_fonts();
    {
        PdfWriter pdf(path_text(docs.statement), 600, 800);
        pdf.set_font(QStringLiteral("Pellory"), 10);
        const double top = pdf.height();
        struct Cell {
            double x, y;
            const char* text;
        };
        const Cell cells[] = {{40, 50, "Account statement EUR"},
                              {40, 80, "Account holder"},
                              {200, 80, "Mari Tamm"},
                              {40, 150, "Date"},
                              {120, 150, "From / To"},
                              {260, 150, "Details"},
                              {400, 150, "Amount"},
                              {500, 150, "Balance"},
                              {40, 162, "Opening balance"},
                              {500, 162, "1 000.00"},
                              {40, 175, "06.07.2024"},
                              {120, 175, "Baltic Books"},
                              {260, 175, "Card purchase"},
                              {400, 175, "-42.00"},
                              {500, 175, "958.00"},
                              {40, 200, "Closing balance"},
                              {500, 200, "958.00"}};
        for (const Cell& cell : cells)
            pdf.draw_text(cell.x, top - cell.y, QString::fromUtf8(cell.text));
        pdf.finish();
    }
    {
        PdfWriter pdf(path_text(docs.invoice));
        pdf.set_font(QStringLiteral("Pellory"), 11);
        const double top = pdf.height();
        const QStringList first = {
            "Example Telecom OÜ",  "Invoice no 2024-07-881",         "Invoice date 31.07.2024",
            "Customer: Mari Tamm", "Mobile plan July 2024    24.11", "Continued on the next page"};
        const QStringList second = {"Example Telecom OÜ   Invoice no 2024-07-881   page 2", "VAT 24%: 5.79",
                                    "Total in EUR 29.90"};
        for (int i = 0; i < first.size(); ++i)
            pdf.draw_text(60, top - 80 - 24 * i, first[i]);
        pdf.show_page();
        pdf.set_font(QStringLiteral("Pellory"), 11);
        for (int i = 0; i < second.size(); ++i)
            pdf.draw_text(60, top - 80 - 24 * i, second[i]);
        pdf.finish();
    }
    docs.expected = {{QStringLiteral("purchase"), QStringLiteral("18.40"), QStringLiteral("2024-07-05")},
                     {QStringLiteral("purchase"), QStringLiteral("42.00"), QStringLiteral("2024-07-06")},
                     {QStringLiteral("purchase"), QStringLiteral("29.90"), QStringLiteral("2024-07-31")},
                     {QStringLiteral("card"), QStringLiteral("18.40"), QStringLiteral("2024-07-05")}};
    docs.bank_total = QStringLiteral("42.00");
    docs.holder_last_name = QStringLiteral("Tamm");
    return docs;
}

}  // namespace pellory

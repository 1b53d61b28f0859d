/*
 * Lays out one page per statement group, with the redacted statement image, the numbers of the
 * matched payments beside their rows, and a header and footer. Every group goes through
 * validate_statement() before the output file is started. The overload taking receipts only builds
 * the groups and hands them on.
 */
#include "output/bank_pdf.h"

#include <algorithm>

#include "evidence/bank_groups.h"
#include "io/image.h"
#include "io/pdf_writer.h"
#include "output/evidence_pdf.h"

namespace pellory {

void create_bank_pdf(const QString& dest, const std::vector<Receipt>& group,
                     const std::vector<Receipt>& receipts, const QString& form_name) {
    create_bank_pdf(dest, bank_groups(group, receipts), form_name);
}

void create_bank_pdf(const QString& dest, const std::vector<StatementGroup>& groups,
                     const QString& form_name) {
    register_fonts();
    for (const StatementGroup& g : groups)
        validate_statement(*g.statement, g.matches, true);

    PdfWriter c(dest);
    c.set_metadata("Redacted bank statement payment evidence", "Pellory");
    const double W = c.width(), H = c.height();
    const QColor text_color("#172B4D"), number_color("#1254C4"), footer_color("#61718A");
    int index = 0;
    for (const StatementGroup& g : groups) {
        ++index;
        const QImage image = redacted_image(*g.statement, &g.matches);
        // The margins are 64 left, 30 right, 42 below and 56 above; the smaller ratio keeps the
        // whole image inside them, and the leftover space is split evenly.
        const double scale = std::min((W - 94) / image.width(), (H - 98) / image.height());
        const double dw = image.width() * scale, dh = image.height() * scale;
        const double x = 64 + (W - 94 - dw) / 2, y = 42 + (H - 98 - dh) / 2;

        c.set_color(text_color);
        c.set_font("Pellory-Bold", 11);
        c.draw_text(28, H - 26, "BANK STATEMENT - PAYMENT EVIDENCE");
        c.set_font("Pellory", 8);
        const double natural = c.text_width(form_name);
        // A name 1078.6 wide at size 8 is twice the available 539.3 and gets size 4; the 1.0
        // avoids dividing by zero for an empty name.
        c.set_font("Pellory", std::min(8.0, 8.0 * (W - 56) / std::max(1.0, natural)));
        c.draw_text(28, H - 41, form_name);

        c.draw_jpeg(encode_jpeg(image, 95), x, y, dw, dh);

        std::vector<double> centres;
        for (const BankMatch& m : g.matches) {
            const auto& box = m.transaction->row_box;
            // Row boxes count down from the top as fractions: 0.2 to 0.3 has its centre 75% of the
            // way up the image.
            centres.push_back(y + dh * (1 - (box[1] + box[3]) / 2));
        }
        std::vector<double> sorted = centres;
        std::sort(sorted.begin(), sorted.end());
        double spacing = 24;
        if (sorted.size() >= 2) {
            spacing = sorted[1] - sorted[0];
            for (size_t i = 2; i < sorted.size(); ++i)
                spacing = std::min(spacing, sorted[i] - sorted[i - 1]);
        }
        // The size follows the closest pair of rows: a gap of 15 gives 12, while 24 gives 19.2 and
        // is cut to 18.
        const double size = std::min(18.0, std::max(7.0, spacing * 0.8));
        c.set_color(number_color);
        c.set_font("Pellory-Bold", size);
        for (size_t i = 0; i < g.matches.size(); ++i) {
            c.draw_text_right(x - 9, centres[i] - 0.33 * size, QString::number(g.matches[i].number));
            c.line(x - 6, centres[i], x - 1, centres[i]);
        }

        c.set_color(footer_color);
        c.set_font("Pellory", 8);
        c.draw_text(28, 23, QString("Statement page %1 - manual redactions only").arg(g.statement->page));
        c.draw_text_right(W - 28, 23, QString("%1 of %2").arg(index).arg(groups.size()));
        c.show_page();
    }
    c.finish();
}

}  // namespace pellory

// A ten-page statement PDF with a text layer (30 transaction rows a page) read through the page words and the
// statement parser, as the import does for every statement page.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include "evidence/bank.h"
#include "io/pdf_writer.h"

using namespace pellory;

namespace {

QString statement_pdf(const QTemporaryDir& dir) {
    const QString path = QDir(dir.path()).filePath("statement.pdf");
    register_font_file("Bench Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    PdfWriter pdf(path);
    const double h = pdf.height();
    for (int page = 0; page < 10; ++page) {
        if (page) pdf.show_page();
        pdf.set_font("Bench Sans", 9);
        pdf.draw_text(40, h - 40, "Swedbank Account statement EUR");
        pdf.draw_text(40, h - 60, "Account holder Mari Tamm");
        pdf.draw_text(40, h - 75, "Statement period 01.07.2024 - 31.07.2024");
        const double header = 110;
        pdf.draw_text(40, h - header, "Date");
        pdf.draw_text(110, h - header, "From / To");
        pdf.draw_text(250, h - header, "Details");
        pdf.draw_text(400, h - header, "Amount");
        pdf.draw_text(500, h - header, "Balance");
        for (int r = 0; r < 30; ++r) {
            const double y = h - header - 22 - r * 22;
            pdf.draw_text(40, y, QString("%1.07.2024").arg(r % 28 + 1, 2, 10, QChar('0')));
            pdf.draw_text(110, y, QString("Example Seller %1").arg(r));
            pdf.draw_text(250, y, "Card purchase 1234 **** 5678");
            pdf.draw_text(400, y, QString("-%1.%2").arg(10 + r * 7).arg(r % 100, 2, 10, QChar('0')));
            pdf.draw_text(500, y, QString("%1.00").arg(5000 - r * 13));
            pdf.draw_text(250, y - 9, "Reference 2024070" + QString::number(r));
        }
    }
    pdf.finish();
    return path;
}

void BM_StatementTenPages(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = statement_pdf(dir);
    size_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (int page = 1; page <= 10; ++page)
            rows += parse_statement(pdf_words(path, page), "Tamm").transactions.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

BENCHMARK(BM_StatementTenPages)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

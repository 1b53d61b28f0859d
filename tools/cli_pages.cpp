// pellory-cli pages FILE --out DIR [--auto-rotate]: writes each page of an input file as it comes out of the
// reader (upright when asked) as DIR/page-<n>.png and prints one entry a page:
//   [{"page": n, "width": w, "height": h, "text_chars": n, "rotation": degrees or null}, ...]
// "rotation" is the counter-clockwise turn the page's printed text asks for (PDF pages only).

#include <QDir>
#include <filesystem>
#include <optional>

#include "cli.h"
#include "core/errors.h"
#include "io/image.h"
#include "io/pdf.h"
#include "reading/orientation.h"
#include "reading/pages.h"

namespace pellory::cli {

namespace {

namespace fs = std::filesystem;

int run(const QStringList& args) {
    const Args parsed(args, {"--out"}, {"--auto-rotate"});
    const QString file = parsed.positional(1, 1).at(0);
    const QString out_dir = parsed.value("--out");
    if (out_dir.isEmpty()) throw UsageError("--out is required");
    if (!QDir().mkpath(out_dir)) throw FileError(out_dir + ": the folder could not be created");

    const fs::path path(file.toStdU16String());
    std::optional<PdfDocument> pdf;
    if (QString::fromStdU16String(path.extension().u16string()).toLower() == ".pdf") pdf.emplace(file);

    Pages pages(path, true, parsed.has("--auto-rotate"));
    Json out = Json::array();
    Page page;
    while (pages.next(page)) {
        Json rotation = nullptr;
        if (pdf) {
            const PdfPage p = pdf->page(page.number - 1);
            if (const auto turn = pdf_text_rotation(p, p.text_page())) rotation = *turn;
        }
        save_png(page.image, QDir(out_dir).filePath(QString("page-%1.png").arg(page.number)));
        out.push_back(Json{{"page", page.number},
                           {"width", page.image.width()},
                           {"height", page.image.height()},
                           {"text_chars", page.text.toUcs4().size()},
                           {"rotation", rotation}});
    }
    print_json(out);
    return 0;
}

const Register reg{"pages", "pages FILE --out DIR [--auto-rotate]",
                   "Writes each page of a file as a PNG, upright when asked.", run};

}  // namespace

}  // namespace pellory::cli

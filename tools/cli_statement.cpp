// pellory-cli statement FILE [--last-name NAME] [--page N]: reads the transactions of a statement PDF with a
// text layer from the words of each page (or of page N) and prints one JSON array of records in their saved
// form: each statement page record followed by its transactions, page after page. Boxes refer to the upright
// page image; the records have no image path.

#include <QFileInfo>

#include "cli.h"
#include "core/errors.h"
#include "evidence/bank.h"
#include "io/pdf.h"
#include "reading/orientation.h"

namespace pellory::cli {

namespace {

int run(const QStringList& args) {
    const Args parsed(args, {"--last-name", "--page"});
    const QString file = parsed.positional(1, 1).at(0);
    const QString last_name = parsed.value("--last-name");

    const int count = PdfDocument(file).page_count();
    int first = 1, last = count;
    if (parsed.has("--page")) {
        bool ok = false;
        const int page = parsed.value("--page").toInt(&ok);
        if (!ok || page < 1 || page > count)
            throw UsageError("--page must be a page number from 1 to " + std::to_string(count));
        first = last = page;
    }

    std::vector<Receipt> records;
    bool any_text = false;
    for (int number = first; number <= last; ++number) {
        const std::vector<Word> words = pdf_words(file, number, pdf_rotation);
        any_text = any_text || !words.empty();
        std::vector<Receipt> page = statement_records(parse_statement(words, last_name), QString());
        for (Receipt& record : page) {
            record.source = QFileInfo(file).fileName();
            record.source_path = QFileInfo(file).absoluteFilePath();
            record.page = number;
        }
        records.insert(records.end(), page.begin(), page.end());
    }
    if (!any_text) throw UserError("The PDF has no text layer to read the statement from.");
    link_statement_holders(records);

    Json out = Json::array();
    for (const Receipt& record : records)
        out.push_back(record.to_dict());
    print_json(out);
    return 0;
}

const Register reg{"statement", "statement FILE [--last-name NAME] [--page N]",
                   "Reads the transactions of a statement PDF with a text layer.", run};

}  // namespace

}  // namespace pellory::cli

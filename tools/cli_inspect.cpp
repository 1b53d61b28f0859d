// pellory-cli inspect FOLDER [--model M] [--imported SESSION.json]: the folder inspection behind the cost
// estimate: new files, pages, receipt region sizes, skipped files, files that could not be inspected, and
// bank statement files and pages. `--imported` takes the fingerprints already read from a session file's
// "imported" map. For a priced model the estimate of reading the regions is added under "estimate".

#include <QSize>
#include <fstream>
#include <iterator>

#include "cli.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "reading/costs.h"
#include "reading/statement_reading.h"

namespace pellory::cli {

namespace {

QSet<QString> imported_fingerprints(const QString& session_path) {
    std::ifstream in(session_path.toStdString(), std::ios::binary);
    if (!in) throw FileError("Could not read " + session_path.toStdString() + ".");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Json session = parse_json(bytes, false);
    if (!session.is_object()) throw UserError("The session file is not valid JSON.");
    QSet<QString> out;
    const auto imported = session.find("imported");
    if (imported != session.end() && imported->is_object())
        for (const auto& [print, path] : imported->items())
            out.insert(QString::fromStdString(print));
    return out;
}

int run(const QStringList& args) {
    const Args parsed(args, {"--model", "--imported"});
    const std::filesystem::path folder = folder_argument(parsed.positional(1, 1).at(0));
    const QSet<QString> imported =
        parsed.has("--imported") ? imported_fingerprints(parsed.value("--imported")) : QSet<QString>();

    const FolderInspection inspection = inspect_folder(folder, imported);
    Json out = inspection.to_json();
    if (parsed.has("--model")) {
        const QString model = parsed.value("--model");
        out["model"] = model.toStdString();
        if (const std::optional<CostEstimate> estimate = estimate_cost(model, inspection.sizes)) {
            out["estimate"] = {{"input_tokens", estimate->input_tokens},
                               {"calls", estimate->calls},
                               {"low", usd(estimate->low).toStdString()},
                               {"high", usd(estimate->high).toStdString()},
                               {"ceiling", usd(estimate->ceiling).toStdString()}};
        } else {
            out["estimate"] = nullptr;
        }
    }
    print_json(out);
    return 0;
}

const Register reg{
    "inspect", "inspect FOLDER [--model M] [--imported SESSION.json]",
    "Counts what reading the folder would take: new files, pages, receipt regions, statements, cost.", run};

}  // namespace

}  // namespace pellory::cli

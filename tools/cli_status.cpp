// pellory-cli status FOLDER: the state of a receipt folder's session as the window would see it.

#include <filesystem>
#include <utility>

#include "cli.h"
#include "core/errors.h"
#include "core/models.h"
#include "core/platform_support.h"
#include "core/storage.h"

namespace pellory::cli {

namespace {

namespace fs = std::filesystem;

// Builds one JSON object from the loaded session: a count of all records, the purchases with their
// problems, and purchase ids grouped by batches(). The folder is opened with writing off, so
// open_folder does not hold it or call ensure(); that call is made here before load().
// require_session follows load() and comes before any output, so a session error leaves through
// main with status 1 and no JSON.
int run(const QStringList& args) {
    const Args parsed(args, {});
    const fs::path folder = folder_argument(parsed.positional(1, 1).at(0));

    FolderStore store(folder);
    open_folder(store, false);
    store.ensure();
    const auto [receipts, imported] = store.load();
    require_session(store);

    Json out = Json::object();
    out["receipts"] = receipts.size();
    Json purchases = Json::array();
    for (const Receipt& receipt : receipts) {
        if (receipt.kind != Kind::Purchase) continue;
        Json problems = Json::array();
        for (const QString& problem : receipt.problems())
            problems.push_back(problem.toStdString());
        purchases.push_back(Json{{"id", receipt.id.toStdString()},
                                 {"company", receipt.company.toStdString()},
                                 {"problems", problems}});
    }
    out["purchases"] = std::move(purchases);
    // When grouping throws UserError, the object carries "error" in place of "packets"; the
    // purchases gathered above are still printed and the exit status stays 0.
    try {
        Json packets = Json::array();
        for (const std::vector<Receipt>& packet : batches(receipts)) {
            Json ids = Json::array();
            for (const Receipt& purchase : packet)
                ids.push_back(purchase.id.toStdString());
            packets.push_back(std::move(ids));
        }
        out["packets"] = std::move(packets);
    } catch (const UserError& error) {
        out["error"] = error.text().toStdString();
    }
    print_json(out);
    // A settings problem goes to standard error after the JSON and leaves the status at 0.
    if (!store.settings_error.isEmpty()) print_error(store.settings_error);
    return 0;
}

const Register reg{
    "status", "status FOLDER",
    "Shows the records, the purchases with their problems and the monthly packets of a folder.", run};

}  // namespace

}  // namespace pellory::cli

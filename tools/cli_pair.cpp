// pellory-cli pair FOLDER [--write]: automatic pairing over a receipt folder's session, as the window runs it
// after loading the folder. Prints the pairing of every purchase; --write saves the session afterwards.

#include <filesystem>

#include "cli.h"
#include "core/models.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "evidence/pairing.h"

namespace pellory::cli {

namespace {

namespace fs = std::filesystem;

int run(const QStringList& args) {
    const Args parsed(args, {}, {"--write"});
    const fs::path folder = folder_argument(parsed.positional(1, 1).at(0));
    const bool write = parsed.has("--write");

    FolderStore store(folder);
    // Only a run that saves locks and prepares the folder; a look at the pairing changes nothing else.
    open_folder(store, write);
    auto [receipts, imported] = store.load();
    require_session(store);
    auto_pair(receipts);
    if (write) store.save(receipts, imported);

    Json out = Json::array();
    for (const Receipt& r : receipts) {
        if (r.kind != Kind::Purchase) continue;
        out.push_back(Json{{"id", r.id.toStdString()},
                           {"company", r.company.toStdString()},
                           {"pairing", to_text(r.pairing).toStdString()},
                           {"pair_id", r.pair_id.toStdString()},
                           {"pair_confidence", to_text(r.pair_confidence).toStdString()},
                           {"pair_reason", r.pair_reason.toStdString()},
                           {"duplicate_of", r.duplicate_of.toStdString()}});
    }
    print_json(out);
    if (!store.settings_error.isEmpty()) print_error(store.settings_error);
    return 0;
}

const Register reg{"pair", "pair FOLDER [--write]",
                   "Pairs purchases with card slips and bank rows automatically; --write saves the result.",
                   run};

}  // namespace

}  // namespace pellory::cli

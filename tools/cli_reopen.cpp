// pellory-cli reopen FOLDER WORKBOOK: prepares the revision session of a completed packet of the receipt
// folder (from its archive, or recovered from its output files), reporting progress on standard error, and
// prints {"revision": folder, "purchases": n, "records": n}. WORKBOOK is the workbook's file name or path; it
// is always taken from the folder's output folder.

#include <algorithm>
#include <filesystem>

#include "cli.h"
#include "core/platform_support.h"
#include "output/packets.h"
#include "output/revision.h"

namespace pellory::cli {

namespace {

namespace fs = std::filesystem;

int run(const QStringList& args) {
    const Args parsed(args, {});
    const QStringList& positional = parsed.positional(2, 2);
    const fs::path folder = folder_argument(positional.at(0));

    FolderStore parent(folder);
    open_folder(parent, true);
    const fs::path workbook = parent.output / to_path(positional.at(1)).filename();
    companions(workbook);  // refuses names outside the packet family before anything is created

    PacketStore store(parent, workbook);
    prepare_revision(store, workbook, [](const QString& text) { print_error(text); });

    const auto [records, imported] = store.load();
    (void)imported;
    const auto purchases = std::count_if(records.begin(), records.end(),
                                         [](const Receipt& r) { return r.kind == Kind::Purchase; });
    Json out = Json::object();
    out["revision"] = path_text(store.revision_dir).toStdString();
    out["purchases"] = purchases;
    out["records"] = records.size();
    print_json(out);
    return 0;
}

const Register reg{"reopen", "reopen FOLDER WORKBOOK",
                   "Prepares a completed packet of the folder for revision.", run};

}  // namespace

}  // namespace pellory::cli

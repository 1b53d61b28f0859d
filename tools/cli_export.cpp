// pellory-cli export FOLDER [--packet WORKBOOK]: exports the folder's confirmed purchases and records the
// result in its session as the export page does.

#include <QStringList>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "cli.h"
#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/duplicates.h"
#include "evidence/pairing.h"
#include "output/exporter.h"

namespace pellory::cli {
namespace {

namespace fs = std::filesystem;

int run(const QStringList& args) {
    const Args parsed(args, {"--packet"});
    FolderStore store(folder_argument(parsed.positional(1, 1).at(0)));
    open_folder(store, true);
    auto [receipts, imported] = store.load();
    require_session(store);
    // As on the export page: purchases are looked at for copies again, and a purchase claimed twice stops the
    // export. The marks are kept even when it stops.
    const SeparatePairs separate = load_separate_pairs(store);
    if (mark_duplicates(receipts, separate)) {
        auto_pair(receipts);
        store.save(receipts, imported);
    }
    if (const QString twice = double_claim(receipts, separate); !twice.isEmpty()) throw UserError(twice);

    std::optional<fs::path> packet;
    if (parsed.has("--packet")) packet = to_path(parsed.value("--packet"));
    // The packets to replace: workbooks assigned to records that are not exported.
    std::set<QString> names;
    for (const Receipt& r : receipts) {
        const auto it = store.packet_assignments.constFind(r.id);
        if (!r.exported && it != store.packet_assignments.cend()) names.insert(it.value());
    }
    std::vector<fs::path> replacements;
    for (const QString& name : names)
        replacements.push_back(to_path(name));

    QStringList exported_ids;
    try {
        for (const auto& group : batches(std::as_const(receipts)))
            for (const Receipt& p : group)
                exported_ids << p.id;
    } catch (const UserError&) {
        // export_packets reports the same problem with its own message.
    }
    const ExportResult result =
        export_packets(receipts, store.output, store.settings, std::nullopt, replacements, packet);
    record_export(receipts, store.packet_assignments, result, exported_ids);
    store.save(receipts, imported);

    Json paths = Json::array(), backups = Json::array(), assignments = Json::object();
    for (const fs::path& p : result.paths)
        paths.push_back(path_text(p).toStdString());
    for (const fs::path& p : result.backups)
        backups.push_back(path_text(p).toStdString());
    for (auto it = result.assignments.cbegin(); it != result.assignments.cend(); ++it)
        assignments[it.key().toStdString()] = it.value().toStdString();
    print_json(Json{{"paths", paths}, {"backups", backups}, {"assignments", assignments}});
    return 0;
}

const Register reg{"export", "export FOLDER [--packet WORKBOOK]",
                   "Exports the confirmed purchases as monthly packets and records them in the session.",
                   run};

}  // namespace
}  // namespace pellory::cli

#pragma once

// Packet export: the confirmed purchases become monthly packets in the output folder, all or nothing, under
// an exclusive lock per work folder. Every file is made in full in a staging folder and flushed to disk, then
// existing files of the same names are renamed to numbered backups and the new files renamed into place,
// never over another file. The installation is recorded first in the work folder's .pellory, so that any
// failure, and a crash or kill at any point, can be undone: the folder then holds the earlier packets whole.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/models.h"
#include "core/storage.h"

namespace pellory {

struct ExportResult {
    std::vector<std::filesystem::path> paths;  // workbook, Invoices PDF, BankStatement PDF, packet by packet
    TextMap assignments;                       // purchase id -> workbook file name
    std::set<QString> replaced;                // workbook file names this export superseded
    std::vector<std::filesystem::path> backups;
};

// Exports the session's confirmed purchases. An interrupted earlier export is undone first (recover_export).
// When this returns, the files are on disk for good: only then does the caller record the export in the
// session. `replacements` are workbooks (paths or file names in the
// output folder) of completed packets being replaced; `packet` the workbook of the single completed packet
// being revised. Without `template_path` the assets folder's "vat-template.xlsx" is used.
ExportResult export_packets(const std::vector<Receipt>& receipts, const std::filesystem::path& output,
                            const Json& profile,
                            const std::optional<std::filesystem::path>& template_path = std::nullopt,
                            const std::vector<std::filesystem::path>& replacements = {},
                            const std::optional<std::filesystem::path>& packet = std::nullopt);

// What recover_export found and did.
struct ExportRecovery {
    bool busy = false;         // another output operation holds the lock: nothing was looked at
    bool rolled_back = false;  // an installation cut short was undone
    int staging_removed = 0;   // staging folders of crashed runs removed
};

// Repairs what a crashed or killed export left behind for the output folder `output`, under the export lock
// (taken without waiting; `busy` when another operation holds it): an installation that did not complete is
// undone, so the folder again holds the earlier packets whole, and leftover staging folders are removed.
// Safe to call at any time, for example when a window opens; export_packets does it too. FileError when some
// files could not be put back (the record is kept, so the next call tries again).
ExportRecovery recover_export(const std::filesystem::path& output);

// UserError when revising `packet` would give anything but at most one packet of that packet's month.
void validate_packet_groups(const std::vector<std::vector<Receipt>>& groups,
                            const std::optional<std::filesystem::path>& packet);

// (file, backup path) for the existing files among `family`.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>> packet_backups(
    const std::vector<std::filesystem::path>& family);

// <stem>_old<revision><extension> beside `path`.
std::filesystem::path old_path(const std::filesystem::path& path, int revision);

// Records a successful export in the session as the export page does: assignments of superseded workbooks
// dropped and the new ones added; the exported purchases and the evidence they name marked exported.
void record_export(std::vector<Receipt>& receipts, TextMap& assignments, const ExportResult& result,
                   const QStringList& exported_ids);

// Test seam: called with its running number (from 1) before each rename of the installation and before its
// record is removed; throwing from it makes that step fail. Empty outside tests.
void set_install_fault(std::function<void(int operation)> fault);

}  // namespace pellory

#pragma once

// Packet export: the confirmed purchases become monthly packets in the output folder, all or nothing, under
// an exclusive lock per work folder. Existing files of the same names are moved to numbered backups first,
// and any failure while installing puts everything back.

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

// Exports the session's confirmed purchases. `replacements` are workbooks (paths or file names in the
// output folder) of completed packets being replaced; `packet` the workbook of the single completed packet
// being revised. Without `template_path` the assets folder's "vat-template.xlsx" is used.
ExportResult export_packets(const std::vector<Receipt>& receipts, const std::filesystem::path& output,
                            const Json& profile,
                            const std::optional<std::filesystem::path>& template_path = std::nullopt,
                            const std::vector<std::filesystem::path>& replacements = {},
                            const std::optional<std::filesystem::path>& packet = std::nullopt);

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

// Test seam: called before each file operation of the installation with its running number (from 1);
// throwing from it makes that operation fail. Empty outside tests.
void set_install_fault(std::function<void(int operation)> fault);

}  // namespace pellory

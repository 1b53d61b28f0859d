#pragma once

// Whether the next export can run, and what it will make: the packets with their purchases, and every reason
// it cannot run yet (supporting pages left, card slips no purchase uses, statement pages whose redactions are
// not approved). The export page shows it as it stands; pellory-cli can ask the same.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/models.h"
#include "evidence/duplicates.h"

namespace pellory {

struct ExportReadiness {
    size_t packets = 0;
    int support_pages = 0;    // supporting pages neither ignored nor exported
    int orphan_slips = 0;     // card slips no non-ignored record names as its evidence
    int statement_pages = 0;  // statement pages the packets print
    int unapproved = 0;       // of those, the ones whose redactions are not approved as they stand
    // The summary: each packet's month, count and dates and one line per purchase; or what to do first.
    QString summary;
    // The reasons the export cannot run, one a line; or "N packet(s) ready. Output folder: ...".
    QStringList notices;
    // True when the export may run: something to make (or packets to replace) and no reason against it.
    bool ready = false;
};

// The readiness of exporting `receipts` into `output`. `replacing` says whether earlier packets are made
// again (then an empty export is allowed: it moves their files to backups); `packet` is the workbook of the
// one packet a revision window replaces. Throws UserError with the user's message when the purchases cannot
// be grouped into packets, a purchase is claimed twice, or the packets do not fit `packet`.
ExportReadiness export_readiness(const std::vector<Receipt>& receipts, const SeparatePairs& separate,
                                 const std::filesystem::path& output, bool replacing,
                                 const std::optional<std::filesystem::path>& packet = std::nullopt);

}  // namespace pellory

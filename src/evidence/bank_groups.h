#pragma once

// Bank evidence of a packet grouped by statement page, the per-packet mask key, the approval digest of what
// a page will print, validation before export, and the redacted page image.

#include <QImage>
#include <QString>
#include <vector>

#include "core/models.h"

namespace pellory {

// Names the redaction rules in force; part of every approval digest. Changing it invalidates every stored
// approval (the masks stay).
inline constexpr const char* REDACTION_VERSION = "redaction-v1";

// One purchase of the packet paid by a bank transaction: its 1-based number in the packet, the purchase and
// the transaction.
struct BankMatch {
    int number = 0;
    const Receipt* purchase = nullptr;
    const Receipt* transaction = nullptr;
};

// A statement page and the matches on it in packet order (empty for a page that only carries the holder's
// name or is attached to another page).
struct StatementGroup {
    const Receipt* statement = nullptr;
    std::vector<BankMatch> matches;
};

// The packet's statement groups sorted by the page's (source_path, source, page). The pointers refer into
// `group` and `receipts`, which must outlive the result. UserError when a statement or holder page is
// missing.
std::vector<StatementGroup> bank_groups(const std::vector<Receipt>& group,
                                        const std::vector<Receipt>& receipts);

// SHA-256 of [[number, purchase id, transaction id], ...].
QString packet_key(const std::vector<BankMatch>& matches);

// The statement-wide masks, then (with matches) the masks stored for this packet.
Boxes manual_boxes(const Receipt& statement, const std::vector<BankMatch>* matches = nullptr);

// The approval digest of what the page prints for these matches. FileError when the image can't be read.
QString review_signature(const Receipt& statement, const std::vector<BankMatch>& matches);
// The same digest with the SHA-256 of the image file already known (raw bytes), for callers that hashed the
// file away from the window thread.
QString review_signature(const Receipt& statement, const std::vector<BankMatch>& matches,
                         const QByteArray& image_sha256);
// The SHA-256 (raw bytes) of the page's image file. FileError when it can't be read.
QByteArray image_digest(const Receipt& statement);

// UserError with the user's message when the page may not be exported as it stands.
void validate_statement(const Receipt& statement, const std::vector<BankMatch>& matches,
                        bool require_review = true);

// A new RGB image of the page with the effective masks filled black.
QImage redacted_image(const Receipt& statement, const std::vector<BankMatch>* matches = nullptr);

// A copy of an already decoded page (any format; the result is RGB) with `masks` filled black, pixel for
// pixel as redacted_image fills them. UserError for an invalid mask.
QImage masked_image(const QImage& page, const Boxes& masks);

}  // namespace pellory

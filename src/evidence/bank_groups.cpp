/*
 * Collects a packet's bank-paid purchases under the statement pages that prove them, digests what
 * such a page will print, and draws its masks. The matches built by bank_groups feed packet_key,
 * review_signature and validate_statement, and their order and numbers enter both digests. Masks
 * come from manual_boxes alone, so digest, validation and drawing agree when they are given the
 * same matches. Approval is checked by recomputing the digest and looking it up among the page's
 * stored reviews, so a change to anything digested ends the approval without any flag being reset.
 */
#include "evidence/bank_groups.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/errors.h"
#include "core/json_text.h"
#include "evidence/bank.h"
#include "io/image.h"

namespace pellory {

namespace {

Json box_json(const Box& box) {
    return Json::array({box[0], box[1], box[2], box[3]});
}

Json boxes_json(const Boxes& boxes) {
    Json out = Json::array();
    for (const Box& b : boxes)
        out.push_back(box_json(b));
    return out;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

std::vector<StatementGroup> bank_groups(const std::vector<Receipt>& group,
                                        const std::vector<Receipt>& receipts) {
    // The first record wins when an id occurs twice, because emplace leaves an existing entry
    // alone.
    std::map<QString, const Receipt*> by_id;
    for (const Receipt& r : receipts)
        by_id.emplace(r.id, &r);
    auto find = [&](const QString& id) -> const Receipt* {
        auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : it->second;
    };

    std::vector<StatementGroup> groups;
    // Finds the page's group or appends an empty one. The reference is valid only until the next
    // push_back on `groups`, so it has to be used at once.
    auto group_of = [&](const Receipt* page) -> StatementGroup& {
        for (StatementGroup& g : groups)
            if (g.statement->id == page->id) return g;
        groups.push_back({page, {}});
        return groups.back();
    };
    auto has_page = [&](const QString& id) {
        return std::any_of(groups.begin(), groups.end(),
                           [&](const StatementGroup& g) { return g.statement->id == id; });
    };

    int number = 0;
    for (const Receipt& purchase : group) {
        // Counted before any purchase is skipped, so numbers follow the position in the packet:
        // when only the first and third of three purchases are paired, their matches carry 1 and
        // 3.
        ++number;
        if (purchase.pairing != Pairing::Paired) continue;
        const Receipt* transaction = find(purchase.pair_id);
        if (!transaction || transaction->kind != Kind::Bank) continue;
        const Receipt* statement = find(transaction->statement_id);
        if (!statement || statement->kind != Kind::Statement || statement->ignored)
            throw UserError("A paired bank statement is missing or ignored.");
        group_of(statement).matches.push_back({number, &purchase, transaction});
        // A page without holder boxes needs the page it names as holder source beside it. That
        // page joins with no matches; if a later purchase is matched on it, group_of finds this
        // same group and fills it.
        if (statement->holder_boxes.empty() && !statement->holder_source_id.isEmpty()) {
            const Receipt* holder = find(statement->holder_source_id);
            if (!holder || holder->ignored || holder->holder_boxes.empty())
                throw UserError(
                    "The statement page containing the account-holder name is missing or ignored.");
            if (!has_page(holder->id)) groups.push_back({holder, {}});
        }
    }

    // Pages attached to a page of the packet follow it, also in chains.
    for (bool added = true; added;) {
        added = false;
        for (const Receipt& r : receipts) {
            if (r.kind != Kind::Statement || r.ignored || r.statement_parent_id.isEmpty() || has_page(r.id))
                continue;
            if (has_page(r.statement_parent_id)) {
                groups.push_back({&r, {}});
                added = true;
            }
        }
    }

    // Only the pages are reordered; the matches inside a group stay in packet order.
    std::stable_sort(groups.begin(), groups.end(), [](const StatementGroup& a, const StatementGroup& b) {
        const Receipt& x = *a.statement;
        const Receipt& y = *b.statement;
        if (x.source_path != y.source_path) return x.source_path < y.source_path;
        if (x.source != y.source) return x.source < y.source;
        return x.page < y.page;
    });
    return groups;
}

// Holds just numbers and ids, so editing a company or total keeps the masks stored for the packet,
// while renumbering or swapping a purchase leads to another key.
QString packet_key(const std::vector<BankMatch>& matches) {
    Json list = Json::array();
    for (const BankMatch& m : matches)
        list.push_back(Json::array({m.number, utf8(m.purchase->id), utf8(m.transaction->id)}));
    return sha256_hex(QByteArray::fromStdString(canonical_json(list)));
}

// A null `matches` means the statement-wide masks only. An empty list is different: it has a key
// of its own, and masks stored under that key are added.
Boxes manual_boxes(const Receipt& statement, const std::vector<BankMatch>* matches) {
    Boxes boxes = statement.manual_redactions;
    if (matches) {
        if (const Boxes* extra = statement.packet_boxes(packet_key(*matches)))
            boxes.insert(boxes.end(), extra->begin(), extra->end());
    }
    return boxes;
}

// Hashes the file's bytes rather than its decoded pixels, so saving the same picture again in
// another encoding also changes the digest.
QByteArray image_digest(const Receipt& statement) {
    QFile file(statement.image);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QString("Could not read %1: %2").arg(statement.image, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw FileError(QString("Could not read %1: %2").arg(statement.image, file.errorString()));
    return hash.result();
}

QString review_signature(const Receipt& statement, const std::vector<BankMatch>& matches) {
    return review_signature(statement, matches, image_digest(statement));
}

QString review_signature(const Receipt& statement, const std::vector<BankMatch>& matches,
                         const QByteArray& image_sha256) {
    // Every value has a fixed place in the array, so a text moved from one field to another
    // changes the digest. The row box is copied at whatever length it has, because it may still be
    // empty here.
    Json rows = Json::array();
    for (const BankMatch& m : matches) {
        const Receipt& p = *m.purchase;
        const Receipt& t = *m.transaction;
        Json row_box = Json::array();
        for (double v : t.row_box)
            row_box.push_back(v);
        rows.push_back(
            Json::array({m.number, utf8(p.id), utf8(p.company), utf8(p.invoice), utf8(p.date), utf8(p.total),
                         utf8(t.id), row_box, utf8(t.bank_currency), utf8(t.total)}));
    }
    const Json content =
        Json::array({REDACTION_VERSION, image_sha256.toHex().toStdString(), utf8(statement.account_holder),
                     utf8(statement.holder_source_id), boxes_json(statement.holder_boxes),
                     boxes_json(manual_boxes(statement, &matches)), rows});
    return sha256_hex(QByteArray::fromStdString(canonical_json(content)));
}

void validate_statement(const Receipt& statement, const std::vector<BankMatch>& matches,
                        bool require_review) {
    const Boxes masks = manual_boxes(statement, &matches);
    const bool boxes_ok =
        std::all_of(masks.begin(), masks.end(), [](const Box& b) { return valid_box(b); }) &&
        std::all_of(matches.begin(), matches.end(),
                    [](const BankMatch& m) { return valid_box(m.transaction->row_box); });
    if (!boxes_ok) throw UserError("Check the statement row and redaction boxes before exporting.");

    for (const BankMatch& m : matches) {
        const Receipt& t = *m.transaction;
        if (!t.bank_debit) throw UserError("Choose an outgoing bank transaction with a positive amount.");
        if (money(t.total) <= Decimal(0))
            throw UserError("Choose an outgoing bank transaction with a positive amount.");
        if (t.bank_currency != "EUR" && t.bank_currency != "USD")
            throw UserError("Choose the bank transaction currency.");
        if (!valid_iso_date(t.date)) throw UserError("Enter a valid date for the matched bank transaction.");
    }
    // A page without matches is accepted only if it shows the holder or is attached to another
    // page.
    if (matches.empty() && statement.holder_boxes.empty() && statement.statement_parent_id.isEmpty())
        throw UserError("This statement page has no transactions in this packet.");
    // Comes last because computing the signature reads the whole image file; with `require_review`
    // false the file is not touched.
    if (require_review && !statement.redaction_reviews.contains(review_signature(statement, matches)))
        throw UserError("Review and approve bank statement redactions on Create files before exporting.");
}

QImage redacted_image(const Receipt& statement, const std::vector<BankMatch>* matches) {
    QImage image;
    {
        ImageFrames frames(statement.image);
        if (!frames.next(image)) throw UserError("Invalid statement region. Review its redactions again.");
    }
    return masked_image(image, manual_boxes(statement, matches));
}

QImage masked_image(const QImage& page, const Boxes& masks) {
    QImage image = to_rgb(page);
    const int w = image.width(), h = image.height();
    for (const Box& box : masks) {
        // Valid boxes have x0 < x1 and y0 < y1, which keeps left <= right and top <= bottom below.
        if (!valid_box(box)) throw UserError("Invalid statement region. Review its redactions again.");
        // Edges round outwards and both ends are filled, so a partly covered pixel turns black. At
        // width 1000, x from 0.1005 to 0.2004 gives columns 100 to 201. An edge at 1 gives 1000,
        // which the clamp brings back to 999.
        const int left = std::clamp(int(std::floor(box[0] * w)), 0, w - 1);
        const int top = std::clamp(int(std::floor(box[1] * h)), 0, h - 1);
        const int right = std::clamp(int(std::ceil(box[2] * w)), 0, w - 1);
        const int bottom = std::clamp(int(std::ceil(box[3] * h)), 0, h - 1);
        for (int y = top; y <= bottom; ++y) {
            uchar* line = image.scanLine(y);
            // Three bytes per pixel: columns 100 to 201 are bytes 300 to 605.
            std::fill(line + 3 * left, line + 3 * (right + 1), uchar(0));
        }
    }
    return image;
}

}  // namespace pellory

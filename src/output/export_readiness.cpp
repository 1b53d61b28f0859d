#include "output/export_readiness.h"

#include <QSet>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank_groups.h"
#include "evidence/review_actions.h"
#include "output/exporter.h"

namespace pellory {

ExportReadiness export_readiness(const std::vector<Receipt>& receipts, const SeparatePairs& separate,
                                 const std::filesystem::path& output, const bool replacing,
                                 const std::optional<std::filesystem::path>& packet) {
    ExportReadiness out;
    QSet<QString> named;
    for (const Receipt& record : receipts)
        if (!record.ignored && !record.pair_id.isEmpty()) named.insert(record.pair_id);
    for (const Receipt& record : receipts) {
        if (record.ignored || record.exported) continue;
        if (is_support(record)) ++out.support_pages;
        if (is_card(record) && !named.contains(record.id)) ++out.orphan_slips;
    }
    const std::vector<std::vector<Receipt>> groups = batches(receipts);
    if (const QString twice = double_claim(receipts, separate); !twice.isEmpty()) throw UserError(twice);
    validate_packet_groups(groups, packet);
    out.packets = groups.size();
    for (const std::vector<Receipt>& group : groups) {
        for (const StatementGroup& page : bank_groups(group, receipts)) {
            ++out.statement_pages;
            if (!page.statement->redaction_reviews.contains(review_signature(*page.statement, page.matches)))
                ++out.unapproved;
        }
    }

    QStringList lines;
    for (const std::vector<Receipt>& group : groups) {
        lines << month_label(group.front().date) + QStringLiteral(" · ") + QString::number(group.size()) +
                     QStringLiteral(" purchase(s) · ") + group.front().date + QStringLiteral(" to ") +
                     group.back().date;
        int number = 0;
        for (const Receipt& purchase : group)
            lines << QStringLiteral("    %1.  %2   %3   €%4   VAT €%5")
                         .arg(++number)
                         .arg(purchase.date, purchase.company, purchase.total, purchase.vat);
        lines << QString();
    }
    if (groups.empty())
        lines << (replacing
                      ? QStringLiteral("No purchases remain in these packets. Regenerate to move the "
                                       "previous files to _old backups.")
                      : QStringLiteral("Add receipts and confirm at least one purchase to create files."));
    out.summary = lines.join('\n');
    out.ready = (!groups.empty() || replacing) && out.support_pages == 0 && out.orphan_slips == 0 &&
                out.unapproved == 0;

    if (out.support_pages)
        out.notices << QString::number(out.support_pages) +
                           QStringLiteral(" supporting page(s): attach them to a purchase or ignore them.");
    if (out.orphan_slips)
        out.notices
            << QString::number(out.orphan_slips) +
                   QStringLiteral(
                       " unpaired card slip(s): pair them, add the missing VAT receipt, or ignore them.");
    if (out.unapproved)
        out.notices << QString::number(out.unapproved) +
                           QStringLiteral(
                               " bank statement page(s) need redaction approval. Click Review bank statement "
                               "PDFs.");
    else if (out.statement_pages)
        out.notices << QStringLiteral(
            "Bank statement redactions approved. Matching BankStatement PDFs will be included.");
    if (out.notices.isEmpty())
        out.notices << QString::number(groups.size()) + QStringLiteral(" packet(s) ready. Output folder: ") +
                           path_text(output);
    return out;
}

}  // namespace pellory

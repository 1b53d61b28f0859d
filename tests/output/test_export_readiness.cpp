#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/errors.h"
#include "core/models.h"
#include "output/export_readiness.h"

namespace pellory {
namespace {

Receipt purchase(const QString& invoice, const QString& date = "2026-09-14") {
    Receipt r;
    r.kind = Kind::Purchase;
    r.pairing = Pairing::UseAlone;
    r.company = "Shop OÜ";
    r.invoice = invoice;
    r.date = date;
    r.total = "12.40";
    r.vat = "2.07";
    r.confirmed = true;
    r.source = "r.jpg";
    return r;
}

Receipt evidence(Kind kind) {
    Receipt r;
    r.kind = kind;
    r.total = "99.99";
    r.date = "2026-09-03";
    r.source = "e.jpg";
    return r;
}

TEST(ExportReadiness, SummaryAndTheReasonsItCannotRun) {
    struct Case {
        const char* what;
        std::vector<Receipt> records;
        bool replacing;
        QString summary;
        QStringList notices;
        bool ready;
    };
    const Case cases[] = {
        {"nothing confirmed",
         {},
         false,
         "Add receipts and confirm at least one purchase to create files.",
         {"0 packet(s) ready. Output folder: /out"},
         false},
        {"nothing left in packets made again",
         {},
         true,
         "No purchases remain in these packets. Regenerate to move the previous files to _old backups.",
         {"0 packet(s) ready. Output folder: /out"},
         true},
        {"two purchases of one month",
         {purchase("1"), purchase("2", "2026-09-20")},
         false,
         "SEPTEMBER2026 · 2 purchase(s) · 2026-09-14 to 2026-09-20\n"
         "    1.  2026-09-14   Shop OÜ   €12.40   VAT €2.07\n"
         "    2.  2026-09-20   Shop OÜ   €12.40   VAT €2.07\n",
         {"1 packet(s) ready. Output folder: /out"},
         true},
        {"orphan slip and supporting page",
         {purchase("1"), evidence(Kind::Card), evidence(Kind::Support)},
         false,
         "SEPTEMBER2026 · 1 purchase(s) · 2026-09-14 to 2026-09-14\n"
         "    1.  2026-09-14   Shop OÜ   €12.40   VAT €2.07\n",
         {"1 supporting page(s): attach them to a purchase or ignore them.",
          "1 unpaired card slip(s): pair them, add the missing VAT receipt, or ignore them."},
         false},
    };
    for (const Case& c : cases) {
        const ExportReadiness readiness = export_readiness(c.records, {}, "/out", c.replacing);
        EXPECT_EQ(readiness.summary, c.summary) << c.what;
        EXPECT_EQ(readiness.notices, c.notices) << c.what;
        EXPECT_EQ(readiness.ready, c.ready) << c.what;
        EXPECT_EQ(readiness.statement_pages, 0) << c.what;
    }
}

TEST(ExportReadiness, PurchasesThatCannotBeExportedAreRefusedWithTheReason) {
    Receipt unconfirmed = purchase("1");
    unconfirmed.confirmed = false;
    Receipt copy = purchase("1");
    copy.source = "second.jpg";
    const std::vector<std::vector<Receipt>> refused = {{unconfirmed}, {purchase("1"), copy}};
    for (const std::vector<Receipt>& records : refused) {
        try {
            export_readiness(records, {}, "/out", false);
            ADD_FAILURE() << "accepted " << records.size() << " record(s)";
        } catch (const UserError& error) {
            EXPECT_FALSE(QString::fromUtf8(error.what()).isEmpty());
        }
    }
}

}  // namespace
}  // namespace pellory

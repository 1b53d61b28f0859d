#include <gtest/gtest.h>

#include <QDate>
#include <QSignalSpy>
#include <random>

#include "core/storage.h"
#include "support/test_support.h"
#include "ui/session.h"
#include "ui/ui_test_support.h"

namespace pellory {
namespace {

// A receipt folder holding `count` purchases, each with its own card slip, none paired yet.
std::unique_ptr<Store> folder_of(const test::TempDir& dir, int count) {
    auto store = std::make_unique<Store>(dir / "root", dir / "settings");
    store->key_backend = std::make_shared<test::MemoryKeys>();
    store->set_work(dir / "receipts");
    store->ensure();
    std::mt19937 random(5);
    std::vector<Receipt> records;
    for (int i = 0; i < count; ++i) {
        Receipt p;
        for (int k = 0; k < 9; ++k)
            p.company += QChar('a' + static_cast<int>(random() % 26));
        p.invoice = QString::number(i);
        p.total = QString::number(10 + i) + ".00";
        p.vat = "0";
        p.date = QDate(2026, 1, 1).addDays(i / 20).toString(Qt::ISODate);
        records.push_back(p);
    }
    for (int i = 0; i < count; ++i) {
        Receipt c;
        c.kind = Kind::Card;
        c.company = records[static_cast<size_t>(i)].company;
        c.total = records[static_cast<size_t>(i)].total;
        c.date = records[static_cast<size_t>(i)].date;
        records.push_back(c);
    }
    store->save(records, {});
    return store;
}

int paired_to_own_slip(const Session& session, int count) {
    int paired = 0;
    for (int i = 0; i < count; ++i)
        paired += session.receipts[static_cast<size_t>(i)].pair_id ==
                  session.receipts[static_cast<size_t>(count + i)].id;
    return paired;
}

TEST(Session, SmallFoldersArePairedOnLoadLargeOnesOnAWorker) {
    test::TempDir small_dir;
    Session small(folder_of(small_dir, 3));
    EXPECT_FALSE(small.pairing());
    EXPECT_EQ(paired_to_own_slip(small, 3), 3);

    // A large folder is loaded at once and paired after; a change made meanwhile on the window thread is
    // kept, and the records are paired again as they are then.
    test::TempDir dir;
    const int count = static_cast<int>(Session::BACKGROUND_PAIRING) / 2 + 1;
    Session session(folder_of(dir, count));
    const Receipt* first = &session.receipts[0];
    EXPECT_TRUE(session.pairing());
    EXPECT_EQ(paired_to_own_slip(session, count), 0);
    session.receipts[0].ignored = true;
    QSignalSpy paired(&session, &Session::paired);
    ASSERT_TRUE(paired.wait(300000));
    EXPECT_EQ(paired.count(), 1);
    EXPECT_FALSE(session.pairing());
    EXPECT_EQ(first, &session.receipts[0]);  // references to records stay valid
    EXPECT_TRUE(session.receipts[0].ignored);
    EXPECT_EQ(session.receipts[0].pairing, Pairing::Unresolved);
    EXPECT_EQ(paired_to_own_slip(session, count), count - 1);
}

}  // namespace
}  // namespace pellory

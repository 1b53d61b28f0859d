#include <gtest/gtest.h>

#include <QLockFile>
#include <filesystem>

#include "core/models.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "support/test_support.h"

using namespace pellory;
namespace fs = std::filesystem;

// The export lock holds across processes: a second process fails at once with the lock message.
TEST(CliExport, AnotherProcessHoldingTheLockStopsTheExportAtOnce) {
    pellory::test::TempDir tmp;
    const fs::path folder = tmp / "receipts";
    fs::create_directories(folder / ".pellory");
    QLockFile held(path_text(folder / ".pellory" / "export.lock"));
    ASSERT_TRUE(held.tryLock(0));
    const auto run = pellory::test::run_cli({"export", path_text(folder)}, tmp / "settings");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.trimmed().split(QChar(10)).last(),
              "Another output operation is running for this folder. Wait for it to finish and try again.");
    held.unlock();
    const auto free_run = pellory::test::run_cli({"export", path_text(folder)}, tmp / "settings");
    EXPECT_EQ(free_run.status, 1);
    EXPECT_EQ(free_run.errors.trimmed().split(QChar(10)).last(),
              "There are no confirmed purchases waiting to export.");
}

TEST(CliExport, AnUnreadableSessionIsNamedNotTakenForAnEmptyOne) {
    pellory::test::TempDir tmp;
    const fs::path folder = tmp / "receipts";
    const fs::path session = folder / ".pellory" / "session.json";
    const std::string bytes = R"({"version": 2, "receipts": {"0": {"id": "a"}}})";
    pellory::test::write_bytes(session, bytes);
    const auto run = pellory::test::run_cli({"export", path_text(folder)}, tmp / "settings");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.errors.trimmed().split(QChar(10)).last(),
        "Could not read " + path_text(session) + ": \"receipts\" is not a list. The file has been kept.");
    EXPECT_EQ(pellory::test::read_bytes(session), bytes);
}

// As on the export page: the export looks for copies again (keeping the marks it makes) and refuses a
// purchase claimed twice unless the user declared the two separate.
TEST(CliExport, APurchaseClaimedTwiceStopsTheExportUntilDeclaredSeparate) {
    pellory::test::TempDir tmp;
    const fs::path folder = tmp / "receipts";
    Receipt original;
    original.company = "Kohvik OÜ";
    original.invoice = "K-17";
    original.date = "2024-07-05";
    original.total = "12.40";
    original.vat = "2.07";
    original.pairing = Pairing::UseAlone;
    original.confirmed = true;
    Receipt copy = original;
    copy.id = Receipt::new_id();
    original.exported = true;  // already in a written packet, listed after the copy
    Receipt fresh = copy, fresh_copy = copy;
    fresh.id = Receipt::new_id();
    fresh.invoice = fresh_copy.invoice = "K-18";
    fresh_copy.id = Receipt::new_id();
    auto save = [&](const std::vector<Receipt>& receipts) {
        Store store(folder, tmp / "writer-settings");
        store.ensure();
        store.save(receipts, {});
        return store.session_file;
    };
    auto last_error = [&] {
        const auto run = pellory::test::run_cli({"export", path_text(folder)}, tmp / "settings");
        EXPECT_EQ(run.status, 1);
        return run.errors.trimmed().split(QChar(10)).last();
    };

    const fs::path session = save({copy, original, fresh, fresh_copy});
    EXPECT_TRUE(last_error().startsWith("Invoice K-17 of 2024-07-05 from Kohvik OÜ is claimed twice"));
    // The second of two unexported copies was marked and is no longer confirmed; the mark was saved.
    const auto [saved, imported] = Store(folder, tmp / "writer-settings").load();
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[3].duplicate_of, fresh.id);
    EXPECT_FALSE(saved[3].confirmed);
    EXPECT_TRUE(saved[2].confirmed);

    pellory::test::write_bytes(
        session.parent_path() / "separate-purchases.json",
        Json::array({Json::array({copy.id.toStdString(), original.id.toStdString()})}).dump());
    EXPECT_FALSE(last_error().contains("claimed twice"));
}

#include <gtest/gtest.h>

#include <QLockFile>
#include <filesystem>

#include "core/platform_support.h"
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

/*
 * Saves a small session through Store, runs the pair command on it as a separate process, and
 * compares both the printed JSON and the bytes of the session file. The same folder goes through a
 * run without --write, then two runs with it, so each step relies on the file the step before
 * left.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "core/models.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace pellory;
using pellory::test::TempDir;

namespace {

pellory::test::CliRun run_pair(const QStringList& args, const fs::path& settings_dir) {
    return pellory::test::run_cli(QStringList{"pair"} + args, settings_dir);
}

}  // namespace

TEST(CliPair, PairsTheFolderAndSavesOnlyWhenAsked) {
    TempDir tmp;
    const fs::path folder = tmp / "receipts", settings = tmp / "settings";
    // The purchase and the card payment below share the total 24.50 and lie one day apart; the
    // sellers differ just by the "OÜ". These are the values behind the expected pair_reason.
    Receipt p;
    p.company = QString::fromUtf8("Smoke Test OÜ");
    p.total = "24.50";
    p.date = "2026-09-01";
    Receipt c;
    c.kind = Kind::Card;
    c.company = "Smoke Test";
    c.total = "24.50";
    c.date = "2026-09-02";
    // The copy takes over the id as well, so it needs a new one; otherwise duplicate_of would
    // point at the record itself.
    Receipt d = p;
    d.id = Receipt::new_id();
    d.duplicate_of = p.id;
    std::vector<Receipt> receipts = {p, c, d};
    fs::path session;
    {
        // The block keeps the path and lets the Store go before the program opens the folder.
        Store store(folder, tmp / "writer-settings");
        store.ensure();
        store.save(receipts, {});
        session = store.session_file;
    }
    const std::string saved = pellory::test::read_bytes(session);

    pellory::test::CliRun run = run_pair({path_text(folder)}, settings);
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    // The card payment has no entry of its own and appears just as the purchase's pair_id. The
    // marked duplicate is listed but stays unresolved, so it does not compete for the card.
    const Json expected =
        Json::array({Json{{"id", p.id.toStdString()},
                          {"company", "Smoke Test OÜ"},
                          {"pairing", "paired"},
                          {"pair_id", c.id.toStdString()},
                          {"pair_confidence", "strong"},
                          {"pair_reason", "Seller matches · Total matches · Dates 1 day(s) apart"},
                          {"duplicate_of", ""}},
                     Json{{"id", d.id.toStdString()},
                          {"company", "Smoke Test OÜ"},
                          {"pairing", "unresolved"},
                          {"pair_id", ""},
                          {"pair_confidence", ""},
                          {"pair_reason", ""},
                          {"duplicate_of", p.id.toStdString()}}});
    EXPECT_EQ(run.output, expected);
    // The first run already prints the pairing, yet without --write the file must keep its bytes.
    EXPECT_EQ(pellory::test::read_bytes(session), saved);

    run = run_pair({path_text(folder), "--write"}, settings);
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_EQ(run.output, expected);
    const std::string written = pellory::test::read_bytes(session);
    EXPECT_NE(written, saved);
    // A session the program wrote loads and saves back byte for byte.
    run = run_pair({path_text(folder), "--write"}, settings);
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_EQ(pellory::test::read_bytes(session), written);

    // A missing folder argument is a usage error, status 2.
    EXPECT_EQ(run_pair({}, settings).status, 2);
}

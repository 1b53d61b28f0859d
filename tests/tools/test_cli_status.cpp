/*
 * Runs the status command against throwaway folders and compares its exit status, JSON output and
 * error text with what the folder holds. Each test prepares the folder first, through a Store or
 * by writing the session file itself, then hands its path and a separate settings folder to
 * run_status. Two kinds of result matter: the report itself, and what the run leaves on disk. The
 * folder contents are therefore looked at again after the command has ended.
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
using pellory::test::CliRun;
using pellory::test::TempDir;

namespace {

// The subcommand goes in front of the arguments, so an empty list runs a bare "status" with no
// folder.
pellory::test::CliRun run_status(const QStringList& args, const fs::path& settings_dir) {
    return pellory::test::run_cli(QStringList{"status"} + args, settings_dir);
}

// Builds a purchase in which only the invoice number can be left open: it is confirmed and exempt
// from pairing, and has a total and VAT. The id is the one the new Receipt starts with, so tests
// read it back from the record instead of spelling it out.
Receipt purchase(const QString& company, const QString& invoice, const QString& date) {
    Receipt r;
    r.company = company;
    r.invoice = invoice;
    r.date = date;
    r.total = "12.20";
    r.vat = "2.20";
    r.pairing = Pairing::Exempt;
    r.confirmed = true;
    return r;
}

}  // namespace

TEST(CliStatus, ReportsPurchasesPacketsOrWhatBlocksThem) {
    TempDir tmp;
    const fs::path folder = tmp / "receipts", settings = tmp / "settings";
    std::vector<Receipt> receipts = {purchase("Alpha OÜ", "A-1", "2024-07-15"),
                                     purchase("Beta AS", "", "2024-07-16"),
                                     purchase("Gamma", "G-9", "2024-08-01")};
    // The card slip counts among the 4 receipts but must not appear in the list of 3 purchases.
    Receipt card;
    card.kind = Kind::Card;
    receipts.push_back(card);
    {
        // The writer has a settings folder of its own, because the test ends by checking that
        // `settings` was never created. The scope destroys the store before the command opens the
        // same folder.
        Store store(folder, tmp / "writer-settings");
        store.ensure();
        store.save(receipts, {});
    }

    CliRun run = run_status({path_text(folder)}, settings);
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    const Json expected_purchases = Json::array(
        {Json{{"id", receipts[0].id.toStdString()}, {"company", "Alpha OÜ"}, {"problems", Json::array()}},
         Json{{"id", receipts[1].id.toStdString()},
              {"company", "Beta AS"},
              {"problems", Json::array({"Enter the invoice or receipt number."})}},
         Json{{"id", receipts[2].id.toStdString()}, {"company", "Gamma"}, {"problems", Json::array()}}});
    // The whole object is compared, so this also shows that no "packets" key is given while a
    // purchase blocks them.
    EXPECT_EQ(run.output, (Json{{"receipts", 4},
                                {"purchases", expected_purchases},
                                {"error", "Review Beta AS: Enter the invoice or receipt number."}}));

    // With the blocking purchase ignored, the packets follow by month. A trailing separator is the same
    // folder.
    receipts[1].ignored = true;
    {
        Store store(folder, tmp / "writer-settings");
        store.save(receipts, {});
    }
    run = run_status({path_text(folder) + "/"}, settings);
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    // Alpha is dated July and Gamma August, which gives two packets with one id each. Beta, also
    // from July, is left out because it is ignored.
    EXPECT_EQ(run.output["packets"], Json::array({Json::array({receipts[0].id.toStdString()}),
                                                  Json::array({receipts[2].id.toStdString()})}));
    EXPECT_FALSE(run.output.contains("error"));

    // The settings folder is only read.
    EXPECT_FALSE(fs::exists(settings));
}

TEST(CliStatus, AnExistingFolderGetsOnlyItsWorkFoldersAMissingOneNothing) {
    TempDir tmp;
    // Lists everything below the temporary folder as relative paths with forward slashes. Sorting
    // is needed because directory iteration has no fixed order.
    const auto listing = [&tmp] {
        std::vector<std::string> made;
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
            made.push_back(entry.path().lexically_relative(tmp.path()).generic_string());
        std::sort(made.begin(), made.end());
        return made;
    };
    const fs::path folder = tmp / "fresh";
    fs::create_directories(folder);
    const CliRun run = run_status({path_text(folder)}, tmp / "settings");
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    EXPECT_EQ(run.output, (Json{{"receipts", 0}, {"purchases", Json::array()}, {"packets", Json::array()}}));
    // The settings path lies in the same temporary folder, so the list would also show it if the
    // command had made it.
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"fresh", "fresh/.pellory", "fresh/.pellory/images", "fresh/output"}));

    // A folder with a typo in its path is refused, and none of the path is created.
    const QString typo = path_text(tmp / "fersh" / "receipts");
    // The parent "fersh" does not exist either, so creating any part of the path would add an
    // entry to the listing below.
    const CliRun missing = run_status({typo}, tmp / "settings");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errors.trimmed(), "There is no folder " + typo + ". Check the path and try again.");
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"fresh", "fresh/.pellory", "fresh/.pellory/images", "fresh/output"}));

    // A call without a folder ends with 2, which keeps wrong usage apart from the 1 given for a
    // folder that is refused.
    EXPECT_EQ(run_status({}, tmp / "settings").status, 2);
}

TEST(CliStatus, AnUnreadableSessionIsAFailureNotAnEmptyFolder) {
    TempDir tmp;
    const fs::path folder = tmp / "receipts";
    const fs::path session = folder / ".pellory" / "session.json";
    const std::string bytes = Json{{"version", 2}, {"receipts", Json{{"a", Receipt().to_dict()}}}}.dump(2);
    // The text is valid JSON, but "receipts" is an object keyed by id where a list is expected.
    // The failure thus comes from the check of the shape, not from the parser.
    pellory::test::write_bytes(session, bytes);
    const CliRun run = run_status({path_text(folder)}, tmp / "settings");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.trimmed(), "Could not read " + path_text(session) +
                                        ": \"receipts\" is not a list. The file has been kept.");
    EXPECT_TRUE(run.text.isEmpty());
    EXPECT_EQ(pellory::test::read_bytes(session), bytes);
}

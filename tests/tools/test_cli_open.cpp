#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QImage>
#include <QLockFile>
#include <csignal>
#include <filesystem>
#include <map>

#include "core/errors.h"
#include "core/platform_support.h"
#include "core/receipt_folder.h"
#include "core/storage.h"
#include "io/image.h"
#include "output/exporter.h"
#include "support/test_support.h"

using namespace pellory;
namespace fs = std::filesystem;

namespace {

QString last_line(const QString& text) {
    return text.trimmed().split(QChar(10)).last();
}

// Every file below the folders an export writes, with its bytes.
std::map<std::string, std::string> packet_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const fs::path& root : {folder / "output", folder / ".pellory" / "packets"})
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file())
                files[fs::relative(e.path(), folder).string()] = test::read_bytes(e.path());
    return files;
}

}  // namespace

// One writer per receipt folder: while a window (here this process) has the folder open, every writing
// command is refused at once with the lock's message and changes nothing; reading commands still run.
TEST(CliOpen, WritingCommandsAreRefusedWhileAnotherWriterHasTheFolder) {
    test::TempDir tmp;
    const fs::path folder = tmp / "receipts";
    const fs::path session = folder / ".pellory" / "session.json";
    test::write_bytes(session, Json{{"version", 2}, {"receipts", Json::array()}}.dump());
    const std::string bytes = test::read_bytes(session);
    auto held = take_folder_lock(folder);
    const QStringList writers[] = {{"export", path_text(folder)},
                                   {"pair", path_text(folder), "--write"},
                                   {"reopen", path_text(folder), "TEST-A-VAT-JULY2026-VAT-Form1.xlsx"}};
    for (const QStringList& args : writers) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const auto run = test::run_cli(args, tmp / "settings");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(last_line(run.errors), FOLDER_BUSY);
    }
    EXPECT_EQ(test::run_cli({"status", path_text(folder)}, tmp / "settings").status, 0);
    EXPECT_EQ(test::run_cli({"pair", path_text(folder)}, tmp / "settings").status, 0);
    EXPECT_EQ(test::read_bytes(session), bytes);
    EXPECT_FALSE(fs::exists(folder / ".pellory" / "revisions"));

    // Released: the next writer runs, and leaves the lock free behind it.
    held.reset();
    EXPECT_EQ(test::run_cli({"pair", path_text(folder), "--write"}, tmp / "settings").status, 0);
    EXPECT_NO_THROW(take_folder_lock(folder));

    // A session saved by a newer version is never written by a command either.
    const std::string newer = Json{{"version", 3}, {"receipts", Json::array()}}.dump();
    test::write_bytes(session, newer);
    for (const QStringList& args :
         {QStringList{"pair", path_text(folder), "--write"}, QStringList{"export", path_text(folder)}}) {
        const auto run = test::run_cli(args, tmp / "settings");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(last_line(run.errors).contains("saved by a newer version of Pellory"))
            << run.errors.toStdString();
    }
    EXPECT_EQ(test::read_bytes(session), newer);
}

// An export killed at any step of putting its files in place is finished or undone as soon as a command
// opens the folder: the folder then shows the earlier packet whole, never a workbook without its PDFs.
TEST(CliOpen, AnExportKilledWhileInstallingIsUndoneWhenTheFolderIsOpened) {
    test::TempDir tmp;
    const fs::path folder = tmp / "receipts";
    const fs::path output = folder / "output";
    const Json profile = {{"country", "TEST"}, {"last_name", "Smoke"}, {"applicant", "A"}};
    Receipt purchase;
    purchase.company = "Shop OÜ";
    purchase.invoice = "1";
    purchase.date = "2026-07-10";
    purchase.total = "12.40";
    purchase.vat = "2.07";
    purchase.pairing = Pairing::UseAlone;
    purchase.confirmed = true;
    purchase.source = "r.jpg";
    QImage image(60, 80, QImage::Format_RGB888);
    image.fill(Qt::white);
    fs::create_directories(folder / ".pellory" / "images");
    purchase.image = path_text(folder / ".pellory" / "images" / "r.jpg");
    save_jpeg(image, purchase.image);
    const fs::path workbook = export_packets({purchase}, output, profile).paths[0];
    purchase.company = "Changed";
    const auto before = packet_files(folder);

    int kills = 0;
    for (int step = 1;; ++step) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            set_install_fault([step](int operation) {
                if (operation == step) ::raise(SIGKILL);
            });
            try {
                export_packets({purchase}, output, profile, std::nullopt, {}, workbook);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFSIGNALED(status)) break;  // the export ran to its end: every step has been tried
        ++kills;
        SCOPED_TRACE("killed at step " + std::to_string(step));
        ASSERT_TRUE(fs::exists(folder / ".pellory" / "export-install.json"));
        const auto run = test::run_cli({"status", path_text(folder)}, tmp / "settings");
        EXPECT_EQ(run.status, 0) << run.errors.toStdString();
        EXPECT_FALSE(fs::exists(folder / ".pellory" / "export-install.json"));
        EXPECT_EQ(packet_files(folder), before);
    }
    EXPECT_GE(kills, 7);
}

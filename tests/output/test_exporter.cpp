/*
 * Exports purchases from a temporary work folder and checks what is left on disk: workbooks and
 * PDFs in output, archives and an installation record under .pellory. An export stages its files,
 * moves old ones to _oldN names and installs the new ones step by step. A hook called with the
 * step's number lets tests throw, kill the process or drop in a foreign file at a chosen point;
 * snapshots from before and after then show whether the folder was put back. Other tests cover
 * packet grouping, refusals, damaged records, a linked folder and the lock.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QImage>
#include <QLockFile>
#include <csignal>
#include <map>

#include "core/errors.h"
#include "core/platform_support.h"
#include "io/image.h"
#include "output/export_repair.h"
#include "output/exporter.h"
#include "output/packets.h"
#include "support/test_support.h"

using namespace pellory;
using pellory::test::TempDir;
namespace fs = std::filesystem;

namespace {

const Json PROFILE = {{"country", "TEST"}, {"last_name", "Smoke"}, {"applicant", "A"}};

// A work folder with its output folder and a few confirmed purchases drawn in code.
struct Work {
    // Members are initialised in the order they are declared: output is built from dir, so dir has
    // to stay first.
    TempDir dir;
    fs::path output = dir / "output";
    std::vector<Receipt> records;

    QString image(const QString& name) {
        const fs::path path = dir / "images" / name.toStdString();
        fs::create_directories(path.parent_path());
        QImage image(60, 80, QImage::Format_RGB888);
        image.fill(Qt::white);
        save_jpeg(image, path_text(path));
        return path_text(path);
    }
    // Returns a reference into records, which the next push_back may leave dangling, so use it
    // before adding another record. The image is named after the record's id and the invoice
    // number is its position, which keeps purchases with the same date and company distinct.
    Receipt& purchase(const QString& date, const QString& company = "Shop OÜ") {
        Receipt r;
        r.company = company;
        r.invoice = QString::number(records.size() + 1);
        r.date = date;
        r.total = "12.40";
        r.vat = "2.07";
        r.pairing = Pairing::UseAlone;
        r.confirmed = true;
        r.source = "r.jpg";
        r.image = image(r.id + ".jpg");
        records.push_back(r);
        return records.back();
    }
    fs::path out(const std::string& name) const { return output / name; }
    // Without a packet this exports the waiting purchases; with a workbook's path it revises that
    // packet.
    ExportResult run(const std::optional<fs::path>& packet = std::nullopt) {
        return export_packets(records, output, PROFILE, std::nullopt, {}, packet);
    }
    // Flags the purchases that the result assigned to a workbook, so that a later run without a
    // packet leaves them out.
    void mark_exported(const ExportResult& result) {
        for (Receipt& r : records)
            if (result.assignments.contains(r.id)) r.exported = true;
    }
};

// Every file below a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Only regular files are recorded, so an empty folder left behind does not show in a
    // comparison; staging_folders looks for leftovers by name.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = pellory::test::read_bytes(e.path());
    return files;
}

// Sets the installation's fault seam for the life of the object.
struct InstallFault {
    // The hook outlasts a single export, so the destructor clears it; a fault then cannot reach
    // later exports, even when the block is left by an exception.
    explicit InstallFault(std::function<void(int)> fault) { set_install_fault(std::move(fault)); }
    ~InstallFault() { set_install_fault(nullptr); }
};

// Runs `export_once` in a child process that is killed at installation step `step`, as a user or the system
// ends the program: no unwinding, no rollback. False when the export ended before that step.
bool killed_at(int step, const std::function<void()>& export_once) {
    // The child works on its own copy of the memory: neither the hook set there nor changes made
    // by export_once reach the parent, only what is written to disk.
    const pid_t pid = ::fork();
    if (pid == 0) {
        set_install_fault([step](int operation) {
            if (operation == step) ::raise(SIGKILL);
        });
        // An exception must not unwind into the child's copy of the test runner. It ends in
        // _exit(0), which skips inherited destructors and exit handlers and which the parent sees
        // as "not killed".
        try {
            export_once();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> staging_folders(const Work& w) {
    std::vector<std::string> found;
    // Files are staged in two places, the output folder and the archive folder, so both are
    // searched.
    for (const fs::path& folder : {w.output, w.dir / ".pellory/packets"}) {
        // A failed first export leaves no archive folder behind at all.
        if (!fs::exists(folder)) continue;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with(".pellory-export-")) found.push_back(e.path());
    }
    return found;
}

// A call that succeeds gives "no error", which then fails the comparison with the expected
// message.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(Export, FirstExportThenRegenerationsKeepNumberedBackups) {
    Work w;
    w.purchase("2026-09-14");
    const ExportResult first = w.run();
    ASSERT_EQ(first.paths.size(), 2u);
    EXPECT_EQ(first.paths[0], w.out("TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1.xlsx"));
    EXPECT_EQ(first.paths[1], w.out("TEST-Smoke-VAT-SEPTEMBER2026-Invoices1.pdf"));
    const fs::path archive = w.dir / ".pellory/packets/TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1.zip";
    EXPECT_TRUE(fs::is_regular_file(archive));
    EXPECT_TRUE(first.backups.empty());
    const std::string old_workbook = pellory::test::read_bytes(first.paths[0]);

    // Regenerating the packet moves every file of its family to _old1, then _old2.
    const fs::path wb = first.paths[0];
    w.records[0].company = "Shop AS";
    const ExportResult second = w.run(wb);
    EXPECT_EQ(second.paths, first.paths);
    // Three backups for two listed paths: the archive moves along with the workbook and the PDF.
    EXPECT_EQ(second.backups.size(), 3u);
    EXPECT_EQ(pellory::test::read_bytes(w.out("TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1_old1.xlsx")),
              old_workbook);
    EXPECT_TRUE(fs::exists(w.out("TEST-Smoke-VAT-SEPTEMBER2026-Invoices1_old1.pdf")));
    EXPECT_TRUE(fs::exists(w.dir / ".pellory/packets/TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1_old1.zip"));
    EXPECT_TRUE(second.replaced.count("TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1.xlsx"));

    // Backup numbers are chosen per file.
    fs::remove(w.out("TEST-Smoke-VAT-SEPTEMBER2026-Invoices1_old1.pdf"));
    // The workbook's _old1 is still taken, so it moves to _old2, while the PDF's freed _old1 is
    // used again.
    w.run(wb);
    EXPECT_TRUE(fs::exists(w.out("TEST-Smoke-VAT-SEPTEMBER2026-VAT-Form1_old2.xlsx")));
    EXPECT_TRUE(fs::exists(w.out("TEST-Smoke-VAT-SEPTEMBER2026-Invoices1_old1.pdf")));
    EXPECT_FALSE(fs::exists(w.out("TEST-Smoke-VAT-SEPTEMBER2026-Invoices1_old2.pdf")));
    for (const auto& e : fs::directory_iterator(w.output))
        EXPECT_FALSE(e.path().filename().string().starts_with(".pellory-export-"));
}

TEST(Export, PacketsOfSeventeenPerMonthAndNewFormOneReplacesTheOld) {
    Work w;
    for (int i = 0; i < 18; ++i)
        w.purchase("2026-07-10");
    const ExportResult result = w.run();
    // The 18 purchases fill one packet of 17 and leave one for a second. Each packet lists its
    // workbook and then its PDF, so paths[2] is the second workbook.
    ASSERT_EQ(result.paths.size(), 4u);
    EXPECT_EQ(result.paths[2], w.out("TEST-Smoke-VAT-JULY2026-VAT-Form2.xlsx"));
    int in_first = 0;
    for (auto it = result.assignments.cbegin(); it != result.assignments.cend(); ++it)
        in_first += it.value() == "TEST-Smoke-VAT-JULY2026-VAT-Form1.xlsx";
    EXPECT_EQ(in_first, 17);

    // New purchases of the same month start again at Form1; the earlier Form1 becomes a backup.
    w.mark_exported(result);
    w.purchase("2026-07-20");
    const ExportResult again = w.run();
    EXPECT_EQ(again.paths[0], w.out("TEST-Smoke-VAT-JULY2026-VAT-Form1.xlsx"));
    EXPECT_TRUE(fs::exists(w.out("TEST-Smoke-VAT-JULY2026-VAT-Form1_old1.xlsx")));
}

TEST(Export, RefusalsBeforeAnythingIsWritten) {
    Work w;
    Receipt& p = w.purchase("2026-07-10");
    Receipt card;
    card.kind = Kind::Card;
    card.image = w.image("card.jpg");
    // Copied while p is still valid: the push_back calls below may move the records, so later
    // lines use w.records[0] instead.
    Receipt earlier = p;
    earlier.id = Receipt::new_id();
    earlier.exported = true;
    earlier.pairing = Pairing::Paired;
    earlier.pair_id = card.id;
    w.records.push_back(card);
    w.records.push_back(earlier);
    w.records[0].pairing = Pairing::Paired;
    w.records[0].pair_id = card.id;
    const fs::path wb = w.out("TEST-Smoke-VAT-JULY2026-VAT-Form1.xlsx");
    // The card now belongs to two purchases, and it is refused even though one of them has already
    // been exported.
    EXPECT_EQ(message_of([&] { w.run(); }),
              "Payment evidence is missing, ignored, or paired to more than one purchase.");

    // Lets go of the shared card, so the cases below can get past the payment check to their own
    // refusals.
    w.records[0].pairing = Pairing::UseAlone;
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"other month", [&] { w.run(w.out("TEST-Smoke-VAT-AUGUST2026-VAT-Form1.xlsx")); },
         "A completed-packet revision must stay within its original month and 17 purchases. Use the main "
         "review and "
         "bottom Create/Regenerate button to regroup purchases across packets or months."},
        {"no month", [&] { w.run(w.out("TEST-Smoke-VAT-Form1.xlsx")); },
         "Choose a completed Pellory packet."},
        {"outside",
         [&] {
             export_packets(w.records, w.output, PROFILE, std::nullopt,
                            {w.dir / "x-VAT-JULY2026-VAT-Form1.xlsx"});
         },
         "Only a completed Pellory packet in this output folder can be regenerated."},
        {"name",
         [&] {
             export_packets(w.records, w.output, Json{{"country", "..."}, {"last_name", "X"}});
         },
         "Enter a country and last name, each no more than 70 characters."},
        {"image",
         [&] {
             // Changes a copy, so the broken path does not reach the other cases. The message
             // names the record's source, r.jpg, not the path that is gone.
             auto copy = w.records;
             copy[0].image = path_text(w.dir / "gone.jpg");
             export_packets(copy, w.output, PROFILE);
         },
         "A saved receipt image is missing: r.jpg. Add the file again."},
        {"slip image",
         [&] {
             // The slip's first image exists and only a further one is missing, so the check has
             // to cover images as well as image.
             auto copy = w.records;
             Receipt slip;
             slip.kind = Kind::Card;
             slip.source = "slip.jpg";
             slip.image = w.image("slip.jpg");
             slip.images = {path_text(w.dir / "gone.jpg")};
             copy[0].pairing = Pairing::Paired;
             copy[0].pair_id = slip.id;
             copy.push_back(slip);
             export_packets(copy, w.output, PROFILE);
         },
         "A saved receipt image is missing: slip.jpg. Add the file again."},
        {"nothing",
         [&] {
             auto copy = w.records;
             copy[0].ignored = true;
             export_packets(copy, w.output, PROFILE);
         },
         "There are no confirmed purchases waiting to export."},
        {"folder",
         [&] {
             // Puts a folder where the workbook belongs. It stays there until the removal after
             // the loop, so a case added behind this one would meet it too.
             fs::create_directories(wb);
             w.run();
         },
         "An output filename is occupied by a folder: TEST-Smoke-VAT-JULY2026-VAT-Form1.xlsx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_of(c.call), c.message) << c.name;
    fs::remove(wb);
    EXPECT_TRUE(fs::is_empty(w.output));
}

TEST(Export, RevisionWithEveryPurchaseIgnoredRetiresTheFiles) {
    Work w;
    w.purchase("2026-07-10");
    const ExportResult first = w.run();
    w.records[0].ignored = true;
    // With its only purchase ignored the revision has nothing to write, yet the old workbook and
    // PDF still move to _old1 and nothing takes their place.
    const ExportResult result = w.run(first.paths[0]);
    EXPECT_TRUE(result.paths.empty());
    EXPECT_FALSE(fs::exists(first.paths[0]));
    EXPECT_FALSE(fs::exists(first.paths[1]));
    EXPECT_TRUE(fs::exists(old_path(first.paths[0], 1)));
    EXPECT_TRUE(fs::exists(old_path(first.paths[1], 1)));
}

TEST(Export, FailureAtEveryInstallationStepLeavesTheFolderAsItWas) {
    Work w;
    w.purchase("2026-07-10");
    const fs::path wb = w.run().paths[0];
    w.records[0].company = "Changed";
    const auto before = snapshot(w.dir.path());
    int failures = 0;
    // Round k fails at step k. Each round relies on the rollback of the one before, since all of
    // them revise the same packet and compare with the same snapshot. The loop ends once the
    // export has fewer than k steps.
    for (int k = 1;; ++k) {
        InstallFault fault([k](int operation) {
            if (operation == k) throw FileError("disk full");
        });
        try {
            w.run(wb);
            break;  // no k-th operation: every step has been tried
        } catch (const FileError& e) {
            EXPECT_STREQ(e.what(), "disk full");
            ++failures;
        }
        EXPECT_EQ(snapshot(w.dir.path()), before) << "after a failure at operation " << k;
        EXPECT_TRUE(staging_folders(w).empty());
    }
    EXPECT_GE(failures, 7);  // 3 moves to backups, 3 new files, removing the installation record
}

TEST(Export, KilledAtAnyInstallationStepIsUndoneBeforeTheNextExport) {
    Work w;
    w.purchase("2026-07-10");
    const fs::path wb = w.run().paths[0];
    w.records[0].company = "Changed";
    const auto before = snapshot(w.dir.path());
    int kills = 0;
    // Each child dies one step later than the last. Recovery runs before the next fork, so the
    // children all start from the same files; the first one that is not killed ends the loop.
    for (int k = 1; killed_at(k, [&] { w.run(wb); }); ++k) {
        ++kills;
        // A killed process cannot clean up, so both staging folders remain, one in output and one
        // beside the archives. Even a kill at step 1 leaves them, as staging comes before the
        // first step.
        EXPECT_EQ(staging_folders(w).size(), 2u) << "killed at step " << k;
        const ExportRecovery recovery = recover_export(w.output);
        EXPECT_TRUE(recovery.rolled_back);
        EXPECT_EQ(recovery.staging_removed, 2);
        EXPECT_EQ(snapshot(w.dir.path()), before) << "recovered after a kill at step " << k;
        EXPECT_TRUE(staging_folders(w).empty());
    }
    EXPECT_GE(kills, 7);
    // The last child ran to the end: its backups are the first ones, so no kill left a trace behind.
    for (const fs::path& file : {wb, w.out("TEST-Smoke-VAT-JULY2026-Invoices1.pdf"), archive_path(wb)}) {
        EXPECT_TRUE(fs::exists(old_path(file, 1))) << file;
        EXPECT_FALSE(fs::exists(old_path(file, 2))) << file;
    }
    const ExportRecovery nothing = recover_export(w.output);
    EXPECT_FALSE(nothing.rolled_back);
    EXPECT_EQ(nothing.staging_removed, 0);
}

TEST(Export, InstallationNeverReplacesAFileThatAppearsMeanwhile) {
    Work w;
    w.purchase("2026-07-10");
    const fs::path pdf = w.out("TEST-Smoke-VAT-JULY2026-Invoices1.pdf");
    {
        // The foreign PDF appears as the first step begins. This is a first export with no old PDF
        // to back up, so installing has to fail rather than replace the file.
        InstallFault fault([&](int operation) {
            if (operation == 1) pellory::test::write_bytes(pdf, "someone else's");
        });
        EXPECT_THROW(w.run(), fs::filesystem_error);
    }
    EXPECT_EQ(pellory::test::read_bytes(pdf), "someone else's");
    // The failed export takes back its own files and its record, and leaves the foreign PDF alone.
    EXPECT_FALSE(fs::exists(w.out("TEST-Smoke-VAT-JULY2026-VAT-Form1.xlsx")));
    EXPECT_FALSE(fs::exists(w.dir / ".pellory/export-install.json"));
    EXPECT_TRUE(staging_folders(w).empty());
}

TEST(Export, AnInstallationRecordNotWrittenByUsIsSetAsideNotFollowed) {
    Work w;
    w.purchase("2026-07-10");
    const fs::path wb = w.run().paths[0];
    const fs::path elsewhere = w.dir / "elsewhere.txt";
    pellory::test::write_bytes(elsewhere, "keep");
    const std::string outside = elsewhere.string();
    const std::string inside = w.out("x.txt").string();
    const fs::path journal = w.dir / ".pellory/export-install.json";
    // The brackets balance, so the nesting depth alone is what gets this text refused.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    };
    // The first two are well-formed records whose paths lead outside the output folders; repair
    // must not act on the files they name. The last text starts with a NUL byte and therefore
    // needs its length, 4, given explicitly.
    const Case cases[] = {
        {"a file outside",
         Json{{"version", 1},
              {"moves", Json::array()},
              {"files", Json::array({Json::array({inside, outside})})}}
             .dump(),
         "it names files outside the output folders"},
        {"a backup outside",
         Json{{"version", 1},
              {"moves", Json::array({Json::array({outside, outside + "_old1"})})},
              {"files", Json::array()}}
             .dump(),
         "it names files outside the output folders"},
        {"moves not a list", Json{{"version", 1}, {"moves", "?"}, {"files", Json::array()}}.dump(),
         "it is not the record of an export"},
        {"version a text", Json{{"version", "1"}, {"moves", Json::array()}, {"files", Json::array()}}.dump(),
         "it is not the record of an export"},
        {"nested 100k deep", deep, "it is not valid JSON"},
        {"garbage", std::string("\x00\xff{[", 4), "it is not valid JSON"},
    };
    // Taken while no record is present, so later snapshots must equal it once the kept copy is
    // taken out.
    const auto before = snapshot(w.dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pellory::test::write_bytes(journal, c.bytes);
        // The problem comes back as text, not as an exception, and the record is moved to a new
        // name, which frees the journal's path.
        const QString problem = repair_interrupted_export(w.output);
        EXPECT_TRUE(problem.startsWith("Could not read " + path_text(journal) + ": " + c.problem +
                                       ". The file has been kept as export-install.json.unreadable-"))
            << problem.toStdString();
        EXPECT_FALSE(fs::exists(journal));
        // Kept beside, byte for byte; nothing else changed.
        auto after = snapshot(w.dir.path());
        std::vector<std::string> kept;
        // erase returns the entry after the removed one, so the iterator is advanced by hand only
        // when nothing was erased.
        for (auto it = after.begin(); it != after.end();)
            if (it->first.find("export-install.json.unreadable-") != std::string::npos) {
                EXPECT_EQ(it->second, c.bytes);
                kept.push_back(it->first);
                it = after.erase(it);
            } else {
                ++it;
            }
        EXPECT_EQ(kept.size(), 1u);
        EXPECT_EQ(after, before);
        // Without this the next case would find two kept copies instead of one.
        for (const std::string& name : kept)
            fs::remove(w.dir / name);
    }
    // A record found during an export does not stop it either.
    pellory::test::write_bytes(journal, deep);
    w.records[0].company = "Changed";
    EXPECT_NO_THROW(w.run(wb));
    EXPECT_TRUE(fs::exists(old_path(wb, 1)));
    EXPECT_EQ(pellory::test::read_bytes(elsewhere), "keep");
}

TEST(Export, ALinkedArchiveFolderIsRefused) {
    Work w;
    w.purchase("2026-07-10");
    const fs::path target = w.dir / "elsewhere";
    fs::create_directories(target);
    fs::create_directories(w.dir / ".pellory");
    // Archives written through the link would land in target; its staying empty shows that neither
    // export nor recovery followed it.
    fs::create_directory_symlink(target, w.dir / ".pellory/packets");
    EXPECT_THROW(w.run(), fs::filesystem_error);
    EXPECT_THROW(recover_export(w.output), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_FALSE(fs::exists(w.out("TEST-Smoke-VAT-JULY2026-VAT-Form1.xlsx")));
}

TEST(Export, ASecondExportWaitsForNobody) {
    Work w;
    w.purchase("2026-07-10");
    fs::create_directories(w.dir / ".pellory");
    QLockFile held(path_text(w.dir / ".pellory/export.lock"));
    // tryLock(0) takes the lock at once or not at all. A second QLockFile on the same path is
    // refused even within one process, so the test can hold the lock and run the export itself.
    ASSERT_TRUE(held.tryLock(0));
    EXPECT_EQ(message_of([&] { w.run(); }),
              "Another output operation is running for this folder. Wait for it to finish and try again.");
    // Recovery reports a held lock through busy, where an export throws.
    EXPECT_TRUE(recover_export(w.output).busy);
    held.unlock();
    EXPECT_NO_THROW(w.run());
}

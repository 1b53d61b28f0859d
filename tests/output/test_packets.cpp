/*
 * Tests the functions that name, list, write and read back packets, and the store that holds a
 * packet's revision. A packet is a family of files sharing a prefix and a number, which companions
 * and archive_path derive from the name of the VAT form. In the round trip, write_archive turns
 * receipts into a zip of images plus packet.json, the test inspects the raw JSON and alters a
 * copy, and load_archive restores records into a cache folder. The refusal cases build their zips
 * by hand, so that one detail at a time can be off. The tests share no state.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "core/platform_support.h"
#include "evidence/bank_groups.h"
#include "io/image.h"
#include "io/zip.h"
#include "output/packets.h"
#include "support/test_support.h"

using namespace pellory;
using pellory::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The format follows the png flag and not the file name, so the caller has to pass a path with the
// matching suffix. The path comes back as text because that is the form a Receipt stores.
QString picture(const fs::path& path, bool png = false) {
    QImage image(40, 30, QImage::Format_RGB888);
    image.fill(Qt::white);
    if (png)
        save_png(image, path_text(path));
    else
        save_jpeg(image, path_text(path));
    return path_text(path);
}

// One byte is enough where a test depends on file names and times and not on content.
void touch(const fs::path& path) {
    pellory::test::write_bytes(path, "x");
}

// Reads the stored JSON without going through load_archive, so a test sees the "@/images/..."
// references as written, before they are turned into paths in a cache.
Json packet_json(const fs::path& archive) {
    return Json::parse(ZipReader(archive).read("packet.json"));
}

}  // namespace

// The number of the form carries over to its companions: VAT-Form1 leads to Invoices1 and
// BankStatement1 in the same folder. The archive keeps the full stem of the form but sits beside
// the output folder, in .pellory/packets.
TEST(Packets, FileNameFamily) {
    const fs::path wb = "/w/output/USA-LastName-VAT-JULY2024-VAT-Form1.xlsx";
    const auto c = companions(wb);
    EXPECT_EQ(c[1], fs::path("/w/output/USA-LastName-VAT-JULY2024-Invoices1.pdf"));
    EXPECT_EQ(c[2], fs::path("/w/output/USA-LastName-VAT-JULY2024-BankStatement1.pdf"));
    EXPECT_EQ(archive_path(wb), fs::path("/w/.pellory/packets/USA-LastName-VAT-JULY2024-VAT-Form1.zip"));
    // Four ways to miss the pattern: no form marker at all, a backup suffix after the number, a
    // letter in place of the number, and nothing before the marker.
    for (const char* bad : {"notes.xlsx", "A-VAT-Form1_old1.xlsx", "A-VAT-FormX.xlsx", "-VAT-Form1.xlsx"}) {
        try {
            companions(fs::path("/w/output") / bad);
            // Reached only when companions did not throw. ADD_FAILURE records the failure without
            // throwing, so the loop goes on to the next name.
            ADD_FAILURE() << bad;
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), "Choose a Pellory VAT form.");
        }
    }
}

// Form3 has no Invoices3.pdf and the _old1 files are backups, so of the four workbooks written two
// are left.
TEST(Packets, CompletedPacketsNewestFirstWithoutBackupsOrMissingPdfs) {
    TempDir dir;
    const fs::path out = dir / "output";
    for (const char* name : {"EE-A-VAT-JULY2026-VAT-Form1.xlsx", "EE-A-VAT-JULY2026-Invoices1.pdf",
                             "EE-A-VAT-JULY2026-VAT-Form2.xlsx", "EE-A-VAT-JULY2026-Invoices2.pdf",
                             "EE-A-VAT-JULY2026-VAT-Form3.xlsx", "EE-A-VAT-JULY2026-VAT-Form1_old1.xlsx",
                             "EE-A-VAT-JULY2026-Invoices1_old1.pdf"})
        touch(out / name);
    // Files written in quick succession can have equal times. Setting Form2 one hour before Form1
    // makes the expected order certain.
    const auto older = fs::last_write_time(out / "EE-A-VAT-JULY2026-VAT-Form1.xlsx") - std::chrono::hours(1);
    fs::last_write_time(out / "EE-A-VAT-JULY2026-VAT-Form2.xlsx", older);
    const auto list = completed_packets(out);
    // ASSERT stops the test here, since indexing a shorter list below would be undefined.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].filename(), "EE-A-VAT-JULY2026-VAT-Form1.xlsx");
    EXPECT_EQ(list[1].filename(), "EE-A-VAT-JULY2026-VAT-Form2.xlsx");
}

// Writes five linked records, checks the stored JSON, then loads an edited copy. The records are
// chosen so that two purchases share a photo, a statement and its transaction share a page, and
// two paths lead to files that were never created.
TEST(Packets, ArchiveRoundTrip) {
    TempDir dir;
    const QString page = picture(dir / "page.png", true);
    const QString photo = picture(dir / "photo.jpg");
    const QString card_image = picture(dir / "card.jpg");

    Receipt statement;
    statement.kind = Kind::Statement;
    statement.image = page;
    statement.original = page;
    statement.holder_boxes = {{0.1, 0.1, 0.2, 0.12}};
    statement.manual_redactions = {{0.1, 0.2, 0.3, 0.25}};
    Receipt bank;
    bank.kind = Kind::Bank;
    bank.statement_id = statement.id;
    bank.image = page;
    bank.row_box = {0.05, 0.4, 0.95, 0.43};
    Receipt card;
    card.kind = Kind::Card;
    card.image = card_image;
    Receipt first;
    first.company = "Müüja OÜ";
    first.image = photo;
    first.original = photo;
    // Neither this path nor the missing original of the second purchase is ever written to disk. A
    // lost extra image and a lost original are handled differently, as the checks on recs[0] and
    // recs[1] show.
    first.images = {path_text(dir / "gone.jpg")};
    first.pairing = Pairing::Paired;
    first.pair_id = bank.id;
    Receipt second;
    second.company = "Second";
    second.image = photo;
    second.original = path_text(dir / "missing-original.jpg");
    second.pairing = Pairing::Paired;
    second.pair_id = card.id;
    const std::vector<Receipt> group = {first, second};
    std::vector<Receipt> all = {statement, bank, card, first, second};
    // The match holds pointers into group and all, so neither vector may grow or be reassigned
    // while matches is in use. Index 1 in all is the bank transaction that the first purchase is
    // paired with.
    const std::vector<BankMatch> matches = {{1, &group[0], &all[1]}};
    // Files a box under the key of this set of matches, which is separate from the manual boxes
    // set earlier. It has to follow the building of matches, because the key is computed from
    // them.
    all[0].set_packet_boxes(packet_key(matches), {{0.5, 0.5, 0.6, 0.6}});
    all[0].redaction_reviews = {"approved"};

    const fs::path archive = dir / "packet.zip";
    write_archive(archive, group, all,
                  Json{{"country", "EE"}, {"last_name", "Tamm"}, {"api_key", "sk-secret"}});

    const Json packet = packet_json(archive);
    EXPECT_EQ(packet["version"], 1);
    // Comparing the dumped text fixes the order of the keys as well as their values. The api_key
    // passed in is gone, and details that were not passed still appear as keys.
    EXPECT_EQ(
        packet["profile"].dump(),
        R"({"country":"EE","last_name":"Tamm","applicant":"","service_card":"","receiver":"","bank":""})");
    const auto& recs = packet["receipts"];
    ASSERT_EQ(recs.size(), 5u);
    // Purchases, then evidence in purchase order, then statement pages.
    EXPECT_EQ(recs[0]["id"], first.id.toStdString());
    EXPECT_EQ(recs[2]["id"], bank.id.toStdString());
    EXPECT_EQ(recs[3]["id"], card.id.toStdString());
    EXPECT_EQ(recs[4]["id"], statement.id.toStdString());
    EXPECT_EQ(recs[0]["image"], "@/images/0.jpg");
    EXPECT_EQ(recs[0]["original"], "@/images/0.jpg");  // same file stored once
    EXPECT_EQ(recs[0]["images"][0], "");               // the file is gone
    EXPECT_EQ(recs[1]["original"], "@/images/0.jpg");  // a missing original falls back to the image
    EXPECT_EQ(recs[2]["image"], recs[4]["image"]);     // transaction and page share the member
    // The statement went in with one manual box and one box filed under the packet's key. It comes
    // out with two manual boxes and none filed by packet, and its approval is dropped too.
    EXPECT_EQ(recs[4]["manual_redactions"].size(), 2u);
    EXPECT_TRUE(recs[4]["packet_redactions"].empty());
    EXPECT_TRUE(recs[4]["redaction_reviews"].empty());
    // The JSON is the last member, after the images it refers to.
    EXPECT_EQ(ZipReader(archive).names().back(), "packet.json");

    // Restoring: images get new names with the suffix of their content; shared references stay shared.
    Json fixed = packet;
    // The entry of the file that is gone has no member behind it, so the list is emptied before
    // the copy is loaded.
    fixed["receipts"][0]["images"] = Json::array();
    // A key outside the six profile details, added to show that loading drops it.
    fixed["profile"]["period_override"] = "x";
    const fs::path restorable = dir / "restorable.zip";
    {
        // The inner block closes the reader and the writer before load_archive opens the new zip.
        ZipReader source(archive);
        ZipWriter w(restorable);
        for (const auto& name : source.names())
            if (name != "packet.json")
                w.add(name == "images/2.png" ? "images/2.jpg" : name, source.read(name));
        std::string text = fixed.dump();
        // The name changes in the JSON as well as in the zip, or the reference would point at
        // nothing. Both names are 12 characters long, and the loop ends because the replacement
        // does not contain the text searched for.
        for (size_t at; (at = text.find("images/2.png")) != std::string::npos;)
            text.replace(at, 12, "images/2.jpg");
        w.add("packet.json", text);
        w.close();
    }
    const fs::path cache = dir / "cache";
    auto [records, profile] = load_archive(restorable, cache);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_FALSE(profile.contains("period_override"));
    EXPECT_EQ(records[0].company, "Müüja OÜ");
    // Equal paths show that a member referred to several times is restored to one file, here for
    // image and original and for two different purchases.
    EXPECT_EQ(records[0].image, records[0].original);
    EXPECT_EQ(records[0].image, records[1].image);
    EXPECT_EQ(to_path(records[0].image).parent_path(), cache);
    EXPECT_TRUE(records[4].image.endsWith(".png"));  // PNG data stored as .jpg comes back as .png
    EXPECT_EQ(records[2].image, records[4].image);
    EXPECT_TRUE(fs::exists(to_path(records[4].image)));
}

TEST(Packets, HostileOrNewerArchivesAreRefusedWithNothingRestored) {
    TempDir dir;
    const QString photo = picture(dir / "p.jpg");
    const std::string jpeg = pellory::test::read_bytes(to_path(photo));
    // Builds a zip with one record. The reference and the member name are separate arguments, so
    // they can agree or differ. Without an id the record keeps its generated one, a JSON null
    // removes the key, and another value replaces it.
    auto archive = [&](const std::string& name, int version, const std::string& ref,
                       const std::string& member, const std::optional<Json>& id = std::nullopt) {
        const fs::path path = dir / name;
        ZipWriter w(path);
        w.add(member, jpeg);
        Receipt r;
        r.image = QString::fromStdString(ref);
        r.original = QString::fromStdString(ref);
        Json record = r.to_dict();
        if (id && id->is_null()) record.erase("id");
        if (id && !id->is_null()) record["id"] = *id;
        Json packet = {
            {"version", version}, {"profile", Json::object()}, {"receipts", Json::array({record})}};
        w.add("packet.json", packet.dump());
        w.close();
        return path;
    };
    struct Case {
        fs::path path;
        const char* message;
    };
    // The image bytes are a real JPEG throughout, so a refusal comes from the version or the
    // reference. In escape.zip the member has the very name the reference gives, so looking it up
    // is not enough to refuse it; other.zip names a member outside images/.
    std::vector<Case> cases = {
        {archive("newer.zip", 2, "@/images/0.jpg", "images/0.jpg"),
         "This packet needs a newer version of Pellory."},
        {archive("empty.zip", 1, "", "images/0.jpg"),
         "The saved packet contains an invalid image reference."},
        {archive("plain.zip", 1, "/etc/passwd", "images/0.jpg"),
         "The saved packet contains an invalid image reference."},
        {archive("escape.zip", 1, "@/images/../../x.jpg", "images/../../x.jpg"),
         "The saved packet contains an invalid image reference."},
        {archive("other.zip", 1, "@/packet.json", "images/0.jpg"),
         "The saved packet contains an invalid image reference."},
    };
    // Ids name files (the bank-row previews): an archive whose ids are not of our form is refused whole
    // (null stands for a record without an id).
    const std::vector<Json> hostile_ids = {"../../x",
                                           "/etc/x",
                                           "a/b",
                                           "..",
                                           "",
                                           std::string(5000, 'a'),
                                           std::string("0123456789abcdef0123456789abcde\0", 32),
                                           "0123456789ABCDEF0123456789ABCDEF",
                                           12345,
                                           nullptr};
    // The index names the zip, because the ids themselves cannot serve as file names. The id with
    // a zero byte is built with an explicit length of 32, since a plain C string would end after
    // 31 characters; it and the upper-case one have the expected length, so a length check alone
    // would let them through.
    for (std::size_t i = 0; i < hostile_ids.size(); ++i)
        cases.push_back(
            {archive("id" + std::to_string(i) + ".zip", 1, "@/images/0.jpg", "images/0.jpg", hostile_ids[i]),
             "The saved packet contains an invalid record id."});
    for (const Case& c : cases) {
        // A cache folder per case keeps leftovers of one load from affecting the check of another.
        const fs::path cache = dir / ("cache-" + c.path.stem().string());
        try {
            load_archive(c.path, cache);
            ADD_FAILURE() << c.path;
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.path;
        }
        // fs::is_empty throws on a missing path, so this also relies on the cache folder having
        // been created before the refusal.
        EXPECT_TRUE(fs::is_empty(cache)) << c.path;
    }
    // A packet.json nested too deeply to walk safely is unreadable.
    {
        const fs::path path = dir / "deep.zip";
        ZipWriter w(path);
        // The 100000 opening brackets are matched by as many closing ones, so the text is
        // well-formed JSON and the depth is what gets it refused.
        w.add("packet.json",
              "{\"version\": 1, \"receipts\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
        w.close();
        try {
            load_archive(path, dir / "cache-deep");
            ADD_FAILURE();
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), "The saved packet could not be read.");
        }
    }
    // A member that is not an image, and a missing member, fail too.
    {
        const fs::path path = dir / "garbage.zip";
        ZipWriter w(path);
        // The reference is well formed and the member exists, so the load gets as far as the
        // content, which is 100 zero bytes.
        w.add("images/0.jpg", std::string(100, '\0'));
        Receipt r;
        r.image = r.original = "@/images/0.jpg";
        w.add("packet.json", Json{{"version", 1}, {"receipts", Json::array({r.to_dict()})}}.dump());
        w.close();
        EXPECT_THROW(load_archive(path, dir / "cache-garbage"), UserError);
        EXPECT_TRUE(fs::is_empty(dir / "cache-garbage"));
    }
}

// A PacketStore keeps its own images, session, usage and settings in a folder named after the
// form, but takes the work folder, the output folder and the credential files from the parent. The
// country is set on the parent in memory and is not saved first.
TEST(Packets, RevisionStoreSharesFoldersAndKeysWithItsParent) {
    TempDir dir;
    Store parent(dir / "root", dir / "settings");
    parent.set_work(dir / "work");
    parent.settings["country"] = "EE";
    const fs::path wb = parent.output / "EE-Tamm-VAT-JULY2026-VAT-Form1.xlsx";
    PacketStore store(parent, wb);
    const fs::path rev = parent.work / ".pellory" / "revisions" / "EE-Tamm-VAT-JULY2026-VAT-Form1";
    EXPECT_EQ(store.packet_name, "EE-Tamm-VAT-JULY2026-VAT-Form1");
    EXPECT_EQ(store.work, parent.work);
    EXPECT_EQ(store.output, parent.output);
    EXPECT_EQ(store.cache, rev / "images");
    EXPECT_EQ(store.session_file, rev / "session.json");
    EXPECT_EQ(store.usage_file, rev / "usage.json");
    EXPECT_EQ(store.settings_file, rev / "settings" / "settings.json");
    EXPECT_EQ(store.settings["country"], "EE");
    EXPECT_EQ(store.settings["input_folder"], path_text(parent.work).toStdString());
    EXPECT_TRUE(fs::is_directory(store.cache));
    EXPECT_EQ(store.credential_file("OpenAI"), parent.credential_file("OpenAI"));

    // The revision's own saved settings overlay the parent's.
    store.settings["last_name"] = "Kask";
    store.save_settings();
    // A second store on the same workbook reads what the first one saved. last_name was set on the
    // revision, while country started out in the parent.
    PacketStore again(parent, wb);
    EXPECT_EQ(again.settings["last_name"], "Kask");
    EXPECT_EQ(again.settings["country"], "EE");
    EXPECT_THROW(PacketStore(parent, parent.output / "x.xlsx"), UserError);
}

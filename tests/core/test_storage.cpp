/*
 * Tests the store that keeps settings, the receipt session and usage records as JSON files.
 * Constructing a Store reads the settings and works out the paths, ensure creates the folders,
 * load reads the session and usage, and the saving calls write them back. Most tests put files in
 * place first, run part of that sequence, and then compare bytes on disk. They share one rule: a
 * file that cannot be read, or a write that fails, must not cost the user the earlier contents.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <filesystem>
#include <thread>

#include "core/errors.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace pellory;
using pellory::test::read_bytes;
using pellory::test::TempDir;
using pellory::test::write_bytes;

namespace {

// Gives the form in which the store writes paths into its JSON files, so that expected and saved
// paths can be compared as text.
std::string text(const fs::path& p) {
    return path_text(p).toStdString();
}

Json read_json_file(const fs::path& path) {
    return Json::parse(read_bytes(path));
}

// Every file below `folder` with its bytes, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // The keys are relative paths, so they do not depend on where the folder lies. Folders are not
    // recorded: an empty one that appears or vanishes goes unnoticed, and the folder itself must
    // exist.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).string()] = read_bytes(entry.path());
    return files;
}

// Files beside `path` that hold a set-aside copy of it.
std::vector<fs::path> set_aside_copies(const fs::path& path) {
    // Searching backwards from position 0 tests for a prefix, so settings.json matches names
    // beginning with settings.json.unreadable- and not the file itself. The search does not go
    // into subfolders.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().rfind(path.filename().string() + ".unreadable-", 0) == 0)
            found.push_back(entry.path());
    return found;
}

// Carries no epoch: adding the current one is the task of record_usage, and some tests check for
// exactly that.
Json usage_record(const std::string& id, int tokens = 1) {
    return Json{{"id", id}, {"provider", "OpenAI"}, {"input_tokens", tokens}};
}

// Gives each test its own temporary folder with a receipt root and a settings folder side by side.
// Neither path is created by asking for it. write_settings has to run before the Store is
// constructed, since that is when the settings are read.
class StoreTest : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path root() const { return tmp / "root"; }
    fs::path settings() const { return tmp / "settings"; }
    void write_settings(const Json& data) { write_bytes(settings() / "settings.json", data.dump(2)); }
};

}  // namespace

TEST_F(StoreTest, ConstructionWorksOutTheReceiptFolder) {
    struct Case {
        const char* name;
        Json settings;         // null: no settings file
        bool make_root_input;  // a folder root/input exists
        std::string expected;  // relative to the temporary folder
    };
    const std::string w = text(tmp / "W");
    const std::string chosen = text(tmp / "chosen");
    // The rows follow the order of choice. A valid input_folder wins; then an older work_folder
    // counts with input below it; then an existing root/input; and finally the root itself. A
    // value of the wrong type is treated as if it were missing.
    const std::vector<Case> cases = {
        {"no settings, no input folder", nullptr, false, "root"},
        {"no settings, an input folder beside", nullptr, true, "root/input"},
        {"older work_folder", Json{{"work_folder", w}, {"a12_override", 1}, {"period_override", "x"}}, false,
         "W/input"},
        {"input_folder wins", Json{{"work_folder", w}, {"input_folder", chosen}}, true, "chosen"},
        {"wrong types are ignored", Json{{"input_folder", 5}, {"work_folder", Json::array()}}, false, "root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary folder is shared by all rows, so what the previous row left behind has to
        // go before the next store is constructed.
        fs::remove_all(settings());
        fs::remove_all(root());
        if (!c.settings.is_null()) write_settings(c.settings);
        if (c.make_root_input) fs::create_directories(root() / "input");
        // The root does not exist in most rows, and iterating over a missing folder would throw,
        // so an empty map stands for it.
        const auto before = fs::exists(root()) ? snapshot(root()) : std::map<std::string, std::string>{};

        Store store(root(), settings());
        EXPECT_EQ(store.work, tmp / c.expected);
        // The folder that was worked out is stored under input_folder in memory, and the three
        // older keys are dropped, so later code has a single key to look at.
        EXPECT_EQ(store.settings.value("input_folder", ""), text(tmp / c.expected));
        EXPECT_FALSE(store.settings.contains("work_folder"));
        EXPECT_FALSE(store.settings.contains("a12_override"));
        EXPECT_FALSE(store.settings.contains("period_override"));
        EXPECT_TRUE(store.settings_error.isEmpty()) << store.settings_error.toStdString();
        EXPECT_EQ(store.settings_file, settings() / "settings.json");
        EXPECT_EQ(store.key_file, settings() / "openai-key.dat");
        EXPECT_EQ(store.input, store.work);
        EXPECT_EQ(store.output, store.work / "output");
        EXPECT_EQ(store.cache, store.work / ".pellory" / "images");
        EXPECT_EQ(store.session_file, store.work / ".pellory" / "session.json");
        EXPECT_EQ(store.usage_file, store.work / ".pellory" / "usage.json");
        // Construction creates nothing.
        EXPECT_FALSE(fs::exists(store.work / ".pellory"));
        // W/input is the chosen folder in one row, and even then its parent is not created.
        EXPECT_FALSE(fs::exists(tmp / "W"));
        if (fs::exists(root())) {
            EXPECT_EQ(snapshot(root()), before);
        }
    }
}

TEST_F(StoreTest, SettingsFolderFromTheEnvironment) {
    // Environment variables belong to the whole process, so the values are kept here and put back
    // at the end for the tests that follow.
    const QByteArray saved = qgetenv("PELLORY_SETTINGS_DIR");
    const QByteArray saved_config = qgetenv("XDG_CONFIG_HOME");
    // A leading tilde has to be expanded by the program itself, since no shell has seen this
    // value.
    qputenv("PELLORY_SETTINGS_DIR", "~/pellory-test-settings");
    EXPECT_EQ(settings_directory(), fs::path(QDir::homePath().toStdString()) / "pellory-test-settings");
    {
        // Without a second argument the store takes its settings folder, and with it the key file,
        // from settings_directory.
        Store store(root());
        EXPECT_EQ(store.settings_dir, settings_directory());
        EXPECT_EQ(store.key_file, settings_directory() / "openai-key.dat");
    }
    // With its own variable blank, the program falls back to XDG_CONFIG_HOME and adds its own
    // folder name.
    qputenv("PELLORY_SETTINGS_DIR", "");
    qputenv("XDG_CONFIG_HOME", text(tmp / "config").c_str());
    EXPECT_EQ(settings_directory(), tmp / "config" / "Pellory");
    // The XDG rules ask for an absolute path; a relative one is ignored and .config in the home
    // folder is used.
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(settings_directory(), fs::path(QDir::homePath().toStdString()) / ".config" / "Pellory");
    EXPECT_EQ(receipt_directory(), fs::path(QDir::homePath().toStdString()) / "Documents" / "Pellory");
    EXPECT_EQ(asset_path("vat-template.xlsx").parent_path().filename(), "assets");
    qputenv("PELLORY_SETTINGS_DIR", saved);
    qputenv("XDG_CONFIG_HOME", saved_config);
    // Writing back a null value leaves the variable set but empty, which is not the same as unset,
    // so variables that were missing before are removed again.
    if (saved.isNull()) qunsetenv("PELLORY_SETTINGS_DIR");
    if (saved_config.isNull()) qunsetenv("XDG_CONFIG_HOME");
}

TEST(AssetsFolder, BesideTheProgramElseWhereAPackageInstalledThem) {
    TempDir tmp;
    // The build tree gets both places and must prefer the one beside the program. The installed
    // tree gets only share/pellory/assets next to its bin folder.
    const fs::path build = tmp / "build" / "bin";
    const fs::path installed = tmp / "usr" / "bin";
    fs::create_directories(build / "assets");
    fs::create_directories(tmp / "build" / "share" / "pellory" / "assets");
    fs::create_directories(installed);
    fs::create_directories(tmp / "usr" / "share" / "pellory" / "assets");
    EXPECT_EQ(assets_folder(build), build / "assets");
    EXPECT_EQ(assets_folder(installed), tmp / "usr" / "share" / "pellory" / "assets");
    // With neither, the place beside the program is named, so messages point there.
    EXPECT_EQ(assets_folder(tmp / "elsewhere"), tmp / "elsewhere" / "assets");
}

TEST_F(StoreTest, EnsureRelocatesAnOlderDataFolderOnce) {
    // In the older layout the data folder sat beside the Input folder, in its parent. The receipt
    // folder is now Input itself, so images and session have to move one level down.
    const fs::path parent = tmp / "W";
    const fs::path old_images = parent / ".pellory" / "images";
    write_bytes(old_images / "a.jpg", "AAA");
    write_bytes(old_images / "sub" / "b.jpg", "BBB");
    // Lies outside the old images folder, so references to it must come through the move
    // unchanged.
    const std::string elsewhere = text(tmp / "elsewhere.jpg");
    // Places old paths in each of the three fields that can hold one, image, original and the
    // images list, along with a foreign path and an empty text.
    Json old = {
        {"version", 2},
        {"receipts",
         Json::array({Json{{"id", "r1"},
                           {"image", text(old_images / "a.jpg")},
                           {"original", ""},
                           {"images", Json::array({text(old_images / "sub" / "b.jpg"), elsewhere})}},
                      Json{{"id", "r2"}, {"image", elsewhere}, {"original", text(old_images / "a.jpg")}}})},
        {"imported", Json::object()}};
    write_bytes(parent / ".pellory" / "session.json", old.dump(2));
    write_bytes(parent / "Input" / "receipt.pdf", "%PDF");
    write_settings(Json{{"input_folder", text(parent / "Input")}});
    // Taken before the store touches anything, to show later that the old data was copied and not
    // moved.
    const auto old_before = snapshot(parent / ".pellory");

    {
        Store store(root(), settings());
        store.ensure();
        EXPECT_TRUE(fs::is_directory(store.output));
        // Images in subfolders are copied as well and keep their relative place.
        EXPECT_EQ(read_bytes(store.cache / "a.jpg"), "AAA");
        EXPECT_EQ(read_bytes(store.cache / "sub" / "b.jpg"), "BBB");
        const Json session = read_json_file(store.session_file);
        const Json& r = session["receipts"];
        // Paths that pointed into the old images folder now point into the new one. Otherwise the
        // session would go on depending on the old folder.
        EXPECT_EQ(r[0]["image"], text(store.cache / "a.jpg"));
        EXPECT_EQ(r[0]["original"], "");
        EXPECT_EQ(r[0]["images"], Json::array({text(store.cache / "sub" / "b.jpg"), elsewhere}));
        EXPECT_EQ(r[1]["image"], elsewhere);
        EXPECT_EQ(r[1]["original"], text(store.cache / "a.jpg"));
        EXPECT_EQ(snapshot(parent / ".pellory"), old_before);  // the old data folder stays as it was
        // The rewritten session must also be one that load accepts, with both receipts present.
        EXPECT_EQ(store.load().first.size(), 2u);
    }
    // A second opening copies nothing: the folder's own session exists now.
    write_bytes(old_images / "c.jpg", "CCC");
    // A new image lies in the old folder by now. If the move ran again, c.jpg would turn up in the
    // new cache.
    Store again(root(), settings());
    again.ensure();
    EXPECT_FALSE(fs::exists(again.cache / "c.jpg"));
}

TEST_F(StoreTest, EnsureFailsWithTheSystemError) {
    // A plain file in the middle of the path makes folder creation fail for every user, without
    // relying on permissions.
    write_bytes(tmp / "file", "x");
    write_settings(Json{{"input_folder", text(tmp / "file" / "sub")}});
    Store store(root(), settings());
    EXPECT_THROW(store.ensure(), fs::filesystem_error);
}

TEST_F(StoreTest, SetWorkSwitchesOrPutsEverythingBack) {
    // The older work_folder and the key set in memory below must both be missing from the settings
    // file that set_work writes, while country stays.
    write_settings(Json{{"input_folder", text(tmp / "first")}, {"work_folder", "old"}, {"country", "EE"}});
    Store store(root(), settings());
    store.settings["api_key"] = "sk-secret";
    // The path is normalised before it is kept: second/./x/.. has to end up as second, or the
    // saved text would vary for one and the same folder.
    store.set_work(tmp / "second" / "." / "x" / "..");
    EXPECT_EQ(store.work, tmp / "second");
    EXPECT_TRUE(fs::is_directory(tmp / "second" / ".pellory" / "images"));
    EXPECT_EQ(store.session_file, tmp / "second" / ".pellory" / "session.json");
    const Json saved = read_json_file(settings() / "settings.json");
    EXPECT_EQ(saved, (Json{{"input_folder", text(tmp / "second")}, {"country", "EE"}}));

    // A folder that cannot be created.
    write_bytes(tmp / "blocker", "x");
    // Keeps every path member and the settings, because a failed switch must leave no mixture of
    // the old folder and the new one.
    const fs::path work = store.work, input = store.input, output = store.output, cache = store.cache,
                   session = store.session_file, usage = store.usage_file;
    const Json settings_before = store.settings;
    const std::string file_before = read_bytes(settings() / "settings.json");
    // The blocker is a file, so no folder can be made inside it. The call throws, and everything
    // compared below, the settings file on disk included, has to be as it was.
    EXPECT_THROW(store.set_work(tmp / "blocker" / "inside"), fs::filesystem_error);
    EXPECT_EQ(store.work, work);
    EXPECT_EQ(store.input, input);
    EXPECT_EQ(store.output, output);
    EXPECT_EQ(store.cache, cache);
    EXPECT_EQ(store.session_file, session);
    EXPECT_EQ(store.usage_file, usage);
    EXPECT_EQ(store.settings, settings_before);
    EXPECT_EQ(read_bytes(settings() / "settings.json"), file_before);
}

TEST_F(StoreTest, LoadWorksOutLegacyUsage) {
    struct Case {
        const char* name;
        Json session;  // null: no file
        Json usage;    // null: no file
        bool legacy;
        size_t records;
    };
    const Json receipt = Json{{"id", "a"}, {"kind", "purchase"}};
    // One record without an epoch, one of e1 and one of e2. Loading keeps the records that match
    // the epoch of the session: u1 when it has none, u2 when it is e1.
    const Json requests = Json::array(
        {usage_record("u1"), Json{{"id", "u2"}, {"epoch", "e1"}}, Json{{"id", "u3"}, {"epoch", "e2"}}});
    // The legacy flag marks AI use from before records were kept. It is inferred from a session
    // without a version that has receipts; a saved flag in the session also sets it, the flag in
    // the usage file overrides it, and a session with an epoch clears it whatever the files say.
    const std::vector<Case> cases = {
        {"nothing saved", nullptr, nullptr, false, 0},
        {"version 1 with receipts", Json{{"receipts", Json::array({receipt})}}, nullptr, true, 0},
        {"version 1 without receipts", Json{{"receipts", Json::array()}}, nullptr, false, 0},
        {"version 2", Json{{"version", 2}, {"receipts", Json::array({receipt})}}, nullptr, false, 0},
        {"session flag", Json{{"version", 2}, {"legacy_untracked", true}}, nullptr, true, 0},
        {"usage flag wins", Json{{"receipts", Json::array({receipt})}},
         Json{{"requests", requests}, {"legacy_untracked", false}}, false, 1},
        {"an epoch clears it", Json{{"usage_epoch", "e1"}, {"legacy_untracked", true}},
         Json{{"requests", requests}, {"legacy_untracked", true}}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store(root(), settings());
        // Removes what the previous row wrote; the files of this row are put in place before load
        // reads them.
        fs::remove_all(store.work / ".pellory");
        if (!c.session.is_null()) write_bytes(store.session_file, c.session.dump());
        if (!c.usage.is_null()) write_bytes(store.usage_file, c.usage.dump());
        // load has to come first, since legacy_usage, usage and usage_epoch report what it found.
        const auto [receipts, imported] = store.load();
        EXPECT_EQ(store.legacy_usage(), c.legacy);
        ASSERT_EQ(store.usage().size(), c.records);
        if (c.records) {
            EXPECT_EQ(store.usage()[0]["id"], store.usage_epoch().isEmpty() ? "u1" : "u2");
        }
        EXPECT_TRUE(store.settings_error.isEmpty());
    }
}

TEST_F(StoreTest, WrongValueTypesInsideTheFieldsNeverBreakALoad) {
    Store store(root(), settings());
    // The containers have the right shape and just some members are wrong. Those are dropped one
    // by one: two receipts, one import and one packet assignment, with no error reported.
    const Json session = {
        {"receipts", Json::array({5, "x", Json{{"id", "ok"}, {"total", 12.5}, {"zzz", 1}}})},
        {"imported", Json{{"abc", "/in/a.pdf"}, {"bad", 3}}},
        {"packet_assignments", Json{{"p1", "EE-X-VAT-JULY2024-VAT-Form1.xlsx"}, {"p2", nullptr}}}};
    write_bytes(store.session_file, session.dump());
    write_bytes(store.usage_file, Json{{"requests", Json::array({1, Json{{"id", "u1"}}})}}.dump());
    const auto [receipts, imported] = store.load();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].id, "ok");
    EXPECT_EQ(imported, (TextMap{{"abc", "/in/a.pdf"}}));
    EXPECT_EQ(store.packet_assignments, (TextMap{{"p1", "EE-X-VAT-JULY2024-VAT-Form1.xlsx"}}));
    ASSERT_EQ(store.usage().size(), 1u);
    EXPECT_TRUE(store.legacy_usage());  // no version counts as 1, and there is a receipt
    EXPECT_TRUE(store.settings_error.isEmpty());
    EXPECT_TRUE(store.session_error.isEmpty());
}

TEST_F(StoreTest, SessionsOfTheWrongShapeAreKeptNotEmptied) {
    const Json receipt = Receipt().to_dict();
    struct Case {
        const char* key;
        Json value;
        const char* problem;
    };
    // Each row gives one top-level key the wrong type. Unlike a bad member, this makes the whole
    // session unreadable, since dropping the key could lose everything it holds.
    const std::vector<Case> cases = {
        {"receipts", Json{{"0", receipt}}, "\"receipts\" is not a list"},
        {"version", "two", "\"version\" is not a number"},
        {"imported", Json::array(), "\"imported\" is not an object"},
        {"legacy_untracked", "yes", "\"legacy_untracked\" is not true or false"},
        {"usage_epoch", 7, "\"usage_epoch\" is not a text"},
        {"packet_assignments", Json::array({"a"}), "\"packet_assignments\" is not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A folder of its own for each row, so the count of set-aside copies starts from zero.
        TempDir dir;
        Store store(dir / "root", dir / "settings");
        Json session = {{"version", 2}, {"receipts", Json::array({receipt})}, {"imported", Json::object()}};
        session[c.key] = c.value;
        const std::string bytes = session.dump(2);
        write_bytes(store.session_file, bytes);
        const auto [receipts, imported] = store.load();
        EXPECT_TRUE(receipts.empty());
        const QString expected = "Could not read " + path_text(store.session_file) + ": " + c.problem +
                                 ". The file has been kept.";
        EXPECT_EQ(store.settings_error, expected);
        // The same message is kept in session_error, which concerns the session alone, while
        // settings_error also reports other files.
        EXPECT_EQ(store.session_error, expected);
        EXPECT_EQ(read_bytes(store.session_file), bytes);

        // Reading left the file alone; the first save is what moves it aside, before new contents
        // take its name. The copy has to match the original byte for byte.
        store.save({}, {});
        const auto copies = set_aside_copies(store.session_file);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_bytes(copies[0]), bytes);
    }

    // A usage file whose request list is not a list is kept the same way.
    Store store(root(), settings());
    const std::string usage = Json{{"requests", Json{{"id", "u1"}}}}.dump();
    write_bytes(store.usage_file, usage);
    store.load();
    EXPECT_TRUE(store.settings_error.contains("\"requests\" is not a list"));
    // A bad usage file does not make the session unreadable, so session_error stays clear.
    EXPECT_TRUE(store.session_error.isEmpty());
    // Writing usage sets the bad usage file aside in the same way as saving does for the session.
    store.record_usage(usage_record("u2"));
    ASSERT_EQ(set_aside_copies(store.usage_file).size(), 1u);
    EXPECT_EQ(read_bytes(set_aside_copies(store.usage_file)[0]), usage);
}

TEST_F(StoreTest, ASessionOfANewerVersionIsReportedAndNeverRewritten) {
    Store store(root(), settings());
    // The receipts here would also fail the check for a list. The message expected below speaks of
    // the version, so the version has to be judged before the shape.
    const std::string session =
        Json{{"version", 3}, {"receipts", Json{{"new", "layout"}}}, {"usage_epoch", "e3"}}.dump(2);
    const std::string usage = Json{{"requests", Json::array({Json{{"id", "u1"}, {"epoch", "e3"}}})}}.dump(2);
    write_bytes(store.session_file, session);
    write_bytes(store.usage_file, usage);
    const auto [receipts, imported] = store.load();
    EXPECT_TRUE(receipts.empty());
    const QString expected = "Could not read " + path_text(store.session_file) +
                             ": it was saved by a newer version of Pellory. The file has been kept.";
    EXPECT_EQ(store.settings_error, expected);
    EXPECT_EQ(store.session_error, expected);
    // All three writing calls refuse. record_usage does so too, although the usage file itself is
    // readable, because it belongs to a session that this program cannot interpret.
    EXPECT_THROW(store.save({Receipt()}, {}), UserError);
    EXPECT_THROW(store.clear_processed(), UserError);
    EXPECT_THROW(store.record_usage(usage_record("u2")), UserError);
    EXPECT_EQ(read_bytes(store.session_file), session);
    EXPECT_EQ(read_bytes(store.usage_file), usage);
    // A newer file is not set aside either; it stays under its own name for the newer program.
    EXPECT_TRUE(set_aside_copies(store.session_file).empty());

    // Once the file is of a version this program knows, it is its own again.
    write_bytes(store.session_file, Json{{"version", 2}}.dump());
    // Loading again re-examines the file and lifts the refusal, so the same Store object can save
    // from here on.
    store.load();
    EXPECT_TRUE(store.session_error.isEmpty());
    EXPECT_NO_THROW(store.save({}, {}));
}

TEST_F(StoreTest, UnreadableFilesAreReportedKeptAndSetAside) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Four different ways to fail: a syntax error, valid JSON of the wrong kind, bytes that are
    // not UTF-8, and nesting beyond what parse_json accepts. All must end in the same behaviour.
    const std::vector<Case> cases = {
        {"broken JSON", "{\"input_folder\": "},
        {"not an object", "[1, 2]"},
        {"not UTF-8", std::string("{\"a\": \"\xff\xfe\"}")},
        {"nested too deeply", std::string(100000, '[') + std::string(100000, ']')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path settings_file = dir / "settings" / "settings.json";
        write_bytes(settings_file, c.bytes);
        Store store(dir / "root", dir / "settings");
        // With unreadable settings the store works from its defaults, so the receipt folder is the
        // root that was passed in.
        EXPECT_EQ(store.settings, (Json{{"input_folder", text(dir / "root")}}));
        const std::string message = store.settings_error.toStdString();
        EXPECT_EQ(message.rfind("Could not read " + text(settings_file) + ": ", 0), 0u) << message;
        EXPECT_TRUE(store.settings_error.endsWith(". The file has been kept.")) << message;
        EXPECT_EQ(read_bytes(settings_file), c.bytes);  // reading touches nothing

        const fs::path session = store.session_file, usage = store.usage_file;
        write_bytes(session, c.bytes);
        write_bytes(usage, c.bytes);
        // Clears the message left by the constructor, so that the text checked next can come only
        // from load.
        store.settings_error.clear();
        const auto [receipts, imported] = store.load();
        EXPECT_TRUE(receipts.empty());
        EXPECT_TRUE(store.settings_error.contains("usage.json")) << store.settings_error.toStdString();

        // The next writes keep the unreadable files beside the new ones.
        store.settings["country"] = "EE";
        // Each of the three calls writes a different file, and each has to set aside its own
        // unreadable predecessor first.
        store.save_settings();
        store.save({}, {});
        store.record_usage(usage_record("u1"));
        for (const fs::path& p : {settings_file, session, usage}) {
            const auto copies = set_aside_copies(p);
            ASSERT_EQ(copies.size(), 1u) << p;
            EXPECT_EQ(read_bytes(copies[0]), c.bytes);
            EXPECT_NO_THROW(read_json_file(p));
        }
        // Later writes replace the new files only.
        store.save({}, {});
        // The session file is readable by now, so another save replaces it without making a second
        // copy.
        EXPECT_EQ(set_aside_copies(session).size(), 1u);
    }
}

TEST_F(StoreTest, AFailedWriteLeavesThePreviousFile) {
    Store store(root(), settings());
    store.ensure();
    std::vector<Receipt> receipts(1);
    // Puts a good session and a good usage file in place; the failing calls below must leave
    // exactly these bytes.
    store.save(receipts, {{"d1", "/in/a.pdf"}});
    store.record_usage(usage_record("u1"));
    const std::string session_before = read_bytes(store.session_file);
    const std::string usage_before = read_bytes(store.usage_file);
    const QString epoch_before = store.usage_epoch();

    // A folder where the temporary file must go makes every write fail.
    fs::create_directories(store.work / ".pellory" / "session.tmp" / "x");
    // The temporary name is taken by a folder, which cannot be opened as a file. The entry inside
    // it also keeps a plain remove from clearing it away.
    fs::create_directories(store.work / ".pellory" / "usage.tmp" / "x");
    EXPECT_THROW(store.save({}, {}), fs::filesystem_error);
    EXPECT_THROW(store.clear_processed(), fs::filesystem_error);
    EXPECT_THROW(store.record_usage(usage_record("u2")), fs::filesystem_error);
    EXPECT_EQ(read_bytes(store.session_file), session_before);
    EXPECT_EQ(read_bytes(store.usage_file), usage_before);
    // clear_processed has failed, so the new epoch must not remain in memory while the file still
    // has the old one.
    EXPECT_EQ(store.usage_epoch(), epoch_before);
    // The record that could not be written is taken out of memory as well, so usage goes on
    // matching the file.
    ASSERT_EQ(store.usage().size(), 1u);
    EXPECT_EQ(store.usage()[0]["id"], "u1");

    // The same through atomic_json on its own, and a target that is a folder.
    const fs::path target = tmp / "plain.json";
    atomic_json(target, Json{{"a", 1}});
    // The temporary name replaces the extension, so plain.json is written by way of plain.tmp.
    fs::create_directories(tmp / "plain.tmp");
    EXPECT_THROW(atomic_json(target, Json{{"a", 2}}), fs::filesystem_error);
    EXPECT_EQ(read_json_file(target), (Json{{"a", 1}}));
    // Here the temporary file can be written, but it cannot take the place of a folder that has
    // contents. The leftover dir.tmp must then be cleaned up.
    fs::create_directories(tmp / "dir.json" / "x");
    EXPECT_THROW(atomic_json(tmp / "dir.json", Json::object()), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(tmp / "dir.tmp"));
}

TEST_F(StoreTest, StartOverKeepsFilesAndStartsANewEpoch) {
    Store store(root(), settings());
    store.ensure();
    write_bytes(store.input / "receipt.jpg", "JPEG");
    write_bytes(store.output / "EE-X-VAT-JULY2024-VAT-Form1.xlsx", "XLSX");
    write_bytes(store.cache / "photo.jpg", "PHOTO");
    // An older session without a version, read by AI before usage was recorded.
    write_bytes(store.session_file, Json{{"receipts", Json::array({Json{{"id", "a"}}})},
                                         {"imported", Json{{"d", "/x"}}},
                                         {"packet_assignments", Json{{"a", "w.xlsx"}}}}
                                        .dump());
    // No version and one receipt: load takes this for use from before recording began, which gives
    // Start over a flag to clear.
    store.load();
    ASSERT_TRUE(store.legacy_usage());
    store.record_usage(usage_record("before"));
    // Writes the settings file, so that there are bytes to compare after Start over.
    store.save_settings();
    // Taken after all the preparation, so any difference found later comes from clear_processed
    // alone.
    const auto files_before = snapshot(root());
    const std::string settings_before = read_bytes(store.settings_file);

    store.clear_processed();
    EXPECT_EQ(store.usage_epoch().size(), 32);
    EXPECT_FALSE(store.legacy_usage());
    EXPECT_TRUE(store.packet_assignments.isEmpty());
    // The record called before is still in the usage file, as the file comparison below shows. It
    // is hidden because it does not belong to the new epoch.
    EXPECT_TRUE(store.usage().empty());
    const Json session = read_json_file(store.session_file);
    // An empty packet_assignments is left out of the file altogether and not written as an empty
    // object.
    EXPECT_EQ(session, (Json{{"version", 2},
                             {"receipts", Json::array()},
                             {"imported", Json::object()},
                             {"legacy_untracked", false},
                             {"usage_epoch", store.usage_epoch().toStdString()}}));

    // A second store sees nothing but the files, which proves that the cleared state was saved and
    // is not just held in memory.
    Store reopened(root(), settings());
    const auto [receipts, imported] = reopened.load();
    EXPECT_TRUE(receipts.empty());
    EXPECT_TRUE(imported.isEmpty());
    EXPECT_TRUE(reopened.usage().empty());
    EXPECT_FALSE(reopened.legacy_usage());
    EXPECT_EQ(reopened.usage_epoch(), store.usage_epoch());

    auto files_after = snapshot(root());
    // The session is the one file that Start over may change, so it is taken out of both sides
    // before they are compared.
    files_after.erase(".pellory/session.json");
    auto expected = files_before;
    expected.erase(".pellory/session.json");
    EXPECT_EQ(files_after, expected);
    EXPECT_EQ(read_bytes(store.settings_file), settings_before);

    // The next record writes the file without the records of the earlier epoch.
    reopened.record_usage(usage_record("after"));
    // The usage file is cleaned up late: the older record disappears with the first write in the
    // new epoch, and the new record is stamped with that epoch.
    const Json usage = read_json_file(reopened.usage_file);
    ASSERT_EQ(usage["requests"].size(), 1u);
    EXPECT_EQ(usage["requests"][0]["epoch"], store.usage_epoch().toStdString());
    EXPECT_EQ(usage["legacy_untracked"], false);
}

TEST_F(StoreTest, RecordUsageReplacesByIdAndMovesToTheEnd) {
    Store store(root(), settings());
    // The third call reuses the id of the first. The old entry is removed and the new one
    // appended, so the order becomes b, a and the token count is 3.
    store.record_usage(usage_record("a", 1));
    store.record_usage(usage_record("b", 2));
    store.record_usage(usage_record("a", 3));
    const auto usage = store.usage();
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0]["id"], "b");
    EXPECT_EQ(usage[1], usage_record("a", 3));  // no epoch before the first Start over
    const Json file = read_json_file(store.usage_file);
    EXPECT_EQ(file, (Json{{"requests", Json::array({usage_record("b", 2), usage_record("a", 3)})},
                          {"legacy_untracked", false}}));
}

TEST_F(StoreTest, RecordUsageFromAnotherThreadWhileTheWindowReads) {
    Store store(root(), settings());
    // Starts from an empty session with an epoch, so both writers stamp their records alike and
    // none is filtered out.
    store.clear_processed();
    std::atomic<bool> done{false};
    // Reads for as long as the writers run; a list changed in the middle of a read would show up
    // as a broken record or a crash.
    std::thread reader([&] {
        while (!done) {
            for (const Json& record : store.usage())
                EXPECT_TRUE(record.contains("id"));
        }
    });
    // The two writers use different id prefixes, t and m, so no record replaces another and 40
    // from each must add up to 80.
    std::thread second([&] {
        for (int i = 0; i < 40; ++i)
            store.record_usage(usage_record(std::string("t").append(std::to_string(i))));
    });
    for (int i = 0; i < 40; ++i)
        store.record_usage(usage_record(std::string("m").append(std::to_string(i))));
    // The second writer is joined before the flag is set, so the reader overlaps with all the
    // writes of both threads.
    second.join();
    done = true;
    reader.join();
    EXPECT_EQ(store.usage().size(), 80u);
    // The file has to hold all 80 too. Had two writes used the same earlier list, one record would
    // be missing here.
    EXPECT_EQ(read_json_file(store.usage_file)["requests"].size(), 80u);
}

TEST_F(StoreTest, ASessionRoundTripsByteForByte) {
    Store store(root(), settings());
    store.ensure();
    // The three receipts differ in kind and together cover quotes, line breaks, emoji, fractions
    // and nested boxes, the values most likely to change on a round trip.
    std::vector<Receipt> receipts(3);
    receipts[0].company = "Müüja OÜ \"Ütlus\"";
    receipts[0].total = "24.50";
    receipts[0].crop_quad = {{0.1, 0.2}, {0.9, 0.2}, {0.9, 0.8}, {0.1, 0.8}};
    receipts[0].images = {path_text(store.cache / "a.jpg"), path_text(store.cache / "b.jpg")};
    receipts[1].kind = Kind::Bank;
    receipts[1].row_box = {0.05, 0.333333333333, 0.95, 0.4};
    receipts[1].manual_redactions = {{0.0, 0.0, 0.5, 0.125}};
    receipts[1].set_packet_boxes("EE-X-VAT-JULY2024-VAT-Form1", {{0.1, 0.1, 0.2, 0.2}});
    receipts[2].kind = Kind::Statement;
    receipts[2].notes = "line one\nline two\t€ 😀";
    store.packet_assignments = {{receipts[0].id, "EE-X-VAT-JULY2024-VAT-Form1.xlsx"}};
    const TextMap imported = {{QString(64, 'a'), path_text(store.input / "ä.pdf")},
                              {QString(64, '0'), path_text(store.input / "b.pdf")}};
    store.save(receipts, imported);
    const std::string first = read_bytes(store.session_file);

    // Format: two-space indent, non-ASCII as itself, keys in their order.
    EXPECT_NE(first.find("\n  \"receipts\": [\n"), std::string::npos);
    EXPECT_NE(first.find("Müüja OÜ"), std::string::npos);
    EXPECT_NE(first.find("😀"), std::string::npos);
    const Json parsed = Json::parse(first);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items())
        keys.push_back(key);
    // packet_assignments is present here because it has an entry, and it comes last. The order of
    // the keys is part of the format.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "receipts", "imported", "legacy_untracked",
                                              "usage_epoch", "packet_assignments"}));

    Store reopened(root(), settings());
    const auto [loaded, loaded_imported] = reopened.load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded_imported, imported);
    EXPECT_EQ(reopened.packet_assignments, store.packet_assignments);
    // Saving what was loaded, without any change, must reproduce the file exactly. A lost field or
    // a number written differently would show as a difference.
    reopened.save(loaded, loaded_imported);
    EXPECT_EQ(read_bytes(reopened.session_file), first);
}

TEST_F(StoreTest, SavedSettingsNeverHoldKeys) {
    // The file already holds two keys as plain text, as an older settings file might. The next
    // save has to remove them and not merely avoid adding new ones.
    write_settings(Json{{"country", "EE"}, {"api_key", "sk-old-plain"}, {"claude_key", "c"}});
    Store store(root(), settings());
    EXPECT_EQ(store.settings.value("api_key", ""), "sk-old-plain");  // in memory as loaded
    // A third key name that exists only in memory, so that removal is tested for all three names.
    store.settings["anthropic_key"] = "a";
    store.settings["reading_mode"] = "AI";
    store.save_settings();
    const std::string written = read_bytes(settings() / "settings.json");
    // Searches the raw bytes, so the key would be found under whatever name it had been saved.
    EXPECT_EQ(written.find("sk-old-plain"), std::string::npos);
    EXPECT_EQ(Json::parse(written),
              (Json{{"country", "EE"}, {"input_folder", text(root())}, {"reading_mode", "AI"}}));
    // The temporary file has taken the place of the settings file and must not stay behind.
    EXPECT_FALSE(fs::exists(settings() / "settings.tmp"));
}

TEST_F(StoreTest, NothingIsWrittenThroughALinkInsideTheDataFolder) {
    Store store(root(), settings());
    store.ensure();
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directories(elsewhere);
    // The images folder, and a session file, that point out of the data folder.
    fs::remove_all(store.cache);
    // The images folder now leads out of the data folder, and ensure has to refuse it instead of
    // accepting it as an existing folder.
    fs::create_directory_symlink(elsewhere, store.cache);
    EXPECT_THROW(store.ensure(), fs::filesystem_error);
    // The target does not exist yet. A write that followed the link would create session.tmp
    // inside elsewhere, which the check for an empty folder would catch.
    fs::create_symlink(elsewhere / "session.tmp", store.work / ".pellory" / "session.tmp");
    EXPECT_THROW(store.save({}, {}), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Links above the data folder are the user's own business.
    fs::remove(store.work / ".pellory" / "session.tmp");
    // This link leads to the receipt folder as a whole and lies above .pellory, so saving through
    // it has to work. No settings file was written, so the alias is used as the receipt folder.
    fs::create_directory_symlink(store.work, tmp / "alias");
    Store aliased(tmp / "alias", settings());
    EXPECT_NO_THROW(aliased.save({}, {}));
}

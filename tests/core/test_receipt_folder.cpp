#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QLockFile>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/receipt_folder.h"
#include "core/storage.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace pellory;
using pellory::test::TempDir;
using pellory::test::write_bytes;

namespace {

// The version is read before a window opens the folder: without building the session, and without
// tripping over nesting that a full parse would refuse.
TEST(ReceiptFolder, TheSavedSessionVersionIsFoundWithoutReadingItAll) {
    TempDir tmp;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* name;
        std::optional<std::string> bytes;
        double version;
    } cases[] = {
        {"no file", std::nullopt, 0},
        {"ours", R"({"version": 2, "receipts": []})", 2},
        {"newer, named last", R"({"receipts": [{"version": 1}], "version": 3})", 3},
        {"newer, after deep nesting", R"({"x": )" + deep + R"(, "version": 3.5})", 3.5},
        {"none at the top", R"({"a": {"version": 9}})", 1},
        {"not JSON", "{ not json", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp / c.name / "session.json";
        if (c.bytes) write_bytes(path, *c.bytes);
        EXPECT_EQ(saved_session_version(path), c.version);
    }
}

// One writer per receipt folder: a second holder is refused while the first lives, the process's hold moves
// from folder to folder only once the new lock is taken, and a lock left by a process that has ended never
// blocks.
TEST(ReceiptFolder, OneWriterAtATime) {
    TempDir tmp;
    const fs::path a = fs::weakly_canonical(tmp / "a"), b = fs::weakly_canonical(tmp / "b");
    fs::create_directories(a);
    fs::create_directories(b);
    const auto busy = [](const fs::path& folder) {
        try {
            take_folder_lock(folder);
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), FOLDER_BUSY);
            return true;
        }
        return false;
    };
    hold_folder(a);
    EXPECT_EQ(held_folder(), a);
    EXPECT_TRUE(busy(a));
    EXPECT_NO_THROW(hold_folder(a));  // already held

    auto other = take_folder_lock(b);
    EXPECT_THROW(hold_folder(b), UserError);
    EXPECT_EQ(held_folder(), a);
    EXPECT_TRUE(busy(a));
    other.reset();
    hold_folder(b);
    EXPECT_EQ(held_folder(), b);
    EXPECT_FALSE(busy(a));
    EXPECT_TRUE(busy(b));
    release_held_folder();
    EXPECT_TRUE(held_folder().empty());
    EXPECT_FALSE(busy(b));

    // A lock file whose process has ended is taken over.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    write_bytes(a / ".pellory" / "folder.lock", std::to_string(ended) + "\n\n\n");
    EXPECT_FALSE(busy(a));
}

}  // namespace

/*
 * Asks BankRowImages for the picture of a bank row under a series of awkward ids and checks where
 * each file lands. For each id the first call starts the work, wait lets it finish, and the second
 * call returns the path. The paths are gathered in one set, which shows that no two ids share a
 * file and is finally compared with everything on disk.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <set>
#include <string>

#include "core/models.h"
#include "core/platform_support.h"
#include "support/test_support.h"
#include "ui/bank_row_images.h"

namespace pellory {
namespace {

namespace fs = std::filesystem;

// Gives the files only, at any depth. Folders are left out, so the caller need not list the cache
// folders it made.
std::set<fs::path> files_below(const fs::path& root) {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) found.insert(entry.path());
    return found;
}

// Ids come from saved sessions and reopened archives, which anyone can edit: whatever the id, its row image
// is written inside the image cache under a plain name, and never over another file.
TEST(BankRowImages, HostileIdsNeverSteerTheImageOutOfTheCache) {
    test::TempDir dir;
    const fs::path cache = dir / "work" / ".pellory" / "images";
    fs::create_directories(cache);
    // Two steps up from the cache, "x" with ".png" added is exactly this file, and the absolute id
    // below leads to it as well.
    const fs::path victim = dir / "work" / "x.png";
    test::write_bytes(victim, "someone's file");
    QImage page(200, 300, QImage::Format_RGB32);
    page.fill(Qt::white);
    ASSERT_TRUE(page.save(path_text(dir / "page.png")));

    Receipt statement;
    statement.kind = Kind::Statement;
    statement.image = path_text(dir / "page.png");
    const Receipt valid;
    const QString absolute = path_text(dir / "work" / "x");
    // The valid id and its uppercase form are both present, because they must not end up sharing
    // one file.
    const std::vector<std::pair<const char*, QString>> ids = {
        {"valid id keeps its name", valid.id},
        {"parent steps", QStringLiteral("../../x")},
        {"absolute path", absolute},
        {"subfolder", QStringLiteral("a/b")},
        {"dot dot", QStringLiteral("..")},
        {"empty", QString()},
        {"very long", QString(5000, QLatin1Char('a'))},
        {"NUL inside", QStringLiteral("ok") + QChar(0) + QStringLiteral("/../../x")},
        {"backslashes", QStringLiteral("..\\..\\x")},
        {"uppercase hex", valid.id.toUpper()},
    };
    BankRowImages images;
    std::set<fs::path> written;
    for (const auto& [name, id] : ids) {
        SCOPED_TRACE(name);
        Receipt row;
        row.kind = Kind::Bank;
        row.id = id;
        row.row_box = {0.1, 0.1, 0.9, 0.2};
        // An empty path means the image is not there yet. The call has still requested it, and the
        // same call after wait must give the finished file.
        EXPECT_TRUE(images.path(row, statement, cache).isEmpty());
        images.wait();
        const fs::path target = to_path(images.path(row, statement, cache));
        ASSERT_FALSE(target.empty());
        EXPECT_EQ(target.parent_path(), cache);
        EXPECT_TRUE(fs::is_regular_file(target));
        const std::string file = target.filename().string();
        // An id of 5000 characters must be shortened, as common file systems refuse names that
        // long.
        EXPECT_LE(file.size(), 100u);
        // The permitted characters contain no separator and no capital letter, so two names cannot
        // differ in case alone and collide on a file system that ignores case.
        EXPECT_EQ(file.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-."), std::string::npos)
            << file;
        if (id == valid.id) {
            EXPECT_EQ(file, "bank-preview-" + valid.id.toStdString() + ".png");
        }
        EXPECT_TRUE(written.insert(target).second) << "two ids share " << file;
    }
    // Nothing but the row images was written, and the file beside the cache is untouched.
    std::set<fs::path> expected = written;
    expected.insert(victim);
    expected.insert(dir / "page.png");
    // The expected set holds the written images, the file beside the cache and the page itself.
    // One stray file anywhere below the temporary folder makes the sets differ.
    EXPECT_EQ(files_below(dir.path()), expected);
    EXPECT_EQ(test::read_bytes(victim), "someone's file");
}

}  // namespace
}  // namespace pellory

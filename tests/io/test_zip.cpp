#include "io/zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "support/test_support.h"

namespace pellory {
namespace {

using test::TempDir;

// Rewrites the uncompressed size that the local header and the central directory declare for the first
// member.
std::string with_declared_size(std::string archive, std::uint32_t size) {
    auto patch = [&](const char* signature, std::size_t offset) {
        const std::size_t at = archive.find(std::string(signature, 4));
        ASSERT_NE(at, std::string::npos);
        std::memcpy(&archive[at + offset], &size, 4);  // little-endian, as ZIP stores it
    };
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    return archive;
}

TEST(Zip, ReadsAreBoundedByDeclaredAndActualSize) {
    TempDir dir;
    {
        ZipWriter out(dir / "big.zip");
        out.add("data", std::string(1'000'000, 'a'));
        out.close();
    }
    ZipReader honest(dir / "big.zip");
    EXPECT_EQ(honest.read("data").size(), 1'000'000u);
    EXPECT_THROW(honest.read("data", 999'999), FileError);
    EXPECT_THROW(honest.read("absent"), FileError);

    // A member that claims 10 bytes but inflates to a million is cut off at the bound.
    test::write_bytes(dir / "lying.zip", with_declared_size(test::read_bytes(dir / "big.zip"), 10));
    ZipReader lying(dir / "lying.zip");
    try {
        lying.read("data", 1000);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find("larger than 1000 bytes"), std::string::npos)
            << error.what();
    }
}

TEST(Zip, WriterKeepsOrderCopiesMembersAsStoredAndIsRepeatable) {
    TempDir dir;
    {
        ZipWriter out(dir / "source.zip");
        out.add("z.xml", "<z/>");
        out.add("a/b.txt", std::string(5000, 'b'));
        out.close();
    }
    ZipReader source(dir / "source.zip");
    for (const char* name : {"copy1.zip", "copy2.zip"}) {
        ZipWriter out(dir / name);
        out.copy(source, "a/b.txt");
        out.add("[Content_Types].xml", "types");
        out.copy(source, "z.xml");
        out.close();
    }
    EXPECT_EQ(test::read_bytes(dir / "copy1.zip"), test::read_bytes(dir / "copy2.zip"));
    ZipReader copy(dir / "copy1.zip");
    EXPECT_EQ(copy.names(), (std::vector<std::string>{"a/b.txt", "[Content_Types].xml", "z.xml"}));
    EXPECT_EQ(copy.read("a/b.txt"), std::string(5000, 'b'));
    EXPECT_EQ(copy.read("[Content_Types].xml"), "types");

    // The copy carries the member's compressed bytes: same method, size and checksum.
    zip_stat_t before, after;
    ASSERT_EQ(zip_stat(source.handle(), "a/b.txt", 0, &before), 0);
    ASSERT_EQ(zip_stat(copy.handle(), "a/b.txt", 0, &after), 0);
    EXPECT_EQ(after.comp_method, before.comp_method);
    EXPECT_EQ(after.comp_size, before.comp_size);
    EXPECT_EQ(after.crc, before.crc);

    // An archive abandoned before close() leaves nothing behind.
    {
        ZipWriter abandoned(dir / "abandoned.zip");
        abandoned.add("x", "y");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "abandoned.zip"));
    EXPECT_THROW(ZipReader(dir / "missing.zip"), FileError);
}

}  // namespace
}  // namespace pellory

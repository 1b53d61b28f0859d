#pragma once

// ZIP archives over libzip: reading members by name with a bound on their size, and writing members in a
// chosen order, either from bytes (DEFLATE) or as an unchanged copy of another archive's member.
// Failures throw FileError naming the archive.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct zip;

namespace pellory {

class ZipReader {
  public:
    // Largest member read() accepts unless told otherwise.
    static constexpr std::size_t DEFAULT_MAX_MEMBER = 64u << 20;

    // Opens an existing archive; FileError when it is missing or not a ZIP archive.
    explicit ZipReader(const std::filesystem::path& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Member names in the archive's order.
    std::vector<std::string> names() const;
    // Index of the member with this exact name, if any.
    std::optional<std::size_t> index(const std::string& name) const;
    bool contains(const std::string& name) const { return index(name).has_value(); }

    // The uncompressed bytes of one member. FileError when it is missing, damaged, or when its declared or
    // actual size exceeds `max_bytes`.
    std::string read(const std::string& name, std::size_t max_bytes = DEFAULT_MAX_MEMBER) const;

    zip* handle() const { return archive_; }

  private:
    std::filesystem::path path_;
    zip* archive_ = nullptr;
};

class ZipWriter {
  public:
    // Creates (or replaces, on close) the archive at `path`. Nothing is written before close().
    explicit ZipWriter(const std::filesystem::path& path);
    // Discards the archive when close() was not reached.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Appends a member compressed with DEFLATE at `level` (1 fastest to 9 smallest), dated 1980-01-01 00:00
    // so that equal input gives equal files.
    void add(const std::string& name, std::string bytes, int level = 9);
    // Appends a copy of `source`'s member `name` under the same name: its compressed bytes, method and
    // date stay as they are. `source` must stay open until close().
    void copy(const ZipReader& source, const std::string& name);
    // Writes the archive. FileError when it cannot be written.
    void close();

  private:
    [[noreturn]] void fail(const std::string& what) const;

    std::filesystem::path path_;
    zip* archive_ = nullptr;
    std::deque<std::string> buffers_;  // kept alive until close()
};

}  // namespace pellory

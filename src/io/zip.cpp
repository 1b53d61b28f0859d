/*
 * Reads and writes ZIP archives through libzip. A reader looks members up by name and counts the
 * bytes it unpacks. A writer only queues work: add() stores the bytes in the writer and copy()
 * points into another open archive, and libzip reads both when close() writes the file. That is
 * why the buffers and the source readers have to live until then. After close() the handle is
 * null, which makes add() and copy() throw and a second close() do nothing.
 */
#include "io/zip.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "core/errors.h"

namespace pellory {

namespace {

std::string describe(const std::filesystem::path& path, const std::string& what) {
    return path.string() + ": " + what;
}

// A failed zip_open() leaves no archive to ask for a message, so its code is turned into text
// here. The text is copied before zip_error_fini() frees what it points to.
std::string error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// DOS date and time of 1980-01-01 00:00, the earliest a ZIP entry can carry.
constexpr zip_uint16_t FIXED_DOS_TIME = 0;
// The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0, which gives 33.
constexpr zip_uint16_t FIXED_DOS_DATE = (0 << 9) | (1 << 5) | 1;

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path) : path_(path) {
    int code = 0;
    archive_ = zip_open(path.string().c_str(), ZIP_RDONLY, &code);
    if (!archive_) {
        throw FileError(describe(path, error_text(code)));
    }
}

ZipReader::~ZipReader() {
    if (archive_) {
        zip_discard(archive_);
    }
}

std::vector<std::string> ZipReader::names() const {
    std::vector<std::string> result;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // Raw names are the stored bytes without charset conversion, the same form index()
        // compares.
        const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name) {
            throw FileError(describe(path_, zip_strerror(archive_)));
        }
        result.emplace_back(name);
    }
    return result;
}

std::optional<std::size_t> ZipReader::index(const std::string& name) const {
    const zip_int64_t found = zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW);
    if (found < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found);
}

std::string ZipReader::read(const std::string& name, std::size_t max_bytes) const {
    const auto found = index(name);
    if (!found) {
        throw FileError(describe(path_, "the member " + name + " is missing"));
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, *found, 0, &stat) != 0) {
        throw FileError(describe(path_, zip_strerror(archive_)));
    }
    const std::string too_large =
        "the member " + name + " is larger than " + std::to_string(max_bytes) + " bytes";
    // A member that declares too much is refused before any unpacking; when no size is recorded,
    // the loop below sets the bound alone.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > max_bytes) {
        throw FileError(describe(path_, too_large));
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive_, *found, 0),
                                                            &zip_fclose);
    if (!file) {
        throw FileError(describe(path_, name + ": " + zip_strerror(archive_)));
    }
    // The declared size may lie: read at most one byte past the bound to tell.
    std::string bytes;
    char chunk[65536];
    for (;;) {
        // With max_bytes = 100 and 100 bytes read, room is 1: one more byte makes 101 and throws,
        // while an end of data returns exactly 100.
        const std::size_t room = max_bytes + 1 - bytes.size();
        const zip_int64_t got = zip_fread(file.get(), chunk, std::min<std::size_t>(sizeof chunk, room));
        if (got < 0) {
            throw FileError(describe(path_, name + ": " + zip_file_strerror(file.get())));
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > max_bytes) {
            throw FileError(describe(path_, too_large));
        }
    }
    return bytes;
}

ZipWriter::ZipWriter(const std::filesystem::path& path) : path_(path) {
    int code = 0;
    archive_ = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) {
        throw FileError(describe(path, error_text(code)));
    }
}

ZipWriter::~ZipWriter() {
    if (archive_) {
        zip_discard(archive_);
    }
}

void ZipWriter::fail(const std::string& what) const {
    throw FileError(describe(path_, what + ": " + zip_strerror(archive_)));
}

void ZipWriter::add(const std::string& name, std::string bytes, int level) {
    if (!archive_) {
        throw FileError(describe(path_, "the archive is already closed"));
    }
    // A deque does not move its elements when it grows at the end, so the pointers libzip already
    // holds stay valid.
    const std::string& kept = buffers_.emplace_back(std::move(bytes));
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (!source) {
        fail(name);
    }
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, 0);
    if (index < 0) {
        // zip_file_add() takes over the source only on success, so a failed call leaves it to be
        // freed here.
        zip_source_free(source);
        fail(name);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(std::clamp(level, 1, 9))) != 0 ||
        zip_file_set_dostime(archive_, at, FIXED_DOS_TIME, FIXED_DOS_DATE, 0) != 0) {
        fail(name);
    }
}

void ZipWriter::copy(const ZipReader& source, const std::string& name) {
    if (!archive_) {
        throw FileError(describe(path_, "the archive is already closed"));
    }
    const auto found = source.index(name);
    if (!found) {
        throw FileError(describe(source.path(), "the member " + name + " is missing"));
    }
    // The whole member (start 0, length -1) is copied as stored, without recompressing.
    zip_source_t* data = zip_source_zip(archive_, source.handle(), *found, 0, 0, -1);
    if (!data) {
        fail(name);
    }
    if (zip_file_add(archive_, name.c_str(), data, 0) < 0) {
        zip_source_free(data);
        fail(name);
    }
}

void ZipWriter::close() {
    if (!archive_) {
        return;
    }
    if (zip_close(archive_) != 0) {
        // The message belongs to the archive, so it is copied before zip_discard(), which is
        // needed because a failed zip_close() leaves the archive open.
        const std::string text = zip_strerror(archive_);
        zip_discard(archive_);
        archive_ = nullptr;
        buffers_.clear();
        throw FileError(describe(path_, text));
    }
    // zip_close() has freed the handle, and null keeps the destructor from discarding it again.
    archive_ = nullptr;
    buffers_.clear();
}

}  // namespace pellory

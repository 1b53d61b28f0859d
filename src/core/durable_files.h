#pragma once

// Putting finished files in place so that a crash at any moment leaves either the old state or the new one:
// flushing a file and the folder entry that names it, and renaming a file without ever replacing another.

#include <filesystem>

namespace pellory {

// Flushes the contents of the regular file at `path` to the disk. Throws std::filesystem::filesystem_error.
void flush_file(const std::filesystem::path& path);

// Makes the names created, renamed or removed in `folder` durable. Does nothing where the platform has no
// such step (Windows) or the folder cannot be opened: that is no reason to fail.
void flush_folder(const std::filesystem::path& folder);

// Renames `from` to `to` in one step, failing (std::errc::file_exists) when anything already has the name
// `to`: nothing is ever replaced. Both must be on the same volume. Where the file system cannot rename that
// way, a hard link and the removal of `from` stand in for it; for that short moment both names show the same
// file (std::filesystem::equivalent). Throws std::filesystem::filesystem_error.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pellory

/*
 * Forces finished data to disk and moves it to its final name without replacing another file, with
 * one implementation for Windows and one for POSIX systems. The functions share no state, so the
 * order is up to the caller: flush the file, rename it, then flush the folder so that the new name
 * survives a crash too. Errors from the file flush and the rename reach the caller as
 * filesystem_error.
 */
#include "core/durable_files.h"

#include <QtGlobal>
#include <cerrno>
#include <system_error>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace pellory {

namespace fs = std::filesystem;

namespace {

// An empty `to` marks a failure about one path, so the exception then carries that path alone.
[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int error) {
    if (to.empty()) throw fs::filesystem_error(what, from, std::error_code(error, std::generic_category()));
    throw fs::filesystem_error(what, from, to, std::error_code(error, std::generic_category()));
}

}  // namespace

#if defined(Q_OS_WIN)

void flush_file(const fs::path& path) {
    // FlushFileBuffers needs a handle with write access, though nothing is written. OPEN_EXISTING
    // makes a missing file an error instead of creating an empty one.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw fs::filesystem_error("Could not write", path,
                                   std::error_code(int(GetLastError()), std::system_category()));
    const bool flushed = FlushFileBuffers(file);
    // Read before CloseHandle, which may change the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!flushed)
        throw fs::filesystem_error("Could not write", path,
                                   std::error_code(int(error), std::system_category()));
}

void flush_folder(const fs::path&) {}

void rename_no_replace(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        throw fs::filesystem_error("Could not rename", from, to,
                                   std::error_code(int(GetLastError()), std::system_category()));
}

#else

void flush_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("Could not write", path, {}, errno);
    if (::fsync(fd) != 0) {
        // Kept first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        fail("Could not write", path, {}, error);
    }
    ::close(fd);
}

void flush_folder(const fs::path& folder) {
    // An empty path, as parent_path() gives for a bare file name, means the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
#if defined(Q_OS_MACOS)
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return;
    const bool unsupported = errno == ENOTSUP;
#else
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // These codes say that the flag is not supported. Others, such as EEXIST for a taken name, are
    // final and do not reach the link fallback.
    const bool unsupported = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
#endif
    if (!unsupported) fail("Could not rename", from, to, errno);
    // Network file systems without that rename: a new link fails as well when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) fail("Could not rename", from, to, errno);
    // When the old name cannot be removed, the new link is taken back so that the file is left
    // under `from` alone.
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        (void)::unlink(to.c_str());
        fail("Could not rename", from, to, error);
    }
}

#endif

}  // namespace pellory

#pragma once

// Guards of a receipt folder that the window and the command line share: names built from record ids that
// stay inside their folder, the folder's writer lock (one window or writing command at a time), the version
// of the saved session read before the folder is opened, and setting aside a saved file found unreadable.

#include <QString>
#include <filesystem>
#include <memory>

class QLockFile;

namespace pellory {

// The writer lock of a receipt folder, in its data folder.
inline constexpr const char* FOLDER_LOCK_NAME = "folder.lock";
inline constexpr const char* FOLDER_BUSY =
    "This receipt folder is in use by another Pellory window or command; close that one and try again.";
inline constexpr const char* NEWER_FOLDER =
    "The work in this folder was saved by a newer version of Pellory and is kept as it is; choose another "
    "folder, or open this one with that version.";

// True for an id of the form records get from this program: 32 lowercase hexadecimal digits.
bool valid_record_id(const QString& id);
// The part of a file name that stands for the record `id` (bank-row previews and the like): the id itself
// when it is valid, else "id-" and the SHA-256 of the id in lowercase hexadecimal. Either way one plain name
// of ASCII letters, digits and hyphens, so a file named by it stays in its folder whatever the id says.
QString record_file_part(const QString& id);

// Takes the writer lock of the receipt folder `work` (FOLDER_LOCK_NAME in its data folder, which is made
// when missing) without waiting. UserError FOLDER_BUSY while another holder has it; a lock left by a process
// that has ended is taken over, however old. FileError when the lock file cannot be made.
std::unique_ptr<QLockFile> take_folder_lock(const std::filesystem::path& work);

// The receipt folder this process works in as its one writer (the window's folder, a writing command's):
// hold_folder takes its lock, giving up the one held before only once the new one is taken (UserError
// FOLDER_BUSY, nothing changed, while another process has it). Holding the folder already held does
// nothing. The lock is kept until another folder is held, release_held_folder, or the end of the process.
void hold_folder(const std::filesystem::path& work);
// The folder held, or empty.
std::filesystem::path held_folder();
void release_held_folder();

// The "version" of the session file at `path` (1 when it names none at the top level), read event by event
// and stopping as soon as it is known, so neither a large session nor deep nesting costs memory or stack; 0
// when there is no file or it is not JSON.
double saved_session_version(const std::filesystem::path& path);

// Moves the file at `path` to "<name>.unreadable-YYYYMMDD-HHMMSS" beside it (with "-2", "-3", ... when that
// name is taken) and returns the new path; empty when nothing is at `path`. Throws
// std::filesystem::filesystem_error.
std::filesystem::path set_aside_unreadable(const std::filesystem::path& path);

}  // namespace pellory

#pragma once

// Small platform facts: the per-user settings folder, the default receipt folder, the assets folder beside
// the program, and texts that name the platform's own facilities.

#include <QString>
#include <QtGlobal>
#include <filesystem>
#include <optional>

namespace pellory {

#if defined(Q_OS_MACOS)
inline constexpr bool IS_MAC = true;
inline constexpr const char* KEY_STORAGE_DESCRIPTION = "macOS Keychain";
inline constexpr const char* CAMERA_SETTINGS = "System Settings > Privacy & Security > Camera";
#elif defined(Q_OS_WIN)
inline constexpr bool IS_MAC = false;
inline constexpr const char* KEY_STORAGE_DESCRIPTION = "Windows encryption";
inline constexpr const char* CAMERA_SETTINGS = "Windows camera privacy settings";
#else
inline constexpr bool IS_MAC = false;
inline constexpr const char* KEY_STORAGE_DESCRIPTION = "the desktop keyring";
inline constexpr const char* CAMERA_SETTINGS = "your desktop's camera privacy settings";
#endif

// Environment variable that overrides the settings folder on every platform.
inline constexpr const char* SETTINGS_DIR_VARIABLE = "PELLORY_SETTINGS_DIR";

// Path <-> text without loss on any platform (UTF-8 on Linux and macOS, UTF-16 on Windows).
std::filesystem::path to_path(const QString& text);
QString path_text(const std::filesystem::path& path);
// True when `path` (a text path, not empty) names a regular file now; never throws.
bool file_exists(const QString& path);

// The user's home folder.
std::filesystem::path home_directory();
// A leading "~" (alone or followed by a separator) replaced by the home folder.
std::filesystem::path expand_user(const QString& text);

// Per-user settings folder. PELLORY_SETTINGS_DIR when set and not empty (with "~" expanded); otherwise
// macOS ~/Library/Application Support/Pellory; Windows %LOCALAPPDATA%/Pellory, or Pellory inside `fallback`
// (or inside the home folder) when LOCALAPPDATA is missing; Linux $XDG_CONFIG_HOME/Pellory
// (~/.config/Pellory).
std::filesystem::path settings_directory(const std::optional<std::filesystem::path>& fallback = std::nullopt);
// ~/Documents/Pellory.
std::filesystem::path receipt_directory();
// Folder the default receipt folder is derived from: the program's own folder on Windows, otherwise
// receipt_directory().
std::filesystem::path default_root();
// The folder holding the running program.
std::filesystem::path program_directory();
// The assets folder of a program in the folder `program`: "assets" beside it; inside the bundle's Resources
// on macOS when there; on Linux and other Unix systems <prefix>/share/pellory/assets for a program installed
// in <prefix>/bin without assets beside it.
std::filesystem::path assets_folder(const std::filesystem::path& program);
// `name` inside the running program's assets folder.
std::filesystem::path asset_path(const QString& name = {});

}  // namespace pellory

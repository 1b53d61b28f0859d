#pragma once

// The work store: where a user's settings and receipt work live, and the three JSON files that keep them
// (settings.json in the settings folder; session.json and usage.json in the receipt folder's .pellory).

#include <QMap>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/models.h"

namespace pellory {

class KeyBackend;  // core/credentials.h

// Hidden data folder inside a receipt folder.
inline constexpr const char* DATA_FOLDER = ".pellory";
inline constexpr const char* SETTINGS_NAME = "settings.json";
inline constexpr const char* SESSION_NAME = "session.json";
inline constexpr const char* USAGE_NAME = "usage.json";
inline constexpr const char* OUTPUT_NAME = "output";
inline constexpr const char* IMAGES_NAME = "images";
inline constexpr const char* KEY_FILE_NAME = "openai-key.dat";
// Version of the session file written by this program; a file without "version" counts as 1.
inline constexpr int SESSION_VERSION = 2;
// Settings keys that never reach settings.json, even when present in memory.
inline const QStringList EXCLUDED_SETTINGS = {"api_key", "claude_key", "anthropic_key", "a12_override",
                                              "period_override"};

// Writes `data` as UTF-8 JSON indented by two spaces (non-ASCII characters as themselves) to the sibling
// "<stem>.tmp", flushes it to disk and renames it over `path` in one step, creating the parent folders first.
// Readers see the old file or the new one, never a partial one. Throws std::filesystem::filesystem_error.
void atomic_json(const std::filesystem::path& path, const Json& data);
// The same for raw bytes.
void atomic_write(const std::filesystem::path& path, const std::string& bytes);

// Throws std::filesystem::filesystem_error (too many levels of symbolic links) when `path`, from its first
// DATA_FOLDER component down, passes through a symbolic link: nothing is ever written through a link inside
// a receipt folder's data folder. Paths without a DATA_FOLDER component pass. atomic_write checks its target.
void refuse_linked_data_path(const std::filesystem::path& path);

// Text-to-text map of the session (fingerprint to input path, purchase id to workbook name).
using TextMap = QMap<QString, QString>;

class Store {
  public:
    // Both optional: root defaults to default_root(), settings_dir to settings_directory(root).
    // Reads the settings and works out the receipt folder; creates nothing on disk.
    explicit Store(std::optional<std::filesystem::path> root = std::nullopt,
                   std::optional<std::filesystem::path> settings_dir = std::nullopt);
    virtual ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    std::filesystem::path root;
    std::filesystem::path settings_dir;
    std::filesystem::path settings_file;  // settings_dir/settings.json
    std::filesystem::path key_file;       // settings_dir/openai-key.dat
    // Latest message about saved data that could not be read or unlocked; empty when all is well.
    QString settings_error;
    // Set by load(): the message about session.json when it could not be used (unreadable, of the wrong
    // shape, or saved by a newer version); empty when it loaded. Its records are then not in the list.
    QString session_error;
    Json settings = Json::object();
    std::filesystem::path work;  // the receipt folder
    std::filesystem::path input, output, cache, session_file, usage_file;
    TextMap packet_assignments;  // purchase id -> workbook file name

    // The usage records of the current epoch (a copy, safe to call from any thread).
    std::vector<Json> usage() const;
    // The session's usage epoch, and whether it holds reading done before usage was recorded. Set by load()
    // and clear_processed() on the window thread; safe to read from any thread.
    QString usage_epoch() const;
    bool legacy_usage() const;

    // Creates input, output and cache (with parents) and relocates an older data folder. Throws the system
    // error.
    virtual void ensure();
    // Switches to another receipt folder and saves the settings; on failure everything is put back and the
    // error passed on.
    void set_work(const std::filesystem::path& folder);
    // The records and the `imported` map of the current folder; refreshes packet_assignments, usage_epoch,
    // usage and legacy_usage.
    std::pair<std::vector<Receipt>, TextMap> load();
    // Writes session.json. UserError when load() found it saved by a newer version: it is never replaced.
    void save(const std::vector<Receipt>& receipts, const TextMap& imported);
    // Start over: a new usage epoch and an empty session; nothing else is deleted.
    void clear_processed();
    // Adds or replaces (by "id") one usage record and writes usage.json. Called from the reading thread.
    void record_usage(const Json& record);
    // Writes settings.json from `settings`, less EXCLUDED_SETTINGS.
    void save_settings();

    // Saved provider keys ("OpenAI" or "Claude"; anything else is UserError "Unknown API provider.").
    // Implemented in core/credentials.cpp.
    virtual std::filesystem::path credential_file(const QString& provider) const;
    virtual QString load_api_key(const QString& provider = "OpenAI");
    virtual void save_api_key(const QString& key, const QString& provider = "OpenAI");
    // Where keys are kept; null means the platform's own storage. Tests put a fake here.
    std::shared_ptr<KeyBackend> key_backend;

    // Reads a JSON file: a missing file gives `fallback` silently; a file that exists but cannot be read or
    // parsed (or, when `fallback` is an object, is not an object) gives `fallback`, sets settings_error and
    // is set aside under a dated name before the store next writes that path. The file itself is not touched
    // here.
    Json read_json(const std::filesystem::path& path, const Json& fallback);

  protected:
    // Recomputes input, output, cache, session_file and usage_file from `work`. Called by the constructor
    // (as Store's own version) and by set_work.
    virtual void update_paths();
    // atomic_json, after moving aside a file at `path` that was found unreadable.
    void write_json(const std::filesystem::path& path, const Json& data);
    // Moves a file found unreadable to "<name>.unreadable-YYYYMMDD-HHMMSS" beside it, if it is still there.
    void set_aside(const std::filesystem::path& path);
    // Reports `path` as unreadable (settings_error) and has it set aside before the next write.
    void report_unreadable(const std::filesystem::path& path, const QString& problem);
    // Relocation of an older data folder (part of ensure()).
    void relocate_old_data();

  private:
    mutable std::mutex usage_mutex_;  // guards usage_, usage_epoch_ and legacy_usage_
    std::mutex record_mutex_;         // one usage write at a time
    std::vector<Json> usage_;
    QString usage_epoch_;
    bool legacy_usage_ = false;
    std::mutex unreadable_mutex_;
    std::vector<std::filesystem::path> unreadable_;  // files reported unreadable and not yet set aside
    std::vector<std::filesystem::path> held_;        // session and usage of a newer version: never written
};

}  // namespace pellory

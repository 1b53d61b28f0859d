/*
 * Loads and saves the settings, the session and the usage records as JSON files, replacing each
 * file as a whole. Reads go through read_json(), which answers a missing or unreadable file with a
 * fallback and remembers the unreadable one; writes go through write_json(), which consults that
 * memory before the file is replaced. The constructor settles the work folder and update_paths()
 * derives the other paths from it. load() belongs before save() and record_usage(), because it
 * fills the usage state and the list of held files they rely on. Where both usage mutexes are
 * needed, record_mutex_ is taken before usage_mutex_.
 */
#include "core/storage.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/errors.h"
#include "core/json_text.h"
#include "core/platform_support.h"
#include "core/receipt_folder.h"

namespace pellory {

namespace fs = std::filesystem;

namespace {

const char* const NEWER_SESSION =
    "The work in this folder was saved by a newer version of Pellory and is kept as it is. Open the folder "
    "with that version.";

// The error number is passed in because callers close the file first, and that call may change
// errno.
[[noreturn]] void throw_errno(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The sibling "<stem>.tmp" of a target file.
fs::path temporary_sibling(const fs::path& path) {
    // Staying in the target's folder keeps the later rename on one file system. "a.json" gives
    // "a.tmp", and a target already named "a.tmp" gives "a.tmp.tmp". Targets that differ only in
    // their extension share one temporary name, so they must not be written at the same time.
    fs::path tmp = path;
    tmp.replace_extension(".tmp");
    if (tmp == path) tmp += ".tmp";
    return tmp;
}

#ifdef Q_OS_WIN
void write_file_synced(const fs::path& path, const std::string& bytes) {
    int fd = -1;
    if (_wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) != 0)
        throw_errno("Could not write", path, errno);
    size_t done = 0;
    while (done < bytes.size()) {
        // _write() takes an unsigned count but returns an int, so a chunk is capped at 1 GiB
        // (1073741824 bytes), which fits both. The loop carries on from however many bytes were
        // accepted.
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - done, 1u << 30));
        const int n = _write(fd, bytes.data() + done, chunk);
        if (n < 0) {
            const int error = errno;
            _close(fd);
            throw_errno("Could not write", path, error);
        }
        done += static_cast<size_t>(n);
    }
    // Flushes the content to disk before the caller renames the file over the target.
    if (_commit(fd) != 0) {
        const int error = errno;
        _close(fd);
        throw_errno("Could not write", path, error);
    }
    if (_close(fd) != 0) throw_errno("Could not write", path, errno);
}

void sync_folder(const fs::path&) {}
#else
void write_file_synced(const fs::path& path, const std::string& bytes) {
    // O_NOFOLLOW makes the open fail when the temporary name is itself a symbolic link, so the
    // link's target is not truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw_errno("Could not write", path, errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal arrived before anything was written; `done` is unchanged and the same bytes
            // are tried again.
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw_errno("Could not write", path, error);
        }
        done += static_cast<size_t>(n);
    }
    // Must succeed before the rename: otherwise a power loss could leave the new name in place
    // with its content missing.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        throw_errno("Could not write", path, error);
    }
    if (::close(fd) != 0) throw_errno("Could not write", path, errno);
}

// Makes the rename itself durable; a folder that cannot be opened or synced is no reason to fail.
void sync_folder(const fs::path& folder) {
    // A target without a folder part has an empty parent path, which stands for the current
    // directory.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}
#endif

// The member `key` of an object, or null when missing.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString text_of(const Json* value) {
    // A value of another type reads as an empty text, the same as a missing one, so callers need
    // just one test.
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

TextMap text_map(const Json* value) {
    TextMap map;
    // Anything but an object gives an empty map, and entries whose value is not a text are left
    // out.
    if (!value || !value->is_object()) return map;
    for (const auto& [key, item] : value->items())
        if (item.is_string())
            map.insert(QString::fromStdString(key), QString::fromStdString(item.get<std::string>()));
    return map;
}

Json json_map(const TextMap& map) {
    Json object = Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    return object;
}

// The parser's message without its internal prefix, and without the echo of what it last read.
QString parser_message(const std::exception& error) {
    QString text = QString::fromUtf8(error.what());
    const qsizetype bracket = text.indexOf("] ");
    if (text.startsWith("[json.exception") && bracket >= 0) text = text.mid(bracket + 2);
    const qsizetype echo = text.indexOf("; last read:");
    if (echo >= 0) text.truncate(echo);
    return text;
}

// The type each top-level field of a file must have when present; number_integer stands for any number.
struct FieldType {
    const char* key;
    Json::value_t type;
};

QString type_name(Json::value_t type) {
    switch (type) {
        case Json::value_t::array:
            return "a list";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::string:
            return "a text";
        case Json::value_t::boolean:
            return "true or false";
        default:
            return "a number";
    }
}

// What is wrong with the shape of a file's top level, or empty. A field of another type makes the whole file
// unreadable: the records behind it would otherwise be dropped at the next save.
QString shape_problem(const Json& value, const std::vector<FieldType>& fields) {
    for (const FieldType& field : fields) {
        const Json* item = member(value, field.key);
        // A missing field is no problem; load() has a default for each of them.
        if (!item) continue;
        // The parser stores 2 as an unsigned number and 2.5 as a float, so comparing the exact
        // type with number_integer would reject valid versions.
        const bool fits =
            field.type == Json::value_t::number_integer ? item->is_number() : item->type() == field.type;
        if (!fits) return QString("\"%1\" is not %2").arg(field.key, type_name(field.type));
    }
    return {};
}

// Only the fields that load() reads are listed. A key that is not here is accepted with any type.
const std::vector<FieldType> SESSION_FIELDS = {
    {"version", Json::value_t::number_integer}, {"receipts", Json::value_t::array},
    {"imported", Json::value_t::object},        {"legacy_untracked", Json::value_t::boolean},
    {"usage_epoch", Json::value_t::string},     {"packet_assignments", Json::value_t::object}};
const std::vector<FieldType> USAGE_FIELDS = {{"requests", Json::value_t::array},
                                             {"legacy_untracked", Json::value_t::boolean}};

QString without_final_stop(QString text) {
    text = text.trimmed();
    while (text.endsWith('.'))
        text.chop(1);
    return text;
}

// True when `path` lies inside `folder` (both compared lexically); `relative` receives the rest.
bool inside(const fs::path& path, const fs::path& folder, fs::path& relative) {
    if (!path.is_absolute()) return false;
    // "/r/images/a.png" in "/r/images" leaves "a.png". A path elsewhere starts with "..", the
    // folder itself gives ".", and paths with different roots give an empty result; these three
    // are refused.
    const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    if (rel.empty() || rel == "." || *rel.begin() == "..") return false;
    relative = rel;
    return true;
}

}  // namespace

void refuse_linked_data_path(const fs::path& path) {
    fs::path walked;
    bool in_data = false;
    for (const fs::path& part : fs::absolute(path).lexically_normal()) {
        walked /= part;
        // Checking starts at the data folder and stays on for everything below it. Folders above
        // may be links, so a receipt folder reached through one still works.
        in_data = in_data || part == DATA_FOLDER;
        if (!in_data) continue;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(walked, error);
        if (fs::is_symlink(status))
            throw fs::filesystem_error("Could not write", walked,
                                       std::make_error_code(std::errc::too_many_symbolic_link_levels));
        if (!fs::exists(status)) return;  // nothing below it exists yet
    }
}

void atomic_json(const fs::path& path, const Json& data) {
    // Text that is not valid UTF-8 is written with replacement characters; the default handler
    // would throw and the save would fail.
    atomic_write(path, data.dump(2, ' ', false, Json::error_handler_t::replace));
}

void atomic_write(const fs::path& path, const std::string& bytes) {
    const fs::path tmp = temporary_sibling(path);
    // Run before any folder is created, and on the temporary name because that is the file opened
    // for writing. The folders it shares with the target are covered by the same walk.
    refuse_linked_data_path(tmp);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    try {
        write_file_synced(tmp, bytes);
        // The target is replaced in one step, so a reader finds either the old content or the
        // complete new one.
        fs::rename(tmp, path);
    } catch (...) {
        // Removal uses the non-throwing form so that the caller receives the original error and
        // not one from the cleanup.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw;
    }
    sync_folder(path.parent_path());
}

Store::Store(std::optional<fs::path> root_folder, std::optional<fs::path> settings_folder) {
    root = root_folder ? *root_folder : default_root();
    // The root is settled first because it serves as the fallback place for the settings folder.
    settings_dir = settings_folder ? *settings_folder : settings_directory(root);
    settings_file = settings_dir / SETTINGS_NAME;
    key_file = settings_dir / KEY_FILE_NAME;

    settings = read_json(settings_file, Json::object());
    settings.erase("a12_override");
    settings.erase("period_override");

    const QString old_work = text_of(member(settings, "work_folder"));
    const fs::path legacy = old_work.isEmpty() ? root : to_path(old_work);
    std::error_code error;
    // A stored "work_folder" means its "input" subfolder even when that does not exist yet;
    // without one, "input" under the root is used only when it is there. With "work_folder" at
    // "/r" the fallback is "/r/input". A stored "input_folder" overrides all of this.
    const bool use_input = !old_work.isEmpty() || fs::is_directory(legacy / "input", error);
    const fs::path fallback = use_input ? legacy / "input" : legacy;
    const QString chosen = text_of(member(settings, "input_folder"));
    work = chosen.isEmpty() ? fallback : to_path(chosen);

    // Changes the settings in memory only; the file keeps its old keys until save_settings() runs.
    settings["input_folder"] = path_text(work).toStdString();
    settings.erase("work_folder");
    Store::update_paths();
}

Store::~Store() = default;

// Has to follow every change of `work`, since the paths here are stored and not computed on use.
// `input` is the work folder itself.
void Store::update_paths() {
    input = work;
    output = work / OUTPUT_NAME;
    const fs::path data = work / DATA_FOLDER;
    cache = data / IMAGES_NAME;
    session_file = data / SESSION_NAME;
    usage_file = data / USAGE_NAME;
}

std::vector<Json> Store::usage() const {
    // A copy is returned, so the caller can go through it without the lock while record_usage()
    // replaces the list.
    std::lock_guard lock(usage_mutex_);
    return usage_;
}

QString Store::usage_epoch() const {
    std::lock_guard lock(usage_mutex_);
    return usage_epoch_;
}

bool Store::legacy_usage() const {
    std::lock_guard lock(usage_mutex_);
    return legacy_usage_;
}

// Does not throw for an unreadable file: the problem goes to report_unreadable() and the caller
// continues with the fallback. An object as fallback also demands an object in the file.
Json Store::read_json(const fs::path& path, const Json& fallback) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (!fs::exists(status)) {
        // A missing file is normal; a path that cannot even be examined is a problem worth naming.
        if (!error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            return fallback;
    }
    QString problem;
    Json value;
    // Reached when the path could not be examined, for instance for lack of permission; that
    // reason is reported without trying to open the file.
    if (error) {
        problem = QString::fromStdString(error.message());
    } else {
        QFile file(path_text(path));
        if (!file.open(QIODevice::ReadOnly)) {
            problem = file.errorString();
        } else {
            const QByteArray bytes = file.readAll();
            // readAll() can return part of the file when reading fails, so the error is checked
            // before the bytes are parsed.
            if (file.error() != QFile::NoError) {
                problem = file.errorString();
            } else {
                try {
                    value =
                        parse_json(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
                    if (fallback.is_object() && !value.is_object())
                        problem = "the content is not a JSON object";
                } catch (const std::exception& e) {
                    problem = parser_message(e);
                }
            }
        }
    }
    if (problem.isEmpty()) return value;
    report_unreadable(path, problem);
    return fallback;
}

void Store::report_unreadable(const fs::path& path, const QString& problem) {
    // There is room for one message, so a later problem replaces an earlier one. The list below
    // keeps each path once, and write_json() uses it to move the file away before writing.
    settings_error = "Could not read " + path_text(path) + ": " + without_final_stop(problem) +
                     ". The file has been kept.";
    std::lock_guard lock(unreadable_mutex_);
    if (std::find(unreadable_.begin(), unreadable_.end(), path) == unreadable_.end())
        unreadable_.push_back(path);
}

void Store::set_aside(const fs::path& path) {
    set_aside_unreadable(path);
}

void Store::write_json(const fs::path& path, const Json& data) {
    {
        std::lock_guard lock(unreadable_mutex_);
        // Tested before anything is moved, so a file held for a newer program is neither renamed
        // nor replaced.
        if (std::find(held_.begin(), held_.end(), path) != held_.end()) throw UserError(NEWER_SESSION);
        const auto it = std::find(unreadable_.begin(), unreadable_.end(), path);
        if (it != unreadable_.end()) {
            set_aside(path);  // throws when it cannot: the unreadable file is never overwritten
            // Forgotten only after the move succeeded: a failed move is tried again at the next
            // write. Once it is done, later writes replace the new file in the usual way.
            unreadable_.erase(it);
        }
    }
    atomic_json(path, data);
}

void Store::ensure() {
    // Comes first because the calls below would create folders through a link. The cache lies
    // inside the data folder, so that one is checked too.
    refuse_linked_data_path(cache);
    fs::create_directories(input);
    fs::create_directories(output);
    fs::create_directories(cache);
    relocate_old_data();
}

// Takes over a session kept beside a folder named "input" when that folder becomes the work folder
// itself. With work at "/r/input", the old data folder is looked for in "/r".
void Store::relocate_old_data() {
    fs::path folder = work.lexically_normal();
    // A trailing separator leaves an empty last name: "/r/input/" has to be reduced to "/r/input"
    // before the name is compared.
    if (folder.filename().empty()) folder = folder.parent_path();
    if (path_text(folder.filename()).compare("input", Qt::CaseInsensitive) != 0) return;
    std::error_code error;
    // Anything at the new place ends the takeover, even a dangling link, so an existing session is
    // not replaced.
    if (fs::exists(fs::symlink_status(session_file, error))) return;
    const fs::path old_data = folder.parent_path() / DATA_FOLDER;
    const fs::path old_session_file = old_data / SESSION_NAME;
    if (!fs::exists(fs::status(old_session_file, error))) return;
    Json old = read_json(old_session_file, Json::object());
    // An unreadable old session comes back as the empty fallback, so nothing is copied and the old
    // file stays where it is.
    if (!old.is_object() || old.empty()) return;

    const fs::path old_images = old_data / IMAGES_NAME;
    // Images are copied, not moved, so the old folder stays complete. Overwriting lets a run that
    // was interrupted halfway be repeated.
    if (fs::is_directory(old_images, error))
        fs::copy(old_images, cache, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

    // Rewrites a path inside the old image folder to the same relative place in the cache: "<old
    // images>/a/1.png" becomes "<cache>/a/1.png". Relative paths and paths elsewhere are kept.
    auto moved = [&](Json& value) {
        if (!value.is_string()) return;
        fs::path relative;
        if (inside(to_path(QString::fromStdString(value.get<std::string>())), old_images, relative))
            value = path_text(cache / relative).toStdString();
    };
    if (auto it = old.find("receipts"); it != old.end() && it->is_array()) {
        for (Json& record : *it) {
            if (!record.is_object()) continue;
            if (auto image = record.find("image"); image != record.end()) moved(*image);
            if (auto original = record.find("original");
                original != record.end() && !(original->is_string() && original->get<std::string>().empty()))
                moved(*original);
            if (auto images = record.find("images"); images != record.end() && images->is_array())
                for (Json& entry : *images)
                    moved(entry);
        }
    }
    // Written last, because the presence of this file is what stops another takeover; a failure
    // before this point means the next ensure() starts again.
    write_json(session_file, old);
}

void Store::set_work(const fs::path& folder) {
    // Everything the switch changes is copied first, so a failure at any step puts the store back
    // on the previous folder. Folders already created on disk are not removed.
    const fs::path old_work = work, old_input = input, old_output = output, old_cache = cache;
    const fs::path old_session = session_file, old_usage = usage_file;
    const Json old_settings = settings;
    try {
        work = fs::weakly_canonical(fs::absolute(folder));
        // Drops a trailing separator so that the last name is not empty. A bare root such as "/"
        // has no relative part and is kept.
        if (work.filename().empty() && work.has_relative_path()) work = work.parent_path();
        update_paths();
        // Before the settings are saved, so that they do not name a folder whose subfolders could
        // not be created.
        ensure();
        settings["input_folder"] = path_text(work).toStdString();
        settings.erase("work_folder");
        save_settings();
    } catch (...) {
        work = old_work;
        input = old_input;
        output = old_output;
        cache = old_cache;
        session_file = old_session;
        usage_file = old_usage;
        settings = old_settings;
        throw;
    }
}

std::pair<std::vector<Receipt>, TextMap> Store::load() {
    // Kept so that an earlier message, such as one about the settings file, survives when this
    // load finds nothing wrong.
    const QString before = settings_error;
    settings_error.clear();
    {
        std::lock_guard lock(unreadable_mutex_);
        // Whether files are held is decided anew at each load, because the work folder may have
        // changed since the last one.
        held_.clear();
    }
    Json session = read_json(session_file, Json::object());
    const auto newer = [](const Json* version) {
        return version && version->is_number() && version->get<double>() > SESSION_VERSION;
    };
    if (newer(member(session, "version"))) {
        // Written by a newer program, whose fields may mean something else: nothing of it is used here, and
        // the session and its usage stay exactly as they are for that program.
        settings_error = "Could not read " + path_text(session_file) +
                         ": it was saved by a newer version of Pellory. The file has been kept.";
        std::lock_guard lock(unreadable_mutex_);
        // From here on write_json() refuses both files, so save(), clear_processed() and
        // record_usage() throw and leave them unchanged.
        held_ = {session_file, usage_file};
        session = Json::object();
    } else if (const QString problem = shape_problem(session, SESSION_FIELDS); !problem.isEmpty()) {
        report_unreadable(session_file, problem);
        session = Json::object();
    }
    // Copied before the usage file is read, so it speaks of the session alone.
    session_error = settings_error;
    Json usage_doc = read_json(usage_file, Json::object());
    if (const QString problem = shape_problem(usage_doc, USAGE_FIELDS); !problem.isEmpty()) {
        report_unreadable(usage_file, problem);
        usage_doc = Json::object();
    }
    if (settings_error.isEmpty()) settings_error = before;

    packet_assignments = text_map(member(session, "packet_assignments"));
    const QString epoch = text_of(member(session, "usage_epoch"));

    std::vector<Json> records;
    if (const Json* requests = member(usage_doc, "requests"); requests && requests->is_array()) {
        // Records of another epoch belong to work that was cleared and are skipped. A missing
        // epoch reads as empty, so a session without one matches records without one.
        for (const Json& record : *requests)
            if (record.is_object() && text_of(member(record, "epoch")) == epoch) records.push_back(record);
    }

    const Json* receipts = member(session, "receipts");
    const bool has_receipts = receipts && receipts->is_array() && !receipts->empty();
    bool legacy = false;
    // Only a session without an epoch can be legacy. The usage file's flag goes first, then the
    // session's; with neither, a session that has receipts and a version below SESSION_VERSION
    // counts, and a missing version is taken as 1.
    if (epoch.isEmpty()) {
        const Json* from_usage = member(usage_doc, "legacy_untracked");
        const Json* from_session = member(session, "legacy_untracked");
        if (from_usage && from_usage->is_boolean()) {
            legacy = from_usage->get<bool>();
        } else if (from_session && from_session->is_boolean()) {
            legacy = from_session->get<bool>();
        } else {
            const Json* version = member(session, "version");
            const double number = version && version->is_number() ? version->get<double>() : 1.0;
            legacy = has_receipts && number < SESSION_VERSION;
        }
    }

    {
        // Waits for a record_usage() in progress, which would otherwise put the previous list back
        // over the one loaded here.
        std::lock_guard record_lock(record_mutex_);
        std::lock_guard lock(usage_mutex_);
        usage_epoch_ = epoch;
        legacy_usage_ = legacy;
        usage_ = std::move(records);
    }

    std::vector<Receipt> list;
    if (receipts && receipts->is_array()) {
        list.reserve(receipts->size());
        for (const Json& item : *receipts)
            if (item.is_object()) list.push_back(Receipt::from_dict(item));
    }
    return {std::move(list), text_map(member(session, "imported"))};
}

// Writes the whole session each time, so receipts absent from the argument are gone from the file.
// Throws UserError while the session is held for a newer program.
void Store::save(const std::vector<Receipt>& receipts, const TextMap& imported) {
    Json records = Json::array();
    for (const Receipt& receipt : receipts)
        records.push_back(receipt.to_dict());
    Json session = Json::object();
    session["version"] = SESSION_VERSION;
    session["receipts"] = std::move(records);
    session["imported"] = json_map(imported);
    session["legacy_untracked"] = legacy_usage_;
    session["usage_epoch"] = usage_epoch_.toStdString();
    session["packet_assignments"] = json_map(packet_assignments);
    write_json(session_file, session);
}

void Store::clear_processed() {
    // The new epoch is what retires the old usage: load() no longer matches those records, and the
    // usage file need not be rewritten here.
    const QString epoch = Receipt::new_id();
    Json session = Json::object();
    session["version"] = SESSION_VERSION;
    session["receipts"] = Json::array();
    session["imported"] = Json::object();
    session["legacy_untracked"] = false;
    session["usage_epoch"] = epoch.toStdString();
    // Written before memory is touched, so a failed write leaves the store as it was.
    write_json(session_file, session);

    std::lock_guard record_lock(record_mutex_);
    std::lock_guard lock(usage_mutex_);
    usage_epoch_ = epoch;
    packet_assignments.clear();
    usage_.clear();
    legacy_usage_ = false;
}

void Store::record_usage(const Json& record) {
    if (!record.is_object()) throw std::invalid_argument("a usage record is a JSON object");
    // Held to the end so that two calls cannot start from the same list and lose one of the
    // records. usage_mutex_ is taken only briefly, so readers do not wait for the disk.
    std::lock_guard record_lock(record_mutex_);
    std::vector<Json> current;
    QString epoch;
    bool legacy = false;
    {
        std::lock_guard lock(usage_mutex_);
        current = usage_;
        epoch = usage_epoch_;
        legacy = legacy_usage_;
    }
    Json entry = record;
    if (!epoch.isEmpty()) entry["epoch"] = epoch.toStdString();
    // Points into `entry`, so it is taken after the epoch is added, which can move the members,
    // and used before `entry` is moved away below.
    const Json* id = member(entry, "id");
    std::vector<Json> updated;
    updated.reserve(current.size() + 1);
    for (Json& existing : current) {
        const Json* other = member(existing, "id");
        // A record with the same text id is replaced and goes to the end: a, b, c plus a new b
        // gives a, c, b. A record without a text id is simply appended.
        if (id && other && id->is_string() && *id == *other) continue;
        updated.push_back(std::move(existing));
    }
    updated.push_back(std::move(entry));

    Json document = Json::object();
    // Makes a copy, since the list itself is still needed for memory. It holds current records
    // only, so those of earlier epochs leave the file with this write.
    document["requests"] = Json(updated);
    document["legacy_untracked"] = legacy;
    write_json(usage_file, document);

    // Published only after the write succeeded; if that throws, memory still matches the file.
    std::lock_guard lock(usage_mutex_);
    usage_ = std::move(updated);
}

void Store::save_settings() {
    Json data = settings.is_object() ? settings : Json::object();
    // Removed from the copy alone: these keys stay usable in memory but do not reach the disk.
    for (const QString& key : EXCLUDED_SETTINGS)
        data.erase(key.toStdString());
    write_json(settings_file, data);
}

}  // namespace pellory

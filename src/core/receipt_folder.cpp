/*
 * Guards a receipt folder against two writers and against loss of a saved file that cannot be
 * read. One lock per process lives in a static Held behind a mutex: hold_folder() fills it through
 * take_folder_lock(), and release_held_folder() empties it. Apart from that state, the version
 * check parses a session as a stream without building it in memory, and the remaining functions
 * depend on their arguments and the disk alone.
 */
#include "core/receipt_folder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLockFile>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>

#include "core/errors.h"
#include "core/platform_support.h"
#include "core/storage.h"

namespace pellory {

namespace fs = std::filesystem;

namespace {

// Reads the top-level "version" of a JSON document event by event and stops as soon as it is known.
class VersionPeek : public nlohmann::json_sax<Json> {
  public:
    double version = 1.0;
    bool found = false;
    bool failed = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // Depth 1 is the inside of the outermost object, so a "version" within a receipt is passed
        // over. The flag is set anew at each key and thus speaks for the value that follows
        // directly.
        wanted_ = depth_ == 1 && name == "version";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        failed = true;
        return false;
    }

  private:
    bool value() {
        wanted_ = false;
        return true;
    }
    bool open() {
        // Clearing the flag here keeps a number inside a nested value from being taken: "version":
        // [5] does not yield 5.
        wanted_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool number(double v) {
        if (!wanted_) return true;
        version = v;
        found = true;
        return false;  // known: the rest is not read
    }
    long depth_ = 0;
    bool wanted_ = false;
};

struct Held {
    std::mutex mutex;
    fs::path folder;
    std::unique_ptr<QLockFile> lock;
};

Held& held() {
    static Held instance;
    return instance;
}

}  // namespace

bool valid_record_id(const QString& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

QString record_file_part(const QString& id) {
    if (valid_record_id(id)) return id;
    return QStringLiteral("id-") +
           QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::unique_ptr<QLockFile> take_folder_lock(const fs::path& work) {
    const fs::path data = work / DATA_FOLDER;
    const fs::path file = data / FOLDER_LOCK_NAME;
    // Must come before the folders are made, because create_directories() would follow a linked
    // data folder and create things outside the receipt folder.
    refuse_linked_data_path(file);
    fs::create_directories(data);
    auto lock = std::make_unique<QLockFile>(path_text(file));
    // Held for as long as the folder is open: never given up because of its age, only when the process that
    // holds it has ended.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) return lock;
    if (lock->error() == QLockFile::LockFailedError) throw UserError(FOLDER_BUSY);
    throw FileError("Could not create the lock file " + path_text(file) + ".");
}

void hold_folder(const fs::path& work) {
    // Made absolute and resolved so that two spellings of one folder compare equal below; the weak
    // form also accepts a folder that does not exist yet.
    const fs::path folder = fs::weakly_canonical(fs::absolute(work));
    Held& state = held();
    std::lock_guard guard(state.mutex);
    // Without this return, a second lock object would find the file locked by this very process
    // and report the folder as busy.
    if (state.lock && state.folder == folder) return;
    // Taken into a local first: if it throws, the held lock and folder stay as they were. The
    // assignment below then destroys the previous lock, which frees the previous folder.
    std::unique_ptr<QLockFile> lock = take_folder_lock(folder);
    state.lock = std::move(lock);
    state.folder = folder;
}

fs::path held_folder() {
    Held& state = held();
    std::lock_guard guard(state.mutex);
    return state.lock ? state.folder : fs::path();
}

void release_held_folder() {
    Held& state = held();
    std::lock_guard guard(state.mutex);
    state.lock.reset();
    state.folder.clear();
}

double saved_session_version(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    VersionPeek peek;
    try {
        Json::sax_parse(in, &peek);
    } catch (const std::exception&) {
        return 0;
    }
    // Stopping early is not a parse error, so a found version is tested first. {"version": 3}
    // gives 3, {} gives 1, and an empty file fails to parse and gives 0. Damage after the version
    // goes unnoticed, since that part is not read.
    if (peek.found) return peek.version;
    return peek.failed ? 0 : 1;
}

fs::path set_aside_unreadable(const fs::path& path) {
    std::error_code error;
    // Looks at the entry itself and not at a link's target, so a dangling link counts as present
    // and is moved as well.
    if (!fs::exists(fs::symlink_status(path, error))) return {};
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    const fs::path base =
        path.parent_path() / (path.filename().native() + to_path(".unreadable-" + stamp).native());
    fs::path target = base;
    // Two files set aside within one second get the same stamp; the second then ends in "-2", the
    // third in "-3".
    for (int n = 2; fs::exists(fs::symlink_status(target, error)); ++n)
        target = fs::path(base.native() + to_path("-" + QString::number(n)).native());
    fs::rename(path, target);
    return target;
}

}  // namespace pellory

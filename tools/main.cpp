/*
 * Dispatches the command line: Register objects enter each command in one shared table, and main
 * looks up the first argument there, hands the rest to the handler and turns exceptions into exit
 * statuses. The helpers the handlers share are here too. A handler typically parses with Args,
 * resolves its folder, opens the store, loads it and checks the session before printing. Results
 * go to standard output and messages to standard error, so the JSON can be piped.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>

#include "cli.h"
#include "core/allocation.h"
#include "core/errors.h"
#include "core/receipt_folder.h"
#include "core/version.h"
#include "output/export_repair.h"

namespace pellory::cli {

namespace {

struct Entry {
    std::string usage;
    std::string description;
    Handler handler;
};

std::map<std::string, Entry>& table() {
    // A function-local static is built on first use, so the map exists for whichever Register
    // constructor runs first; a namespace-scope map might not be constructed yet.
    static std::map<std::string, Entry> commands;
    return commands;
}

void print_usage() {
    std::string text = "usage: pellory-cli --version\n";
    for (const auto& [name, entry] : table())
        text += "       pellory-cli " + entry.usage + "\n";
    text += "       pellory-cli --help\n";
    std::fputs(text.c_str(), stderr);
}

// The usage and a line about each command (or only `command`), for --help.
void print_help(const Entry* command) {
    std::string text;
    const auto add = [&text](const Entry& entry) {
        text += "  pellory-cli " + entry.usage + "\n      " + entry.description + "\n";
    };
    if (command) {
        text = "usage:\n";
        add(*command);
    } else {
        text =
            "pellory-cli runs the Pellory engine without a window. JSON goes to standard output, messages to "
            "standard\nerror; the exit status is 0 on success, 1 with a message to act on, 2 on wrong usage."
            "\n\nusage:\n  pellory-cli --version\n      Prints the version.\n";
        for (const auto& [name, entry] : table())
            add(entry);
        text +=
            "  pellory-cli --help | COMMAND --help\n      Prints this help, or the help of one command.\n";
    }
    std::fputs(text.c_str(), stdout);
}

}  // namespace

Register::Register(const char* name, const char* usage, const char* description, Handler handler) {
    // Registering a name twice replaces the earlier entry without an error.
    table()[name] = Entry{usage, description, std::move(handler)};
}

// Options and positional arguments may be mixed in any order. A value flag takes the next argument
// whatever it looks like: "--model --imported x" stores "--imported" as the model and leaves x
// positional. Repeated flags are all kept, in order.
Args::Args(const QStringList& args, const QStringList& value_flags, const QStringList& switches) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith("--")) {
            if (value_flags.contains(a)) {
                if (i + 1 >= args.size()) throw UsageError(a.toStdString() + " needs a value");
                flags_.append({a, args[++i]});
            } else if (switches.contains(a)) {
                flags_.append({a, QString()});
            } else {
                throw UsageError("unknown option " + a.toStdString());
            }
        } else {
            positional_.append(a);
        }
    }
}

bool Args::has(const QString& flag) const {
    for (const auto& f : flags_)
        if (f.first == flag) return true;
    return false;
}

QString Args::value(const QString& flag, const QString& fallback) const {
    // Searching from the end makes the last occurrence win: "--page 2 --page 5" gives 5. The
    // fallback is used only when the flag is absent, so an explicitly empty value is returned as
    // it is.
    for (auto it = flags_.crbegin(); it != flags_.crend(); ++it)
        if (it->first == flag) return it->second;
    return fallback;
}

QStringList Args::values(const QString& flag) const {
    QStringList out;
    for (const auto& f : flags_)
        if (f.first == flag) out.append(f.second);
    return out;
}

// Both bounds are inclusive. The returned reference points into this object and must not outlive
// it.
const QStringList& Args::positional(int min, int max) const {
    if (positional_.size() < min || positional_.size() > max) throw UsageError("wrong number of arguments");
    return positional_;
}

FolderStore::FolderStore(const std::filesystem::path& folder) : Store(folder) {
    work = folder;
    update_paths();
}

std::filesystem::path folder_argument(const QString& text) {
    namespace fs = std::filesystem;
    // weakly_canonical accepts a path whose tail does not exist, so a missing folder gets the
    // message below.
    fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(text.toStdString())));
    // A trailing separator leaves an empty filename: "/data/trip/" becomes "/data/trip", while the
    // root "/" has no relative part and stays unchanged.
    if (folder.filename().empty() && folder.has_relative_path()) folder = folder.parent_path();
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw pellory::UserError("There is no folder " + text + ". Check the path and try again.");
    return folder;
}

// A writing command takes the hold before ensure() and the export repair touch the folder. The
// repair call runs in both modes, and a problem it returns is printed without stopping the
// command.
void open_folder(FolderStore& store, bool writing) {
    if (writing) {
        pellory::hold_folder(store.work);
        store.ensure();
    }
    const QString problem = pellory::repair_interrupted_export(store.output);
    if (!problem.isEmpty()) print_error(problem);
}

// Call this after load(), as the commands do, and before saving or printing anything based on the
// records.
void require_session(const Store& store) {
    if (!store.session_error.isEmpty()) throw pellory::UserError(store.session_error);
}

void print_json(const Json& value) {
    // The replace handler substitutes invalid UTF-8 bytes; the default one would throw and lose
    // the whole output.
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_error(const QString& text) {
    const QByteArray bytes = text.toUtf8() + "\n";
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace pellory::cli

int main(int argc, char** argv) {
    using namespace pellory::cli;
    pellory::keep_large_blocks();
    // Image and PDF code uses Qt's image classes and fonts; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName("Pellory");
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        print_usage();
        return 2;
    }
    const QString name = args.takeFirst();
    if (name == "--version") {
        std::printf("pellory-cli %s\n", pellory::APP_VERSION);
        return 0;
    }
    if (name == "--help" || name == "-h") {
        print_help(nullptr);
        return 0;
    }
    auto it = table().find(name.toStdString());
    if (it == table().end()) {
        print_error("pellory-cli: unknown command " + name);
        print_usage();
        return 2;
    }
    // Help wins wherever it stands, even as an option's value, and the handler is not run.
    if (args.contains("--help") || args.contains("-h")) {
        print_help(&it->second);
        return 0;
    }
    // A handler's own status passes through unchanged, such as the 1 from read when a file failed.
    // Wrong usage gives 2, other exceptions 1. The std::exception clause must stay last, since it
    // would also catch filesystem_error.
    try {
        return it->second.handler(args);
    } catch (const UsageError& e) {
        // A UsageError with an empty message prints just the command's usage line.
        if (*e.what()) print_error(QString("pellory-cli: ") + e.what());
        std::fprintf(stderr, "usage: pellory-cli %s\n", it->second.usage.c_str());
        return 2;
    } catch (const pellory::UserError& e) {
        print_error(e.text());
        return 1;
    } catch (const std::filesystem::filesystem_error& e) {
        print_error(QString::fromStdString(e.what()));
        return 1;
    } catch (const std::exception& e) {
        print_error(QString::fromUtf8(e.what()));
        return 1;
    }
}

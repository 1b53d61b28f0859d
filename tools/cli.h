#pragma once

// The engine's command line: each subcommand lives in its own source file and registers itself with
//   static const pellory::cli::Register reg{"name", "usage text", "one-line description", run};
// A subcommand prints JSON on standard output and messages on standard error. It returns the exit status;
// a UserError becomes status 1 with its message, a UsageError status 2 with the usage text.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "core/storage.h"

namespace pellory::cli {

using Json = nlohmann::ordered_json;

class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& message = {}) : std::runtime_error(message) {}
};

using Handler = std::function<int(const QStringList& args)>;

struct Register {
    Register(const char* name, const char* usage, const char* description, Handler handler);
};

// Small argument reader: flags with values ("--out DIR"), switches ("--write") and positionals.
class Args {
  public:
    // value_flags take the next argument as their value; switches stand alone. Anything else that starts
    // with "--" is a usage error.
    Args(const QStringList& args, const QStringList& value_flags, const QStringList& switches = {});
    bool has(const QString& flag) const;
    QString value(const QString& flag, const QString& fallback = {}) const;
    QStringList values(const QString& flag) const;
    const QStringList& positional() const { return positional_; }
    // The positionals, demanding between min and max of them.
    const QStringList& positional(int min, int max) const;

  private:
    QStringList positional_;
    QList<QPair<QString, QString>> flags_;
};

// The store of one receipt folder (given on the command line), opened as the window opens it but without
// switching the saved settings to it. Nothing is created until ensure().
class FolderStore : public Store {
  public:
    explicit FolderStore(const std::filesystem::path& folder);
};
// The folder argument made absolute and canonical, without a trailing separator. UserError when there is no
// such folder: commands never create the folder they are given.
std::filesystem::path folder_argument(const QString& text);
// Opens the receipt folder of `store` for a command. A command that writes takes the folder's writer lock
// first (UserError FOLDER_BUSY while a window or another command has the folder open) and makes the folder's
// folders. Every command then undoes an export that was cut short, as a window does when it opens the
// folder; what could not be repaired is reported on standard error and the command goes on.
void open_folder(FolderStore& store, bool writing);
// UserError with the store's message when load() could not use the folder's session.
void require_session(const Store& store);

// Writes JSON to standard output, UTF-8, indented by two, with a final newline.
void print_json(const Json& value);
// Writes one line to standard error.
void print_error(const QString& text);

}  // namespace pellory::cli

#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace pellory {

// A failure the user must act on. The message is a complete sentence shown as it is.
class UserError : public std::runtime_error {
  public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
    explicit UserError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit UserError(const char* message) : std::runtime_error(message) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// The message of a stop the user asked for (thrown as Interrupted).
inline constexpr const char* READING_STOPPED = "Reading stopped. Completed files have been kept.";

// Work was stopped at the user's request. Deliberately not a UserError: a handler for failures must never
// swallow a stop, and everything between the check and the thread's top lets it pass.
class Interrupted : public std::runtime_error {
  public:
    explicit Interrupted(const std::string& message = READING_STOPPED) : std::runtime_error(message) {}
    explicit Interrupted(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit Interrupted(const char* message) : std::runtime_error(message) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// A file-system failure carrying the system's own text.
class FileError : public std::runtime_error {
  public:
    explicit FileError(const std::string& message) : std::runtime_error(message) {}
    explicit FileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit FileError(const char* message) : std::runtime_error(message) {}
    QString text() const { return QString::fromUtf8(what()); }
};

}  // namespace pellory

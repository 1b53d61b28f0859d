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

// Reading was stopped by the user; callers tell it apart from other failures.
class Interrupted : public UserError {
public:
    using UserError::UserError;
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

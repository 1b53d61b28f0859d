#pragma once

// The application's version: a stable major.minor.patch text, set once by the build from the project's
// version.

#include <QString>

namespace pellory {

extern const char* const APP_VERSION;

// APP_VERSION as text.
inline QString app_version() {
    return QString::fromLatin1(APP_VERSION);
}

}  // namespace pellory

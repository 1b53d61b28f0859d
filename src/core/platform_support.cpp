#include "core/platform_support.h"

#include <QCoreApplication>
#include <QDir>

namespace pellory {

namespace fs = std::filesystem;

fs::path to_path(const QString& text) {
#ifdef Q_OS_WIN
    return fs::path(text.toStdWString());
#else
    return fs::path(text.toStdString());
#endif
}

QString path_text(const fs::path& path) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QString::fromStdString(path.string());
#endif
}

bool file_exists(const QString& path) {
    std::error_code error;
    return !path.isEmpty() && fs::is_regular_file(to_path(path), error);
}

fs::path home_directory() {
    return to_path(QDir::homePath());
}

fs::path expand_user(const QString& text) {
    if (text == "~") return home_directory();
    // Both accepted prefixes are two characters long, so "~/work" becomes the home folder joined
    // with "work". A form such as "~other/work" matches neither and is kept as written.
    if (text.startsWith("~/") || text.startsWith(QString("~") + QDir::separator()))
        return home_directory() / to_path(text.mid(2));
    return to_path(text);
}

fs::path settings_directory(const std::optional<fs::path>& fallback) {
    const QString override_dir = qEnvironmentVariable(SETTINGS_DIR_VARIABLE);
    // Tested before the platform branches so that it wins everywhere; a variable set to an empty
    // text counts as unset.
    if (!override_dir.isEmpty()) return expand_user(override_dir);
#if defined(Q_OS_MACOS)
    (void)fallback;
    return home_directory() / "Library" / "Application Support" / "Pellory";
#elif defined(Q_OS_WIN)
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) return to_path(local) / "Pellory";
    return (fallback ? *fallback : home_directory()) / "Pellory";
#else
    (void)fallback;
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative values are to be ignored, as the desktop's base-directory rules say.
    if (!config.isEmpty() && QDir::isAbsolutePath(config)) return to_path(config) / "Pellory";
    return home_directory() / ".config" / "Pellory";
#endif
}

fs::path receipt_directory() {
    return home_directory() / "Documents" / "Pellory";
}

fs::path program_directory() {
    // applicationDirPath() needs an application object, so code that runs without one takes the
    // routes below, ending at the current directory.
    if (QCoreApplication::instance()) return to_path(QCoreApplication::applicationDirPath());
#if defined(Q_OS_LINUX)
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) return exe.parent_path();
#endif
    return fs::current_path();
}

fs::path default_root() {
#if defined(Q_OS_WIN)
    return program_directory();
#else
    return receipt_directory();
#endif
}

fs::path assets_folder(const fs::path& program) {
    std::error_code error;
#if defined(Q_OS_MACOS)
    // In an application bundle the program sits in Contents/MacOS and the assets in Contents/Resources.
    const fs::path bundled = program.parent_path() / "Resources" / "assets";
    if (fs::is_directory(bundled, error)) return bundled;
#endif
    const fs::path beside = program / "assets";
#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
    // An installed package keeps the programs in <prefix>/bin and the assets in <prefix>/share/pellory.
    if (!fs::is_directory(beside, error)) {
        // For a program in /usr/bin this gives /usr/share/pellory/assets. When that is missing
        // too, the path beside the program is returned although nothing is there.
        const fs::path shared = program.parent_path() / "share" / "pellory" / "assets";
        if (fs::is_directory(shared, error)) return shared;
    }
#endif
    return beside;
}

fs::path asset_path(const QString& name) {
    const fs::path folder = assets_folder(program_directory());
    // Joining an empty name would leave a trailing separator on the folder, so it is returned
    // alone.
    return name.isEmpty() ? folder : folder / to_path(name);
}

}  // namespace pellory

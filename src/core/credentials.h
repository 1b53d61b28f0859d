#pragma once

// Saved provider keys. The store's key functions (Store::credential_file, load_api_key, save_api_key) pick
// the platform's storage through a KeyBackend: DPAPI-encrypted files on Windows, Keychain items on macOS,
// Secret Service items (the desktop keyring) elsewhere. A key is never written anywhere in clear and never
// appears in a message.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <filesystem>
#include <memory>

#include "core/errors.h"

namespace pellory {

inline const QStringList PROVIDERS = {"OpenAI", "Claude"};
// Windows key file of the second provider; the first is the store's key_file.
inline constexpr const char* CLAUDE_KEY_FILE_NAME = "claude-key.dat";

// The key storage cannot be used or refused the change. A system error: the message names the storage and
// the reason, never the key.
class KeyStoreError : public FileError {
  public:
    using FileError::FileError;
};

// Where saved keys live.
class KeyBackend {
  public:
    virtual ~KeyBackend() = default;
    // The saved key of `provider`, or an empty text when there is none. Throws when the storage cannot be
    // used or the saved key cannot be decoded.
    virtual QString load(const std::filesystem::path& settings_dir, const std::filesystem::path& key_file,
                         const QString& provider) = 0;
    // Stores a non-empty key, or removes the saved key for an empty one (nothing saved is no error). Throws a
    // system error when the key cannot be stored or removed; the previous saved key then stays as it was.
    virtual void save(const std::filesystem::path& settings_dir, const std::filesystem::path& key_file,
                      const QString& provider, const QString& key) = 0;
    // The message for the user when load() failed with `reason` (the failure's own text).
    virtual QString unlock_message(const QString& provider, const QString& reason) const = 0;
    // True when keys are the Windows key files themselves; otherwise a key file found in the settings folder
    // was brought over from Windows and cannot be used here.
    virtual bool uses_key_files() const { return false; }
};

// The storage of this platform (shared; the backends keep no state).
std::shared_ptr<KeyBackend> platform_key_backend();

// SHA-256 (64 lowercase hexadecimal digits) of the UTF-8 bytes of the settings folder's absolute path, with
// "~" expanded and symbolic links resolved: keeps the keys of different settings folders apart.
QString settings_digest(const std::filesystem::path& settings_dir);

#if defined(Q_OS_WIN)
// DPAPI for the current Windows user, never prompting. Throw std::system_error from the last Windows error.
QByteArray protect_key(const QString& key);
// Also throws KeyStoreError when the decrypted bytes are not UTF-8.
QString unprotect_key(const QByteArray& data);
#elif defined(Q_OS_MACOS)
// Generic password items: service "Pellory." + settings_digest, account the provider.
QString load_keychain_key(const std::filesystem::path& settings_dir, const QString& provider);
void save_keychain_key(const std::filesystem::path& settings_dir, const QString& provider,
                       const QString& key);
#else
// Secret Service items with the attributes "settings" (settings_digest) and "provider". Never prompts: a
// locked keyring fails at once. Throw KeyStoreError.
QString load_secret_key(const std::filesystem::path& settings_dir, const QString& provider);
void save_secret_key(const std::filesystem::path& settings_dir, const QString& provider, const QString& key);
#endif

}  // namespace pellory

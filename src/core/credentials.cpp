// GLib's headers use names that Qt defines as macros (signals, slots): they come first.
#if !defined(_WIN32) && !defined(__APPLE__)
#include <libsecret/secret.h>
#endif

#include "core/credentials.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>
#include <optional>
#include <system_error>

#include "core/platform_support.h"
#include "core/storage.h"

#if defined(Q_OS_WIN)
#include <windows.h>
// windows.h first
#include <wincrypt.h>
#elif defined(Q_OS_MACOS)
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#endif

namespace pellory {

namespace fs = std::filesystem;

namespace {

// Strict UTF-8: nullopt when the bytes are not valid UTF-8.
std::optional<QString> decode_utf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error. Otherwise the decoder would keep the
    // incomplete bytes for a next call, and a lone trailing 0xC3 would pass unnoticed.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, and the conversion to QString does the work. With auto here,
    // hasError() would be asked before anything had been decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

// Names a settings folder by the SHA-256 of its resolved path, as 64 lowercase hex digits. The
// Keychain and Secret Service entries are filed under this digest, so each settings folder has its
// own keys, and a key saved under one path is not found once the folder has moved. Any change to
// the steps below has the same effect on keys already stored.
QString settings_digest(const fs::path& settings_dir) {
    fs::path folder = expand_user(path_text(settings_dir));
    std::error_code error;
    // The outer call overwrites the error code of the inner one, so the next line also takes an
    // empty path as a failure.
    fs::path resolved = fs::weakly_canonical(fs::absolute(folder, error), error);
    // The fallback tidies the path as text only, without following symbolic links.
    if (error || resolved.empty()) resolved = fs::absolute(folder, error).lexically_normal();
    // No trailing separator, so "x/" and "x" are the same folder.
    QString text = path_text(resolved);
    // At least one character is kept, so the root "/" stays as it is while "/data/x/" becomes
    // "/data/x".
    while (text.size() > 1 && (text.endsWith('/') || text.endsWith(QChar(fs::path::preferred_separator))))
        text.chop(1);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// ---------------------------------------------------------------------------------------------------------
// Windows: DPAPI-encrypted key files.
#if defined(Q_OS_WIN)

QByteArray protect_key(const QString& key) {
    // A separate UTF-8 copy of the key, which can be wiped after the call without touching the
    // caller's string.
    QByteArray bytes = key.toUtf8();
    DATA_BLOB input{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB output{0, nullptr};
    // Flags 1 = CRYPTPROTECT_UI_FORBIDDEN; no machine-wide flag, so the data is bound to this user.
    const BOOL ok =
        CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
    // Read at once, because LocalFree below may replace the thread's last error.
    const DWORD code = ok ? 0 : GetLastError();
    QByteArray result;
    if (ok)
        result =
            QByteArray(reinterpret_cast<const char*>(output.pbData), static_cast<qsizetype>(output.cbData));
    // Windows allocates the output buffer and leaves it to the caller to free. The result already
    // has its own copy, and the throw comes after this line so that the buffer is released on
    // failure too.
    if (output.pbData) LocalFree(output.pbData);
    bytes.fill('\0');
    if (!ok) throw std::system_error(static_cast<int>(code), std::system_category(), "CryptProtectData");
    return result;
}

// Reverses protect_key, which works only for the Windows account that encrypted the data. A
// refusal by Windows is thrown as std::system_error, and decrypted bytes that are not UTF-8 as
// KeyStoreError; load_api_key turns both into a message for the user.
QString unprotect_key(const QByteArray& data) {
    // The API wants a pointer to non-const bytes; calling data() on this copy detaches it from the
    // caller's array.
    QByteArray copy = data;
    DATA_BLOB input{static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE*>(copy.data())};
    DATA_BLOB output{0, nullptr};
    const BOOL ok =
        CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
    const DWORD code = ok ? 0 : GetLastError();
    QByteArray plain;
    if (ok)
        plain =
            QByteArray(reinterpret_cast<const char*>(output.pbData), static_cast<qsizetype>(output.cbData));
    if (output.pbData) {
        // This buffer holds the key in plain text, so it is cleared before it goes back to the
        // heap. SecureZeroMemory is used because the compiler may not drop it as a useless write.
        SecureZeroMemory(output.pbData, output.cbData);
        LocalFree(output.pbData);
    }
    if (!ok) throw std::system_error(static_cast<int>(code), std::system_category(), "CryptUnprotectData");
    const std::optional<QString> text = decode_utf8(plain);
    // Wiped before the check below, so the bytes are cleared on the throwing path as well.
    plain.fill('\0');
    if (!text) throw KeyStoreError("The saved key is not valid text.");
    return *text;
}

namespace {

// Keeps each provider's key as an encrypted blob in the file that credential_file chose. The
// settings folder and provider arguments of load and save are not needed, since the file path
// already tells the keys apart.
class DpapiBackend : public KeyBackend {
  public:
    QString load(const fs::path&, const fs::path& key_file, const QString&) override {
        std::error_code error;
        // An empty result means that no key is saved, which is not an error.
        if (!fs::exists(fs::status(key_file, error))) return {};
        QFile file(path_text(key_file));
        if (!file.open(QIODevice::ReadOnly)) throw KeyStoreError(file.errorString());
        const QByteArray data = file.readAll();
        // readAll() hands back whatever it got before a failure, so only the error state tells a
        // complete blob from a partial one.
        if (file.error() != QFile::NoError) throw KeyStoreError(file.errorString());
        return unprotect_key(data);
    }

    void save(const fs::path&, const fs::path& key_file, const QString&, const QString& key) override {
        if (key.isEmpty()) {
            fs::remove(key_file);  // no file is no error; a file that cannot be removed is
            return;
        }
        // Encrypting comes before any file is touched, so a failure here leaves the previously
        // saved key in place.
        const QByteArray blob = protect_key(key);
        // The same name with its extension replaced, as "a.key" gives "a.tmp". It is removed after
        // success and failure alike, with errors ignored so that the clean-up cannot hide the
        // original exception.
        const fs::path tmp = fs::path(key_file).replace_extension(".tmp");
        try {
            atomic_write(key_file, std::string(blob.constData(), static_cast<size_t>(blob.size())));
        } catch (...) {
            std::error_code ignored;
            fs::remove(tmp, ignored);
            throw;
        }
        std::error_code ignored;
        fs::remove(tmp, ignored);
    }

    QString unlock_message(const QString& provider, const QString&) const override {
        return "The saved " + provider +
               " key could not be unlocked. Enter it again on this Windows account. Your receipt work is "
               "unaffected.";
    }

    bool uses_key_files() const override { return true; }
};

}  // namespace

std::shared_ptr<KeyBackend> platform_key_backend() {
    // Created on the first call and shared by later callers. Each platform branch defines this
    // function, and the preprocessor keeps exactly one of them.
    static const auto backend = std::make_shared<DpapiBackend>();
    return backend;
}

// ---------------------------------------------------------------------------------------------------------
// macOS: Keychain generic password items.
#elif defined(Q_OS_MACOS)

namespace {

// Gives back one reference. CFRelease must not be called with null, hence the check.
struct CfRelease {
    void operator()(CFTypeRef ref) const {
        if (ref) CFRelease(ref);
    }
};
// Core Foundation references are pointer typedefs, so the pointer is stripped to give unique_ptr
// its element type. Wrap only references the caller owns, such as those from Create or Copy
// functions.
template <class T>
using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

// The query that load and save share: a generic password whose service is "Pellory." plus the
// folder digest and whose account is the provider. The dictionary retains its values, so the two
// strings may be released on return. Both functions must start from the same query, or a saved key
// would not be found again.
CfPtr<CFMutableDictionaryRef> item_query(const fs::path& settings_dir, const QString& provider) {
    CfPtr<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!query) throw KeyStoreError("macOS Keychain is unavailable or access was denied.");
    const CfPtr<CFStringRef> service(QString("Pellory." + settings_digest(settings_dir)).toCFString());
    const CfPtr<CFStringRef> account(provider.toCFString());
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query.get(), kSecAttrService, service.get());
    CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
    return query;
}

}  // namespace

QString load_keychain_key(const fs::path& settings_dir, const QString& provider) {
    const char* failure = "macOS Keychain is unavailable or access was denied.";
    auto query = item_query(settings_dir, provider);
    CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
    CFTypeRef result = nullptr;
    const OSStatus status = SecItemCopyMatching(query.get(), &result);
    // Takes over the reference the call returned before any check, so that each exit below
    // releases it.
    const CfPtr<CFTypeRef> owned(result);
    if (status == errSecItemNotFound) return {};
    // The type is checked because the cast below does not check it.
    if (status != errSecSuccess || !result || CFGetTypeID(result) != CFDataGetTypeID())
        throw KeyStoreError(failure);
    const auto data = static_cast<CFDataRef>(result);
    QByteArray bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                     static_cast<qsizetype>(CFDataGetLength(data)));
    const std::optional<QString> text = decode_utf8(bytes);
    bytes.fill('\0');
    if (!text) throw KeyStoreError(failure);
    return *text;
}

// Stores, replaces or, for an empty key, deletes the Keychain item. A failure is thrown as
// KeyStoreError.
void save_keychain_key(const fs::path& settings_dir, const QString& provider, const QString& key) {
    const char* failure = "macOS Keychain could not update the saved key.";
    auto query = item_query(settings_dir, provider);
    if (key.isEmpty()) {
        const OSStatus status = SecItemDelete(query.get());
        // Deleting a key that was never saved counts as success.
        if (status != errSecSuccess && status != errSecItemNotFound) throw KeyStoreError(failure);
        return;
    }
    QByteArray bytes = key.toUtf8();
    const CfPtr<CFDataRef> data(
        CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.constData()), bytes.size()));
    // CFDataCreate has copied the bytes, so this buffer can be wiped already; the null checks
    // follow.
    bytes.fill('\0');
    CfPtr<CFMutableDictionaryRef> changes(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!data || !changes) throw KeyStoreError(failure);
    CFDictionarySetValue(changes.get(), kSecValueData, data.get());
    // Update comes first because SecItemAdd refuses an item that already exists. Only when there
    // is nothing to update is the value put into the query, which then describes the new item
    // instead of a search.
    OSStatus status = SecItemUpdate(query.get(), changes.get());
    if (status == errSecItemNotFound) {
        CFDictionarySetValue(query.get(), kSecValueData, data.get());
        status = SecItemAdd(query.get(), nullptr);
    }
    if (status != errSecSuccess) throw KeyStoreError(failure);
}

namespace {

// Passes calls on to the two Keychain functions. The key file path is ignored, as the item is
// found by settings folder and provider.
class KeychainBackend : public KeyBackend {
  public:
    QString load(const fs::path& settings_dir, const fs::path&, const QString& provider) override {
        return load_keychain_key(settings_dir, provider);
    }
    void save(const fs::path& settings_dir, const fs::path&, const QString& provider,
              const QString& key) override {
        save_keychain_key(settings_dir, provider, key);
    }
    QString unlock_message(const QString& provider, const QString&) const override {
        return "The saved " + provider +
               " key could not be unlocked. Allow Pellory to access macOS Keychain or enter it again. Your "
               "receipt work is unaffected.";
    }
};

}  // namespace

std::shared_ptr<KeyBackend> platform_key_backend() {
    static const auto backend = std::make_shared<KeychainBackend>();
    return backend;
}

// ---------------------------------------------------------------------------------------------------------
// Linux and other desktops: Secret Service through libsecret, synchronous calls that never prompt.
#else

namespace {

// The attributes by which a key is stored and looked up. With SECRET_SCHEMA_NONE the schema name
// must match too, so renaming it or an attribute would hide keys already saved. The entry with the
// null name ends the list.
const SecretSchema* key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.pellory.ProviderKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"settings", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"provider", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Owners for the GLib objects of one call.
struct GObjectRelease {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectRelease>;

// Owns a search result: the list nodes and one reference to each item. A null list is fine, but a
// copy of this struct would free everything twice, so it is passed by reference.
struct ItemList {
    GList* list = nullptr;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// Holds one reference to the table. The value key_attributes returns is built directly in the
// caller's variable, so the destructor runs once.
struct Attributes {
    GHashTable* table;
    ~Attributes() {
        if (table) g_hash_table_unref(table);
    }
};

// Takes ownership of the error, which may be null, and copies its text before freeing it. The
// fallback serves calls that failed without giving a reason.
QString take_error(GError* error, const char* fallback) {
    QString text = error && error->message ? QString::fromUtf8(error->message) : QString::fromUtf8(fallback);
    if (error) g_error_free(error);
    return text;
}

// Joins both parts into one sentence with a single full stop. "The desktop keyring could not be
// read" and "the keyring is locked." give "The desktop keyring could not be read: the keyring is
// locked."
[[noreturn]] void fail(const QString& what, const QString& reason) {
    QString text = reason.trimmed();
    while (text.endsWith('.'))
        text.chop(1);
    throw KeyStoreError(what + (text.isEmpty() ? QString() : ": " + text) + ".");
}

GPtr<SecretService> connect_service(const QString& what) {
    GError* error = nullptr;
    // The session is opened here because secrets travel to and from the service through it.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) fail(what, take_error(error, "no Secret Service is running"));
    if (error) g_error_free(error);
    return GPtr<SecretService>(service);
}

Attributes key_attributes(const fs::path& settings_dir, const QString& provider) {
    const QByteArray digest = settings_digest(settings_dir).toUtf8();
    const QByteArray name = provider.toUtf8();
    // The names and values are variadic arguments that end with a null. The table gets its own
    // copies, so the two byte arrays need to live only until the call returns.
    return Attributes{secret_attributes_build(key_schema(), "settings", digest.constData(), "provider",
                                              name.constData(), nullptr)};
}

// The items of one key, found without unlocking anything.
void find_items(SecretService* service, const Attributes& attributes, ItemList& items, const QString& what,
                bool load_secrets) {
    GError* error = nullptr;
    // SECRET_SEARCH_ALL asks for each match instead of just the first. The unlock flag is left out
    // on purpose, so locked items come back as locked and no password prompt appears.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    items.list = secret_service_search_sync(service, key_schema(), attributes.table, flags, nullptr, &error);
    if (error) fail(what, take_error(error, "the search failed"));
}

}  // namespace

// Returns the first secret that can be read. With one locked and one readable item the readable
// one wins; the locked state is reported only when no item gave a secret, and an empty string
// means that no item exists.
QString load_secret_key(const fs::path& settings_dir, const QString& provider) {
    const QString what = "The desktop keyring could not be read";
    const auto service = connect_service(what);
    const Attributes attributes = key_attributes(settings_dir, provider);
    ItemList items;
    find_items(service.get(), attributes, items, what, true);
    // An item whose secret cannot be had counts as locked: the item's own locked flag may be out of date.
    bool locked = false;
    for (GList* node = items.list; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
        if (!value) {
            locked = true;
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes belong to the secret value, so they are copied and decoded before it is
        // released.
        const std::optional<QString> text = decode_utf8(QByteArray(bytes, static_cast<qsizetype>(length)));
        secret_value_unref(value);
        if (!text) fail(what, "the saved key is not valid text");
        return *text;
    }
    if (locked) fail(what, "the keyring is locked");
    return {};
}

void save_secret_key(const fs::path& settings_dir, const QString& provider, const QString& key) {
    const QString what = "The desktop keyring could not update the saved key";
    const auto service = connect_service(what);
    const Attributes attributes = key_attributes(settings_dir, provider);
    if (key.isEmpty()) {
        ItemList items;
        find_items(service.get(), attributes, items, what, false);
        // A first pass over all items, so that a locked one is found before anything has been
        // deleted. The second pass can still stop midway if a deletion fails.
        for (GList* node = items.list; node; node = node->next)
            if (secret_item_get_locked(static_cast<SecretItem*>(node->data)))
                fail(what, "the keyring is locked");
        for (GList* node = items.list; node; node = node->next) {
            GError* error = nullptr;
            if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &error))
                fail(what, take_error(error, "the saved key could not be removed"));
        }
        return;
    }

    GError* error = nullptr;
    GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (!collection) fail(what, take_error(error, "there is no default keyring"));
    // Unlocking would ask for a password: a locked keyring is a failure, reported at once.
    if (secret_collection_get_locked(collection.get())) fail(what, "the keyring is locked");

    QByteArray bytes = key.toUtf8();
    // The value keeps its own copy of the bytes, so the local buffer can be wiped straight away.
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    bytes.fill('\0');
    const QByteArray label = QString("Pellory " + provider + " key").toUtf8();
    // SECRET_ITEM_CREATE_REPLACE overwrites an item with the same attributes; without it each save
    // would add another item beside the old one.
    GPtr<SecretItem> item(secret_item_create_sync(collection.get(), key_schema(), attributes.table,
                                                  label.constData(), value, SECRET_ITEM_CREATE_REPLACE,
                                                  nullptr, &error));
    // Released before the check, because fail() throws and would skip it.
    secret_value_unref(value);
    if (!item) fail(what, take_error(error, "the key could not be stored"));
}

namespace {

class SecretServiceBackend : public KeyBackend {
  public:
    QString load(const fs::path& settings_dir, const fs::path&, const QString& provider) override {
        return load_secret_key(settings_dir, provider);
    }
    void save(const fs::path& settings_dir, const fs::path&, const QString& provider,
              const QString& key) override {
        save_secret_key(settings_dir, provider, key);
    }
    // Puts the reason in brackets without its closing full stop, because the sentence goes on
    // after it. An empty reason leaves the brackets out.
    QString unlock_message(const QString& provider, const QString& reason) const override {
        QString detail = reason.trimmed();
        while (detail.endsWith('.'))
            detail.chop(1);
        return "The saved " + provider + " key could not be unlocked" +
               (detail.isEmpty() ? QString() : " (" + detail + ")") +
               ". Make sure the desktop keyring is running and unlocked, or enter the key again. Your "
               "receipt "
               "work is unaffected.";
    }
};

}  // namespace

std::shared_ptr<KeyBackend> platform_key_backend() {
    static const auto backend = std::make_shared<SecretServiceBackend>();
    return backend;
}

#endif

// ---------------------------------------------------------------------------------------------------------
// The store's key functions.

fs::path Store::credential_file(const QString& provider) const {
    // Provider names are matched exactly, including case. Both key functions call this before
    // anything else, so an unknown provider reaches their caller as UserError and no key is
    // touched.
    if (provider == "OpenAI") return key_file;
    if (provider == "Claude") return settings_dir / CLAUDE_KEY_FILE_NAME;
    throw UserError("Unknown API provider.");
}

// Backend failures do not leave this function: the message goes into settings_error and the key
// comes back empty. A successful load does not clear an earlier settings_error.
QString Store::load_api_key(const QString& provider) {
    const fs::path file = credential_file(provider);
    // A backend set on the store takes precedence over the platform's own.
    const std::shared_ptr<KeyBackend> backend = key_backend ? key_backend : platform_key_backend();
    QString key;
    try {
        key = backend->load(settings_dir, file, provider);
    } catch (const std::exception& error) {
        settings_error = backend->unlock_message(provider, QString::fromUtf8(error.what()));
        return {};
    }
    std::error_code error;
    // On a system that does not use key files, an existing one is taken to be an encrypted file
    // brought over from Windows. The hint is given only while no key is stored here, so entering
    // the key again ends it.
    if (key.isEmpty() && !backend->uses_key_files() && fs::exists(fs::status(file, error))) {
        settings_error = "Enter your " + provider + " key again on this " + (IS_MAC ? "Mac" : "computer") +
                         ". A Windows-encrypted key cannot be transferred.";
    }
    return key;
}

// Unlike load_api_key, this lets backend errors through to the caller. The key is trimmed first,
// so one of only spaces becomes empty, and the backends above take an empty key as a request to
// delete the saved one.
void Store::save_api_key(const QString& key, const QString& provider) {
    const fs::path file = credential_file(provider);
    const std::shared_ptr<KeyBackend> backend = key_backend ? key_backend : platform_key_backend();
    backend->save(settings_dir, file, provider, key.trimmed());
}

}  // namespace pellory

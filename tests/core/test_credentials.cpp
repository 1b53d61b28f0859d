// GLib's headers use names that Qt defines as macros: they come first.
#if !defined(_WIN32) && !defined(__APPLE__)
#include <libsecret/secret.h>
#endif

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <map>

#include "core/credentials.h"
#include "core/errors.h"
#include "core/platform_support.h"
#include "core/storage.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace pellory;
using pellory::test::read_bytes;
using pellory::test::TempDir;
using pellory::test::write_bytes;

namespace {

// Keeps keys in memory, keyed like the real storage, and fails on request.
class FakeBackend : public KeyBackend {
  public:
    std::map<std::pair<std::string, std::string>, QString> keys;
    bool fail_load = false;
    bool fail_save = false;

    QString load(const fs::path& settings_dir, const fs::path&, const QString& provider) override {
        if (fail_load) throw KeyStoreError("storage refused");
        auto it = keys.find({settings_digest(settings_dir).toStdString(), provider.toStdString()});
        return it == keys.end() ? QString() : it->second;
    }
    void save(const fs::path& settings_dir, const fs::path&, const QString& provider,
              const QString& key) override {
        if (fail_save) throw KeyStoreError("The fake storage could not update the saved key.");
        const auto id = std::make_pair(settings_digest(settings_dir).toStdString(), provider.toStdString());
        if (key.isEmpty())
            keys.erase(id);
        else
            keys[id] = key;
    }
    QString unlock_message(const QString& provider, const QString& reason) const override {
        return "unlock " + provider + ": " + reason;
    }
};

// True when the files below `folder` contain `secret` anywhere.
bool written_in_clear(const fs::path& folder, const std::string& secret) {
    if (!fs::exists(folder)) return false;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && read_bytes(entry.path()).find(secret) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(Credentials, StoreLogicOverAnyStorage) {
    TempDir tmp;
    auto fake = std::make_shared<FakeBackend>();
    Store store(tmp / "root", tmp / "settings");
    store.key_backend = fake;

    EXPECT_EQ(store.credential_file("OpenAI"), tmp / "settings" / "openai-key.dat");
    EXPECT_EQ(store.credential_file("Claude"), tmp / "settings" / "claude-key.dat");
    for (const char* bad : {"openai", "", "Gemini"}) {
        SCOPED_TRACE(bad);
        try {
            store.credential_file(bad);
            ADD_FAILURE() << "no error";
        } catch (const UserError& e) {
            EXPECT_EQ(e.text(), "Unknown API provider.");
        }
        EXPECT_THROW(store.load_api_key(bad), UserError);
        EXPECT_THROW(store.save_api_key("k", bad), UserError);
    }

    store.save_api_key("", "OpenAI");  // nothing saved: no error
    store.save_api_key("  sk-open \n", "OpenAI");
    store.save_api_key("sk-claude", "Claude");
    Store other(tmp / "root", tmp / "settings");
    other.key_backend = fake;
    EXPECT_EQ(other.load_api_key(), "sk-open");
    EXPECT_EQ(other.load_api_key("Claude"), "sk-claude");
    other.save_api_key("   ");
    EXPECT_EQ(store.load_api_key("OpenAI"), "");
    EXPECT_EQ(store.load_api_key("Claude"), "sk-claude");
    EXPECT_TRUE(store.settings_error.isEmpty());

    // A failing save is passed on and keeps the saved key; a failing load is a message and an empty key.
    fake->fail_save = true;
    EXPECT_THROW(store.save_api_key("sk-new", "Claude"), KeyStoreError);
    fake->fail_save = false;
    EXPECT_EQ(store.load_api_key("Claude"), "sk-claude");
    fake->fail_load = true;
    EXPECT_EQ(store.load_api_key("Claude"), "");
    EXPECT_EQ(store.settings_error, "unlock Claude: storage refused");
    fake->fail_load = false;

    // A key file brought over from Windows cannot be used here.
    store.settings_error.clear();
    write_bytes(tmp / "settings" / "openai-key.dat", "\x01\x00\x00\x00 dpapi blob");
    EXPECT_EQ(store.load_api_key(), "");
    EXPECT_EQ(store.settings_error.toStdString(), std::string("Enter your OpenAI key again on this ") +
                                                      (IS_MAC ? "Mac" : "computer") +
                                                      ". A Windows-encrypted key cannot be transferred.");
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)

// The desktop keyring for real. ./test runs the tests in a private session bus with an unlocked keyring.
TEST(Credentials, DesktopKeyring) {
    TempDir tmp;
    const fs::path first_settings = tmp / "first", second_settings = tmp / "second";
    try {
        save_secret_key(tmp / "probe", "OpenAI", "probe");
        save_secret_key(tmp / "probe", "OpenAI", "");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "No desktop keyring can be used here (" << e.what()
                     << "); run the tests through ./test, which starts one.";
    }

    const std::string secret = "sk-test-0123456789abcdef";
    {
        Store store(tmp / "root", first_settings);
        store.save_api_key("  " + QString::fromStdString(secret) + "  ");
        store.save_api_key("sk-claude-first", "Claude");
        store.settings["country"] = "EE";
        store.save_settings();
    }
    {
        Store store(tmp / "root", first_settings);
        EXPECT_EQ(store.load_api_key().toStdString(), secret);
        EXPECT_EQ(store.load_api_key("Claude"), "sk-claude-first");
        EXPECT_TRUE(store.settings_error.isEmpty()) << store.settings_error.toStdString();
    }
    // Another settings folder keeps its own keys; so does the same folder under another spelling.
    Store second(tmp / "root", second_settings);
    EXPECT_EQ(second.load_api_key(), "");
    second.save_api_key("sk-second");
    Store first_again(tmp / "root", first_settings / "." / "");
    EXPECT_EQ(first_again.load_api_key().toStdString(), secret);
    EXPECT_EQ(second.load_api_key(), "sk-second");

    // Replacing and removing.
    first_again.save_api_key("sk-replaced");
    EXPECT_EQ(Store(tmp / "root", first_settings).load_api_key(), "sk-replaced");
    first_again.save_api_key("");
    first_again.save_api_key("");  // nothing saved: still no error
    EXPECT_EQ(Store(tmp / "root", first_settings).load_api_key(), "");
    EXPECT_EQ(Store(tmp / "root", first_settings).load_api_key("Claude"), "sk-claude-first");
    EXPECT_EQ(second.load_api_key(), "sk-second");

    // Nothing of a key reaches the settings folder or the receipt folder.
    EXPECT_FALSE(written_in_clear(tmp.path(), secret));
    EXPECT_FALSE(written_in_clear(tmp.path(), "sk-claude-first"));

    first_again.save_api_key("", "Claude");
    second.save_api_key("");

    // A locked keyring is never unlocked by asking: loading and saving fail at once, and say why.
    first_again.save_api_key("sk-before-lock");
    {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
        ASSERT_NE(service, nullptr);
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_NE(collection, nullptr);
        GList* objects = g_list_append(nullptr, collection);
        const int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
        g_list_free(objects);
        g_object_unref(collection);
        g_object_unref(service);
        ASSERT_TRUE(locked) << (error ? error->message : "");
    }
    Store locked(tmp / "root", first_settings);
    EXPECT_EQ(locked.load_api_key(), "");
    EXPECT_TRUE(locked.settings_error.contains("the keyring is locked"))
        << locked.settings_error.toStdString();
    EXPECT_THROW(locked.save_api_key("sk-after-lock"), KeyStoreError);
    EXPECT_THROW(locked.save_api_key(""), KeyStoreError);
}

// Without a session bus nothing can be stored, and both directions say so without the key. The check runs in
// a child process, because this process may already hold a connection to the keyring.
TEST(Credentials, NoKeyringIsAClearFailure) {
    TempDir tmp;
    fs::create_directories(tmp / "run");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_RUNTIME_DIR", path_text(tmp / "run"));
    env.insert("PELLORY_TEST_NO_KEYRING_DIR", path_text(tmp.path()));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CredentialsChild.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// The child half of the test above; does nothing when run on its own.
TEST(CredentialsChild, WithoutASessionBus) {
    const QString folder = qEnvironmentVariable("PELLORY_TEST_NO_KEYRING_DIR");
    if (folder.isEmpty()) return;
    const fs::path tmp = to_path(folder);
    Store store(tmp / "root", tmp / "settings");
    EXPECT_EQ(store.load_api_key(), "");
    EXPECT_TRUE(store.settings_error.startsWith("The saved OpenAI key could not be unlocked ("))
        << store.settings_error.toStdString();
    EXPECT_TRUE(
        store.settings_error.endsWith("). Make sure the desktop keyring is running and unlocked, or enter "
                                      "the key again. Your receipt work is "
                                      "unaffected."));
    try {
        store.save_api_key("sk-never-in-clear");
        ADD_FAILURE() << "saved without a keyring";
    } catch (const KeyStoreError& e) {
        const QString text = e.text();
        EXPECT_TRUE(text.startsWith("The desktop keyring could not update the saved key: "))
            << text.toStdString();
        EXPECT_FALSE(text.contains("sk-never")) << text.toStdString();
    }
    EXPECT_FALSE(written_in_clear(tmp, "sk-never-in-clear"));
}

#endif

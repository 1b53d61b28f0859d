#pragma once

// Stand-ins the window tests share: saved keys kept in memory and message boxes recorded instead of shown.

#include <filesystem>
#include <map>
#include <vector>

#include "core/credentials.h"
#include "ui/prompts.h"

namespace pellory::test {

// Keys kept in memory; `fail` makes every save fail as a locked keyring would.
class MemoryKeys : public KeyBackend {
  public:
    std::map<QString, QString> keys;
    bool fail = false;
    QString load(const std::filesystem::path&, const std::filesystem::path&,
                 const QString& provider) override {
        return keys[provider];
    }
    void save(const std::filesystem::path&, const std::filesystem::path&, const QString& provider,
              const QString& key) override {
        if (fail) throw KeyStoreError("locked");
        keys[provider] = key;
    }
    QString unlock_message(const QString&, const QString& reason) const override { return reason; }
};

// Records message boxes instead of showing them.
class SeenPrompts : public Prompts {
  public:
    struct Box {
        QString title, text;
    };
    std::vector<Box>* boxes;
    explicit SeenPrompts(std::vector<Box>* seen) : boxes(seen) {}
    void warning(QWidget*, const QString& title, const QString& text) override {
        boxes->push_back({title, text});
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        boxes->push_back({title, text});
    }
    bool confirm(QWidget*, const QString& title, const QString& text, const QString&) override {
        boxes->push_back({title, text});
        return true;
    }
};

}  // namespace pellory::test

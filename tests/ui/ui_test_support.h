#pragma once

// Stand-ins the window tests share: saved keys kept in memory and message boxes recorded instead of shown.

#include <QTabWidget>
#include <QTableWidget>
#include <filesystem>
#include <map>
#include <vector>

#include "core/credentials.h"
#include "core/storage.h"
#include "selfcheck/self_check_steps.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/review_page.h"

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

// A window over a receipt folder holding `records`, opened on its review tab, with message boxes recorded
// instead of shown.
struct ReviewWindow {
    explicit ReviewWindow(const std::vector<Receipt>& records) {
        auto store = std::make_unique<Store>(dir / "root", dir / "settings");
        store->set_work(dir / "receipts");
        store->save(records, {});
        auto recording = std::make_unique<RecordingPrompts>();
        prompts = recording.get();
        previous = set_prompts(std::move(recording));
        auto made = std::make_unique<Store>(dir / "root", dir / "settings");
        made->set_work(dir / "receipts");
        window = std::make_unique<MainWindow>(std::move(made));
        window->show_tab(Tab::Review);
        page = &window->review_page();
    }
    ~ReviewWindow() {
        window.reset();
        set_prompts(std::move(previous));
    }
    Receipt& find(const QString& id) { return *window->session().find(id); }
    void select(const QString& id) {
        page->table->selectRow(static_cast<int>(page->table_ids().indexOf(id)));
    }

    TempDir dir;
    RecordingPrompts* prompts = nullptr;
    std::unique_ptr<Prompts> previous;
    std::unique_ptr<MainWindow> window;
    ReviewPage* page = nullptr;
};

}  // namespace pellory::test

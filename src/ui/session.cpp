#include "ui/session.h"

#include <filesystem>
#include <unordered_map>

#include "evidence/bank.h"
#include "evidence/duplicates.h"
#include "evidence/pairing.h"

namespace pellory {

Session::Session(std::unique_ptr<Store> given, QObject* parent)
    : QObject(parent), store(given ? std::move(given) : std::make_unique<Store>()) {
    store->ensure();
    load();
}

namespace {

std::filesystem::path separate_file(const Store& store) {
    return store.session_file.parent_path() / "separate-purchases.json";
}

}  // namespace

void Session::load() {
    std::tie(receipts, imported) = store->load();
    separate = separate_pairs_from_json(store->read_json(separate_file(*store), Json::array()));
    auto_pair(receipts);
    emit changed();
}

void Session::save() {
    store->save(receipts, imported);
    if (!separate.empty() || std::filesystem::exists(separate_file(*store)))
        atomic_json(separate_file(*store), separate_pairs_json(separate));
}

int Session::merge(const std::vector<Receipt>& records, const QString& fingerprint, const QString& source) {
    std::unordered_map<std::string, size_t> position;
    for (size_t i = 0; i < receipts.size(); ++i)
        position.emplace(receipts[i].id.toStdString(), i);
    // Appending may move the list, so existing records are overwritten first and new ones appended after.
    std::vector<const Receipt*> fresh;
    for (const Receipt& record : records) {
        const auto found = position.find(record.id.toStdString());
        if (found != position.end())
            receipts[found->second] = record;
        else
            fresh.push_back(&record);
    }
    for (const Receipt* record : fresh) {
        position.emplace(record->id.toStdString(), receipts.size());
        receipts.push_back(*record);
    }
    if (!fingerprint.isEmpty()) imported.insert(fingerprint, source);
    link_statement_holders(receipts);
    // The user's "This is a separate purchase" answers hold here too; a mark whose reason is gone goes.
    mark_duplicates(receipts, separate);
    auto_pair(receipts);
    emit changed();
    return static_cast<int>(records.size());
}

bool Session::anything_to_clear() const {
    return !receipts.empty() || !imported.isEmpty() || !store->usage().empty() || store->legacy_usage();
}

void Session::clear() {
    store->clear_processed();
    receipts.clear();
    imported.clear();
    separate.clear();
    std::error_code ignored;
    std::filesystem::remove(separate_file(*store), ignored);
    emit changed();
}

Receipt* Session::find(const QString& id) {
    for (Receipt& record : receipts)
        if (record.id == id) return &record;
    return nullptr;
}

}  // namespace pellory

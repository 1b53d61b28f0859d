#include "ui/session.h"

#include <QCryptographicHash>
#include <filesystem>
#include <unordered_map>

#include "core/errors.h"

#include "evidence/bank.h"
#include "evidence/duplicates.h"
#include "evidence/pairing.h"
#include "evidence/review_actions.h"
#include "ui/jobs.h"

namespace pellory {

Session::Session(std::unique_ptr<Store> given, QObject* parent)
    : QObject(parent), store(given ? std::move(given) : std::make_unique<Store>()) {
    store->ensure();
    load();
}

// The pairing's own runner waits for it.
Session::~Session() = default;

QByteArray Session::digest() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Receipt& r : receipts) {
        // Invalid UTF-8 is replaced instead of throwing, so a badly read text cannot stop the
        // comparison.
        const std::string text = r.to_dict().dump(-1, ' ', false, Json::error_handler_t::replace);
        hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
        hash.addData(QByteArrayView("\n", 1));
    }
    return hash.result();
}

void Session::load() {
    std::tie(receipts, imported) = store->load();
    separate = load_separate_pairs(*store);
    // A pairing of what was loaded before no longer applies.
    pairing_.drop();
    if (receipts.size() <= BACKGROUND_PAIRING)
        auto_pair(receipts);
    else
        pair_in_background();
    emit replaced();
}

void Session::pair_in_background() {
    const QByteArray basis = digest();
    pairing_.request(
        [records = receipts](const JobControl&) mutable {
            auto_pair(records);
            return std::move(records);
        },
        [this, basis](JobOutcome<std::vector<Receipt>> outcome) {
            // Records changed meanwhile: pair what they are now.
            if (digest() != basis) return pair_in_background();
            // Pairing throws nothing of its own; records it could not pair keep their saved pairs.
            if (!outcome.value || outcome.value->size() != receipts.size()) return;
            // Element by element, so that references to records stay valid.
            for (size_t i = 0; i < receipts.size(); ++i)
                receipts[i] = std::move((*outcome.value)[i]);
            emit changed();
            emit paired();
        });
}

void Session::save() {
    store->save(receipts, imported);
    // Written even when the set is empty if the file exists, so that withdrawn answers do not come
    // back at the next load.
    if (!separate.empty() || std::filesystem::exists(separate_pairs_file(*store)))
        atomic_json(separate_pairs_file(*store), separate_pairs_json(separate));
}

bool Session::commit(const Change change) {
    QString failure;
    try {
        save();
    } catch (const UserError& error) {
        failure = error.text();
    } catch (const std::filesystem::filesystem_error& error) {
        failure = failure_text(error);
    } catch (const FileError& error) {
        failure = error.text();
    }
    if (!failure.isEmpty()) emit save_failed(failure);
    if (change == Change::Replaced)
        emit replaced();
    else
        emit changed();
    return failure.isEmpty();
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
    std::filesystem::remove(separate_pairs_file(*store), ignored);
    emit replaced();
}

Receipt* Session::find(const QString& id) {
    return find_record(receipts, id);
}

}  // namespace pellory

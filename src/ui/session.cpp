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
#include "ui/workers.h"

namespace pellory {

Session::Session(std::unique_ptr<Store> given, QObject* parent)
    : QObject(parent), store(given ? std::move(given) : std::make_unique<Store>()) {
    store->ensure();
    load();
}

Session::~Session() {
    for (PairWorker* worker : findChildren<PairWorker*>())
        worker->wait();
}

QByteArray Session::digest() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Receipt& r : receipts) {
        const std::string text = r.to_dict().dump(-1, ' ', false, Json::error_handler_t::replace);
        hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
        hash.addData(QByteArrayView("\n", 1));
    }
    return hash.result();
}

void Session::load() {
    std::tie(receipts, imported) = store->load();
    separate = load_separate_pairs(*store);
    if (pair_worker_) {
        // A pairing of what was loaded before: its result no longer applies.
        pair_worker_->disconnect(this);
        pair_worker_ = nullptr;
    }
    if (receipts.size() <= BACKGROUND_PAIRING)
        auto_pair(receipts);
    else
        pair_in_background();
    emit replaced();
}

void Session::pair_in_background() {
    auto* worker = new PairWorker(receipts, this);
    const QByteArray basis = digest();
    pair_worker_ = worker;
    connect(worker, &QThread::finished, this, [this, worker, basis] {
        if (pair_worker_ != worker) return;
        pair_worker_ = nullptr;
        // Records changed meanwhile: pair what they are now.
        if (digest() != basis) return pair_in_background();
        // Element by element, so that references to records stay valid.
        for (size_t i = 0; i < receipts.size(); ++i)
            receipts[i] = std::move(worker->records[i]);
        emit changed();
        emit paired();
    });
    // After the result was looked at.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void Session::save() {
    store->save(receipts, imported);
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

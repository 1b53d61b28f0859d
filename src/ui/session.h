#pragma once

// The records of one receipt folder as the window holds them: the store, the record list and the map of files
// already read, with the rules for taking in what a reading run hands back. No widgets; everything here runs
// on the window thread.

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "core/models.h"
#include "core/storage.h"
#include "evidence/duplicates.h"

namespace pellory {

class Session : public QObject {
    Q_OBJECT

  public:
    // Uses `store`, or a new default store; makes its folders and loads its records (file-system errors are
    // passed on), then preselects pairs.
    explicit Session(std::unique_ptr<Store> store = nullptr, QObject* parent = nullptr);

    std::unique_ptr<Store> store;
    std::vector<Receipt> receipts;
    TextMap imported;
    // The purchases the user declared separate, kept in "separate-purchases.json" beside the session file.
    SeparatePairs separate;

    // Loads the records and `imported` of the store's receipt folder and preselects pairs.
    void load();
    // Writes session.json and the separate purchases; file-system errors are passed on.
    void save();
    // Takes in one finished file or crop batch: a record with a known id overwrites that record in place (so
    // references to it stay valid), others are appended; the fingerprint (when not empty) is recorded with
    // its source; statement pages are linked to their holders, duplicates marked and pairs preselected.
    // Returns the number of records taken in. Does not save.
    int merge(const std::vector<Receipt>& records, const QString& fingerprint, const QString& source);
    // True when Start over has anything to clear: records, files read, usage records or legacy usage.
    bool anything_to_clear() const;
    // Start over: clears the store's processed data (errors passed on, nothing changed then), then the
    // records and `imported`.
    void clear();
    // The record with this id, or null.
    Receipt* find(const QString& id);

  signals:
    // The record list or `imported` changed.
    void changed();
};

}  // namespace pellory

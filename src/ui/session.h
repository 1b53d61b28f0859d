#pragma once

// The records of one receipt folder as the window holds them: the store, the record list and the map of files
// already read, with the rules for taking in what a reading run hands back. No widgets; everything here runs
// on the window thread. Pages change the records, then commit(): the session saves them and tells every page
// through changed(), so each page refreshes itself; a record list loaded or cleared anew says replaced().

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "core/models.h"
#include "core/storage.h"
#include "evidence/duplicates.h"
#include "ui/jobs.h"

namespace pellory {

class Session : public QObject {
    Q_OBJECT

  public:
    // Uses `store`, or a new default store; makes its folders and loads its records (file-system errors are
    // passed on), then preselects pairs.
    explicit Session(std::unique_ptr<Store> store = nullptr, QObject* parent = nullptr);
    // Waits for a pairing still running in the background; its result is not taken in.
    ~Session() override;

    // Folders of more records than this are paired in the background after loading, so that the window
    // does not wait for them.
    static constexpr size_t BACKGROUND_PAIRING = 5000;

    std::unique_ptr<Store> store;
    std::vector<Receipt> receipts;
    TextMap imported;
    // The purchases the user declared separate, kept in "separate-purchases.json" beside the session file.
    SeparatePairs separate;

    // Loads the records and `imported` of the store's receipt folder and preselects pairs: at once, or for
    // a large folder in the background (see pairing()).
    void load();
    // True while the loaded records are paired in the background; they keep their saved pairs until then.
    // The result is taken in on the window thread only when the records have not changed meanwhile (any
    // change made there pairs them again anyway); then paired() is emitted.
    bool pairing() const { return pairing_.pending(); }
    // Writes session.json and the separate purchases; file-system errors are passed on.
    void save();
    // What a commit says happened: records edited, or the list to be shown afresh (as after a load).
    enum class Change { Edited, Replaced };
    // Saves, then emits changed() (replaced() for Change::Replaced). A failed save is announced first by
    // save_failed() with the system's text (the records did change in memory); returns whether the save
    // succeeded. Other errors are passed on.
    bool commit(Change change = Change::Edited);
    // Takes in one finished file or crop batch: a record with a known id overwrites that record in place (so
    // references to it stay valid), others are appended; the fingerprint (when not empty) is recorded with
    // its source; statement pages are linked to their holders, duplicates marked and pairs preselected.
    // Returns the number of records taken in. Does not save and emits nothing: commit() after.
    int merge(const std::vector<Receipt>& records, const QString& fingerprint, const QString& source);
    // True when Start over has anything to clear: records, files read, usage records or legacy usage.
    bool anything_to_clear() const;
    // Start over: clears the store's processed data (errors passed on, nothing changed then), then the
    // records and `imported`.
    void clear();
    // The record with this id, or null.
    Receipt* find(const QString& id);

  signals:
    // Records changed and were committed, or pairs preselected in the background were taken in.
    void changed();
    // The record list is another one: loaded from the store's folder or cleared by Start over.
    void replaced();
    // A commit could not write the records: the text says why (the records stay as they are in memory).
    void save_failed(const QString& text);
    // The pairs preselected in the background were taken in (after changed()).
    void paired();

  private:
    // Pairs a copy of the records in the background and takes the result in when it still applies.
    void pair_in_background();
    // A digest of the records, to tell whether they changed while a copy was paired.
    QByteArray digest() const;

    // The pairing of a large folder: a later load supersedes it.
    LatestJob<std::vector<Receipt>> pairing_;
};

}  // namespace pellory

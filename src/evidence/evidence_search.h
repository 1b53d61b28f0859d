#pragma once

// Search over the text already read from card slips and bank transactions: what the payment-evidence picker
// filters by. Nothing here opens a document or calls a reader.

#include <QString>
#include <QStringList>
#include <vector>

#include "core/models.h"

namespace pellory {

// One item the picker can offer: a card slip (with its image) or a bank transaction row (with whether it may
// be chosen and its statement context).
struct EvidenceEntry {
    QString id;
    QString title;
    QString search_text;
    QString image;          // card slips: the slip's image
    QString context;        // bank rows: statement, page and status
    bool available = true;  // bank rows: may be chosen
};

// Comparable text: case-folded, compatibility-decomposed without combining marks, a comma between two digits
// turned into a point, white space runs reduced to single blanks and trimmed.
QString normalize_search(const QString& value);

// The normalised searchable text of a record's read fields, followed by the extra texts.
QString evidence_text(const Receipt& receipt, const QStringList& extra = {});
// The same texts joined by blanks before normalising (evidence_text is normalize_search of it).
QString evidence_raw_text(const Receipt& receipt, const QStringList& extra = {});

// The entries, in their order, whose search text (or normalised title when it has none) holds every
// blank-separated term of the normalised query. An empty query keeps all.
std::vector<EvidenceEntry> filter_evidence(const std::vector<EvidenceEntry>& entries, const QString& query);

}  // namespace pellory

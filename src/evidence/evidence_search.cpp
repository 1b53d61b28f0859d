/*
 * Reduces evidence and queries to one plain form and keeps the entries that contain every word of
 * the query. Both sides must pass through normalize_search, or accents, case and decimal commas
 * would keep equal texts apart.
 */
#include "evidence/evidence_search.h"

#include <QRegularExpression>

namespace pellory {

QString normalize_search(const QString& value) {
    // Decomposition splits an accented letter into its base and a mark, and the loop drops the
    // mark: Õ becomes o.
    const QString decomposed = casefold(value).normalized(QString::NormalizationForm_KD);
    QString text;
    text.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        text += c;
    }
    // Only a comma between two digits changes, so 12,50 finds 12.50 while the comma in "a, b"
    // stays.
    static const QRegularExpression digit_comma(QStringLiteral("(?<=\\d),(?=\\d)"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression spaces(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    text.replace(digit_comma, QStringLiteral("."));
    text.replace(spaces, QStringLiteral(" "));
    return text.trimmed();
}

QString evidence_text(const Receipt& r, const QStringList& extra) {
    return normalize_search(evidence_raw_text(r, extra));
}

QString evidence_raw_text(const Receipt& r, const QStringList& extra) {
    QStringList parts = {r.company,       r.merchant,    r.address,       r.invoice,       r.date,
                         r.total,         r.text,        r.source,        r.card_evidence, r.name_evidence,
                         r.bank_currency, r.posted_date, r.account_holder};
    parts << extra;
    // The space between fields stops a term from matching across two of them.
    return parts.join(QLatin1Char(' '));
}

std::vector<EvidenceEntry> filter_evidence(const std::vector<EvidenceEntry>& entries, const QString& query) {
    const QStringList terms = normalize_search(query).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (terms.isEmpty()) return entries;
    std::vector<EvidenceEntry> kept;
    for (const EvidenceEntry& entry : entries) {
        // A filled search_text is used as it stands, so it must already be normalized, as
        // evidence_text returns it.
        const QString haystack =
            entry.search_text.isEmpty() ? normalize_search(entry.title) : entry.search_text;
        bool all = true;
        for (const QString& term : terms) {
            if (!haystack.contains(term)) {
                all = false;
                break;
            }
        }
        if (all) kept.push_back(entry);
    }
    return kept;
}

}  // namespace pellory

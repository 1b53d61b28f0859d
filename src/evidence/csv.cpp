/*
 * Splits comma-separated text in one pass: characters gather in a field, fields in a row, and
 * end_row hands over each finished row, also for a last line without a line break.
 */
#include "evidence/csv.h"

namespace pellory {

std::vector<QStringList> read_csv(const QString& text) {
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;  // inside a quoted part
    // Tells an empty row from no row, so a final line break adds nothing.
    bool row_started = false;
    qsizetype i = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    const qsizetype n = text.size();
    auto end_row = [&] {
        if (row_started) {
            row.append(field);
            // A line holding only "" is dropped like a blank one; a lone comma gives two empty
            // fields and stays.
            if (!(row.size() == 1 && row.front().isEmpty())) rows.push_back(row);
        }
        row.clear();
        field.clear();
        row_started = false;
    };
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < n && text[i + 1] == u'"') {
                    field.append(u'"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field.append(c);
            }
            continue;
        }
        if (c == u'"') {
            quoted = true;
            row_started = true;
        } else if (c == u',') {
            row.append(field);
            field.clear();
            row_started = true;
        } else if (c == u'\n') {
            end_row();
        } else if (c == u'\r') {
            // In CRLF the LF ends the row; a lone CR ends it itself.
            if (i + 1 < n && text[i + 1] == u'\n') continue;
            end_row();
        } else {
            field.append(c);
            row_started = true;
        }
    }
    end_row();
    return rows;
}

}  // namespace pellory

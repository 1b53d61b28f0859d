#pragma once

// How far a run over a known number of files is, and how long it will still take, told from the files done
// so far and the time they took. No widgets: the window feeds it a job's counts and its own clock and
// shows the texts.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace pellory {

struct RunProgress {
    int done = 0;
    int total = 0;
    qint64 elapsed_ms = 0;

    // The share done, 0 to 100 (0 without a total).
    int percent() const;
    // The time left, once enough files are done to tell it (a twentieth of them, at least one and at most
    // ten) and some remain; nothing before or after.
    std::optional<qint64> left_ms() const;
    // "less than a minute left" or "about N min left", rounded up; empty while left_ms() is nothing.
    QString left_text() const;
};

// The status line while a read runs: "File 3 of 12 · 17% · about 2 min left · " and what the reader does
// now. With no total only `detail` is shown.
QString read_progress_text(int done, int total, qint64 elapsed_ms, const QString& detail);
// The estimate's waiting text while the folder is inspected: "… 3 of 12 files (25%) · about 2 min left. No
// uploads."
QString estimate_progress_text(int done, int total, qint64 elapsed_ms);

}  // namespace pellory

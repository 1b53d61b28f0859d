#include "ui/run_progress.h"

#include <algorithm>

namespace pellory {

int RunProgress::percent() const {
    return total > 0 ? static_cast<int>(static_cast<qint64>(std::clamp(done, 0, total)) * 100 / total) : 0;
}

std::optional<qint64> RunProgress::left_ms() const {
    const int enough = std::clamp(total / 20, 1, 10);
    if (done < enough || done >= total) return std::nullopt;
    return elapsed_ms / done * (total - done);
}

QString RunProgress::left_text() const {
    const std::optional<qint64> left = left_ms();
    if (!left) return {};
    return *left < 60'000 ? QStringLiteral("less than a minute left")
                          : QStringLiteral("about %1 min left").arg((*left + 59'999) / 60'000);
}

QString read_progress_text(int done, int total, qint64 elapsed_ms, const QString& detail) {
    if (total <= 0) return detail;
    const RunProgress run{done, total, elapsed_ms};
    QString text =
        QStringLiteral("File %1 of %2 · %3%").arg(std::min(done + 1, total)).arg(total).arg(run.percent());
    if (const QString left = run.left_text(); !left.isEmpty()) text += QStringLiteral(" · ") + left;
    return detail.isEmpty() ? text : text + QStringLiteral(" · ") + detail;
}

QString estimate_progress_text(int done, int total, qint64 elapsed_ms) {
    const RunProgress run{done, total, elapsed_ms};
    QString text = QStringLiteral(
                       "Checking files locally and excluding bank statements from API cost… %1 of %2 "
                       "files (%3%)")
                       .arg(done)
                       .arg(total)
                       .arg(run.percent());
    if (const QString left = run.left_text(); !left.isEmpty()) text += QStringLiteral(" · ") + left;
    return text + QStringLiteral(". No uploads.");
}

}  // namespace pellory

/*
 * Works out which regions of a statement page to offer as masks and finds the page's balance rows
 * again from its PDF text. propose_masks gathers the rows and personal lines to hide, cuts the
 * kept regions out of them and drops what a mask already covers. page_balance_boxes returns boxes
 * only when enough of the freshly read rows still lie where the stored ones do. Boxes are left,
 * top, right, bottom, with top the smaller value.
 */
#include "evidence/mask_proposal.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "evidence/bank.h"

namespace pellory {

namespace {

// Thinner than this (a fraction of the page height) a piece of a cut mask covers no readable text.
constexpr double MIN_HEIGHT = 0.003;
// Slack for rounding, so that boxes with practically equal edges still count as covering each
// other.
constexpr double SAME = 1e-9;

// The comparisons are strict: boxes that only share an edge do not overlap and are not cut.
bool overlaps(const Box& a, const Box& b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

bool covers(const Box& outer, const Box& inner) {
    return outer[0] <= inner[0] + SAME && outer[1] <= inner[1] + SAME && outer[2] >= inner[2] - SAME &&
           outer[3] >= inner[3] - SAME;
}

// The parts of `box` above and below every kept region it overlaps.
Boxes cut_away(const Box& box, const Boxes& keep) {
    Boxes pieces{box};
    // Each kept region is applied to the pieces left by the ones before, so one box can be split
    // several times. Pieces keep the full width, which leaves the strip beside a kept region
    // unmasked too. A box from 0.20 to 0.30 with 0.22 to 0.299 kept yields 0.20 to 0.22; the lower
    // 0.001 is dropped.
    for (const Box& k : keep) {
        Boxes next;
        for (const Box& p : pieces) {
            if (!overlaps(p, k)) {
                next.push_back(p);
                continue;
            }
            if (k[1] - p[1] >= MIN_HEIGHT) next.push_back({p[0], p[1], p[2], k[1]});
            if (p[3] - k[3] >= MIN_HEIGHT) next.push_back({p[0], k[3], p[2], p[3]});
        }
        pieces = std::move(next);
    }
    return pieces;
}

}  // namespace

Boxes propose_masks(const MaskProposalInput& input) {
    Boxes keep;
    for (const std::vector<double>& k : input.keep)
        if (valid_box(k)) keep.push_back({k[0], k[1], k[2], k[3]});

    Boxes wanted;
    for (const std::vector<double>& row : input.other_rows)
        if (valid_box(row)) wanted.push_back({row[0], row[1], row[2], row[3]});
    for (const Box& b : input.personal)
        if (valid_box(b)) wanted.push_back(b);
    std::stable_sort(wanted.begin(), wanted.end(), [](const Box& a, const Box& b) { return a[1] < b[1]; });

    Boxes out;
    for (const Box& box : wanted) {
        for (const Box& piece : cut_away(box, keep)) {
            // A single mask must cover the whole piece; two that cover it only together do not
            // count. Checking the output as well removes repeated input boxes.
            const auto covered = [&](const Box& m) { return valid_box(m) && covers(m, piece); };
            if (std::any_of(input.existing.begin(), input.existing.end(), covered) ||
                std::any_of(out.begin(), out.end(), covered))
                continue;
            out.push_back(piece);
        }
    }
    return out;
}

Boxes page_balance_boxes(const Receipt& statement, const std::vector<Receipt>& transactions) {
    if (statement.source_path.isEmpty() || statement.page < 1 ||
        QFileInfo(statement.source_path).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) != 0)
        return {};
    std::vector<Word> words;
    StatementReading reading;
    try {
        words = pdf_words(statement.source_path, statement.page);
        reading = parse_statement(words);
    } catch (const std::exception&) {
        return {};
    }
    // The stored rows must be the ones read from this text: otherwise the page moved under its boxes.
    const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != 4 || b.size() != 4) return false;
        for (size_t i = 0; i < 4; ++i)
            if (std::abs(a[i] - b[i]) > 1e-6) return false;
        return true;
    };
    size_t found = 0;
    for (const StatementTransaction& t : reading.transactions)
        found += std::any_of(transactions.begin(), transactions.end(),
                             [&](const Receipt& r) { return same(r.row_box, t.row_box); });
    // At least half of the rows read must match a stored row: of five, three are enough (6 against
    // 5) and two are not (4 against 5).
    if (reading.transactions.empty() || 2 * found < reading.transactions.size()) return {};
    return balance_boxes(words);
}

}  // namespace pellory

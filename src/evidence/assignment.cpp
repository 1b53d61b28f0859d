/*
 * Pairs rows with columns so that the summed weight is as large as possible, with each row and
 * each column used at most once. assignment_of picks the solver by problem size: small problems
 * are spread into a full matrix for best_assignment, larger ones go to sparse_assignment as a cell
 * list. Both negate the weights and add rows one at a time along a cheapest augmenting path,
 * keeping row and column potentials between rows. Results map 0-based rows to 0-based columns; a
 * row that is better left alone has no entry.
 */
#include "evidence/assignment.h"

#include <algorithm>
#include <limits>

namespace pellory {

namespace {

// Problems up to this many cells are solved by the dense assignment, larger ones by the sparse one.
constexpr size_t DENSE_CELLS = 250'000;

}  // namespace

// The first row sets the column count: shorter rows are padded with weight 0, and cells beyond
// that width are ignored. For {{5,4},{4,1}}, row 0 first takes column 0; adding row 1 moves it to
// column 1, giving 4 + 4 = 8 instead of 5 + 1 = 6.
std::map<int, int> best_assignment(const std::vector<std::vector<double>>& weights) {
    std::map<int, int> result;
    if (weights.empty() || weights[0].empty()) return result;
    const size_t n = weights.size();
    const size_t m = weights[0].size();
    // With n dummies every row finds a place even when n > m, so the search below always reaches a
    // free column.
    const size_t size = m + n;  // one dummy column of weight 0 a row
    const double inf = std::numeric_limits<double>::infinity();
    // Costs are negated weights; columns are 1-based, column 0 being where the new row starts.
    std::vector<double> cost(n * size, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j)
            cost[i * size + j] = -(j < weights[i].size() ? weights[i][j] : 0.0);
    // u and v are the row and column potentials. p[j] is the 1-based row holding column j, 0
    // meaning free, and way[j] is the column from which j was reached most cheaply.
    std::vector<double> u(n + 1, 0.0), v(size + 1, 0.0), minv(size + 1);
    std::vector<size_t> p(size + 1, 0), way(size + 1, 0);
    std::vector<char> used(size + 1);
    for (size_t i = 1; i <= n; ++i) {
        p[0] = i;
        size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), inf);
        std::fill(used.begin(), used.end(), 0);
        while (true) {
            used[j0] = 1;
            const size_t i0 = p[j0];
            const double* row = &cost[(i0 - 1) * size];
            const double ui = u[i0];
            double delta = inf;
            size_t j1 = 0;
            for (size_t j = 1; j <= size; ++j) {
                if (used[j]) continue;
                const double cur = row[j - 1] - ui - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta makes the edge to j1 tight while matched edges stay
            // tight. minv of the unvisited columns drops by the same amount, so it stays
            // comparable with costs computed in the next round.
            for (size_t j = 0; j <= size; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
            if (p[j0] == 0) break;
        }
        // Walks back from the free column, handing each column the row of its predecessor; column
        // 0 supplies the new row i.
        while (true) {
            const size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
            if (j0 == 0) break;
        }
    }
    // Dummy columns are skipped, and a real column taken at weight 0 or less counts as unassigned.
    for (size_t j = 1; j <= m; ++j) {
        if (p[j] == 0) continue;
        const size_t row = p[j] - 1;
        if (j - 1 < weights[row].size() && weights[row][j - 1] > 0)
            result[static_cast<int>(row)] = static_cast<int>(j - 1);
    }
    return result;
}

std::map<int, int> sparse_assignment(int rows, int columns, const std::vector<WeightedCell>& cells) {
    std::map<int, int> result;
    if (rows <= 0 || columns <= 0) return result;
    // The listed cells of each row, as costs (negated weights).
    std::vector<size_t> start(static_cast<size_t>(rows) + 1, 0);
    // Counting and filling must use this same test, or the offsets in start would not match the
    // cells stored.
    auto usable = [&](const WeightedCell& c) {
        return c.weight > 0 && c.row >= 0 && c.row < rows && c.column >= 0 && c.column < columns;
    };
    for (const WeightedCell& c : cells)
        if (usable(c)) ++start[static_cast<size_t>(c.row) + 1];
    // Turns counts into offsets: rows with 2, 0 and 1 cells give {0, 2, 2, 3}, so row r owns the
    // range start[r] to start[r + 1]. Duplicate cells are all kept, and the search takes the
    // heaviest.
    for (size_t r = 0; r < static_cast<size_t>(rows); ++r)
        start[r + 1] += start[r];
    std::vector<int> to(start.back());
    std::vector<double> cost(start.back());
    {
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (const WeightedCell& c : cells)
            if (usable(c)) {
                const size_t k = next[static_cast<size_t>(c.row)]++;
                to[k] = c.column;
                cost[k] = -c.weight;
            }
    }

    // Shortest augmenting paths with potentials, one row at a time, as in the dense version, but over the
    // listed cells only. Columns from `columns` on are each row's own place of weight zero (left
    // unassigned), which only that row can take.
    const size_t total = static_cast<size_t>(columns) + static_cast<size_t>(rows);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> u(static_cast<size_t>(rows), 0.0), v(total, 0.0), dist(total, inf);
    std::vector<int> owner(total, -1), via(total, -1), holds(static_cast<size_t>(rows), -1);
    std::vector<char> done(total, 0);
    std::vector<size_t> touched, finished;
    using Entry = std::pair<double, size_t>;
    std::vector<Entry> heap;
    // The standard heap functions put the largest element first; the reversed comparison brings
    // the shortest distance to the front.
    const auto later = [](const Entry& a, const Entry& b) { return a.first > b.first; };
    for (int first = 0; first < rows; ++first) {
        const auto reach = [&](size_t column, double value, int row) {
            if (done[column] || !(value < dist[column])) return;
            if (dist[column] == inf) touched.push_back(column);
            dist[column] = value;
            via[column] = row;
            heap.emplace_back(value, column);
            std::push_heap(heap.begin(), heap.end(), later);
        };
        const auto relax = [&](int row, double base) {
            const size_t r = static_cast<size_t>(row);
            for (size_t k = start[r]; k < start[r + 1]; ++k) {
                const size_t j = static_cast<size_t>(to[k]);
                reach(j, base + cost[k] - u[r] - v[j], row);
            }
            const size_t own = static_cast<size_t>(columns) + r;
            reach(own, base - u[r] - v[own], row);
        };
        relax(first, 0.0);
        size_t end = 0;
        double length = 0.0;
        // The row's own place is always free, so a path always ends.
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            const auto [value, j] = heap.back();
            heap.pop_back();
            // A column is pushed again whenever its distance improves, so outdated entries are
            // dropped here.
            if (done[j] || value > dist[j]) continue;
            if (owner[j] < 0) {
                end = j;
                length = value;
                break;
            }
            done[j] = 1;
            finished.push_back(j);
            relax(owner[j], value);
        }
        u[static_cast<size_t>(first)] += length;
        // Must run before the path is flipped, since owner[j] has to be the row that held the
        // column during the search.
        for (size_t j : finished) {
            const double delta = length - dist[j];
            v[j] -= delta;
            u[static_cast<size_t>(owner[j])] += delta;
        }
        // Each row on the path takes the column it reached and gives up its previous one to the
        // row before it. The new row held nothing, so the walk stops there before previous (-1) is
        // used as an index.
        for (size_t j = end;;) {
            const int row = via[j];
            const int previous = holds[static_cast<size_t>(row)];
            owner[j] = row;
            holds[static_cast<size_t>(row)] = static_cast<int>(j);
            if (row == first) break;
            j = static_cast<size_t>(previous);
        }
        // Resets just the columns this search reached, which avoids clearing all of them for every
        // row.
        for (size_t j : touched) {
            dist[j] = inf;
            done[j] = 0;
            via[j] = -1;
        }
        touched.clear();
        finished.clear();
        heap.clear();
    }
    // A held index of columns or more is the row's own place, meaning unassigned.
    for (int r = 0; r < rows; ++r) {
        const int j = holds[static_cast<size_t>(r)];
        if (j >= 0 && j < columns) result[r] = j;
    }
    return result;
}

std::map<int, int> assignment_of(size_t rows, size_t columns, const std::vector<WeightedCell>& cells) {
    if (rows == 0 || columns == 0) return {};
    // 500 by 500 is exactly 250,000 cells and still goes to the dense solver; 500 by 501 goes to
    // the sparse one.
    if (rows * columns <= DENSE_CELLS) {
        std::vector<std::vector<double>> weights(rows, std::vector<double>(columns, 0.0));
        for (const WeightedCell& c : cells) {
            if (c.row < 0 || c.column < 0 || static_cast<size_t>(c.row) >= rows ||
                static_cast<size_t>(c.column) >= columns)
                continue;
            double& weight = weights[static_cast<size_t>(c.row)][static_cast<size_t>(c.column)];
            // Among duplicate cells the largest weight wins, as in the sparse solver, and negative
            // weights become 0.
            weight = std::max(weight, c.weight);
        }
        return best_assignment(weights);
    }
    return sparse_assignment(static_cast<int>(rows), static_cast<int>(columns), cells);
}

}  // namespace pellory

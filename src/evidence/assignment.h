#pragma once

// Maximum-weight one-to-one assignment of rows (purchases) to columns (evidence): the dense solver for
// small problems, the sparse one for large folders where few cells weigh anything, and the choice between
// them.

#include <cstddef>
#include <map>
#include <vector>

namespace pellory {

// Maximum-weight one-to-one assignment over non-negative weights (rows are purchases, columns evidence):
// row index -> column index, only for cells whose weight is above zero.
std::map<int, int> best_assignment(const std::vector<std::vector<double>>& weights);

// One cell of a sparse weight matrix.
struct WeightedCell {
    int row = 0, column = 0;
    double weight = 0;
};

// The same assignment over a sparse matrix of `rows` x `columns`: cells not listed weigh zero, cells of
// weight zero or less and cells outside the matrix are left out, and of a cell listed twice the larger
// weight counts. Time and memory grow with the cells listed rather than with rows x columns; the total
// weight is the dense assignment's, and among equally good assignments either may be returned.
std::map<int, int> sparse_assignment(int rows, int columns, const std::vector<WeightedCell>& cells);

// The assignment of listed cells, taken as sparse_assignment() takes them: best_assignment() while
// rows x columns stays within a quarter of a million cells, sparse_assignment() beyond.
std::map<int, int> assignment_of(std::size_t rows, std::size_t columns,
                                 const std::vector<WeightedCell>& cells);

}  // namespace pellory

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "evidence/assignment.h"

using namespace pellory;

// The same listed cells give the same answer whichever solver the size picks: cells outside the matrix
// and cells of no weight are left out, and of a cell listed twice the larger weight counts.
TEST(Assignment, CellsCountTheSameForBothSolvers) {
    struct Case {
        const char* name;
        std::vector<WeightedCell> cells;
        std::map<int, int> expected;
    };
    const std::vector<Case> cases = {
        {"a cell listed twice weighs its larger weight",
         {{0, 0, 5}, {0, 0, 1}, {1, 0, 3}, {1, 1, 1}},
         {{0, 0}, {1, 1}}},
        {"cells outside the matrix are left out",
         {{0, 5000, 100}, {-1, 0, 100}, {5000, 1, 100}, {0, -1, 100}, {0, 1, 2}},
         {{0, 1}}},
        {"cells of no weight are left out", {{0, 0, 0}, {1, 1, -3}, {1, 0, 4}}, {{1, 0}}},
    };
    // 2 x 2 is solved densely, 600 x 600 sparsely.
    for (const size_t size : {size_t{2}, size_t{600}})
        for (const Case& c : cases)
            EXPECT_EQ(assignment_of(size, size, c.cells), c.expected) << c.name << ", " << size;
    EXPECT_TRUE(assignment_of(0, 3, {{0, 0, 1}}).empty());
    EXPECT_TRUE(assignment_of(3, 0, {{0, 0, 1}}).empty());
}

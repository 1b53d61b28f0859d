#pragma once

// The masks offered over a statement page when the user asks for a proposal: every transaction row that is
// not evidence in the packet, and the balance rows and other personal lines the statement reading located.
// A proposal hides nothing by itself; the statement dialog adds it to the masks the user edits and approves.

#include <vector>

#include "core/models.h"

namespace pellory {

struct MaskProposalInput {
    // Row boxes of the page's transactions that are not evidence here.
    std::vector<std::vector<double>> other_rows;
    // Regions that must stay readable: the evidence rows and the account holder's name. A proposed mask never
    // covers any part of them.
    std::vector<std::vector<double>> keep;
    // Balance rows and other personal lines located on the page.
    Boxes personal;
    // Masks already in force; a region they cover is not proposed again.
    Boxes existing;
};

// The proposed masks, top to bottom. Invalid boxes among the inputs are ignored; a region that overlaps a
// kept region is cut back to the parts above and below it, and a sliver left thinner than a text line's
// fraction is dropped.
Boxes propose_masks(const MaskProposalInput& input);

// The balance rows of a statement page read from its PDF's text, when the page image still has the geometry
// the page was read with: the rows the parser finds in that text must lie where the page's stored
// `transactions` lie. Empty for a page from a scan or photo, a file that cannot be read, or a page that was
// turned, cropped or re-marked since. Reads the file: call it off the window thread.
Boxes page_balance_boxes(const Receipt& statement, const std::vector<Receipt>& transactions);

}  // namespace pellory

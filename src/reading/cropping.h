#pragma once

// Receipt detection and crop geometry.
//
// A photo often shows several paper receipts on a darker surface. detect_receipts finds each piece of paper
// and straightens it into an upright image of its own, remembering where on the page it came from as a quad:
// four corners [x, y] in fractions of the original page (x = 0 is the centre of the leftmost pixel column, x
// = 1 the centre of the rightmost; likewise y), listed top-left, top-right, bottom-right, bottom-left of the
// crop as it is shown. Values slightly outside 0..1 are allowed. The remaining functions keep such quads in
// step when a crop is turned, re-cut, composed with another crop, or has to be found again on its page.

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

#include "core/models.h"

namespace pellory {

// The whole page, upright.
inline const Quad UNIT_QUAD = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};

// One outline in the crop editor.
struct CropRegion {
    QString receipt_id;   // empty for a new outline
    Quad quad;            // empty when unknown
    QString title;        // shown beside the outline
    bool locked = false;  // the record's image may not be changed
};

// One detected receipt: the straightened RGB image and its quad on the page. A whole-page result has an empty
// quad; consumers then use UNIT_QUAD.
struct DetectedRegion {
    QImage image;
    Quad quad;
};

// The receipts on a page in reading order (rows of about 100 working pixels from top to bottom, left to right
// within a row); at least one. Paper is what stands brighter than the surface, either against one threshold
// over the picture or, beside paper already found, against the surface's own uneven light; pieces of one
// sheet parted by a crease or a shadow are joined, outlines without print are not receipts, and a sheet whose
// print runs over the edge of its outline reaches over that print (paper never ends inside print). When
// nothing suitable is found, or one piece of paper fills the picture, the result is a copy of the whole page
// without a quad, unless its print falls into columns that each look like a receipt of their own.
std::vector<DetectedRegion> detect_receipts(const QImage& image);

// True when the quad is four finite points forming a convex outline with an area above 0.00001.
bool valid_quad(const Quad& quad);

// Maps points given in fractions of a crop whose quad is `parent` to fractions of the page. An empty parent
// is the whole page.
std::vector<Point> project_quad(const Quad& parent, const std::vector<Point>& points);

// The quad of the same crop after its image was turned counter-clockwise by `angle` (a multiple of 90,
// negative allowed). A quad that is not four corners is returned unchanged.
Quad rotated_quad(const Quad& quad, int angle);

// The quad of the four corners of a box [x0, y0, x1, y1].
Quad box_quad(const Box& box);

// Cuts the quad out of the page image and straightens it (RGB, white outside the page). Throws UserError
// "Choose a crop with four corners and a visible area." for an invalid quad.
QImage render_crop(const QImage& image, const Quad& quad);

// Moves a box drawn on the crop `old_quad` onto the crop `new_quad` of the same page (empty quads are the
// whole page). With `clip` the result is limited to 0..1. No value when the box collapses.
std::optional<Box> remap_box(const Box& box, const Quad& old_quad, const Quad& new_quad, bool clip);

// Finds where an existing crop image lies on its original page. Empty when it cannot be located reliably.
Quad locate_crop(const QImage& original, const QImage& current);

}  // namespace pellory

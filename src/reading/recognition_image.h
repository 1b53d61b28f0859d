#pragma once

// The page image that text recognition reads: grey levels with the contrast stretched, letters brought to
// the height the recognizer reads best, and a slight tilt of the lines of text straightened.

#include <QImage>
#include <QRect>
#include <QSize>

namespace pellory {

// Divides a grey (Grayscale8) page, in place, by the brightness of its paper around each point, so that a
// shadow, a gradient of light or a yellowed edge leaves the paper evenly white and the ink dark. An evenly
// lit page is left as it is.
void flatten_illumination(QImage& grey);

// Makes the darkest grey level black and the lightest white (Grayscale8 image, in place).
void stretch_contrast(QImage& grey);

// Height in pixels of the capitals and digits of a grey (Grayscale8) page, from the sizes of its dark marks;
// 0 when too few marks look like letters.
double letter_height(const QImage& grey);

// The factor by which a page of `size` whose letters are `letters` pixels high (0: unknown) is scaled for
// reading: its letters brought to the height the recognizer reads best (enlarged at most threefold, shrunk
// at most to a third), never past bound x bound; a page whose letters are unknown is only shrunk to fit.
double reading_scale(QSize size, double letters, int bound);

// Joins the dots of dot-matrix print into strokes, in place (a grey page at its own size): each dark dot
// is spread over the gap to its neighbours and the strokes smoothed, so that the recognizer sees strokes
// rather than rows of specks. Clean print comes out bolder, which reads worse: only for print that reads
// badly as it is.
void join_dots(QImage& grey);

// The tilt in degrees (clockwise positive, at most 8 either way) of the lines of text of a grey page, upright
// or lying on its side; 0 when no lines stand out.
double skew_angle(const QImage& grey);

// The image in grey levels, contrast stretched, with `joined` its dots joined (`join_dots`), scaled by
// `reading_scale` (with `size_letters` false only shrunk to fit within the bound) and turned back by its
// `skew_angle` when that is noticeable (new areas white). Only for reading text: positions on it do not
// map back to the image by a quarter turn.
QImage reading_image(const QImage& image, int bound, bool size_letters = true, bool joined = false);

// The part `box` of a grey (Grayscale8) page cut out for reading as one line of text: with a margin of
// paper around it, its height brought to what single-line reading reads best, and a white border. Null
// when the box lies off the page.
QImage line_image(const QImage& grey, const QRect& box);

// Within `area` of a grey (Grayscale8) page, the band of `height` rows that holds the most ink, as wide as
// the area less the dark beyond the paper's edge at either end: the one line printed there, without what
// reaches in of the lines above and below. Null when nothing like a line of print stands there.
QRect inked_rows(const QImage& grey, const QRect& area, int height);

// Paints over, in the paper's own grey, the dark strokes along a grey (Grayscale8) image far longer than
// letters `height` pixels high are wide: a crease or a printed rule through a line, which the recognizer
// cannot read the letters through. False when there is none.
bool clear_rules(QImage& grey, int height);

// On a grey line image, the box of the digits that end a masked card number ("************1234",
// "XXXX XXXX XXXX 1234"): the last run of three to six marks of one height, right after at least three
// marks of one character unlike any of them (the stars, crosses or bullets of the mask). Null when the
// line ends in no such run. The recognizer reads rows of stars badly and often takes the first digit
// after a mask for another; read alone, the digits come back.
QRect digits_after_mask(const QImage& line);

}  // namespace pellory

#pragma once

// The page image that text recognition reads: grey levels with the contrast stretched, letters brought to
// the height the recognizer reads best, and a slight tilt of the lines of text straightened.

#include <QImage>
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

// The tilt in degrees (clockwise positive, at most 8 either way) of the lines of text of a grey page, upright
// or lying on its side; 0 when no lines stand out.
double skew_angle(const QImage& grey);

// The image in grey levels, contrast stretched, scaled by `reading_scale` (with `size_letters` false only
// shrunk to fit within the bound) and turned back by its `skew_angle` when that is noticeable (new areas
// white). Only for reading text: positions on it do not map back to the image by a quarter turn.
QImage reading_image(const QImage& image, int bound, bool size_letters = true);

}  // namespace pellory

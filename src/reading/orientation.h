#pragma once

// The printed text direction of digital PDF pages.

#include <filesystem>
#include <optional>

#include "io/pdf.h"

namespace pellory {

// The counter-clockwise angle (0, 90, 180 or 270) by which the rendered page image (its /Rotate applied)
// must be turned to make its printed text upright, or no value when fewer than `minimum` letters and digits,
// or less than 70 % of those that vote, agree on one direction.
std::optional<int> pdf_text_rotation(const PdfPage& page, const PdfTextPage& text, int minimum = 12);

// pdf_text_rotation with 0 in place of no value.
int pdf_rotation(const PdfPage& page, const PdfTextPage& text);

// pdf_text_rotation of page `number` (from 1) of a PDF file with a minimum of 70 letters and digits; no value
// when the file cannot be opened or read or has no such page.
std::optional<int> native_orientation(const std::filesystem::path& path, int number);

}  // namespace pellory

#pragma once

// The local text reader: one Tesseract instance (Estonian and English) that reads a page in its most readable
// orientation, lists the recognised words with their boxes, and screens an image for a bank statement.
//
// An engine belongs to the thread that made it and is never shared; a folder's files are read in parallel
// by several engines, one per thread (see folder_reading.h).

#include <QImage>
#include <QRect>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "evidence/bank.h"

namespace pellory {

// A word as the recognizer read it: its text, its box in pixels of the image it was read from, and the
// recognizer's confidence in it (0 to 100).
struct ReadWord {
    QString text;
    QRect box;
    float confidence = 0;
};

// A line of a reading: its text as it stands in the reading's text, its box, and its words left to right.
struct ReadLine {
    QString text;
    QRect box;
    std::vector<ReadWord> words;
};

// How a part of a page is read again as one line of text: only the characters of `allowed` (all when
// empty), and with a threshold for each neighbourhood instead of one for the line.
struct LineReading {
    QString allowed;
    bool local_threshold = false;
};

class OcrEngine {
  public:
    // Loads the trained data from `tessdata` in the assets folder. Throws UserError when it cannot be loaded.
    // The orientation detection data (osd) is loaded on the first `read` when the folder holds it.
    OcrEngine();
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // The recognised text of the image in its most readable orientation, and the image (full size, its own
    // format) turned counter-clockwise by that angle with the canvas enlarged. With `orient` false only the
    // image as given is read. The sides are tried at the page's own size, the one that orientation detection
    // names first, and the trial ends at the first side that reads clearly; the chosen side is read with its
    // letters sized for the recognizer, prepared from the page turned upright so that it reads as its
    // upright self. A page that makes no sense with one threshold for the whole picture is read again with
    // local thresholds; a page read unsurely is read again with its dots joined (dot-matrix print), and the
    // better-scoring reading is kept.
    std::pair<QString, QImage> read(const QImage& image, bool orient = true);
    // The counter-clockwise quarter turn (90 or 270) that makes the whole image upright, when orientation
    // detection is sure of it; no value for an image upright or upside down, when detection is unsure, or
    // without its data.
    std::optional<int> quarter_turn(const QImage& image);
    // The counter-clockwise angle (0, 90, 180, 270) by which the last `read` turned its page; none before.
    std::optional<int> last_rotation() const;
    // Another recognition of the page that the last `read` returned (in another layout mode, at the page's
    // own size), for the fields its text lacks; empty before.
    QString second_reading() const;

    // The lines of the text that the last `read` returned, with their boxes on the page it read them from
    // (the page turned upright and prepared for reading); empty before.
    const std::vector<ReadLine>& lines() const;
    // The page that the last `read` read its text from (upright, prepared for reading, the page of the
    // boxes of `lines`); null before.
    const QImage& reading_page() const;
    // A grey image of one line of text (see `line_image`) read as one line.
    QString read_line(const QImage& line, const LineReading& how = {});

    // The words of the image as given, in reading order, with boxes as fractions of the image.
    std::vector<Word> words(const QImage& image);

    // True when the image, in any of the four orientations, reads as a bank statement.
    bool statement_probe(const QImage& image);

    // Ends the Tesseract instances and the helper thread. The engine is not used afterwards.
    void close();

    // Trial score of a recognised text with Tesseract's mean word confidence `confidence` (0 to 100).
    static int score(const QString& text, int confidence);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pellory

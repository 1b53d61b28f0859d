#pragma once

// A small reader of comma-separated text: quoted fields (with doubled quotes inside), commas and line breaks
// inside quotes, LF or CRLF line ends, a leading byte-order mark ignored.

#include <QString>
#include <QStringList>
#include <vector>

namespace pellory {

// Every row of the text as its fields; a blank line is skipped. Never throws: an unterminated quote runs to
// the end of the text.
std::vector<QStringList> read_csv(const QString& text);

}  // namespace pellory

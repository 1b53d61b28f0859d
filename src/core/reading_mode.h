#pragma once

// How documents are read: on this computer, or by one of the two AI providers. The words "OCR", "AI" and
// "Claude" are the stored form (the "reading_mode" setting, the importer's mode); code compares the enum.

#include <QString>
#include <optional>

namespace pellory {

enum class ReadingMode { Ocr, OpenAi, Claude };

inline QString to_text(const ReadingMode mode) {
    switch (mode) {
        case ReadingMode::OpenAi:
            return QStringLiteral("AI");
        case ReadingMode::Claude:
            return QStringLiteral("Claude");
        case ReadingMode::Ocr:
            break;
    }
    return QStringLiteral("OCR");
}

inline std::optional<ReadingMode> reading_mode_from_text(const QString& text) {
    for (const ReadingMode mode : {ReadingMode::Ocr, ReadingMode::OpenAi, ReadingMode::Claude})
        if (to_text(mode) == text) return mode;
    return std::nullopt;
}

// The provider of an AI mode's key and models: "Claude" for Claude, otherwise "OpenAI".
inline QString provider_of(const ReadingMode mode) {
    return mode == ReadingMode::Claude ? QStringLiteral("Claude") : QStringLiteral("OpenAI");
}

}  // namespace pellory

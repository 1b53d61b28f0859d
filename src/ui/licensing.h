#pragma once

// The texts of the licences window: the application's own notice, then the licences of the components it
// uses, read from the notices file among the assets.

#include <QString>
#include <filesystem>

namespace pellory {

inline constexpr const char* NOTICES_FILE = "THIRD_PARTY_NOTICES.txt";
inline constexpr const char* NOTICES_HEADING = "THIRD-PARTY LICENSES AND NOTICES";

// Name, version, copyright and contact lines, and the licence grant of the application itself.
QString application_notice();

// The component licences from `notices` (UTF-8), starting at their heading when the file has one; a one-line
// note when the file cannot be read.
QString component_notices(const std::filesystem::path& notices);

// The whole licences text: the application notice, an empty line, and the component licences of the notices
// file in the assets folder (or of `notices` when given).
QString licenses_text(const std::filesystem::path& notices = {});

}  // namespace pellory

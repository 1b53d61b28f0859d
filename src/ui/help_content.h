#pragma once

// The user guide shown in the help window: a rich-text document built into the application, with the
// version, the platform and where details and keys are kept filled in when it is loaded.

#include <QString>

namespace pellory {

// The guide with its placeholders {key_storage}, {version}, {platform}, {saved_settings}, and {rates} and
// {claude_models}, which come from the price tables.
extern const char* const HELP_HTML;

// The text of each placeholder on this platform.
QString platform_name();
QString saved_settings_description();

// HELP_HTML with every placeholder replaced.
QString help_html();

}  // namespace pellory

#pragma once

// Opening a receipt folder, window or command line, repairs what an export cut short left behind in it.

#include <QString>
#include <filesystem>

namespace pellory {

// Undoes an installation of packet files that a crash or kill cut short in the output folder `output`, as
// recover_export does (core of it, in output/exporter.cpp), so the folder shows whole packets only. The
// message for the user when something needs attention: an installation record that could not be used (not
// JSON, nested too deeply, of another shape, naming files elsewhere), which is set aside under a dated name
// and leaves every file as it is; files that could not be put back; a link where the packet archives go.
// Empty when all is well or another output operation is running.
QString repair_interrupted_export(const std::filesystem::path& output);

}  // namespace pellory

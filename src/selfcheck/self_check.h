#pragma once

// The packaged self-check behind `pellory --smoke-test FOLDER`: a scripted session through the real window,
// its widgets and its background jobs, on documents it draws itself. It writes FOLDER/smoke-report.json and a
// screenshot of the window after each step under FOLDER/screens.

#include <QString>
#include <filesystem>
#include <memory>

namespace pellory {

class MainWindow;
class Store;

// Makes the store of a self-check in `folder`: the folder must be new or empty (so no user data is ever
// touched; UserError otherwise). Settings go to FOLDER/settings and the receipt folder is FOLDER/receipts,
// into which the check's documents are drawn.
std::unique_ptr<Store> prepare_self_check(const std::filesystem::path& folder);

// Runs every step on the shown window, writes the report and returns the exit status (0 when every step
// passed, 1 otherwise). Runs the event loop while it waits.
int run_self_check(MainWindow& window, const std::filesystem::path& folder);

}  // namespace pellory

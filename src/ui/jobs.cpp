#include "ui/jobs.h"

#include <filesystem>
#include <mutex>

#include "core/platform_support.h"

namespace pellory {

namespace {

std::mutex hook_mutex;
std::function<void()>& hook() {
    static std::function<void()> current;
    return current;
}

}  // namespace

QString failure_text(const std::exception& error) {
    if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        return QString::fromStdString(fs->code().message()) +
               (fs->path1().empty() ? QString() : QStringLiteral(": ") + path_text(fs->path1()));
    }
    return QString::fromUtf8(error.what());
}

JobRunner::JobRunner(QObject* parent) : QObject(parent) {}

JobRunner::~JobRunner() {
    cancel();
    pool_.waitForDone();
}

void JobRunner::cancel() {
    stop_->store(true);
    // Jobs started from now on run with a flag of their own.
    stop_ = std::make_shared<std::atomic<bool>>(false);
}

void JobRunner::set_before_each(std::function<void()> replacement) {
    std::lock_guard lock(hook_mutex);
    hook() = std::move(replacement);
}

void JobRunner::before_each() {
    std::function<void()> current;
    {
        std::lock_guard lock(hook_mutex);
        current = hook();
    }
    if (current) current();
}

void JobRunner::finished_one() {
    if (--running_ == 0) emit idle();
}

}  // namespace pellory

#include "ui/jobs.h"

#include <QCoreApplication>
#include <QEvent>
#include <filesystem>
#include <mutex>

#include "core/platform_support.h"

namespace pellory {

namespace {

std::mutex hook_mutex;
std::function<void(JobControl&)>& hook() {
    static std::function<void(JobControl&)> current;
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

JobRunner::JobRunner(QObject* parent, const int threads) : QObject(parent) {
    if (threads > 0) pool_.setMaxThreadCount(threads);
}

JobRunner::~JobRunner() {
    cancel();
    pool_.waitForDone();
}

void JobRunner::cancel() {
    stop_->store(true);
    // Jobs started from now on run with a flag of their own.
    stop_ = std::make_shared<std::atomic<bool>>(false);
}

void JobRunner::wait() {
    // An outcome may start another job of this runner: the loop goes on until none is left.
    while (running_ > 0) {
        pool_.waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

void JobRunner::set_test_hook(std::function<void(JobControl&)> replacement) {
    std::lock_guard lock(hook_mutex);
    hook() = std::move(replacement);
}

void JobRunner::before_each(JobControl& control) {
    std::function<void(JobControl&)> current;
    {
        std::lock_guard lock(hook_mutex);
        current = hook();
    }
    if (current) current(control);
}

void JobRunner::finished_one() {
    if (--running_ == 0) emit idle();
}

}  // namespace pellory

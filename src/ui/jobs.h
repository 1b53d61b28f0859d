#pragma once

// The window's runner of background work. A job is engine code given copies of what it needs when it
// starts; it runs on the runner's own threads and its outcome (the value, the text of what it threw, or
// that it stopped) is delivered on the window thread, from a fresh turn of the event loop, to a receiver
// that still exists. A job stops by throwing Interrupted where it looks at its cancel function: that is
// reported as stopped, never as a failure. The window asks running() before closing and cancel() to stop.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/errors.h"

namespace pellory {

// What a running job may look at and say: whether it is asked to stop (between its steps), a line of
// progress for the window, and a step of its result for the window to take in (both run on the window
// thread, in the order given and before the outcome, unless the receiver is gone).
struct JobControl {
    std::function<bool()> cancelled;
    std::function<void(const QString&)> report;
    std::function<void(std::function<void()>)> deliver;
};

// The message of a failed job: the user's sentence, or the system's text of a file error and its path.
QString failure_text(const std::exception& error);

template <typename T>
struct JobOutcome {
    std::optional<T> value;  // set when the job finished
    QString failure;         // what it threw, when it failed
    bool stopped = false;    // it was cancelled
};

class JobRunner : public QObject {
    Q_OBJECT

  public:
    explicit JobRunner(QObject* parent = nullptr);
    // Waits for the jobs still running; their outcomes are not delivered.
    ~JobRunner() override;

    // Runs `work` and hands its outcome to `done` on the window thread, unless `receiver` is gone by then;
    // the lines it reports go to `progress` the same way. A job's cancel function is true after cancel()
    // until the jobs running then have ended.
    template <typename T>
    void run(QObject* receiver, std::function<T(const JobControl&)> work,
             std::function<void(JobOutcome<T>)> done, std::function<void(const QString&)> progress = {}) {
        ++running_;
        const std::shared_ptr<std::atomic<bool>> stop = stop_;
        // The receiver is looked at on the window thread only.
        const auto target = std::make_shared<QPointer<QObject>>(receiver);
        JobControl control;
        control.cancelled = [stop] { return stop->load(); };
        control.report = [this, target, progress = std::move(progress)](const QString& text) {
            if (!progress) return;
            QMetaObject::invokeMethod(
                this,
                [target, progress, text] {
                    if (*target) progress(text);
                },
                Qt::QueuedConnection);
        };
        control.deliver = [this, target](std::function<void()> step) {
            QMetaObject::invokeMethod(
                this,
                [target, step = std::move(step)] {
                    if (*target) step();
                },
                Qt::QueuedConnection);
        };
        pool_.start([this, control = std::move(control), target, work = std::move(work),
                     done = std::move(done)]() mutable {
            auto outcome = std::make_shared<JobOutcome<T>>();
            try {
                before_each();
                outcome->value = work(control);
            } catch (const Interrupted&) {
                outcome->stopped = true;
            } catch (const std::exception& error) {
                outcome->failure = failure_text(error);
            }
            QMetaObject::invokeMethod(
                this,
                [this, target, outcome, done = std::move(done)] {
                    finished_one();
                    if (*target) done(std::move(*outcome));
                },
                Qt::QueuedConnection);
        });
    }

    bool running() const { return running_ > 0; }
    // The jobs started and not yet delivered.
    int count() const { return running_; }
    // Asks the running jobs to stop at their next look at the cancel function.
    void cancel();

    // Tests step in here: `hook` runs on the job's thread before every job's work (null for none).
    static void set_before_each(std::function<void()> hook);

  signals:
    // The last running job has been delivered.
    void idle();

  private:
    static void before_each();
    void finished_one();

    QThreadPool pool_;
    int running_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace pellory

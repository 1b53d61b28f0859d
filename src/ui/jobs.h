#pragma once

// The one way background work runs in the interface. A job is engine code given copies of what it needs
// when it starts; it runs on a runner's own threads and its outcome (the value, the text of what it threw,
// or that it stopped) is delivered on the window thread, from a fresh turn of the event loop, to a receiver
// that still exists. A job stops by throwing Interrupted where it looks at its cancel function: that is
// reported as stopped, never as a failure. The window owns the runner of its flows and asks running()
// before closing and cancel() to stop; an object whose lifetime bounds its jobs (a dialog, a preview) owns
// a runner of its own, which waits for them when it goes and delivers nothing after.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/models.h"

namespace pellory {

// Reads one file of a folder read into its records, saying what it does and looking at its cancel function.
using FileReader = std::function<std::vector<Receipt>(
    const std::filesystem::path&, const std::function<void(const QString&)>&, const std::function<bool()>&)>;

// What a running job may look at and say: whether it is asked to stop (between its steps), a line of
// progress for the window, and a step of its result for the window to take in (both run on the window
// thread, in the order given and before the outcome, unless the receiver is gone).
struct JobControl {
    std::function<bool()> cancelled;
    std::function<void(const QString&)> report;
    std::function<void(std::function<void()>)> deliver;
    // Where a test stands in for an engine (only the test hook sets it, see JobRunner::set_test_hook): the
    // reading of one file by the folder read. Empty: the importer reads.
    FileReader read_file;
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
    // `threads` caps how many jobs run at once (0: as many as the machine has cores).
    explicit JobRunner(QObject* parent = nullptr, int threads = 0);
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
                before_each(control);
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
    // Lets every job end and delivers its outcome now, on the calling (window) thread, together with the
    // jobs their outcomes start: for tests, scripted runs and owners that need a result before going on.
    void wait();

    // Tests step in here, and only here: `hook` runs on the thread of every job of every runner before its
    // work, with the job's control, where it may hold the job or put a stand-in in place (null for none).
    static void set_test_hook(std::function<void(JobControl&)> hook);

  signals:
    // The last running job has been delivered.
    void idle();

  private:
    static void before_each(JobControl& control);
    void finished_one();

    QThreadPool pool_;
    int running_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// Background work of one kind where the latest request wins, such as the preview of what is shown now. One
// job runs at a time, on a runner of its own: a request made while one runs waits for it, in the place of
// any request that waited before, and the running one is asked to stop. Only the latest request's outcome is
// delivered; the outcome of one superseded meanwhile is dropped. The owner holds it as a member: going, it
// waits for the running job and delivers nothing.
template <typename T>
class LatestJob {
  public:
    using Work = std::function<T(const JobControl&)>;
    using Done = std::function<void(JobOutcome<T>)>;

    LatestJob() : runner_(nullptr, 1) {}

    void request(Work work, Done done) {
        waiting_ = Waiting{++latest_, std::move(work), std::move(done)};
        if (running_)
            runner_.cancel();
        else
            start_waiting();
    }
    // Forgets every request made so far: none of them is delivered.
    void drop() {
        ++latest_;
        waiting_.reset();
        if (running_) runner_.cancel();
    }
    // True from a request until its outcome is delivered or it is dropped.
    bool pending() const { return waiting_.has_value() || (running_ && running_ticket_ == latest_); }
    // Runs the latest request to its end and delivers its outcome now (see JobRunner::wait).
    void wait() { runner_.wait(); }

  private:
    struct Waiting {
        std::uint64_t ticket = 0;
        Work work;
        Done done;
    };
    void start_waiting() {
        if (!waiting_) return;
        Waiting next = std::move(*waiting_);
        waiting_.reset();
        running_ = true;
        running_ticket_ = next.ticket;
        // The runner is its own receiver: it goes with this object, and nothing is delivered after.
        runner_.run<T>(&runner_, std::move(next.work),
                       [this, ticket = next.ticket, done = std::move(next.done)](JobOutcome<T> outcome) {
                           running_ = false;
                           // Superseded: the request waiting, if any, runs instead.
                           if (ticket != latest_) return start_waiting();
                           // The latest has nothing waiting behind it. Delivered last, as the owner may
                           // go while it takes the outcome in.
                           done(std::move(outcome));
                       });
    }

    JobRunner runner_;
    std::uint64_t latest_ = 0;
    std::uint64_t running_ticket_ = 0;
    bool running_ = false;
    std::optional<Waiting> waiting_;
};

}  // namespace pellory

#include "reading/folder_reading.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/errors.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace fs = std::filesystem;

namespace pellory {

namespace {

// At most this many engines read at once: each holds its recognition data and a page's images.
constexpr int MAX_THREADS = 4;
constexpr unsigned long long MEMORY_PER_THREAD = 600ULL << 20;

// Bytes of memory the system can give without swapping, or 0 when it does not say.
unsigned long long available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(13));
        unsigned long long kilobytes = 0;
        fields >> kilobytes;
        return kilobytes * 1024;
    }
    return 0;
}

FileResult read_one(Importer& importer, const fs::path& path, const ProgressText& progress,
                    const Cancelled& cancelled) {
    FileResult result;
    try {
        result.records = importer.file(path, progress, cancelled, &result.fingerprint);
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

bool asked_to_stop(const Cancelled& cancelled) {
    return cancelled && cancelled();
}

// What the reading threads share with the calling thread, behind one lock.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;    // the next file to hand out
    bool stop = false;  // no further file is handed out
    int running = 0;    // threads that have not ended
    std::vector<std::optional<FileResult>> results;
};

}  // namespace

int reading_threads(size_t files) {
    int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
#ifdef __linux__
    // The cores this process may run on, which a launcher can restrict.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = std::max(1, CPU_COUNT(&allowed));
#endif
    int threads = std::min(cores, MAX_THREADS);
    if (const unsigned long long memory = available_memory(); memory > 0)
        threads = std::min<long long>(threads, static_cast<long long>(memory / MEMORY_PER_THREAD));
    threads = std::min<long long>(threads, static_cast<long long>(files));
    return std::max(1, threads);
}

void read_files(Importer& importer, const std::vector<fs::path>& files, const FileDone& done,
                const ProgressText& progress, const Cancelled& cancelled, int threads) {
    threads = std::min<long long>(threads, static_cast<long long>(files.size()));
    if (threads <= 1 || importer.ai()) {
        for (size_t index = 0; index < files.size(); ++index) {
            if (asked_to_stop(cancelled)) return;
            FileResult result = read_one(importer, files[index], progress, cancelled);
            if (!done(index, result)) return;
        }
        return;
    }

    Shared shared;
    shared.results.resize(files.size());
    // Once the results are no longer wanted, the files being read end at their next page.
    std::atomic<bool> abandoned{false};
    const Cancelled stop_reading = [&] { return abandoned.load() || asked_to_stop(cancelled); };
    shared.running = threads;
    std::mutex progress_mutex;
    const ProgressText one_at_a_time = [&](const QString& text) {
        if (!progress) return;
        std::lock_guard lock(progress_mutex);
        progress(text);
    };

    // Each thread takes the next file in the list's order until none is left or the reading stops.
    auto work = [&](Importer* given) {
        std::unique_ptr<Importer> made;
        Importer* reader = given;
        if (!reader) {
            try {
                made = std::make_unique<Importer>(importer.cache(), importer.mode(), QString(), QString(),
                                                  importer.last_name(), QString(), importer.settings());
                reader = made.get();
            } catch (...) {
                // The first thread reads with the given importer; the others only help.
            }
        }
        while (reader) {
            size_t index = 0;
            {
                std::lock_guard lock(shared.mutex);
                if (shared.stop || shared.next >= files.size()) break;
                index = shared.next++;
            }
            FileResult result;
            const bool stopped = asked_to_stop(cancelled);
            if (stopped)
                result.error = std::make_exception_ptr(Interrupted());
            else
                result = read_one(*reader, files[index], one_at_a_time, stop_reading);
            {
                std::lock_guard lock(shared.mutex);
                shared.results[index] = std::move(result);
                if (stopped) shared.stop = true;
            }
            shared.changed.notify_all();
        }
        if (made) made->close();
        {
            std::lock_guard lock(shared.mutex);
            --shared.running;
        }
        shared.changed.notify_all();
    };

    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    pool.emplace_back(work, &importer);
    for (int k = 1; k < threads; ++k)
        pool.emplace_back(work, nullptr);
    const auto finish = [&] {
        abandoned = true;
        {
            std::lock_guard lock(shared.mutex);
            shared.stop = true;
        }
        for (std::thread& thread : pool)
            thread.join();
    };

    try {
        for (size_t index = 0; index < files.size(); ++index) {
            std::optional<FileResult> result;
            {
                std::unique_lock lock(shared.mutex);
                shared.changed.wait(lock,
                                    [&] { return shared.results[index].has_value() || shared.running == 0; });
                if (!shared.results[index]) break;  // stopped before this file was started
                result = std::move(shared.results[index]);
                shared.results[index].reset();
            }
            if (!done(index, *result)) break;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace pellory

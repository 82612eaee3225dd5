/*
 * Spreads numbered jobs over a pool of threads that is started on first need and kept for later
 * calls. run() publishes a job under the lock and raises the generation; the woken threads and the
 * caller then draw indexes from one atomic counter until it passes count. Each pool thread reports
 * once per generation, and run() returns after the last report, so the caller's job object
 * outlives its use.
 */
#include "tidy/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tidy {

namespace {

// Past four the reading waits on its own share of the work (putting the
// pieces together, the next block of the file) and the machine is shared.
constexpr unsigned MOST_THREADS = 4;

unsigned threads_wanted(unsigned asked) {
    if (asked) return asked;
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the number is unknown; the outer max turns that
    // into 1, while 16 cores give 4.
    return std::max(1u, std::min(MOST_THREADS, cores));
}

}  // namespace

struct Workers::Pool {
    std::mutex lock;
    std::condition_variable wake, finished;
    std::vector<std::thread> threads;
    const std::function<void(size_t)>* job = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    // A thread compares generation with the last one it served, so a wake-up sent before it began
    // to wait is not lost.
    unsigned generation = 0, done = 0;
    bool stop = false;
    std::exception_ptr error;

    void take_jobs() {
        for (size_t k; (k = next.fetch_add(1)) < count;) {
            try {
                (*job)(k);
            } catch (...) {
                std::lock_guard<std::mutex> g(lock);
                // Only the first exception is kept; the loop goes on, so the remaining indexes
                // still run.
                if (!error) error = std::current_exception();
            }
        }
    }

    void serve() {
        unsigned seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> g(lock);
                wake.wait(g, [&] { return stop || generation != seen; });
                if (stop) return;
                seen = generation;
            }
            take_jobs();
            std::lock_guard<std::mutex> g(lock);
            if (++done == threads.size()) finished.notify_one();
        }
    }
};

Workers::Workers(unsigned threads) : threads_(threads_wanted(threads)) {}

Workers::~Workers() {
    if (!pool_) return;
    {
        std::lock_guard<std::mutex> g(pool_->lock);
        // Set under the lock, or a thread between testing the condition and falling asleep would
        // miss the wake-up and join() would hang.
        pool_->stop = true;
    }
    pool_->wake.notify_all();
    for (std::thread& t : pool_->threads) t.join();
}

void Workers::run(size_t count, const std::function<void(size_t)>& job) {
    if (threads_ <= 1 || count <= 1) {
        for (size_t k = 0; k < count; ++k) job(k);
        return;
    }
    if (!pool_) {
        pool_ = std::make_unique<Pool>();
        // Fewer threads than asked is still right, only slower.
        try {
            for (unsigned i = 1; i < threads_; ++i) pool_->threads.emplace_back([p = pool_.get()] { p->serve(); });
        } catch (const std::system_error&) {
        }
        if (pool_->threads.empty()) {
            pool_.reset();
            threads_ = 1;
            for (size_t k = 0; k < count; ++k) job(k);
            return;
        }
    }
    Pool& p = *pool_;
    {
        std::lock_guard<std::mutex> g(p.lock);
        p.job = &job;
        p.count = count;
        p.next = 0;
        p.done = 0;
        p.error = nullptr;
        ++p.generation;
    }
    p.wake.notify_all();
    p.take_jobs();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> g(p.lock);
        // Waiting for every thread, not just every index, keeps a late one from drawing from the
        // counter once the next run() has reset it.
        p.finished.wait(g, [&] { return p.done == p.threads.size(); });
        error = p.error;
        p.job = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace tidy

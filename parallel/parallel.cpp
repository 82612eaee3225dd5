#include "parallel/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif
#ifndef _WIN32
#include <pthread.h>
#include <csignal>
#endif

namespace parallel {

// A call's ranges, which workers join while they last.
struct Beside::Batch {
    const std::function<void(size_t, size_t, size_t)>* work = nullptr;
    std::function<void(size_t, size_t, size_t)> own;  // a Beside's job
    size_t n = 0, step = 0, count = 0;
    std::atomic<size_t> next{0};
    // Under the pool's lock: workers that may still join, those in it now,
    // the first exception thrown.
    size_t helpers = 0, inside = 0;
    std::exception_ptr error;
};

namespace {

using Batch = Beside::Batch;

// Ranges enough that a slow one holds up little on a machine of many CPUs;
// few enough that what each range has of its own (a result, a table) is small.
constexpr size_t MOST_RANGES = 64;

std::atomic<unsigned> most_threads{0};

// taskset and a container's CPU limit count, which hardware_concurrency ignores.
unsigned cpus_allowed() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (unsigned)CPU_COUNT(&set);
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

void split(Batch& b, size_t n, size_t fewest) {
    b.n = n;
    b.count = std::max<size_t>(1, std::min(MOST_RANGES, n / std::max<size_t>(fewest, 1)));
    b.step = (n + b.count - 1) / b.count;
    if (b.step) b.count = (n + b.step - 1) / b.step;
}

struct Pool;
void start_worker(Pool* pool);

struct Pool {
    std::mutex lock;
    std::condition_variable wake, left;
    std::deque<Batch*> open;  // batches workers may still join
    size_t workers = 0;
    bool start_failed = false;

    // Never destroyed: its workers wait on it until the process ends.
    static Pool& get() {
        static Pool* pool = new Pool;
        return *pool;
    }

    void take(Batch& b) {
        for (size_t k; (k = b.next.fetch_add(1)) < b.count;) {
            try {
                (*b.work)(k, k * b.step, std::min(b.n, (k + 1) * b.step));
            } catch (...) {
                std::lock_guard<std::mutex> g(lock);
                if (!b.error) b.error = std::current_exception();
            }
        }
    }

    void serve() {
#ifndef _WIN32
        // SIGINT and SIGTERM go to the threads that make temporaries, which
        // hold them while a temporary is made and named for removal.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        (void)pthread_sigmask(SIG_BLOCK, &stops, nullptr);
#endif
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            wake.wait(g, [&] { return !open.empty(); });
            Batch& b = *open.front();
            b.inside++;
            if (--b.helpers == 0) open.pop_front();
            g.unlock();
            take(b);
            g.lock();
            if (--b.inside == 0) left.notify_all();
        }
    }

    // Lets up to `helpers` workers join b, starting those still missing.
    void open_batch(Batch& b, size_t helpers) {
        std::unique_lock<std::mutex> g(lock);
        while (workers < helpers && !start_failed) {
            try {
                start_worker(this);
                workers++;
            } catch (const std::system_error&) {
                start_failed = true;  // those started do the work, or the caller alone
            }
        }
        b.helpers = std::min(helpers, workers);
        if (b.helpers == 0) return;
        open.push_back(&b);
        g.unlock();
        for (size_t i = 0; i < b.helpers; i++) wake.notify_one();
    }

    // Takes what is left of b, waits for the workers in it, and throws what
    // it threw.
    void finish(Batch& b) {
        take(b);
        std::unique_lock<std::mutex> g(lock);
        auto at = std::find(open.begin(), open.end(), &b);
        if (at != open.end()) open.erase(at);
        left.wait(g, [&] { return b.inside == 0; });
        std::exception_ptr error = b.error;
        g.unlock();
        if (error) std::rethrow_exception(error);
    }
};

// Out of line, so that the start state std::thread leaves with each worker
// has a caller of its own name: a child forked from a process with workers
// holds that state only from their stacks, which it has not, and valgrind's
// suppressions (tests/valgrind.supp) name this function alone.
__attribute__((noinline)) void start_worker(Pool* pool) {
    std::thread([pool] { pool->serve(); }).detach();
}

}  // namespace

void set_most_threads(unsigned n) { most_threads.store(n); }

unsigned thread_count() {
    static const unsigned cpus = cpus_allowed();
    unsigned most = most_threads.load();
    return most ? most : cpus;
}

bool parse_threads(const std::string& text, unsigned* n) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned v = (unsigned)std::stoul(text);
    if (v < 1 || v > 1024) return false;
    *n = v;
    return true;
}

size_t range_count(size_t n, size_t fewest) {
    Batch b;
    split(b, n, fewest);
    return b.count;
}

unsigned threads_for(size_t n, size_t fewest) {
    return (unsigned)std::min<size_t>(thread_count(), range_count(n, fewest));
}

void for_ranges(size_t n, size_t fewest, const std::function<void(size_t, size_t, size_t)>& work,
                unsigned most) {
    Batch b;
    b.work = &work;
    split(b, n, fewest);
    Pool& pool = Pool::get();
    const size_t threads = most ? std::min(threads_for(n, fewest), most) : threads_for(n, fewest);
    if (threads > 1) pool.open_batch(b, threads - 1);
    pool.finish(b);
}

Beside::Beside(size_t n, size_t fewest, std::function<void()> job)
    : job_(std::move(job)), batch_(new Batch) {
    batch_->own = [this](size_t, size_t, size_t) { job_(); };
    batch_->work = &batch_->own;
    split(*batch_, 1, 1);
    if (thread_count() > 1 && n >= std::max<size_t>(fewest, 1)) Pool::get().open_batch(*batch_, 1);
}

Beside::~Beside() {
    try {
        wait();
    } catch (...) {
    }
}

void Beside::wait() {
    if (!batch_) return;
    std::unique_ptr<Batch> batch = std::move(batch_);
    Pool::get().finish(*batch);
}

}  // namespace parallel

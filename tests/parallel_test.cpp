// The tools' thread pool: the ranges, the threads they run on, and what a
// throw in one of them becomes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "parallel/parallel.h"
#include "tests/test_support.h"

namespace {

using testing_support::Threads;
using Ranges = std::vector<std::pair<size_t, size_t>>;

Ranges ranges_of(size_t n, size_t fewest) {
    return parallel::each_range<std::pair<size_t, size_t>>(
        n, fewest, [](size_t begin, size_t end) { return std::make_pair(begin, end); });
}

// Each range's result comes back in order, the ranges meet end to begin from
// 0 up to n, none is empty unless n is, and they are the same ranges for
// every thread count.
TEST(Parallel, RangesCoverAllInOrderWhateverTheThreads) {
    struct Case {
        size_t n, fewest;
    } cases[] = {{0, 1}, {1, 1}, {3, 1}, {9, 1}, {13, 1}, {100, 1}, {65535, 1 << 16},
                 {200000, 1 << 16}, {1 << 20, 1 << 16}, {1000003, 1000}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " by " + std::to_string(c.fewest));
        Ranges alone;
        {
            Threads one(1);
            alone = ranges_of(c.n, c.fewest);
        }
        ASSERT_EQ(alone.size(), parallel::range_count(c.n, c.fewest));
        size_t at = 0;
        for (const auto& [begin, end] : alone) {
            EXPECT_EQ(begin, at);
            EXPECT_TRUE(end > begin || c.n == 0);
            at = end;
        }
        EXPECT_EQ(at, c.n);
        for (unsigned threads : {2u, 3u, 8u}) {
            Threads several(threads);
            EXPECT_EQ(ranges_of(c.n, c.fewest), alone) << threads << " threads";
        }
    }
    // A range holds at least `fewest` items but the last.
    Ranges r = ranges_of(1000003, 1000);
    EXPECT_GT(r.size(), 1u);
    for (size_t k = 0; k + 1 < r.size(); k++) EXPECT_GE(r[k].second - r[k].first, 1000u);
}

// The threads a batch of n items ran on, ranges of at least `fewest`; with
// `wait`, each range waits a little for another to start, so that a pool of
// several really shares it.
std::set<std::thread::id> threads_of_batch(size_t n, size_t fewest, bool wait, unsigned most = 0) {
    std::mutex lock;
    std::set<std::thread::id> seen;
    std::atomic<size_t> started{0};
    parallel::for_ranges(
        n, fewest,
        [&](size_t, size_t, size_t) {
            {
                std::lock_guard<std::mutex> hold(lock);
                seen.insert(std::this_thread::get_id());
            }
            started++;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (wait && started < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            // Long enough that idle workers would join, were they let.
            if (most) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        most);
    return seen;
}

// The thread a job of n items beside the caller ran on.
std::thread::id thread_of_beside(size_t n, size_t fewest) {
    std::thread::id ran_on;
    parallel::Beside job(n, fewest, [&] { ran_on = std::this_thread::get_id(); });
    job.wait();
    return ran_on;
}

// One thread runs everything on the caller; several use the pool's too,
// even on a machine (or under taskset) with fewer CPUs.
TEST(Parallel, OneThreadRunsOnTheCallerAndSeveralShare) {
    {
        Threads one(1);
        EXPECT_EQ(parallel::thread_count(), 1u);
        EXPECT_EQ(threads_of_batch(8, 1, false), std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_EQ(thread_of_beside(1, 1), std::this_thread::get_id());
    }
    Threads four(4);
    EXPECT_EQ(parallel::thread_count(), 4u);
    std::set<std::thread::id> seen = threads_of_batch(8, 1, true);
    EXPECT_GT(seen.size(), 1u);
    EXPECT_LE(seen.size(), 4u);
    // A batch held to two threads gets no more, however many are idle.
    seen = threads_of_batch(8, 1, true, 2);
    EXPECT_EQ(seen.size(), 2u);
}

// Work smaller than a thread's worth stays on the caller whatever the
// threads; more is spread over no more threads than it has ranges for.
TEST(Parallel, SmallWorkStaysOnTheCaller) {
    Threads eight(8);
    struct Case {
        size_t n, fewest;
        unsigned threads;
    } cases[] = {{0, 100, 1}, {199, 100, 1}, {200, 100, 2}, {350, 100, 3},
                 {100000, 100, 8}, {5, 0, 5}, {1 << 20, 1 << 18, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(parallel::threads_for(c.n, c.fewest), c.threads) << c.n << " by " << c.fewest;
    {
        Threads one(1);
        EXPECT_EQ(parallel::threads_for(100000, 100), 1u);
    }

    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_EQ(threads_of_batch(199, 100, false), std::set<std::thread::id>{caller});
    EXPECT_EQ(thread_of_beside(99, 100), caller);
}

// A throw in a range reaches the caller once every range has run; with one
// thread the first range that throws is the one whose exception arrives.
TEST(Parallel, AThrowReachesTheCallerAfterEveryRange) {
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        Threads use(threads);
        std::vector<std::atomic<int>> ran(40);
        std::string caught;
        try {
            parallel::for_ranges(40, 1, [&](size_t k, size_t, size_t) {
                ran[k]++;
                if (k % 7 == 3) throw std::runtime_error("range " + std::to_string(k));
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        for (size_t k = 0; k < ran.size(); k++) EXPECT_EQ(ran[k], 1) << k;
        if (threads == 1)
            EXPECT_EQ(caught, "range 3");
        else
            EXPECT_TRUE(caught == "range 3" || caught == "range 10" || caught == "range 17" ||
                        caught == "range 24" || caught == "range 31" || caught == "range 38")
                << caught;
    }
}

// A job beside the caller ends before wait() returns, throws there, and may
// spread work of its own while the caller spreads other work.
TEST(Parallel, AJobBesideTheCallerEndsAtWaitAndThrowsThere) {
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        Threads use(threads);
        std::atomic<size_t> beside_items{0}, caller_items{0};
        parallel::Beside job(1, 1, [&] {
            parallel::for_ranges(100000, 1000, [&](size_t, size_t begin, size_t end) {
                beside_items += end - begin;
            });
        });
        parallel::for_ranges(50000, 1000, [&](size_t, size_t begin, size_t end) {
            // Work within work does not wait for itself.
            parallel::for_ranges(end - begin, 10, [&](size_t, size_t b, size_t e) { caller_items += e - b; });
        });
        job.wait();
        EXPECT_EQ(beside_items, 100000u);
        EXPECT_EQ(caller_items, 50000u);

        parallel::Beside failing(1, 1, [] { throw std::runtime_error("beside"); });
        EXPECT_THROW(failing.wait(), std::runtime_error);
        failing.wait();  // once only
        // Dropped without a wait: the destructor waits, and keeps the throw.
        std::atomic<bool> done{false};
        { parallel::Beside dropped(1, 1, [&] { done = true; throw std::runtime_error("dropped"); }); }
        EXPECT_TRUE(done);
    }
}

}  // namespace

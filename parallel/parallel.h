// One pool of worker threads for the tools (the host's writers, the tidy
// tool): started the first time work is spread, as many threads as the CPUs
// this process may run on, at most what set_most_threads allows. Work is
// handed out in ranges taken in turn from a counter; the ranges depend on
// the item count alone, so what is made never depends on the threads. A
// thread that cannot start leaves its share to the others, or to the caller.
// Work too small for a thread stays on the caller (threads_for). What the
// threads buy on the 1M grid, on a quiet machine of 15 CPUs against
// --threads 1: a .glb 1.44x faster, tidy 1.83x, --tidy to a .glb 1.77x, an
// .lwo 1.13x (each figure also beside its stage).
#ifndef TAMRELIN_PARALLEL_H
#define TAMRELIN_PARALLEL_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parallel {

// The most threads work is spread over, the caller's included: 0 for as many
// as the CPUs the process may run on, 1 for the calling thread alone.
void set_most_threads(unsigned n);
// How many work is spread over now, the caller's included: at least 1.
unsigned thread_count();
// The tools' --threads N: 1 to 1024 in decimal digits.
bool parse_threads(const std::string& text, unsigned* n);

// 0 up to n cut into this many ranges of at least `fewest` items each (the
// last may have fewer; one range when n is below 2 * fewest).
size_t range_count(size_t n, size_t fewest);
// The threads, the caller's included, that work of n items is spread over
// when each takes at least `fewest`: 1, the calling thread alone, below
// 2 * fewest. The one rule for how much work is worth a thread; each caller
// measures its `fewest`.
unsigned threads_for(size_t n, size_t fewest);
// Calls work(k, begin, end) for each range k, the caller taking ranges too,
// and returns when all have ended; on at most `most` threads, the caller's
// included, when given (ranges that hold their own tables for a few threads).
// When any throws, the others still run and the first exception is thrown
// here.
void for_ranges(size_t n, size_t fewest, const std::function<void(size_t, size_t, size_t)>& work,
                unsigned most = 0);

// What work(begin, end) gives for each range, in the ranges' order.
template <typename T, typename F>
std::vector<T> each_range(size_t n, size_t fewest, F work) {
    std::vector<T> out(range_count(n, fewest));
    for_ranges(n, fewest, [&](size_t k, size_t begin, size_t end) { out[k] = work(begin, end); });
    return out;
}

// One job of n items beside the caller, on a worker that is free, when n is
// at least `fewest` (its caller's measure of a job worth a thread); wait()
// runs it on the calling thread when none has taken it yet, returns once it
// has ended and throws what it threw. The destructor waits too (and drops
// the exception).
class Beside {
public:
    Beside(size_t n, size_t fewest, std::function<void()> job);
    ~Beside();
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    void wait();

    struct Batch;

private:
    std::function<void()> job_;
    std::unique_ptr<Batch> batch_;
};

}  // namespace parallel

#endif

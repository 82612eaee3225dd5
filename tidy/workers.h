// A few threads that share the big loops of one conversion: the reading of
// long runs of numbers and the formatting of the big lists. Every result is
// put together in order by the caller, so the bytes written never depend on
// how many threads there are.
#ifndef TAMRELIN_TIDY_WORKERS_H
#define TAMRELIN_TIDY_WORKERS_H

#include <cstddef>
#include <functional>
#include <memory>

namespace tidy {

class Workers {
public:
    // `threads` in all, the caller's included; 0 picks as many as help here.
    // The threads start with the first run() that has more than one job.
    explicit Workers(unsigned threads = 0);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    unsigned size() const { return threads_; }
    // Runs job(0) ... job(count - 1), spread over the threads, and returns
    // when all have ended; the first exception a job throws is thrown here.
    void run(size_t count, const std::function<void(size_t)>& job);

private:
    struct Pool;
    unsigned threads_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace tidy

#endif

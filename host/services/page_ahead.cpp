#include "host/services/page_ahead.h"

#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace standin {

PageAhead::~PageAhead() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void PageAhead::ask(uintptr_t end, uintptr_t limit, Mark* mark) {
    uintptr_t from = mark->to >= end && mark->to <= limit ? mark->to : end;
    uintptr_t to = limit - end > ASK_AHEAD ? end + ASK_AHEAD : limit;
    mark->to = to;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (to - from < LEAST) return;
    static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    from &= ~(page - 1);
    to = (to + page - 1) & ~(page - 1);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&PageAhead::run, this);
            } catch (const std::system_error&) {
                return;  // the writes fault the pages in themselves
            }
        }
        asked_.emplace_back(from, to);
    }
    wake_.notify_one();
#else
    (void)from;
#endif
}

void PageAhead::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return stop_ || !asked_.empty(); });
        if (stop_) return;
        std::pair<uintptr_t, uintptr_t> range = asked_.front();
        asked_.pop_front();
        hold.unlock();
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        // Only faults the pages in; what the list holds is not touched, and a
        // block freed meanwhile is at worst given pages it never uses.
        madvise((void*)range.first, range.second - range.first, MADV_POPULATE_WRITE);
#else
        (void)range;
#endif
        hold.lock();
    }
}

}  // namespace standin

// Fresh pages for the edit's growing lists, faulted in on a thread of their
// own a few megabytes ahead of the writes. On a virtual machine a fresh page
// costs a couple of microseconds, and a million-point import writes some
// thirty thousand of them on the thread that runs the module. Internal to host/.
#ifndef TAMRELIN_HOST_PAGE_AHEAD_H
#define TAMRELIN_HOST_PAGE_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

class PageAhead {
public:
    // How far one list has been asked for; null before the first ask.
    struct Mark {
        uintptr_t to = 0;
    };

    PageAhead() = default;
    PageAhead(const PageAhead&) = delete;
    PageAhead& operator=(const PageAhead&) = delete;
    ~PageAhead();  // drops what is still asked for; waits for the range in hand

    // Called as a list grows: asks for the pages up to a few megabytes past
    // its end, within its capacity, when what was asked for runs short. A
    // list moved to a new block is seen by its end lying outside the mark.
    template <typename T>
    void follow(const std::vector<T>& list, Mark* mark) {
        uintptr_t end = (uintptr_t)(list.data() + list.size());
        uintptr_t limit = (uintptr_t)(list.data() + list.capacity());
        if (mark->to >= end && mark->to <= limit && (mark->to == limit || mark->to - end >= KEEP_AHEAD))
            return;
        ask(end, limit, mark);
    }

    static constexpr uintptr_t KEEP_AHEAD = 2u << 20;  // asked again below this
    static constexpr uintptr_t ASK_AHEAD = 4u << 20;   // how far past the end an ask goes
    static constexpr uintptr_t LEAST = 256u << 10;     // smaller asks are left to the writes

private:
    void ask(uintptr_t end, uintptr_t limit, Mark* mark);
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<uintptr_t, uintptr_t>> asked_;  // page-aligned ranges
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace standin

#endif

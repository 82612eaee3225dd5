// The temporaries a run has made, removed when SIGINT or SIGTERM stops it.
// A signal handler may only touch what is ready and call what is safe in a
// handler: a fixed table of paths, claimed and let go through atomics, and
// unlink and rmdir.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "files/files.h"

#ifndef _WIN32
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

namespace tool_files {

namespace {

enum State : int { FREE, FILLING, FILE_READY, FOLDER_READY, REMOVING };

struct Slot {
    std::atomic<int> state{FREE};
    char path[4096];
};

// More than a run ever has at once: its outputs' temporaries, a tidy
// folder and what is in it.
Slot slots[64];

#ifndef _WIN32
// Threads inside a SignalsHeld now: a worker may be making a temporary while
// the thread that takes the signal runs the handler.
std::atomic<int> holding{0};

void remove_one(Slot& slot, int ready) {
    int expected = ready;
    if (!slot.state.compare_exchange_strong(expected, REMOVING)) return;
    if (ready == FILE_READY)
        (void)unlink(slot.path);
    else
        (void)rmdir(slot.path);
}

extern "C" void on_stop(int sig) {
    int saved = errno;
    // Temporaries half made on other threads are named first; a thread stuck
    // in its open is waited for a second at most.
    for (int i = 0; i < 1000 && holding.load() > 0; i++) {
        struct timespec ms = {0, 1000000};
        (void)nanosleep(&ms, nullptr);
    }
    // Files first: a folder goes only once it is empty.
    for (Slot& slot : slots) remove_one(slot, FILE_READY);
    for (int i = (int)(sizeof slots / sizeof slots[0]) - 1; i >= 0; i--) remove_one(slots[i], FOLDER_READY);
    errno = saved;
    // The handler was reset as it ran: the signal, raised again, ends the
    // run as it would have ended it, once the handler returns.
    raise(sig);
}
#endif

}  // namespace

void remove_temporaries_on_signals() {
#ifndef _WIN32
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction now, before;
        if (sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;  // nohup, &
        memset(&now, 0, sizeof now);
        now.sa_handler = on_stop;
        sigemptyset(&now.sa_mask);
        sigaddset(&now.sa_mask, SIGINT);
        sigaddset(&now.sa_mask, SIGTERM);
        now.sa_flags = SA_RESETHAND;
        (void)sigaction(sig, &now, nullptr);
    }
#endif
}

SignalsHeld::SignalsHeld() {
#ifndef _WIN32
    static_assert(sizeof(sigset_t) <= sizeof before_, "a signal mask fits");
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    (void)pthread_sigmask(SIG_BLOCK, &stops, reinterpret_cast<sigset_t*>(before_));
    holding++;
#endif
}

SignalsHeld::~SignalsHeld() {
#ifndef _WIN32
    holding--;
    (void)pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(before_), nullptr);
#endif
}

Temporary::Temporary(const std::string& path, Kind kind) {
    if (path.size() >= sizeof slots[0].path) return;  // not removed on a signal; every other way out still does
    for (int i = 0; i < (int)(sizeof slots / sizeof slots[0]); i++) {
        int expected = FREE;
        if (!slots[i].state.compare_exchange_strong(expected, FILLING)) continue;
        memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(kind == Kind::Folder ? FOLDER_READY : FILE_READY);
        slot_ = i;
        return;
    }
}

Temporary::~Temporary() {
    if (slot_ < 0) return;
    // Unless a handler is removing it now, as the run ends.
    int expected = slots[slot_].state.load();
    if (expected == FILE_READY || expected == FOLDER_READY)
        slots[slot_].state.compare_exchange_strong(expected, FREE);
}

}  // namespace tool_files

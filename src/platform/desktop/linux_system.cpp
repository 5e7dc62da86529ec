// The front end's POSIX side: stop signals and the heap's top pad.
#include <malloc.h>

#include <csignal>

#include "game/seam.h"
#include "platform/system.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) { stop_signal = sig; }

}  // namespace

void system_prepare_process()
{
    // The driver frees and refaults large buffers every frame when glibc
    // trims the heap top; keep a generous pad instead.
    mallopt(M_TOP_PAD, 64 << 20);
}

// Allegro's own handlers crash on Ctrl-C; ours ask the main loop to end.
void system_catch_stop_requests()
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int sys_stop_signal() { return stop_signal; }

// A terminal, a redirection or the desktop session's log always has what the
// game writes.
void system_show_unseen(const std::string&, bool) {}

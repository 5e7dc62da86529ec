// The front end's Windows side: output to the console the game was started
// from, and the console's stop requests.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "game/seam.h"
#include "platform/system.h"

namespace {

std::atomic<int> stop_signal{0};

bool has_standard_output()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

// Runs on a thread of its own that the system starts for each event. The
// events map to the signals that stop the game on Linux, so the exit status
// is the same: 130 for Ctrl-C and Ctrl-Break, 143 for closing the console.
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        stop_signal = SIGINT;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stop_signal = SIGTERM;
        // The system ends the process as soon as this returns; wait instead,
        // so the main loop can leave the graphics mode and return. The
        // process's exit ends this thread.
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void system_prepare_process()
{
    // The game is a window program, so a double-click opens no console
    // beside it. Output redirected to a file or pipe is already in place;
    // started from a console, it writes its start-up line there.
    if (has_standard_output())
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
}

void system_catch_stop_requests()
{
    static bool installed = false;
    if (!installed)
        installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

int sys_stop_signal() { return stop_signal; }

// The front end's Windows side: output to the console the game was started
// from, or else in message boxes, and the console's stop requests.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "game/seam.h"
#include "platform/system.h"

namespace {

std::atomic<int> stop_signal{0};

// Whether standard output and error reach a console or a file or pipe.
bool output_seen = false;
bool error_seen = false;

bool reaches_somewhere(DWORD stream)
{
    const HANDLE handle = GetStdHandle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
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
    // started from a console, it writes there what is not redirected.
    output_seen = reaches_somewhere(STD_OUTPUT_HANDLE);
    error_seen = reaches_somewhere(STD_ERROR_HANDLE);
    if ((output_seen && error_seen) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!output_seen)
        std::freopen("CONOUT$", "w", stdout);
    if (!error_seen)
        std::freopen("CONOUT$", "w", stderr);
    output_seen = error_seen = true;
}

void system_catch_stop_requests()
{
    static bool installed = false;
    if (!installed)
        installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

int sys_stop_signal() { return stop_signal; }

void system_show_unseen(const std::string& text, bool error)
{
    if (error ? error_seen : output_seen)
        return;
    MessageBoxA(nullptr, text.c_str(), "bitrot", MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

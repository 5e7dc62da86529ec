// start_and_wait.exe PROGRAM [ARGUMENTS...]: starts PROGRAM with the rest of
// its own command line, as it stands, and its own standard handles, waits for
// it, and ends with its exit code.
//
// Wine gives a program's Unix process one second after its last thread has
// ended and then kills it. On a loaded machine the game's teardown (its
// rasteriser's threads, X, ALSA) can take longer, and a game that ended well
// is seen to die of SIGKILL. This parent has nothing to tear down, so the
// tests learn from it the code the game itself ended with.
#include <windows.h>

#include <string>

namespace {

// The command line after its first word: Windows quotes that word, the
// program's own name, when it holds a space, and never escapes inside it.
const wchar_t* after_own_name(const wchar_t* line)
{
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"')
            ++line;
        if (*line == L'"')
            ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

// A standard handle the child can be given: inheritable, or none at all.
HANDLE inheritable(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

void say(const char* text)
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE)
        WriteFile(error, text, static_cast<DWORD>(lstrlenA(text)), &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    std::wstring child = after_own_name(GetCommandLineW());
    if (child.empty()) {
        say("usage: start_and_wait.exe PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, child.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        say("start_and_wait.exe: cannot start the program\n");
        return 127;
    }
    CloseHandle(process.hThread);
    DWORD code = 127;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &code))
        say("start_and_wait.exe: cannot learn how the program ended\n");
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

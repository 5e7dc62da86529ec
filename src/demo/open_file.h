// Opening a named file for reading without waiting on it: an ordinary open of
// a pipe with no writer waits for ever. Each system's way is a file of its
// own in platform/ (posix_open.cpp, windows_open.cpp), which the build puts
// into this library.
#pragma once

#include <string>

namespace demo {

// A descriptor for reading `path` (UTF-8), or -1 with errno saying why.
int open_for_reading(const std::string& path);

}  // namespace demo

// Windows: no pipe stands in its file system, so an open never waits; the
// file is read as bytes, not text.
#include <fcntl.h>
#include <io.h>

#include "demo/open_file.h"

namespace demo {

int open_for_reading(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY); }

}  // namespace demo

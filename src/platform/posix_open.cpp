// Linux and the page: a pipe opened without O_NONBLOCK waits for a writer.
#include <fcntl.h>

#include "demo/open_file.h"

namespace demo {

int open_for_reading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

}  // namespace demo

#include "executable_path.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace jxo::platform {

std::string executablePath()
{
    // readlink does not say whether it truncated: grow until the answer fits with room to spare.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() >= (1u << 20)) {
            errno = ENAMETOOLONG;
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace jxo::platform

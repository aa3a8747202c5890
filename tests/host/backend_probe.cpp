// Initialises the bridge driver once from the package this program runs in (inline, no presentation)
// and prints "ok active=<0|1>" or "error: <message>", then whether a bridge image is still mapped
// after shutdown: "mapped=<count>".
#include "host/driver/jxo_gs_backend.h"

#include <cstdio>
#include <cstring>
#include <link.h>
#include <string>

namespace {

int countBridgeImages(dl_phdr_info* info, std::size_t, void* data)
{
    const char* name = info->dlpi_name;
    const char* suffix = "/libjxo-wexlo-gs-bridge.dylib";
    const std::size_t n = std::strlen(name), m = std::strlen(suffix);
    if (n >= m && std::strcmp(name + n - m, suffix) == 0)
        ++*static_cast<int*>(data);
    return 0;
}

} // namespace

int main()
{
    int status = 0;
    {
        jxo::gsbackend::Backend backend;
        jxo::gsbackend::InitializeOptions options;
        options.width = 640;
        options.height = 448;
        options.rendererKind = 2;
        std::string error;
        if (backend.initialize(options, &error)) {
            std::printf("ok active=%d\n", backend.active() ? 1 : 0);
        } else {
            std::printf("error: %s\n", error.c_str());
            status = 2;
        }
        backend.shutdown();
    }
    int mapped = 0;
    dl_iterate_phdr(&countBridgeImages, &mapped);
    std::printf("mapped=%d\n", mapped);
    return status;
}

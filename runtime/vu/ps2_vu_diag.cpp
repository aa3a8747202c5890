#include "runtime/vu/ps2_vu_diag.h"

#include "runtime/ps2_env.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jxo::vu::diag {

const CaptureSettings& captureSettings()
{
    static const CaptureSettings s = [] {
        CaptureSettings v{};
        v.folder = jxo::env::nonEmptyOrNull("JXO_VU_PROG_CAPTURE");
        v.every = kDefaultCaptureEvery;
        if (const char* every = jxo::env::nonEmptyOrNull("JXO_VU_PROG_CAPTURE_EVERY")) {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(every, &end, 10);
            if (errno == 0 && end != every && *end == '\0' && n > 0 && n <= 0x7FFFFFFF)
                v.every = static_cast<unsigned int>(n);
        }
        return v;
    }();
    return s;
}

} // namespace jxo::vu::diag

void vuProgCapture(const VU1State& state, const unsigned char* code, unsigned int codeSize, const unsigned char* data,
                   unsigned int dataSize, unsigned int startPc, unsigned int itop, unsigned int top)
{
    const jxo::vu::diag::CaptureSettings& settings = jxo::vu::diag::captureSettings();
    if (settings.folder == nullptr)
        return;
    // VU work runs on one thread at a time.
    static unsigned long long calls = 0;
    static unsigned int captures = 0;
    ++calls;
    if (calls % settings.every != 0 || captures >= jxo::vu::diag::kMaxCaptures)
        return;
    char name[4096];
    std::snprintf(name, sizeof(name), "%s/%05u-%04x.vucap", settings.folder, captures, startPc);
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr)
        return;
    const std::uint32_t head[4] = {0x50564343u /* "CCVP" */, startPc, itop, top};
    std::fwrite(head, 1, sizeof(head), f);
    std::fwrite(&state, 1, sizeof(state), f);
    if (code != nullptr)
        std::fwrite(code, 1, codeSize, f);
    if (data != nullptr)
        std::fwrite(data, 1, dataSize, f);
    std::fclose(f);
    ++captures;
}

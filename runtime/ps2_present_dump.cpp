// Explicit present capture: the tick list, the capture through the bridge after a field transition,
// and the PPM writer.
#include "ps2_present_dump.h"
#include "ps2_runtime.h"
#include "host/driver/jxo_gs_backend.h"

#include "runtime/switches/ps2_env.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace jxo::present_dump {

// Splits at commas and trims white space, so "10, 20,10" yields 10 and 20. An entry that
// wholeDecimal refuses is skipped without a message, and null text gives an empty set.
std::set<std::uint64_t> parseRequestedTicks(const char* text)
{
    std::set<std::uint64_t> ticks;
    if (!text)
        return ticks;
    std::string_view rest(text);
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma the length is npos, and substr then takes all that remains as the last
        // entry.
        std::string_view entry = rest.substr(0, comma);
        // isspace is undefined for negative values, hence the cast to unsigned char.
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front())))
            entry.remove_prefix(1);
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back())))
            entry.remove_suffix(1);
        std::uint64_t value = 0;
        if (jxo::env::wholeDecimal(entry.data(), entry.data() + entry.size(), value))
            ticks.insert(value);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return ticks;
}

std::string capturePath(const char* folder, std::uint64_t tag, std::uint64_t field, std::uint64_t present)
{
    char path[512];
    const int n =
        std::snprintf(path, sizeof(path), "%s/t%llu-f%llu-p%llu.ppm", folder, static_cast<unsigned long long>(tag),
                      static_cast<unsigned long long>(field), static_cast<unsigned long long>(present));
    // snprintf returns the length it needed, not what it stored. 511 characters and the terminator
    // just fill the buffer; anything longer was cut, and is refused rather than written under a
    // wrong name.
    if (n < 0 || n > 511)
        throw std::runtime_error("explicit direct capture path is too long");
    return path;
}

// Expects tightly packed rows of 4 bytes per pixel, width x height x 4 in all. After a failure the
// partly written file stays on disk.
PpmWrite writePpm(const std::string& path, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return PpmWrite::CannotOpen;
    bool ok = std::fprintf(file, "P6\n%u %u\n255\n", width, height) > 0;
    // Widened before multiplying, so a large image does not overflow 32 bits.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // PPM has no alpha, so 3 bytes are written out of each 4: pixel 2 comes from bytes 8 to 10.
    // The first failed write ends the loop.
    for (std::size_t i = 0; ok && i < pixels; ++i)
        ok = std::fwrite(rgba + i * 4, 1, 3, file) == 3;
    // fclose stands first so that the file is closed even after an earlier error; its result
    // counts too, since buffered data may fail to reach the disk only then.
    ok = (std::fclose(file) == 0) && ok;
    return ok ? PpmWrite::Written : PpmWrite::Incomplete;
}

} // namespace jxo::present_dump

void PS2Runtime::captureDirectPresentationIfRequested(std::uint64_t field)
{
    using namespace jxo::present_dump;
    // Field transitions are serial (on the guest thread inline, on the owner thread in owner-stream
    // modes), so the two sets need no lock.
    static const char* const folder = jxo::env::nonEmptyOrNull("JXO_PRESENT_DUMP");
    // Both settings are read at the first call and kept for the life of the process.
    static const std::set<std::uint64_t> requested = parseRequestedTicks(jxo::env::text("JXO_PRESENT_DUMP_TICKS"));
    static std::set<std::uint64_t> captured;
    // Nearly every field leaves here, before the bridge is asked for anything.
    if (!folder || requested.empty() || !requested.count(field) || captured.count(field))
        return;

    jxo::gsbackend::PresentationStats stats;
    std::string error;
    if (!gsBackend.presentationStats(stats, &error))
        throw std::runtime_error("direct capture stats failed: " + error);
    // With no direct present yet there is no picture to capture, so the request fails loudly
    // instead of being skipped.
    if (stats.directGpu == 0)
        throw std::runtime_error("explicit direct capture requested at field " + std::to_string(field)
                                 + " before any direct GPU present");

    jxo::gsbackend::CaptureTag tag;
    // The field number serves as the tag as well, and the present count so far identifies the
    // picture wanted.
    tag.tag = field;
    tag.field = field;
    tag.present = stats.directGpu;
    jxo::gsbackend::CaptureResult result;
    if (!gsBackend.capture(tag, result, &error))
        throw std::runtime_error("explicit direct presentation capture failed: " + error);

    // The name is built from what the bridge reports back, not from the request, so it describes
    // the picture actually delivered.
    const std::string path = capturePath(folder, result.tag, result.field, result.present);
    switch (writePpm(path, result.width, result.height, result.pixels.data())) {
    case PpmWrite::CannotOpen: throw std::runtime_error("cannot write explicit direct capture: " + path);
    case PpmWrite::Incomplete: throw std::runtime_error("cannot write complete explicit direct capture: " + path);
    case PpmWrite::Written: break;
    }
    // Marked only once the file is complete; a field whose capture threw is not recorded as done.
    captured.insert(field);
    std::fprintf(stderr,
                 "[m1-capture] guest-tick=%llu field=%llu present=%llu sequence=%llu size=%ux%u renderer=WEXLO-%s-GS "
                 "backend=Metal presentation=direct-GPU\n",
                 static_cast<unsigned long long>(result.tag), static_cast<unsigned long long>(result.field),
                 static_cast<unsigned long long>(result.present), static_cast<unsigned long long>(result.frameSequence),
                 result.width, result.height,
                 jxo::gsbackend::activeRendererKind() == JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE ? "software"
                                                                                               : "hardware");
}

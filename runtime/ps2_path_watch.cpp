// The path watch's tracer. Until the watch itself is built, it has nothing to record.
#include "ps2_path_watch.h"

void ps2TraceGuestWriteArmed(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint64_t, std::uint64_t, const char*, R5900Context*) {}

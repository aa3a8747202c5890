// Unpack-ahead: after a disc read that brought in a packed stream, the whole stream is decoded on a
// worker thread, so that the game's unpack call later only has to check and commit the result.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

class PS2Runtime;

namespace jxo::patches {

inline constexpr std::uint32_t kCdReadEntry = 0x2C7780;
inline constexpr std::size_t kUnpackAheadQueueLimit = 4;

// One stream decoded ahead. The decode task owns a share of the job, so a job dropped from the queue
// while its task runs lives until the task has finished.
struct JxoUnpackJob {
    std::uint32_t sourceAddress = 0;
    std::uint32_t length = 0; // the header, the packed bytes and 16 bytes after them
    std::uint8_t header[10] = {};
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    // Written by the task, read only after `finished` is ready.
    std::uint32_t consumed = 0;
    std::uint32_t produced = 0;
    std::uint32_t lastGroupStart = 0;
    bool reachedGroupEnd = false;
    std::int64_t maxLead = INT64_MIN;
    bool done = false;
    std::shared_future<void> finished;
};

// The decode of a whole stream held in `job.input` into `job.output`, as the task runs it.
void jxoUnpackJobDecode(JxoUnpackJob& job);

void patch_0x2c7780_unpack_ahead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The finished job for the first call of the stream at a0 when it is exactly what the game's routine
// would produce in that call, else null. `hostA0` is the host pointer of a0, with `expectedLength`
// bytes behind it.
std::shared_ptr<JxoUnpackJob> jxoUnpackAheadTake(std::uint32_t a0, std::uint32_t expectedLength, std::uint32_t output,
                                                 std::uint32_t limit, std::uint32_t flagBytes,
                                                 const std::uint8_t* hostA0);

// The queue, newest at the back.
std::size_t unpackAheadQueued();
// Waits until every decode task started so far has ended (a bounded wait, for tests and benchmarks).
bool unpackAheadDrain(std::uint64_t timeoutMs);
// Drops every queued job and the held one.
void unpackAheadReset();

// Whether the registration asks for the hook (the fast unpack is on, JXO_KV4_FAST_UNPACK_AHEAD not 0).
void setUnpackAheadWanted(bool wanted);
// Registers the hook over whatever is at 0x2C7780, once, when it is wanted. The binding of the disc
// read is the SDK binding's last step, so the registration calls this again after it.
void registerUnpackAhead(PS2Runtime* runtime);

} // namespace jxo::patches

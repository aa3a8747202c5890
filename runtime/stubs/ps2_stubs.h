// The host routines that stand in for the game's SDK and C-library routines, and the guest memory
// access that they and the kernel services share. Every routine has the form of a translated
// function: arguments in a0..a3 and t0..t3, the result in v0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class PS2Runtime;
struct R5900Context;

// The host pointer of one guest byte, or null: the scratchpad windows (0x70000000 and 0xF0000000,
// 16 KiB) reach the scratchpad (null while it has no host buffer), any other address with bit 30 set
// reaches RDRAM offset 0, the rest RDRAM at (address & 0x01FFFFFF). Null when rdram is null.
std::uint8_t* getMemPtr(std::uint8_t* rdram, std::uint32_t address);

// The host pointer of the guest range [address, address + length) when the whole range lies in the
// one region (RDRAM or the scratchpad) that its first byte reaches, else null. A record or buffer that
// does not fit is treated as an address that does not translate.
std::uint8_t* getMemRange(std::uint8_t* rdram, std::uint32_t address, std::uint64_t length);

// The NUL-terminated guest string at `address`, at most `limit` characters; address 0 gives "". Bytes
// that do not translate come from guest memory's byte reads when a runtime is given.
std::string readPs2CStringBounded(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address,
                                  std::uint32_t limit = 1024);

// A path as a log line shows it: whole up to kLogPathLimit characters, else its first kLogPathLimit
// characters and "...". A guest path read to its NUL can run to the end of its memory region (tens of
// MiB), and so can the host path made from it.
inline constexpr std::size_t kLogPathLimit = 1024;
std::string boundedForLog(const std::string& path);

// The number of bytes from the translation of `address` to the end of its host buffer (RDRAM or the
// scratchpad); 0 when the address does not translate. An address with bit 30 set outside the
// scratchpad windows reaches RDRAM offset 0 and has the whole of RDRAM as its room.
std::uint32_t guestRoom(std::uint8_t* rdram, std::uint32_t address);

// The little-endian word at `address` (any alignment). A word that would leave its host buffer is
// assembled byte by byte, each byte translated on its own; a byte that does not translate comes from
// guest memory's byte reads when a runtime is given. False, with `word` untouched, when a byte cannot
// be read.
bool tryReadWordFromGuest(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint32_t& word);

// Copies `length` host bytes to guest memory from `address` on: directly while every byte translates,
// else the whole range again through guest memory's byte writes (needs a runtime). A null source or a
// zero length succeeds at once; a range past guest address 0xFFFFFFFF fails (bytes written before a
// failure stay written).
bool writeGuestBytes(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, const void* bytes,
                     std::uint32_t length);

// The RDRAM offset of a host pointer; 0 with a warning line on standard error when the pointer is not
// inside RDRAM (a scratchpad pointer included).
std::uint32_t hostPtrToPs2Addr(const std::uint8_t* rdram, const void* hostPointer);

namespace ps2_stubs {

// The sound libraries' state (guarded by g_audio_stub_mutex): the last transfer value that
// sceSdRemote recorded (24 bits). The start of every run zeroes it.
struct AudioStubState {
    std::uint32_t lastTransferValue = 0;
};
extern std::mutex g_audio_stub_mutex;
extern AudioStubState g_audio_stub_state;

// The save screens' file-selection cursor (-1 to 15 once set).
extern int g_cvMcFileCursor;

// Every routine that an SDK name resolves to, each named after its SDK routine.
#define PS2_STUB(name) void name(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
#include "runtime/stubs/ps2_stubs_routines.inc"
#undef PS2_STUB

// The unimplemented-routine reporter: for the first eight calls of a name, two lines on standard error
// and std::runtime_error "Unimplemented PS2 stub called: <name>"; the ninth call prints that further
// calls are suppressed; from the ninth on, v0 = -1 and a normal return. A null name is "unknown".
void TODO_NAMED(const char* name, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

} // namespace ps2_stubs

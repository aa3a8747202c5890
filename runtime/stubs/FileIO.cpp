// The SDK's file-I/O routines and the C runtime's descriptor calls: each passes its registers to the
// kernel's file-descriptor operations; stat, fstat and sceIoctl answer on their own.
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_r5900_context.h"
#include "runtime/syscalls/ps2_file_io.h"

#include <cstring>

namespace ps2_stubs {
namespace {

// Register 2 carries the return value. The sign extension makes -1 fill all 64 low bits, so guest
// code that tests the full register still sees a negative number.
void setResult(R5900Context* ctx, std::int32_t value)
{
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}

constexpr std::uint32_t kStatRecordBytes = 128;

// The whole status record is zero: no size, mode or time is reported.
void zeroStatRecord(std::uint8_t* rdram, R5900Context* ctx)
{
    // The record's address is the second argument for both stat and fstat. The first, a path or a
    // descriptor, is not looked at, so the result is 0 even for a file that does not exist. The
    // whole 128 bytes must translate, or nothing is written and the result is -1.
    std::uint8_t* record = getMemRange(rdram, static_cast<std::uint32_t>(ctx->gpr[5].low), kStatRecordBytes);
    if (!record) {
        setResult(ctx, -1);
        return;
    }
    std::memset(record, 0, kStatRecordBytes);
    setResult(ctx, 0);
}

} // namespace

// The wrappers touch no register themselves, so arguments and result pass straight between the
// guest and the kernel operation. The sce name and the plain C name lead to the same one, which
// lets a descriptor opened through either be used through both.
void sceOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    ps2_syscalls::fioOpen(rdram, ctx, runtime);
}
void open(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioOpen(rdram, ctx, runtime); }
void sceClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    ps2_syscalls::fioClose(rdram, ctx, runtime);
}
void close(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioClose(rdram, ctx, runtime); }
void sceRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    ps2_syscalls::fioRead(rdram, ctx, runtime);
}
void read(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioRead(rdram, ctx, runtime); }
void sceWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    ps2_syscalls::fioWrite(rdram, ctx, runtime);
}
void write(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioWrite(rdram, ctx, runtime); }
void sceLseek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    ps2_syscalls::fioLseek(rdram, ctx, runtime);
}
void lseek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioLseek(rdram, ctx, runtime); }

void stat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { zeroStatRecord(rdram, ctx); }
void fstat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { zeroStatRecord(rdram, ctx); }

// The descriptor in register 4 is not read. Request 1 clears the word its argument points to;
// other requests succeed without any effect.
void sceIoctl(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t request = static_cast<std::uint32_t>(ctx->gpr[5].low);
    const std::uint32_t argument = static_cast<std::uint32_t>(ctx->gpr[6].low);
    // A null argument to request 1 skips the write and still returns 0, while a non-null one that
    // does not translate returns -1.
    if (request == 1 && argument != 0) {
        std::uint8_t* word = getMemRange(rdram, argument, 4);
        if (!word) {
            setResult(ctx, -1);
            return;
        }
        std::memset(word, 0, 4);
    }
    setResult(ctx, 0);
}

// Init and reset just report success; neither closes an open descriptor.
void sceFsInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceFsReset(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

} // namespace ps2_stubs

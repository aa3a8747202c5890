// SIF RPC: the client, server and queue tables with their guest records, the call with its argument
// forms, services, guest server and end functions and default answers, and the lease that orders RPC
// operations of several guest threads on guest time.
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "sound/kspu2_glue.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace quorel::kernel_kit;
using namespace ps2_kernel;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Syscall numbers that the tests hand to kernel(); the cleanup loops pass one more, 33, as a plain
// literal.
constexpr std::int32_t kStartThread = 34, kChangePriority = 41, kRotate = 43, kCreateSema = 64, kSignalSema = 66,
                       kWaitSema = 68;

// The addresses are spaced wider than the records they hold: 40-byte clients lie 0x40 apart,
// 68-byte servers 0x80 and 24-byte queues 0x40. A record that grows past its spacing would run
// into its neighbour and upset the word-by-word checks.
constexpr std::uint32_t kStack = 0x000C0000;
constexpr std::uint32_t kClient = 0x000D0000;
constexpr std::uint32_t kClient2 = 0x000D0040;
constexpr std::uint32_t kServer = 0x000D1000;
constexpr std::uint32_t kServer2 = 0x000D1080;
constexpr std::uint32_t kServer3 = 0x000D1100;
constexpr std::uint32_t kQueue = 0x000D2000;
constexpr std::uint32_t kQueue2 = 0x000D2040;
constexpr std::uint32_t kQueue3 = 0x000D2080;
constexpr std::uint32_t kServerBuffer = 0x000E0000;
constexpr std::uint32_t kSend = 0x000E1000;
constexpr std::uint32_t kReceive = 0x000E2000;
constexpr std::uint32_t kSemaRecord = 0x000E3000;

// Guest functions of these tests.
constexpr std::uint32_t kServerFunction = 0x00230000;
// The address 0x10000 above this one, 0x00241000, has to stay unregistered, because one test
// passes it to exercise the fallback to this function.
constexpr std::uint32_t kEndFunction = 0x00231000;

// What the server function does, by RPC number.
enum : std::uint32_t {
    kFnBlock = 1,   // waits on s_blockSema, then returns 0
    kFnAnswer = 2,  // writes buffer[i] + 1 at buffer + 0x100 and returns that address
    kFnZero = 3,    // returns 0
    kFnReenter = 4, // calls SifCallRpc on s_reenterClient
    kFnNoReturn = 5 // continues at pc 0
};

// Set before the threads that wait on it are started; serverFunction and the lease scripts read it
// when they run, so a new round can simply store a new id here.
std::int32_t s_blockSema = 0;
std::uint32_t s_reenterClient = 0;
std::int32_t s_reenterResult = 0;
std::vector<std::uint32_t> s_serverCalls; // fno of each server function run
std::vector<std::uint32_t> s_endCalls;    // a0 of each end function run

// Ends a guest function the way a jump to the return address does: the result goes to v0 (register
// 2) and pc takes ra (register 31). A host function that left pc alone would not have returned
// from the guest's point of view.
void returnTo(R5900Context* ctx, std::uint32_t v0)
{
    ctx->gpr[2].low = v0;
    ctx->gpr[2].high = 0;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// Takes its arguments as the RPC layer passes them: a0 is the RPC number, a1 the buffer, a2 the
// size. The number is recorded before the switch, so a run that blocks or never returns is still
// counted.
void serverFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const auto fno = static_cast<std::uint32_t>(ctx->gpr[4].low);
    const auto buffer = static_cast<std::uint32_t>(ctx->gpr[5].low);
    const auto size = static_cast<std::uint32_t>(ctx->gpr[6].low);
    s_serverCalls.push_back(fno);
    switch (fno) {
    case kFnBlock:
        // The guest thread stops inside this call until the semaphore is signalled, so the RPC
        // stays in progress and the client can be observed as busy from another thread.
        kernel(rdram, ctx, runtime, kWaitSema, static_cast<std::uint32_t>(s_blockSema));
        returnTo(ctx, 0);
        return;
    case kFnAnswer:
        // The answer is written 0x100 bytes past the input, so the input stays readable for the
        // test; this holds for sizes up to 0x100. A byte 0x10 becomes 0x11, and 0xFF would wrap to
        // 0.
        for (std::uint32_t i = 0; i < size; ++i)
            rdram[buffer + 0x100 + i] = static_cast<std::uint8_t>(rdram[buffer + i] + 1);
        returnTo(ctx, buffer + 0x100);
        return;
    case kFnReenter: {
        // The nested call works on a copy of the registers, so its arguments and result do not
        // overwrite the ra that returnTo needs for the outer call. Registers 6 to 11 are zeroed in
        // the copy, which gives mode 0, no buffers, no sizes and no end function.
        R5900Context inner = *ctx;
        inner.gpr[4].low = s_reenterClient;
        inner.gpr[5].low = 7;
        for (int r = 6; r <= 11; ++r)
            inner.gpr[r].low = 0;
        ps2_syscalls::SifCallRpc(rdram, &inner, runtime);
        // Kept outside the guest registers because the outer call returns 0 here whatever happened
        // to the nested one.
        s_reenterResult = static_cast<std::int32_t>(inner.gpr[2].low);
        returnTo(ctx, 0);
        return;
    }
    case kFnNoReturn: ctx->pc = 0; return;
    // Also serves kFnZero, and any number without a case of its own, such as the 7 used by the
    // nested call.
    default: returnTo(ctx, 0);
    }
}

void endFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    s_endCalls.push_back(static_cast<std::uint32_t>(ctx->gpr[4].low));
    returnTo(ctx, 0);
}

// Puts the process-wide RPC state back to its start values. It runs before and after each test,
// since these globals outlive the runtime object, and tests compare exact ids and placeholder
// addresses that depend on the counters.
void resetRpc()
{
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_rpc_clients.clear();
        g_rpc_servers.clear();
        g_rpc_next_id = 1;
        g_rpc_placeholder_count = 0;
        g_rpc_queue_head = 0;
        g_rpc_initialized = false;
        g_soundDriverCompatLayout = PS2SoundDriverCompatLayout{};
    }
    ps2_syscalls::clearDtxCompatLayout();
    // The hook is a global function pointer; left in place, the one installed by the sound test
    // would answer calls made by later tests.
    g_gate8AudioHooksV1.onSifCallRpc = nullptr;
    // These lists hold pointers to lease objects that live on the stacks of guest scripts, so
    // entries must not outlast the test that made them.
    g_rpc_active_leases.clear();
    g_rpc_waiting_leases.clear();
    s_serverCalls.clear();
    s_endCalls.clear();
}

class Rpc : public testing::Test {
protected:
    // Also called in the middle of a test to start over with a new runtime. rdram is fetched again
    // after makeRuntime because the old pointer belongs to the runtime that was just replaced.
    void SetUp() override
    {
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        runtime->registerFunction(kServerFunction, &serverFunction);
        runtime->registerFunction(kEndFunction, &endFunction);
        rdram = runtime->memory.getRDRAM();
        resetRpc();
        std::lock_guard<std::mutex> semas(g_sema_map_mutex);
        g_semas.clear();
        // Restarting at 1 makes semaphore ids predictable: the fallback test expects semaId=0x1
        // and semaId=0x2 in the log for the first two it creates.
        g_nextSemaId = 1;
    }
    void TearDown() override { resetRpc(); }

    // The address is used as a plain offset into RDRAM, with no alias masking and no bounds check,
    // so callers must pass a physical address with at least four bytes behind it. memcpy avoids
    // any alignment demand.
    void put(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }
    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, rdram + address, 4);
        return value;
    }
    std::vector<std::uint32_t> words(std::uint32_t address, int count) const
    {
        std::vector<std::uint32_t> out;
        for (int i = 0; i < count; ++i)
            out.push_back(word(address + 4 * i));
        return out;
    }

    // Reads the low 32 bits as signed, so a guest result of 0xFFFFFFFF compares equal to -1.
    static std::int32_t v0(const R5900Context& ctx) { return static_cast<std::int32_t>(ctx.gpr[2].low); }
    // Fills a0 to a3 and t0 to t3 (registers 4 to 11) and zeroes those not given. Without the
    // zeros, values left from an earlier call could make SifCallRpc choose a different argument
    // form.
    static void setArgs(R5900Context& ctx, std::initializer_list<std::uint32_t> args)
    {
        const std::uint32_t* a = args.begin();
        for (std::size_t i = 0; i < 8; ++i)
            ctx.gpr[4 + i].low = i < args.size() ? a[i] : 0;
    }

    std::int32_t init(R5900Context& ctx)
    {
        ps2_syscalls::SifInitRpc(rdram, &ctx, runtime.get());
        return v0(ctx);
    }
    // Arguments go in a0 to a2. The context is reused from call to call, and v0 holds the result
    // of the latest one.
    std::int32_t bind(R5900Context& ctx, std::uint32_t client, std::uint32_t sid, std::uint32_t mode = 0)
    {
        setArgs(ctx, {client, sid, mode});
        ps2_syscalls::SifBindRpc(rdram, &ctx, runtime.get());
        return v0(ctx);
    }
    // The parameter order differs from the register order: the common buffer goes to t1 and the
    // queue to t2, though queue comes first here. t0 is passed as 0.
    std::int32_t registerServer(R5900Context& ctx, std::uint32_t server, std::uint32_t sid, std::uint32_t func,
                                std::uint32_t buffer, std::uint32_t queue, std::uint32_t commonBuffer = 0)
    {
        setArgs(ctx, {server, sid, func, buffer, 0, commonBuffer, queue});
        ps2_syscalls::SifRegisterRpc(rdram, &ctx, runtime.get());
        return v0(ctx);
    }
    std::int32_t setQueue(R5900Context& ctx, std::uint32_t queue, std::uint32_t thread = 1)
    {
        setArgs(ctx, {queue, thread});
        ps2_syscalls::SifSetRpcQueue(rdram, &ctx, runtime.get());
        return v0(ctx);
    }
    std::int32_t removeQueue(R5900Context& ctx, std::uint32_t queue)
    {
        setArgs(ctx, {queue});
        ps2_syscalls::SifRemoveRpcQueue(rdram, &ctx, runtime.get());
        return v0(ctx);
    }
    std::int32_t removeServer(R5900Context& ctx, std::uint32_t server, std::uint32_t queue)
    {
        setArgs(ctx, {server, queue});
        ps2_syscalls::SifRemoveRpc(rdram, &ctx, runtime.get());
        return v0(ctx);
    }
    std::int32_t checkStat(R5900Context& ctx, std::uint32_t client)
    {
        setArgs(ctx, {client});
        ps2_syscalls::SifCheckStatRpc(rdram, &ctx, runtime.get());
        return v0(ctx);
    }
    // A call in the register form; the end parameter lies at sp + 0.
    static std::int32_t call(std::uint8_t* r, R5900Context& ctx, PS2Runtime* rt, std::uint32_t client,
                             std::uint32_t fno, std::uint32_t mode, std::uint32_t send, std::uint32_t ssize,
                             std::uint32_t receive, std::uint32_t rsize, std::uint32_t endFunc = 0,
                             std::uint32_t endParam = 0, std::uint32_t sp = kStack)
    {
        // Eight values fill the registers completely, which leaves only the end parameter for the
        // stack. The words from sp + 16 on are not written here, so these calls depend on register
        // values plausible enough for the register form.
        setArgs(ctx, {client, fno, mode, send, ssize, receive, rsize, endFunc});
        ctx.gpr[29].low = sp;
        // Guest threads that keep the default sp share this word. That works for the two-thread
        // test because both write 0.
        std::memcpy(r + sp, &endParam, 4);
        ps2_syscalls::SifCallRpc(r, &ctx, rt);
        return v0(ctx);
    }
    // Shorthand for code that runs on the fixture's own runtime; the static form exists for
    // scripts, which receive memory, context and runtime as parameters.
    std::int32_t call(R5900Context& ctx, std::uint32_t client, std::uint32_t fno, std::uint32_t mode,
                      std::uint32_t send, std::uint32_t ssize, std::uint32_t receive, std::uint32_t rsize,
                      std::uint32_t endFunc = 0, std::uint32_t endParam = 0)
    {
        return call(rdram, ctx, runtime.get(), client, fno, mode, send, ssize, receive, rsize, endFunc, endParam);
    }
    std::int32_t createSema(R5900Context& ctx, std::uint32_t initial = 0)
    {
        // The second word is the maximum count and the third the initial count. The record is only
        // input to the create call, so one guest address serves for every semaphore.
        const std::uint32_t record[6] = {0, 16, initial, 0, 0, 0};
        std::memcpy(rdram + kSemaRecord, record, sizeof record);
        return kernel(rdram, &ctx, runtime.get(), kCreateSema, kSemaRecord);
    }
    // The id must exist, because the looked-up entry is used without a null check. The count is
    // read under the semaphore's own mutex.
    std::int32_t semaCount(std::int32_t id) const
    {
        const auto sema = lookupSemaInfo(id);
        std::lock_guard<std::mutex> lock(sema->mutex);
        return sema->count;
    }
    // Writes a rising byte pattern that wraps at 256, so a byte's value tells its position:
    // starting from 0x10, offset 3 holds 0x13.
    void fill(std::uint32_t address, std::uint32_t size, std::uint8_t first)
    {
        for (std::uint32_t i = 0; i < size; ++i)
            rdram[address + i] = static_cast<std::uint8_t>(first + i);
    }

    // Lets every other ready guest thread run until it blocks or ends (main runs at priority 1).
    static void letOthersRun(std::uint8_t* r, R5900Context* c, PS2Runtime* rt)
    {
        // Lower numbers run first. At 40 the caller ranks behind the test threads, whose
        // priorities are 5, 10 and 20, so control comes back once none of them is ready. The
        // rotation gives way to others at 40, and the return to 1 keeps later syscalls of the
        // caller from being overtaken.
        kernel(r, c, rt, kChangePriority, 0, 40);
        kernel(r, c, rt, kRotate, 40);
        kernel(r, c, rt, kChangePriority, 0, 1);
    }

    std::unique_ptr<PS2Runtime> runtime;
    // Points into the memory owned by runtime and is valid only as long as that object.
    std::uint8_t* rdram = nullptr;
};

TEST_F(Rpc, BindGivesPlaceholdersAndTheFirstInitEmptiesTheTables)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    // Entered before the first SifInitRpc, then discarded by it.
    EXPECT_EQ(bind(ctx, kClient2, 0x777), 0);
    // Besides emptying the tables, the first init restarts the counters: the bind before it used
    // up an id and a placeholder, yet the next bind below gets id 1 and the slot at 0x01F10000
    // again.
    EXPECT_EQ(init(ctx), 0);
    EXPECT_EQ(runtime->iop.rdram(), rdram);
    EXPECT_EQ(checkStat(ctx, kClient2), 0);
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        EXPECT_TRUE(g_rpc_clients.empty());
        EXPECT_TRUE(g_rpc_servers.empty());
    }

    // Both areas are filled with junk first, so the zeros expected below prove that the bind
    // writes whole records and not just the fields it needs.
    std::memset(rdram + 0x01F10000, 0xAB, 0x100);
    std::memset(rdram + kClient, 0xCD, 40);
    EXPECT_EQ(bind(ctx, kClient, 0x80000006, 3), 0);
    // By byte offset: +4 is the id, +8 the semaphore word with its unset value, +12 the mode given
    // to bind and +36 the server's address. No real server exists for this id, so a placeholder is
    // entered.
    EXPECT_EQ(words(kClient, 10), (std::vector<std::uint32_t>{0, 1, 0xFFFFFFFF, 3, 0, 0, 0, 0, 0, 0x01F10000}));
    // One placeholder slot is 32 words, or 128 bytes, with the service id in its first word and
    // zeros after it.
    std::vector<std::uint32_t> placeholder(32, 0);
    placeholder[0] = 0x80000006;
    EXPECT_EQ(words(0x01F10000, 32), placeholder);
    EXPECT_EQ(bind(ctx, kClient2, 0x80000593), 0);
    EXPECT_EQ(word(kClient2 + 4), 2u);
    EXPECT_EQ(word(kClient2 + 36), 0x01F10080u);
    EXPECT_EQ(word(0x01F10080), 0x80000593u);
    // A slot can also be taken without a service id. As the third one it lies at 0x01F10000 + 2 *
    // 0x80, with 0 in its first word.
    EXPECT_EQ(ps2_syscalls::rpcAllocServerAddr(rdram), 0x01F10100u);
    EXPECT_EQ(word(0x01F10100), 0u);
    EXPECT_EQ(gate8RpcServerV1(0x80000593), 0x01F10080u);
    EXPECT_EQ(gate8RpcServerV1(0x12345), 0u);

    // A registration rebinds the id's clients; a later SifInitRpc keeps everything.
    EXPECT_EQ(registerServer(ctx, kServer, 0x80000006, kServerFunction, kServerBuffer, 0, 0x000E0800), 0);
    // The client bound before the server existed is moved from its placeholder to the real record,
    // along with the buffer at +20 and the common buffer at +24. The other client has a different
    // service id and keeps its placeholder.
    EXPECT_EQ(word(kClient + 36), kServer);
    EXPECT_EQ(word(kClient + 20), kServerBuffer);
    EXPECT_EQ(word(kClient + 24), 0x000E0800u);
    EXPECT_EQ(word(kClient2 + 36), 0x01F10080u);
    EXPECT_EQ(init(ctx), 0);
    EXPECT_EQ(gate8RpcServerV1(0x80000006), kServer);
    EXPECT_EQ(bind(ctx, kClient2, 0x80000006), 0);
    EXPECT_EQ(word(kClient2 + 36), kServer);
    EXPECT_EQ(word(kClient2 + 20), kServerBuffer);
    // Binding the same client again takes a new id. The registration and the second init took
    // none, so this is 3.
    EXPECT_EQ(word(kClient2 + 4), 3u);

    // The placeholders go round 512 slots.
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // Sets the counter to the last slot. The next allocation is 0x01F10000 + 511 * 128 =
        // 0x01F1FF80, and the one after it starts again at slot 0.
        g_rpc_placeholder_count = 511;
    }
    EXPECT_EQ(ps2_syscalls::rpcAllocServerAddr(rdram), 0x01F10000u + 511 * 128);
    EXPECT_EQ(ps2_syscalls::rpcAllocServerAddr(rdram), 0x01F10000u);
}

TEST_F(Rpc, RecordsThatDoNotFitTheirRegionAreRefusedUntouched)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    // Fills the last 256 bytes of the 32 MiB RDRAM with a pattern, so even one byte written by a
    // refused operation shows up below.
    std::memset(rdram + 0x1FFFF00, 0x5A, 0x100);
    // Only 16 bytes remain behind either address, while a client record needs 40. The second is
    // the kseg0 alias of the first, so the size check has to come after the alias is resolved.
    for (std::uint32_t client : {0x1FFFFF0u, 0x81FFFFF0u})
        EXPECT_EQ(bind(ctx, client, 1), -1) << std::hex << client;
    EXPECT_EQ(call(ctx, 0x1FFFFF0, 1, 0, 0, 0, 0, 0), -1);
    // 48 bytes remain here and a server record takes 68; the queue on the next line has 16 bytes
    // for its 24. Removal answers 0 instead of -1, the same as for a server that was not found.
    EXPECT_EQ(registerServer(ctx, 0x1FFFFD0, 1, kServerFunction, 0, 0), -1);
    EXPECT_EQ(setQueue(ctx, 0x1FFFFF0), -1);
    EXPECT_EQ(removeServer(ctx, 0x1FFFFD0, kQueue), 0);
    for (std::uint32_t i = 0; i < 0x100; ++i)
        ASSERT_EQ(rdram[0x1FFFF00 + i], 0x5A) << i;
    std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
    ASSERT_NE(scratchpad, nullptr);
    // The scratchpad is 16 KiB, so this covers its last 64 bytes, up to offset 0x4000.
    std::memset(scratchpad + 0x3FC0, 0x5A, 0x40);
    EXPECT_EQ(bind(ctx, 0x70003FF0, 1), -1);
    EXPECT_EQ(setQueue(ctx, 0x70003FF0), -1);
    for (std::uint32_t i = 0x3FC0; i < 0x4000; ++i)
        ASSERT_EQ(scratchpad[i], 0x5A) << i;
    EXPECT_EQ(bind(ctx, 0x70003FD8, 1), 0); // 40 bytes fit exactly
    std::uint32_t server = 0;
    // The server word lies at +36 of the client: 0x3FD8 + 0x24 = 0x3FFC, the last word of the
    // scratchpad. That it is the first placeholder also shows that the refused binds used up no
    // slot.
    std::memcpy(&server, scratchpad + 0x3FFC, 4);
    EXPECT_EQ(server, 0x01F10000u);
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        EXPECT_EQ(g_rpc_clients.count(0x1FFFFF0u), 0u);
    }
}

TEST_F(Rpc, QueueChainsAndTheQueueListLinkAndUnlink)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    EXPECT_EQ(init(ctx), 0);
    for (std::uint32_t q : {kQueue, kQueue2, kQueue3})
        std::memset(rdram + q, 0xEE, 24);
    // The queue record starts as junk, so the expected words show that the call stores the thread
    // id at +0 and clears the other five, including the next link at +20.
    EXPECT_EQ(setQueue(ctx, kQueue, 5), 0);
    EXPECT_EQ(words(kQueue, 6), (std::vector<std::uint32_t>{5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(setQueue(ctx, kQueue2), 0);
    EXPECT_EQ(setQueue(ctx, kQueue3), 0);
    EXPECT_EQ(setQueue(ctx, kQueue3), 0); // already on the list: no cycle
    // New queues are appended at the tail, so the links run in the order of the calls.
    EXPECT_EQ(word(kQueue + 20), kQueue2);
    EXPECT_EQ(word(kQueue2 + 20), kQueue3);
    EXPECT_EQ(word(kQueue3 + 20), 0u);

    // Registering the same server twice leaves a chain of one.
    EXPECT_EQ(registerServer(ctx, kServer, 10, kServerFunction, kServerBuffer, kQueue), 0);
    EXPECT_EQ(registerServer(ctx, kServer, 10, kServerFunction, kServerBuffer, kQueue), 0);
    // The queue holds the head of its server chain at +8; each server holds its next at +56 and
    // its queue at +64. Had the second registration appended the server again, its next would
    // point to itself and not be 0.
    EXPECT_EQ(word(kQueue + 8), kServer);
    EXPECT_EQ(word(kServer + 56), 0u);
    EXPECT_EQ(word(kServer + 64), kQueue);
    EXPECT_EQ(registerServer(ctx, kServer2, 11, kServerFunction, kServerBuffer, kQueue), 0);
    EXPECT_EQ(registerServer(ctx, kServer3, 12, kServerFunction, kServerBuffer, kQueue), 0);
    EXPECT_EQ(word(kServer + 56), kServer2);
    EXPECT_EQ(word(kServer2 + 56), kServer3);

    // Removal of a server: not on the chain, the middle one, the head.
    EXPECT_EQ(removeServer(ctx, 0x000D1200, kQueue), 0);
    EXPECT_EQ(removeServer(ctx, 0, kQueue), 0);
    // A successful removal answers the record's address and a failed one answers 0. The
    // predecessor takes over the link, and the removed server's own link is cleared so that it no
    // longer leads into the chain.
    EXPECT_EQ(removeServer(ctx, kServer2, kQueue), static_cast<std::int32_t>(kServer2));
    EXPECT_EQ(word(kServer + 56), kServer3);
    EXPECT_EQ(word(kServer2 + 56), 0u);
    // The head has no predecessor, so the queue's word at +8 has to change instead.
    EXPECT_EQ(removeServer(ctx, kServer, kQueue), static_cast<std::int32_t>(kServer));
    EXPECT_EQ(word(kQueue + 8), kServer3);
    EXPECT_EQ(word(kServer + 56), 0u);
    // The table keeps the removed server for its id.
    EXPECT_EQ(gate8RpcServerV1(10), kServer);

    // Removal of a queue: unknown, the middle one, the head; the removed queue keeps its next.
    EXPECT_EQ(removeQueue(ctx, 0x000D20C0), 0);
    EXPECT_EQ(removeQueue(ctx, 0), 0);
    EXPECT_EQ(removeQueue(ctx, kQueue2), static_cast<std::int32_t>(kQueue2));
    // Unlike a removed server, the removed queue is not cleared: it still points to kQueue3,
    // although nothing on the list points to it.
    EXPECT_EQ(word(kQueue + 20), kQueue3);
    EXPECT_EQ(word(kQueue2 + 20), kQueue3);
    EXPECT_EQ(removeQueue(ctx, kQueue), static_cast<std::int32_t>(kQueue));
    EXPECT_EQ(g_rpc_queue_head, kQueue3);
    EXPECT_EQ(removeQueue(ctx, kQueue3), static_cast<std::int32_t>(kQueue3));
    EXPECT_EQ(g_rpc_queue_head, 0u);
    EXPECT_EQ(removeQueue(ctx, kQueue3), 0);
}

TEST_F(Rpc, CyclicChainsAndListsEndTheirWalks)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    EXPECT_EQ(init(ctx), 0);
    // Servers A -> B -> A on the queue, and queues Q1 -> Q2 -> Q1 on the list.
    std::memset(rdram + kServer, 0, 0x200);
    // 0x100 bytes cover the three queue records and also 0x000D20C0, which is used below as a
    // queue that is not on the list.
    std::memset(rdram + kQueue, 0, 0x100);
    put(kQueue + 8, kServer);
    put(kServer + 56, kServer2);
    put(kServer2 + 56, kServer);
    // The chain has no tail to append to. The call still answers 0, but the server is not linked,
    // as the unchanged links and the failing removal show.
    EXPECT_EQ(registerServer(ctx, kServer3, 3, kServerFunction, 0, kQueue), 0);
    EXPECT_EQ(word(kServer + 56), kServer2);
    EXPECT_EQ(word(kServer2 + 56), kServer);
    EXPECT_EQ(removeServer(ctx, kServer3, kQueue), 0);
    setArgs(ctx, {kServer3, 3, 0, 0, 0, 0, kQueue});
    const auto registerRanges = ps2_syscalls::gate3RpcMutationResources(rdram, &ctx, ps2_syscalls::kGate3RpcRegister);
    // The walk stops after 1024 entries and does not look for repeats, so the two servers of the
    // cycle are listed 512 times each. With no client bound to service id 3, no client ranges come
    // first, and the total is 1028.
    EXPECT_EQ(registerRanges.size(), 2u + 1 + 1024 + 1); // server, key, queue, 1024 chain entries, list key

    put(kQueue + 20, kQueue2);
    put(kQueue2 + 20, kQueue);
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // The cycle was written straight into guest memory, so the list head is set by hand to
        // make the list operations start in it.
        g_rpc_queue_head = kQueue;
    }
    // As with servers, the call answers 0 and leaves the cycle alone. Both this call and the
    // removal below would hang without a limit on the walk.
    EXPECT_EQ(setQueue(ctx, kQueue3), 0);
    EXPECT_EQ(word(kQueue + 20), kQueue2);
    EXPECT_EQ(word(kQueue2 + 20), kQueue);
    EXPECT_EQ(removeQueue(ctx, 0x000D20C0), 0);
    EXPECT_EQ(g_rpc_queue_head, kQueue);
}

TEST_F(Rpc, ResourceRangesCoverRecordsKeysAndClampToTheirRegion)
{
    // Ranges are half-open. RDRAM takes the values from 0 up to 0x2000000, and the scratchpad
    // starts at 0x100000000, so an object in one never overlaps an object in the other.
    struct Case {
        std::uint32_t address;
        std::uint64_t size;
        Gate3RpcRange range;
    };
    // An object that does not fit its region claims the region as a whole, so it conflicts with
    // every object there and not with too few. For example, 0x1FFFFF0 + 40 passes 0x2000000 and
    // becomes {0, 0x2000000}, while 0x1FFFFD8 + 40 ends exactly there and keeps its own range.
    const Case cases[] = {
        {0x00100000, 40, {0x100000, 0x100028}},
        {0x80100000, 40, {0x100000, 0x100028}},  // kseg0 alias
        {0x1FFFFF0, 40, {0, 0x2000000}},         // 16 bytes before the end: all of RDRAM
        {0x1FFFFD8, 40, {0x1FFFFD8, 0x2000000}}, // fits exactly
        {0x40001000, 8, {0, 8}},                 // bit 30: RDRAM offset 0
        {0x70000010, 24, {0x100000010, 0x100000028}},
        {0xF0003FF0, 24, {0x100000000, 0x100004000}}, // past the scratchpad's end
        {0x00100000, 0xFFFFFFFF, {0, 0x2000000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gate3RpcObjectRange(c.address, c.size), c.range) << std::hex << c.address;
    // 0x100 with 16 bytes ends before 0x110: the byte at 0x10F is shared, the one at 0x110 is not.
    EXPECT_TRUE(gate3RpcObjectRange(0x100, 16).overlaps(gate3RpcObjectRange(0x10F, 1)));
    EXPECT_FALSE(gate3RpcObjectRange(0x100, 16).overlaps(gate3RpcObjectRange(0x110, 1)));
    // Keys stand for table entries instead of memory. The right-hand object is clamped to all of
    // RDRAM, and service id 0 still does not collide with it, so keys need values outside the
    // memory ranges.
    EXPECT_FALSE(gate3RpcServerKey(0).overlaps(gate3RpcObjectRange(0x1FFFFF0, 40)));
    EXPECT_FALSE(gate3RpcServerKey(5).overlaps(gate3RpcServerKey(6)));
    EXPECT_TRUE(gate3RpcServerKey(0xFFFFFFFF).overlaps({0, ~0ull}));
    EXPECT_FALSE(gate3RpcServerKey(0xFFFFFFFF).overlaps(gate3RpcQueueListKey()));

    GuestHold hold(*runtime);
    R5900Context ctx;
    // Two clients wait for service id 9. Registering that service rewrites both records, so both
    // must appear among the resources of the registration.
    EXPECT_EQ(bind(ctx, kClient, 9), 0);
    EXPECT_EQ(bind(ctx, kClient2, 9), 0);
    std::memset(rdram + kQueue, 0, 24);
    put(kQueue + 8, kServer2);
    std::memset(rdram + kServer2, 0, 68);
    setArgs(ctx, {kServer, 9, 0, 0, 0, 0, kQueue});
    // ElementsAre fixes the order too: bound clients, the server, its key, the queue, the servers
    // already chained to it, then the key of the queue list. The chained server belongs here
    // because the registration may have to write its next link.
    EXPECT_THAT(ps2_syscalls::gate3RpcMutationResources(rdram, &ctx, ps2_syscalls::kGate3RpcRegister),
                ElementsAre(gate3RpcObjectRange(kClient, 40), gate3RpcObjectRange(kClient2, 40),
                            gate3RpcObjectRange(kServer, 68), gate3RpcServerKey(9), gate3RpcObjectRange(kQueue, 24),
                            gate3RpcObjectRange(kServer2, 68), gate3RpcQueueListKey()));
    setArgs(ctx, {kClient, 0x80000601});
    EXPECT_THAT(ps2_syscalls::gate3RpcMutationResources(rdram, &ctx, ps2_syscalls::kGate3RpcBind),
                ElementsAre(gate3RpcObjectRange(kClient, 40), gate3RpcServerKey(0x80000601)));
    // A removal gets only the server's address, so the key has to come from the record's first
    // word; 0x44 is put there to show that it does.
    put(kServer2, 0x44);
    setArgs(ctx, {kServer2, kQueue});
    // kServer2 is listed twice, once as the server to remove and once as an entry of the queue's
    // chain. Duplicates within one list are kept.
    EXPECT_THAT(ps2_syscalls::gate3RpcMutationResources(rdram, &ctx, ps2_syscalls::kGate3RpcRemoveServer),
                ElementsAre(gate3RpcObjectRange(kServer2, 68), gate3RpcServerKey(0x44), gate3RpcObjectRange(kQueue, 24),
                            gate3RpcObjectRange(kServer2, 68), gate3RpcQueueListKey()));
}

TEST_F(Rpc, CallRunsTheGuestServerThenTheEndFunction)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    EXPECT_EQ(init(ctx), 0);
    // Registered before the bind, so the client gets the real server and its buffer at once and no
    // placeholder is involved.
    EXPECT_EQ(registerServer(ctx, kServer, 0x500, kServerFunction, kServerBuffer, 0), 0);
    EXPECT_EQ(bind(ctx, kClient, 0x500), 0);
    fill(kSend, 16, 0x10);
    std::memset(rdram + kReceive, 0xEE, 32);
    // One byte followed through: 0x10 is copied from kSend to kServerBuffer, the function stores
    // 0x11 at kServerBuffer + 0x100 and returns that address, and the call copies from there to
    // kReceive.
    EXPECT_EQ(call(ctx, kClient, kFnAnswer, 1, kSend, 16, kReceive, 16, kEndFunction, 0x1234), 0);
    EXPECT_THAT(s_serverCalls, ElementsAre(kFnAnswer));
    EXPECT_THAT(s_endCalls, ElementsAre(0x1234u));
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(rdram[kServerBuffer + i], 0x10 + i) << i; // the send buffer went to the server's buffer
        EXPECT_EQ(rdram[kReceive + i], 0x11 + i) << i;      // the answer to the receive buffer
    }
    // The byte after the 16 requested ones keeps its fill value, so the copy is limited by the
    // receive size.
    EXPECT_EQ(rdram[kReceive + 16], 0xEE);
    // The records as the call leaves them.
    EXPECT_EQ(words(kClient + 12, 2), (std::vector<std::uint32_t>{1, kFnAnswer}));
    EXPECT_EQ(words(kClient + 28, 2), (std::vector<std::uint32_t>{kEndFunction, 0x1234}));
    // From +28 on: the calling client, a zero word, the RPC number, the receive address and size,
    // the receive mode at +48 and another zero. The send size is kept apart at +12.
    EXPECT_EQ(words(kServer + 28, 7), (std::vector<std::uint32_t>{kClient, 0, kFnAnswer, kReceive, 16, 1, 0}));
    EXPECT_EQ(word(kServer + 12), 16u);
    EXPECT_EQ(checkStat(ctx, kClient), 0);
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        EXPECT_EQ(g_rpc_clients[kClient].lastCommand, kFnAnswer);
    }
    // No end function and mode bit 0: receive mode 0.
    EXPECT_EQ(call(ctx, kClient, kFnZero, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(word(kServer + 48), 0u);

    // A function that answers 0 gets its own buffer copied; one that does not return gets the default.
    fill(kServerBuffer, 8, 0x40);
    // This call sends nothing, so the pattern just put into the server's buffer is still there
    // when the function answers 0, and it arrives as 0x40 to 0x47.
    EXPECT_EQ(call(ctx, kClient, kFnZero, 0, 0, 0, kReceive, 8), 0);
    EXPECT_EQ(rdram[kReceive], 0x40);
    EXPECT_EQ(rdram[kReceive + 7], 0x47);
    testing::internal::CaptureStderr();
    fill(kSend, 8, 0x70);
    // Four bytes are sent and eight requested. Only 0x70 to 0x73 are echoed; the fifth byte still
    // holds 0x44 from the call before, so the rest of the receive buffer is not cleared.
    EXPECT_EQ(call(ctx, kClient, kFnNoReturn, 0, kSend, 4, kReceive, 8), 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("reason=null-pc"));
    EXPECT_EQ(rdram[kReceive + 3], 0x73); // echoed: min(4, 8) bytes
    EXPECT_EQ(rdram[kReceive + 4], 0x44);
}

TEST_F(Rpc, UnservedCallsEchoOrZeroAndEndFunctionsFallBackAndSignal)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    EXPECT_EQ(init(ctx), 0);
    // A client never bound, with a zero server word.
    std::memset(rdram + kClient, 0, 40);
    fill(kSend, 32, 1);
    std::memset(rdram + kReceive, 0xEE, 32);
    // The echo stops at the smaller size: byte 7 is the eighth sent value, 8, and byte 8 keeps
    // 0xEE.
    EXPECT_EQ(call(ctx, kClient, 9, 0, kSend, 8, kReceive, 16), 0);
    EXPECT_EQ(rdram[kReceive + 7], 8);
    EXPECT_EQ(rdram[kReceive + 8], 0xEE);
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        ASSERT_EQ(g_rpc_clients.count(kClient), 1u);
        EXPECT_EQ(g_rpc_clients[kClient].sid, 0u);
    }
    // With the same address for sending and receiving, an echo would change nothing, so the
    // default here is to clear all 16 receive bytes.
    EXPECT_EQ(call(ctx, kClient, 9, 0, kReceive, 8, kReceive, 16), 0);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(rdram[kReceive + i], 0) << i;

    // Placeholder-bound client: the end function at 0x10000 + A runs A; an unknown one signals.
    EXPECT_EQ(bind(ctx, kClient, 0x80000595), 0);
    EXPECT_EQ(call(ctx, kClient, 1, 0, 0, 0, 0, 0, kEndFunction + 0x10000, 77), 0);
    EXPECT_THAT(s_endCalls, ElementsAre(77u));
    // The first two semaphores after SetUp, with ids 1 and 2; the log texts checked below depend
    // on this order.
    const std::int32_t byParam = createSema(ctx);
    const std::int32_t byRecord = createSema(ctx);
    testing::internal::CaptureStderr();
    // Nothing is registered at 0x00123450 or 0x10000 below it. The client's word at +8 still has
    // the unset value from the bind, so the end parameter is taken as the semaphore id.
    EXPECT_EQ(call(ctx, kClient, 1, 0, 0, 0, 0, 0, 0x00123450, static_cast<std::uint32_t>(byParam)), 0);
    // A real id in the client record goes before the end parameter: the next call signals
    // semaphore 2, although its parameter is still 1.
    put(kClient + 8, static_cast<std::uint32_t>(byRecord));
    EXPECT_EQ(call(ctx, kClient, 1, 0, 0, 0, 0, 0, 0x00123450, static_cast<std::uint32_t>(byParam)), 0);
    put(kClient + 8, 0);
    // With the record's word at 0 the parameter counts again, but no semaphore 999 (0x3e7) exists.
    // The call still answers 0 and only logs that nothing was signalled.
    EXPECT_EQ(call(ctx, kClient, 1, 0, 0, 0, 0, 0, 0x00123450, 999), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(semaCount(byParam), 1);
    EXPECT_EQ(semaCount(byRecord), 1);
    EXPECT_THAT(err, HasSubstr("[SifCallRpc] unresolved end callback endFunc=0x123450 semaId=0x1 fallbackSignal=1\n"));
    EXPECT_THAT(err, HasSubstr("endFunc=0x123450 semaId=0x2 fallbackSignal=1\n"));
    EXPECT_THAT(err, HasSubstr("endFunc=0x123450 semaId=0x3e7 fallbackSignal=0\n"));

    // A sound-driver layout's end functions signal and clear its busy word, even when they run.
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // The end function is put in later slots of both arrays and not the first, so a lookup
        // that tested only the first entry would fail here.
        g_soundDriverCompatLayout.busyWord = 0x000E4000;
        g_soundDriverCompatLayout.signalEndFunctions[2] = kEndFunction;
        g_soundDriverCompatLayout.busyClearEndFunctions[1] = kEndFunction;
    }
    put(0x000E4000, 0xFFFF);
    // kEndFunction is registered and runs, yet the semaphore is signalled as well. Its count goes
    // from 1 to 2, and the busy word drops from 0xFFFF to 0.
    EXPECT_EQ(call(ctx, kClient, 1, 0, 0, 0, 0, 0, kEndFunction, static_cast<std::uint32_t>(byParam)), 0);
    EXPECT_EQ(semaCount(byParam), 2);
    EXPECT_EQ(word(0x000E4000), 0u);
    EXPECT_THAT(s_endCalls, ElementsAre(77u, static_cast<std::uint32_t>(byParam)));

    // sceSifSendCmd copies a3 -> t0 for t1 bytes and answers 1; sceRpcGetPacket answers a0.
    std::memset(rdram + kReceive, 0, 32);
    setArgs(ctx, {0x11, 0x22, 0x33, kSend, kReceive, 5});
    ps2_syscalls::sceSifSendCmd(rdram, &ctx, runtime.get());
    EXPECT_EQ(v0(ctx), 1);
    EXPECT_EQ(rdram[kReceive + 4], 5);
    EXPECT_EQ(rdram[kReceive + 5], 0);
    // A size of 0 copies nothing and is still answered with 1.
    setArgs(ctx, {0, 0, 0, kSend, kReceive + 16, 0});
    ps2_syscalls::sceSifSendCmd(rdram, &ctx, runtime.get());
    EXPECT_EQ(v0(ctx), 1);
    EXPECT_EQ(rdram[kReceive + 16], 0);
    setArgs(ctx, {0x80001234});
    ps2_syscalls::sceRpcGetPacket(rdram, &ctx, runtime.get());
    // The full 64-bit register is compared, because the 32-bit value comes back sign-extended
    // although setArgs stored it with a zero upper half.
    EXPECT_EQ(ctx.gpr[2].low, 0xFFFFFFFF80001234ull);
}

TEST_F(Rpc, ByteHelpersCrossRegionsStopAtHolesAndClamp)
{
    // A copy that runs from RDRAM's last bytes into the bit-30 alias and one that crosses into the
    // scratchpad window go byte by byte.
    std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
    ASSERT_NE(scratchpad, nullptr);
    fill(kSend, 32, 0x30);
    // The first eight destinations, 0x6FFFFFF8 to 0x6FFFFFFF, have bit 30 set and each resolve to
    // RDRAM offset 0, so the last of them, 0x37, remains. From 0x70000000 on the bytes go to the
    // scratchpad, starting with 0x38.
    ps2_syscalls::rpcCopyToRdram(rdram, 0x6FFFFFF8, kSend, 16);
    EXPECT_EQ(rdram[0], 0x37); // eight bytes all landed on RDRAM offset 0
    EXPECT_EQ(scratchpad[0], 0x38);
    EXPECT_EQ(scratchpad[7], 0x3F);
    // Overlap with the destination above the source repeats the pattern, as an ascending copy does.
    fill(kReceive, 4, 1);
    // Each byte is read after the one before it was written, so the leading 1 spreads over all
    // four. A memmove would give 1, 1, 2, 3 instead.
    ps2_syscalls::rpcCopyToRdram(rdram, kReceive + 1, kReceive, 3);
    EXPECT_EQ(words(kReceive, 1)[0], 0x01010101u);

    // The scratchpad pointer is process-wide, so it is saved here and put back right after the
    // copy, before any check can end the test.
    std::uint8_t* const saved = ps2ScratchpadHostPtrStorage();
    ps2ScratchpadHostPtrStorage() = nullptr;
    std::memset(rdram + kReceive, 0xEE, 16);
    // Four source bytes still resolve to RDRAM offset 0; the fifth would come from 0x70000000,
    // which has no memory now. The copy ends there and leaves the remaining destination bytes as
    // they were.
    ps2_syscalls::rpcCopyToRdram(rdram, kReceive, 0x6FFFFFFC, 8); // source runs into the absent scratchpad
    ps2ScratchpadHostPtrStorage() = saved;
    EXPECT_EQ(rdram[kReceive + 3], rdram[0]);
    EXPECT_EQ(rdram[kReceive + 4], 0xEE);

    testing::internal::CaptureStderr();
    // One byte more than 1 MiB is filled, so the byte just past the clamped size is known to be
    // 0xEE before the call. The zeroing must end at 0x004FFFFF and leave 0x00500000 alone.
    std::memset(rdram + 0x00400000, 0xEE, 0x100001);
    ps2_syscalls::rpcZeroRdram(rdram, 0x00400000, 0x200000);
    ps2_syscalls::rpcCopyToRdram(rdram, 0x00800000, 0x00400000, 0x200000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rdram[0x004FFFFF], 0);
    EXPECT_EQ(rdram[0x00500000], 0xEE);
    EXPECT_THAT(err, HasSubstr("[SifCallRpc] clamping zero size from 2097152 to 1048576 bytes (dst=0x400000)\n"));
    EXPECT_THAT(
        err, HasSubstr("[SifCallRpc] clamping copy size from 2097152 to 1048576 bytes (dst=0x800000 src=0x400000)\n"));
    // Null memory must make both helpers return without touching anything; the check is simply
    // that the test goes on.
    ps2_syscalls::rpcZeroRdram(nullptr, 0x1000, 16);
    ps2_syscalls::rpcCopyToRdram(nullptr, 0x1000, 0x2000, 16);
}

TEST_F(Rpc, ArgumentFormsFollowPlausibilityAndTheDtxCase)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    EXPECT_EQ(init(ctx), 0);
    // The first member is the service id that kClient binds to next, which makes kClient the
    // client of the DTX case. kClient2 gets an unrelated id and serves as the ordinary one.
    ps2_syscalls::setDtxCompatLayout(PS2DtxCompatLayout{0x1234, 0, 0, 32, 0, 0, 0});
    EXPECT_EQ(bind(ctx, kClient, 0x1234), 0);
    EXPECT_EQ(bind(ctx, kClient2, 0x99), 0);
    const std::uint32_t placeholder1 = word(kClient + 36), placeholder2 = word(kClient2 + 36);

    struct Case {
        const char* name;
        std::uint32_t client, fno;
        // Send size, receive address, receive size and end function, in register order. The stack
        // array has the same four and then the end parameter, which the register form reads from
        // sp + 0 instead.
        std::uint32_t t[4];
        std::uint32_t stack[5]; // sp+16 .. sp+32
        bool stackForm;
    };
    // The stack form needs two things: a register value that cannot be right, and stack values
    // that can. Sizes may reach 0x02000000 inclusive, and a nonzero receive address must be at
    // least 0x10000 and below 0x02000000 once its alias is resolved. If either part fails, the
    // registers are used. The DTX rows are the exception, where plausible registers can still lose
    // to the stack.
    const Case cases[] = {
        {"valid register form", kClient2, 1, {16, 0x00120000, 16, 0}, {16, 0x00130000, 32, 0, 0}, false},
        {"t0 too large", kClient2, 1, {0x03000000, 0, 0, 0}, {16, 0x00130000, 32, 0, 0}, true},
        {"t0 at the bound", kClient2, 1, {0x02000000, 0, 0, 0}, {16, 0x00130000, 32, 0, 0}, false},
        {"t2 above the bound", kClient2, 1, {0, 0, 0x02000001, 0}, {16, 0x00130000, 32, 0, 0}, true},
        {"t1 below 64 KiB", kClient2, 1, {16, 0x0000FFFF, 16, 0}, {16, 0x00130000, 32, 0, 0}, true},
        {"t1 at 64 KiB", kClient2, 1, {16, 0x00010000, 16, 0}, {16, 0x00130000, 32, 0, 0}, false},
        {"t1 kseg0 at the top", kClient2, 1, {16, 0x81FF0000, 16, 0}, {16, 0x00130000, 32, 0, 0}, false},
        {"t1 past the top", kClient2, 1, {16, 0x02000000, 16, 0}, {16, 0x00130000, 32, 0, 0}, true},
        {"suspect, stack size too large", kClient2, 1, {0x03000000, 0, 0, 0}, {0x02000001, 0, 0, 0, 0}, false},
        {"suspect, stack receive implausible", kClient2, 1, {0x03000000, 0, 0, 0}, {16, 0x8000, 32, 0, 0}, false},
        {"plausible t3, sp+28 zero", kClient2, 1, {0x03000000, 0, 0, kEndFunction}, {16, 0x00130000, 32, 0, 0}, false},
        {"plausible t3 and sp+28",
         kClient2,
         1,
         {0x03000000, 0, 0, kEndFunction},
         {16, 0x00130000, 32, kEndFunction, 5},
         true},
        {"dtx 0x422", kClient, 0x422, {8, 0x00120000, 16, 0}, {16, 0x00130000, 32, 0, 0}, true},
        {"dtx 0x421", kClient, 0x421, {8, 0x00120000, 16, 0}, {16, 0x00130000, 32, 0, 0}, false},
        {"dtx 0x422, register form looks right",
         kClient,
         0x422,
         {16, 0x00120000, 16, 0},
         {16, 0x00130000, 32, 0, 0},
         false},
        {"dtx 0x422, stack receive size 65", kClient, 0x422, {8, 0x00120000, 16, 0}, {16, 0x00130000, 65, 0, 0}, false},
        {"dtx 0x422, stack send size 4097",
         kClient,
         0x422,
         {8, 0x00120000, 16, 0},
         {4097, 0x00130000, 32, 0, 0},
         false},
        {"dtx 0x422 on another client", kClient2, 0x422, {8, 0x00120000, 16, 0}, {16, 0x00130000, 32, 0, 0}, false},
    };
    for (const Case& c : cases) {
        setArgs(ctx, {c.client, c.fno, 0, 0, c.t[0], c.t[1], c.t[2], c.t[3]});
        ctx.gpr[29].low = kStack;
        // A marker for the register form's end parameter. It appears in the client record only if
        // the call took the registers.
        put(kStack, 0x0BAD0000);
        for (int i = 0; i < 5; ++i)
            put(kStack + 16 + 4 * i, c.stack[i]);
        s_endCalls.clear();
        ps2_syscalls::SifCallRpc(rdram, &ctx, runtime.get());
        EXPECT_EQ(v0(ctx), 0) << c.name;
        const std::uint32_t server = c.client == kClient ? placeholder1 : placeholder2;
        // The call answers 0 in either form, so the choice is read from what it stored: send size,
        // receive address and receive size in the placeholder, end function and parameter in the
        // client.
        const std::vector<std::uint32_t> form = {word(server + 12), word(server + 40), word(server + 44),
                                                 word(c.client + 28), word(c.client + 32)};
        // For "t0 too large" the stack wins and the expected words are 16, 0x00130000, 32, 0, 0.
        // For "t0 at the bound" they are 0x02000000, 0, 0, 0 and the marker.
        const std::vector<std::uint32_t> want =
            c.stackForm ? std::vector<std::uint32_t>(c.stack, c.stack + 5)
                        : std::vector<std::uint32_t>{c.t[0], c.t[1], c.t[2], c.t[3], 0x0BAD0000};
        EXPECT_EQ(form, want) << c.name;
    }
}

TEST_F(Rpc, SoundHookAnswersDecideBusyAndTheRestOfTheCall)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    EXPECT_EQ(init(ctx), 0);
    EXPECT_EQ(bind(ctx, kClient, 0x80000601), 0);
    // Static because the hook is a plain function pointer: a lambda converts to one only without
    // captures, so it can reach the answer and the recorded arguments no other way.
    static int s_answer = 0;
    static std::vector<std::uint32_t> s_seen;
    g_gate8AudioHooksV1.onSifCallRpc = [](std::uint8_t*, R5900Context*, PS2Runtime*, std::uint32_t sid,
                                          std::uint32_t client, std::uint32_t fno, std::uint32_t, std::uint32_t,
                                          std::uint32_t ssize, std::uint32_t, std::uint32_t rsize,
                                          std::uint32_t endFunc, std::uint32_t endParam) {
        s_seen = {sid, client, fno, ssize, rsize, endFunc, endParam};
        return s_answer;
    };
    struct Case {
        int answer;
        bool busyAfter, receiveFilled, endRan;
    };
    // Answer 0 lets the call go on to the echo and the end function. 1 and -5 end it there with
    // the client free, and 2 ends it with the client still busy. That case comes last because the
    // driver thread below needs a busy client to complete.
    for (const Case& c : {Case{0, false, true, true}, Case{1, false, false, false}, Case{-5, false, false, false},
                          Case{2, true, false, false}}) {
        s_answer = c.answer;
        s_endCalls.clear();
        fill(kSend, 8, 0x21);
        std::memset(rdram + kReceive, 0xEE, 8);
        // The guest gets 0 whatever the hook answered, so the effect has to be read from the busy
        // state, the receive buffer and the end function's record.
        EXPECT_EQ(call(ctx, kClient, 0x12, 0, kSend, 8, kReceive, 8, kEndFunction, 3), 0);
        EXPECT_EQ(s_seen, (std::vector<std::uint32_t>{0x80000601, kClient, 0x12, 8, 8, kEndFunction, 3}));
        EXPECT_EQ(checkStat(ctx, kClient), c.busyAfter ? 1 : 0) << c.answer;
        EXPECT_EQ(rdram[kReceive] == 0x21, c.receiveFilled) << c.answer;
        EXPECT_EQ(s_endCalls.size(), c.endRan ? 1u : 0u) << c.answer;
    }
    // The driver completes the accepted call from a host thread of its own.
    std::thread driver([] { gate8SetRpcBusyV1(kClient, false); });
    driver.join();
    EXPECT_EQ(checkStat(ctx, kClient), 0);
    gate8SetRpcBusyV1(0x000DDDD0, true); // an unknown client gets no entry
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    EXPECT_EQ(g_rpc_clients.count(0x000DDDD0u), 0u);
}

TEST_F(Rpc, AServerFunctionCallingItsOwnClientIsRefused)
{
    GuestHold hold(*runtime);
    R5900Context ctx;
    EXPECT_EQ(init(ctx), 0);
    EXPECT_EQ(registerServer(ctx, kServer, 0x600, kServerFunction, kServerBuffer, 0), 0);
    EXPECT_EQ(bind(ctx, kClient, 0x600), 0);
    // The server function calls back on the very client whose call it is serving. The outer call
    // holds that client's lease on the same guest thread, so waiting for it could never end; the
    // nested call is refused instead.
    s_reenterClient = kClient;
    s_reenterResult = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ctx, kClient, kFnReenter, 0, 0, 0, 0, 0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_reenterResult, kErrorReleaseWait);
    // The whole captured text is compared, so the message must appear exactly once and nothing
    // else may be printed.
    EXPECT_EQ(err,
              "[gate3-rpc] overlapping reentry rejected: guest=1, policy=KE_RELEASE_WAIT; equivalence unqualified\n");
    EXPECT_THAT(s_serverCalls, ElementsAre(kFnReenter)); // the refused call ran nothing
    // The refusal must not disturb the outer call's lease, which is released normally when that
    // call returns.
    EXPECT_TRUE(g_rpc_active_leases.empty());
    EXPECT_EQ(checkStat(ctx, kClient), 0);
}

TEST_F(Rpc, BusyIsSeenFromAnotherThreadAndCallsOnOneClientQueueUp)
{
    std::vector<std::string> seq;
    std::int32_t first = 0, second = 0;
    // The number is the argument given to kStartThread, which selects the script the new thread
    // runs.
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t result = call(r, *c, rt, kClient, kFnBlock, 0, 0, 0, kReceive, 4);
        seq.push_back("first:" + std::to_string(result));
    };
    script(2) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        const std::int32_t result = call(r, *c, rt, kClient, kFnZero, 0, 0, 0, kReceive, 4);
        seq.push_back("second:" + std::to_string(result));
    };
    // Repeated so that an order that came about by chance in one round would show as a difference
    // in another; each round has to give the same six entries.
    constexpr int kRounds = 200;
    runMain(*runtime, [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        EXPECT_EQ(init(*c), 0);
        EXPECT_EQ(registerServer(*c, kServer, 0x700, kServerFunction, kServerBuffer, 0), 0);
        EXPECT_EQ(bind(*c, kClient, 0x700), 0);
        for (int round = 0; round < kRounds; ++round) {
            s_blockSema = createSema(*c);
            // Both threads get priority 5, so neither outranks the other; the first has the lease
            // because it is started first.
            first = createThread(r, c, rt, 5);
            second = createThread(r, c, rt, 5);
            kernel(r, c, rt, kStartThread, static_cast<std::uint32_t>(first), 1);
            letOthersRun(r, c, rt); // the first call waits in its server function
            // Asked while the other thread is blocked in its server function: the status query
            // does not wait for the lease, and it sees the client as busy.
            seq.push_back("stat:" + std::to_string(checkStat(*c, kClient)));
            kernel(r, c, rt, kStartThread, static_cast<std::uint32_t>(second), 2);
            letOthersRun(r, c, rt); // the second waits for the lease
            {
                const auto info = lookupThreadInfo(second);
                std::lock_guard<std::mutex> lock(info->mutex);
                // Shows that the second thread is asleep inside the kernel, with wait type 5 for
                // the lease, and has not entered the server function.
                seq.push_back("waiting:" + std::to_string(info->status) + "/" + std::to_string(info->waitType));
            }
            // Recorded before the syscall. The main thread runs at priority 1, so the woken thread
            // gets no turn until letOthersRun and its entry comes after this one.
            seq.push_back("signal");
            kernel(r, c, rt, kSignalSema, static_cast<std::uint32_t>(s_blockSema));
            letOthersRun(r, c, rt);
            seq.push_back("stat:" + std::to_string(checkStat(*c, kClient)));
            // Both scripts have finished by now, so the threads can be removed before the next
            // round creates its own pair.
            for (std::int32_t t : {first, second})
                kernel(r, c, rt, 33, static_cast<std::uint32_t>(t));
        }
    });
    ASSERT_EQ(seq.size(), 6u * kRounds);
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<std::string> got(seq.begin() + 6 * round, seq.begin() + 6 * round + 6);
        ASSERT_THAT(got, ElementsAre("stat:1", "waiting:4/5", "signal", "first:0", "second:0", "stat:0"))
            << "round " << round;
    }
}

// Leases of guest threads with ranges of the test's choosing: the holder waits on a semaphore while
// the others queue up behind it.
class RpcLeaseOrder : public Rpc {
protected:
    // One guest thread of a lease scenario. A lower priority number runs first, and ranges is what
    // its lease asks for.
    struct Party {
        std::string name;
        std::uint32_t priority;
        std::vector<Gate3RpcRange> ranges;
        bool holds = false; // waits on the semaphore while granted
    };

    // Lists the holders in the order in which they were granted. at() throws for a thread without
    // a name, so names must be filled before a thread can take a lease.
    std::string activeNames()
    {
        std::string out;
        for (const Gate3RpcLease* lease : g_rpc_active_leases)
            out += (out.empty() ? "" : ",") + names.at(lease->threadId());
        return "[" + out + "]";
    }

    // Runs the parties' scripts; those after the first start (and reach their wait) in the order given.
    std::vector<std::string> run(const std::vector<Party>& parties, int rounds)
    {
        std::vector<std::string> seq;
        // n is captured by value because the scripts run after this loop has ended; the rest is
        // captured by reference and lives until runMain returns.
        for (std::uint32_t n = 0; n < parties.size(); ++n)
            script(10 + n) = [&, n](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
                const Party& p = parties[n];
                Gate3RpcLease lease(rt);
                const bool granted = lease.acquire(c, [&] { return p.ranges; });
                seq.push_back(p.name + (granted ? ":granted" : ":refused"));
                if (p.holds)
                    kernel(r, c, rt, kWaitSema, static_cast<std::uint32_t>(s_blockSema));
                // The release itself hands the lease to waiters, before any of them runs. That is
                // why the next entry can already name them as active.
                lease.release();
                seq.push_back(p.name + " released " + activeNames());
            };
        runMain(*runtime, [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
            for (int round = 0; round < rounds; ++round) {
                s_blockSema = createSema(*c);
                std::vector<std::int32_t> ids;
                for (const Party& p : parties) {
                    ids.push_back(createThread(r, c, rt, p.priority));
                    names[ids.back()] = p.name;
                }
                // Each thread is started alone and given time to reach its wait, so the order of
                // arrival in the queue is exactly the order of parties.
                for (std::uint32_t n = 0; n < parties.size(); ++n) {
                    kernel(r, c, rt, kStartThread, static_cast<std::uint32_t>(ids[n]), 10 + n);
                    letOthersRun(r, c, rt);
                }
                seq.push_back("signal");
                kernel(r, c, rt, kSignalSema, static_cast<std::uint32_t>(s_blockSema));
                letOthersRun(r, c, rt);
                for (std::int32_t id : ids)
                    kernel(r, c, rt, 33, static_cast<std::uint32_t>(id));
                seq.push_back("end");
            }
        });
        return seq;
    }

    std::map<std::int32_t, std::string> names;
};

TEST_F(RpcLeaseOrder, WaitersAreGrantedInSchedulerOrderSkippingOverlaps)
{
    struct Variant {
        const char* name;
        Gate3RpcRange w1, w2, p10;
        std::vector<std::string> want;
    };
    // Traces the first row: when H releases, W1 {0,10} is granted first, W2 {5,15} overlaps it and
    // is passed over, and P10 {50,60} is clear and granted in the same step. W1's release then
    // admits W2, which runs before P10 because of its priority. In the other rows P10 overlaps a
    // lease of higher priority and waits for it to end.
    const Variant variants[] = {
        {"p10 clear of both",
         {0, 10},
         {5, 15},
         {50, 60},
         {"H:granted", "signal", "H released [W1,P10]", "W1:granted", "W1 released [P10,W2]", "W2:granted",
          "W2 released [P10]", "P10:granted", "P10 released []", "end"}},
        {"p10 overlapping the first",
         {0, 10},
         {5, 15},
         {8, 9},
         {"H:granted", "signal", "H released [W1]", "W1:granted", "W1 released [W2]", "W2:granted", "W2 released [P10]",
          "P10:granted", "P10 released []", "end"}},
        {"second clear of the first, p10 overlapping the second",
         {0, 10},
         {20, 30},
         {25, 26},
         {"H:granted", "signal", "H released [W1,W2]", "W1:granted", "W1 released [W2]", "W2:granted",
          "W2 released [P10]", "P10:granted", "P10 released []", "end"}},
    };
    constexpr int kRounds = 200;
    for (const Variant& v : variants) {
        // The priority-10 waiter waits first, then the two of priority 5 in turn.
        const std::vector<Party> parties = {
            {"H", 20, {{0, 100}}, true}, {"P10", 10, {v.p10}}, {"W1", 5, {v.w1}}, {"W2", 5, {v.w2}}};
        const std::vector<std::string> seq = run(parties, kRounds);
        // Checked first because the slices below would run past the end of a shorter sequence.
        ASSERT_EQ(seq.size(), v.want.size() * kRounds) << v.name;
        for (int round = 0; round < kRounds; ++round) {
            const std::vector<std::string> got(seq.begin() + v.want.size() * round,
                                               seq.begin() + v.want.size() * (round + 1));
            ASSERT_EQ(got, v.want) << v.name << ", round " << round;
        }
        // Gives the next variant a new runtime and empty lease lists, so nothing carries over from
        // the 200 rounds before it.
        SetUp();
    }
}

TEST_F(RpcLeaseOrder, AWaiterWhoseRangesGrewCompetesAgain)
{
    // Changes what the waiter's range function answers between its first call and the one after
    // its grant, which is the situation under test.
    bool grown = false;
    int rangeCalls = 0;
    std::vector<std::string> seq;
    std::int32_t gId = 0;
    std::int32_t second = 0;
    script(1) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { // the holder
        Gate3RpcLease lease(rt);
        EXPECT_TRUE(lease.acquire(c, [] { return std::vector<Gate3RpcRange>{{0, 10}}; }));
        kernel(r, c, rt, kWaitSema, static_cast<std::uint32_t>(s_blockSema));
        // Set before the release, so that the waiter already sees the larger set when it checks
        // its ranges after being granted.
        grown = true; // as a holder linking a server into a chain that the waiter follows
        lease.release();
        seq.push_back("H released " + activeNames());
    };
    script(2) = [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { // holds the range the waiter grows into
        Gate3RpcLease lease(rt);
        // {100,110} is clear of the holder's {0,10}, so this lease is granted while the first is
        // still held.
        EXPECT_TRUE(lease.acquire(c, [] { return std::vector<Gate3RpcRange>{{100, 110}}; }));
        kernel(r, c, rt, kWaitSema, static_cast<std::uint32_t>(second));
        lease.release();
        seq.push_back("K released " + activeNames());
    };
    script(3) = [&](std::uint8_t*, R5900Context* c, PS2Runtime* rt) {
        Gate3RpcLease lease(rt);
        // At first {5,6} collides only with H. After H's release the lease is granted, but the
        // function now also asks for {100,110}, which K holds, so the grant is given up and the
        // thread waits again. Only K's release lets it through, with two ranges.
        const bool granted = lease.acquire(c, [&] {
            ++rangeCalls;
            return grown ? std::vector<Gate3RpcRange>{{5, 6}, {100, 110}} : std::vector<Gate3RpcRange>{{5, 6}};
        });
        seq.push_back(std::string("G:") + (granted ? "granted" : "refused")
                      + " ranges=" + std::to_string(lease.ranges().size()));
    };
    runMain(*runtime, [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        s_blockSema = createSema(*c);
        // A second semaphore lets the main thread end H and K at separate times and look at G in
        // between.
        second = createSema(*c);
        const std::int32_t h = createThread(r, c, rt, 20), k = createThread(r, c, rt, 20);
        gId = createThread(r, c, rt, 10);
        // Filled before the first start, since the scripts look up names as soon as a lease is
        // released.
        names = {{h, "H"}, {k, "K"}, {gId, "G"}};
        kernel(r, c, rt, kStartThread, static_cast<std::uint32_t>(h), 1);
        letOthersRun(r, c, rt);
        kernel(r, c, rt, kStartThread, static_cast<std::uint32_t>(k), 2);
        letOthersRun(r, c, rt);
        kernel(r, c, rt, kStartThread, static_cast<std::uint32_t>(gId), 3);
        letOthersRun(r, c, rt);
        kernel(r, c, rt, kSignalSema, static_cast<std::uint32_t>(s_blockSema));
        letOthersRun(r, c, rt);
        {
            // H has released by now, and G is again in a lease wait (type 5) although it was among
            // the active leases for a moment.
            const auto info = lookupThreadInfo(gId);
            std::lock_guard<std::mutex> lock(info->mutex);
            seq.push_back("G waits:" + std::to_string(info->waitType));
        }
        kernel(r, c, rt, kSignalSema, static_cast<std::uint32_t>(second));
        letOthersRun(r, c, rt);
        for (std::int32_t id : {h, k, gId})
            kernel(r, c, rt, 33, static_cast<std::uint32_t>(id));
    });
    // The first entry lists G as active because it was granted on its old range; the second shows
    // that this grant did not last.
    EXPECT_THAT(seq, ElementsAre("H released [K,G]", "G waits:5", "K released [G]", "G:granted ranges=2"));
    EXPECT_EQ(rangeCalls, 4); // first try, re-check after the grant, second try, re-check
}

} // namespace

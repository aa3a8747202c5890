/*
 * Decodes a packed stream on a worker thread as soon as a disc read has put it in guest memory.
 * The hook checks the stream's header, copies the bytes into a job, queues it and submits the
 * decode. The take function later finds that job, waits for it and hands it out only if the source
 * bytes still match and the buffers lie so that decoding in place gives the same output. The queue
 * and the held job have no lock, while the pool guards its own tasks with a mutex. A job's future
 * must be ready before its results are read.
 */
#include "game/unpack_ahead.h"

#include "game/fast_unpack.h"
#include "game/patch_slots.h"
#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace jxo::patches {
namespace {

std::uint32_t reg32(const R5900Context* ctx, unsigned index) { return static_cast<std::uint32_t>(ctx->gpr[index].low); }

std::uint32_t le32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A few worker threads for the decode tasks, so that reads nobody unpacks cannot pile up threads. The
// workers are joined when the process ends; tasks not yet started are dropped then.
class DecodePool {
public:
    // Joins without holding the lock, since a worker needs the mutex to wake and see m_stop. A
    // task already running is finished first.
    ~DecodePool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_tasks.clear();
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }

    // The workers start with the first task, and under the lock, so two callers cannot both start
    // them.
    void submit(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_workers.empty())
                for (unsigned i = 0; i < kWorkers; ++i)
                    m_workers.emplace_back([this] { work(); });
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

    // Returns false when the timeout passes first. An empty queue is not enough: a task already
    // taken off it may still run, and m_busy counts those.
    bool drain(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, timeout, [this] { return m_tasks.empty() && m_busy == 0; });
    }

private:
    static constexpr unsigned kWorkers = 2;

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                return;
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // Counted under the same lock as the pop, so drain never sees an empty queue while
            // this task is uncounted.
            ++m_busy;
            lock.unlock();
            task();
            // Drops what the task captured before the worker counts as idle, and while the mutex
            // is free.
            task = nullptr;
            lock.lock();
            --m_busy;
            if (m_tasks.empty() && m_busy == 0)
                m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_workers;
    unsigned m_busy = 0;
    bool m_stop = false;
};

DecodePool& decodePool()
{
    static DecodePool s_pool;
    return s_pool;
}

// Touched only by the thread that holds guest execution.
std::deque<std::shared_ptr<JxoUnpackJob>>& jobQueue()
{
    static std::deque<std::shared_ptr<JxoUnpackJob>> s_queue;
    return s_queue;
}
// The job handed out last. This share keeps its buffers alive until the next successful take or a
// reset.
std::shared_ptr<JxoUnpackJob>& heldJob()
{
    static std::shared_ptr<JxoUnpackJob> s_held;
    return s_held;
}

bool& aheadWanted()
{
    static bool s_wanted = false;
    return s_wanted;
}

} // namespace

// A set flag bit means one literal byte, a clear one a big-endian 16-bit token with the distance
// in its low `bits` bits and the length above. With bits = 12, token 0x3005 copies 3 bytes from 5
// back; a zero length stands for 16 and a zero distance for 4096.
void jxoUnpackJobDecode(JxoUnpackJob& job)
{
    const std::uint32_t bits = job.header[0];
    const std::uint32_t unpacked = le32(job.header + 2);
    const std::uint32_t packed = le32(job.header + 6);
    const std::uint32_t mask = (1u << bits) - 1;
    const std::uint32_t maxLength = 1u << (16 - bits);
    // The last match may run past `unpacked` by up to maxLength - 1 bytes, and the block copies
    // write up to 15 more, so the slack has to cover both.
    job.output.assign(static_cast<std::size_t>(unpacked) + maxLength + 64, 0);
    const std::uint8_t* const input = job.input.data();
    std::uint8_t* const output = job.output.data();
    std::size_t ip = kHeaderBytes;
    const std::size_t ipEnd = kHeaderBytes + static_cast<std::size_t>(packed);
    std::size_t op = 0;
    const std::size_t opEnd = unpacked;
    // Records how far writing has got ahead of reading. The take function compares the maximum
    // with the distance between the guest buffers. It is signed, as it starts at -kHeaderBytes.
    const auto lead = [&] {
        job.maxLead = std::max(job.maxLead, static_cast<std::int64_t>(op) - static_cast<std::int64_t>(ip));
    };
    const auto ended = [&] {
        job.consumed = static_cast<std::uint32_t>(ip);
        job.produced = static_cast<std::uint32_t>(op);
        job.done = true;
    };
    for (;;) {
        lead();
        std::uint64_t flags = 0;
        for (unsigned k = 0; k < 8; ++k) {
            flags |= static_cast<std::uint64_t>(input[ip]) << (8 * k);
            if (++ip >= ipEnd)
                break;
        }
        unsigned bit = 0;
        while (bit < 64) {
            lead();
            const std::uint64_t rest = flags >> bit;
            // Counts the set bits from here on: rest = 0b0111 gives a run of three. A word of all
            // ones is handled apart, because __builtin_ctzll is undefined for zero.
            if (rest & 1u) {
                // Every item of a literal run starts at the same lead.
                std::size_t run = ~rest == 0 ? 64 - bit : std::min<unsigned>(__builtin_ctzll(~rest), 64 - bit);
                run = std::min(run, ip < ipEnd ? ipEnd - ip : 1);
                run = std::min(run, opEnd - op);
                for (std::size_t i = 0; i < run; i += 8)
                    std::memcpy(output + op + i, input + ip + i, 8);
                ip += run;
                op += run;
                bit += static_cast<unsigned>(run);
            } else {
                const std::uint32_t token = static_cast<std::uint32_t>(input[ip]) << 8 | input[ip + 1];
                ip += 2;
                std::uint32_t length = token >> bits;
                if (length == 0)
                    length = maxLength;
                std::uint32_t distance = token & mask;
                if (distance == 0)
                    distance = mask + 1;
                // A match that reaches before the start of the output leaves `done` false, so the
                // job is never handed out.
                if (distance > op)
                    return;
                std::uint8_t* dst = output + op;
                const std::uint8_t* src = dst - distance;
                // From 16 bytes apart, a block never overlaps its source. Closer matches repeat
                // their own output and must go byte by byte: distance 1, length 5 writes the
                // previous byte five times.
                if (distance >= 16) {
                    for (std::uint32_t i = 0; i < length; i += 16)
                        std::memcpy(dst + i, src + i, 16);
                } else {
                    for (std::uint32_t i = 0; i < length; ++i)
                        dst[i] = src[i];
                }
                op += length;
                ++bit;
            }
            if (ip >= ipEnd || op >= opEnd) {
                ended();
                return;
            }
        }
        job.lastGroupStart = static_cast<std::uint32_t>(ip);
        job.reachedGroupEnd = true;
    }
}

void patch_0x2c7780_unpack_ahead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t sectors = reg32(ctx, 5);
    const std::uint32_t buffer = reg32(ctx, 6);
    if (const TranslatedFunction read = Slot<kCdReadEntry>::function)
        read(rdram, ctx, runtime);
    else
        ctx->pc = reg32(ctx, 31);
    // The unsigned subtraction rejects 0 sectors along with counts above 0x8000.
    if (!rdram || reg32(ctx, 2) != 1 || sectors - 1 >= 0x8000)
        return;
    const std::uint8_t* p = getMemPtr(rdram, buffer);
    if (!p || getMemPtr(rdram, buffer + 9) != p + 9)
        return;
    const std::uint32_t bits = p[0];
    const std::uint32_t flagBytes = p[1];
    const std::uint32_t unpacked = le32(p + 2);
    const std::uint32_t packed = le32(p + 6);
    // Accepts only a stream that lies wholly within this read. A packed size of 0x8000 needs 32778
    // bytes with its header, so 16 sectors (32768 bytes) are too few and 17 are enough.
    if (bits - 1 > 13 || flagBytes != 8 || unpacked - 1 >= 0x2000000 || packed < 0x8000
        || packed + std::uint64_t{10} > std::uint64_t{sectors} * 2048)
        return;
    const std::uint32_t length = packed + 26;
    if (!linearGuestRange(rdram, buffer, length))
        return;

    auto job = std::make_shared<JxoUnpackJob>();
    job->sourceAddress = buffer;
    job->length = length;
    std::memcpy(job->header, p, kHeaderBytes);
    job->input.assign(p, p + length);
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<void>>();
    job->finished = promise->get_future().share();
    decodePool().submit([job, promise] {
        // A decode that cannot get its memory leaves the job undone, and the game's call unpacks the
        // stream itself: an exception left on a worker would end the process.
        try {
            jxoUnpackJobDecode(*job);
        } catch (const std::exception& e) {
            job->done = false;
            std::fprintf(stderr, "[kv4-enhance] unpack ahead of 0x%x failed: %s\n", job->sourceAddress, e.what());
        }
        promise->set_value();
    });
    std::deque<std::shared_ptr<JxoUnpackJob>>& queue = jobQueue();
    queue.push_back(std::move(job));
    ++fastUnpackCounters().aheadStarted;
    while (queue.size() > kUnpackAheadQueueLimit)
        queue.pop_front();
}

std::shared_ptr<JxoUnpackJob> jxoUnpackAheadTake(std::uint32_t a0, std::uint32_t expectedLength, std::uint32_t output,
                                                 std::uint32_t limit, std::uint32_t flagBytes,
                                                 const std::uint8_t* hostA0)
{
    std::deque<std::shared_ptr<JxoUnpackJob>>& queue = jobQueue();
    auto found = queue.end();
    // Searches from the newest job, so a later read into the same buffer wins over an older one.
    for (auto it = queue.end(); it != queue.begin();) {
        --it;
        const JxoUnpackJob& job = **it;
        if (job.sourceAddress == a0 && job.length == expectedLength
            && std::memcmp(job.header, hostA0, kHeaderBytes) == 0) {
            found = it;
            break;
        }
    }
    if (found == queue.end())
        return nullptr;
    std::shared_ptr<JxoUnpackJob> job = std::move(*found);
    // The job leaves the queue before the remaining checks, so one that fails them is not tried
    // again.
    queue.erase(found);
    job->finished.wait();
    // The guest may have written to the buffer since the read, so the whole copy is compared,
    // including the 16 bytes after the stream.
    if (std::memcmp(job->input.data(), hostA0, job->length) != 0)
        return nullptr;
    const std::int64_t d = static_cast<std::int64_t>(a0) - static_cast<std::int64_t>(output);
    // Either writing never overtakes reading, or the source ends at or below the output. With a0
    // 0x20000 above the output, a maxLead of up to 0x20000 passes.
    const bool placed = d >= job->maxLead || d + static_cast<std::int64_t>(job->length) <= 0;
    const bool available =
        limit == 0 || !job->reachedGroupEnd || limit - 16 * flagBytes - 1 >= a0 + job->lastGroupStart;
    if (!job->done || !placed || !available)
        return nullptr;
    heldJob() = job;
    ++fastUnpackCounters().aheadHits;
    return job;
}

std::size_t unpackAheadQueued() { return jobQueue().size(); }

bool unpackAheadDrain(std::uint64_t timeoutMs) { return decodePool().drain(std::chrono::milliseconds(timeoutMs)); }

// Running decodes are not cancelled; their tasks hold their own shares of the jobs.
void unpackAheadReset()
{
    jobQueue().clear();
    heldJob().reset();
}

void setUnpackAheadWanted(bool wanted) { aheadWanted() = wanted; }

void registerUnpackAhead(PS2Runtime* runtime)
{
    // The wish is kept while nothing is registered at the address, so a later call can still
    // install the hook.
    if (!aheadWanted() || !runtime->hasFunction(kCdReadEntry))
        return;
    aheadWanted() = false;
    takeSlot<kCdReadEntry>(runtime);
    runtime->registerFunction(kCdReadEntry, &patch_0x2c7780_unpack_ahead);
}

} // namespace jxo::patches

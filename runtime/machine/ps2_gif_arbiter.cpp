#include "ps2_gif_arbiter.h"
#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/switches/ps2_gif_guard.h"

#include "runtime/switches/ps2_env.h"
#include "runtime/time/ps2_owner_timeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool jxoParseGifNoSort(const char* value) { return jxo::env::isFirstNotZero(value); }

namespace {

bool gifNoSort()
{
    static const bool noSort = jxoParseGifNoSort(jxo::env::text("JXO_GIF_NO_SORT"));
    return noSort;
}

// Whether packet a goes before packet b. This is not a strict weak order once a DIRECTHL packet, a PATH3
// IMAGE packet and another PATH3 packet meet, which is why the queue is ordered by the merge below rather
// than by a library sort that may assume one.
bool goesBefore(const GifArbiterPacket& a, const GifArbiterPacket& b)
{
    if (a.directHl == b.directHl && a.path3Image == b.path3Image)
        return a.path < b.path;
    if (a.path3Image && b.directHl)
        return true;
    if (a.directHl && b.path3Image)
        return false;
    return a.path < b.path;
}

bool startsWithImageTag(const std::uint8_t* data)
{
    std::uint64_t tag = 0;
    std::memcpy(&tag, data, sizeof tag);
    return ps2_regs::gifTagFlg(tag) == ps2_regs::kGifImage;
}

} // namespace

GifArbiter::GifArbiter() { pool.reserve(kPoolLimit); }

void GifArbiter::submit(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool directHl,
                        std::uint32_t vu1Pc, const GifPacketDiagnostic* diagnostic)
{
    if (data == nullptr || size < 16 || !sink)
        return;
    if (observer)
        observer(static_cast<std::uint8_t>(path), data, size);

    GifArbiterPacket packet;
    if (!pool.empty()) {
        packet = std::move(pool.back());
        pool.pop_back();
    }
    packet.path = path;
    packet.vu1Pc = path == GifPathId::Path1 ? vu1Pc : 0;
    packet.directHl = path == GifPathId::Path2 && directHl;
    packet.path3Image = path == GifPathId::Path3 && startsWithImageTag(data);
    packet.diagnostic = diagnostic != nullptr ? *diagnostic : GifPacketDiagnostic{};
    if (packet.data.capacity() < size)
        packet.data.reserve(std::max<std::size_t>(size, packet.data.capacity() * 2));
    packet.data.assign(data, data + size);
    queue.push_back(std::move(packet));
}

// A stable top-down merge sort of the delivery order. Each merge step takes the right-hand packet only
// when the relation puts it strictly before the left-hand one, so packets the relation does not
// separate keep their submission order.
void GifArbiter::orderBatch()
{
    const std::size_t count = m_batch.size();
    m_order.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        m_order[i] = static_cast<std::uint32_t>(i);
    if (count < 2 || gifNoSort())
        return;
    m_scratch.resize(count);

    auto mergeSort = [this](auto& self, std::size_t begin, std::size_t end) -> void {
        if (end - begin < 2)
            return;
        const std::size_t middle = begin + (end - begin) / 2;
        self(self, begin, middle);
        self(self, middle, end);
        std::size_t left = begin, right = middle, out = begin;
        while (left < middle && right < end) {
            if (goesBefore(m_batch[m_order[right]], m_batch[m_order[left]]))
                m_scratch[out++] = m_order[right++];
            else
                m_scratch[out++] = m_order[left++];
        }
        while (left < middle)
            m_scratch[out++] = m_order[left++];
        while (right < end)
            m_scratch[out++] = m_order[right++];
        std::copy(m_scratch.begin() + static_cast<std::ptrdiff_t>(begin),
                  m_scratch.begin() + static_cast<std::ptrdiff_t>(end),
                  m_order.begin() + static_cast<std::ptrdiff_t>(begin));
    };
    mergeSort(mergeSort, 0, count);
}

void GifArbiter::drain()
{
    // A drain reached from inside the sink would reorder and recycle the batch being delivered; what
    // the sink queues waits for the next drain instead.
    if (!sink || queue.empty() || m_draining)
        return;
    std::uint64_t queuedBytes = 0;
    for (const GifArbiterPacket& packet : queue)
        queuedBytes += packet.data.size();
    const jxo::gate4::OwnerScope scope(jxo::gate4::OwnerKind::ArbiterDrain, queuedBytes);

    // The batch is taken out of the queue, so packets the sink submits while it runs are queued
    // afresh rather than delivered out of order or dropped with the batch. Swapping keeps both
    // vectors' capacity.
    m_batch.swap(queue);
    m_draining = true;
    // The batch is recycled even when the sink throws, so a failed delivery leaves no stale packets
    // behind for the next drain.
    struct Recycle {
        GifArbiter& arbiter;
        ~Recycle()
        {
            for (GifArbiterPacket& packet : arbiter.m_batch) {
                if (arbiter.pool.size() < kPoolLimit)
                    arbiter.pool.push_back(std::move(packet));
            }
            arbiter.m_batch.clear();
            arbiter.m_draining = false;
        }
    } recycle{*this};

    orderBatch();
    for (const std::uint32_t index : m_order) {
        const GifArbiterPacket& packet = m_batch[index];
        if (packet.data.empty())
            continue;
        const GifPacketDiagnostic* diagnostic = packet.diagnostic.active != 0 ? &packet.diagnostic : nullptr;
        (void)jxo::gifguard::checkSpan("drain", static_cast<std::uint32_t>(packet.path), packet.data.data(),
                                       static_cast<std::uint32_t>(packet.data.size()));
        sink(packet.path, packet.data.data(), static_cast<std::uint32_t>(packet.data.size()), packet.vu1Pc, diagnostic);
    }
}

// The PATH3 pacer: when a big PATH3 transfer releases held VIF1 work, its chains are cut into whole
// GIF packets that go out at VIF1's FLUSH points in proportion to what VIF1 and the other paths have
// produced, holding back from a barrier on the pieces that depth-test a page PATH1 drawing writes.
#include "ps2_memory.h"

#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Compares greater than any piece index, so a chain carrying it never stops early. Same value as
// the default of Path3PacedChain::barrier.
constexpr std::uint64_t kNoBarrier = ~std::uint64_t{0};

bool hazardEnabled()
{
    static const bool on = jxo::env::onUnlessExactlyZero("JXO_GIF_PATH3_HAZARD");
    return on;
}

bool hazardDiagEnabled()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_GIF_PATH3_HAZARD_DIAG", jxo::env::Lookup::Cached);
    return on;
}

const JxoGifPath3InterleaveConfig& interleaveConfig()
{
    // Parsed once, on first use. The arming switch and the pacing ratio both come from this one
    // reading.
    static const JxoGifPath3InterleaveConfig config =
        jxoParseGifPath3InterleaveConfig(jxo::env::text("JXO_GIF_PATH3_INTERLEAVE"));
    return config;
}

// Shapes of the last lines printed. A diagnostic is written only when its shape differs from the
// previous one, so a steady pattern does not flood stderr.
std::atomic<std::uint64_t> s_lastArmShape{0};
std::atomic<std::uint64_t> s_lastFlushShape{0};

std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Piece boundaries: every piece is a run of GIF tags ending with an EOP tag; an unreadable tail is one
// last piece.
std::vector<std::uint32_t> pieceBounds(const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint32_t> bounds;
    const std::uint64_t size = data.size();
    std::uint64_t g = 0;
    bool newPacket = true;
    // The subtraction cannot wrap: g advances by m only after m was found to fit in what is left.
    while (size - g >= 16) {
        const std::uint64_t w = load64(data.data() + g);
        const std::uint64_t nloop = w & 0x7FFF;
        const std::uint32_t flg = static_cast<std::uint32_t>((w >> 58) & 3);
        std::uint64_t nreg = (w >> 60) & 0xF;
        // NREG is a four-bit field in which 0 stands for 16 registers.
        if (nreg == 0)
            nreg = 16;
        // Payload in quadwords. PACKED takes one per register, REGLIST packs two registers into
        // each and rounds up, IMAGE counts quadwords directly. A REGLIST tag with nloop 3 and nreg
        // 5 gives (15 + 1) / 2 = 8, so m is 144 bytes with the tag.
        const std::uint64_t payload = flg == 0 ? nloop * nreg : flg == 1 ? (nloop * nreg + 1) / 2 : nloop;
        const std::uint64_t m = 16 + payload * 16;
        // Leaves before g moves or a bound is added, so the tail below starts at this tag, even in
        // the middle of a packet.
        if (m > size - g)
            break;
        if (newPacket)
            bounds.push_back(static_cast<std::uint32_t>(g));
        g += m;
        newPacket = ((w >> 15) & 1) != 0;
        if (g == size)
            break;
    }
    if (g < size)
        bounds.push_back(static_cast<std::uint32_t>(g));
    // The closing bound makes n pieces have n + 1 entries: packets of 32 and 48 bytes give 0, 32,
    // 80.
    bounds.push_back(static_cast<std::uint32_t>(size));
    return bounds;
}

} // namespace

JxoGifPath3InterleaveConfig jxoParseGifPath3InterleaveConfig(const char* value)
{
    JxoGifPath3InterleaveConfig config;
    std::uint64_t ratio = config.ratio;
    config.enabled = jxo::env::offOrWholeDecimal(value, 2, ratio);
    config.ratio = static_cast<std::uint32_t>(ratio);
    return config;
}

bool PS2Memory::armPath3Pacer(std::vector<PendingTransfer>& queue)
{
    // Done before looking at the queue, so a false return also leaves the pacer disarmed and
    // without chains. The counts of produced bytes are not touched here.
    m_pacer.chains.clear();
    m_pacer.armed = false;
    m_pacer.chainIndex = 0;
    m_pacer.sentBytes = 0;
    m_pacer.totalBytes = 0;
    std::size_t taken = 0;
    // Stops at the first transfer without a gathered payload, so nothing overtakes it: chain,
    // chain, normal, chain takes two.
    while (taken < queue.size() && !queue[taken].data.empty())
        ++taken;
    if (taken == 0)
        return false;

    for (std::size_t t = 0; t < taken; ++t) {
        PendingTransfer& transfer = queue[t];
        Path3PacedChain chain;
        chain.data = std::move(transfer.data);
        chain.diagnostic.active = transfer.diagnostic.active;
        chain.diagnostic.sequence = transfer.diagnostic.sequence;
        chain.diagnostic.payloadBegin = transfer.diagnostic.payloadBegin;
        chain.diagnostic.payloadEnd = transfer.diagnostic.payloadEnd;
        chain.diagnostic.tagWord = transfer.diagnostic.tagWord;
        chain.hasDiagnostic = transfer.diagnostic.active != 0;
        chain.bounds = pieceBounds(chain.data);

        if (hazardEnabled() && path1DepthCount != 0) {
            // These pieces have not been sent yet, so the look-ahead runs on a copy. Its state
            // carries over from one piece to the next.
            JxoGsBufferShadow shadow = gsBufferShadow;
            for (std::size_t k = 0; k + 1 < chain.bounds.size(); ++k) {
                ZPageSet tested;
                ZPageSet written;
                walkGifBuffers(shadow, chain.data.data() + chain.bounds[k], chain.bounds[k + 1] - chain.bounds[k],
                               &tested, &written, nullptr);
                bool hazard = false;
                for (std::uint32_t i = 0; i < tested.count && !hazard; ++i) {
                    const std::uint16_t page = tested.pages[i];
                    // A page that the same piece also writes does not count. With path1DepthZ1 at
                    // 0x100, a piece testing and writing 0x100 passes, while one that only tests
                    // it becomes the barrier.
                    if (written.contains(page))
                        continue;
                    // The second page is compared only when the count says it is in use.
                    hazard = page == path1DepthZ1 || (path1DepthCount == 2 && page == path1DepthZ2);
                }
                if (hazard) {
                    // The first hazard is enough, since this piece and all after it in the chain
                    // wait for the flush.
                    chain.barrier = k;
                    break;
                }
            }
            if (hazardDiagEnabled()) {
                const std::uint64_t size = chain.data.size();
                const std::uint64_t shape =
                    ((((std::uint64_t{chain.bounds.size()} * 4) << 6) ^ (size << 24)) | (chain.barrier & 0xFF));
                if (s_lastArmShape.exchange(shape) != shape) {
                    const bool hasBarrier = chain.barrier != kNoBarrier;
                    std::fprintf(stderr, "[p3-hazard] pieces=%zu barrier=%zd early=%llu/%u z1=0x%03x z2=0x%03x n=%u\n",
                                 chain.bounds.size() - 1,
                                 hasBarrier ? static_cast<std::ptrdiff_t>(chain.barrier) : std::ptrdiff_t{-1},
                                 static_cast<unsigned long long>(hasBarrier ? chain.bounds[chain.barrier] : size),
                                 static_cast<std::uint32_t>(size), path1DepthZ1, path1DepthZ2, path1DepthCount);
                }
            }
        }
        m_pacer.totalBytes += chain.data.size();
        m_pacer.chains.push_back(std::move(chain));
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
    m_pacer.armed = true;
    return true;
}

void PS2Memory::sendPath3Runs(std::uint64_t limit)
{
    // The limit is a running total for the whole armed set, not an amount for this call.
    while (m_pacer.sentBytes < limit) {
        if (m_pacer.chainIndex >= m_pacer.chains.size())
            break;
        Path3PacedChain& chain = m_pacer.chains[m_pacer.chainIndex];
        const std::uint64_t last = chain.bounds.size() - 1;
        if (chain.cursor >= last) {
            ++m_pacer.chainIndex;
            continue;
        }
        // Stopping here also holds back the later chains, which keeps PATH3 data in order. A flush
        // ignores the barrier.
        const std::uint64_t barrier = m_pacer.flushing ? kNoBarrier : chain.barrier;
        if (chain.cursor >= barrier)
            break;
        const std::uint64_t stop = std::min(barrier, last);
        const std::uint32_t start = chain.bounds[chain.cursor];
        std::uint64_t j = chain.cursor + 1;
        // Gathers pieces until the run reaches the limit, and always takes at least one, so it may
        // overshoot. With bounds 0, 32, 80, 112, nothing sent and a limit of 40, it sends 80
        // bytes.
        while (j < stop && m_pacer.sentBytes + (chain.bounds[j] - start) < limit)
            ++j;
        const std::uint32_t run = chain.bounds[j] - start;
        submitGifPacket(GifPathId::Path3, chain.data.data() + start, run, true, false, 0,
                        chain.hasDiagnostic ? &chain.diagnostic : nullptr);
        chain.cursor = j;
        m_pacer.sentBytes += run;
    }
}

void PS2Memory::pacePath3()
{
    // A nested call during a send must return: the cursor and sentBytes move only after the
    // submit, so it would send the same run again.
    if (!m_pacer.armed || m_pacer.pacing)
        return;
    m_pacer.pacing = true;
    const std::uint64_t produced = m_pacer.vif1Progress + m_pacer.otherPathBytes;
    // At ratio 128, 4096 produced bytes allow 2048 of PATH3. The cap keeps the budget within what
    // the chains hold.
    const std::uint64_t limit = std::min(m_pacer.totalBytes, (produced * interleaveConfig().ratio) / 256);
    try {
        sendPath3Runs(limit);
    } catch (...) {
        // Left set, this flag would turn every later pacing point into a no-op. The pacer stays
        // armed with its progress kept.
        m_pacer.pacing = false;
        throw;
    }
    m_pacer.pacing = false;
}

void PS2Memory::flushPath3Pacer()
{
    if (!m_pacer.armed)
        return;
    // Lifts the barriers, so that the full total as limit sends every remaining piece.
    m_pacer.flushing = true;
    try {
        sendPath3Runs(m_pacer.totalBytes);
    } catch (...) {
        // A failed flush drops the unsent pieces and disarms.
        m_pacer = Path3Pacer{};
        throw;
    }
    m_pacer.flushing = false;
    if (hazardDiagEnabled()) {
        const std::uint64_t shape = m_pacer.totalBytes ^ (m_pacer.sentBytes << 8);
        if (s_lastFlushShape.exchange(shape) != shape)
            std::fprintf(stderr, "[p3-hazard] flush sent=%llu/%llu\n",
                         static_cast<unsigned long long>(m_pacer.sentBytes),
                         static_cast<unsigned long long>(m_pacer.totalBytes));
    }
    // Frees the payloads and clears the produced counts too, so the next arming does not inherit
    // budget. Must follow the diagnostic, which reads the totals.
    m_pacer = Path3Pacer{};
}

bool jxoPath3InterleaveEnabled() { return interleaveConfig().enabled; }

// GIF packet submission: the one door through which GS data of all three paths leaves guest memory,
// with the depth-buffer shadow, the queue of PATH3 packets held back by MSKPATH3, the GIF channel's
// transfers turned into PATH3 packets, and the diagnostics that watch this traffic.
#include "ps2_memory.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "platform/diagnostics_folder.h"
#include "runtime/switches/ps2_env.h"
#include "host/gs/ps2_gs_gpu.h"
#include "common/Fnv1a.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// Goes through memcpy because packet bytes carry no promise of 64-bit alignment. The result is in
// host byte order, so it equals the guest's little-endian value on a little-endian host.
std::uint64_t loadLe64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t loadLe32(const std::uint8_t* p)
{
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t size) { return Fnv1a::Hash64(data, size); }

// Gates the register shadow and the PATH1 depth page history in submitGifPacket. The static is
// initialised on the first call, so a later change of the environment has no effect.
bool path3HazardEnabled()
{
    static const bool enabled = jxo::env::onUnlessExactlyZero("JXO_GIF_PATH3_HAZARD");
    return enabled;
}

// Texture base pointer whose submitters noteTexPc counts. Base 0 lets strtoul take decimal or
// 0x-prefixed text. Zero, which unset or unparsable text also gives, means off, so a texture at
// base 0 cannot be followed.
std::uint32_t texPcFilter()
{
    static const std::uint32_t tbp0 = [] {
        const char* v = jxo::env::text("JXO_TEX_PC");
        return v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0)) : 0u;
    }();
    return tbp0;
}

// 0 when off, else the packet size to follow.
std::uint32_t girlLatticeSize()
{
    static const std::uint32_t size = [] {
        const char* v = jxo::env::nonEmptyOrNull("JXO_GIRL_LATTICE_PROV", jxo::env::Lookup::Cached);
        return v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : 0u;
    }();
    return size;
}

// Tells whether the variable has text, not whether that text is a usable number. Text that parses
// to 0 turns this on but matches nothing, since both users compare the size with a non-zero byte
// count.
bool girlLatticeOn()
{
    static const bool on = jxo::env::nonEmptyOrNull("JXO_GIRL_LATTICE_PROV", jxo::env::Lookup::Cached) != nullptr;
    return on;
}

bool carDiagEnabled()
{
    static const bool on =
        jxo::env::onWhenFirstNotZero("JXO_CAR_GIF_DIAG") || jxo::env::onWhenFirstNotZero("JXO_VU1_DIAG");
    return on;
}

bool shadowDmaDiag()
{
    static const bool on = jxo::env::onWhenNotExactlyZero("JXO_SHADOW_DMA_DIAG", jxo::env::Lookup::Cached);
    return on;
}

bool bootDmaDiag()
{
    static const bool on = jxo::env::onWhenNotExactlyZero("JXO_BOOT_DMA_DIAG", jxo::env::Lookup::Cached);
    return on;
}

bool girlVramDumpEnabled()
{
    static const bool on = jxo::env::onWhenNotExactlyZero("JXO_GIRL_GS_VRAM_DUMP", jxo::env::Lookup::Cached);
    return on;
}

// The size is compared before the hash, so payloads of other lengths are never hashed.
constexpr std::uint32_t kGirlVramUploadBytes = 1845152;
// FNV-1a 64 of the one upload the dump is taken before.
constexpr std::uint64_t kGirlVramUploadFnv = 0x5D1C0E2A8B4F9736ull;

// Holds the latest event lines in a ring until a large PATH3 kick prints them, then lets a fixed
// number of later lines straight through. ringStart is the oldest line, ringCount the lines held
// and following the lines still to print. The mutex guards the fields that change per event.
struct DmaOrderTrace {
    bool checked = false;
    bool enabled = false;
    std::uint32_t trigger = 400000;
    bool armedPrinted = false;
    bool fired = false;
    std::uint64_t number = 0;
    std::size_t following = 0;
    std::string ring[256];
    std::size_t ringStart = 0;
    std::size_t ringCount = 0;
    std::mutex mutex;
};

DmaOrderTrace& dmaOrderTrace()
{
    static DmaOrderTrace trace;
    return trace;
}

// Settings are parsed inside the static initialiser, which runs once even with several threads, so
// trigger is final before an event is compared with it. A number of 2 or more replaces the
// trigger: "500000" sets 500000, while "1" or plain text enables the trace with the default
// 400000.
bool dmaOrderEnabled()
{
    static const bool on = [] {
        DmaOrderTrace& t = dmaOrderTrace();
        const char* v = jxo::env::text("JXO_DMA_ORDER_DIAG");
        t.enabled = jxo::env::isSetAndNotExactlyZero(v);
        if (t.enabled) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(v, &end, 10);
            if (end != v && n >= 2 && n <= 0xFFFFFFFFul)
                t.trigger = static_cast<std::uint32_t>(n);
        }
        return t.enabled;
    }();
    return on;
}

struct TexPcTable {
    std::mutex mutex;
    std::map<std::uint32_t, std::uint64_t> counts;
    std::uint64_t packets = 0;
};

// Scans quadwords without parsing GIF tags: byte 8 is taken as an A+D register address, 0x06 or
// 0x07 being TEX0_1 and TEX0_2, and the low 14 bits as TBP0. Other data with the same bit pattern
// therefore matches too, and a filter above 0x3FFF never does.
void noteTexPc(std::uint32_t tbp0, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc)
{
    bool match = false;
    for (std::uint32_t at = 0; at + 16 <= size && !match; at += 16) {
        const std::uint8_t reg = data[at + 8];
        if ((reg == 0x06 || reg == 0x07) && (loadLe64(data + at) & 0x3FFF) == tbp0)
            match = true;
    }
    if (!match)
        return;
    static TexPcTable table;
    const std::lock_guard<std::mutex> lock(table.mutex);
    ++table.counts[vu1Pc];
    // A packet counts once however many TEX0 writes match. The totals are cumulative and are
    // printed after each 20000 matching packets, so fewer matches than that print nothing.
    if (++table.packets % 20000 != 0)
        return;
    std::fprintf(stderr, "[tex-pc] tbp0=%u submitters:", tbp0);
    for (const auto& [pc, count] : table.counts)
        std::fprintf(stderr, " pc=0x%04x:%llu", pc, static_cast<unsigned long long>(count));
    std::fprintf(stderr, "\n");
}

} // namespace

// Records one named event with two numbers. Until the trigger fires, lines go to the ring alone;
// the first "kick-gif" whose a reaches the trigger prints the ring and the next 160 events. The
// dump happens once per process, after which lines go back to the ring silently.
void jxoNoteDmaOrderEvent(const char* name, std::uint64_t a, std::uint64_t b)
{
    if (!dmaOrderEnabled())
        return;
    DmaOrderTrace& t = dmaOrderTrace();
    const std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.armedPrinted) {
        t.armedPrinted = true;
        std::fprintf(stderr, "[dma-order] armed, trigger>=%u B on a PATH3 chain kick\n", t.trigger);
    }
    char line[128];
    std::snprintf(line, sizeof line, "%6llu %-10s %llu %llu", static_cast<unsigned long long>(t.number++), name,
                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    // Lines printed here return before the ring is touched, so the ring keeps its contents from
    // the dump while the 160 following events pass.
    if (t.following > 0) {
        std::fprintf(stderr, "[dma-order] %s\n", line);
        --t.following;
        return;
    }
    // Once the ring is full this slot is the oldest line, which is overwritten before the start
    // moves on. With ringStart 3 and ringCount 256 the slot is 259 % 256 = 3, and ringStart
    // becomes 4.
    const std::size_t slot = (t.ringStart + t.ringCount) % 256;
    t.ring[slot] = line;
    if (t.ringCount < 256)
        ++t.ringCount;
    else
        t.ringStart = (t.ringStart + 1) % 256;
    // The kick was stored just above, so it appears as the last of the "preceding" lines.
    if (!t.fired && std::strcmp(name, "kick-gif") == 0 && a >= t.trigger) {
        t.fired = true;
        std::fprintf(stderr, "[dma-order] ==== big PATH3 chain (%llu B) kicked; preceding %zu events ====\n",
                     static_cast<unsigned long long>(a), t.ringCount);
        for (std::size_t i = 0; i < t.ringCount; ++i)
            std::fprintf(stderr, "[dma-order] %s\n", t.ring[(t.ringStart + i) % 256].c_str());
        std::fprintf(stderr, "[dma-order] ==== following %zu events ====\n", static_cast<std::size_t>(160));
        t.following = 160;
    }
}

// Keeps at most four distinct pages in order of first use. Duplicates and pages beyond the fourth
// are dropped silently.
void ZPageSet::add(std::uint16_t page)
{
    if (contains(page) || count >= 4)
        return;
    pages[count++] = page;
}

bool ZPageSet::contains(std::uint16_t page) const { return std::find(pages, pages + count, page) != pages + count; }

// Follows the tags of one packet and keeps the depth registers in shadow up to date, collecting
// the Z pages its vertices test or write. The shadow carries over between calls, so packets must
// be walked in submission order. tested, written and drew may be null when the caller wants just
// the register state.
void walkGifBuffers(JxoGsBufferShadow& shadow, const std::uint8_t* data, std::uint32_t size, ZPageSet* tested,
                    ZPageSet* written, bool* drew)
{
    auto vertex = [&] {
        if (drew != nullptr)
            *drew = true;
        const std::uint8_t c = shadow.context;
        // A page counts as written when its Z mask is clear. It counts as tested for ZTST 2
        // (GEQUAL) and 3 (GREATER) alone, because NEVER and ALWAYS do not depend on the stored
        // depth.
        if (written != nullptr && shadow.zmsk[c] == 0)
            written->add(shadow.zbp[c]);
        if (tested != nullptr && shadow.zte[c] == 1 && shadow.ztst[c] >= 2)
            tested->add(shadow.zbp[c]);
    };
    std::uint64_t offset = 0;
    while (offset + 16 <= size) {
        const std::uint8_t* tag = data + offset;
        const std::uint64_t w = loadLe64(tag);
        const std::uint64_t regs = loadLe64(tag + 8);
        const std::uint32_t nloop = ps2_regs::gifTagNloop(w);
        const bool pre = ps2_regs::gifTagPre(w);
        const std::uint32_t flg = ps2_regs::gifTagFlg(w);
        const std::uint32_t nreg = ps2_regs::gifTagNreg(w);
        // Payload length in quadwords. PACKED uses one per register; REGLIST packs two registers
        // into one and rounds up, so NLOOP 3 with NREG 3 is 9 registers and 5 quadwords; otherwise
        // NLOOP is the count itself.
        std::uint64_t payloadQw = 0;
        if (flg == ps2_regs::kGifPacked)
            payloadQw = std::uint64_t{nloop} * nreg;
        else if (flg == ps2_regs::kGifReglist)
            payloadQw = (std::uint64_t{nloop} * nreg + 1) / 2;
        else
            payloadQw = nloop;
        // The 64-bit sum cannot wrap at these field sizes. A tag whose payload runs past the
        // packet ends the walk before it changes the shadow, which also keeps the reads below
        // inside the buffer.
        const std::uint64_t next = offset + 16 + payloadQw * 16;
        if (next > size)
            break;
        // The tag's PRIM field starts at bit 47 and CTXT is bit 9 of PRIM, hence bit 56.
        if (pre)
            shadow.context = static_cast<std::uint8_t>((w >> 56) & 1);
        // PACKED (0) and REGLIST (1) have bit 1 of FLG clear. Image data has it set and is
        // skipped, as its bytes are pixels rather than register writes.
        if ((flg & 2) == 0 && nloop != 0) {
            auto descriptor = [&](std::uint32_t j) { return static_cast<std::uint32_t>((regs >> (4 * j)) & 0xF); };
            bool hasAd = false;
            bool hasVertex = false;
            for (std::uint32_t j = 0; j < nreg; ++j) {
                hasAd = hasAd || descriptor(j) == 0xE;
                // The mask accepts descriptors 4, 5, 0xC and 0xD, which are XYZF2, XYZ2, XYZF3 and
                // XYZ3. 0xE (A+D) gives 6 and is not taken for a vertex.
                hasVertex = hasVertex || (descriptor(j) & 6) == 4;
            }
            // A+D writes can change the context, Z buffer or test between two vertices of the same
            // tag, so this case must visit the registers in stream order.
            if (flg == 0 && hasAd) {
                for (std::uint32_t i = 0; i < nloop; ++i) {
                    for (std::uint32_t j = 0; j < nreg; ++j) {
                        const std::uint32_t d = descriptor(j);
                        const std::uint8_t* q = tag + 16 * (1 + std::uint64_t{i} * nreg + j);
                        if (d == 0xE) {
                            // An A+D quadword holds the register value in its low 64 bits and the
                            // register address in byte 8. Address 0x00 is PRIM, with CTXT at bit
                            // 9.
                            const std::uint8_t a = q[8];
                            const std::uint64_t v = loadLe64(q);
                            if (a == 0x00) {
                                shadow.context = static_cast<std::uint8_t>((v >> 9) & 1);
                            } else if (a == 0x4E || a == 0x4F) {
                                // ZBUF_1 and ZBUF_2 map to index 0 and 1. ZBP is the low 9 bits
                                // and ZMSK is bit 32.
                                shadow.zbp[a - 0x4E] = static_cast<std::uint16_t>(v & 0x1FF);
                                shadow.zmsk[a - 0x4E] = static_cast<std::uint8_t>((v >> 32) & 1);
                            } else if (a == 0x47 || a == 0x48) {
                                // TEST_1 and TEST_2 map to index 0 and 1. ZTE is bit 16 and ZTST
                                // is bits 17 and 18.
                                shadow.zte[a - 0x47] = static_cast<std::uint8_t>((v >> 16) & 1);
                                shadow.ztst[a - 0x47] = static_cast<std::uint8_t>((v >> 17) & 3);
                            }
                        } else if ((d & 6) == 4) {
                            vertex();
                        }
                    }
                }
            } else if (hasVertex) {
                // No A+D write is handled in this tag, so its depth state stays constant. One pass
                // over the descriptors finds the same pages as NLOOP passes would, because the
                // sets ignore duplicates.
                for (std::uint32_t j = 0; j < nreg; ++j)
                    if ((descriptor(j) & 6) == 4)
                        vertex();
            }
        }
        offset = next;
    }
}

// Stores the flag and nothing more. Clearing it does not release held packets: they leave with
// flushMaskedPath3Packets or ahead of the next unmasked PATH3 packet.
void PS2Memory::setPath3Masked(bool masked) { m_path3Masked.store(masked, std::memory_order_relaxed); }

// The arbiter takes a copy and delivers it at a later drain, so the caller's buffer may change
// afterwards. Without an arbiter the callback runs at once and gets neither path, vu1Pc nor
// diagnostic; with neither installed the packet is dropped.
void PS2Memory::deliverGifPacket(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool directHl,
                                 std::uint32_t vu1Pc, const GifPacketDiagnostic* diagnostic)
{
    if (gifArbiter != nullptr)
        gifArbiter->submit(path, data, size, directHl, vu1Pc, diagnostic);
    else if (gifPacketCallback)
        gifPacketCallback(data, size);
}

// Updates the depth shadow, runs the enabled diagnostics, then either holds a masked PATH3 packet
// or delivers the packet. The shadow is updated before the mask is looked at, so a held packet
// changes it at submission and not again when it is flushed.
void PS2Memory::submitGifPacket(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool drainNow,
                                bool directHl, std::uint32_t vu1Pc, const GifPacketDiagnostic* diagnostic)
{
    if (data == nullptr || size < 16)
        return;

    if (path3HazardEnabled()) {
        ZPageSet written;
        bool drew = false;
        const bool path1 = path == GifPathId::Path1;
        // Packets of all paths update the registers, but pages are gathered for PATH1 alone.
        walkGifBuffers(gsBufferShadow, data, size, nullptr, path1 ? &written : nullptr, path1 ? &drew : nullptr);
        if (path1 && drew) {
            for (std::uint32_t i = 0; i < written.count; ++i) {
                const std::uint16_t p = written.pages[i];
                // Keeps the last two different pages, newest in path1DepthZ1. From a count of 0,
                // page 0x70 then 0x8C gives Z1 0x8C, Z2 0x70 and count 2; another 0x8C changes
                // nothing, and a further 0x70 swaps the two. At count 1, Z2 does not come from
                // this history.
                if (path1DepthCount == 0) {
                    path1DepthZ2 = path1DepthZ1;
                    path1DepthZ1 = p;
                    path1DepthCount = 1;
                } else if (p != path1DepthZ1) {
                    path1DepthZ2 = path1DepthZ1;
                    path1DepthZ1 = p;
                    if (path1DepthCount == 1)
                        path1DepthCount = 2;
                }
            }
        }
    }

    if (const std::uint32_t tbp0 = texPcFilter(); tbp0 != 0)
        noteTexPc(tbp0, data, size, vu1Pc);
    if (girlLatticeOn() && size == girlLatticeSize()) {
        static std::atomic<int> printed{0};
        if (printed.fetch_add(1) < 8) {
            const char* region = "external";
            std::uint64_t where = 0;
            const std::uint8_t* rdram = getRDRAM();
            const std::uint8_t* spr = getScratchpad();
            // The pointer is compared with the two guest areas to print an offset within one. A
            // packet from a host buffer, such as a gathered chain payload, is shown as "external"
            // with offset 0.
            if (rdram != nullptr && data >= rdram && data < rdram + rdramSize()) {
                region = "rdram";
                where = static_cast<std::uint64_t>(data - rdram);
            } else if (spr != nullptr && data >= spr && data < spr + kScratchpadSize) {
                region = "scratchpad";
                where = static_cast<std::uint64_t>(data - spr);
            }
            std::fprintf(stderr, "[girl-lattice] submitGifPacket path=%d size=%u region=%s guest=%08llx vu1pc=%u\n",
                         static_cast<int>(path), size, region, static_cast<unsigned long long>(where), vu1Pc);
        }
    }
    // The size test covers the end of the higher word, 0x00334E98 + 4, and so the lower word as
    // well.
    if (carDiagEnabled() && getRDRAM() != nullptr && rdramSize() >= 0x00334E9C) {
        ps2_diag::g_carSlot = static_cast<std::int32_t>(loadLe32(getRDRAM() + 0x00334E98));
        ps2_diag::g_demoPhase = loadLe32(getRDRAM() + 0x00334E94);
    }
    if (shadowDmaDiag()) {
        std::uint32_t hits = 0;
        for (std::uint32_t at = 4; at + 4 <= size; at += 4)
            hits += loadLe32(data + at) == 0x11AA4000u ? 1 : 0;
        if (hits != 0)
            std::fprintf(stderr,
                         "[shadow-submit-gif] path=%d size=%u shadowGifTags=%u masked=%u arbiter=%u callback=%u\n",
                         static_cast<int>(path), size, hits, path3Masked() ? 1u : 0u, gifArbiter ? 1u : 0u,
                         gifPacketCallback ? 1u : 0u);
    }
    if (bootDmaDiag() && path == GifPathId::Path3) {
        // The choice follows the same order as the delivery: the mask wins over the arbiter, and
        // the arbiter over the callback. The queued count does not yet include this packet.
        const char* route = path3Masked()           ? "masked-queued"
                            : gifArbiter != nullptr ? "forwarded-arbiter"
                            : gifPacketCallback     ? "forwarded-callback"
                                                    : "no-sink";
        std::fprintf(stderr, "[boot-gif-dma] PATH3 %s size=%u fnv1a64=%016llx masked=%u queued=%zu\n", route, size,
                     static_cast<unsigned long long>(fnv1a64(data, size)), path3Masked() ? 1u : 0u,
                     m_maskedPath3.size());
    }

    // The bytes must be copied, since the guest may reuse its memory before the mask is lifted.
    // This returns before any drain, even when drainNow is set.
    if (path == GifPathId::Path3 && path3Masked()) {
        jxoNoteDmaOrderEvent("p3-queued", size, 0);
        MaskedPath3Packet packet;
        packet.data.assign(data, data + size);
        if (diagnostic != nullptr)
            packet.diagnostic = *diagnostic;
        m_maskedPath3.push_back(std::move(packet));
        // Mirrors the queue length in an atomic, so the count can be read without touching the
        // vector. It has to follow each change of the queue.
        m_maskedPath3Count.store(m_maskedPath3.size(), std::memory_order_relaxed);
        return;
    }
    // Held packets go first so that PATH3 data keeps its submission order. Passing false leaves
    // the drain to drainNow below, which then covers old and new packets together.
    if (path == GifPathId::Path3)
        flushMaskedPath3Packets(false);

    deliverGifPacket(path, data, size, directHl, vu1Pc, diagnostic);
    if (drainNow && gifArbiter != nullptr)
        gifArbiter->drain();
    // While the pacer is armed but not pacing, it is charged with the bytes of PATH1 and PATH2.
    // PATH3 packets are never counted here.
    if (m_pacer.armed && path != GifPathId::Path3 && !m_pacer.pacing)
        m_pacer.otherPathBytes += size;
}

// Delivers the held PATH3 packets in the order they came, or does nothing while the mask is still
// set. directHl and vu1Pc were not stored and are replayed as false and 0.
void PS2Memory::flushMaskedPath3Packets(bool drain)
{
    if (path3Masked() || m_maskedPath3.empty())
        return;
    jxoNoteDmaOrderEvent("p3-flush", m_maskedPath3.size(), 0);
    std::vector<MaskedPath3Packet> packets;
    // Emptying the member first matters because the direct callback may submit PATH3 data again.
    // That nested call then finds an empty queue, so it neither sends these packets twice nor
    // disturbs the loop.
    packets.swap(m_maskedPath3);
    m_maskedPath3Count.store(0, std::memory_order_relaxed);
    for (const MaskedPath3Packet& packet : packets) {
        if (packet.data.size() < 16)
            continue;
        const std::uint32_t size = static_cast<std::uint32_t>(packet.data.size());
        if (bootDmaDiag())
            std::fprintf(stderr, "[boot-gif-dma] PATH3 queued-flush size=%u fnv1a64=%016llx sink=%s\n", size,
                         static_cast<unsigned long long>(fnv1a64(packet.data.data(), size)),
                         gifArbiter != nullptr ? "arbiter"
                         : gifPacketCallback   ? "callback"
                                               : "none");
        deliverGifPacket(GifPathId::Path3, packet.data.data(), size, false, 0,
                         packet.diagnostic.active != 0 ? &packet.diagnostic : nullptr);
    }
    if (drain && gifArbiter != nullptr)
        gifArbiter->drain();
}

namespace {

// Writes GS memory and the privileged registers to files once, when a payload matches in both size
// and hash. The caller runs it ahead of submitting that payload, so the files show the state the
// upload starts from.
void dumpGsStateBeforeUpload(PS2Memory& memory, const std::vector<std::uint8_t>& payload)
{
    static bool done = false;
    if (done || payload.size() != kGirlVramUploadBytes)
        return;
    const std::uint64_t hash = fnv1a64(payload.data(), payload.size());
    if (hash != kGirlVramUploadFnv)
        return;
    // Set before the files are written, so a failed write is reported as 0 and not tried again.
    done = true;
    std::string error;
    const bool vram = memory.getGSMemory() != nullptr
                      && jxo::platform::writeDiagnosticsFile("girl_native_pre_gs_vram.bin", memory.getGSMemory(),
                                                             PS2Memory::kGsLocalMemorySize, &error);
    const bool regs = jxo::platform::writeDiagnosticsFile("girl_native_pre_gs_regs.bin", memory.gsPrivilegedRegisters(),
                                                          PS2Memory::kGsRegisterCount * sizeof(std::uint64_t), &error);
    std::fprintf(stderr, "[girl-gs-pre] bytes=%zu fnv1a64=%016llx vram=%u regs=%u\n", payload.size(),
                 static_cast<unsigned long long>(hash), vram ? 1u : 0u, regs ? 1u : 0u);
}

} // namespace

// Turns pending GIF channel transfers into PATH3 packets. A transfer with gathered data is sent as
// one packet and its madr and qwc are ignored; otherwise qwc quadwords are read in place from
// RDRAM or the scratchpad. Nothing is drained here, so with an arbiter the packets wait for a
// later drain.
void PS2Memory::ownerGifLoopV1(std::vector<PendingTransfer>& queue)
{
    // Taken out first: the direct packet callback may start another GIF transfer, whose own pass
    // through the engine works and empties the channel's queue while this batch is still being sent.
    std::vector<PendingTransfer> work;
    work.swap(queue);
    for (const PendingTransfer& transfer : work) {
        if (!transfer.data.empty()) {
            if (girlVramDumpEnabled())
                dumpGsStateBeforeUpload(*this, transfer.data);
            gifCopyCount.fetch_add(1);
            GifPacketDiagnostic diagnostic;
            diagnostic.active = transfer.diagnostic.active;
            diagnostic.sequence = transfer.diagnostic.sequence;
            diagnostic.payloadBegin = transfer.diagnostic.payloadBegin;
            diagnostic.payloadEnd = transfer.diagnostic.payloadEnd;
            diagnostic.tagWord = transfer.diagnostic.tagWord;
            submitGifPacket(GifPathId::Path3, transfer.data.data(), static_cast<std::uint32_t>(transfer.data.size()),
                            false, false, 0, diagnostic.active != 0 ? &diagnostic : nullptr);
            continue;
        }
        if (transfer.qwc == 0)
            continue;
        std::uint32_t offset = 0;
        try {
            // An address that cannot be translated drops this one transfer, and the rest of the
            // batch still goes out.
            offset = translateAddress(transfer.madr);
        } catch (const std::runtime_error&) {
            continue;
        }
        const std::uint64_t bytes = std::uint64_t{transfer.qwc} * 16;
        if (girlLatticeOn() && bytes == girlLatticeSize()) {
            static std::atomic<int> printed{0};
            if (printed.fetch_add(1) < 8)
                std::fprintf(stderr, "[girl-lattice] PATH3 qwc-transfer src=%08x qwc=%u bytes=%u scratchpad=%u\n",
                             transfer.madr, transfer.qwc, static_cast<std::uint32_t>(bytes),
                             transfer.scratchpad ? 1u : 0u);
        }
        const std::uint8_t* base = transfer.scratchpad ? getScratchpad() : getRDRAM();
        const std::uint32_t areaSize = transfer.scratchpad ? kScratchpadSize : static_cast<std::uint32_t>(rdramSize());
        if (base == nullptr || areaSize == 0)
            continue;
        // A start past the area falls back to offset 0. Together with the zero-size check above
        // this keeps at below areaSize, so each piece is non-empty and the loop ends.
        std::uint32_t at = offset < areaSize ? offset : 0;
        std::uint64_t remaining = bytes;
        while (remaining > 0) {
            // A transfer that reaches the end of its area continues at offset 0, each piece being
            // a packet of its own. In a 16 KB scratchpad, QWC 3 at offset 0x3FF0 gives 16 bytes
            // there and then 32 bytes from 0.
            const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, areaSize - at));
            if (piece >= 16) {
                gifCopyCount.fetch_add(1);
                submitGifPacket(GifPathId::Path3, base + at, piece, false, false, 0, nullptr);
            }
            remaining -= piece;
            at = 0;
        }
    }
}

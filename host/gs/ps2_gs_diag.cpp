/*
 * Gathers facts about GIF packets, draws and pixels and prints them to stderr. A GSPacketDiag
 * covers one packet: its constructor decides whether to trace a byte interval, to feed the live
 * counters, or neither; tag() and source() followed by kick() collect during decoding, and the
 * destructor prints the summary and merges the live part into the process-wide CarGifDiag under
 * its mutex. The gsprobe functions stand apart: some print at once, others add to shared windows
 * or atomic counts and report when enough samples are in. They read GS state without changing
 * registers or pixels.
 */
#include "ps2_gs_diag.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "host/gs/ps2_gs_gpu.h"
#include "runtime/switches/ps2_env.h"
#include "host/gs/ps2_gif_packet_diagnostic.h"
#include "common/Fnv1a.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace {

// Indexed by a GIFtag register descriptor, so the index must stay below 16.
constexpr char kHexDigits[] = "0123456789abcdef";

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) { return Fnv1a::Hash64(p, n); }

// Packs the decoded fields back into the bit positions of the PRIM register, so records can be
// compared with raw data. Type 4 with tme and abe set gives 4 + 0x10 + 0x40 = 0x54. Each flag must
// be 0 or 1, or it would spill into its neighbour.
std::uint32_t primValue(const GS::Prim& p)
{
    return p.type | (p.iip << 3) | (p.tme << 4) | (p.fge << 5) | (p.abe << 6) | (p.aa1 << 7) | (p.fst << 8)
           | (p.ctxt << 9) | (p.fix << 10);
}

// A vertex in screen pixels: its position less the context's XYOFFSET.
void screenPosition(const GS& gs, const GSVertex& v, float& x, float& y)
{
    // Uses the context that PRIM selects now. The offsets have four fraction bits, hence the
    // division: ofx = 27648 is 1728 pixels, so a vertex at x = 2048 lands at 320.
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    x = v.x - static_cast<float>(c.ofx) / 16.0f;
    y = v.y - static_cast<float>(c.ofy) / 16.0f;
}

// A NaN compares false and would pass as ordinary, so callers test isfinite() first. Exactly 8192
// is not extreme.
inline bool extreme(float x, float y) { return std::fabs(x) > 8192.0f || std::fabs(y) > 8192.0f; }

// The car's live counters, process-wide.
struct CarGifBBox {
    // verts includes the non-finite vertices; offscreen, extreme and the box cover finite ones
    // only.
    std::uint64_t verts = 0, draw = 0, offscreen = 0, extreme = 0, nonfinite = 0;
    // False until the first finite vertex seeds the box. Without it the zeros below would count as
    // a real corner.
    bool any = false;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// Sums over all live packets since the start; a dump prints the totals and does not reset them.
struct CarGifDiag {
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>; // phase, path, value
    // Guards every field below. GSPacketDiag's destructor takes it once and holds it through the
    // merge and the dump.
    std::mutex mutex;
    std::uint64_t livePackets = 0, liveTags = 0;
    // The last part of the key is the packet's tag word in the first two maps and in boxes, but a
    // PRIM value in tagsByPrim. Being ordered maps, they print sorted by phase, then path, then
    // value.
    std::map<Key, std::uint64_t> tagsByWord, vertsByWord, tagsByPrim;
    std::map<Key, CarGifBBox> boxes;
    std::chrono::steady_clock::time_point lastDump{};
    bool dumped = false;

    static CarGifDiag& instance()
    {
        static CarGifDiag diag;
        return diag;
    }

    // Builds the whole line before writing it, so that output from other threads is less likely to
    // land in its middle.
    void dumpMap(const char* title, const std::map<Key, std::uint64_t>& map)
    {
        std::string line = std::string("[cargif] ") + title + ":";
        for (const auto& [key, count] : map) {
            // Large enough for the widest values: 8 hex digits, 10 decimal, 16 hex and 20 decimal
            // plus the separators make 61 characters.
            char entry[96];
            std::snprintf(entry, sizeof entry, " ph%02x/p%u/%llx=%llu", std::get<0>(key), std::get<1>(key),
                          static_cast<unsigned long long>(std::get<2>(key)), static_cast<unsigned long long>(count));
            line += entry;
        }
        line += '\n';
        std::fputs(line.c_str(), stderr);
    }

    // Called with `mutex` held.
    void carGifDiagDumpLocked()
    {
        std::fprintf(stderr, "[cargif] ---- carLivePackets=%llu carLiveTags=%llu (key=phase/path/value) ----\n",
                     static_cast<unsigned long long>(livePackets), static_cast<unsigned long long>(liveTags));
        dumpMap("tags  by phase/path/XGKICKpc", tagsByWord);
        dumpMap("verts by phase/path/XGKICKpc", vertsByWord);
        dumpMap("tags  by phase/path/PRIM    ", tagsByPrim);
        // A key whose vertices were all non-finite still gets a line, with a box of zeros; compare
        // verts with nonfinite before reading the box.
        for (const auto& [key, box] : boxes)
            std::fprintf(
                stderr,
                "[cargif] bbox ph%02x/p%u/%llx verts=%llu draw=%llu bbox=[%.0f,%.0f..%.0f,%.0f] offscreen=%llu "
                "extreme=%llu nonfinite=%llu\n",
                std::get<0>(key), std::get<1>(key), static_cast<unsigned long long>(std::get<2>(key)),
                static_cast<unsigned long long>(box.verts), static_cast<unsigned long long>(box.draw),
                static_cast<double>(box.minX), static_cast<double>(box.minY), static_cast<double>(box.maxX),
                static_cast<double>(box.maxY), static_cast<unsigned long long>(box.offscreen),
                static_cast<unsigned long long>(box.extreme), static_cast<unsigned long long>(box.nonfinite));
    }
};

} // namespace

// The switch is evaluated on the first call and kept, so a later change of the environment has no
// effect.
bool carGifDiagInit()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_CAR_GIF_DIAG");
    return on;
}

// ---------------------------------------------------------------------------------------------
// One packet

GSPacketDiag::GSPacketDiag(const GS& gs, std::uint8_t path, const std::uint8_t* data, std::uint32_t size,
                           std::uint32_t tagWord, const GifPacketDiagnostic* diagnostic)
    : m_path(path), m_size(size), m_tagWord(tagWord), m_phase(ps2_diag::g_demoPhase)
{
    // Decided once for the whole packet. A slot of -1 turns the live counters off even when the
    // switch is on, and a change of slot in mid-packet does not split its data.
    m_live = carGifDiagInit() && ps2_diag::g_carSlot != -1;
    // Tracing needs an active record whose interval is non-empty and ends inside the packet. These
    // tests also keep the digest's read within data, because begin < end <= size.
    if (diagnostic && diagnostic->active && diagnostic->payloadBegin < diagnostic->payloadEnd
        && diagnostic->payloadEnd <= size) {
        m_trace = true;
        m_sequence = diagnostic->sequence;
        m_begin = diagnostic->payloadBegin;
        m_end = diagnostic->payloadEnd;
        m_call = diagnostic->tagWord;
        // Taken before any tag is decoded and printed again in the terminal record, which ties the
        // two lines to the same bytes.
        m_digest = fnv1a(data + m_begin, m_end - m_begin);
        // The context selected on entry; the packet itself may select another one later.
        const GSContext& c = gs.ctx[gs.prim.ctxt];
        std::fprintf(
            stderr,
            "[car-dma:%llu] GIF ENTRY digest=%016llx ctx=%u XYOFFSET=(%u,%u raw; %.3f,%.3f px) SCISSOR=[%u,%u..%u,%u]\n",
            static_cast<unsigned long long>(m_sequence), static_cast<unsigned long long>(m_digest),
            unsigned{gs.prim.ctxt}, unsigned{c.ofx}, unsigned{c.ofy}, c.ofx / 16.0, c.ofy / 16.0, c.SCAX0, c.SCAY0,
            c.SCAX1, c.SCAY1);
    }
}

// To be called once for each GIFtag, before the kicks of its payload, since kick() reports the
// current tag's index. The tag's position is its byte offset in the packet.
void GSPacketDiag::tag(const GS& gs, std::uint32_t position, std::uint64_t lo, std::uint64_t hi)
{
    ++m_tags;
    m_currentTag = m_tags - 1;
    // Live counting covers the whole packet, so it comes before the test for a trace. The PRIM
    // noted is the one in force when this is called.
    if (m_live) {
        ++m_liveTags;
        m_tagPrims.push_back(primValue(gs.prim));
    }
    if (!m_trace)
        return;
    const std::uint32_t nloop = ps2_regs::gifTagNloop(lo);
    const std::uint32_t flg = ps2_regs::gifTagFlg(lo);
    const std::uint32_t nreg = ps2_regs::gifTagNreg(lo);
    std::uint64_t payload = 0;
    // PACKED data takes 16 bytes per register. REGLIST takes 8, rounded up to a full quadword: 3
    // loops of 1 register are 24 bytes and occupy 32. The remaining formats take 16 bytes per loop
    // and ignore NREG.
    if (flg == ps2_regs::kGifPacked)
        payload = std::uint64_t{nloop} * nreg * 16;
    else if (flg == ps2_regs::kGifReglist)
        payload = (std::uint64_t{nloop} * nreg * 8 + 15) / 16 * 16;
    else
        payload = std::uint64_t{nloop} * 16;
    const std::uint64_t payloadBegin = position + 16ull, payloadEnd = payloadBegin + payload;
    // Overlap of half-open ranges, with the 16-byte tag itself included. For the interval
    // [64,128), a tag at 48 with 16 bytes of payload reaches 80 and is reported; one at 32 ends at
    // 64 and is not.
    if (!(position < m_end && payloadEnd > m_begin))
        return;
    // At most eight cover lines per packet; the rest are only counted, and the terminal record
    // shows both numbers.
    if (m_covers >= 8) {
        ++m_suppressedCovers;
        return;
    }
    ++m_covers;
    // Sixteen descriptors and the terminator, so nreg must not exceed 16. The record prints it
    // modulo 16, which shows 16 as the 0 that the tag's field holds.
    char regs[17];
    for (std::uint32_t i = 0; i < nreg; ++i)
        regs[i] = kHexDigits[ps2_regs::gifTagRegister(hi, i)];
    regs[nreg] = '\0';
    std::fprintf(
        stderr,
        "[car-dma:%llu] GIF COVER tag-pos=%u tag-in-interval=%u payload=[%llu,%llu) overlap=[%llu,%llu) NLOOP=%u "
        "FLG=%u NREG=%u regs=%s phase-at-interval=%d PRE=%u PRIM=%03x EOP=%u\n",
        static_cast<unsigned long long>(m_sequence), position, unsigned{position >= m_begin && position < m_end},
        static_cast<unsigned long long>(payloadBegin), static_cast<unsigned long long>(payloadEnd),
        static_cast<unsigned long long>(std::max<std::uint64_t>(position, m_begin)),
        static_cast<unsigned long long>(std::min<std::uint64_t>(payloadEnd, m_end)), nloop, flg, nreg % 16, regs,
        static_cast<int>(m_phase), unsigned{ps2_regs::gifTagPre(lo)}, ps2_regs::gifTagPrim(lo),
        unsigned{ps2_regs::gifTagEop(lo)});
}

// Notes where the next vertex write came from. It must run just before the matching kick(), which
// uses the note up; a second call before that replaces the first.
void GSPacketDiag::source(std::uint32_t byte, std::uint8_t descriptor, std::uint8_t target, bool packed, bool adc)
{
    m_pending = Pending{true, byte, descriptor, target, packed, adc};
}

void GSPacketDiag::kick(const GS& gs, const GSVertex& vertex, bool draw)
{
    // Taken and cleared at once, before any return, so a later kick without a source() of its own
    // cannot inherit this one's origin.
    const Pending from = m_pending;
    m_pending.set = false;
    // Numbers the kicks of the whole packet, so the index in a NODRAW line also counts kicks
    // outside the traced interval.
    const std::uint32_t index = m_kicks++;
    float x, y;
    screenPosition(gs, vertex, x, y);
    // Live kicks are only stored here; the destructor sorts them into the shared counters, which
    // keeps the mutex out of this path.
    if (m_live)
        m_liveKicks.push_back({primValue(gs.prim), x, y, draw});
    // From here on only kicks whose source byte lies in [begin, end) count. A kick without a known
    // source is left out, as it cannot be placed.
    if (!m_trace || !from.set || from.byte < m_begin || from.byte >= m_end)
        return;
    ++m_kicksIn;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        ++m_nonFinite;
    } else {
        if (extreme(x, y))
            ++m_extreme;
        // m_vertices counts finite vertices only, so the first of them sets all four sides even if
        // non-finite ones came before it.
        if (m_vertices == 0) {
            m_minX = m_maxX = x;
            m_minY = m_maxY = y;
        } else {
            m_minX = std::min(m_minX, x);
            m_maxX = std::max(m_maxX, x);
            m_minY = std::min(m_minY, y);
            m_maxY = std::max(m_maxY, y);
        }
        ++m_vertices;
    }
    if (draw) {
        ++m_drawing;
        return;
    }
    ++m_noDraw;
    // Why the kick drew nothing: the ADC bit of a PACKED XYZ2/XYZF2, a PACKED XYZ3/XYZF3 descriptor,
    // or XYZ3/XYZF3 through A+D; each tally counts the register and its fog form.
    const char* cause = "UNKNOWN";
    // Both conditions on descriptors 4 and 5 need the ADC bit; with it clear, such a kick falls
    // through to the unknown tally. The XYZ3 descriptors need no bit, and the last two cases look
    // at the A+D target register instead.
    if (from.packed && from.descriptor == 0x5 && from.adc) {
        cause = "XYZ2_ADC";
        ++m_adc;
    } else if (from.packed && from.descriptor == 0x4 && from.adc) {
        cause = "XYZF2_ADC";
        ++m_adc;
    } else if (from.packed && from.descriptor == 0xD) {
        cause = "XYZ3_DESCRIPTOR";
        ++m_descriptor;
    } else if (from.packed && from.descriptor == 0xC) {
        cause = "XYZF3_DESCRIPTOR";
        ++m_descriptor;
    } else if (from.descriptor == 0xE && from.target == 0x0D) {
        cause = "AD_XYZ3";
        ++m_ad;
    } else if (from.descriptor == 0xE && from.target == 0x0C) {
        cause = "AD_XYZF3";
        ++m_ad;
    } else {
        ++m_unknown;
    }
    // Limits the lines, not the tallies: those were raised above, so the terminal totals stay
    // complete after the eighth record.
    if (m_noDrawLines >= 8)
        return;
    ++m_noDrawLines;
    std::fprintf(
        stderr,
        "[car-dma:%llu] NODRAW index=%u byte=%u tag=%u phase=%u source=%02x target=%02x raw-adc=%u cause=%s PRIM=%03x\n",
        static_cast<unsigned long long>(m_sequence), index, from.byte, m_currentTag, m_phase, unsigned{from.descriptor},
        unsigned{from.target}, unsigned{from.adc}, cause, primValue(gs.prim));
}

// Ends the packet's record. The trace summary comes from this object alone and needs no lock; the
// live part then goes to the shared counters.
GSPacketDiag::~GSPacketDiag()
{
    // Printed even if no tag or kick touched the interval, so each GIF ENTRY line gets its
    // terminal line. The tag word is split in two: the low half is shown as call, the high half as
    // target.
    if (m_trace) {
        std::fprintf(
            stderr,
            "[car-dma:%llu] GIF TERMINAL path=%u packet-bytes=%u interval=[%u,%u) digest=%016llx call=%08x target=%08x "
            "tags=%u kicks=%u drawing=%u no-draw=%u XYZ2_ADC=%u XYZ3_DESCRIPTOR=%u AD_XYZ3=%u unknown-no-draw=%u "
            "cover-records=%u suppressed-covers=%u bbox=[%.3f,%.3f..%.3f,%.3f] extreme=%u nonfinite=%u\n",
            static_cast<unsigned long long>(m_sequence), unsigned{m_path}, m_size, m_begin, m_end,
            static_cast<unsigned long long>(m_digest), static_cast<unsigned>(m_call),
            static_cast<unsigned>(m_call >> 32), m_tags, m_kicksIn, m_drawing, m_noDraw, m_adc, m_descriptor, m_ad,
            m_unknown, m_covers, m_suppressedCovers, static_cast<double>(m_minX), static_cast<double>(m_minY),
            static_cast<double>(m_maxX), static_cast<double>(m_maxY), m_extreme, m_nonFinite);
    }
    if (!m_live)
        return;
    CarGifDiag& diag = CarGifDiag::instance();
    // Held to the end of the function, which is what carGifDiagDumpLocked() requires.
    std::lock_guard<std::mutex> lock(diag.mutex);
    const CarGifDiag::Key key{m_phase, m_path, m_tagWord};
    ++diag.livePackets;
    diag.liveTags += m_liveTags;
    // The test keeps operator[] from creating an entry of zero for a packet without tags.
    if (m_liveTags)
        diag.tagsByWord[key] += m_liveTags;
    // One count per tag, so a packet that changes PRIM between tags adds to several entries.
    for (std::uint32_t prim : m_tagPrims)
        ++diag.tagsByPrim[{m_phase, m_path, prim}];
    if (!m_liveKicks.empty()) {
        diag.vertsByWord[key] += m_liveKicks.size();
        CarGifBBox& box = diag.boxes[key];
        for (const Kick& k : m_liveKicks) {
            ++box.verts;
            box.draw += k.draw;
            // Counted and then skipped: a NaN or an infinity must not reach the box or the range
            // tests below.
            if (!std::isfinite(k.x) || !std::isfinite(k.y)) {
                ++box.nonfinite;
                continue;
            }
            // The limits themselves are still inside: x = 768 is not counted, 769 is. The
            // comparisons yield 0 or 1, so a vertex outside in both directions counts once.
            box.offscreen += k.x < -128.0f || k.x > 768.0f || k.y < -128.0f || k.y > 640.0f;
            box.extreme += extreme(k.x, k.y);
            if (!box.any) {
                box.any = true;
                box.minX = box.maxX = k.x;
                box.minY = box.maxY = k.y;
            } else {
                box.minX = std::min(box.minX, k.x);
                box.maxX = std::max(box.maxX, k.x);
                box.minY = std::min(box.minY, k.y);
                box.maxY = std::max(box.maxY, k.y);
            }
        }
    }
    // At most every 2 s (the first live packet reports at once).
    const auto now = std::chrono::steady_clock::now();
    // The dump is driven by packets, not by a timer: while none is live, nothing is printed.
    // dumped is needed because lastDump starts at the clock's epoch and says nothing about a real
    // dump. The steady clock keeps the interval right when the system time is changed.
    if (!diag.dumped || now - diag.lastDump >= std::chrono::seconds(2)) {
        diag.dumped = true;
        diag.lastDump = now;
        diag.carGifDiagDumpLocked();
    }
}

// ---------------------------------------------------------------------------------------------
// Probes

namespace gsprobe {

namespace {

// Counts calls over the whole run and is never reset.
std::atomic<std::uint32_t> g_whiteDraws{0};

} // namespace

// Prints the full state of a draw for the first six calls of the process. The atomic increment
// gives each caller its own number, so concurrent draws neither share a label nor exceed the
// limit.
void whiteDraw(const GS& gs, const GSVertex* vertices, int count)
{
    const std::uint32_t n = g_whiteDraws.fetch_add(1);
    if (n >= 6)
        return;
    const GS::Prim& p = gs.prim;
    const GSContext& c = gs.ctx[p.ctxt];
    const GSTex0Reg& t = c.tex0;
    using ull = unsigned long long;
    std::string out;
    // One buffer, overwritten by each snprintf and appended by add(), so add() has to follow each
    // format call. A line that is too long is cut off, not written past the end.
    char line[320];
    const auto add = [&] { out += line; };
    std::snprintf(line, sizeof line,
                  "[whitedraw:%u] PRIM type=%u iip=%u tme=%u fge=%u abe=%u aa1=%u fst=%u ctxt=%u fix=%u\n", n,
                  unsigned{p.type}, unsigned{p.iip}, unsigned{p.tme}, unsigned{p.fge}, unsigned{p.abe}, unsigned{p.aa1},
                  unsigned{p.fst}, unsigned{p.ctxt}, unsigned{p.fix});
    add();
    std::snprintf(line, sizeof line,
                  "[whitedraw:%u] FRAME fbp=%u fbw=%u psm=0x%02x fbmsk=0x%08x ZBUF zbp=%u zpsm=0x%02x zmsk=%u\n", n,
                  c.FBP, c.FBW, c.PSM, c.FBMSK, c.zbp, unsigned{c.zpsm}, unsigned{c.zmsk});
    add();
    std::snprintf(line, sizeof line, "[whitedraw:%u] TEST=0x%016llx ALPHA=0x%016llx\n", n, ull{c.test}, ull{c.alpha});
    add();
    // Unlike the car records, XYOFFSET is shown raw here, in sixteenths of a pixel. The vertices
    // further down are likewise printed without the offset subtracted.
    std::snprintf(line, sizeof line, "[whitedraw:%u] SCISSOR=[%u,%u..%u,%u] XYOFFSET=(%u,%u) FBA=%u\n", n, c.SCAX0,
                  c.SCAY0, c.SCAX1, c.SCAY1, unsigned{c.ofx}, unsigned{c.ofy}, c.FBA & 1);
    add();
    std::snprintf(
        line, sizeof line,
        "[whitedraw:%u] TEX0 tbp0=%u tbw=%u psm=0x%02x tw=%u th=%u tcc=%u tfx=%u cbp=%u cpsm=0x%02x csm=%u csa=%u cld=%u\n",
        n, t.TBP0, unsigned{t.TBW}, unsigned{t.PSM}, unsigned{t.TW}, unsigned{t.TH}, unsigned{t.TCC}, unsigned{t.TFX},
        t.CBP, unsigned{t.CPSM}, unsigned{t.CSM}, unsigned{t.CSA}, unsigned{t.CLD});
    add();
    std::snprintf(line, sizeof line, "[whitedraw:%u] CLAMP=0x%016llx TEX1=0x%016llx TEXA ta0=%u aem=%u ta1=%u\n", n,
                  ull{c.clamp}, ull{c.tex1}, unsigned{gs.texaTA0}, unsigned{gs.texaAEM}, unsigned{gs.texaTA1});
    add();
    for (int k = 0; k < count; ++k) {
        const GSVertex& v = vertices[k];
        std::snprintf(line, sizeof line,
                      "[whitedraw:%u] v%d xy=(%.4f,%.4f) z=%.0f rgba=(%u,%u,%u,%u) stq=(%g,%g,%g) uv=(%u,%u)\n", n, k,
                      static_cast<double>(v.x), static_cast<double>(v.y), v.z, unsigned{v.r}, unsigned{v.g},
                      unsigned{v.b}, unsigned{v.a}, static_cast<double>(v.s), static_cast<double>(v.t),
                      static_cast<double>(v.q), unsigned{v.u}, unsigned{v.v});
        add();
    }
    // Written in one call so that the lines of one draw stay together.
    std::fputs(out.c_str(), stderr);
}

namespace {

// The five colour tables watched, each 256 32-bit entries (4 blocks), and the blocks they span.
constexpr std::uint32_t kWatchedCbp[] = {6976, 6980, 6984, 6992, 6996};
// Covers the gaps between the tables too: the last one starts at 6996 and takes 4 blocks, so it
// ends at 7000, which is 6976 + 24.
constexpr std::uint32_t kWatchFirstBlock = 6976, kWatchBlocks = 24;

// Index 0 to 3 is the byte's place in the word, printed as R, G, B and A. words holds how many
// were really read, which may be fewer than asked for.
struct ChannelSums {
    std::uint64_t sum[4] = {0, 0, 0, 0};
    std::uint32_t nonZero[4] = {0, 0, 0, 0};
    std::uint32_t words = 0;
};

// The raw 32-bit words from byte `start` (those inside local memory).
ChannelSums sumWords(const GS& gs, std::uint64_t start, std::uint32_t words)
{
    ChannelSums s;
    for (std::uint32_t i = 0; i < words; ++i) {
        // Computed in 64 bits, so a start near the top of the 32-bit range cannot wrap round and
        // pass the test below.
        const std::uint64_t at = start + 4ull * i;
        if (at + 4 > gs.localMemorySize)
            break;
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t byte = gs.localMemory[at + k];
            s.sum[k] += byte;
            s.nonZero[k] += byte != 0;
        }
        ++s.words;
    }
    return s;
}

// Integer division, so the average is rounded down; with no words read it is 0 instead of a
// division by zero.
inline unsigned long long average(const ChannelSums& s, int k) { return s.words ? s.sum[k] / s.words : 0; }

} // namespace

// Reports the colours a watched table holds in memory when the context's TEX0 refers to it. Only
// texture modes 0x13, 0x14 and 0x1B are considered.
void clutLatch(GS& gs, int context)
{
    const GSTex0Reg& t = gs.ctx[context].tex0;
    if (t.PSM != 0x13 && t.PSM != 0x14 && t.PSM != 0x1B)
        return;
    // Comes before the wait below, so a table that is not watched costs no stall of the
    // rasteriser.
    if (std::find(std::begin(kWatchedCbp), std::end(kWatchedCbp), t.CBP) == std::end(kWatchedCbp) || !gs.localMemory)
        return;
    // The frame worker may be writing local memory; the table is read once it is idle.
    gs.rasterizer.waitAsyncIdle();
    // CBP counts 256-byte blocks: 6976 starts at byte 1785856. The words are taken in memory
    // order, not in palette order, which makes no difference to an average.
    const ChannelSums s = sumWords(gs, t.CBP * 256ull, 256);
    std::fprintf(stderr, "[clutlatch] cbp=%u cld=%u avgRGBA=[%llu,%llu,%llu,%llu]\n", t.CBP, unsigned{t.CLD},
                 average(s, 0), average(s, 1), average(s, 2), average(s, 3));
}

// Prints the transfer's registers and then the contents of every watched block, whichever area the
// upload went to. It does not wait for the rasteriser as clutLatch() does, so it shows memory as
// it stands at the call.
void clutUpload(const GS& gs, std::uint32_t bytes)
{
    std::string out;
    char line[200];
    std::snprintf(line, sizeof line, "[clutprobe] dbp=%u dbw=%u dpsm=0x%02x dsax=%u dsay=%u wxh=%ux%u bytes=%u\n",
                  gs.bitbltbuf.DBP, unsigned{gs.bitbltbuf.DBW}, unsigned{gs.bitbltbuf.DPSM}, unsigned{gs.trxpos.DSAX},
                  unsigned{gs.trxpos.DSAY}, unsigned{gs.rrw}, unsigned{gs.rrh}, bytes);
    out += line;
    for (std::uint32_t block = kWatchFirstBlock; block < kWatchFirstBlock + kWatchBlocks; ++block) {
        const std::uint64_t start = block * 256ull;
        // Requires the whole block to fit, because both the 64 words summed and the 256 bytes
        // hashed below are read from it.
        if (start + 256 > gs.localMemorySize)
            break;
        // The hash reveals a change that leaves the averages alone, such as two entries swapped.
        const ChannelSums s = sumWords(gs, start, 64);
        std::snprintf(
            line, sizeof line, "  [clutprobe]   blk%u nz=%u/%u/%u/%u avgRGBA=[%llu,%llu,%llu,%llu] hash=%016llx\n",
            block, s.nonZero[0], s.nonZero[1], s.nonZero[2], s.nonZero[3], average(s, 0), average(s, 1), average(s, 2),
            average(s, 3), static_cast<unsigned long long>(fnv1a(gs.localMemory + start, 256)));
        out += line;
    }
    std::fputs(out.c_str(), stderr);
}

namespace {

// The atlas probe's window of fetches and the blend probe's window of pixels, each reported and
// restarted when full.
struct AtlasWindow {
    std::mutex mutex;
    // Sums, not averages; they are divided only when the window is reported.
    double index = 0, rgba[4] = {0, 0, 0, 0};
    std::uint64_t nonZero = 0, count = 0;
} g_atlas;

struct BlendWindow {
    std::mutex mutex;
    double sum[9] = {}; // source, destination, result
    std::uint64_t count = 0;
} g_blend;

// The stencil probe's counts by source alpha, for the whole run.
struct StencilCounts {
    // Indexed by the pixel's source alpha, 0 to 255. These are plain independent counts that order
    // nothing else, so relaxed atomics are enough and pixels need no lock.
    std::array<std::atomic<std::uint64_t>, 256> seen{}, admitted{};
    std::atomic<std::uint64_t> total{0};
} g_stencil;

} // namespace

// Adds one texture fetch to the window: the raw index and the colour it was turned into. The lock
// is held across report and reset, so no sample falls between the two.
void atlasFetch(const GSContext& c, std::uint32_t raw, std::uint32_t texel)
{
    std::lock_guard<std::mutex> lock(g_atlas.mutex);
    const std::uint32_t index = raw & 0xFF;
    g_atlas.index += index;
    g_atlas.nonZero += index != 0;
    // Byte k of the texel is channel k, red lowest.
    for (int k = 0; k < 4; ++k)
        g_atlas.rgba[k] += (texel >> (8 * k)) & 0xFF;
    if (++g_atlas.count < 200000)
        return;
    // The averages cover the whole window of 200000 fetches, but the cbp printed is that of the
    // fetch which filled it.
    const double n = static_cast<double>(g_atlas.count);
    std::fprintf(
        stderr, "[atlas6784] window200k avgIdx=%.1f nonzeroIdx=%.1f%% avgRGBA=[%.1f,%.1f,%.1f,%.1f] cbp=%llu\n",
        g_atlas.index / n, 100.0 * static_cast<double>(g_atlas.nonZero) / n, g_atlas.rgba[0] / n, g_atlas.rgba[1] / n,
        g_atlas.rgba[2] / n, g_atlas.rgba[3] / n, static_cast<unsigned long long>(c.tex0.CBP));
    g_atlas.index = 0;
    std::fill(std::begin(g_atlas.rgba), std::end(g_atlas.rgba), 0.0);
    g_atlas.nonZero = 0;
    g_atlas.count = 0;
}

// Counts, by source alpha, how many pixels reach the depth test and how many pass it.
void stencil(const GS& gs, const PixelFacts& p)
{
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    // Only draws whose mask protects exactly the low 24 bits, so that colour stays and alpha can
    // change, are counted.
    if (c.FBMSK != 0xFFFFFFu)
        return;
    const GSProbeSwitches& probes = gs.rasterizer.switches.probes;
    // An optional single pixel, reported each time it is touched; this neither depends on the
    // counts below nor changes them.
    if (probes.stencilAt && p.x == probes.stencilX && p.y == probes.stencilY)
        std::fprintf(stderr, "[stencil@%d,%d] fbp=%u a=%u z=%#x zbuf=%#x zbp=%u ztst=%u zpass=%d writeFb=%d dest=%#x\n",
                     p.x, p.y, c.FBP, unsigned{p.a}, p.z, p.stored, c.zbp, static_cast<unsigned>((c.test >> 17) & 3),
                     int{p.zpass}, int{p.writeFrame}, p.dest);
    g_stencil.seen[p.a].fetch_add(1, std::memory_order_relaxed);
    if (p.zpass)
        g_stencil.admitted[p.a].fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the old value, hence the + 1. Each total is seen by one thread only, so
    // one report appears per 4000000 pixels even when several threads count.
    if ((g_stencil.total.fetch_add(1, std::memory_order_relaxed) + 1) % 4000000 != 0)
        return;
    char head[96];
    std::snprintf(head, sizeof head, "[stencil] zpsm=%#x zbp=%u | admitted/seen:", unsigned{c.zpsm}, c.zbp);
    std::string out = head;
    for (int a = 0; a < 256; ++a) {
        // Other threads may go on counting during this loop, so the figures are close to one
        // moment but not an exact snapshot.
        const std::uint64_t seen = g_stencil.seen[static_cast<std::size_t>(a)].load(std::memory_order_relaxed);
        if (seen == 0)
            continue;
        char entry[64];
        std::snprintf(entry, sizeof entry, " a=%d %llu/%llu", a,
                      static_cast<unsigned long long>(
                          g_stencil.admitted[static_cast<std::size_t>(a)].load(std::memory_order_relaxed)),
                      static_cast<unsigned long long>(seen));
        out += entry;
    }
    out += '\n';
    std::fputs(out.c_str(), stderr);
}

// Averages source, destination and result colours of blended pixels for one texture and palette
// pair.
void blend(const GS& gs, const PixelFacts& p)
{
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    // The fixed factor is in bits 32 to 39 of ALPHA. Pixels with a factor below 0x78 (120) are
    // left out by the next test, which runs before the lock so that other pixels do not contend
    // for it.
    const std::uint64_t fix = (c.alpha >> 32) & 0xFF;
    if (!p.blended || !gs.prim.tme || c.tex0.TBP0 != 6784 || c.tex0.CBP != 8596 || fix < 0x78)
        return;
    std::lock_guard<std::mutex> lock(g_blend.mutex);
    // The order must match the report below: entries 0 to 2 are the source, 3 to 5 the destination
    // before the write, 6 to 8 the result.
    const double values[9] = {double(p.r),
                              double(p.g),
                              double(p.b),
                              double(p.dest & 0xFF),
                              double((p.dest >> 8) & 0xFF),
                              double((p.dest >> 16) & 0xFF),
                              double(p.rr),
                              double(p.gg),
                              double(p.bb)};
    for (std::size_t k = 0; k < 9; ++k)
        g_blend.sum[k] += values[k];
    if (++g_blend.count < 20000)
        return;
    // As in atlasFetch(), the averages span the window, while fbp, aMode and fix describe just the
    // pixel that completed it.
    const double n = static_cast<double>(g_blend.count);
    const auto& s = g_blend.sum;
    std::fprintf(
        stderr,
        "[blend6784] fbp=%llu src=[%.0f,%.0f,%.0f] dest=[%.0f,%.0f,%.0f] result=[%.0f,%.0f,%.0f] aMode=%#llx fix=%llu\n",
        static_cast<unsigned long long>(c.FBP), s[0] / n, s[1] / n, s[2] / n, s[3] / n, s[4] / n, s[5] / n, s[6] / n,
        s[7] / n, s[8] / n, static_cast<unsigned long long>(c.alpha & 0xFF), static_cast<unsigned long long>(fix));
    // Starts a new window, still under the lock.
    std::fill(std::begin(g_blend.sum), std::end(g_blend.sum), 0.0);
    g_blend.count = 0;
}

// Follows one screen position through successive draws, showing the destination before the blend
// and the value after it. Unlike the window probes it has no limit and prints one line per
// matching pixel.
void pixelTrace(const GS& gs, const PixelFacts& p)
{
    const GSProbeSwitches& probes = gs.rasterizer.switches.probes;
    const GSContext& c = gs.ctx[gs.prim.ctxt];
    // Restricted to frame buffers 70 and 0; the same coordinates in another buffer are ignored.
    if (p.x != probes.traceX || p.y != probes.traceY || (c.FBP != 70 && c.FBP != 0))
        return;
    std::fprintf(
        stderr,
        "[px] path=%d fbp=%u tbp0=%u cbp=%u abe=%d aMode=%#x fix=%u fbmsk=%#x src=[%u,%u,%u] dest=[%u,%u,%u] -> [%u,%u,%u]\n",
        int{gs.currentPath}, c.FBP, c.tex0.TBP0, c.tex0.CBP, int{gs.prim.abe}, static_cast<unsigned>(c.alpha & 0xFF),
        static_cast<unsigned>((c.alpha >> 32) & 0xFF), c.FBMSK, unsigned{p.r}, unsigned{p.g}, unsigned{p.b},
        p.dest & 0xFF, (p.dest >> 8) & 0xFF, (p.dest >> 16) & 0xFF, static_cast<unsigned>(p.rr),
        static_cast<unsigned>(p.gg), static_cast<unsigned>(p.bb));
}

} // namespace gsprobe

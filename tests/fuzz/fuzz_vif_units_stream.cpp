// Both VIF units' command streams, cut into packets and fed through the FIFO windows and through
// normal and chain DMA over a small window of EE RAM. Byte 0: bit 0 VIF1's stream is raw words (else
// it is built from command records, below), bit 1 the VIF1 stall fix, bit 2 the instant VU1 start,
// bit 3 ERR.ME1 (undefined commands pass), bit 4 ERR.MII (interrupt bits ignored). Then VIF1's
// stream and VIF0's stream (raw words), each after a 16-bit byte count, then transport records: a
// byte with the unit (bit 0), the transport (bits 1-2: FIFO, normal DMA, chain DMA, chain DMA with
// the tags' upper halves sent) and the quadwords to take (bits 3-7, plus 1), for a chain one more
// byte of its shape (bit 0 the first block by ref instead of cnt, bit 1 the last by refe instead of
// end, bits 4-7 where the blocks split). The tags' upper halves are the stream's next two words, so
// each unit decodes its stream in order however it is cut.
//
// A command record of VIF1's stream: the command byte (an UNPACK becomes a NOP), a 16-bit
// IMMEDIATE, NUM, then the payload words the command takes (zeros once the stream ends): MPG with
// NUM 1 to 32, DIRECT and DIRECTHL with 1 to 32 quadwords.
//
// What must hold: the VU doubles stop at once, so every wait ends; a unit that halts on an
// interrupt is let go with FBRST.STC. Nothing of EE RAM or the scratchpad changes (the units only
// read them); with a built stream, the bytes the GIF hands on from path 2 are, in order, the
// beginning of the DIRECT payload. A unit whose feed cannot go on (a wait nothing ends) ends the
// input.
#include "ee_machine.h"
#include "fuzz_target.h"

#include "tests/wexlo/emu/VIF/VifTestSupport.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/mtgs/ZADA.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
using VifTest::Code;
using Words = std::vector<u32>;

// The window of EE RAM the channels read: normal blocks, tags, blocks of ref tags; a guard
// behind it that nothing may write.
constexpr u32 kWindow = 0x10000;
constexpr u32 kNormal = 0x10000;
constexpr u32 kTags = 0x18000;
constexpr u32 kRefA = 0x1C000;
constexpr u32 kRefB = 0x1D000;
constexpr u32 kWindowEnd = 0x21000;

VifTest::RecordingVU s_vu0(0), s_vu1(1);
std::vector<u8> s_path2;
// What the window holds as the target wrote it.
std::vector<u8> s_window(kWindowEnd - kWindow);

void RecordPacket(u32 offset, u32 size, GIF_PATH path)
{
    if (path != GIF_PATH_2 || offset == ZADA::NoDataOffset)
        return;
    const u8* bytes = gifUnit.gifPath[GIF_PATH_2].bytes + offset;
    s_path2.insert(s_path2.end(), bytes, bytes + size);
}

void ResetMachine(u8 flags)
{
    quorel::fuzz::reserveEeMemoryOnce();
    quorel::fuzz::resetEeVirtualMap();
    // The GS ring and the path counts it keeps, before the GIF unit forgets its packets.
    ZADA::Internal::DiscardQueued();
    EmuConfig = WexloConfig();
    EmuConfig.Gamefixes.VIF1StallHack = flags & 2;
    EmuConfig.Speedhacks.vu1Instant = flags & 4;
    std::memset(eeHw, 0, sizeof(eeHw));
    cpuRegs = {};
    cpuRegs.cycleCount = 1000;
    DmacInternal::Reset();
    HwInternal::ResetSerial();
    gifUnit.Reset(false);
    gif_fifo.init();
    vif0Reset();
    vif1Reset();
    ipuReset();
    vu1Thread.Reset();
    for (VURegs& vu : vuRegs) {
        std::memset(vu.microMem, 0, vu.MicroSize);
        std::memset(vu.dataMem, 0, vu.MemSize);
    }
    VifTest::VpuStat() = 0;
    for (VifTest::RecordingVU* vu : {&s_vu0, &s_vu1}) {
        vu->Forget();
        vu->finishes = true;
    }
    CpuVU0 = &s_vu0;
    CpuVU1 = &s_vu1;
    s_path2.clear();
    ZADA::Internal::SetPathPacketHook(RecordPacket);
    HwWrite32At(DMAC_CTRL, DMAC_CTRL_DMAE);
    const u32 err = ((flags & 8) ? 4u : 0u) | ((flags & 16) ? 1u : 0u); // ME1, MII
    vifRegWrite(0, VifReg::ERR, err);
    vifRegWrite(1, VifReg::ERR, err);
    std::memset(eeMem->Main + kWindow, 0x5C, kWindowEnd - kWindow);
    std::fill(s_window.begin(), s_window.end(), 0x5C);
    std::memset(eeMem->Scratch, 0xC5, sizeof(eeMem->Scratch));
}

void Write32(u32 paddr, u32 value) { vtlb_memWrite<u32>(0xA0000000u | paddr, value); }

struct Reader {
    const u8* at;
    const u8* end;
    size_t Left() const { return static_cast<size_t>(end - at); }
    u32 Byte() { return at < end ? *at++ : 0; }
    u32 Half()
    {
        const u32 low = Byte();
        return low | (Byte() << 8);
    }
    u32 Word()
    {
        const u32 low = Half();
        return low | (Half() << 16);
    }
};

struct Stream {
    Words words;
    size_t pos = 0;
    std::vector<u8> direct; // a built stream's DIRECT payload, in order
    bool modelled = false;

    size_t Left() const { return words.size() - pos; }
    u32 Next() { return pos < words.size() ? words[pos++] : 0; }
};

Stream RawStream(Reader r)
{
    Stream s;
    while (r.Left() >= 4)
        s.words.push_back(r.Word());
    return s;
}

Stream BuiltStream(Reader r)
{
    Stream s;
    s.modelled = true;
    while (r.Left() >= 4) {
        u32 cmd = r.Byte();
        const u32 imm = r.Half();
        u32 num = r.Byte();
        if ((cmd & 0x60) == 0x60)
            cmd &= 0x80;
        u32 payload = 0;
        u32 word_imm = imm;
        switch (cmd & 0x7F) {
        case 0x20: payload = 1; break;
        case 0x30:
        case 0x31: payload = 4; break;
        case 0x4A:
            num = (num & 31) + 1;
            payload = 2 * num;
            break;
        case 0x50:
        case 0x51:
            word_imm = (imm & 31) + 1;
            payload = 4 * word_imm;
            break;
        default: break;
        }
        s.words.push_back(Code(cmd, word_imm & 0xFFFF, num & 0xFF));
        for (u32 i = 0; i < payload; i++) {
            const u32 w = r.Word();
            s.words.push_back(w);
            if ((cmd & 0x7F) == 0x50 || (cmd & 0x7F) == 0x51)
                s.direct.insert(s.direct.end(), reinterpret_cast<const u8*>(&w), reinterpret_cast<const u8*>(&w) + 4);
        }
    }
    return s;
}

Words Take(Stream& s, u32 words)
{
    Words out(words);
    for (u32& w : out)
        w = s.Next();
    return out;
}

void Put(u32 addr, const Words& words)
{
    std::memcpy(eeMem->Main + addr, words.data(), words.size() * 4);
    std::memcpy(s_window.data() + (addr - kWindow), words.data(), words.size() * 4);
}

// Runs the units' events; a halted unit is let go. False when a unit's feed cannot go on.
bool Settle(int unit)
{
    for (int round = 0; round < 64; round++) {
        VifTest::RunEvents(256);
        bool released = false;
        for (int u = 0; u < 2; u++) {
            if (VifTest::VifStatOf(u) & VifStat::HALTED) {
                Write32(vifBase(u) + VifReg::FBRST, VifFbrst::STC);
                released = true;
            }
        }
        if (!released
            && !(cpuRegs.pendingEvents
                 & ((1u << DMAC_VIF0) | (1u << DMAC_VIF1) | (1u << VIF_VU0_FINISH) | (1u << VIF_VU1_FINISH))))
            break;
    }
    return !VifTest::Channel(unit).str();
}

bool Fifo(int unit, Stream& s, u32 qwc)
{
    for (u32 q = 0; q < qwc && s.Left(); q++) {
        if (g_vifFifo[unit].qwc == vifFifoHold::Depth[unit])
            return false; // a wait nothing ends: the next quadword would be dropped
        VifTest::WriteFifo(unit, Take(s, 4));
        if (!Settle(unit))
            return false;
    }
    return true;
}

bool Normal(int unit, Stream& s, u32 qwc)
{
    Put(kNormal, Take(s, 4 * qwc));
    VifTest::Channel(unit).madr = kNormal;
    VifTest::Channel(unit).qwc = qwc;
    Write32(VifTest::Chcr(unit), CHCR_STR | (unit ? VifTest::kDir : 0));
    return Settle(unit);
}

// Up to two blocks: by cnt or ref, then by end or refe.
bool Chain(int unit, Stream& s, u32 qwc, u32 shape, bool tte)
{
    const u32 first = qwc > 1 ? 1 + ((shape >> 4) % (qwc - 1)) : 0;
    const u32 blocks[2] = {first, qwc - first};
    u32 tag_at = kTags;
    for (int b = 0; b < 2; b++) {
        if (blocks[b] == 0 && b == 0)
            continue;
        const bool last = b == 1;
        const bool by_ref = last ? (shape & 2) : (shape & 1);
        const u32 id = last ? (by_ref ? TAG_REFE : TAG_END) : (by_ref ? TAG_REF : TAG_CNT);
        const u32 data_at = by_ref ? (b ? kRefB : kRefA) : tag_at + 16;
        const u32 hi0 = tte ? s.Next() : 0;
        const u32 hi1 = tte ? s.Next() : 0;
        Put(tag_at, VifTest::TagWords(id, blocks[b], by_ref ? data_at : 0, hi0, hi1));
        Put(data_at, Take(s, 4 * blocks[b]));
        tag_at = by_ref ? tag_at + 16 : data_at + 16 * blocks[b];
    }
    VifTest::Channel(unit).tadr = kTags;
    VifTest::Channel(unit).qwc = 0;
    Write32(VifTest::Chcr(unit), CHCR_STR | VifTest::kChain | (tte ? VifTest::kTte : 0) | (unit ? VifTest::kDir : 0));
    return Settle(unit);
}

void Check(const Stream& vif1_stream)
{
    if (std::memcmp(eeMem->Main + kWindow, s_window.data(), s_window.size()) != 0)
        quorel::fuzz::broken("a VIF unit wrote EE RAM");
    for (u8 b : eeMem->Scratch)
        if (b != 0xC5)
            quorel::fuzz::broken("a VIF unit wrote the scratchpad");
    if (!vif1_stream.modelled)
        return;
    const std::vector<u8>& p = vif1_stream.direct;
    if (s_path2.size() > p.size() || !std::equal(s_path2.begin(), s_path2.end(), p.begin()))
        quorel::fuzz::broken("path 2 received what was not DIRECT payload");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    Reader r{data, data + size};
    const u8 flags = static_cast<u8>(r.Byte());
    ResetMachine(flags);

    Stream streams[2];
    const size_t n1 = r.Half();
    const Reader vif1_bytes{r.at, r.at + std::min(n1, r.Left())};
    streams[1] = (flags & 1) ? RawStream(vif1_bytes) : BuiltStream(vif1_bytes);
    r.at = vif1_bytes.end;
    const size_t n0 = r.Half();
    const Reader vif0_bytes{r.at, r.at + std::min(n0, r.Left())};
    streams[0] = RawStream(vif0_bytes);
    r.at = vif0_bytes.end;

    while (r.Left()) {
        const u32 op = r.Byte();
        const int unit = static_cast<int>(op & 1);
        const u32 qwc = (op >> 3) + 1;
        Stream& s = streams[unit];
        // What the FIFO window holds must go first, or the unit's words would come out of order.
        if (!s.Left() || (((op >> 1) & 3) != 0 && g_vifFifo[unit].qwc != 0))
            break;
        bool went_on;
        switch ((op >> 1) & 3) {
        case 0: went_on = Fifo(unit, s, qwc); break;
        case 1: went_on = Normal(unit, s, qwc); break;
        default: went_on = Chain(unit, s, qwc, r.Byte(), ((op >> 1) & 3) == 3); break;
        }
        Check(streams[1]);
        if (!went_on)
            break;
    }
    ZADA::Internal::SetPathPacketHook(nullptr);
    CpuVU0 = CpuVU1 = nullptr;
    return 0;
}

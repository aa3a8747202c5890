// The VIF1 command interpreter: the register file, microcode upload, UNPACK into VU1 data memory,
// microprogram starts through the runtime's hooks, DIRECT/DIRECTHL forwarding as PATH2 with IMAGE
// continuation across buffers, MSKPATH3, and the pacing points of the PATH3 pacer.
#include "ps2_io_registers.h"
#include "runtime/hardware/ps2_ee_registers.h"
#include "ps2_memory.h"
#include "ps2_vif_unpack.h"

#include "runtime/switches/ps2_env.h"
#include "runtime/time/ps2_owner_timeline.h"
#include "runtime/machine/ps2_vu1_xgkick_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

// Reset by interpretVif1 just before a traced microprogram start, read when the hook returns and
// then cleared. Being thread-local, it can collect counts only from work that the hook does on the
// calling thread.
constinit thread_local Vu1XgkickTrace g_vu1XgkickTrace;

namespace {

using namespace ps2_io;
using ps2_regs::VifCommand;
constexpr std::uint32_t kVuAddressMask = ps2_regs::kVifVuAddressMask;

constexpr std::uint32_t kVu1CodeSize = PS2Memory::kVu1MemorySize;
constexpr std::uint32_t kPhaseWordAddress = ps2_map::kGamePhaseAddress;

inline std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool directDiagEnabled()
{
    // Read on the first call and kept, so a later change of the environment has no effect.
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_VIF1_DIRECT_DIAG");
    return on;
}

// How the forwarded bytes of a PATH2 send end against their GIF tags.
const char* classifyPath2(const std::uint8_t* data, std::uint32_t bytes)
{
    // Walks from tag to tag: "exact" means the bytes end on a packet boundary, "SHORT" that a tag
    // or its payload runs past them, "unwalkable" that the length is no multiple of 16 or the tag
    // limit was reached.
    if (bytes % 16 != 0)
        return "unwalkable";
    // 64 bits wide, so that adding a payload that overshoots the end cannot wrap and pass for a
    // position inside the data.
    std::uint64_t at = 0;
    for (std::uint32_t tags = 0; tags < 1048576; ++tags) {
        if (at == bytes)
            return "exact";
        if (bytes - at < 16)
            return "SHORT";
        const std::uint64_t w = load64(data + at);
        const std::uint64_t nloop = ps2_regs::gifTagNloop(w);
        const std::uint32_t flg = ps2_regs::gifTagFlg(w);
        const std::uint64_t nreg = ps2_regs::gifTagNreg(w);
        // Payload in quadwords. PACKED uses one per register, so NLOOP 3 with 4 registers gives
        // 12. REGLIST puts two registers in one and rounds up: 3 * 5 = 15 registers take 8. The
        // remaining formats count NLOOP directly.
        const std::uint64_t payload = flg == ps2_regs::kGifPacked    ? nloop * nreg
                                      : flg == ps2_regs::kGifReglist ? (nloop * nreg + 1) / 2
                                                                     : nloop;
        at += 16 + payload * 16;
        if (at > bytes)
            return "SHORT";
    }
    return at == bytes ? "exact" : "unwalkable";
}

void notePath2(const char* site, const std::uint8_t* data, std::uint32_t bytes, std::uint32_t immOrPending,
               std::uint32_t cmd, std::uint32_t pos, std::uint32_t bufferSize, std::uint32_t codesBefore)
{
    // Only sends of at least 4096 quadwords are reported, which also spares smaller ones the tag
    // walk in classifyPath2.
    if (!directDiagEnabled() || bytes < 65536)
        return;
    // Bytes left in the buffer after this packet; the 4 is the command word. The image
    // continuation passes zero for position and buffer size, so there the value is just -(bytes +
    // 4).
    const std::int64_t tail = std::int64_t{bufferSize} - bytes - pos - 4;
    std::fprintf(stderr,
                 "[vif1:path2] site=%s bytes=%u qw=%u imm/pending=%u land=%s cmd=%08x num=%u cmdPos=%u xfer=%u "
                 "tail=%d codesBefore=%u\n",
                 site, bytes, bytes / 16, immOrPending, classifyPath2(data, bytes), cmd, (cmd >> 16) & 0xFF, pos,
                 bufferSize, static_cast<int>(tail), codesBefore);
}

void noteDirectTruncation(std::uint32_t declared, std::uint32_t delivered)
{
    if (!directDiagEnabled())
        return;
    static std::atomic<std::uint32_t> s_count{0};
    const std::uint32_t n = s_count.fetch_add(1) + 1;
    // Logs the first 16 truncations and after that every 256th, while n still shows the true
    // count.
    if (n > 16 && n % 256 != 0)
        return;
    std::fprintf(stderr, "[vif1:direct] truncated n=%u declared=%u qw (%u B) delivered=%u qw (%u B) LOST=%u qw\n", n,
                 declared, declared * 16, delivered, delivered * 16, declared - delivered);
}

// The matrix trace's view of one UNPACK command.
struct MatrixTraceContext {
    // Handed to the unpack loop as an untyped pointer. It lives on the stack of interpretVif1 and
    // is valid only during that one UNPACK.
    PS2Memory* memory;
    std::uint32_t opcode;
};

// Observer that jxoVifUnpackGeneral calls after each vector it has stored. sourceVector is null
// for a vector made by filling, which has no source data; written holds the quadword as it now
// stands in VU memory.
void noteMatrixWrite(void* context, std::uint32_t dest, const std::uint8_t* sourceVector, std::uint32_t vectorBytes,
                     const std::uint32_t written[4], bool rawCopy)
{
    if (!vuMatrixTraceWatch(dest))
        return;
    const auto* trace = static_cast<const MatrixTraceContext*>(context);
    PS2Memory& memory = *trace->memory;
    // All ones means that the phase word could not be read because RDRAM is absent or too small.
    std::uint32_t phase = 0xFFFFFFFFu;
    if (memory.getRDRAM() != nullptr && memory.rdramSize() >= kPhaseWordAddress + 4)
        phase = load32(memory.getRDRAM() + kPhaseWordAddress);
    std::uint32_t src[4] = {0, 0, 0, 0};
    if (sourceVector != nullptr)
        std::memcpy(src, sourceVector, std::min<std::uint32_t>(vectorBytes, 16));
    if (rawCopy) {
        std::fprintf(stderr,
                     "[vif-matrix-write] phase=%u dest=%03x opcode=%02x src=%08x/%08x/%08x/%08x "
                     "dst=%08x/%08x/%08x/%08x\n",
                     phase, dest, trace->opcode, src[0], src[1], src[2], src[3], written[0], written[1], written[2],
                     written[3]);
        return;
    }
    const PS2Memory::CurrentChain& chain = memory.currentChain;
    std::size_t packetOffset = 0;
    std::size_t blockOffset = 0;
    std::uint32_t guestSource = 0xFFFFFFFFu;
    // The source can be traced back to guest memory only if it lies inside the current chain's
    // payload. Otherwise both offsets print as 0 and the guest address as ffffffff.
    if (sourceVector != nullptr && chain.payloadBase != nullptr && sourceVector >= chain.payloadBase
        && sourceVector < chain.payloadBase + chain.payloadSize) {
        packetOffset = static_cast<std::size_t>(sourceVector - chain.payloadBase);
        if (chain.sourceBlocks != nullptr) {
            for (const PS2Memory::PendingTransfer::SourceBlock& block : *chain.sourceBlocks) {
                // Each block maps a range of the payload to guest memory. With packetOffset 0x150
                // and a block at payload offset 0x100, size 0x80, guest address 0x200000, the
                // source is 0x200050.
                if (packetOffset >= block.payloadOffset && packetOffset < block.payloadOffset + block.size) {
                    blockOffset = static_cast<std::size_t>(block.payloadOffset);
                    guestSource = block.guestAddress + static_cast<std::uint32_t>(packetOffset - block.payloadOffset);
                    break;
                }
            }
        }
    }
    std::fprintf(stderr,
                 "[vif-matrix-write] phase=%u chain=%llu packet-off=%08zx block-off=%08zx guest-src=%08x dest=%03x "
                 "opcode=%02x src=%08x/%08x/%08x/%08x dst=%08x/%08x/%08x/%08x\n",
                 phase, static_cast<unsigned long long>(chain.chainSequence), packetOffset, blockOffset, guestSource,
                 dest, trace->opcode, src[0], src[1], src[2], src[3], written[0], written[1], written[2], written[3]);
}

} // namespace

// Forwards IMAGE quadwords that a cut DIRECT left pending; false when the buffer is used up (or fewer
// than four bytes remain after the image).
bool PS2Memory::continueVif1Image(const std::uint8_t* data, std::uint32_t size, std::uint32_t& pos)
{
    // Callers enter only with imageRemaining above zero. Less than one quadword is not forwarded,
    // and the pending count stays as it was for the next buffer.
    if (size - pos < 16)
        return false;
    const std::uint32_t n = std::min((size - pos) / 16, imageRemaining);
    const std::uint32_t pending = imageRemaining;
    submitGifPacket(GifPathId::Path2, data + pos, n * 16, true, imageDirectHl, 0, nullptr);
    notePath2("image-cont", data + pos, n * 16, pending, 0, 0, 0, 0);
    imageRemaining -= n;
    pos += n * 16;
    // The image wants more than this buffer holds. pos now has fewer than 16 bytes after it, and
    // the next processVIF1Data call resumes the image from its first byte.
    if (imageRemaining != 0)
        return false;
    imageDirectHl = false;
    return size - pos >= 4;
}

void PS2Memory::processVIF1Data(const std::uint8_t* data, std::uint32_t size)
{
    const jxo::gate4::OwnerScope scope(jxo::gate4::OwnerKind::Vif1Data, size);
    if (data == nullptr || size < 4 || !m_rdram)
        return;
    std::uint32_t pos = 0;
    // A pending image owns the start of the new buffer. This must come before any decoding, or
    // image data would be taken for VIF commands.
    if (imageRemaining != 0 && !continueVif1Image(data, size, pos))
        return;
    // The pacer and the chain trace do not change during a call: streams that neither watches take
    // the loop without their tests.
    if (m_pacer.armed || currentChain.diagnostic != nullptr)
        interpretVif1<true>(data, size, pos);
    else
        interpretVif1<false>(data, size, pos);
}

// Watched compiles in the pacing points and the chain trace. pos arrives past any continued image,
// and imageRemaining is zero whenever the loop decodes a command.
template <bool Watched>
void PS2Memory::interpretVif1(const std::uint8_t* data, std::uint32_t size, std::uint32_t pos)
{
    std::array<std::uint32_t, kVifRegisterWords>& r = vif1Registers;
    // Tells whether a flush command may act as a pacing point; the rule that updates it stands at
    // the end of the loop.
    bool pacingAllowed = true;
    std::uint32_t codesBefore = 0;
    while (size - pos >= 4) {
        const std::uint32_t cmd = load32(data + pos);
        const std::uint32_t next = pos + 4;
        const VifCommand command = ps2_regs::vifCodeCommand(cmd);
        const std::uint32_t opcode = static_cast<std::uint32_t>(command);
        const std::uint32_t num = ps2_regs::vifCodeNum(cmd);
        const std::uint32_t imm = ps2_regs::vifCodeImmediate(cmd);

        bool traced = false;
        if constexpr (Watched) {
            if ((command == VifCommand::Flushe || command == VifCommand::Flush || command == VifCommand::Flusha)
                && m_pacer.armed && pacingAllowed) {
                // Progress is the bytes counted before this buffer plus the offset in it, and must
                // be set before pacePath3 runs so that the pacer sees the current position.
                m_pacer.vif1Progress = m_pacer.vif1Bytes + pos;
                pacePath3();
            }
        }
        if (Watched && currentChain.diagnostic != nullptr && pos >= currentChain.diagnostic->payloadBegin
            && pos < currentChain.diagnostic->payloadEnd) {
            std::fprintf(stderr, "[car-dma:%llu] VIF pos=%u interval=[%u,%u) opcode=%02x imm=%04x num=%u irq=%u\n",
                         static_cast<unsigned long long>(currentChain.chainSequence), pos,
                         currentChain.diagnostic->payloadBegin, currentChain.diagnostic->payloadEnd, opcode, imm, num,
                         cmd >> 31);
            traced = true;
        }
        // Written before the command is carried out, so the hooks see the current command, and a
        // command cut short by the buffer end still leaves its code here.
        r[kVifCode] = cmd;
        r[kVifNum] = num;
        // A branch, not a read-modify-write: STAT would otherwise chain every command to the last.
        if (cmd & ps2_regs::kVifCodeInterrupt)
            r[kVifStat] |= ps2_regs::kVifStatInt;

        std::uint32_t end = next;
        switch (command) {
        case VifCommand::Nop:
        case VifCommand::Flushe:
        case VifCommand::Flush:
        case VifCommand::Flusha: break;
        case VifCommand::Stcycl: r[kVifCycle] = imm; break;
        case VifCommand::Offset:
            // Setting the offset also restarts double buffering: DBF is cleared and TOPS points at
            // BASE, so the next microprogram start takes the first buffer.
            r[kVifOfst] = imm & kVuAddressMask;
            r[kVifStat] &= ~ps2_regs::kVifStatDbf;
            r[kVifTops] = r[kVifBase];
            break;
        case VifCommand::Base:
            r[kVifBase] = imm & kVuAddressMask;
            // TOPS is derived from BASE and must follow it at once: it is BASE alone while DBF is
            // clear, and BASE + OFST, wrapped to the address mask, while DBF is set.
            r[kVifTops] =
                (r[kVifStat] & ps2_regs::kVifStatDbf) ? (r[kVifBase] + r[kVifOfst]) & kVuAddressMask : r[kVifBase];
            break;
        case VifCommand::Itop: r[kVifItops] = imm & kVuAddressMask; break;
        case VifCommand::Stmod: r[kVifMode] = imm & ps2_regs::kVifModeMask; break;
        case VifCommand::Mskpath3: {
            const bool masked = (imm & ps2_regs::kVifMaskPath3) != 0;
            const bool was = path3Masked();
            jxoNoteDmaOrderEvent("mskpath3", masked ? 1 : 0, was ? 1 : 0);
            setPath3Masked(masked);
            // Held PATH3 packets are released only on the change from masked to unmasked. The new
            // state is set first, so the flush already runs with the mask off; repeating the same
            // state flushes nothing.
            if (was && !masked)
                flushMaskedPath3Packets(true);
            break;
        }
        case VifCommand::Mark:
            r[kVifMark] = imm;
            r[kVifStat] |= ps2_regs::kVifStatMrk;
            break;
        case VifCommand::Mscal:
        case VifCommand::Mscalf:
        case VifCommand::Mscnt: {
            // TOP must be latched before TOPS is switched, because the program works on the buffer
            // just filled. With BASE 0x100, OFST 0x80 and DBF clear, the program gets TOP 0x100
            // and later UNPACKs go to 0x180; the next start swaps them back.
            r[kVifTop] = r[kVifTops] & kVuAddressMask;
            r[kVifItop] = r[kVifItops] & kVuAddressMask;
            const bool dbf = (r[kVifStat] & ps2_regs::kVifStatDbf) != 0;
            r[kVifStat] ^= ps2_regs::kVifStatDbf;
            r[kVifTops] = (dbf ? r[kVifBase] : r[kVifBase] + r[kVifOfst]) & kVuAddressMask;
            if (traced)
                g_vu1XgkickTrace = Vu1XgkickTrace{1, currentChain.chainSequence, pos, 0, 0, 0, 0, 0};
            // MSCNT resumes without an address; the other two pass the immediate as a byte
            // address, 8 bytes per instruction. Without a hook nothing runs, but the buffers have
            // been switched all the same.
            if (command == VifCommand::Mscnt) {
                if (vu1ContinueHook)
                    vu1ContinueHook(r[kVifItops], r[kVifTop]);
            } else if (vu1StartHook) {
                vu1StartHook(imm * 8, r[kVifItops], r[kVifTop]);
            }
            if (traced) {
                const Vu1XgkickTrace& t = g_vu1XgkickTrace;
                if (command == VifCommand::Mscnt)
                    std::fprintf(stderr,
                                 "[car-dma:%llu] MSCNT pos=%u XGKICK attempted=%u submitted=%u invalid=%u overflow=%u "
                                 "empty=%u\n",
                                 static_cast<unsigned long long>(currentChain.chainSequence), pos, t.attempted,
                                 t.submitted, t.invalid, t.overflow, t.empty);
                else
                    std::fprintf(stderr,
                                 "[car-dma:%llu] %s pos=%u startPC=%08x XGKICK attempted=%u submitted=%u invalid=%u "
                                 "overflow=%u empty=%u\n",
                                 static_cast<unsigned long long>(currentChain.chainSequence),
                                 command == VifCommand::Mscalf ? "MSCALF" : "MSCAL", pos, imm * 8, t.attempted,
                                 t.submitted, t.invalid, t.overflow, t.empty);
                // Clears the trace so that later, untraced starts do not add to these counts.
                g_vu1XgkickTrace = Vu1XgkickTrace{};
            }
            break;
        }
        case VifCommand::Stmask:
            if (size - next < 4)
                return;
            r[kVifMask] = load32(data + next);
            end = next + 4;
            break;
        case VifCommand::Strow:
        case VifCommand::Stcol: {
            if (size - next < 16)
                return;
            const std::size_t first = command == VifCommand::Strow ? kVifRow0 : kVifCol0;
            for (std::size_t i = 0; i < 4; ++i)
                r[first + i] = load32(data + next + 4 * i);
            end = next + 16;
            break;
        }
        case VifCommand::Mpg: {
            const std::uint32_t length = (num == 0 ? 256u : num) * 8;
            const std::uint32_t dest = imm * 8;
            const std::uint32_t have = size - next;
            // dest is not wrapped here: an address at or past the end of code memory stores
            // nothing, and an upload that crosses the end is clipped.
            if (m_vu1Code && dest < kVu1CodeSize) {
                const std::uint32_t n = std::min(length, kVu1CodeSize - dest);
                // Looks only for the bytes that will be stored, before the test of the full
                // length. If 16 of 32 bytes fit in code memory and 24 are present, those 16 are
                // stored and the call then ends.
                if (have >= n && std::memcmp(m_vu1Code.get() + dest, data + next, n) != 0) {
                    std::memcpy(m_vu1Code.get() + dest, data + next, n);
                    g_jxoVuCodeGen[1].fetch_add(1);
                }
            }
            if (have < length)
                return;
            end = next + length;
            break;
        }
        case VifCommand::Direct:
        case VifCommand::Directhl: {
            // An immediate of 0 stands for 65536 quadwords. What can be sent is limited to the
            // whole quadwords present; with none, the command is dropped.
            const std::uint32_t declared = imm == 0 ? 65536u : imm;
            const std::uint32_t available = (size - next) / 16;
            if (available == 0)
                return;
            const std::uint32_t n = std::min(declared, available);
            const bool directHl = command == VifCommand::Directhl;
            submitGifPacket(GifPathId::Path2, data + next, n * 16, true, directHl, 0, nullptr);
            notePath2(directHl ? "directhl" : "direct", data + next, n * 16, imm, cmd, pos, size, codesBefore);
            if (declared > available)
                noteDirectTruncation(declared, available);
            const std::uint64_t tag = load64(data + next);
            const std::uint32_t nloop = ps2_regs::gifTagNloop(tag);
            // Only the first tag of the payload is examined. One of the n quadwords is the tag
            // itself, so n - 1 carry image data: with NLOOP 300 and n = 101, 100 have been sent
            // and 200 stay pending.
            if (ps2_regs::gifTagFlg(tag) == ps2_regs::kGifImage && nloop > n - 1) {
                imageRemaining = nloop - (n - 1);
                imageDirectHl = directHl;
            }
            if (declared > available)
                return;
            end = next + n * 16;
            // Can be nonzero here only through the tag just read, when the image is longer than
            // the DIRECT declared. The bytes that follow are then forwarded as image data, and
            // decoding resumes after them.
            if (imageRemaining != 0) {
                pos = end;
                if (!continueVif1Image(data, size, pos))
                    return;
                end = pos;
            }
            break;
        }
        default:
            if (ps2_regs::isVifUnpack(command)) {
                const JxoVifUnpackShape shape = jxoVifUnpackShape(JxoVifUnit::Vif1, cmd, r[kVifCycle]);
                if (size - next < shape.sourceBytes)
                    return;
                // Without data memory the write is left out, but the code below still steps over
                // the payload to the next command.
                if (m_vu1Data) {
                    const std::uint32_t tops = (cmd & ps2_regs::kVifUnpackAddTops) ? r[kVifTops] : 0;
                    // Both the command's address and the sum with TOPS wrap to the mask, so a
                    // buffer near the top of memory continues at zero.
                    const std::uint32_t base = ((cmd & kVuAddressMask) + tops) & kVuAddressMask;
                    const bool masked = (cmd & ps2_regs::kVifUnpackMasked) != 0;
                    const bool rawFormat = shape.vl == 3 && shape.components != 4;
                    const bool quirk = vifUnpackHwQuirkEnabled() && shape.vl != 3;
                    const bool trace = vuMatrixTraceEnabled();
                    // The specialised loops know no mask, filling, ROW modes or observer, and have
                    // no entry for the raw formats. If one of these applies, the general loop must
                    // be used.
                    if (!masked && !shape.filling && r[kVifMode] == 0 && !rawFormat && !trace) {
                        jxoVif1UnpackDispatch(m_vu1Data.get(), data + next, data, size, shape.num, base, shape.cl,
                                              shape.wl, shape.vl, static_cast<int>(shape.components),
                                              (cmd & ps2_regs::kVifUnpackUnsigned) != 0, quirk);
                    } else {
                        // ROW and COL are passed as pointers into the register file, so the
                        // accumulating mode leaves its running sums in ROW for the next UNPACK.
                        JxoVifUnpackRegisters regs{r[kVifMode], r[kVifMask], &r[kVifRow0], &r[kVifCol0]};
                        MatrixTraceContext context{this, opcode};
                        jxoVifUnpackGeneral(JxoVifUnit::Vif1, m_vu1Data.get(), data + next, data, size, cmd, base,
                                            shape, regs, quirk, trace ? &noteMatrixWrite : nullptr, &context);
                    }
                }
                end = next + (shape.lengthBytes - 4);
                if (end > size)
                    return;
            }
            break;
        }
        // A microprogram start allows pacing, an MPG or UNPACK forbids it until the next start,
        // and other commands leave it unchanged. So MSCAL, STCYCL, FLUSH gives a pacing point,
        // while MSCAL, UNPACK, FLUSH does not.
        if constexpr (Watched)
            pacingAllowed =
                (command == VifCommand::Mscal || command == VifCommand::Mscalf || command == VifCommand::Mscnt)
                || (pacingAllowed && command != VifCommand::Mpg && !ps2_regs::isVifUnpack(command));
        ++codesBefore;
        pos = end;
    }
}

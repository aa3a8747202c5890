// The GS backend glue of the runtime: register-pair submissions, field transitions (inline, on the
// owner stream, or deferred into the backend), bridge read-backs into the guest-visible CSR and
// SIGLBLID, local-memory read, snapshot and restore, and the built-in GS's frame-buffer clear.
#include "ps2_gs_glue.h"
#include "runtime/hardware/ps2_ee_registers.h"
#include "ps2_runtime.h"
#include "host/driver/jxo_gs_backend.h"
#include "host/gs/ps2_gs_gpu.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_execution_scope.h"

#include "game/snapshot.h"
#include "host/jxo_gs_record.h"
#include "runtime/switches/ps2_env.h"
#include "runtime/time/ps2_owner_timeline.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

using jxo::gsglue::mergeCsr;

namespace {

// A configured dump keeps gate4AdvanceFieldOwnerV1 off its deferred path, which returns without
// finishFieldTransition and so without the capture made there.
bool presentDumpConfigured()
{
    static const bool configured = jxo::env::nonEmptyOrNull("JXO_PRESENT_DUMP") != nullptr;
    return configured;
}

// Fetches CSR and SIGLBLID from the bridge: pending for the guest in owner-stream modes, straight into
// the images inline.
void copyBridgeReadback(PS2Runtime& runtime, jxo::gsbackend::Backend& backend, const char* what)
{
    std::uint64_t csr = 0;
    std::uint64_t siglblid = 0;
    std::string error;
    if (!backend.readback(csr, siglblid, &error))
        throw std::runtime_error(std::string("WEXLO GS bridge ") + what + " readback failed: " + error);
    // In these modes the guest's register images stay untouched here. The values wait in the
    // pending fields until applyPendingReadback merges them into a register block.
    if (runtime.vu1gsMode != 0) {
        runtime.pendingCsr = csr;
        runtime.pendingSiglblid = siglblid;
        runtime.csrFresh = true;
        runtime.siglblidFresh = true;
        return;
    }
    jxo::guest_time::quiet_generation.fetch_add(1);
    std::uint64_t* regs = runtime.memory.gsPrivilegedRegisters();
    // The timing bits come from the current image, so a read-back cannot undo the runtime's own
    // field state. SIGLBLID has no such bits and is replaced whole.
    regs[PS2Memory::CSR] = mergeCsr(csr, regs[PS2Memory::CSR]);
    regs[PS2Memory::SIGLBLID] = siglblid;
}

} // namespace

// Packs (value, address) pairs into one GIF packet for path 3 and submits it, at once in mode 0 or
// as an owner job otherwise. A count of 0 is accepted and sends nothing, even with a null pointer.
void PS2Runtime::submitActiveGsBackendRegisterPairs(const std::uint64_t* pairs, std::uint32_t count)
{
    // One 16-byte tag plus 16 bytes per pair: 2 pairs make 48 bytes.
    const std::uint64_t bytes = 16 * std::uint64_t{count} + 16;
    const jxo::gate4::OwnerScope scope(jxo::gate4::OwnerKind::RegisterPairs, bytes);
    if (!gsBackend.active() || count == 0)
        return;
    // The tag's loop count has 15 bits, hence the limit of 32767.
    if (pairs == nullptr || count > 32767)
        throw std::runtime_error("invalid HLE GS A+D register sequence");
    // Shared with the job, which may run after this call has returned and the caller's pairs are
    // gone.
    auto packet = std::make_shared<std::vector<std::uint8_t>>(bytes, 0);
    std::uint8_t* out = packet->data();
    // Loop count, end-of-packet bit 15 and one register per loop, in PACKED format; register
    // descriptor 14 is A+D. Two pairs give the tag 0x1000000000008002.
    const std::uint64_t tag = count | (1ull << 15) | (1ull << 60);
    const std::uint64_t regs = 14;
    std::memcpy(out, &tag, 8);
    std::memcpy(out + 8, &regs, 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t data = pairs[2 * i];
        const std::uint64_t address = pairs[2 * i + 1];
        // Throws while the packet is still private, so a bad address in a later pair leaves
        // nothing recorded or submitted.
        if (address > 255)
            throw std::runtime_error("invalid HLE GS A+D register address");
        std::memcpy(out + 16 + 16 * i, &data, 8);
        std::memcpy(out + 24 + 16 * i, &address, 8);
    }
    const std::uint32_t size = static_cast<std::uint32_t>(bytes);
    // The hooks run at the call, not in the job, so they see packets in the order the callers
    // issued them.
    if (jxo::gsrecord::jxo_gs_record_enabled())
        jxo::gsrecord::hookGifPacket(3, out, size);
    if (jxo::snapshot::enabled())
        jxo::snapshot::hookGifPacket(3, size);
    // Holds a plain pointer to the runtime, which must therefore outlive the posted job.
    auto job = [this, packet, size] {
        std::string error;
        if (!gsBackend.submit(3, packet->data(), size, &error))
            throw std::runtime_error("WEXLO GS bridge HLE register submission failed: " + error);
        copyBridgeReadback(*this, gsBackend, "HLE register submission");
    };
    if (vu1gsMode != 0)
        memory.ownerPostV1(std::move(job), bytes, 0, false);
    else
        job();
}

// Returns false only when no backend is active; a failed transfer throws.
bool PS2Runtime::readActiveGsBackendLocalMemory(std::uint8_t* destination, std::uint32_t bytes, std::uint64_t bitbltbuf,
                                                std::uint64_t trxpos, std::uint64_t trxreg)
{
    if (!gsBackend.active())
        return false;
    // Barrier and fence stand before the read because submissions may have been posted as jobs: a
    // read that overtook them would return memory without their effects.
    jxo::gate4::ownerBarrier(jxo::gate4::BarrierKind::LocalMemoryRead);
    gate4FenceV1();
    std::string error;
    if (!gsBackend.readLocalMemory(destination, bytes, bitbltbuf, trxpos, trxreg, &error))
        throw std::runtime_error("WEXLO GS bridge local-to-host transfer failed: " + error);
    return true;
}

// The execution scope is taken before the backend is even queried and is held until the copy is
// done. False means no active backend, and failure throws.
bool PS2Runtime::snapshotActiveGsBackendLocalMemory(std::vector<std::uint8_t>& bytes)
{
    const GuestExecutionScope scope(this);
    if (!gsBackend.active())
        return false;
    gate4FenceV1();
    std::string error;
    if (!gsBackend.snapshotLocalMemory(bytes, &error))
        throw std::runtime_error("WEXLO GS bridge local-memory snapshot failed: " + error);
    return true;
}

bool PS2Runtime::restoreActiveGsBackendLocalMemory(const std::uint8_t* data, std::uint32_t size)
{
    const GuestExecutionScope scope(this);
    if (!gsBackend.active())
        return false;
    // The fence precedes the overwrite, as it precedes the read in the snapshot.
    gate4FenceV1();
    std::string error;
    if (!gsBackend.restoreLocalMemory(data, size, &error))
        throw std::runtime_error("WEXLO GS bridge local-memory restore failed: " + error);
    return true;
}

// Leaves the fresh flags set, so the same values go into each later block until a newer read-back
// replaces them.
void PS2Runtime::applyPendingReadback(std::uint64_t* block) const
{
    if (csrFresh)
        block[PS2Memory::CSR] = mergeCsr(pendingCsr, block[PS2Memory::CSR]);
    if (siglblidFresh)
        block[PS2Memory::SIGLBLID] = pendingSiglblid;
}

// Needs a field transition that the backend has already completed. The read-back comes first, so
// in mode 0 the capture and the recorder run with updated register images.
void PS2Runtime::finishFieldTransition(std::uint64_t field)
{
    copyBridgeReadback(*this, gsBackend, "post-vsync");
    if (directGpuPresentationActive())
        captureDirectPresentationIfRequested(field);
    if (jxo::gsrecord::jxo_gs_record_enabled()) {
        const std::uint64_t* regs = memory.gsPrivilegedRegisters();
        jxo::gsrecord::hookPresent({regs[PS2Memory::PMODE], regs[PS2Memory::SMODE2], regs[PS2Memory::DISPFB1],
                                    regs[PS2Memory::DISPLAY1], regs[PS2Memory::DISPFB2], regs[PS2Memory::DISPLAY2],
                                    field});
    }
}

// Takes the block by value: it is the register state at the time of posting, which the guest may
// have changed since.
void PS2Runtime::gate4AdvanceFieldOwnerV1(std::array<std::uint64_t, 19> block, std::uint64_t field,
                                          std::uint32_t parity)
{
    std::string error;
    // Deferring is possible only when nothing has to look at the finished field, so a present dump
    // or an active recorder forces the immediate path.
    if (deferField && !presentDumpConfigured() && !jxo::gsrecord::jxo_gs_record_enabled()
        && gsBackend.fieldDeferrable()) {
        // Passed as a callback so that the merge uses the pending values current when the backend
        // calls it, not those of this moment.
        const jxo::gsbackend::Backend::RegisterCallback completion = [this](std::uint64_t* registers) {
            applyPendingReadback(registers);
        };
        if (!gsBackend.vsyncDeferred(block.data(), field, parity, completion, &error))
            throw std::runtime_error("WEXLO GS bridge field transition failed: " + error);
        ++deferredFields;
        return;
    }
    gsBackend.drainGsFromVu();
    applyPendingReadback(block.data());
    if (!gsBackend.vsync(block.data(), field, parity, &error))
        throw std::runtime_error("WEXLO GS bridge field transition failed: " + error);
    finishFieldTransition(field);
}

void PS2Runtime::advanceActiveGsBackendField(std::uint64_t field)
{
    if (!gsBackend.active())
        return;
    std::array<std::uint64_t, 19> block{};
    const std::uint64_t* regs = memory.gsPrivilegedRegisters();
    std::copy(regs, regs + block.size(), block.begin());
    // Parity comes from the temporal schedule, not from the field argument: schedule field 7 gives
    // 1. It is put into the copied block only; the live CSR stays as it is.
    const std::uint32_t parity = gate3TemporalV1().schedule.field & 1;
    block[PS2Memory::CSR] =
        (block[PS2Memory::CSR] & ~ps2_regs::kCsrField) | (std::uint64_t{parity} << ps2_regs::kCsrFieldShift);
    if (vu1gsMode != 0) {
        // 152 is the block's size in bytes, 19 registers of 8.
        memory.ownerPostV1([this, block, field, parity] { gate4AdvanceFieldOwnerV1(block, field, parity); }, 152, 1,
                           false);
        return;
    }
    std::string error;
    // No pending merge is needed here, because in mode 0 read-backs go straight into the images
    // this block was copied from.
    if (!gsBackend.vsync(block.data(), field, parity, &error))
        throw std::runtime_error("WEXLO GS bridge field transition failed: " + error);
    finishFieldTransition(field);
}

bool clearFramebufferRect(GS& gs, const GSContext& context, std::uint32_t colour)
{
    const std::uint32_t psm = context.PSM;
    if (context.FBW == 0 || psm == 0x14 || psm == 0x24 || psm == 0x2C)
        return false;
    // 0 is PSMCT32, 1 PSMCT24, 2 PSMCT16 and 10 PSMCT16S.
    const bool bits32 = psm == 0 || psm == 1;
    const bool bits16 = psm == 2 || psm == 10;
    if (!bits32 && !bits16)
        return false;
    std::uint32_t alpha = colour >> 24;
    // FBA forces the top alpha bit on, except in the 24-bit format, which stores no alpha.
    if (context.FBA != 0 && psm != 1)
        alpha |= 0x80;
    // Both scissor ends are inclusive. With reversed ends, such as 10 and 5, the maximum leaves
    // the single column 10.
    const std::uint32_t x1 = std::max(context.SCAX0, context.SCAX1);
    const std::uint32_t y1 = std::max(context.SCAY0, context.SCAY1);
    // FBP counts pages and the pixel functions take blocks, 32 to a page: FBP 70 becomes block
    // 2240.
    const std::uint32_t bp = context.FBP * 32;
    // Primitives still queued for the rasteriser come first.
    gs.rasterizer.flushQueued(gs);
    std::uint8_t* base = gs.localMemory;
    const GS::PixelRead& read = gs.readPixel[psm];
    const GS::PixelWrite& write = gs.writePixel[psm];
    std::uint32_t value = 0;
    std::uint32_t mask = 0;
    if (bits32) {
        value = (alpha << 24) | (colour & 0xFFFFFF);
        mask = context.FBMSK;
    } else {
        // Keeps the top 5 bits of each channel, and sets the alpha bit from alpha 0x40 upwards.
        // Colour 0x80FF8040 becomes 0xFE08.
        value = ((colour >> 3) & 0x1F) | (((colour >> 11) & 0x1F) << 5) | (((colour >> 19) & 0x1F) << 10)
                | ((alpha & 0xC0) != 0 ? 0x8000u : 0u);
        mask = context.FBMSK & 0xFFFF;
    }
    for (std::uint32_t y = context.SCAY0; y <= y1; ++y) {
        for (std::uint32_t x = context.SCAX0; x <= x1; ++x) {
            std::uint32_t pixel = value;
            // Set mask bits keep what is stored: 0xFF000000 preserves the alpha of a 32-bit pixel.
            // Without a mask the read is skipped.
            if (mask != 0)
                pixel = (value & ~mask) | (read(base, bp, context.FBW, x, y) & mask);
            write(base, bp, context.FBW, x, y, pixel);
        }
    }
    return true;
}

// Host emulations of IOP sound middleware that some games talk to over RPC and SIF DMA: a minimal
// sound-driver service with its status block in guest RDRAM, and the DTX layer's remote objects
// (stream ring buffers, stream senders and players) fed by SIF DMA. Both stay inert unless a game's
// descriptor sets their layouts.
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <cstring>

namespace {

using ps2_syscalls::detail::readLe32;
using ps2_syscalls::detail::writeLe32;

// Every status offset the transfer preparation fills, the four halves from 30 and the five from
// 38, ends by byte 48 of this size. A DMA counts as a status transfer only when its size is
// exactly this.
constexpr std::uint32_t kStatusBlockSize = 66;
constexpr std::uint32_t kInfoBlockSize = 64;
// Stands in for a ring size of 0 and for a requested size outside 1 to 0x1000000.
constexpr std::uint32_t kRingDefaultSize = 0x4000;
constexpr std::uint32_t kRingMarker = 0x53524D54;
// Bounds the count word of a payload, which comes straight from guest memory.
constexpr std::uint32_t kMaxPayloadEntries = 128;

// Guest words and halves, each at its own address by the guest address rule and only where it fits
// its region; a read that does not fit gives 0 and a write is skipped.
bool readGuestU32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t& value)
{
    const std::uint8_t* p = getMemRange(rdram, address, 4);
    if (!p)
        return false;
    // The out value is changed only on success, so a caller can preload a fallback, as sendWord
    // does in dtxRemoteCommand.
    value = readLe32(p);
    return true;
}
std::uint32_t guestU32(std::uint8_t* rdram, std::uint32_t address)
{
    std::uint32_t value = 0;
    readGuestU32(rdram, address, value);
    return value;
}
void writeGuestU32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value)
{
    if (std::uint8_t* p = getMemRange(rdram, address, 4))
        writeLe32(p, value);
}
std::uint16_t guestU16(std::uint8_t* rdram, std::uint32_t address)
{
    const std::uint8_t* p = getMemRange(rdram, address, 2);
    // The bytes are joined low first on any host: 0x34 then 0x12 gives 0x1234.
    return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
}
void writeGuestU16(std::uint8_t* rdram, std::uint32_t address, std::uint16_t value)
{
    if (std::uint8_t* p = getMemRange(rdram, address, 2)) {
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
    }
}
// An array value of the layout; an array address of 0 gives no value.
std::uint16_t arrayValue(std::uint8_t* rdram, std::uint32_t array, std::uint32_t index)
{
    // Entries are halves, so index 3 is read at array + 6.
    return array != 0 ? guestU16(rdram, array + 2 * index) : 0;
}

// The whole layout is compared as bytes with a zeroed one, so a single nonzero field is enough to
// switch the driver on.
bool layoutOff(const PS2SoundDriverCompatLayout& layout)
{
    static const PS2SoundDriverCompatLayout cleared{};
    return std::memcmp(&layout, &cleared, sizeof layout) == 0;
}

// The work area runs from 0x121000 to 0x17D000 (0x121000 + 0x5C000) and holds the starts of all
// three buffers. The status and info blocks lie just below it, so clearing the work area does not
// touch them.
void loadDefaults(SoundDriverRpcState& state)
{
    state.workAreaAddress = 0x121000;
    state.workAreaSize = 0x5C000;
    state.statusBlockAddress = 0x120000;
    state.infoBlockAddress = 0x120100;
    state.buffer0Address = 0x121000;
    state.buffer1Address = 0x125000;
    state.buffer2Address = 0x13D000;
}

// Prepares the service's guest memory for this runtime once; the caller holds g_rpc_mutex. Without a
// sound-driver layout the game has no such driver, and its memory is never touched.
bool checkSoundDriverMemoryUnlocked(std::uint8_t* rdram, PS2Runtime* runtime)
{
    if (layoutOff(g_soundDriverCompatLayout))
        return false;
    SoundDriverRpcState& state = g_soundDriverRpcState;
    // Another runtime means other guest memory: the addresses go back to the defaults and the
    // blocks are prepared again.
    if (state.owner != runtime) {
        state.initialised = false;
        state.owner = runtime;
        loadDefaults(state);
    } else if (state.statusBlockAddress == 0) {
        // A status address of 0 reloads the whole set of defaults. A status address without an
        // info or work address is not completed but refused, and no guest memory is touched.
        loadDefaults(state);
    } else if (state.infoBlockAddress == 0 || state.workAreaAddress == 0) {
        return false;
    }
    // Without this exit each call would clear the status that earlier command streams had built
    // up.
    if (state.initialised)
        return true;
    ps2_syscalls::rpcZeroRdram(rdram, state.statusBlockAddress, kStatusBlockSize);
    ps2_syscalls::rpcZeroRdram(rdram, state.infoBlockAddress, kInfoBlockSize);
    ps2_syscalls::rpcZeroRdram(rdram, state.workAreaAddress, state.workAreaSize);
    // The three buffer addresses go in after the clearing, since they occupy the first 12 bytes of
    // the info block and would otherwise be wiped.
    writeGuestU32(rdram, state.infoBlockAddress, state.buffer0Address);
    writeGuestU32(rdram, state.infoBlockAddress + 4, state.buffer1Address);
    writeGuestU32(rdram, state.infoBlockAddress + 8, state.buffer2Address);
    state.initialised = true;
    return true;
}

} // namespace

namespace ps2_syscalls {

// The length of a byte command of the sound driver's stream; 0 ends the stream.
std::uint32_t soundDriverCommandLength(std::uint8_t command)
{
    // The low three bits add optional bytes to a base of 4: command 0x07 gives 4 + 1 + 1 + 2 = 8
    // and 0x04 gives 6. Bit 3 adds nothing, so 0x08 gives 4.
    if (command <= 0x0F)
        return 4 + (command & 1) + ((command >> 1) & 1) + 2 * ((command >> 2) & 1);
    // Must be tested before the range below, which gives length 1 to the rest of 0x10 to 0x1F.
    if (command == 0x11)
        return 3;
    if (command <= 0x1F)
        return 1;
    switch (command) {
    case 0x20: return 5;
    case 0x21: return 2;
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25: return 3;
    case 0x26: return 4;
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2C:
    case 0x2D: return 8;
    case 0x2A:
    case 0x2B:
    case 0x2E:
    case 0x2F: return 2;
    case 0x40:
    case 0x43:
    case 0x46: return 1;
    case 0x41:
    case 0x42:
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A: return 2;
    case 0x44:
    case 0x4F: return 6;
    case 0x45:
    case 0x4C: return 4;
    case 0x4B:
    case 0x4D:
    case 0x4E: return 3;
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54: return 8;
    default: break;
    }
    // 0x51 to 0x54 have already returned 8 from the switch, which is why the range has this hole.
    if (command == 0x50 || (command >= 0x55 && command <= 0x6F))
        return 2;
    // Reached by 0x30 to 0x3F and by everything from 0x70 up.
    return 0;
}

namespace {

// The byte commands of one send buffer; the caller holds g_rpc_mutex.
void runCommandStreamUnlocked(std::uint8_t* rdram, std::uint32_t send, std::uint32_t ssize)
{
    const std::uint8_t* bytes = getMemPtr(rdram, send);
    if (!bytes)
        return;
    // One contiguous range, never past the end of its region.
    const std::uint32_t size = std::min(ssize, guestRoom(rdram, send));
    const std::uint32_t status = g_soundDriverRpcState.statusBlockAddress;
    const PS2SoundDriverCompatLayout& layout = g_soundDriverCompatLayout;
    std::uint32_t offset = 0;
    while (offset < size) {
        const std::uint8_t command = bytes[offset];
        const std::uint32_t length = soundDriverCommandLength(command);
        // An unknown command gives no way to find the next one, and a command cut off by the
        // buffer's end is not run: 0x20 needs five bytes, so with three left the stream stops.
        // Since offset is below size, the subtraction cannot wrap.
        if (length == 0 || length > size - offset)
            return;
        // The low nibble of the second byte picks a bit or an array entry. A one-byte command has
        // no operand, and the byte after it may already lie outside the buffer.
        const std::uint32_t n = length > 1 ? (bytes[offset + 1] & 0xFu) : 0;
        if (status != 0) {
            switch (command) {
            // Clears bytes 0 to 11 only; the bit mask kept at offset 12 survives.
            case 0x10: rpcZeroRdram(rdram, status, 12); break;
            case 0x20:
                // Command 0x20 sets bit n of the mask at offset 12 and 0x21 clears it, leaving the
                // other bits alone: n = 3 works on 0x0008.
                writeGuestU16(rdram, status + 12, static_cast<std::uint16_t>(guestU16(rdram, status + 12) | (1u << n)));
                break;
            case 0x21:
                writeGuestU16(rdram, status + 12,
                              static_cast<std::uint16_t>(guestU16(rdram, status + 12) & ~(1u << n)));
                break;
            case 0x28:
                // With neither array configured there is no source value, so the status half keeps
                // what it has.
                if (layout.array4A != 0 || layout.array4B != 0) {
                    std::uint16_t value = 0;
                    if (n <= 3) {
                        // The A array is preferred entry by entry; B is asked when A has no
                        // address or holds 0 there. For n = 2 the value is read at array + 4 and
                        // stored at status + 34.
                        value = arrayValue(rdram, layout.array4A, n);
                        if (value == 0)
                            value = arrayValue(rdram, layout.array4B, n);
                    }
                    writeGuestU16(rdram, status + 30 + 2 * n, value);
                }
                break;
            case 0x29:
                if (layout.array5A != 0 || layout.array5B != 0) {
                    std::uint16_t value = 0;
                    if (n <= 4) {
                        // The same choice as for command 0x28, with five entries and the status
                        // halves from offset 38: n = 4 lands at status + 46.
                        value = arrayValue(rdram, layout.array5A, n);
                        if (value == 0)
                            value = arrayValue(rdram, layout.array5B, n);
                    }
                    writeGuestU16(rdram, status + 38 + 2 * n, value);
                }
                break;
            default: break;
            }
        }
        offset += length;
    }
}

// Never gives 0, so the result can be used as a divisor in the position arithmetic.
std::uint32_t ringSize(const DtxSjrmtState& ring) { return ring.size != 0 ? ring.size : kRingDefaultSize; }

// Treats everything queued in the rings of a playing player as consumed at once, turning filled
// bytes back into free ones. With size 0x4000, read position 0x3800 and 0x1000 filled, the read
// position becomes 0x800 and 0x1000 bytes are freed. The caller holds g_dtx_rpc_mutex.
void drainActivePlayersLocked()
{
    for (const auto& [handle, player] : g_dtx_ps2rna_by_handle) {
        if (!player.playing)
            continue;
        // A handle without a ring is passed over. If both handles name the same ring, the second
        // pass finds it empty and does nothing.
        for (const std::uint32_t ringHandle : {player.sjrmtHandle1, player.sjrmtHandle2}) {
            const auto found = g_dtx_sjrmt_by_handle.find(ringHandle);
            if (found == g_dtx_sjrmt_by_handle.end() || found->second.filledBytes == 0)
                continue;
            DtxSjrmtState& ring = found->second;
            const std::uint32_t size = ringSize(ring);
            const std::uint32_t n = std::min(ring.filledBytes, size);
            // The sum is taken in 64 bits so that it cannot wrap before the modulo.
            ring.readPosition = static_cast<std::uint32_t>((static_cast<std::uint64_t>(ring.readPosition) + n) % size);
            ring.filledBytes -= n;
            ring.freeBytes = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(ring.freeBytes) + n, size));
        }
    }
}

// The entries of a payload: the count word (at most 128) and 16-byte entries from offset 16, only as
// many as end before the sequence counter in the buffer's last word: what lies past the transferred
// buffer is not the payload's.
std::uint32_t payloadEntries(std::uint8_t* rdram, const DtxTransferState& transfer)
{
    // The minimum of 64 also keeps the subtraction for room from going below zero.
    if (transfer.eeBuffer == 0 || transfer.size < 64)
        return 0;
    // For a 64-byte buffer this is 44 / 16 = 2: the entries end at byte 48, while a third would
    // run to 64, over the counter at byte 60.
    const std::uint32_t room = (transfer.size - 4 - 16) / 16;
    return std::min({guestU32(rdram, transfer.eeBuffer), kMaxPayloadEntries, room});
}

// Moves the data named by each entry from guest memory into the ring of the sender that the
// entry's handle selects. An entry must pass the busy, count, handle, tag, ring and channel tests
// in turn; one that fails is skipped without being changed, and the next is tried.
void applySjxPayload(std::uint8_t* rdram, const DtxTransferState& transfer)
{
    const std::uint32_t entries = payloadEntries(rdram, transfer);
    if (entries == 0)
        return;
    // Held for the whole payload, because the references into the sender and ring tables must stay
    // valid while bytes are copied. payloadEntries reads only guest memory and needs no lock.
    std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t entry = transfer.eeBuffer + 16 + 16 * i;
        std::uint8_t* bytes = getMemRange(rdram, entry, 16);
        if (!bytes)
            continue;
        const std::uint8_t busy = bytes[0], channel = bytes[1];
        const std::uint16_t tag = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
        const std::uint32_t handle = readLe32(bytes + 4), source = readLe32(bytes + 8), count = readLe32(bytes + 12);
        // A nonzero first byte or a zero count leaves the entry as it stands, channel byte
        // included.
        if (busy != 0 || count == 0)
            continue;
        const auto sjx = g_dtx_sjx_by_handle.find(handle);
        if (sjx == g_dtx_sjx_by_handle.end())
            continue;
        // A sender whose tag is 0 takes entries with any tag; remote command 2 gives it a
        // particular one.
        if (sjx->second.tag != 0 && sjx->second.tag != tag)
            continue;
        const auto found = g_dtx_sjrmt_by_handle.find(sjx->second.sjrmtHandle);
        if (found == g_dtx_sjrmt_by_handle.end() || channel != sjx->second.channel)
            continue;
        DtxSjrmtState& ring = found->second;
        const std::uint32_t size = ringSize(ring);
        // A ring without a base or without room skips the copy, but its entry is still marked as
        // taken below.
        if (ring.base != 0 && ring.freeBytes != 0) {
            // The copy is cut to the free space: with 0x100 bytes free and a count of 0x300, only
            // 0x100 are queued.
            const std::uint32_t wanted = std::min(ring.freeBytes, count);
            std::uint32_t copied = 0;
            // Each byte gets its own address lookup, since the destination goes round at the
            // ring's end and either side may leave mapped memory part way. With size 0x4000 and
            // write position 0x3FFF, the second byte goes to ring offset 0. The loop ends at the
            // first byte that cannot be reached.
            for (; copied < wanted; ++copied) {
                const std::uint8_t* from = getMemPtr(rdram, source + copied);
                std::uint8_t* to = getMemPtr(
                    rdram,
                    ring.base
                        + static_cast<std::uint32_t>((static_cast<std::uint64_t>(ring.writePosition) + copied) % size));
                if (!from || !to)
                    break;
                *to = *from;
            }
            // The position and both counts move by what was really copied, not by what was wanted,
            // so a copy that stopped early leaves the ring consistent.
            ring.writePosition =
                static_cast<std::uint32_t>((static_cast<std::uint64_t>(ring.writePosition) + copied) % size);
            ring.freeBytes -= copied;
            ring.filledBytes = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(ring.filledBytes) + copied, size));
        }
        bytes[1] = 0; // the entry was taken
    }
    // Runs once after all entries, so the room it frees serves the next payload and not later
    // entries of this one.
    drainActivePlayersLocked();
}

// Applies player commands in payload order, so a later entry for the same player overrides an
// earlier one. Unknown handles and unknown commands are passed over, and unlike the sender payload
// the entries are never written to.
void applyPs2RnaPayload(std::uint8_t* rdram, const DtxTransferState& transfer)
{
    const std::uint32_t entries = payloadEntries(rdram, transfer);
    if (entries == 0)
        return;
    std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* bytes = getMemRange(rdram, transfer.eeBuffer + 16 + 16 * i, 16);
        if (!bytes)
            continue;
        const std::uint16_t command = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
        const auto found = g_dtx_ps2rna_by_handle.find(readLe32(bytes + 4));
        if (found == g_dtx_ps2rna_by_handle.end())
            continue;
        DtxPs2RnaState& player = found->second;
        const std::uint32_t value = readLe32(bytes + 8), second = readLe32(bytes + 12);
        switch (command) {
        case 0: player.playing = true; break;
        case 1: player.playing = false; break;
        // Commands 0 and 1 start and stop without looking at a value; this one does either, by
        // whether the entry's third word is nonzero.
        case 2: player.playing = value != 0; break;
        case 3: player.parameter1 = value; break;
        case 4: player.parameter2 = value; break;
        // Takes the entry's last word, where commands 3 and 4 take the third.
        case 5: player.parameter3 = second; break;
        default: break;
        }
    }
    // A player started just above drains data queued by earlier payloads right here, without
    // waiting for another transfer.
    drainActivePlayersLocked();
}

// The end is exclusive, so a range with first equal to end contains nothing.
bool inRange(std::uint32_t value, std::uint32_t first, std::uint32_t end) { return value >= first && value < end; }

std::uint32_t rdramOffset(std::uint32_t address)
{
    // A scratchpad address becomes 0, which the transfer lookup takes as no buffer.
    if (ps2_map::inScratchpadWindow(address))
        return 0;
    // Addresses that differ only in bit 30 give one offset, so a registered buffer can be compared
    // directly with the masked source of a DMA.
    return (address & ~0x40000000u) & ps2_map::kRdramMask;
}

} // namespace

// Answers two kinds of call: service 0, function 0 runs a command stream, and service 1, functions
// 18 and 19 return the address of the status or the info block. The return value tells whether the
// call was handled here; resultAddr and signalSema are meaningful only for a handled call.
bool handleSoundDriverRpcService(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t sid, std::uint32_t fno,
                                 std::uint32_t send, std::uint32_t ssize, std::uint32_t receive, std::uint32_t rsize,
                                 std::uint32_t& resultAddr, bool& signalSema)
{
    // Both outputs are set before the first return, so every path leaves them defined.
    resultAddr = 0;
    signalSema = false;
    if (!rdram || !runtime)
        return false;
    if (sid == 0 && fno == 0) {
        if (send != 0 && ssize != 0) {
            std::lock_guard<std::mutex> lock(g_rpc_mutex);
            if (checkSoundDriverMemoryUnlocked(rdram, runtime))
                runCommandStreamUnlocked(rdram, send, ssize);
        }
        // The call counts as handled even with an empty buffer or with no layout set; nothing is
        // run then, and neither the reply buffer nor the semaphore flag is touched.
        return true;
    }
    if (sid == 1 && (fno == 18 || fno == 19)) {
        std::uint32_t answer = 0;
        {
            // The lock covers only the preparation and the reading of the address; the reply is
            // written after it is released.
            std::lock_guard<std::mutex> lock(g_rpc_mutex);
            if (!checkSoundDriverMemoryUnlocked(rdram, runtime))
                return false;
            answer = fno == 18 ? g_soundDriverRpcState.statusBlockAddress : g_soundDriverRpcState.infoBlockAddress;
        }
        // With rsize 16 the first word gets the address and the other 12 bytes are cleared. A
        // reply buffer under 4 bytes is left alone and resultAddr stays 0, yet the semaphore is
        // still signalled.
        if (receive != 0 && rsize >= 4) {
            writeGuestU32(rdram, receive, answer);
            if (rsize > 4)
                rpcZeroRdram(rdram, receive + 4, rsize - 4);
            resultAddr = receive;
        }
        signalSema = true;
        return true;
    }
    return false;
}

// Fills the empty array halves of the status block from the guest's own arrays. It works in place
// on the source memory of the transfer, so it has to run before the bytes are copied.
void prepareSoundDriverStatusTransfer(std::uint8_t* rdram, std::uint32_t source, std::uint32_t size)
{
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    const std::uint32_t status = g_soundDriverRpcState.statusBlockAddress;
    // The source is compared as given, without masking, so only the exact status address counts.
    // Testing source against 0 also rules out a status address that has not been set.
    if (!rdram || size != kStatusBlockSize || source == 0 || source != status)
        return;
    const PS2SoundDriverCompatLayout& layout = g_soundDriverCompatLayout;
    if (layout.array5A == 0 && layout.array4A == 0 && layout.array5B == 0 && layout.array4B == 0)
        return;
    // A pair of arrays is usable when both addresses are set, both ranges (five and four halves)
    // are mapped, and at least one of the nine values is nonzero.
    const auto usable = [&](std::uint32_t five, std::uint32_t four) {
        if (five == 0 || four == 0 || !getMemRange(rdram, five, 10) || !getMemRange(rdram, four, 8))
            return false;
        for (std::uint32_t i = 0; i < 5; ++i)
            if (guestU16(rdram, five + 2 * i) != 0)
                return true;
        for (std::uint32_t i = 0; i < 4; ++i)
            if (guestU16(rdram, four + 2 * i) != 0)
                return true;
        return false;
    };
    std::uint32_t five = 0, four = 0;
    // The A pair or the B pair is taken as a whole, never one array from each. Commands 0x28 and
    // 0x29 differ here: they fall back entry by entry.
    if (usable(layout.array5A, layout.array4A)) {
        five = layout.array5A;
        four = layout.array4A;
    } else if (usable(layout.array5B, layout.array4B)) {
        five = layout.array5B;
        four = layout.array4B;
    } else {
        return;
    }
    // Only halves that are still 0 are filled, so values stored by the command stream win over the
    // arrays.
    for (std::uint32_t i = 0; i < 5; ++i)
        if (guestU16(rdram, status + 38 + 2 * i) == 0 && guestU16(rdram, five + 2 * i) != 0)
            writeGuestU16(rdram, status + 38 + 2 * i, guestU16(rdram, five + 2 * i));
    for (std::uint32_t i = 0; i < 4; ++i)
        if (guestU16(rdram, status + 30 + 2 * i) == 0 && guestU16(rdram, four + 2 * i) != 0)
            writeGuestU16(rdram, status + 30 + 2 * i, guestU16(rdram, four + 2 * i));
}

// Recognises a DMA whose source and size match a buffer registered by remote function 2, then
// plays the receiving side: it bumps the buffer's sequence counter and applies the payload.
// Nothing happens while the layout's serverId is 0.
void noteDtxSifDmaTransfer(std::uint8_t* rdram, std::uint32_t source, std::uint32_t destination, std::uint32_t size)
{
    if (!rdram || size < 64 || ps2_map::inScratchpadWindow(source) || ps2_map::inScratchpadWindow(destination))
        return;
    // A source with bit 30 set becomes 0, and the loop below accepts no eeBuffer of 0, so such a
    // transfer matches nothing.
    const std::uint32_t offset = (source & 0x40000000u) != 0 ? 0 : (source & ps2_map::kRdramMask);
    DtxTransferState transfer;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        if (g_dtxCompatLayout.serverId == 0)
            return;
        for (const auto& [id, state] : g_dtx_transfer_by_id) {
            if (state.eeBuffer != 0 && state.eeBuffer == offset && state.size == size) {
                // The record is copied out so that the lock can be released first: the payload
                // functions take g_dtx_rpc_mutex themselves and would deadlock if it were still
                // held.
                transfer = state;
                found = true;
                break;
            }
        }
    }
    if (!found)
        return;
    // The counter is the buffer's last word: for a buffer at 0x200000 of 64 bytes it is at
    // 0x20003C. It advances for every matched transfer, also for ids that have no payload handler.
    const std::uint32_t counter = transfer.eeBuffer + transfer.size - 4;
    writeGuestU32(rdram, counter, guestU32(rdram, counter) + 1);
    if (transfer.id == 0)
        applySjxPayload(rdram, transfer);
    else if (transfer.id == 1)
        applyPs2RnaPayload(rdram, transfer);
}

// Searches the layout's handle range round-robin from a shared cursor, so a handle just freed is
// not the first to be given again. The caller holds g_dtx_rpc_mutex. An empty or unset range gives
// 0.
std::uint32_t dtxAllocUrpcHandleLocked()
{
    const std::uint32_t first = g_dtxCompatLayout.handleFirst, end = g_dtxCompatLayout.handleEnd,
                        step = g_dtxCompatLayout.handleStep;
    if (first == 0 || first >= end || step == 0)
        return 0;
    // A cursor outside the range, as after a change of layout, starts over at the first handle.
    std::uint32_t candidate = inRange(g_dtx_next_urpc_obj, first, end) ? g_dtx_next_urpc_obj : first;
    const auto following = [&](std::uint32_t value) {
        // Added in 64 bits so that a range ending near the top of 32 bits cannot wrap. With first
        // 0x100, end 0x130 and step 0x10, the handle after 0x120 is 0x100 again.
        const std::uint64_t next = static_cast<std::uint64_t>(value) + step;
        return next < end ? static_cast<std::uint32_t>(next) : first;
    };
    for (int tries = 0; tries < 4096; ++tries) {
        const std::uint32_t next = following(candidate);
        // Rings, senders, players and remote objects share one number space, so a candidate must
        // be absent from all four tables.
        bool used = g_dtx_sjrmt_by_handle.count(candidate) != 0 || g_dtx_sjx_by_handle.count(candidate) != 0
                    || g_dtx_ps2rna_by_handle.count(candidate) != 0;
        for (const auto& [id, remote] : g_dtx_remote_by_id)
            used = used || remote == candidate;
        if (!used) {
            g_dtx_next_urpc_obj = next;
            return candidate;
        }
        candidate = next;
    }
    g_dtx_next_urpc_obj = candidate;
    return first;
}

// Function 2 creates or re-registers a remote object, 3 removes one, and 0x400 to 0x4FF carry
// object commands in their low byte. False means that the call was not handled. Apart from
// creation, a missing or short reply buffer does not stop a command from taking effect.
bool dtxRemoteCommand(std::uint8_t* rdram, std::uint32_t fno, std::uint32_t send, std::uint32_t ssize,
                      std::uint32_t receive, std::uint32_t rsize)
{
    // Send word i, read only when the send buffer covers it.
    const auto sendWord = [&](std::uint32_t i, std::uint32_t fallback = 0) {
        // With an ssize of 8, words 0 and 1 are read and word 2 gives the fallback, as does a word
        // at an unmapped address.
        std::uint32_t value = fallback;
        if (send != 0 && ssize >= 4 * i + 4)
            readGuestU32(rdram, send + 4 * i, value);
        return value;
    };

    if (fno == 2) {
        // Refused before any state changes, since the guest could not learn the new object's
        // address.
        if (receive == 0 || rsize < 4)
            return false;
        const std::uint32_t id = sendWord(0);
        std::uint32_t first = 0, second = 0, bytes = 0;
        // The buffers count only when all four words were sent. A shorter request registers zeros,
        // and a transfer with no buffer is never matched by a DMA.
        if (ssize >= 16) {
            first = rdramOffset(sendWord(1));
            second = rdramOffset(sendWord(2));
            bytes = sendWord(3);
        }
        std::uint32_t remote = 0;
        {
            std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
            const auto known = g_dtx_remote_by_id.find(id);
            remote = known != g_dtx_remote_by_id.end() ? known->second : 0;
        }
        // A new remote object is a placeholder server record (taken outside the DTX lock: the
        // allocation takes g_rpc_mutex).
        const std::uint32_t fresh = remote == 0 ? rpcAllocServerAddr(rdram) : 0;
        {
            std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
            std::uint32_t& entry = g_dtx_remote_by_id[id];
            // Tested again because the lock was released for the allocation: if another thread has
            // filled the entry meanwhile, its object is kept and returned.
            if (entry == 0)
                entry = fresh;
            remote = entry;
            // Replaced on every call, so a repeated request can change the buffers while the id
            // keeps its remote object.
            g_dtx_transfer_by_id[id] = DtxTransferState{id, remote, first, second, bytes};
        }
        writeGuestU32(rdram, receive, remote);
        rpcZeroRdram(rdram, receive + 4, rsize - 4);
        return true;
    }
    if (fno == 3) {
        std::uint32_t remote = 0;
        if (send != 0 && ssize >= 4 && readGuestU32(rdram, send, remote) && remote != 0) {
            std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
            for (auto it = g_dtx_remote_by_id.begin(); it != g_dtx_remote_by_id.end(); ++it) {
                if (it->second == remote) {
                    // The transfer goes first because it->first is gone once the iterator's own
                    // entry is erased.
                    g_dtx_transfer_by_id.erase(it->first);
                    g_dtx_remote_by_id.erase(it);
                    break;
                }
            }
        }
        if (receive != 0 && rsize != 0)
            rpcZeroRdram(rdram, receive, rsize);
        return true;
    }
    if (fno < 0x400 || fno > 0x4FF)
        return false;

    // The usual answer is the single word 1; commands that report something else overwrite it.
    std::uint32_t result[4] = {1, 0, 0, 0};
    std::uint32_t count = 1;
    const auto handleResult = [](std::uint32_t handle) { return handle >= 2 ? handle : 1u; };
    const std::uint32_t command = fno & 0xFF;
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        // Word 0 names the ring for commands 36 to 42. The pointer leads into the shared table, so
        // it may be used only while the lock of this block is held.
        const auto ring = [&]() -> DtxSjrmtState* {
            const auto found = g_dtx_sjrmt_by_handle.find(sendWord(0));
            return found != g_dtx_sjrmt_by_handle.end() ? &found->second : nullptr;
        };
        switch (command) {
        case 0: {
            const std::uint32_t handle = dtxAllocUrpcHandleLocked();
            g_dtx_sjx_by_handle[handle] = DtxSjxState{handle, sendWord(0), sendWord(1), sendWord(2), sendWord(3), 0};
            result[0] = handleResult(handle);
            break;
        }
        case 1: g_dtx_sjx_by_handle.erase(sendWord(0)); break;
        case 2: {
            const auto found = g_dtx_sjx_by_handle.find(sendWord(0));
            if (found != g_dtx_sjx_by_handle.end())
                found->second.tag = static_cast<std::uint16_t>(sendWord(1));
            break;
        }
        case 8: {
            const std::uint32_t handle = dtxAllocUrpcHandleLocked();
            g_dtx_ps2rna_by_handle[handle] =
                DtxPs2RnaState{handle, sendWord(0), sendWord(2), sendWord(3), sendWord(0), 0, 0, false};
            result[0] = handleResult(handle);
            break;
        }
        case 9: g_dtx_ps2rna_by_handle.erase(sendWord(0)); break;
        case 32:
        case 33:
        case 34: {
            std::uint32_t mode = 0, address = 0, size = 0;
            // The three creation commands differ only in where the words lie. Command 32 takes its
            // size from word 1, or from word 2 when word 1 is 0; only command 34 sends a mode,
            // which shifts address and size by one word.
            if (command == 32) {
                address = sendWord(0);
                size = sendWord(1) != 0 ? sendWord(1) : sendWord(2);
            } else if (command == 33) {
                address = sendWord(0);
                size = sendWord(1);
            } else {
                mode = sendWord(0);
                address = sendWord(1);
                size = sendWord(2);
            }
            // Every ring therefore starts with a usable divisor: a size of 0 or 0x2000000 becomes
            // 0x4000.
            if (size < 1 || size > 0x1000000)
                size = kRingDefaultSize;
            const std::uint32_t handle = dtxAllocUrpcHandleLocked();
            g_dtx_sjrmt_by_handle[handle] =
                DtxSjrmtState{handle, mode, address, size, 0, 0, size, 0, kRingMarker, handle, address, size};
            result[0] = handleResult(handle);
            break;
        }
        case 35: g_dtx_sjrmt_by_handle.erase(sendWord(0)); break;
        case 36:
            count = 4;
            if (const DtxSjrmtState* r = ring()) {
                result[0] = r->marker;
                result[1] = r->handleCopy;
                result[2] = r->baseCopy;
                result[3] = r->sizeCopy;
            } else {
                // Clears the default 1, so an unknown ring answers with four zero words.
                result[0] = 0;
            }
            break;
        case 37:
            // Empties the ring without touching its base or size, so all of it is free again.
            if (DtxSjrmtState* r = ring()) {
                r->readPosition = 0;
                r->writePosition = 0;
                r->freeBytes = ringSize(*r);
                r->filledBytes = 0;
            }
            break;
        // Reserves a piece of the ring: side 0 hands out free space at the write position, side 1
        // queued data at the read position. With base 0x300000, size 0x4000, write position 0x3000
        // and 0x2000 free, a request for 0x1000 returns 0x303000 and 0x1000, and leaves position 0
        // with 0x1000 free. The other side's count does not change until command 40.
        case 38: {
            count = 2;
            result[0] = 0;
            DtxSjrmtState* r = ring();
            const std::uint32_t side = sendWord(1);
            if (r && (side == 0 || side == 1)) {
                const std::uint32_t size = ringSize(*r);
                std::uint32_t& available = side == 0 ? r->freeBytes : r->filledBytes;
                std::uint32_t& position = side == 0 ? r->writePosition : r->readPosition;
                const std::uint32_t n = std::min(available, sendWord(2));
                result[0] = r->base + position % size;
                result[1] = n;
                position = static_cast<std::uint32_t>((static_cast<std::uint64_t>(position) + n) % size);
                available -= n;
            }
            break;
        }
        // Undoes a reservation of command 38 by moving the position back and returning the bytes
        // to the same side.
        case 39: {
            DtxSjrmtState* r = ring();
            const std::uint32_t side = sendWord(1), amount = sendWord(3);
            if (r && (side == 0 || side == 1)) {
                const std::uint32_t size = ringSize(*r);
                std::uint32_t& position = side == 0 ? r->writePosition : r->readPosition;
                std::uint32_t& available = side == 0 ? r->freeBytes : r->filledBytes;
                // The size is added before the subtraction so the value cannot go below zero:
                // position 0x800 less 0x1000 in a ring of 0x4000 gives 0x3800.
                position =
                    static_cast<std::uint32_t>((static_cast<std::uint64_t>(position) + size - amount % size) % size);
                available = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(static_cast<std::uint64_t>(available) + amount, size));
            }
            break;
        }
        // Adds bytes to one side's count without moving a position. Space reserved on side 0 and
        // then written becomes readable when it is added here to side 1.
        case 40: {
            DtxSjrmtState* r = ring();
            const std::uint32_t side = sendWord(1), amount = sendWord(3);
            if (r && (side == 0 || side == 1)) {
                std::uint32_t& available = side == 0 ? r->freeBytes : r->filledBytes;
                available = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(static_cast<std::uint64_t>(available) + amount, ringSize(*r)));
            }
            break;
        }
        case 41: {
            const DtxSjrmtState* r = ring();
            // Any nonzero side means the filled bytes here and in command 42, whereas commands 38
            // to 40 do nothing for sides other than 0 and 1.
            result[0] = !r ? 0 : sendWord(1) == 0 ? r->freeBytes : r->filledBytes;
            break;
        }
        case 42: {
            const DtxSjrmtState* r = ring();
            const std::uint32_t have = !r ? 0 : sendWord(1) == 0 ? r->freeBytes : r->filledBytes;
            // An unknown ring has 0 bytes, so the answer is still 1 when nothing is asked for.
            result[0] = have >= sendWord(2) ? 1 : 0;
            result[1] = have;
            count = 2;
            break;
        }
        case 43:
        case 44: break;
        default: {
            // An unlisted command echoes word 0 when it is 2 or more and otherwise answers 1; the
            // fallback of 1 covers a missing word.
            const std::uint32_t word = sendWord(0, 1);
            result[0] = word >= 2 ? word : 1;
            break;
        }
        }
    }
    if (receive != 0 && rsize != 0) {
        // Only whole words are written and the remainder is cleared: with rsize 10 and four
        // results, two words are written and 2 bytes cleared.
        const std::uint32_t written = rsize < 4 ? 0 : std::min(rsize / 4, count);
        for (std::uint32_t i = 0; i < written; ++i)
            writeGuestU32(rdram, receive + 4 * i, result[i]);
        rpcZeroRdram(rdram, receive + 4 * written, rsize - 4 * written);
    }
    return true;
}

} // namespace ps2_syscalls

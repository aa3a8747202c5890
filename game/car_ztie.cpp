/*
 * Puts depth-raised copies of car packets into the game's display list, so that layers of a car
 * drawn at equal depth no longer tie. A wrapper reads the list state, has jxoCarZtieCopy flatten
 * the packet's DMA chain and raise its Z values, checks the room, and lets jxoCarZtieEmit append
 * the copy as a subchain ending in a return tag. The body wrapper at 0x222D98 needs two calls: the
 * first arms CarZtieState, the second checks it and redirects the first one's call tag. The
 * environment wrapper at 0x222D60 works in one call by swapping the packet pointer. A failed check
 * leaves the stock packet in use.
 */
#include "game/car_ztie.h"

#include "game/car_lod.h"
#include "game/patch_memory.h"
#include "game/patch_slots.h"
#include "game/patch_switches.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"
#include "runtime/switches/ps2_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jxo::patches {
namespace {

constexpr std::uint32_t kAddressMask = 0x0FFFFFFFu;
// Ids of DMA source-chain tags, held in bits 28 to 30 of the tag's first word. These four are the
// ones the chain walk accepts.
constexpr std::uint32_t kDmaCnt = 1, kDmaNext = 2, kDmaRef = 3, kDmaRet = 6;
// Values of the return address register on entry, which tell the wrappers the call site; a
// function called from elsewhere keeps its stock behaviour.
constexpr std::uint32_t kBodyReturns[] = {0x227FBC, 0x228064, 0x22818C};
constexpr std::uint32_t kEnvironmentReturns[] = {0x227F80, 0x228020, 0x228130};

template <std::size_t N>
bool listed(const std::uint32_t (&list)[N], std::uint32_t value)
{
    for (const std::uint32_t entry : list)
        if (entry == value)
            return true;
    return false;
}

void callPrevious(TranslatedFunction previous, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (previous)
        previous(rdram, ctx, runtime);
}

// Copying through memcpy allows any alignment. The shifts applied to the result rely on the host
// being little-endian like the guest.
std::uint64_t get64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
void put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// Raises the Z field of `bits` width at bit `shift` of the doubleword at `p`, keeping the other bits.
void raiseField(std::uint8_t* p, unsigned shift, bool bits24, std::uint32_t multiplier)
{
    const std::uint64_t mask = bits24 ? 0xFFFFFFull : 0xFFFFFFFFull;
    std::uint64_t word = get64(p);
    const std::uint32_t z = static_cast<std::uint32_t>((word >> shift) & mask);
    // The raised value is capped to the field's width, so it cannot spill into the neighbouring
    // bits.
    word = (word & ~(mask << shift)) | (std::uint64_t{carZtieRaise(z, bits24, multiplier)} << shift);
    put64(p, word);
}

// Raises every depth of the GIF packets in `data`; false when the packets do not fill it exactly.
bool raiseGif(std::vector<std::uint8_t>& data, std::uint32_t multiplier, std::uint64_t& raised)
{
    // Tags are read one after another until the data is used up; the end-of-packet bit is not
    // looked at. A false return can leave some depths already raised, so the caller has to drop
    // the buffer.
    const std::size_t quadwords = data.size() / 16;
    std::size_t pos = 0;
    std::uint64_t count = 0;
    while (pos < quadwords) {
        std::uint8_t* tag = data.data() + 16 * pos;
        const std::uint64_t low = get64(tag);
        const std::uint64_t regs = get64(tag + 8);
        const std::uint64_t nloop = low & 0x7FFF;
        const unsigned flg = static_cast<unsigned>((low >> 58) & 3);
        // A register count of 0 stands for 16 in a GIF tag.
        std::uint64_t nreg = (low >> 60) & 0xF;
        if (nreg == 0)
            nreg = 16;
        ++pos;
        const std::size_t left = quadwords - pos;
        // Packed mode: one quadword per register, so 3 loops of 4 registers take 12 quadwords. The
        // length is checked before anything is touched, which keeps the writes inside the buffer.
        if (flg == 0) {
            if (nloop * nreg > left)
                return false;
            for (std::uint64_t loop = 0; loop < nloop; ++loop) {
                for (std::uint64_t r = 0; r < nreg; ++r, ++pos) {
                    std::uint8_t* q = data.data() + 16 * pos;
                    const unsigned desc = static_cast<unsigned>((regs >> (4 * r)) & 0xF);
                    // An address-and-data descriptor names its register in the quadword itself.
                    // Clearing bit 3 of that address folds 0x0C and 0x0D onto 4 and 5, the same
                    // vertex registers without the drawing kick.
                    if (desc == 0xE) {
                        const unsigned address = q[8] & 0xF7;
                        if (address == 4 || address == 5) {
                            raiseField(q, 32, address == 4, multiplier);
                            ++count;
                        }
                    } else if ((desc & 7) == 4 || (desc & 7) == 5) {
                        // Packed XYZF keeps Z in bits 68 to 91, packed XYZ in bits 64 to 95.
                        raiseField(q + 8, (desc & 7) == 4 ? 4 : 0, (desc & 7) == 4, multiplier);
                        ++count;
                    }
                }
            }
        } else if (flg == 1) {
            const std::uint64_t values = nloop * nreg;
            const std::uint64_t span = (values + 1) / 2;
            if (span > left)
                return false;
            for (std::uint64_t i = 0; i < values; ++i) {
                const unsigned desc = static_cast<unsigned>((regs >> (4 * (i % nreg))) & 0xF);
                if ((desc & 7) == 4 || (desc & 7) == 5) {
                    // Here and in address-and-data form the register has its native layout, with Z
                    // starting at bit 32: 24 bits with fog, 32 without.
                    raiseField(data.data() + 16 * pos + 8 * i, 32, (desc & 7) == 4, multiplier);
                    ++count;
                }
            }
            pos += static_cast<std::size_t>(span);
        } else {
            // The two remaining modes carry image data, one quadword per loop. It holds no
            // vertices and is skipped unchanged.
            if (nloop > left)
                return false;
            pos += static_cast<std::size_t>(nloop);
        }
    }
    if (pos != quadwords)
        return false;
    // The count is handed over only on success, so packets that fail to parse do not add to the
    // statistics.
    raised = count;
    return true;
}

} // namespace

CarZtieState& carZtieState()
{
    static CarZtieState state;
    return state;
}

// Raises in proportion to the depth, rounding down and stopping at the largest value of the field.
// With amount 16 and multiplier 1, a Z of 0x200000 gains 32; multiplier 2 gives 64. A small Z such
// as 0xFFFF gains nothing, as 16 x 0xFFFF is below 2^20.
std::uint32_t carZtieRaise(std::uint32_t z, bool bits24, std::uint32_t multiplier)
{
    const std::uint64_t v = std::uint64_t{multiplier} * carZtieState().amount;
    const std::uint64_t raised = z + ((v * z) >> 20);
    const std::uint64_t cap = bits24 ? 0xFFFFFFull : 0xFFFFFFFFull;
    return static_cast<std::uint32_t>(raised > cap ? cap : raised);
}

std::uint32_t jxoCarLodRead32(std::uint8_t* rdram, std::uint32_t address)
{
    return patchmem::read<std::uint32_t>(rdram, address);
}

CarZtieList readCarZtieList(std::uint8_t* rdram)
{
    CarZtieList list;
    const std::uint32_t first = jxoCarLodRead32(rdram, kDisplayListFirst) & kAddressMask;
    const std::uint32_t second = jxoCarLodRead32(rdram, kDisplayListSecond) & kAddressMask;
    const bool secondInUse = (patchmem::read<std::uint8_t>(rdram, kDisplayListSelector) & 1) != 0;
    // The unmasked word is kept because jxoCarZtieEmit advances the pointer from it and so
    // preserves the top address bits.
    list.raw = jxoCarLodRead32(rdram, kDisplayListWrite);
    list.write = list.raw & kAddressMask;
    if (second <= first)
        return list;
    list.size = second - first;
    list.base = secondInUse ? second : first;
    // Unlike readDisplayList, this accepts buffers ending anywhere; carZtieRoom checks the end
    // against RDRAM before a write. The 16-byte alignment is needed because DMA tags go in at the
    // write pointer.
    list.valid = list.base <= list.write && list.write <= list.end() && list.raw % 16 == 0;
    return list;
}

std::vector<std::uint8_t> jxoCarZtieCopy(std::uint8_t* rdram, const CarZtieList& list, std::uint32_t chainAddress,
                                         std::uint32_t multiplier)
{
    // Walks the chain from chainAddress and joins the payloads into one block without the tags. An
    // empty result means the caller keeps the stock packet, and the reason is already counted
    // here.
    CarZtieState& state = carZtieState();
    std::vector<std::uint8_t> out;
    std::uint64_t total = 0;
    std::uint32_t tag = chainAddress;
    bool ended = false;
    for (int tags = 0; !ended; ++tags) {
        // The limit of 64 tags also ends a chain that loops back on itself.
        if (tags == 64) {
            ++state.stockStreamShape;
            return {};
        }
        const std::uint32_t low = jxoCarLodRead32(rdram, tag);
        const std::uint32_t address = jxoCarLodRead32(rdram, tag + 4) & kAddressMask;
        const std::uint32_t qwc = low & 0xFFFF;
        const std::uint32_t id = (low >> 28) & 7;
        // A reference tag points to its data elsewhere; with the other accepted ids the data
        // follows the tag.
        const std::uint32_t data = id == kDmaRef ? address : tag + 16;
        // Tag and payload must lie between the start of the buffer in use and the write pointer,
        // in what the game has already written. The sums are 64-bit so they cannot wrap. The total
        // stays below 0x10000 quadwords because the copy goes out under a single tag with a 16-bit
        // count.
        const bool accepted = list.valid && tag >= list.base && tag % 16 == 0 && std::uint64_t{tag} + 16 <= list.write
                              && (id == kDmaCnt || id == kDmaNext || id == kDmaRef || id == kDmaRet)
                              && data >= list.base && data % 16 == 0
                              && std::uint64_t{data} + std::uint64_t{qwc} * 16 <= list.write && total + qwc < 0x10000;
        if (!accepted) {
            ++state.stockStreamShape;
            return {};
        }
        const std::size_t at = out.size();
        out.resize(at + std::size_t{qwc} * 16);
        patchmem::readBytes(rdram, data, out.data() + at, qwc * 16);
        total += qwc;
        // Chooses the next tag: after the payload, at the given address, or right behind the
        // reference tag. A return tag's own payload has been copied by now, and the walk ends.
        switch (id) {
        case kDmaCnt: tag = tag + 16 + qwc * 16; break;
        case kDmaNext: tag = address; break;
        case kDmaRef: tag = tag + 16; break;
        default: ended = true; break;
        }
    }
    if (out.empty()) {
        ++state.stockStreamShape;
        return {};
    }
    std::uint64_t raised = 0;
    if (!raiseGif(out, multiplier, raised)) {
        ++state.stockGifParse;
        return {};
    }
    state.verticesRaised += raised;
    return out;
}

bool carZtieRoom(const CarZtieList& list, std::size_t bytes)
{
    // The list state comes from guest words that may point anywhere in 256 MiB: a copy is written
    // only into a buffer that lies inside RDRAM, so nothing lands outside guest memory.
    if (list.end() > ps2_map::kRdramSize)
        return false;
    const std::uint64_t after = std::uint64_t{list.write} + bytes + 32;
    return after <= list.end() && list.end() - after >= kCarZtieRoom;
}

std::uint32_t jxoCarZtieEmit(std::uint8_t* rdram, const CarZtieList& list, const std::vector<std::uint8_t>& data)
{
    // Callers check carZtieRoom first; nothing here tests the bounds. The returned address is that
    // of the head tag, where a DMA call can enter the copy.
    CarZtieState& state = carZtieState();
    const std::uint32_t length = static_cast<std::uint32_t>(data.size());
    std::uint8_t head[16] = {};
    // The head is a continue tag with the payload's quadword count, the tail a return tag with
    // none. For 1024 bytes the head is 0x10000040, the tail lands 1040 bytes after the head, and
    // the write pointer moves by 1056.
    put64(head, (length / 16) | 0x10000000ull);
    std::uint8_t tail[16] = {};
    put64(tail, 0x60000000ull);
    patchmem::writeBytes(rdram, list.write, head, 16);
    patchmem::writeBytes(rdram, list.write + 16, data.data(), length);
    patchmem::writeBytes(rdram, list.write + 16 + length, tail, 16);
    patchmem::write<std::uint32_t>(rdram, kDisplayListWrite, list.raw + length + 32);
    state.bytesAppended += length + 32;
    return list.write;
}

void patch_0x222d98_car_ztie(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    CarZtieState& state = carZtieState();
    const TranslatedFunction previous = Slot<0x222D98>::function;
    auto clear = [&] { state.armed = false, state.armedChain = 0, state.armedA0 = 0, state.armedWrite = 0; };
    const CarZtieList list = readCarZtieList(rdram);
    if (!list.valid) {
        clear();
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    // The compared and copied chain starts one quadword past the packet pointer, the address the
    // first pass's call tag must also carry.
    const std::uint32_t chain = (jxoCarLodRead32(rdram, kCarPacketPointer) + 16) & kAddressMask;
    const std::uint32_t a0 = static_cast<std::uint32_t>(ctx->gpr[4].low) & kAddressMask;
    const std::uint32_t ra = static_cast<std::uint32_t>(ctx->gpr[31].low);
    // Anything that cannot be the second pass of the armed packet starts a new pair. The write
    // pointer is noted before the game's function runs, so it marks where that function will put
    // its call tag.
    if (!state.armed || chain != state.armedChain || !listed(kBodyReturns, ra)) {
        state.armed = true, state.armedChain = chain, state.armedA0 = a0, state.armedWrite = list.write;
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    // Both passes must have been given the same a0; otherwise the pair is dropped and counted.
    if (a0 != state.armedA0) {
        ++state.stockOtherList;
        clear();
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    // The first pass must have written its DMA call of the packet at the armed write address.
    const std::uint32_t w = state.armedWrite;
    // Checks for a call tag without payload, aimed at this chain. The bounds also refuse a pair
    // split by a buffer switch: an address from the first buffer lies below the second's base, and
    // one from the second lies beyond the first's write pointer.
    const bool callTag = w >= list.base && w % 16 == 0 && list.write >= std::uint64_t{w} + 32
                         && patchmem::read<std::uint32_t>(rdram, w & 0x1FFFFF0u) == 0x50000000u
                         && (jxoCarLodRead32(rdram, w + 4) & kAddressMask) == chain;
    if (!callTag) {
        ++state.stockStreamShape;
        clear();
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    const std::vector<std::uint8_t> copy = jxoCarZtieCopy(rdram, list, chain, 1);
    if (copy.empty() || !carZtieRoom(list, copy.size())) {
        // An empty copy was counted where it failed, so only the lack of room is counted here.
        if (!copy.empty())
            ++state.stockListRoom;
        clear();
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    // The copy has to be complete before the first pass's tag is pointed at it. The game's
    // function runs afterwards, finds the write pointer already past the copy, and handles this
    // second pass with the unchanged packet pointer.
    const std::uint32_t at = jxoCarZtieEmit(rdram, list, copy);
    patchmem::write<std::uint32_t>(rdram, w + 4, at);
    callPrevious(previous, rdram, ctx, runtime);
    // Disarming here makes a third call with the same chain start a new pair.
    clear();
    ++state.bodyRaised;
}

void patch_0x222ad0_car_ztie(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    CarZtieState& state = carZtieState();
    // A call of this function ends a half-finished pair, so a first pass before it is not matched
    // with a body pass after it.
    state.armed = false, state.armedChain = 0, state.armedA0 = 0, state.armedWrite = 0;
    callPrevious(Slot<0x222AD0>::function, rdram, ctx, runtime);
}

void patch_0x222d60_car_ztie(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    CarZtieState& state = carZtieState();
    const TranslatedFunction previous = Slot<0x222D60>::function;
    const CarZtieList list = readCarZtieList(rdram);
    if (!list.valid || !listed(kEnvironmentReturns, static_cast<std::uint32_t>(ctx->gpr[31].low))) {
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    const std::uint32_t old = jxoCarLodRead32(rdram, kCarPacketPointer);
    // The environment pass copies from the packet pointer itself, without the 16-byte step of the
    // body pass, and with multiplier 2 to lie in front of the body layer raised by 1.
    const std::vector<std::uint8_t> copy = jxoCarZtieCopy(rdram, list, old & kAddressMask, 2);
    if (copy.empty() || !carZtieRoom(list, copy.size())) {
        if (!copy.empty())
            ++state.stockListRoom;
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    const std::uint32_t at = jxoCarZtieEmit(rdram, list, copy);
    // The game's function takes the packet from this pointer, so it is swapped only for the call
    // and then put back; later passes and the chain comparison of the body wrapper need the
    // original. The top four bits are carried over.
    patchmem::write<std::uint32_t>(rdram, kCarPacketPointer, (old & 0xF0000000u) | at);
    callPrevious(previous, rdram, ctx, runtime);
    patchmem::write<std::uint32_t>(rdram, kCarPacketPointer, old);
    ++state.environmentRaised;
}

void jxoCarZtieReport()
{
    const CarZtieState& s = carZtieState();
    std::fprintf(stderr,
                 "[kv4-enhance] car depth tie: %llu second body passes raised, %llu environment passes raised (%llu "
                 "bytes, %llu vertices); kept stock: %llu stream shape, %llu GIF parse, %llu list room, %llu other "
                 "list\n",
                 static_cast<unsigned long long>(s.bodyRaised), static_cast<unsigned long long>(s.environmentRaised),
                 static_cast<unsigned long long>(s.bytesAppended), static_cast<unsigned long long>(s.verticesRaised),
                 static_cast<unsigned long long>(s.stockStreamShape), static_cast<unsigned long long>(s.stockGifParse),
                 static_cast<unsigned long long>(s.stockListRoom), static_cast<unsigned long long>(s.stockOtherList));
}

void registerCarZtie(PS2Runtime* runtime)
{
    const char* value = jxo::env::nonEmptyOrNull("JXO_KV4_CAR_ZTIE");
    if (!value)
        return;
    const std::optional<std::uint32_t> amount = carDepthTieAmount(value);
    // All three functions have to be present before a slot is taken, since the body wrapper relies
    // on 0x222AD0 to disarm it and the layers are meant to be raised together.
    if (!amount || !runtime->hasFunction(0x222D98) || !runtime->hasFunction(0x222AD0)
        || !runtime->hasFunction(0x222D60))
        return;
    // Set before the wrappers are installed, because carZtieRaise reads the amount from the shared
    // state.
    carZtieState().amount = *amount;
    takeSlot<0x222D98>(runtime);
    runtime->registerFunction(0x222D98, &patch_0x222d98_car_ztie);
    takeSlot<0x222AD0>(runtime);
    runtime->registerFunction(0x222AD0, &patch_0x222ad0_car_ztie);
    takeSlot<0x222D60>(runtime);
    runtime->registerFunction(0x222D60, &patch_0x222d60_car_ztie);
    std::atexit(&jxoCarZtieReport);
    std::fprintf(stderr,
                 "[kv4-enhance] car depth tie: the car's second layer is drawn %u Z units per 2^20 in front, its "
                 "environment map twice that (func_227298)\n",
                 *amount);
}

} // namespace jxo::patches

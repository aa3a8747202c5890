// The SIO2 controller and serial port 0 with a memory card behind port 0 over the IOP harness. The
// first byte picks the card (bit 0: a small PS2 card file with spare areas, or a PS1 card), DualShock 2
// pads on positions 0 and 1 (bits 1 and 2), the kind of the final block (bits 3 and 4: "Sio2", "PAD",
// "Sio0" or the two "Multitap" blocks) and the multitaps of the two ports (bits 5 and 6); then
// three-byte steps fill the command queue, write data bytes, move blocks in and out through the DMA
// channels' path, read the data register (with a host input event for pad 1 when the second argument
// is not 0), write the control register, let the eject countdown run or, with bit 7 of the second
// byte, speak to serial port 0 (a control word, or a data byte with its answer, a status read and the
// port's event), until a step of kind 7, after which the rest of the input is the save-state block
// that is loaded, and both ports are driven again. After every step the card file keeps its size, no
// other file appears beside it, nothing is written past IOP RAM, every pad position holds a pad of
// its own position and every multitap slot is one of the four; a "PAD" or "Multitap" block that is
// refused leaves the pads or the multitaps as they were.
#include "fuzz_target.h"

#include "tests/support/iop_fake.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Sio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quorel::testing::IopFake;

constexpr u32 kPs2Bytes = 8448 * 4; // four erase blocks
constexpr u32 kPs1Bytes = 131072;
constexpr u32 kInAt = 0x1000;
constexpr u32 kOutAt = 0x40000;

const fs::path& Folder()
{
    static const fs::path folder = [] {
        std::string tmpl = (fs::temp_directory_path() / "sio2-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        return fs::path(tmpl);
    }();
    return folder;
}

void Check(const fs::path& card, u32 size, const std::vector<u8>& guard_copy, const u8* guard)
{
    std::error_code ec;
    if (fs::file_size(card, ec) != size || ec)
        quorel::fuzz::broken("sio2 transfer: the card file changed its size");
    for (const fs::directory_entry& e : fs::directory_iterator(Folder()))
        if (e.path() != card)
            quorel::fuzz::broken("sio2 transfer: a file beside the card", e.path().c_str());
    if (std::memcmp(guard, guard_copy.data(), guard_copy.size()) != 0)
        quorel::fuzz::broken("sio2 transfer: a write past the end of IOP RAM");
    if (g_Sio2.entryIndex > 16 || g_Sio2.port > 1)
        quorel::fuzz::broken("sio2 transfer: the queue position or port out of range");
    for (const MultitapProtocol& tap : g_MultitapArr)
        if (tap.GetPadSlot() > 3 || tap.GetMemcardSlot() > 3)
            quorel::fuzz::broken("sio2 transfer: a multitap slot beyond the four");
    if (mcd < &mcds[0][0] || mcd > &mcds[1][3])
        quorel::fuzz::broken("sio2 transfer: the current card outside the card records");
    for (u32 i = 0; i < Pad::NUM_CONTROLLER_PORTS; i++) {
        const PadBase* pad = Pad::GetPad(i);
        if (!pad || pad->GetPadIndex() != i || pad->ejectCountdown > 50)
            quorel::fuzz::broken("sio2 transfer: a pad position without its own pad");
    }
}

std::vector<u8> SavePads()
{
    StateWrapper::VectorMemoryStream stream;
    StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
    if (!Pad::Freeze(sw))
        quorel::fuzz::broken("sio2 transfer: the pads do not save");
    return stream.GetBuffer();
}

// A block read as the stream holds it: its marker (a u32 length and the text), then the input's bytes.
std::vector<u8> Block(const char* marker, const u8* data, size_t size)
{
    const u32 len = static_cast<u32>(std::strlen(marker));
    std::vector<u8> block(4 + len + size);
    std::memcpy(block.data(), &len, 4);
    std::memcpy(block.data() + 4, marker, len);
    std::memcpy(block.data() + 4 + len, data, size);
    return block;
}

void Dma11(IopFake&, u32 bcr)
{
    IopFake::SetDma(11, kInAt, bcr, 0x01000201);
    psxDma11(kInAt, bcr, 0x01000201);
}

void Dma12(IopFake&, u32 bcr)
{
    IopFake::SetDma(12, kOutAt, bcr, 0x41000200);
    psxDma12(kOutAt, bcr, 0x41000200);
}

// One step: kind (low three bits of the first byte) and two argument bytes, with the input's bytes
// after the step for a DMA block. False at the end of the steps.
bool Step(IopFake& iop, const u8* s, const u8* rest, size_t rest_size, size_t* used)
{
    switch (s[0] & 7) {
    case 0:
        // A queue entry: index from the first byte, port and a length of up to 0x3FF bytes.
        g_Sio2.SetCmd((s[0] >> 3) & 15,
                      (s[1] & 1) | (static_cast<u32>(s[2]) << 8) | (static_cast<u32>(s[1] & 6) << 15));
        break;
    case 1:
        g_Sio2.Write(s[1]);
        g_Sio2.Write(s[2]);
        break;
    case 2: {
        // The next bytes of the input through channel 11, in blocks of 1 to 16 words.
        const u32 words = (s[2] & 15) + 1;
        const size_t n = std::min<size_t>(s[1], rest_size);
        std::memcpy(iop.Ram() + kInAt, rest, n);
        *used = n;
        const u32 blocks = static_cast<u32>((n + 4 * words - 1) / (4 * words)) + (s[2] >> 7);
        Dma11(iop, (blocks << 16) | words);
        break;
    }
    case 3: Dma12(iop, (static_cast<u32>((s[1] & 15) + 1) << 16) | ((s[2] & 63) + 1)); break;
    case 4:
        // Indices past the pad's inputs included; the value from the top three bits.
        if (s[2] != 0)
            Pad::SetControllerState(0, s[2] & 31, (s[2] >> 5) / 7.0f);
        for (u32 i = 0; i < s[1]; i++)
            g_Sio2.Read();
        break;
    case 5:
        g_Sio2.SetCtrl(s[1] | static_cast<u32>(s[2]) << 8);
        if (s[1] & 0x80)
            g_Sio2.iStat = 0;
        break;
    case 6:
        if (s[1] & 0x80) {
            if (s[1] & 0x40) {
                g_Sio0.SetCtrl(static_cast<u16>(s[2] | (s[1] & 0x3F) << 8));
            } else {
                g_Sio0.SetTxData(s[2]);
                g_Sio0.GetRxData();
                if (s[1] & 1)
                    g_Sio0.GetStat();
                if (s[1] & 2)
                    iop.RunFor(147);
            }
            break;
        }
        if (s[1] & 1)
            AutoEject::Set(0, 0);
        for (u32 i = 0; i < s[2]; i++)
            AutoEject::CountDownTicks();
        break;
    default: return false;
    }
    return true;
}

void Drive(IopFake& iop)
{
    // A poll of pad 1 in whatever mode the pad is left in.
    g_Sio2.SetCmd(0, 0x00001500);
    g_Sio2.SetCmd(1, 0);
    for (u32 i = 0; i < 0x15; i++)
        g_Sio2.Write(i == 0 ? 0x01 : i == 1 ? 0x42 : 0x00);
    for (u32 i = 0; i < 0x15; i++)
        g_Sio2.Read();

    g_Sio2.SetCmd(0, 0x00000400);
    g_Sio2.SetCmd(1, 0);
    for (u8 b : {0x81, 0x11, 0x00, 0x00})
        g_Sio2.Write(b);
    for (u32 i = 0; i < 8; i++)
        g_Sio2.Read();
    Dma12(iop, (4u << 16) | 4);

    // Both multitaps' slots, then a pad and a card transfer over serial port 0.
    g_Sio2.SetCmd(0, 0x00000800);
    g_Sio2.SetCmd(1, 0x00000801);
    g_Sio2.SetCmd(2, 0);
    for (u32 port = 0; port < 2; port++)
        for (u8 b : {0x21, 0x22, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00})
            g_Sio2.Write(b);
    while (!g_Sio2FifoOut.empty())
        g_Sio2.Read();
    g_Sio0.SetCtrl(0x0003);
    for (u8 b : {0x01, 0x42, 0x00, 0x00, 0x00})
        g_Sio0.SetTxData(b);
    g_Sio0.SetCtrl(0);
    g_Sio0.SetCtrl(0x0003);
    for (u32 i = 0; i < 140; i++)
        g_Sio0.SetTxData(i == 0 ? 0x81 : i == 1 ? 'R' : 0x00);
    g_Sio0.GetStat();
    iop.RunFor(300);
}

std::vector<u8> SaveMultitaps()
{
    StateWrapper::VectorMemoryStream stream;
    StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
    if (!g_MultitapArr[0].DoState(sw) || !g_MultitapArr[1].DoState(sw))
        quorel::fuzz::broken("sio2 transfer: the multitaps do not save");
    return stream.GetBuffer();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool ps1 = data[0] & 1;
    const u32 block_kind = (data[0] >> 3) & 3;
    EmuConfig.Pad.MultitapPort1 = data[0] & 0x20;
    EmuConfig.Pad.MultitapPort2 = data[0] & 0x40;
    Pad::Shutdown();
    for (u32 i = 0; i < 2; i++) {
        if (data[0] & (2 << i))
            Pad::Internal::CreatePad(i, Pad::ControllerType::DualShock2);
    }
    data++;
    size--;

    IopFake iop;
    iop.MapRam();
    const u8* guard = iop.Ram() + IopFake::kRamSize;
    const std::vector<u8> guard_copy(guard, guard + 0x10000);

    for (const fs::directory_entry& e : fs::directory_iterator(Folder()))
        fs::remove_all(e.path());
    const std::string name = ps1 ? "Fuzz.mcd" : "Fuzz.ps2";
    const fs::path card = Folder() / name;
    const u32 card_size = ps1 ? kPs1Bytes : kPs2Bytes;
    {
        std::vector<u8> blank(card_size, 0xFF);
        std::FILE* fp = std::fopen(card.c_str(), "wb");
        if (!fp || std::fwrite(blank.data(), 1, blank.size(), fp) != blank.size())
            std::abort();
        std::fclose(fp);
    }
    EmuFolders::MemoryCards = Folder().string();
    for (WexloConfig::McdOptions& mcd : EmuConfig.Mcd)
        mcd = {"", false, MemoryCardType_Empty};
    EmuConfig.Mcd[0] = {name, true, MemoryCardType_File};
    g_MultitapArr[0] = g_MultitapArr[1] = MultitapProtocol();
    g_MemoryCardProtocol = MemoryCardProtocol();
    g_Sio2.Initialize();
    g_Sio0 = Sio0();
    g_Sio0.Initialize();
    FileMcd_Files::Open();

    size_t at = 0;
    while (at + 3 <= size) {
        size_t used = 0;
        const bool more = Step(iop, data + at, data + at + 3, size - at - 3, &used);
        at += 3 + used;
        Check(card, card_size, guard_copy, guard);
        if (!more)
            break;
    }

    if (at < size) {
        static const char* const kMarkers[] = {"Sio2", "PAD", "Sio0", "Multitap"};
        std::vector<u8> block =
            Block(kMarkers[block_kind], data + at, std::min<size_t>(size - at, block_kind == 3 ? 2 : size));
        if (block_kind == 3 && size - at > 2) {
            const std::vector<u8> second = Block("Multitap", data + at + 2, size - at - 2);
            block.insert(block.end(), second.begin(), second.end());
        }
        StateWrapper::ReadOnlyMemoryStream stream(block.data(), static_cast<u32>(block.size()));
        StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
        if (block_kind == 1) {
            const std::vector<u8> before = SavePads();
            if (!Pad::Freeze(sw) && SavePads() != before)
                quorel::fuzz::broken("sio2 transfer: a refused PAD block changed the pads");
        } else if (block_kind == 2) {
            g_Sio0.DoState(sw);
        } else if (block_kind == 3) {
            const MultitapProtocol before[2] = {g_MultitapArr[0], g_MultitapArr[1]};
            for (u32 i = 0; i < 2; i++) {
                if (!g_MultitapArr[i].DoState(sw) && !sw.HasError()
                    && (g_MultitapArr[i].padSlot != before[i].padSlot
                        || g_MultitapArr[i].memcardSlot != before[i].memcardSlot))
                    quorel::fuzz::broken("sio2 transfer: a refused Multitap block changed its record");
            }
            SaveMultitaps();
        } else {
            g_Sio2.DoState(sw);
        }
        Check(card, card_size, guard_copy, guard);
        for (u8 b : {0x81, 0x42, 0x08, 0, 0, 0, 0, 0, 0, 0, 0})
            g_Sio2.Write(b);
        Drive(iop);
        Check(card, card_size, guard_copy, guard);
    }

    FileMcd_Files::Close();
    Pad::Shutdown();
    return 0;
}

// GS dumps: any file opens and reads, or is refused with a message; a dump that reads hands out
// packets that lie inside the file, in file order, each of its type's length. The first input byte
// picks the file: the rest as a raw dump, as an xz or zstd file as it stands, or compressed here into
// xz streams or a zstd frame, so that the dump layout is reached through every decoder; or an xz
// stream made here whose block header then declares the dictionary of the second input byte (with
// its check value made good, which mutation alone would rarely hit).
#include "fuzz_target.h"

#include "common/Error.h"
#include "wexlo/GS/GSDumpFile.h"

#include <lzma.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum Mode { Raw, XzAsIs, ZstAsIs, XzMadeHere, ZstMadeHere, XzDictionary, ModeCount };

std::string g_base;
volatile unsigned g_sink;

void removeFiles()
{
    for (const char* ext : {".gs", ".gs.xz", ".gs.zst"})
        std::remove((g_base + ext).c_str());
}

u32 word(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The rest of the input as `parts` concatenated xz streams, four zero bytes of stream padding between.
std::vector<u8> xzStreams(const u8* data, size_t size, unsigned parts)
{
    std::vector<u8> out;
    size_t done = 0;
    for (unsigned i = 0; i < parts; i++) {
        const size_t n = i + 1 == parts ? size - done : size / parts;
        std::vector<u8> stream(lzma_stream_buffer_bound(n));
        size_t pos = 0;
        if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, data + done, n, stream.data(), &pos, stream.size())
            != LZMA_OK)
            quorel::fuzz::broken("gs dump: the xz encoder failed");
        if (i != 0)
            out.insert(out.end(), 4, 0);
        out.insert(out.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(pos));
        done += n;
    }
    return out;
}

// Sets the LZMA2 dictionary property of the first block of an xz stream and makes its header's CRC
// good again: stream header (12 bytes), then the block header's size, flags, optional sizes, filter.
void setDictionary(std::vector<u8>& xz, u8 property)
{
    const auto skipNumber = [&](size_t& at) {
        while (at < xz.size() && (xz[at] & 0x80))
            at++;
        at++;
    };
    const size_t header = LZMA_STREAM_HEADER_SIZE;
    if (xz[header] == 0)
        return; // No data, no block: the index follows the stream header.
    const size_t headerSize = (static_cast<size_t>(xz[header]) + 1) * 4;
    size_t at = header + 2;
    if (xz[header + 1] & 0x40)
        skipNumber(at);
    if (xz[header + 1] & 0x80)
        skipNumber(at);
    if (at + 3 > header + headerSize - 4 || xz[at] != 0x21 || xz[at + 1] != 1)
        quorel::fuzz::broken("gs dump: the xz encoder wrote a block header of another shape");
    xz[at + 2] = property;
    const u32 crc = lzma_crc32(xz.data() + header, headerSize - 4, 0);
    std::memcpy(xz.data() + header + headerSize - 4, &crc, 4);
}

std::vector<u8> zstFrame(const u8* data, size_t size)
{
    std::vector<u8> out(ZSTD_compressBound(size));
    const size_t n = ZSTD_compress(out.data(), out.size(), data, size, 1);
    if (ZSTD_isError(n))
        quorel::fuzz::broken("gs dump: the zstd encoder failed");
    out.resize(n);
    return out;
}

// Where the packets of a dump that read start: after the header word pair, the C bytes they announce,
// the state of the header's size when the magic is there, and the 8192 register bytes.
size_t packetStart(const u8* file, const GSDumpFile& dump)
{
    const u32 magic = word(file);
    const size_t announced = word(file + 4);
    return 8 + announced + (magic == 0xFFFFFFFFu ? dump.GetStateData().size() : 0) + 8192;
}

// What the reader kept, checked against the bytes of the decoded file itself.
void checkAgainstFile(const u8* file, size_t size, const GSDumpFile& dump)
{
    if (size < 8 + 8192)
        quorel::fuzz::broken("gs dump: a dump read from fewer bytes than a header and registers");
    const size_t start = packetStart(file, dump);
    if (start > size)
        quorel::fuzz::broken("gs dump: a dump read with fewer bytes than its header and registers");
    const std::vector<u8>& regs = dump.GetRegsData();
    if (regs.size() != 8192 || std::memcmp(regs.data(), file + start - 8192, 8192) != 0)
        quorel::fuzz::broken("gs dump: the registers are not the file's 8192 bytes before the packets");
    const std::vector<u8>& state = dump.GetStateData();
    if (!state.empty() && std::memcmp(state.data(), file + start - 8192 - state.size(), state.size()) != 0)
        quorel::fuzz::broken("gs dump: the state is not the file's bytes before the registers");
    if (word(file) == 0xFFFFFFFFu) {
        const u32 serialOffset = word(file + 16);
        const u32 serialSize = word(file + 20);
        if (dump.GetCRC() != word(file + 24))
            quorel::fuzz::broken("gs dump: the CRC is not the header's");
        const std::string expected =
            serialSize == 0 ? std::string()
                            : std::string(reinterpret_cast<const char*>(file + 8 + serialOffset), serialSize);
        if (dump.GetSerial() != expected)
            quorel::fuzz::broken("gs dump: the serial is not the header's bytes");
    } else if (dump.GetCRC() != word(file) || !dump.GetSerial().empty()) {
        quorel::fuzz::broken("gs dump: an older-layout dump with another CRC or a serial");
    }

    size_t at = start;
    for (const GSDumpFile::GSData& p : dump.GetPackets()) {
        const size_t head = p.id == 0 ? 6 : 1;
        if (at + head > size || file[at] != p.id)
            quorel::fuzz::broken("gs dump: a packet type that is not the file's next byte");
        if (p.id == 0 && (p.path != file[at + 1] || p.length != word(file + at + 2)))
            quorel::fuzz::broken("gs dump: a transfer whose path or length is not the file's");
        if (at + head + p.length > size
            || (p.length != 0 && std::memcmp(p.data, file + at + head, static_cast<size_t>(p.length)) != 0))
            quorel::fuzz::broken("gs dump: a packet whose bytes are not the file's");
        at += head + static_cast<size_t>(p.length);
    }
    // Whatever follows the last packet is one packet cut short, dropped.
    if (at != size) {
        const size_t left = size - at;
        const u8 id = file[at];
        const bool cut = id == 0 ? left >= 6 && word(file + at + 2) > left - 6
                                 : id >= 1 && id <= 3
                                       && (id == 1   ? 1u
                                           : id == 2 ? 4u
                                                     : 8192u)
                                              > left - 1;
        if (!cut)
            quorel::fuzz::broken("gs dump: bytes after the last packet that are not one packet cut short");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool prepared = [] {
        const char* tmp = std::getenv("TMPDIR");
        g_base = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorel-fuzz-gsdump-" + std::to_string(::getpid());
        std::atexit(removeFiles);
        return true;
    }();
    (void)prepared;
    if (size == 0)
        return 0;
    const Mode mode = static_cast<Mode>(data[0] % ModeCount);
    const size_t skip = mode == XzDictionary ? 2 : 1;
    if (size < skip)
        return 0;
    const u8* rest = data + skip;
    const size_t restSize = size - skip;

    std::vector<u8> file;
    const char* ext = ".gs";
    switch (mode) {
    case Raw: file.assign(rest, rest + restSize); break;
    case XzAsIs:
        ext = ".gs.xz";
        file.assign(rest, rest + restSize);
        break;
    case ZstAsIs:
        ext = ".gs.zst";
        file.assign(rest, rest + restSize);
        break;
    case XzMadeHere:
        ext = ".gs.xz";
        file = xzStreams(rest, restSize, 1 + data[0] / ModeCount % 3);
        break;
    case ZstMadeHere:
        ext = ".gs.zst";
        file = zstFrame(rest, restSize);
        break;
    case XzDictionary:
        ext = ".gs.xz";
        file = xzStreams(rest, restSize, 1);
        setDictionary(file, data[1]);
        break;
    default: break;
    }
    const std::string path = g_base + ext;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        quorel::fuzz::broken("gs dump: cannot write the input file");
    if (!file.empty())
        std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    Error error;
    std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(path.c_str(), &error);
    if (!dump) {
        if (error.GetDescription().empty())
            quorel::fuzz::broken("gs dump: an open refused without a message");
        return 0;
    }
    if (!dump->ReadFile(&error)) {
        if (error.GetDescription().empty())
            quorel::fuzz::broken("gs dump: a read refused without a message");
        return 0;
    }

    // Every packet's bytes are readable (the sanitizer sees any that lie outside the reader's data),
    // and each has its type's length.
    unsigned sum = 0;
    for (const GSDumpFile::GSData& p : dump->GetPackets()) {
        if (p.id > 3 || (p.id != 0 && p.path != 4))
            quorel::fuzz::broken("gs dump: a packet of an unknown type or with a path byte it does not carry");
        const u64 fixed = p.id == 1 ? 1 : p.id == 2 ? 4 : p.id == 3 ? 8192 : p.length;
        if (p.length != fixed || (p.length == 0) != (p.data == nullptr))
            quorel::fuzz::broken("gs dump: a packet whose length is not its type's, or data without length");
        for (u64 i = 0; i < p.length; i++)
            sum += p.data[i];
    }
    g_sink = sum;
    // The decoded file is known unless the input was a compressed file as it stands.
    if (mode == Raw || mode == XzMadeHere || mode == ZstMadeHere || mode == XzDictionary)
        checkAgainstFile(rest, restSize, *dump);
    return 0;
}

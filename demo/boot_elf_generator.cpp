// Writes the demo game's boot executable: a fixed 32-bit little-endian MIPS executable holding the
// program and chains of demo_program.h, byte for byte the same on every build. Also writes a C++
// source that carries the executable's SHA-256, which the game process expects by default.
//
// usage: quorel_demo_boot_elf_generator <executable to write> <digest source to write>
#include "platform/common_crypto.h"
#include "demo/demo_program.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace {

struct Segment {
    std::uint32_t vaddr;
    std::uint32_t flags; // PF_X 1, PF_W 2, PF_R 4
    std::uint32_t memsz;
    std::vector<std::uint8_t> bytes;
};

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> words(const std::vector<std::uint32_t>& ws)
{
    std::vector<std::uint8_t> out(ws.size() * 4);
    for (std::size_t i = 0; i < ws.size(); ++i)
        put32(out, i * 4, ws[i]);
    return out;
}

std::vector<std::uint8_t> buildExecutable()
{
    using namespace jxo::demo;
    std::vector<Segment> segments;
    // Code: the program of demo_program.h.
    const std::vector<std::uint32_t> code(kCode.begin(), kCode.end());
    segments.push_back({kEntry, 5, static_cast<std::uint32_t>(code.size() * 4), words(code)});
    // Data: the VIF1 chain at the start, then the GIF chain, the upload chain, the strip's vertices, the
    // scene chain and the second upload, each at its own address (in this order).
    std::vector<std::uint32_t> chains;
    const auto place = [&chains](std::uint32_t address, const auto& quads) {
        chains.resize((address - kDataBase) / 4, 0);
        for (const Quad& q : quads)
            chains.insert(chains.end(), q.begin(), q.end());
    };
    place(kDataBase, kVif1Chain);
    place(kGifChainAddress, kGifChain);
    place(kUploadChainAddress, kUploadChain);
    place(kVertexAddress, kVertices);
    place(kSceneChainAddress, std::span(kScene.q.data(), kScene.size));
    place(kMipUploadAddress, kMipUploadChain);
    segments.push_back({kDataBase, 6, static_cast<std::uint32_t>(chains.size() * 4), words(chains)});
    // Zero-initialised data: the CSR log, memory size beyond the file size.
    segments.push_back({kCsrLog, 6, 0x1000, words({0})});
    // The sound scene: its code (the entry) and its data: the table of sound-driver calls, their
    // requests, the voice record and the bank.
    const std::vector<std::uint32_t> soundCode(kSoundCode.begin(), kSoundCode.end());
    segments.push_back({kSoundScene, 5, static_cast<std::uint32_t>(soundCode.size() * 4), words(soundCode)});
    std::vector<std::uint8_t> sound(kBankBody + kBankBodyBytes, 0);
    for (std::size_t n = 0; n < kSoundCalls.size(); ++n) {
        const SoundCall& c = kSoundCalls[n];
        const std::uint32_t request = c.request ? kSoundData + c.request : 0;
        const std::uint32_t fields[5] = {c.number, request, c.requestSize, kSoundData + c.reply, c.replySize};
        for (std::size_t k = 0; k < 5; ++k)
            put32(sound, kSoundTable + 20 * n + 4 * k, fields[k]);
    }
    for (std::size_t n = 0; n < kSoundRequestWords.size(); ++n)
        for (std::size_t k = 0; k < 4; ++k)
            put32(sound, soundRequest(static_cast<std::uint32_t>(n)) + 4 * k, kSoundRequestWords[n][k]);
    // The SIF DMA records: source, destination (filled in by the program), size, mode.
    const std::uint32_t dma[2][4] = {{kSoundData + kBankHeader, 0, static_cast<std::uint32_t>(kBankHeaderBytes), 0},
                                     {kSoundData + kBankBody, 0, static_cast<std::uint32_t>(kBankBodyBytes), 0}};
    for (std::size_t n = 0; n < 2; ++n)
        for (std::size_t k = 0; k < 4; ++k)
            put32(sound, kSoundDma + 16 * n + 4 * k, dma[n][k]);
    std::copy(kSoundVoiceImage.begin(), kSoundVoiceImage.end(), sound.begin() + kSoundVoice);
    std::copy(kBankHeaderImage.begin(), kBankHeaderImage.end(), sound.begin() + kBankHeader);
    std::copy(kBankBodyImage.begin(), kBankBodyImage.end(), sound.begin() + kBankBody);
    segments.push_back({kSoundData, 6, static_cast<std::uint32_t>(sound.size()), sound});

    const std::size_t headerSize = 52, phSize = 32;
    std::size_t offset = headerSize + phSize * segments.size();
    offset = (offset + 15) & ~std::size_t(15);
    std::vector<std::size_t> offsets;
    for (const Segment& s : segments) {
        offsets.push_back(offset);
        offset = (offset + s.bytes.size() + 15) & ~std::size_t(15);
    }
    std::vector<std::uint8_t> out(offset, 0);
    out[0] = 0x7F, out[1] = 'E', out[2] = 'L', out[3] = 'F';
    out[4] = 1;        // 32-bit
    out[5] = 1;        // little-endian
    out[6] = 1;        // version
    put16(out, 16, 2); // executable
    put16(out, 18, 8); // MIPS
    put32(out, 20, 1);
    put32(out, 24, kSoundScene);
    put32(out, 28, static_cast<std::uint32_t>(headerSize));
    put32(out, 32, 0);
    put32(out, 36, 0x20924001); // flags: MIPS III-class EE, noreorder
    put16(out, 40, static_cast<std::uint16_t>(headerSize));
    put16(out, 42, static_cast<std::uint16_t>(phSize));
    put16(out, 44, static_cast<std::uint16_t>(segments.size()));
    put16(out, 46, 40);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const std::size_t ph = headerSize + i * phSize;
        put32(out, ph + 0, 1); // PT_LOAD
        put32(out, ph + 4, static_cast<std::uint32_t>(offsets[i]));
        put32(out, ph + 8, s.vaddr);
        put32(out, ph + 12, s.vaddr);
        put32(out, ph + 16, static_cast<std::uint32_t>(s.bytes.size()));
        put32(out, ph + 20, s.memsz);
        put32(out, ph + 24, s.flags);
        put32(out, ph + 28, 16);
        std::copy(s.bytes.begin(), s.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
    }
    return out;
}

bool writeFile(const char* path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <executable> <digest source>\n", argc > 0 ? argv[0] : "generator");
        return 2;
    }
    const std::vector<std::uint8_t> elf = buildExecutable();
    CC_SHA256_CTX context;
    unsigned char bytes[CC_SHA256_DIGEST_LENGTH];
    if (!CC_SHA256_Init(&context) || !CC_SHA256_Update(&context, elf.data(), static_cast<CC_LONG>(elf.size()))
        || !CC_SHA256_Final(bytes, &context)) {
        std::fprintf(stderr, "%s: cannot compute the executable's SHA-256\n", argv[0]);
        return 1;
    }
    std::string digest;
    for (unsigned char byte : bytes) {
        digest += "0123456789abcdef"[byte >> 4];
        digest += "0123456789abcdef"[byte & 15];
    }
    const std::string source =
        "// Generated by quorel_demo_boot_elf_generator: the SHA-256 of the demo game's boot executable.\n"
        "namespace jxo::demo {\n"
        "extern const char kBootElfSha256[] = \""
        + digest
        + "\";\n"
          "}\n";
    if (!writeFile(argv[1], elf.data(), elf.size()) || !writeFile(argv[2], source.data(), source.size())) {
        std::fprintf(stderr, "%s: cannot write the demo boot executable\n", argv[0]);
        return 1;
    }
    return 0;
}

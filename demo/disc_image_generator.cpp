// Writes the demo game's disc: an ISO9660 image whose root holds the demo's boot executable as the
// disc's SLUS_907.31, a SYSTEM.CNF that boots it, and the seven other files the disc's table lists
// (small placeholders: the game process reads none of them). Also writes that table, one
// "NAME SIZE SHA256" line per file in the table's order, which the launcher of a build without a
// table of its own checks an image against. Byte for byte the same on every build.
//
// usage: quorel_demo_disc_generator <boot executable> <image to write> <table to write>
#include "platform/common_crypto.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSector = 2048;

struct DiscFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t lba = 0;
};

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string sha256Hex(const std::vector<std::uint8_t>& bytes)
{
    CC_SHA256_CTX context;
    unsigned char digest[CC_SHA256_DIGEST_LENGTH];
    if (!CC_SHA256_Init(&context) || !CC_SHA256_Update(&context, bytes.data(), static_cast<CC_LONG>(bytes.size()))
        || !CC_SHA256_Final(digest, &context))
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

void le16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void be16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void le32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void be32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The both-byte-order fields of ISO9660: little-endian, then big-endian.
void both16(std::uint8_t* p, std::uint32_t v)
{
    le16(p, v);
    be16(p + 2, v);
}
void both32(std::uint8_t* p, std::uint32_t v)
{
    le32(p, v);
    be32(p + 4, v);
}

void padded(std::uint8_t* p, std::size_t width, const std::string& text)
{
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

// One directory record; the name "\0" is the folder itself, "\1" its parent.
std::vector<std::uint8_t> record(const std::string& name, std::uint32_t lba, std::uint32_t size, bool directory)
{
    std::vector<std::uint8_t> r(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0), 0);
    r[0] = static_cast<std::uint8_t>(r.size());
    both32(&r[2], lba);
    both32(&r[10], size);
    // 2000-01-01 00:00:00 UTC: a fixed date keeps the image the same on every build.
    r[18] = 100;
    r[19] = 1;
    r[20] = 1;
    r[25] = directory ? 2 : 0;
    both16(&r[28], 1);
    r[32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(&r[33], name.data(), name.size());
    return r;
}

void fixedDate(std::uint8_t* p)
{
    std::memcpy(p, "2000010100000000", 16);
    p[16] = 0;
}

std::vector<std::uint8_t> image(std::vector<DiscFile>& files)
{
    constexpr std::uint32_t kPathTableL = 18, kPathTableM = 19, kRoot = 20;
    std::uint32_t next = kRoot + 1;
    std::vector<DiscFile*> sorted;
    for (DiscFile& file : files) {
        file.lba = next;
        next += static_cast<std::uint32_t>((file.bytes.size() + kSector - 1) / kSector);
        sorted.push_back(&file);
    }
    std::sort(sorted.begin(), sorted.end(), [](const DiscFile* a, const DiscFile* b) { return a->name < b->name; });
    const std::uint32_t total = next;
    std::vector<std::uint8_t> out(std::size_t{total} * kSector, 0);

    std::vector<std::uint8_t> root;
    for (const auto& r :
         {record(std::string(1, '\0'), kRoot, kSector, true), record(std::string(1, '\1'), kRoot, kSector, true)})
        root.insert(root.end(), r.begin(), r.end());
    for (const DiscFile* file : sorted) {
        const auto r = record(file->name + ";1", file->lba, static_cast<std::uint32_t>(file->bytes.size()), false);
        root.insert(root.end(), r.begin(), r.end());
    }
    if (root.size() > kSector)
        return {};
    std::copy(root.begin(), root.end(), out.begin() + std::ptrdiff_t{kRoot} * kSector);

    std::uint8_t* pvd = &out[16 * kSector];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    padded(pvd + 8, 32, "PLAYSTATION");
    padded(pvd + 40, 32, "QUOREL_DEMO");
    both32(pvd + 80, total);
    both16(pvd + 120, 1);
    both16(pvd + 124, 1);
    both16(pvd + 128, kSector);
    both32(pvd + 132, 10);
    le32(pvd + 140, kPathTableL);
    be32(pvd + 148, kPathTableM);
    const auto rootRecord = record(std::string(1, '\0'), kRoot, kSector, true);
    std::copy(rootRecord.begin(), rootRecord.end(), pvd + 156);
    padded(pvd + 190, 128, "");
    padded(pvd + 318, 128, "");
    padded(pvd + 446, 128, "");
    padded(pvd + 574, 128, "QUOREL DEMO GAME");
    padded(pvd + 702, 37, "");
    padded(pvd + 739, 37, "");
    padded(pvd + 776, 37, "");
    for (int at : {813, 830, 847, 864})
        fixedDate(pvd + at);
    pvd[881] = 1;

    std::uint8_t* end = &out[17 * kSector];
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    end[6] = 1;

    // The path tables: the root alone, in both byte orders.
    std::uint8_t* l = &out[kPathTableL * kSector];
    l[0] = 1;
    le32(l + 2, kRoot);
    le16(l + 6, 1);
    std::uint8_t* m = &out[kPathTableM * kSector];
    m[0] = 1;
    be32(m + 2, kRoot);
    be16(m + 6, 1);

    for (const DiscFile& file : files)
        std::copy(file.bytes.begin(), file.bytes.end(), out.begin() + std::ptrdiff_t{file.lba} * kSector);
    return out;
}

bool writeFile(const char* path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <boot executable> <image> <table>\n", argc > 0 ? argv[0] : "generator");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> boot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || boot.empty()) {
        std::fprintf(stderr, "%s: cannot read the demo boot executable %s\n", argv[0], argv[1]);
        return 1;
    }
    // The table's order.
    std::vector<DiscFile> files;
    for (const char* name :
         {"IOPRP15.IMG", "MCMAN.IRX", "MCSERV.IRX", "PADMAN.IRX", "K4.ALL", "KSPU2DRV.IRX", "SIO2MAN.IRX"})
        files.push_back({name, bytesOf(std::string("The quorel demo game's stand-in for ") + name + ".\n")});
    files.push_back({"SLUS_907.31", boot});
    files.push_back({"SYSTEM.CNF", bytesOf("BOOT2 = cdrom0:\\SLUS_907.31;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n")});

    const std::vector<std::uint8_t> disc = image(files);
    std::string table;
    for (const DiscFile& file : files)
        table += file.name + " " + std::to_string(file.bytes.size()) + " " + sha256Hex(file.bytes) + "\n";
    if (disc.empty() || !writeFile(argv[2], disc.data(), disc.size())
        || !writeFile(argv[3], table.data(), table.size())) {
        std::fprintf(stderr, "%s: cannot write the demo disc\n", argv[0]);
        return 1;
    }
    return 0;
}

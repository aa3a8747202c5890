/*
 * Checks the incremental SHA-256 in two ways: against fixed digests, and against itself with one
 * message cut into different pieces. The bytes go into a hasher through any number of update
 * calls, and a single finishHex closes it and gives lowercase hex. The helper that hashes a text
 * in one update is the reference for the split runs.
 */
#include "app/disc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <sys/mman.h>

using quorel::disc::detail::Sha256;

namespace {

std::string digest(const std::string& text)
{
    Sha256 sha;
    sha.update(text.data(), text.size());
    return sha.finishHex();
}

TEST(Sha256, EmptyInput) { EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"); }

TEST(Sha256, Abc) { EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"); }

TEST(Sha256, TwoBlockMessage)
{
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, FourBlockMessage)
{
    EXPECT_EQ(
        digest(
            "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
        "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
}

TEST(Sha256, MillionAsInPieces)
{
    Sha256 sha;
    // 1000 is 15 blocks of 64 bytes and 40 more, so updates keep starting inside a partly filled
    // block.
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i)
        sha.update(chunk.data(), chunk.size());
    EXPECT_EQ(sha.finishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesEqualTheWhole)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    Sha256 sha;
    for (char c : text)
        sha.update(&c, 1);
    // An empty update with a null pointer must leave the digest unchanged.
    sha.update(nullptr, 0);
    EXPECT_EQ(sha.finishHex(), digest(text));
    EXPECT_EQ(digest(text), "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
}

// Every length around the padding boundaries, fed in chunks that straddle the block buffer, gives the
// digest of the message in one update.
TEST(Sha256, AnySplitOfAnyLengthGivesTheWholeMessagesDigest)
{
    // The fixed seed gives the same bytes on each run, so a failing length and chunk can be
    // repeated.
    std::mt19937 random(17);
    std::string data(300, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    for (std::size_t length = 0; length <= data.size(); ++length) {
        const std::string_view message(data.data(), length);
        const std::string expected = digest(std::string(message));
        // 55 bytes is the longest tail that shares its block with the 0x80 byte and the 8-byte
        // length; 63, 64 and 65 surround the block size.
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{55}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{300}}) {
            Sha256 sha;
            // Length 130 in chunks of 64 goes in as 64, 64 and 2; length 0 makes no update at all.
            for (std::size_t at = 0; at < message.size(); at += chunk)
                sha.update(message.data() + at, std::min(chunk, message.size() - at));
            ASSERT_EQ(sha.finishHex(), expected) << "length " << length << " chunk " << chunk;
        }
    }
}

// One update longer than the platform's 32-bit length (4 GiB of zero pages that take no memory): the
// whole of it is hashed, not its low 32 bits.
TEST(Sha256, HashesAllOfAnUpdatePastFourGiB)
{
    // The low 32 bits of this size are 5, so a cut length would hash five zeros and give another
    // digest.
    const std::size_t size = (std::size_t{1} << 32) + 5;
    void* zeros = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    Sha256 sha;
    // The pages are unmapped before finishHex, so the hasher must not need the caller's bytes once
    // update returns.
    sha.update(zeros, size);
    ::munmap(zeros, size);
    EXPECT_EQ(sha.finishHex(), "709fc0b74f7c916cedccb212d681c035f36ffbb31ebfe806eb40c31592744eb5");
}

} // namespace

/*
 * Runs SHA-256 through its Init, Update and Final calls, where 1 means done and 0 refused, and
 * compares each digest as lower-case hex.
 */
#include "platform/common_crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The array reference keeps the length in the type, so the loop covers the whole digest.
std::string hex(const unsigned char (&md)[CC_SHA256_DIGEST_LENGTH])
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : md) {
        // High nibble first: 0xba becomes "b", then "a".
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

TEST(CommonCryptoSha256, DigestsEndAtFinalAndTheContextStartsAgain)
{
    CC_SHA256_CTX c;
    unsigned char md[CC_SHA256_DIGEST_LENGTH];
    ASSERT_EQ(CC_SHA256_Init(&c), 1);
    ASSERT_EQ(CC_SHA256_Update(&c, "ab", 2), 1);
    // Split input must hash like "abc" in one piece.
    ASSERT_EQ(CC_SHA256_Update(&c, "c", 1), 1);
    ASSERT_EQ(CC_SHA256_Final(md, &c), 1);
    EXPECT_EQ(hex(md), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A finished digest takes no more input until it is started again.
    EXPECT_EQ(CC_SHA256_Update(&c, "x", 1), 0);
    EXPECT_EQ(CC_SHA256_Final(md, &c), 0);
    ASSERT_EQ(CC_SHA256_Init(&c), 1);
    // Null with length 0 is accepted and adds nothing, so the digest below is that of the empty
    // message.
    ASSERT_EQ(CC_SHA256_Update(&c, nullptr, 0), 1);
    ASSERT_EQ(CC_SHA256_Final(md, &c), 1);
    EXPECT_EQ(hex(md), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CommonCryptoSha256, ANeverStartedContextRefusesWork)
{
    CC_SHA256_CTX c;
    unsigned char md[CC_SHA256_DIGEST_LENGTH];
    EXPECT_EQ(CC_SHA256_Update(&c, "x", 1), 0);
    EXPECT_EQ(CC_SHA256_Final(md, &c), 0);
    EXPECT_EQ(CC_SHA256_Init(nullptr), 0);
}

} // namespace

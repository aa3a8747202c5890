// MD5 digests: the published test vectors, and every length up to 300 in several splittings against
// OpenSSL's MD5.
#include "common/MD5Digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
	// Two lowercase hex digits per byte, leading zero included, so 16 bytes give the 32 characters
	// of the expected strings.
	std::string Hex(const u8 digest[16])
	{
		std::string s;
		// Two digits plus the terminating NUL that snprintf also writes.
		char buf[3];
		for (int i = 0; i < 16; i++)
		{
			std::snprintf(buf, sizeof(buf), "%02x", digest[i]);
			s += buf;
		}
		return s;
	}

	// Hashes data in calls of at most piece bytes: 130 bytes with piece 64 go in as 64, 64 and 2.
	// piece must not be 0, or the loop would never advance.
	std::string Ours(const std::vector<u8>& data, size_t piece)
	{
		MD5Digest md5;
		for (size_t at = 0; at < data.size(); at += piece)
			md5.Update(data.data() + at, static_cast<u32>(std::min(piece, data.size() - at)));
		u8 digest[16];
		md5.Final(digest);
		return Hex(digest);
	}

	std::string Reference(const std::vector<u8>& data)
	{
		u8 digest[16];
		unsigned int size = 0;
		EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
		return Hex(digest);
	}
} // namespace

TEST(MD5Digest, PublishedTestVectors)
{
	const std::pair<const char*, const char*> vectors[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"a", "0cc175b9c0f1b6a831c399e269772661"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
		{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
		{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"},
	};
	for (const auto& [text, digest] : vectors)
	{
		const std::string s = text;
		EXPECT_EQ(Ours(std::vector<u8>(s.begin(), s.end()), 1000), digest) << '"' << text << '"';
	}
	MD5Digest none;
	u8 digest[16];
	none.Final(digest);
	EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e") << "no Update at all";
}

TEST(MD5Digest, EveryLengthAndSplittingMatchesTheReference)
{
	for (size_t length = 0; length <= 300; length++)
	{
		std::vector<u8> data(length);
		// 131 is odd, so values repeat only after 256 bytes, and adding length gives each length
		// different content: length 2 gives 2, 133.
		for (size_t i = 0; i < length; i++)
			data[i] = static_cast<u8>(i * 131 + length);
		const std::string expected = Reference(data);
		// MD5 works on 64-byte blocks, and 55 bytes is the most that still fits one block with its
		// padding. 65 shifts each call against the block boundary, and 1000 passes any length here
		// whole.
		for (size_t piece : {size_t{1}, size_t{3}, size_t{55}, size_t{64}, size_t{65}, size_t{1000}})
			ASSERT_EQ(Ours(data, piece), expected) << length << " bytes in pieces of " << piece;
	}
}

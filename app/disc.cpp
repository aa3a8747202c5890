/*
 * Computes SHA-256 with the platform's CommonCrypto calls: the constructor prepares the context,
 * update feeds it slice by slice, and finishHex closes it and spells the digest out as text. A
 * call that does not return 1 becomes an exception.
 */
#include "disc.h"

#include <algorithm>
#include <stdexcept>

namespace quorel::disc::detail {

namespace {

// The platform takes a 32-bit length: longer input goes in slices of at most 1 GiB.
constexpr std::size_t kUpdateSlice = std::size_t{1} << 30;

} // namespace

Sha256::Sha256()
{
    if (CC_SHA256_Init(&m_context) != 1)
        throw std::runtime_error("SHA-256: cannot initialise the digest");
}

void Sha256::update(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // Within the slice limit the cast to CC_LONG loses nothing: 2.5 GiB goes in as 1, 1 and
        // 0.5 GiB.
        const std::size_t slice = std::min(length, kUpdateSlice);
        if (CC_SHA256_Update(&m_context, bytes, static_cast<CC_LONG>(slice)) != 1)
            throw std::runtime_error("SHA-256: update failed");
        bytes += slice;
        length -= slice;
    }
}

std::string Sha256::finishHex()
{
    unsigned char digest[CC_SHA256_DIGEST_LENGTH];
    if (CC_SHA256_Final(digest, &m_context) != 1)
        throw std::runtime_error("SHA-256: finish failed");
    static const char hex[] = "0123456789abcdef";
    std::string out(2 * CC_SHA256_DIGEST_LENGTH, '0');
    for (unsigned i = 0; i < CC_SHA256_DIGEST_LENGTH; ++i) {
        // High nibble first: byte 0x3A becomes "3a".
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0xF];
    }
    return out;
}

} // namespace quorel::disc::detail

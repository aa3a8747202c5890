// SHA-256 in the shape of the host crypto library's digest calls (init, update with a 32-bit length,
// final), computed by OpenSSL's EVP interface. Every SHA-256 of the program goes through these.
#pragma once

#include <cstdint>

struct evp_md_ctx_st;

using CC_LONG = std::uint32_t;
inline constexpr unsigned CC_SHA256_DIGEST_LENGTH = 32;

// One running digest. It owns the EVP context between CC_SHA256_Init and CC_SHA256_Final and frees
// it when it goes away unfinished.
struct CC_SHA256_CTX {
    CC_SHA256_CTX() = default;
    CC_SHA256_CTX(const CC_SHA256_CTX&) = delete;
    CC_SHA256_CTX& operator=(const CC_SHA256_CTX&) = delete;
    ~CC_SHA256_CTX();

    evp_md_ctx_st* context = nullptr;
};

// Each returns 1 on success and 0 on failure (no memory for the context, or a context that was never
// started or is already finished).
int CC_SHA256_Init(CC_SHA256_CTX* c);
int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, CC_LONG len);
// Writes the 32-byte digest to md and ends the digest; the context may be started again.
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c);

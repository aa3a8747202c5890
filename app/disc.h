// Reading the game disc: image formats, verification against expected digests and unpacking.
// So far only the incremental SHA-256 that verification (and the game process's check of its boot
// executable) uses.
#pragma once

#include "platform/common_crypto.h"

#include <cstddef>
#include <string>

namespace quorel::disc::detail {

// Incremental SHA-256: construct, update any number of times, finishHex once. Failures of the
// platform's digest throw std::runtime_error.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t length);
    // The digest of everything passed to update, as 64 lowercase hexadecimal characters.
    std::string finishHex();

private:
    CC_SHA256_CTX m_context;
};

} // namespace quorel::disc::detail

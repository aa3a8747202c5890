#include "disc.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace quorel::disc::detail {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_state->context);
        throw std::runtime_error("SHA-256: cannot initialise the digest");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_state->context); }

void Sha256::update(const void* data, std::size_t length)
{
    if (length && EVP_DigestUpdate(m_state->context, data, length) != 1)
        throw std::runtime_error("SHA-256: update failed");
}

std::string Sha256::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest, &size) != 1 || size != 32)
        throw std::runtime_error("SHA-256: finish failed");
    static const char hex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (unsigned i = 0; i < 32; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0xF];
    }
    return out;
}

} // namespace quorel::disc::detail

/*
 * Runs a digest on an OpenSSL EVP context that Init allocates or restarts, Update feeds and Final
 * frees, so a second Final fails until Init has run again.
 */
#include "common_crypto.h"

#include <openssl/evp.h>

CC_SHA256_CTX::~CC_SHA256_CTX() { EVP_MD_CTX_free(context); }

int CC_SHA256_Init(CC_SHA256_CTX* c)
{
    if (!c)
        return 0;
    if (!c->context)
        c->context = EVP_MD_CTX_new();
    return c->context && EVP_DigestInit_ex(c->context, EVP_sha256(), nullptr) == 1 ? 1 : 0;
}

int CC_SHA256_Update(CC_SHA256_CTX* c, const void* data, CC_LONG len)
{
    if (!c || !c->context)
        return 0;
    // A length of 0 succeeds without reaching OpenSSL, whatever data points to.
    return len == 0 || EVP_DigestUpdate(c->context, data, len) == 1 ? 1 : 0;
}

int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* c)
{
    if (!c || !c->context || !md)
        return 0;
    unsigned int size = 0;
    const bool ok = EVP_DigestFinal_ex(c->context, md, &size) == 1 && size == CC_SHA256_DIGEST_LENGTH;
    // Freed even when finalising failed, so both outcomes need a new Init.
    EVP_MD_CTX_free(c->context);
    c->context = nullptr;
    return ok ? 1 : 0;
}

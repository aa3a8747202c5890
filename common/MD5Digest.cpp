#include "MD5Digest.h"

#include "Assertions.h"

#include <openssl/evp.h>

MD5Digest::MD5Digest()
	: m_ctx(EVP_MD_CTX_new())
{
	// Without a context or the digest there is nothing this object could compute: the host's crypto
	// library is broken or out of memory.
	pxAssertRel(m_ctx && EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr) == 1, "MD5 digest unavailable");
}

MD5Digest::~MD5Digest()
{
	EVP_MD_CTX_free(m_ctx);
}

void MD5Digest::Update(const void* data, u32 length)
{
	EVP_DigestUpdate(m_ctx, data, length);
}

void MD5Digest::Final(u8 digest[16])
{
	unsigned int size = 0;
	EVP_DigestFinal_ex(m_ctx, digest, &size);
}

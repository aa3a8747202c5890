// The MD5 message digest, computed incrementally by the host's crypto library.
#pragma once

#include "Types.h"

struct evp_md_ctx_st;

class MD5Digest
{
public:
	MD5Digest();
	~MD5Digest();
	MD5Digest(const MD5Digest&) = delete;
	MD5Digest& operator=(const MD5Digest&) = delete;

	// Adds `length` bytes to the message.
	void Update(const void* data, u32 length);
	// Completes the message and writes its 16-byte digest. Further bytes start no new message: the
	// object digests one message.
	void Final(u8 digest[16]);

private:
	evp_md_ctx_st* m_ctx;
};

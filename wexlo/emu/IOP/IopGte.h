// The IOP's geometry coprocessor (COP2) as the interpreter dispatches it: its commands, register
// moves and memory transfers, each working on the instruction word in psxRegs. The coprocessor is not
// part of this library yet: each entry records its name and does nothing else (IopGte.cpp).
#pragma once

#include "common/Types.h"

#define IOP_GTE_ENTRIES(X)                                                                                                       \
	X(RTPS)                                                                                                                      \
	X(NCLIP) X(OP) X(DPCS) X(INTPL) X(MVMVA) X(NCDS) X(CDP) X(NCDT) X(NCCS) X(CC) X(NCS) X(NCT) X(SQR) X(DCPL) X(DPCT) X(AVSZ3)  \
		X(AVSZ4) X(RTPT) X(GPF) X(GPL) X(NCCT) X(MFC2) X(CFC2) X(MTC2) X(CTC2) X(LWC2) X(SWC2)

#define IOP_GTE_DECLARE(name) void gte##name();
IOP_GTE_ENTRIES(IOP_GTE_DECLARE)
#undef IOP_GTE_DECLARE

namespace IopGteInternal
{
	// The entry that ran last ("RTPS", ...; null when none since the last Clear) and the count.
	struct Record
	{
		const char* last;
		u32 calls;
	};
	const Record& Get();
	void Clear();
} // namespace IopGteInternal

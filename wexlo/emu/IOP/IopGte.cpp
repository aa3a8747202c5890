// The least forms of the geometry coprocessor's entries.
#include "wexlo/emu/IOP/IopGte.h"

namespace
{
	IopGteInternal::Record s_record;

	void Ran(const char* name)
	{
		s_record.last = name;
		s_record.calls++;
	}
} // namespace

#define IOP_GTE_DEFINE(name)                                                                                                     \
	void gte##name()                                                                                                             \
	{                                                                                                                            \
		Ran(#name);                                                                                                              \
	}
IOP_GTE_ENTRIES(IOP_GTE_DEFINE)
#undef IOP_GTE_DEFINE

const IopGteInternal::Record& IopGteInternal::Get()
{
	return s_record;
}
void IopGteInternal::Clear()
{
	s_record = {};
}

// The list of the multimedia unit's lane operations, and the two forms of each, for the unit's own
// sources (MMI.cpp runs the vector forms; MMILanes.cpp and MMILanesScalar.cpp hold them).
#pragma once

#include "wexlo/emu/EE/MMILanes.h"

// X(NAME) for every lane operation, in the order of the table Operations() returns.
// clang-format off
#define MMI_LANE_OPERATIONS(X) \
	X(PADDW) X(PSUBW) X(PADDH) X(PSUBH) X(PADDB) X(PSUBB) \
	X(PADDSW) X(PSUBSW) X(PADDSH) X(PSUBSH) X(PADDSB) X(PSUBSB) \
	X(PADDUW) X(PSUBUW) X(PADDUH) X(PSUBUH) X(PADDUB) X(PSUBUB) \
	X(PMAXW) X(PMAXH) X(PMINW) X(PMINH) \
	X(PCGTW) X(PCGTH) X(PCGTB) X(PCEQW) X(PCEQH) X(PCEQB) \
	X(PADSBH) X(PAND) X(POR) X(PXOR) X(PNOR) \
	X(PABSW) X(PABSH) X(PLZCW) X(PEXT5) X(PPAC5) \
	X(PSLLH) X(PSRLH) X(PSRAH) X(PSLLW) X(PSRLW) X(PSRAW) X(PSLLVW) X(PSRLVW) X(PSRAVW) \
	X(PEXTLW) X(PEXTUW) X(PEXTLH) X(PEXTUH) X(PEXTLB) X(PEXTUB) \
	X(PPACW) X(PPACH) X(PPACB) X(PINTH) X(PINTEH) \
	X(PCPYLD) X(PCPYUD) X(PCPYH) X(PEXEH) X(PREVH) X(PEXCH) X(PEXEW) X(PEXCW) X(PROT3W)
// clang-format on

namespace R5900::MMILanes
{
#define MMI_DECLARE_LANE(name) void name(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32 sa);
	namespace Vector
	{
		MMI_LANE_OPERATIONS(MMI_DECLARE_LANE)
	} // namespace Vector
	namespace Scalar
	{
		MMI_LANE_OPERATIONS(MMI_DECLARE_LANE)
	} // namespace Scalar
#undef MMI_DECLARE_LANE
} // namespace R5900::MMILanes

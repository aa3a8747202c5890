// SDK routines whose host implementation is not part of this build yet. Each reports itself by name
// through the unimplemented-routine reporter, as an unimplemented routine does; each leaves this list
// when its library's routines are built.
#include "runtime/stubs/ps2_stubs.h"

#define PS2_PENDING_STUB(name)                                                                                         \
    void name(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED(#name, rdram, ctx, runtime); }

namespace ps2_stubs {

// Entries take no semicolon, because each expansion is already a whole function definition. When a
// routine gets a real definition in ps2_stubs with the same signature, its entry here has to go in
// the same change, or the program holds two definitions of one function and no longer links. The
// order of the entries has no effect.
PS2_PENDING_STUB(mceIntrReadFixAlign)
PS2_PENDING_STUB(mceGetInfoApdx)
PS2_PENDING_STUB(mceStorePwd)
PS2_PENDING_STUB(sceSdRemote)
PS2_PENDING_STUB(sceSdRemoteInit)
PS2_PENDING_STUB(sceSSyn_SetOutputMode)
PS2_PENDING_STUB(mcCallMessageTypeSe)
PS2_PENDING_STUB(mcCheckReadStartConfigFile)
PS2_PENDING_STUB(mcCheckReadStartSaveFile)
PS2_PENDING_STUB(mcCheckWriteStartConfigFile)
PS2_PENDING_STUB(mcCheckWriteStartSaveFile)
PS2_PENDING_STUB(mcCreateConfigInit)
PS2_PENDING_STUB(mcCreateFileSelectWindow)
PS2_PENDING_STUB(mcCreateIconInit)
PS2_PENDING_STUB(mcCreateSaveFileInit)
PS2_PENDING_STUB(mcDispFileName)
PS2_PENDING_STUB(mcDispFileNumber)
PS2_PENDING_STUB(mcDispWindowCurSol)
PS2_PENDING_STUB(mcDispWindowFoundtion)
PS2_PENDING_STUB(mcDisplayFileSelectWindow)
PS2_PENDING_STUB(mcDisplaySelectFileInfo)
PS2_PENDING_STUB(mcDisplaySelectFileInfoMesCount)
PS2_PENDING_STUB(mcGetConfigCapacitySize)
PS2_PENDING_STUB(mcGetFileSelectWindowCursol)
PS2_PENDING_STUB(mcGetFreeCapacitySize)
PS2_PENDING_STUB(mcGetIconCapacitySize)
PS2_PENDING_STUB(mcGetIconFileCapacitySize)
PS2_PENDING_STUB(mcGetPortSelectDirInfo)
PS2_PENDING_STUB(mcGetSaveFileCapacitySize)
PS2_PENDING_STUB(mcGetStringEnd)
PS2_PENDING_STUB(mcMoveFileSelectWindowCursor)
PS2_PENDING_STUB(mcNewCreateConfigFile)
PS2_PENDING_STUB(mcNewCreateIcon)
PS2_PENDING_STUB(mcNewCreateSaveFile)
PS2_PENDING_STUB(mcReadIconData)
PS2_PENDING_STUB(mcReadStartConfigFile)
PS2_PENDING_STUB(mcReadStartSaveFile)
PS2_PENDING_STUB(mcSelectFileInfoInit)
PS2_PENDING_STUB(mcSelectSaveFileCheck)
PS2_PENDING_STUB(mcSetFileSelectWindowCursol)
PS2_PENDING_STUB(mcSetFileSelectWindowCursolInit)
PS2_PENDING_STUB(mcSetStringSaveFile)
PS2_PENDING_STUB(mcSetTyepWriteMode)
PS2_PENDING_STUB(mcWriteIconData)
PS2_PENDING_STUB(mcWriteStartConfigFile)
PS2_PENDING_STUB(mcWriteStartSaveFile)

} // namespace ps2_stubs

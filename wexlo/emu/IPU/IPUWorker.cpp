// The command processor in its least form, until it is part of this library: a write to IPU_CMD
// makes its word the command in progress and runs nothing, so IPU_CTRL.BUSY stays as it was, and
// the worker has nothing to resume.
#include "wexlo/emu/IPU/IPU.h"

void IPUCMD_WRITE(u32 word)
{
	ipu_cmd = {};
	ipu_cmd.command = word;
}

void isa_native::IPUWorker() {}

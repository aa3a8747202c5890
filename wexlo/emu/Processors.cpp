#include "wexlo/emu/Processors.h"

// The IOP's engine slot; the interpreter's provider is the IOP's own (wexlo/emu/IOP).
IopCpuProvider* psxCpu = nullptr;

#include "kspu2_glue.h"

// The sound glue that fills the table is not built yet, so every hook stays null.
Gate8AudioHooksV1 g_gate8AudioHooksV1;

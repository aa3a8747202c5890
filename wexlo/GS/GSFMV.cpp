// Whether a full-motion video plays: the machine's IPU sets it, the texture cache reads it. It lives
// in a unit of its own so that the machine's units, which need only this flag of the GS, do not take
// the GS front end (and the renderer behind it) into every program that links them.
#include "GS.h"

bool FMVstarted = false;

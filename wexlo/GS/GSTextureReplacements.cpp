/*
 * Gives the reload call an empty body, so it changes nothing.
 */
#include "wexlo/GS/GSTextureReplacements.h"

void GSTextureReplacements::ReloadReplacementMap() {}

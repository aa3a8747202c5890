#include "wexlo/Achievements.h"

void Achievements::OnVMPaused(bool) {}

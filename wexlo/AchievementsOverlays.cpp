// The achievements module's calls that need nothing of its client, apart from it so that the pause
// and the full-screen UI's frame reach them without the client's units: the VM's pause, which changes
// nothing here, and the indicators during play and the two full-screen windows, not drawn yet.
#include "wexlo/Achievements.h"

void Achievements::OnVMPaused(bool) {}

void Achievements::DrawGameOverlays() {}
void Achievements::DrawAchievementsWindow() {}
void Achievements::DrawLeaderboardsWindow() {}

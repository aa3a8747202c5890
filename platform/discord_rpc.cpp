/*
 * Gives callers empty bodies to link against, which read no argument and invoke no handler.
 */
#include "platform/discord_rpc.h"

void Discord_Initialize(const char*, DiscordEventHandlers*, int, const char*) {}
void Discord_Shutdown() {}
void Discord_RunCallbacks() {}
void Discord_UpdatePresence(const DiscordRichPresence*) {}
void Discord_ClearPresence() {}

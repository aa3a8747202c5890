// The table of game titles by catalogue serial.
#pragma once

// The title for a serial (exact byte comparison), or null when the table has none.
const char* getGameName(const char* serial);

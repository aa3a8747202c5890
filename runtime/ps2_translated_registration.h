// The registration of the translated game functions by guest address, produced with the translated
// code (or the demo game's when no recompiler output is present).
#pragma once

class PS2Runtime;

void registerAllFunctions(PS2Runtime* runtime);

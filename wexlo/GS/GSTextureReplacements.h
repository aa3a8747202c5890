// Texture replacements: images in the textures folder that stand in for a game's textures. The
// replacement loader is not part of this library yet, so there is no map of replacements to read.
#pragma once

namespace GSTextureReplacements
{
	// Reads the textures folder again after it changed; on the GS thread. Nothing to read here.
	void ReloadReplacementMap();
} // namespace GSTextureReplacements

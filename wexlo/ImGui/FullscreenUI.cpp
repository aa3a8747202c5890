#include "FullscreenUI.h"

void FullscreenUI::Render()
{
	// No screen of the big-picture interface exists in this library, so none is ever open.
}

// A read-only settings view that answers each query from an ordered set of borrowed stores (a
// per-game store above the base settings, for example), so overrides need no copy of the base.
// Writes go to a particular layer, never through the view.
#pragma once

#include "common/SettingsInterface.h"

#include <array>

class LayeredSettingsInterface final : public SettingsInterface
{
public:
	// Lookup order, first to last.
	enum Layer
	{
		LAYER_TOP,
		LAYER_GAME,
		LAYER_INPUT,
		LAYER_SECRETS,
		LAYER_BASE,
		NUM_LAYERS
	};

	LayeredSettingsInterface();
	~LayeredSettingsInterface() override;

	// The view never owns a layer: its owner empties the slot before destroying it.
	SettingsInterface* GetLayer(Layer layer) const { return m_layers[layer]; }
	void SetLayer(Layer layer, SettingsInterface* sif) { m_layers[layer] = sif; }

	// Getters: the first layer whose value is present and converts answers. Lists: the list of the
	// first layer that has a non-empty one; the key-value list holds every layer's entries, except
	// those whose key an earlier layer already supplied. Mutating the view (the setters, Save, Clear,
	// the deletions) is a programming error: each of these fails a fatal check.
	SETTINGS_INTERFACE_OVERRIDES;

private:
	// True as soon as `query` succeeds on a layer, in lookup order.
	template <typename F>
	bool AnyLayer(F&& query) const
	{
		for (const SettingsInterface* sif : m_layers)
		{
			if (sif && query(sif))
				return true;
		}
		return false;
	}

	std::array<SettingsInterface*, NUM_LAYERS> m_layers{};
};

// A read-only settings view that answers each query from an ordered set of borrowed stores (a
// per-game store above the base settings, for example), so overrides need no copy of the base.
// Writes go to a particular layer, never through the view.
#pragma once

#include "common/SettingsInterface.h"

#include <array>

class LayeredSettingsInterface final : public SettingsInterface {
public:
    // Lookup order, first to last.
    enum Layer {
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

    bool Save(Error* error = nullptr) override;
    void Clear() override;
    bool IsEmpty() override;

    // The first layer whose value is present and converts answers.
    bool GetIntValue(const char* section, const char* key, int* value) const override;
    bool GetUIntValue(const char* section, const char* key, u32* value) const override;
    bool GetFloatValue(const char* section, const char* key, float* value) const override;
    bool GetDoubleValue(const char* section, const char* key, double* value) const override;
    bool GetBoolValue(const char* section, const char* key, bool* value) const override;
    bool GetStringValue(const char* section, const char* key, std::string* value) const override;
    bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const override;

    // Mutating the view is a programming error: each of these fails a fatal check.
    void SetIntValue(const char* section, const char* key, int value) override;
    void SetUIntValue(const char* section, const char* key, u32 value) override;
    void SetFloatValue(const char* section, const char* key, float value) override;
    void SetDoubleValue(const char* section, const char* key, double value) override;
    void SetBoolValue(const char* section, const char* key, bool value) override;
    void SetStringValue(const char* section, const char* key, const char* value) override;

    // The list of the first layer that has a non-empty one.
    std::vector<std::string> GetStringList(const char* section, const char* key) const override;
    void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) override;
    bool RemoveFromStringList(const char* section, const char* key, const char* item) override;
    bool AddToStringList(const char* section, const char* key, const char* item) override;

    // Every layer's entries, except those whose key an earlier layer already supplied.
    std::vector<std::pair<std::string, std::string>> GetKeyValueList(const char* section) const override;
    void SetKeyValueList(const char* section, const std::vector<std::pair<std::string, std::string>>& items) override;

    bool ContainsValue(const char* section, const char* key) const override;
    void DeleteValue(const char* section, const char* key) override;
    void ClearSection(const char* section) override;
    void RemoveSection(const char* section) override;
    void RemoveEmptySections() override;

    using SettingsInterface::GetBoolValue;
    using SettingsInterface::GetFloatValue;
    using SettingsInterface::GetIntValue;
    using SettingsInterface::GetStringValue;
    using SettingsInterface::GetUIntValue;

private:
    // True as soon as `query` succeeds on a layer, in lookup order.
    template <typename F>
    bool AnyLayer(F&& query) const
    {
        for (const SettingsInterface* sif : m_layers) {
            if (sif && query(sif))
                return true;
        }
        return false;
    }

    std::array<SettingsInterface*, NUM_LAYERS> m_layers{};
};

// Visitors for option groups that describe each setting once, in a LoadSave(SettingsWrapper&)
// walk: the wrapper passed decides whether the walk reads the fields from a store, writes them into
// it or deletes their keys.
#pragma once

#include "SettingsInterface.h"

#include <string_view>

class SettingsWrapper
{
public:
	explicit SettingsWrapper(SettingsInterface& si)
		: m_si(si)
	{
	}

	virtual bool IsLoading() const = 0;
	// Also true while clearing: what only saving should do runs when clearing too.
	virtual bool IsSaving() const = 0;

	virtual void Entry(const char* section, const char* key, int& value, int default_value) = 0;
	virtual void Entry(const char* section, const char* key, u32& value, u32 default_value) = 0;
	virtual void Entry(const char* section, const char* key, bool& value, bool default_value) = 0;
	virtual void Entry(const char* section, const char* key, float& value, float default_value) = 0;
	virtual void Entry(const char* section, const char* key, std::string& value, const std::string& default_value) = 0;
	virtual void Entry(const char* section, const char* key, SmallStringBase& value, std::string_view default_value) = 0;

	// For bits of packed flag words and narrow integer fields: the result goes back into the field.
	virtual bool EntryBitBool(const char* section, const char* key, bool value, bool default_value) = 0;
	virtual int EntryBitfield(const char* section, const char* key, int value, int default_value) = 0;

	// `names` ends with a null pointer; a name's index is the value it stands for.
	virtual void _EnumEntry(const char* section, const char* key, int& value, const char* const* names, int default_value) = 0;

protected:
	SettingsInterface& m_si;
};

class SettingsLoadWrapper final : public SettingsWrapper
{
public:
	explicit SettingsLoadWrapper(SettingsInterface& si)
		: SettingsWrapper(si)
	{
	}

	bool IsLoading() const override { return true; }
	bool IsSaving() const override { return false; }

	void Entry(const char* section, const char* key, int& value, int default_value) override;
	void Entry(const char* section, const char* key, u32& value, u32 default_value) override;
	void Entry(const char* section, const char* key, bool& value, bool default_value) override;
	void Entry(const char* section, const char* key, float& value, float default_value) override;
	void Entry(const char* section, const char* key, std::string& value, const std::string& default_value) override;
	void Entry(const char* section, const char* key, SmallStringBase& value, std::string_view default_value) override;
	bool EntryBitBool(const char* section, const char* key, bool value, bool default_value) override;
	int EntryBitfield(const char* section, const char* key, int value, int default_value) override;
	void _EnumEntry(const char* section, const char* key, int& value, const char* const* names, int default_value) override;
};

class SettingsSaveWrapper final : public SettingsWrapper
{
public:
	explicit SettingsSaveWrapper(SettingsInterface& si)
		: SettingsWrapper(si)
	{
	}

	bool IsLoading() const override { return false; }
	bool IsSaving() const override { return true; }

	void Entry(const char* section, const char* key, int& value, int default_value) override;
	void Entry(const char* section, const char* key, u32& value, u32 default_value) override;
	void Entry(const char* section, const char* key, bool& value, bool default_value) override;
	void Entry(const char* section, const char* key, float& value, float default_value) override;
	void Entry(const char* section, const char* key, std::string& value, const std::string& default_value) override;
	void Entry(const char* section, const char* key, SmallStringBase& value, std::string_view default_value) override;
	bool EntryBitBool(const char* section, const char* key, bool value, bool default_value) override;
	int EntryBitfield(const char* section, const char* key, int value, int default_value) override;
	void _EnumEntry(const char* section, const char* key, int& value, const char* const* names, int default_value) override;
};

class SettingsClearWrapper final : public SettingsWrapper
{
public:
	explicit SettingsClearWrapper(SettingsInterface& si)
		: SettingsWrapper(si)
	{
	}

	bool IsLoading() const override { return false; }
	bool IsSaving() const override { return true; }

	void Entry(const char* section, const char* key, int& value, int default_value) override;
	void Entry(const char* section, const char* key, u32& value, u32 default_value) override;
	void Entry(const char* section, const char* key, bool& value, bool default_value) override;
	void Entry(const char* section, const char* key, float& value, float default_value) override;
	void Entry(const char* section, const char* key, std::string& value, const std::string& default_value) override;
	void Entry(const char* section, const char* key, SmallStringBase& value, std::string_view default_value) override;
	bool EntryBitBool(const char* section, const char* key, bool value, bool default_value) override;
	int EntryBitfield(const char* section, const char* key, int value, int default_value) override;
	void _EnumEntry(const char* section, const char* key, int& value, const char* const* names, int default_value) override;
};

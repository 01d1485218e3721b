#pragma once
// Local settings from "Quelnet.ini" and the communication parameters loaded
// from the database. Both are process-wide maps of text values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelnet {

inline constexpr const char* kIniFileName = "Quelnet.ini";

// ---- settings map ----
// Fills the map with every known setting (defaults where the file has none).
// True when the key `Console` was found in the file.
bool loadSettings();
// Looks `key` up in the first section whose line contains `section`.
bool readIniValue(std::string_view section, std::string_view key, std::string& out);
// Replaces the key's line in every matching section of the INI file. The
// in-memory value is not changed. A key that is not in the file is not added.
bool writeIniValue(std::string_view section, std::string_view key, std::string_view value);

// A Quelnet.ini with every setting commented out at its default, by section,
// in reading order: the file an installation starts from.
std::string defaultIniText();

std::string getSetting(std::string_view key);
int getSettingInt(std::string_view key);
std::int64_t getSettingInt64(std::string_view key);
void setSetting(std::string_view section, std::string_view key, std::string_view value);
void clearSettings();
// Full path of the INI file (setting `Path` + "Quelnet.ini").
std::string iniFilePath();
// A warning text when the INI file holds a password and others may read it.
std::optional<std::string> iniPermissionWarning();

// Debug switches of the "Debug" section.
bool debugOn();
bool gsmDebug();
bool ldvDebug();
bool dbDebugSelect();
bool dbDebugResult();
int lanDebug();
int rs232Debug();

// ---- communication parameter map (names compare without regard to case) ----
std::string getParam(std::string_view name);
// -1 when absent.
int getParamInt(std::string_view name);
void setParam(std::string_view name, std::string_view value);
void clearParams();
bool paramsLoaded();
void setParamsLoaded(bool loaded);

// Decimal integer from leading digits, as the settings read them (0 when not numeric).
std::int64_t leadingInt(std::string_view text);

}  // namespace quelnet

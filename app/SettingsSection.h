#pragma once
// The one section of the settings file that holds every key, the main
// window's and the services' alike.
inline constexpr const char* kSettingsSection = "Settings";

#pragma once
// Texts of the product shown in the options and about dialog, kept in one
// place so a distributor can change them.
inline constexpr const char* kProductTitle = "Kelvane";
// The version comes from the build (the project's version in CMakeLists.txt).
inline constexpr const char* kVersionNumber = KELVANE_VERSION;
inline constexpr const char* kProductVersion = "Version " KELVANE_VERSION;
inline constexpr const char* kMakerNotice = "Slides for everyone in the room.";
inline constexpr const char* kMakerName = "Kelvane project";
inline constexpr const char* kHomePage = "https://example.org/kelvane/";

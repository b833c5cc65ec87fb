#pragma once
// Where a run keeps its settings file, its published files and its deck
// cache. A program started from the bin folder it was installed to cannot
// write beside itself, so it uses the user's folders; a program anywhere
// else (a build folder, a copied folder) keeps everything beside itself.
#include <string>

// The process's variables that decide the user's folders.
struct LocationEnvironment {
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME
    std::string xdgRuntimeDir;  // $XDG_RUNTIME_DIR
    std::string xdgCacheHome;   // $XDG_CACHE_HOME
    std::string home;           // $HOME
    static LocationEnvironment System();
};

struct FileLocations {
    bool installed = false;
    std::string settingsFile;
    // The published files (slide.jpg, default.htm, capture files) and the
    // server's document folder; ends in "/".
    std::string documentDir;
    // The folder of every deck's cache folder; ends in "/".
    std::string cacheRoot;
};

// Installed (the program's folder is `installBinDir`, and the user has a
// home or the variables name absolute folders): settings in
// $XDG_CONFIG_HOME/kelvane/kelvane.ini (else ~/.config/...), published
// files in $XDG_RUNTIME_DIR/kelvane/ (else the cache folder
// $XDG_CACHE_HOME/kelvane/, else ~/.cache/kelvane/), decks in the cache
// folder. Otherwise: the settings file is the program's path with ".ini",
// published files in the program's folder, decks in kelvane-cache/ beside
// the program. Variables that are not absolute paths count as unset.
FileLocations LocateFiles(const std::string& programPath, const std::string& installBinDir,
                          const LocationEnvironment& env);

// The portable layout: the settings file is the program's path with ".ini",
// published files in the program's folder, decks in kelvane-cache/ beside it.
FileLocations PortableLocations(const std::string& programPath);

// `files` with each part left empty taken from the portable layout of `programPath`.
FileLocations CompleteLocations(FileLocations files, const std::string& programPath);

// The settings file of a program: its path with the extension replaced by ".ini".
std::string SettingsFileFor(const std::string& programPath);

// Makes the folders the locations need: the settings file's folder and the
// document folder, the latter (when installed) only the user's (mode 0700).
// Raises the platform's file error when a folder cannot be made.
void PrepareLocations(const FileLocations& locations);

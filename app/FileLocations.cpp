#include "FileLocations.h"

#include <cstdlib>
#include <sys/stat.h>

#include "Deck.h"
#include "Exceptions.h"
#include "Files.h"

namespace {

constexpr const char* kFolderName = "kelvane";
constexpr const char* kSettingsName = "kelvane.ini";

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// "/usr/bin/", "/usr/bin" and "/usr//bin/" name the same folder.
std::string Normalized(const std::string& folder) {
    std::string out;
    for (const char c : folder)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return WithSlash(out);
}

// $VARIABLE/kelvane/, else $HOME/fallback/kelvane/; empty when neither is absolute.
std::string UserFolder(const std::string& variable, const std::string& home, const char* fallback) {
    if (IsAbsolute(variable)) return WithSlash(variable) + kFolderName + "/";
    if (IsAbsolute(home)) return WithSlash(home) + fallback + "/" + kFolderName + "/";
    return {};
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

LocationEnvironment LocationEnvironment::System() {
    return {Variable("XDG_CONFIG_HOME"), Variable("XDG_RUNTIME_DIR"), Variable("XDG_CACHE_HOME"), Variable("HOME")};
}

FileLocations LocateFiles(const std::string& programPath, const std::string& installBinDir,
                          const LocationEnvironment& env) {
    const std::string programDir = programPath.substr(0, programPath.rfind('/') + 1);
    if (IsAbsolute(installBinDir) && Normalized(programDir) == Normalized(installBinDir)) {
        const std::string config = UserFolder(env.xdgConfigHome, env.home, ".config");
        std::string cache = UserFolder(env.xdgCacheHome, env.home, ".cache");
        const std::string runtime = IsAbsolute(env.xdgRuntimeDir) ? WithSlash(env.xdgRuntimeDir) + kFolderName + "/" : cache;
        if (cache.empty()) cache = runtime;
        // A user without a home and without the variables has no folder of
        // its own: such a run keeps the portable layout.
        if (!config.empty() && !runtime.empty()) return {true, config + kSettingsName, runtime, cache};
    }
    return PortableLocations(programPath);
}

FileLocations PortableLocations(const std::string& programPath) {
    const std::string programDir = programPath.substr(0, programPath.rfind('/') + 1);
    return {false, SettingsFileFor(programPath), programDir, programDir + "kelvane-cache/"};
}

FileLocations CompleteLocations(FileLocations files, const std::string& programPath) {
    const FileLocations portable = PortableLocations(programPath);
    if (files.settingsFile.empty()) files.settingsFile = portable.settingsFile;
    if (files.documentDir.empty()) files.documentDir = portable.documentDir;
    if (files.cacheRoot.empty()) files.cacheRoot = portable.cacheRoot;
    return files;
}

std::string SettingsFileFor(const std::string& programPath) {
    const std::string ext = FileExtension(programPath);
    // A hidden program file ("/opt/.kelvane") is all name: its dot starts no extension.
    const size_t slash = programPath.rfind('/');
    const bool hidden = slash != std::string::npos && programPath.size() - ext.size() == slash + 1;
    return programPath.substr(0, programPath.size() - (hidden ? 0 : ext.size())) + ".ini";
}

void PrepareLocations(const FileLocations& locations) {
    if (!locations.installed) return;
    MakeCacheFolder(locations.settingsFile.substr(0, locations.settingsFile.rfind('/') + 1));
    MakeCacheFolder(locations.documentDir);
    // Viewers see only what the server hands out; other users of the machine
    // see nothing of the folder at all.
    if (::chmod(locations.documentDir.c_str(), 0700) != 0)
        throw EFCreateError(Format(SFCreateError, locations.documentDir));
}

// Where a run keeps its settings, published files and deck cache: the
// user's folders for a program in its installed bin folder, else beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Exceptions.h"
#include "FileLocations.h"
#include "TestSupport.h"

namespace {

TEST(FileLocations, InstalledOnlyInTheCompiledBinFolder) {
    const LocationEnvironment full{"/cfg", "/run/user/1000", "/cache", "/home/ann"};
    const LocationEnvironment homeOnly{"", "", "", "/home/ann"};
    struct Case {
        const char* what;
        std::string program, binDir;
        LocationEnvironment env;
        FileLocations expected;
    } cases[] = {
        {"installed, every variable set", "/usr/bin/kelvane", "/usr/bin", full,
         {true, "/cfg/kelvane/kelvane.ini", "/run/user/1000/kelvane/", "/cache/kelvane/"}},
        {"bin folder given with a slash and doubled slashes", "/usr//bin/kelvane", "/usr/bin/", full,
         {true, "/cfg/kelvane/kelvane.ini", "/run/user/1000/kelvane/", "/cache/kelvane/"}},
        {"installed, home only: ~/.config and ~/.cache", "/usr/bin/kelvane", "/usr/bin", homeOnly,
         {true, "/home/ann/.config/kelvane/kelvane.ini", "/home/ann/.cache/kelvane/", "/home/ann/.cache/kelvane/"}},
        {"relative variables count as unset", "/usr/bin/kelvane", "/usr/bin",
         {"cfg", "run", "cache", "/home/ann"},
         {true, "/home/ann/.config/kelvane/kelvane.ini", "/home/ann/.cache/kelvane/", "/home/ann/.cache/kelvane/"}},
        {"no runtime folder: the cache folder", "/usr/bin/kelvane", "/usr/bin", {"/cfg", "", "/cache", ""},
         {true, "/cfg/kelvane/kelvane.ini", "/cache/kelvane/", "/cache/kelvane/"}},
        {"no cache folder: decks in the runtime folder", "/usr/bin/kelvane", "/usr/bin", {"/cfg", "/run/u", "", ""},
         {true, "/cfg/kelvane/kelvane.ini", "/run/u/kelvane/", "/run/u/kelvane/"}},
        {"installed but no home and no variables: beside the program", "/usr/bin/kelvane", "/usr/bin", {},
         {false, "/usr/bin/kelvane.ini", "/usr/bin/", "/usr/bin/kelvane-cache/"}},
        {"build folder", "/src/kelvane/build/kelvane", "/usr/local/bin", full,
         {false, "/src/kelvane/build/kelvane.ini", "/src/kelvane/build/", "/src/kelvane/build/kelvane-cache/"}},
        {"a sub-folder of the bin folder is another folder", "/usr/bin/old/kelvane", "/usr/bin", full,
         {false, "/usr/bin/old/kelvane.ini", "/usr/bin/old/", "/usr/bin/old/kelvane-cache/"}},
        {"a folder whose name starts like the bin folder", "/usr/bin2/kelvane", "/usr/bin", full,
         {false, "/usr/bin2/kelvane.ini", "/usr/bin2/", "/usr/bin2/kelvane-cache/"}},
        {"renamed copy: settings after its name", "/opt/talk/show", "/usr/bin", full,
         {false, "/opt/talk/show.ini", "/opt/talk/", "/opt/talk/kelvane-cache/"}},
        {"no bin folder compiled in", "/usr/bin/kelvane", "", full,
         {false, "/usr/bin/kelvane.ini", "/usr/bin/", "/usr/bin/kelvane-cache/"}},
    };
    for (const Case& c : cases) {
        const FileLocations got = LocateFiles(c.program, c.binDir, c.env);
        EXPECT_EQ(got.installed, c.expected.installed) << c.what;
        EXPECT_EQ(got.settingsFile, c.expected.settingsFile) << c.what;
        EXPECT_EQ(got.documentDir, c.expected.documentDir) << c.what;
        EXPECT_EQ(got.cacheRoot, c.expected.cacheRoot) << c.what;
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(FileLocations, PrepareMakesTheFoldersAndKeepsTheDocumentFolderPrivate) {
    TempDir home;
    const std::string bin = home.Path() + "bin";
    const FileLocations files = LocateFiles(bin + "/kelvane", bin, {home.Path() + "config", home.Path() + "run", "", ""});
    ASSERT_TRUE(files.installed);
    PrepareLocations(files);
    EXPECT_EQ(ModeOf(home.Path() + "config/kelvane"), 0700u);
    EXPECT_EQ(ModeOf(files.documentDir), 0700u);

    // A folder made earlier by something else, open to everyone, is closed.
    ASSERT_EQ(::chmod(files.documentDir.c_str(), 0755), 0);
    PrepareLocations(files);
    EXPECT_EQ(ModeOf(files.documentDir), 0700u);
}

TEST(FileLocations, PreparingAPortableRunTouchesNothing) {
    TempDir dir;
    const FileLocations files = LocateFiles(dir.File("kelvane"), "/usr/bin", {dir.Path() + "cfg", "", "", ""});
    PrepareLocations(files);
    EXPECT_EQ(ModeOf(dir.Path() + "cfg"), 0u);
    EXPECT_EQ(ModeOf(dir.Path() + "kelvane-cache"), 0u);
}

TEST(FileLocations, AFolderThatCannotBeMadeRaisesTheCreateError) {
    TempDir dir;
    dir.Write("config", "a file where the folder should be");
    const FileLocations files = LocateFiles("/usr/bin/kelvane", "/usr/bin", {dir.Path() + "config", dir.Path() + "run", "", ""});
    try {
        PrepareLocations(files);
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + dir.Path() + "config/kelvane/");
    }
}

}  // namespace

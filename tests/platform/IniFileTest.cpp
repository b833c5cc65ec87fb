#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <string>

#include "IniFiles.h"
#include "TestSupport.h"

namespace {

struct ReadCase {
    const char* stored;
    int def;
    int expected;
};

TEST(IniFile, IntegersReadDecimalOrHexAndInvalidAsDefault) {
    const ReadCase cases[] = {
        {"0x20", 109, 32}, {"0X20", 109, 32}, {"$1F", 0, 31},   {"$1f", 0, 31},    {"abc", 109, 109},
        {"", 7, 7},        {"-5", 0, -5},     {" 42 ", 0, 42},  {"12abc", 3, 3},   {"99999999999", 4, 4},
        {"\"17\"", 0, 17}, {"0x", 6, 6},      {"$", 6, 6},      {"2147483647", 0, 2147483647},
    };
    TempDir dir;
    for (const auto& c : cases) {
        dir.Write("a.ini", std::string("[Settings]\nTop=") + c.stored + "\n");
        TIniFile ini(dir.File("a.ini"));
        EXPECT_EQ(ini.ReadInteger("Settings", "Top", c.def), c.expected) << "stored: " << c.stored;
    }
}

TEST(IniFile, BooleansReadAsIntegers) {
    const struct {
        const char* stored;
        bool def;
        bool expected;
    } cases[] = {{"1", false, true}, {"2", false, true}, {"0", true, false}, {"yes", false, false},
                 {"yes", true, true}, {"true", false, false}, {"$10", false, true}, {"-1", false, true}};
    TempDir dir;
    for (const auto& c : cases) {
        dir.Write("a.ini", std::string("[Settings]\nSendScreen=") + c.stored + "\n");
        TIniFile ini(dir.File("a.ini"));
        EXPECT_EQ(ini.ReadBool("Settings", "SendScreen", c.def), c.expected) << "stored: " << c.stored;
    }
    TIniFile missing(dir.File("none.ini"));
    EXPECT_FALSE(missing.ReadBool("Settings", "SendScreen", false));
    EXPECT_TRUE(missing.ReadBool("Settings", "SendScreen", true));
}

TEST(IniFile, NamesCompareWithoutCaseAndValuesAreTrimmed) {
    TempDir dir;
    dir.Write("a.ini", "; comment\nTop=1\n[other]\nPort=1\n[SETTINGS]\n  port  =  8080  \nDir='/x y'\n[Settings]\nPort=9\n");
    TIniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadString("settings", "PORT", "80"), "8080");  // the first section of the name counts
    EXPECT_EQ(ini.ReadString("Settings", "Dir", ""), "/x y");
    EXPECT_EQ(ini.ReadString("Settings", "Top", "none"), "none");  // a key before any section belongs to none
    EXPECT_EQ(ini.ReadString("Missing", "Port", "80"), "80");
    EXPECT_TRUE(ini.SectionExists("Other"));
    EXPECT_TRUE(ini.ValueExists("settings", "port"));
    EXPECT_FALSE(ini.ValueExists("Settings", "Refresh"));
}

TEST(IniFile, TextsAreCutAt2047Characters) {
    TempDir dir;
    const std::string longText(3000, 'x');
    dir.Write("a.ini", "[Settings]\nDir=" + longText + "\nShort=" + std::string(2047, 'y') + "\n");
    TIniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadString("Settings", "Dir", ""), std::string(2047, 'x'));
    EXPECT_EQ(ini.ReadString("Settings", "Short", ""), std::string(2047, 'y'));
    EXPECT_EQ(ini.ReadString("Settings", "None", std::string(2100, 'd')).size(), 2047u);
}

TEST(IniFile, WriteCreatesTheFileWithKeysInFirstWrittenOrder) {
    TempDir dir;
    TIniFile ini(dir.File("new.ini"));
    ini.WriteInteger("Settings", "Top", 109);
    ini.WriteInteger("Settings", "Left", 193);
    ini.WriteString("Settings", "Dir", "/");
    ini.WriteInteger("Settings", "Top", 32);  // rewriting keeps the place
    ini.WriteBool("Settings", "SendScreen", true);
    ini.WriteBool("Other", "Flag", false);
    EXPECT_EQ(dir.Read("new.ini"), "[Settings]\nTop=32\nLeft=193\nDir=/\nSendScreen=1\n\n[Other]\nFlag=0\n");
    EXPECT_EQ(ini.ReadInteger("Settings", "Top", 0), 32);
}

TEST(IniFile, WriteChangesOnlyThatKey) {
    TempDir dir;
    const std::string before =
        "; kept comment\n[First]\nA=1\n\n[Settings]\nTop=5\n; inside\nPort = 8080\nodd line\n\n[Last]\nB=2\n";
    dir.Write("a.ini", before);
    TIniFile ini(dir.File("a.ini"));
    ini.WriteString("settings", "PORT", "80");
    ini.WriteString("Settings", "Refresh", "3");
    EXPECT_EQ(dir.Read("a.ini"),
              "; kept comment\n[First]\nA=1\n\n[Settings]\nTop=5\n; inside\nPort =80\nodd line\nRefresh=3\n\n[Last]\nB=2\n");
}

TEST(IniFile, CrLfFileReadsAndKeepsItsLineEnds) {
    TempDir dir;
    dir.Write("a.ini", "[Settings]\r\nTop=0x20\r\nLeft=7\r\n");
    TIniFile ini(dir.File("a.ini"));
    EXPECT_EQ(ini.ReadInteger("Settings", "Top", 0), 32);
    EXPECT_EQ(ini.ReadInteger("Settings", "Left", 0), 7);
    ini.WriteInteger("Settings", "Left", 8);
    ini.WriteString("Settings", "Dir", "/home");
    EXPECT_EQ(dir.Read("a.ini"), "[Settings]\r\nTop=0x20\r\nLeft=8\r\nDir=/home\r\n");
}

TEST(IniFile, FileWithoutFinalLineEndKeepsIt) {
    TempDir dir;
    dir.Write("a.ini", "[Settings]\nTop=1");
    TIniFile ini(dir.File("a.ini"));
    ini.WriteInteger("Settings", "Top", 2);
    EXPECT_EQ(dir.Read("a.ini"), "[Settings]\nTop=2");
}

TEST(IniFile, ValueIsCutAtALineBreakSoNoLinesAreAdded) {
    TempDir dir;
    TIniFile ini(dir.File("a.ini"));
    ini.WriteString("Settings", "Port", "80\n[Evil]\nX=1");
    EXPECT_EQ(dir.Read("a.ini"), "[Settings]\nPort=80\n");
    EXPECT_FALSE(ini.SectionExists("Evil"));
}

TEST(IniFile, TwoObjectsOverOneFileKeepEachOthersWrites) {
    TempDir dir;
    TIniFile a(dir.File("a.ini"));
    TIniFile b(dir.File("a.ini"));
    a.WriteString("Settings", "Port", "80");
    b.WriteString("Settings", "Dir", "/");
    EXPECT_EQ(a.ReadString("Settings", "Dir", ""), "/");
    EXPECT_EQ(dir.Read("a.ini"), "[Settings]\nPort=80\nDir=/\n");
}

TEST(IniFile, FailedWriteRaisesUnableToWrite) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("folder.ini").c_str(), 0755), 0);
    const std::string paths[] = {dir.File("missing/a.ini"), dir.File("folder.ini")};
    for (const auto& path : paths) {
        TIniFile ini(path);
        try {
            ini.WriteInteger("Settings", "Top", 1);
            ADD_FAILURE() << "no error for " << path;
        } catch (const EIniFileException& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
        }
        EXPECT_EQ(ini.ReadInteger("Settings", "Top", 5), 5);  // reading a folder or a missing file gives defaults
    }
}

TEST(IniFile, ExistingFileIsReplacedAtOnceKeepingItsMode) {
    TempDir dir;
    dir.Write("a.ini", "[Settings]\nTop=1\n");
    ASSERT_EQ(::chmod(dir.File("a.ini").c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.File("a.ini").c_str(), &before), 0);
    TIniFile(dir.File("a.ini")).WriteInteger("Settings", "Top", 2);
    struct stat after {};
    ASSERT_EQ(::stat(dir.File("a.ini").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
    EXPECT_EQ(after.st_mode & 0777, 0600u);
}

TEST(IniFile, LinkedSettingsFileStaysLinkedAndItsTargetIsReplacedWhole) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
    dir.Write("real/settings.ini", "[Settings]\nTop=1\n");
    // kelvane.ini -> real/settings.ini (relative); second.ini -> kelvane.ini (absolute).
    ASSERT_EQ(::symlink("real/settings.ini", dir.File("kelvane.ini").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("kelvane.ini").c_str(), dir.File("second.ini").c_str()), 0);
    // Open on the old file: a replacement leaves it as it was.
    const int old = ::open(dir.File("real/settings.ini").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    TIniFile(dir.File("kelvane.ini")).WriteInteger("Settings", "Top", 2);
    TIniFile(dir.File("second.ini")).WriteInteger("Settings", "Left", 3);
    for (const char* link : {"kelvane.ini", "second.ini"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(dir.File(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(dir.Read("real/settings.ini"), "[Settings]\nTop=2\nLeft=3\n");
    char oldBytes[64] = {};
    EXPECT_EQ(::read(old, oldBytes, sizeof oldBytes - 1), 17);
    EXPECT_STREQ(oldBytes, "[Settings]\nTop=1\n");
    ::close(old);
    // No temporary file is left beside the link or the target.
    for (const char* folder : {"", "real/"}) {
        const QDir listing(QString::fromStdString(dir.File(folder)), {}, QDir::Name, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : listing.entryList())
            EXPECT_FALSE(name.startsWith('.')) << folder << name.toStdString();
    }
}

TEST(IniFile, LinkToAMissingFileCreatesItAndALoopIsAnError) {
    TempDir dir;
    ASSERT_EQ(::symlink("made.ini", dir.File("kelvane.ini").c_str()), 0);
    TIniFile(dir.File("kelvane.ini")).WriteInteger("Settings", "Top", 2);
    EXPECT_EQ(dir.Read("made.ini"), "[Settings]\nTop=2\n");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.File("kelvane.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    ASSERT_EQ(::symlink("b.ini", dir.File("a.ini").c_str()), 0);
    ASSERT_EQ(::symlink("a.ini", dir.File("b.ini").c_str()), 0);
    try {
        TIniFile(dir.File("a.ini")).WriteInteger("Settings", "Top", 1);
        ADD_FAILURE() << "no error for a loop of links";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.File("a.ini"));
    }
}

}  // namespace

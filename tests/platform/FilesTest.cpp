#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Exceptions.h"
#include "Files.h"
#include "TestSupport.h"

TEST(Files, WriteFileAtomicReplacesWholeAndKeepsMode) {
    TempDir dir;
    const std::string path = dir.File("slide.jpg");
    WriteFileAtomic(path, "first");
    ::chmod(path.c_str(), 0600);
    WriteFileAtomic(path, std::string("a\0b", 3));
    EXPECT_EQ(dir.Read("slide.jpg"), std::string("a\0b", 3));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, FailedWriteLeavesOldFileAndNamesThePath) {
    if (::geteuid() == 0) {
        // root ignores folder permissions: use a folder that does not exist instead.
        const std::string path = "/nonexistent-kelvane-dir/x.jpg";
        try {
            WriteFileAtomic(path, "x");
            FAIL();
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "Cannot create file " + path);
        }
        return;
    }
    TempDir dir;
    dir.Write("x.jpg", "old");
    ::chmod(dir.Path().c_str(), 0500);
    EXPECT_THROW(WriteFileAtomic(dir.File("x.jpg"), "new"), EFCreateError);
    ::chmod(dir.Path().c_str(), 0700);
    EXPECT_EQ(dir.Read("x.jpg"), "old");
}

TEST(Files, ReadWholeFileAndExistence) {
    TempDir dir;
    dir.Write("a.bin", "abc");
    EXPECT_TRUE(FileExists(dir.File("a.bin")));
    EXPECT_FALSE(FileExists(dir.Path()));  // a folder is no file
    EXPECT_FALSE(FileExists(dir.File("none")));
    EXPECT_EQ(ReadWholeFile(dir.File("a.bin")), "abc");
    try {
        ReadWholeFile(dir.File("none"));
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + dir.File("none"));
    }
}

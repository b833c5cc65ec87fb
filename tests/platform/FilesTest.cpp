#include <gtest/gtest.h>

#include <QDir>
#include <thread>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "Exceptions.h"
#include "Files.h"
#include "TestSupport.h"

namespace {

// Called with the path of each descriptor synced while set.
std::function<void(const std::string&)>& SyncWatcher() {
    static std::function<void(const std::string&)> watcher;
    return watcher;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// Every fsync of this test program comes here first (the program's own
// definition wins over the C library's), so a test sees what was synced
// and when; the real call follows.
extern "C" int fsync(int fd) {
    if (SyncWatcher()) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        SyncWatcher()(n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string());
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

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

TEST(Files, TwoThreadsWriteFilesInOneFolderAtOnce) {
    // The window's thread publishes while the deck worker writes pages:
    // temporary names made at the same time must neither race (a
    // ThreadSanitizer build checks that) nor collide.
    TempDir dir;
    constexpr int kWrites = 200;
    auto writer = [&](const std::string& name) {
        for (int i = 0; i < kWrites; ++i) WriteFileAtomic(dir.File(name), name + std::to_string(i));
    };
    std::thread other(writer, "page.jpg");
    writer("slide.jpg");
    other.join();
    EXPECT_EQ(ReadWholeFile(dir.File("slide.jpg")), "slide.jpg" + std::to_string(kWrites - 1));
    EXPECT_EQ(ReadWholeFile(dir.File("page.jpg")), "page.jpg" + std::to_string(kWrites - 1));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files | QDir::Hidden).size(), 2);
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

TEST(Files, DurableWriteSyncsTheNewFileBeforeTheRenameAndTheFolderAfter) {
    TempDir dir;
    const std::string folder = RealPath(dir.Path());
    dir.Write("a.ini", "old");
    struct Sync {
        std::string path;
        std::string contentThen;  // of a.ini when the sync came
    };
    std::vector<Sync> syncs;
    SyncWatcher() = [&](const std::string& path) { syncs.push_back({path, dir.Read("a.ini")}); };
    WriteFileDurable(dir.File("a.ini"), "new");
    SyncWatcher() = nullptr;
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0].path.rfind(folder + "/.a.ini.", 0), 0u) << syncs[0].path;  // the temporary file
    EXPECT_EQ(syncs[0].contentThen, "old");
    EXPECT_EQ(syncs[1].path, folder);
    EXPECT_EQ(syncs[1].contentThen, "new");
    EXPECT_EQ(dir.Read("a.ini"), "new");
}

TEST(Files, PublishedFilesAreReplacedWithoutSync) {
    TempDir dir;
    int syncs = 0;
    SyncWatcher() = [&](const std::string&) { ++syncs; };
    WriteFileAtomic(dir.File("slide.jpg"), "first");
    WriteFileAtomic(dir.File("slide.jpg"), "second");
    SyncWatcher() = nullptr;
    EXPECT_EQ(syncs, 0);
    EXPECT_EQ(dir.Read("slide.jpg"), "second");
}

TEST(Files, NewFileModeFollowsTheUmaskWhichStaysAsItWas) {
    struct Case {
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0644}};
    const mode_t original = ::umask(022);
    for (const Case& c : cases) {
        TempDir dir;
        ::umask(c.umask);
        WriteFileDurable(dir.File("a.ini"), "x");
        WriteFileAtomic(dir.File("slide.jpg"), "x");
        EXPECT_EQ(::umask(c.umask), c.umask);
        EXPECT_EQ(ModeOf(dir.File("a.ini")), c.expected) << std::oct << c.umask;
        EXPECT_EQ(ModeOf(dir.File("slide.jpg")), c.expected) << std::oct << c.umask;
    }
    // An existing file keeps its mode whole, bits the umask would clear included.
    TempDir dir;
    dir.Write("a.ini", "old");
    ASSERT_EQ(::chmod(dir.File("a.ini").c_str(), 0664), 0);
    ::umask(077);
    WriteFileDurable(dir.File("a.ini"), "new");
    EXPECT_EQ(ModeOf(dir.File("a.ini")), 0664u);
    ::umask(original);
}

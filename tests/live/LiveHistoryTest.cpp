// The talk's history of versions: order, repeats, the memory budget and its
// files, renditions kept beside their version, and a new talk.
#include <gtest/gtest.h>

#include <filesystem>

#include "LiveHistory.h"
#include "LiveProtocol.h"
#include "TestSupport.h"

namespace {

// The version name follows from the content, so the same fill gives the same version and another
// fill a new one. A size of 1000 bytes keeps the budget sums below easy to follow.
std::string Picture(char fill, size_t size = 1000) { return std::string(size, fill); }

size_t FilesIn(const std::string& folder) {
    // A history that has written nothing may have no folder yet, which counts as no files.
    if (folder.empty() || !std::filesystem::exists(folder)) return 0;
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(LiveHistoryTest, EveryShowingIsListedInOrderAndRepeatsAreListedAgain) {
    TempDir spill;
    LiveHistory history(kHistoryMemoryBudget, spill.Path());
    EXPECT_EQ(history.Current(), "");
    struct Row {
        char picture;
        bool changes;  // a new showing, or the picture already on show
    };
    // A showing counts when it differs from the picture on show, not from all earlier ones. A A B
    // A C C B is therefore listed as A B A C B, while the list of first showings is A B C.
    const Row rows[] = {{'A', true}, {'A', false}, {'B', true}, {'A', true}, {'C', true}, {'C', false}, {'B', true}};
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        const uint64_t before = history.Generation();
        const std::string name = history.Publish(Picture(row.picture));
        EXPECT_EQ(!name.empty(), row.changes) << row.picture;
        // The generation must move exactly when the list does, so a caller can compare it to learn
        // whether anything changed.
        EXPECT_EQ(history.Generation() != before, row.changes) << row.picture;
        if (row.changes) {
            EXPECT_EQ(name, VersionOf(Picture(row.picture)));
            expected.push_back(name);
        }
    }
    EXPECT_EQ(history.Shown(), expected);
    EXPECT_EQ(history.Current(), VersionOf(Picture('B')));
    const std::vector<std::string> first = {VersionOf(Picture('A')), VersionOf(Picture('B')),
                                            VersionOf(Picture('C'))};
    EXPECT_EQ(history.FirstShown(), first);
    // Every version of the talk is still served, however many steps ago.
    for (const char c : {'A', 'B', 'C'}) {
        ASSERT_NE(history.Find(VersionOf(Picture(c))), nullptr) << c;
        EXPECT_EQ(*history.Find(VersionOf(Picture(c))), Picture(c));
    }
    EXPECT_EQ(history.Find("0123456789abcdef"), nullptr);
    // Five showings, but three different pictures of 1000 bytes: a repeat is listed again without
    // being stored again.
    EXPECT_EQ(history.HeldBytes(), 3000u);
    EXPECT_EQ(FilesIn(history.SpillFolder()), 0u) << "nothing written within the budget";
}

TEST(LiveHistoryTest, PicturesBeyondTheBudgetGoToFilesAndComeBack) {
    TempDir spill;
    std::string folder;
    {
        // The third picture would make 3000 bytes, so A goes to a file, and the fourth sends B
        // after it. C and D stay, 2000 bytes in all.
        LiveHistory history(2500, spill.Path());  // room for two pictures of 1000 bytes
        for (const char c : {'A', 'B', 'C', 'D'}) history.Publish(Picture(c));
        EXPECT_LE(history.HeldBytes(), 2500u);
        folder = history.SpillFolder();
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(folder.starts_with(spill.Path())) << folder;
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << "the pictures of a talk are the presenter's alone";
        EXPECT_EQ(FilesIn(folder), 2u) << "the two least recently used: A and B";

        // Read back whole, in any order; the budget still holds.
        for (const char c : {'A', 'D', 'B', 'C', 'A'}) {
            const LiveHistory::Bytes bytes = history.Find(VersionOf(Picture(c)));
            ASSERT_NE(bytes, nullptr) << c;
            EXPECT_EQ(*bytes, Picture(c)) << c;
            // Checked after every read, because bringing a picture back from its file must not
            // push the memory over the budget.
            EXPECT_LE(history.HeldBytes(), 2500u) << c;
        }
        // The picture on show stays in memory whatever the budget.
        LiveHistory tiny(10, spill.Path());
        tiny.Publish(Picture('E'));
        EXPECT_EQ(tiny.HeldBytes(), 1000u);
        // Even one picture exceeds a budget of 10 bytes. F becomes the picture on show and stays
        // in memory, while E loses that place and moves to a file, so the total is again 1000.
        tiny.Publish(Picture('F'));
        EXPECT_EQ(tiny.HeldBytes(), 1000u);
        EXPECT_EQ(*tiny.Find(VersionOf(Picture('E'))), Picture('E'));
    }
    // The block above ends the history while the surrounding temporary folder still exists, so it
    // must be the history that removed its own folder.
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the files go with the history";
}

TEST(LiveHistoryTest, ANewTalkKeepsOnlyTheCurrentPictureAndItsRenditions) {
    TempDir spill;
    LiveHistory history(2500, spill.Path());
    for (const char c : {'A', 'B', 'C', 'D'}) history.Publish(Picture(c));
    const std::string a = VersionOf(Picture('A')), d = VersionOf(Picture('D'));
    // A is no longer in memory at this point, but it is still a version of the talk, so its
    // rendition is accepted.
    history.Keep(a, RenditionName(a, 800), "small A");
    history.Keep(d, RenditionName(d, 800), "small D");
    // A rendition is kept only beside a version the history knows; this one is dropped without an
    // error, as the lookup below shows.
    history.Keep("0123456789abcdef", "0123456789abcdef-800", "of no version");
    EXPECT_EQ(*history.Find(RenditionName(a, 800)), "small A");
    EXPECT_EQ(history.Find("0123456789abcdef-800"), nullptr);
    const uint64_t before = history.Generation();

    history.NewTalk();
    EXPECT_NE(history.Generation(), before);
    EXPECT_EQ(history.Shown(), std::vector<std::string>{d});
    EXPECT_EQ(history.Current(), d);
    EXPECT_EQ(history.Find(a), nullptr);
    EXPECT_EQ(history.Find(RenditionName(a, 800)), nullptr);
    EXPECT_EQ(*history.Find(RenditionName(d, 800)), "small D");
    EXPECT_EQ(FilesIn(history.SpillFolder()), 0u) << "the old talk's files are removed";
    // The 1000 bytes of D and the 7 characters of "small D"; nothing of the old talk is still
    // counted.
    EXPECT_EQ(history.HeldBytes(), 1000u + 7u);

    // The old talk's pictures count as new when shown again.
    EXPECT_EQ(history.Publish(Picture('A')), a);
    EXPECT_EQ(history.Shown(), (std::vector<std::string>{d, a}));

    LiveHistory empty(kHistoryMemoryBudget, spill.Path());
    // With nothing on show, the list must stay empty rather than gain an entry with an empty name.
    empty.NewTalk();
    EXPECT_TRUE(empty.Shown().empty());
}

TEST(LiveHistoryTest, AFolderThatCannotBeWrittenKeepsPicturesInMemoryUntilItCan) {
    // No folder can be created under /proc, so every attempt to write a picture out fails.
    LiveHistory history(1500, "/proc/no-such-folder");
    for (const char c : {'A', 'B', 'C'}) history.Publish(Picture(c));
    // Twice the budget of 1500: when a picture cannot be written, it is better to exceed the
    // budget than to lose it.
    EXPECT_EQ(history.HeldBytes(), 3000u);
    for (const char c : {'A', 'B', 'C'}) EXPECT_EQ(*history.Find(VersionOf(Picture(c))), Picture(c));

    // A folder that appears later (a runtime folder made late, a disk with
    // room again) takes the pictures beyond the budget from then on.
    TempDir parent;
    const std::string late = parent.File("late");
    // At this point the path leads nowhere; the directory is made further down, after four
    // pictures have gone over the budget.
    LiveHistory waiting(2500, late);
    std::string c = "a";
    for (int i = 0; i < 4; ++i, ++c[0]) waiting.Publish(Picture(c[0]));
    EXPECT_GT(waiting.HeldBytes(), 2500u);
    std::filesystem::create_directory(late);
    // Together with the first four this makes 44 different fills. From 'a', which is 97, they run
    // past 127, where a signed char turns negative, but the bytes stay distinct, so each publish
    // is a new picture and another occasion to use the folder.
    for (int i = 0; i < 40; ++i, ++c[0]) waiting.Publish(Picture(c[0]));
    EXPECT_LE(waiting.HeldBytes(), 2500u);
    EXPECT_TRUE(waiting.SpillFolder().starts_with(late)) << waiting.SpillFolder();
    // The very first picture, published while the folder did not exist, must still be found whole
    // after all the others.
    EXPECT_EQ(*waiting.Find(VersionOf(Picture('a'))), Picture('a'));
}

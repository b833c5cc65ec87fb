// The live pictures made ahead of a step: the same bytes and version as the
// ordinary publish makes, never a picture of a file that changed since.
#include <QThread>

#include "LiveAhead.h"
#include "LiveHub.h"
#include "LiveProtocol.h"
#include "LiveRendition.h"
#include "PresenterFixture.h"

namespace {

std::optional<LivePicture> WaitFor(LiveAhead& ahead, const std::string& file, PictureSize box) {
    std::optional<LivePicture> picture;
    PumpUntil([&] { return (picture = ahead.Take(file, box)).has_value(); });
    return picture;
}

TEST(LiveAhead, MakesTheRenditionOfTheWantedFilesOnly) {
    TempDir dir;
    const std::string one = dir.File("Slide1.jpg"), two = dir.File("Slide2.jpg");
    MakeSlide(one, Qt::red, 640, 480);
    MakeSlide(two, Qt::blue, 640, 480);
    const PictureSize box{320, 240};
    LiveAhead ahead;
    ahead.Prepare({one}, box);
    const auto picture = WaitFor(ahead, one, box);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->jpeg, RenditionOfJpegFile(one, box));
    EXPECT_EQ(picture->version, VersionOf(picture->jpeg));
    EXPECT_FALSE(ahead.Take(two, box));                    // never asked for
    EXPECT_FALSE(ahead.Take(one, PictureSize{160, 120}));  // another size

    // Rewritten since: made again, never the old picture.
    QThread::msleep(20);
    MakeSlide(one, Qt::green, 640, 480);
    EXPECT_FALSE(ahead.Take(one, box));
    ahead.Prepare({two}, box);
    ASSERT_TRUE(WaitFor(ahead, two, box));
    EXPECT_FALSE(ahead.Take(one, box));  // no longer wanted
    ahead.Prepare({dir.File("Slide9.jpg")}, box);  // missing: nothing, no error
    EXPECT_FALSE(ahead.Take(dir.File("Slide9.jpg"), box));
}

TEST_F(PresenterTest, AStepTellsViewersOfThePictureMadeAhead) {
    WriteSettings("Port=0\n");
    Open();
    TempDir series;
    for (int n = 1; n <= 3; ++n) MakeSlide(series.File("Slide" + std::to_string(n) + ".jpg"), SlideColor(n), 640, 480);
    form->OpenSeries(series.File("Slide1.jpg"));
    // Given time to make slide 2's picture, the step publishes that one;
    // without it (the jump to 3 below right after), the ordinary publish.
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    form->NextBtnClick(form->NextBtn);
    const std::string expected2 = VersionOf(RenditionOfJpegFile(series.File("Slide2.jpg"), form->LiveBox()));
    EXPECT_EQ(form->Live->History().Current(), expected2);
    form->Talk.GoTo(3);
    EXPECT_EQ(form->Live->History().Current(), VersionOf(RenditionOfJpegFile(series.File("Slide3.jpg"), form->LiveBox())));
    form->PriorBtnClick(form->PriorBtn);
    EXPECT_EQ(form->Live->History().Current(), expected2);
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), SlideColor(2)));
}

}  // namespace

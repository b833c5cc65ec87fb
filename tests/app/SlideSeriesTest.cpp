#include <gtest/gtest.h>

#include "SlideSeries.h"

TEST(SlideSeries, SplitsAtMostTwoTrailingDigits) {
    struct Case { const char* path; const char* base; const char* number; const char* ext; } cases[] = {
        {"/talk/Slide1.jpg", "/talk/Slide", "1", ".jpg"},
        {"/talk/Slide12.jpg", "/talk/Slide", "12", ".jpg"},
        {"/talk/Slide07.jpg", "/talk/Slide", "07", ".jpg"},
        {"/talk/Pic123.jpg", "/talk/Pic1", "23", ".jpg"},
        {"/talk/Pic105.jpg", "/talk/Pic1", "05", ".jpg"},
        {"/talk/12.jpg", "/talk/", "12", ".jpg"},
        {"/my.talk/Slide3.jpg", "/my.talk/Slide", "3", ".jpg"},
        {"/my.talk/Slide3", "/my.talk/Slide", "3", ""},
        {"/talk/Title.jpg", "/talk/Title", "e", ".jpg"},
        {"/talk/Pres10.JPG", "/talk/Pres", "10", ".JPG"},
        {"7.jpg", "", "7", ".jpg"},
        {".jpg", "", "", ".jpg"},
    };
    for (const auto& c : cases) {
        const SlideName n = SplitSlideName(c.path);
        EXPECT_EQ(n.base, c.base) << c.path;
        EXPECT_EQ(n.numberText, c.number) << c.path;
        EXPECT_EQ(n.ext, c.ext) << c.path;
    }
}

TEST(SlideSeries, FileNamesHaveNoLeadingZerosAndKeepTheExtensionsCase) {
    EXPECT_EQ(SlideFileName("/Talk/Pres", 10, ".JPG"), "/Talk/Pres10.JPG");
    EXPECT_EQ(SlideFileName("/talk/Slide", 8, ".jpg"), "/talk/Slide8.jpg");
}

TEST(SlideSeries, DialogFolderDropsTheFinalSlashExceptAtTheRoot) {
    EXPECT_EQ(DialogFolder("/talk/Slide"), "/talk");
    EXPECT_EQ(DialogFolder("/talk/"), "/talk");
    EXPECT_EQ(DialogFolder("/Slide"), "/");
    EXPECT_EQ(DialogFolder("Slide"), "");
}

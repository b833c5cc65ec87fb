#include <gtest/gtest.h>

#include "PictureSize.h"

TEST(PictureSizeTest, FitInBox) {
    struct Row {
        PictureSize picture, box, expected;
    };
    const Row rows[] = {
        {{4000, 3000}, {1920, 1080}, {1440, 1080}},  // landscape, limited by height
        {{3840, 1080}, {1920, 1080}, {1920, 540}},   // wide, limited by width
        {{1080, 1920}, {1920, 1080}, {608, 1080}},   // portrait phone screen: 607.5 rounds up
        {{1920, 1080}, {1920, 1080}, {1920, 1080}},  // exactly the box
        {{1024, 768}, {1920, 1080}, {1024, 768}},    // smaller: never enlarged
        {{1, 1}, {1920, 1080}, {1, 1}},
        {{100000, 1}, {1920, 1080}, {1920, 1}},      // a sliver keeps one row
        {{1, 100000}, {1920, 1080}, {1, 1080}},
        {{65535, 65535}, {1920, 1080}, {1080, 1080}},
        {{0, 10}, {1920, 1080}, {0, 0}},             // nothing to fit
        {{640, 480}, {0, 0}, {0, 0}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FitInBox(row.picture, row.box), row.expected)
            << row.picture.width << "x" << row.picture.height << " in " << row.box.width << "x" << row.box.height;
}

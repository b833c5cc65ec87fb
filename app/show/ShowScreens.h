#pragma once
// Which screen shows the slides to the room and which the presenter console.
#include <QRect>
#include <string>
#include <vector>

struct ShowScreen {
    std::string name;  // as the system names it, e.g. "HDMI-1"
    QRect geometry;
};

// Indexes into the screens; -1 where that window is not shown.
struct ShowPlacement {
    int projector = -1;
    int console = -1;
    bool operator==(const ShowPlacement&) const = default;
};

// With two or more screens the slides go to the screen named by `wanted`
// (our setting: a screen's name, or its number counted from 1), else to the
// first screen that does not hold the main window, and the console to the
// main window's screen. With one screen only the slides are shown there.
// `swapped` (the presenter's Tab) exchanges the two; on one screen it shows
// the console instead of the slides.
ShowPlacement PlanShowScreens(const std::vector<ShowScreen>& screens, int mainScreen, const std::string& wanted,
                              bool swapped);

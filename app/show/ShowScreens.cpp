#include "ShowScreens.h"

#include <cctype>

namespace {

int NamedScreen(const std::vector<ShowScreen>& screens, const std::string& wanted) {
    if (wanted.empty()) return -1;
    for (size_t i = 0; i < screens.size(); ++i)
        if (screens[i].name == wanted) return int(i);
    // A number counts the screens from 1, in the system's order.
    for (const char c : wanted)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    if (wanted.size() > 3) return -1;
    const int n = std::stoi(wanted);
    return n >= 1 && n <= int(screens.size()) ? n - 1 : -1;
}

}  // namespace

ShowPlacement PlanShowScreens(const std::vector<ShowScreen>& screens, int mainScreen, const std::string& wanted,
                              bool swapped) {
    const int count = int(screens.size());
    if (count == 0) return {};
    if (mainScreen < 0 || mainScreen >= count) mainScreen = 0;
    if (count == 1) return swapped ? ShowPlacement{-1, 0} : ShowPlacement{0, -1};
    int projector = NamedScreen(screens, wanted);
    if (projector < 0) projector = mainScreen == 0 ? 1 : 0;
    const int console = projector != mainScreen ? mainScreen : (projector == 0 ? 1 : 0);
    return swapped ? ShowPlacement{console, projector} : ShowPlacement{projector, console};
}

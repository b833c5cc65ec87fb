// screen-steps: times a presentation program from outside, as the room sees
// it. Keys go in through the XTEST extension (what `xdotool key` does,
// without starting a process per key); the X server's pixel in the screen's
// middle is read back with GetImage until it shows the page the key asks for
// (make-show-deck's colour pages, PageColours.h). Works the same for any
// program on the display.
//
//   screen-steps page                       print the page in the middle (0: none)
//   screen-steps wait PAGE TIMEOUT_MS       wait until PAGE is in the middle
//   screen-steps key KEYSYM...              press and release keys (X keysym names)
//   screen-steps keys                       one key per line read from stdin, each
//                                           pressed at once; prints the steady clock
//                                           (CLOCK_MONOTONIC) in ns just before it
//   screen-steps steps COUNT PAUSE_MS       COUNT times Right, PAUSE_MS after each
//   screen-steps jumps COUNT PAUSE_MS LAST [PREFIX_KEYSYM]
//                                           COUNT jumps to random pages of 1..LAST
//                                           (not the page on show or a neighbour):
//                                           PREFIX (if given), digits, Return
//   screen-steps pointer COUNT PAUSE_MS     two monitors side by side, the console on the
//                                           left, the projector on the right, the console in
//                                           pointer mode: COUNT mouse moves (XTEST) to random
//                                           places of the console's current slide, each timed
//                                           until the pointer's dot is at that place of the
//                                           projector's slide on its pixels
//
// steps, jumps and pointer print "result NAME n N p50 X ms p95 Y ms max Z ms".
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ScreenPixel.h"

namespace {

using Clock = ScreenPixel::Clock;

const std::map<std::string, xcb_keysym_t> kKeysyms = {
    {"Right", 0xff53}, {"Left", 0xff51}, {"Return", 0xff0d}, {"F5", 0xffc2},  {"Escape", 0xff1b},
    {"Home", 0xff50},  {"End", 0xff57},  {"g", 0x67},         {"space", 0x20},
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "screen-steps: %s\n", what);
    std::exit(1);
}

// Fake key presses through XTEST, on the pixel reader's connection.
class Keyboard {
public:
    explicit Keyboard(xcb_connection_t* conn) : conn_(conn) {
        xcb_test_get_version_reply_t* version =
            xcb_test_get_version_reply(conn_, xcb_test_get_version(conn_, 2, 1), nullptr);
        if (!version) Fail("the X server has no XTEST extension");
        free(version);
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
        if (!map) Fail("no keyboard map");
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int per = map->keysyms_per_keycode;
        // The lowest keycode that types the keysym without modifiers.
        for (int i = count - 1; i >= 0; --i)
            if (per > 0 && syms[i * per] != 0)
                keycodes_[syms[i * per]] = static_cast<xcb_keycode_t>(setup->min_keycode + i);
        free(map);
    }

    void Key(xcb_keysym_t keysym) {
        const auto found = keycodes_.find(keysym);
        if (found == keycodes_.end()) Fail("a key that the keyboard map lacks");
        xcb_test_fake_input(conn_, XCB_KEY_PRESS, found->second, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_KEY_RELEASE, found->second, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn_);
    }

    // The mouse to (x, y) of the root window, as a hand moves it.
    void MoveMouse(xcb_window_t root, int x, int y) {
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(x),
                            static_cast<int16_t>(y), 0);
        xcb_flush(conn_);
    }

private:
    xcb_connection_t* conn_;
    std::map<xcb_keysym_t, xcb_keycode_t> keycodes_;
};


double Pick(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void PrintResult(const char* name, const std::vector<double>& ms) {
    std::printf("result %s n %zu p50 %.1f ms p95 %.1f ms max %.1f ms\n", name, ms.size(), Pick(ms, 0.5),
                Pick(ms, 0.95), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

// A pixel of the pointer's dot (Ink.h's kPointerLook, 255 40 40): redder
// than any page of the deck (their channels end at 204).
bool IsDot(Rgb c) { return c.r > 235 && c.g < 90 && c.b < 90; }

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the console shows `page`: the bounding box of its colour in the
// left monitor's left three fifths (the next slide is in the column beside).
Box ConsoleSlide(ScreenPixel& display, int page) {
    const int width = display.Width() / 2 * 3 / 5, height = display.Height();
    const std::vector<Rgb> pixels = display.Pixels(0, 0, width, height);
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            if (i >= pixels.size() || PageOfColour(pixels[i]) != page) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

int PointerMoves(ScreenPixel& display, Keyboard& keyboard, int count, std::chrono::milliseconds pause) {
    const int half = display.Width() / 2;
    // The projector's slide fills its monitor (the deck is 16:9, like it).
    const int page = PageOfColour(display.Pixel(half + half / 2, display.Height() / 2));
    if (page == 0) Fail("no page of the deck in the middle of the projector");
    const Box console = ConsoleSlide(display, page);
    if (console.width < 100) Fail("the console's current slide was not found on the left monitor");
    std::printf("console slide %dx%d at %d,%d; projector slide %dx%d at %d,0\n", console.width, console.height,
                console.x, console.y, half, display.Height(), half);
    std::mt19937 random(20261218);
    std::uniform_real_distribution<double> pick(0.1, 0.9);
    std::vector<double> times;
    double lastX = -1, lastY = -1;
    for (int i = 0; i < count; ++i) {
        // Far enough from the last place that the old dot is not mistaken for the new.
        double fx = pick(random), fy = pick(random);
        while (std::abs(fx - lastX) < 0.1 && std::abs(fy - lastY) < 0.1) fx = pick(random), fy = pick(random);
        lastX = fx;
        lastY = fy;
        const int px = half + static_cast<int>(fx * half), py = static_cast<int>(fy * display.Height());
        const Clock::time_point start = Clock::now();
        keyboard.MoveMouse(display.Root(), console.x + static_cast<int>(fx * console.width),
                           console.y + static_cast<int>(fy * console.height));
        double ms = -1;
        for (;;) {
            if (IsDot(display.Pixel(px, py))) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
            if (Clock::now() - start > std::chrono::seconds(5)) break;
            std::this_thread::sleep_for(ScreenPixel::kPollInterval);
        }
        if (ms < 0) {
            std::fprintf(stderr, "screen-steps: no dot at %d,%d within 5 s\n", px, py);
            break;
        }
        times.push_back(ms);
        std::this_thread::sleep_for(pause);
    }
    PrintResult("pointer", times);
    return times.size() == static_cast<size_t>(count) ? 0 : 1;
}

xcb_keysym_t KeysymOf(const std::string& name) {
    const auto found = kKeysyms.find(name);
    if (found != kKeysyms.end()) return found->second;
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) return static_cast<xcb_keysym_t>(name[0]);
    Fail("an unknown key name");
}

int Usage() {
    std::fprintf(stderr,
                 "usage: screen-steps page | wait PAGE TIMEOUT_MS | key KEYSYM... | steps COUNT PAUSE_MS |\n"
                 "       jumps COUNT PAUSE_MS LAST [PREFIX_KEYSYM] | pointer COUNT PAUSE_MS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    ScreenPixel display;
    Keyboard keyboard(display.Connection());
    if (command == "page" && argc == 2) {
        std::printf("%d\n", display.PageInMiddle());
        return 0;
    }
    if (command == "wait" && argc == 4) {
        return display.WaitFor(std::atoi(argv[2]), Clock::now(), std::atoi(argv[3])) < 0 ? 1 : 0;
    }
    if (command == "keys") {
        // For a harness in another process that stamps what follows a key
        // with the same clock (Node's process.hrtime).
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            std::string name(line);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
            if (name.empty()) continue;
            const xcb_keysym_t keysym = KeysymOf(name);
            const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            keyboard.Key(keysym);
            std::printf("%lld\n", static_cast<long long>(at.count()));
            std::fflush(stdout);
        }
        return 0;
    }
    if (command == "key" && argc >= 3) {
        for (int i = 2; i < argc; ++i) keyboard.Key(KeysymOf(argv[i]));
        return 0;
    }
    if (command == "steps" && argc == 4) {
        const int count = std::atoi(argv[2]);
        const auto pause = std::chrono::milliseconds(std::atoi(argv[3]));
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            const int from = display.PageInMiddle();
            if (from == 0) Fail("no page of the deck in the middle of the screen");
            const Clock::time_point start = Clock::now();
            keyboard.Key(kKeysyms.at("Right"));
            const double ms = display.WaitFor(from + 1, start, 10000);
            if (ms < 0) {
                std::fprintf(stderr, "screen-steps: page %d did not follow page %d within 10 s\n", from + 1, from);
                break;
            }
            times.push_back(ms);
            std::this_thread::sleep_for(pause);
        }
        PrintResult("step", times);
        return times.size() == static_cast<size_t>(count) ? 0 : 1;
    }
    if (command == "jumps" && (argc == 5 || argc == 6)) {
        const int count = std::atoi(argv[2]);
        const auto pause = std::chrono::milliseconds(std::atoi(argv[3]));
        const int last = std::atoi(argv[4]);
        const bool prefixed = argc == 6;
        const xcb_keysym_t prefix = prefixed ? KeysymOf(argv[5]) : 0;
        std::mt19937 random(20241216);
        std::uniform_int_distribution<int> pick(1, last);
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            const int from = display.PageInMiddle();
            int to = pick(random);
            while (std::abs(to - from) <= 1) to = pick(random);
            const Clock::time_point start = Clock::now();
            if (prefixed) keyboard.Key(prefix);
            for (const char digit : std::to_string(to)) keyboard.Key(static_cast<xcb_keysym_t>(digit));
            keyboard.Key(kKeysyms.at("Return"));
            const double ms = display.WaitFor(to, start, 10000);
            if (ms < 0) {
                std::fprintf(stderr, "screen-steps: the jump from page %d to %d did not show within 10 s\n", from, to);
                break;
            }
            times.push_back(ms);
            std::this_thread::sleep_for(pause);
        }
        PrintResult("jump", times);
        return times.size() == static_cast<size_t>(count) ? 0 : 1;
    }
    if (command == "pointer" && argc == 4)
        return PointerMoves(display, keyboard, std::atoi(argv[2]), std::chrono::milliseconds(std::atoi(argv[3])));
    return Usage();
} catch (const std::exception& e) {
    std::fprintf(stderr, "screen-steps: %s\n", e.what());
    return 1;
}

#pragma once
// The X server's pixel in the middle of the screen, read on a connection of
// its own (GetImage of the root window), as another program on the display
// sees it; and keys sent through the XTEST extension, as a keyboard types
// them. Header-only: the outside timer and the presenter's own timer share it.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>
#include <algorithm>

#include "PageColours.h"

class ScreenPixel {
public:
    using Clock = std::chrono::steady_clock;

    // The pixel is read again this long after a miss: often enough for
    // half-millisecond resolution, seldom enough to leave the cores to the
    // program being timed.
    static constexpr auto kPollInterval = std::chrono::microseconds(500);

    ScreenPixel() {
        int screenNumber = 0;
        conn_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(conn_)) throw std::runtime_error("cannot open the X display");
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
        screen_ = it.data;
        if (xcb_get_setup(conn_)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            throw std::runtime_error("the X server sends most significant bytes first");
    }
    ~ScreenPixel() { xcb_disconnect(conn_); }
    ScreenPixel(const ScreenPixel&) = delete;
    ScreenPixel& operator=(const ScreenPixel&) = delete;

    xcb_connection_t* Connection() const { return conn_; }

    // The page in the middle of the screen (0: none of the deck's pages).
    int PageInMiddle() {
        const int16_t x = static_cast<int16_t>(screen_->width_in_pixels / 2);
        const int16_t y = static_cast<int16_t>(screen_->height_in_pixels / 2);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, x, y, 1, 1, ~0u), nullptr);
        if (!reply) throw std::runtime_error("GetImage failed");
        const uint8_t* p = xcb_get_image_data(reply);
        // Depth 24 in 32 bits a pixel, least significant byte first: B, G, R.
        const int page = xcb_get_image_data_length(reply) >= 3 ? PageOfColour({p[2], p[1], p[0]}) : 0;
        free(reply);
        return page;
    }

    int Width() const { return screen_->width_in_pixels; }
    int Height() const { return screen_->height_in_pixels; }
    xcb_window_t Root() const { return screen_->root; }

    // The pixels of a part of the screen, row by row.
    std::vector<Rgb> Pixels(int x, int y, int width, int height) {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            conn_,
            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
            nullptr);
        if (!reply) throw std::runtime_error("GetImage failed");
        const uint8_t* p = xcb_get_image_data(reply);
        const size_t count = std::min<size_t>(size_t(width) * height, xcb_get_image_data_length(reply) / 4);
        std::vector<Rgb> pixels(count);
        for (size_t i = 0; i < count; ++i) pixels[i] = {p[4 * i + 2], p[4 * i + 1], p[4 * i]};
        free(reply);
        return pixels;
    }
    Rgb Pixel(int x, int y) {
        const std::vector<Rgb> one = Pixels(x, y, 1, 1);
        if (one.empty()) throw std::runtime_error("GetImage gave no pixel");
        return one[0];
    }

    // Waits until `page` is in the middle; milliseconds since `start`, or -1
    // after `timeoutMs`.
    double WaitFor(int page, Clock::time_point start, int timeoutMs) {
        for (;;) {
            if (PageInMiddle() == page) return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) return -1;
            std::this_thread::sleep_for(kPollInterval);
        }
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

/* Preloaded into xdg-desktop-portal-wlr 0.7 (Debian 12) by wayland-session.sh.
 * Without a GPU, wlroots offers screen copies only in shared memory, and that
 * portal version refuses to start a screen cast unless a DMA-BUF format is
 * offered too (later versions dropped the check). This repeats each
 * shared-memory offer of a screencopy frame as a DMA-BUF offer; with no
 * DMA-BUF modifiers the portal still hands out shared-memory frames. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct wl_proxy;
typedef void (*handler)(void);
const char *wl_proxy_get_class(struct wl_proxy *proxy);

/* zwlr_screencopy_frame_v1's events: 0 is "buffer", 5 "linux_dmabuf". */
enum { kEvents = 7, kBuffer = 0, kLinuxDmabuf = 5 };
static handler original[kEvents], wrapped[kEvents];

/* Only the portal itself: programs it starts get no shim. */
__attribute__((constructor)) static void forget_preload(void) { unsetenv("LD_PRELOAD"); }

static uint32_t drm_format(uint32_t shm_format) {
    if (shm_format == 0) return 0x34325241; /* ARGB8888 */
    if (shm_format == 1) return 0x34325258; /* XRGB8888 */
    return shm_format;                      /* the other codes are equal */
}

static void on_buffer(void *data, void *frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
    ((void (*)(void *, void *, uint32_t, uint32_t, uint32_t, uint32_t))original[kBuffer])(data, frame, format, width,
                                                                                         height, stride);
    if (original[kLinuxDmabuf])
        ((void (*)(void *, void *, uint32_t, uint32_t, uint32_t))original[kLinuxDmabuf])(data, frame,
                                                                                       drm_format(format), width,
                                                                                       height);
}

int wl_proxy_add_listener(struct wl_proxy *proxy, handler *implementation, void *data) {
    int (*real)(struct wl_proxy *, handler *, void *) =
        (int (*)(struct wl_proxy *, handler *, void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (!strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1")) {
        memcpy(original, implementation, sizeof original);
        memcpy(wrapped, implementation, sizeof wrapped);
        wrapped[kBuffer] = (handler)on_buffer;
        implementation = wrapped;
    }
    return real(proxy, implementation, data);
}

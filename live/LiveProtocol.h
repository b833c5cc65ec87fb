#pragma once
// The live viewer's wire texts and small decisions, as pure functions: the
// addresses it answers, the event stream's framing, the response headers
// and the size of the viewer rendition.
#include <cstddef>
#include <string>

#include <string_view>
#include <vector>

#include "PictureSize.h"

// What a request path under /live asks for.
enum class LiveTarget { None, Page, Script, Style, Events, Current, History, Handout, Picture, Text, Ink };

struct LiveRequest {
    LiveTarget target = LiveTarget::None;
    std::string version;  // for Picture and Text: the version named in the address
    int width = 0;        // for Picture: a smaller rendition's width; 0: the version itself
};

// The widths of the smaller renditions offered beside each version, so a
// phone fetches what its screen can show.
inline constexpr int kRenditionWidths[] = {800, 1280};

// Recognises the live viewer's addresses: "/", "/live" and "/live/" (the
// page), "/live/live.js", "/live/live.css", "/live/events" (the event
// stream), "/live/current" (the current version, for polling),
// "/live/history" (every version shown), "/live/handout.pdf" (the slides
// so far), "/live/v/<version>.jpg" (one version of the picture) and
// "/live/v/<version>-<width>.jpg" (a smaller rendition of it, for the
// widths above) and "/live/v/<version>.json" (the text on it). The path is the raw request path; anything else, escaped
// variants included, is None.
LiveRequest ParseLivePath(std::string_view path);

// True for "/live", "/live/" and every path below "/live/".
bool IsLivePath(std::string_view path);

// A picture version's name: its content's hash, so an address always names
// the same bytes, across runs and restarts too (safe to cache for ever).
std::string VersionOf(std::string_view jpeg);

// The address of one version of the picture, or of its rendition `width`
// pixels wide.
std::string PictureAddress(std::string_view version);
std::string RenditionAddress(std::string_view version, int width);
// The name a rendition is kept under: "<version>-<width>".
std::string RenditionName(std::string_view version, int width);
// The address of the text on a version, and the name it is kept under:
// "<version>.json". Like the picture's, the address never changes.
std::string TextAddress(std::string_view version);
std::string TextName(std::string_view version);
// The address of the ink on a version, "/live/ink/<version>", and the name
// it is kept under, "<version>.ink". Its text (see InkText) changes while
// the presenter draws: never cached.
std::string InkAddress(std::string_view version);
std::string InkName(std::string_view version);

// The response header of an event stream.
std::string EventStreamHeader();
// The stream's first field: how soon a browser reconnects after losing it.
std::string RetryField(int retryMs);
// One notice: the version as the event's id and data. An empty version
// ("nothing published yet") is sent as "-".
std::string VersionEvent(std::string_view version);
// The notice that the text on `version` can be read: "event: text".
std::string TextEvent(std::string_view version);
// The presenter's ink and pointer on the version last announced on the
// stream: "event: ink" with a change's text (InkChangeText), "event:
// pointer" with the pointer's (PointerText). A version notice says the
// version has no ink unless "=" and its whole ink follow it at once.
std::string InkEvent(std::string_view changeText);
std::string PointerEvent(std::string_view pointerText);
// A comment line that keeps an idle stream open through proxies and Wi-Fi
// power saving; browsers ignore it.
std::string HeartbeatComment();

// The text of /live/current: {"version":"...","refresh":N}.
std::string CurrentStateJson(std::string_view version, int refreshSeconds);

// What the page may offer the viewer: looking back through the versions
// shown, and the handout.
struct AudienceRights {
    bool lookBack = true;
    bool handout = true;
};

// The text of /live/history: {"shown":[...],"lookBack":B,"handout":B,
// "widths":[...]}: every showing, oldest first, and the widths of the
// renditions offered below `pictureWidth`, the versions' own width.
std::string HistoryJson(const std::vector<std::string>& shown, AudienceRights rights, int pictureWidth);

// "http://ADDRESS:PORT/live", the port left out when it is 80.
std::string LiveViewerAddress(std::string_view address, int port);

#pragma once
// The live viewer's wire texts and small decisions, as pure functions: the
// addresses it answers, the event stream's framing, the response headers
// and the size of the viewer rendition.
#include <cstddef>
#include <string>
#include <string_view>

#include "PictureSize.h"

// What a request path under /live asks for.
enum class LiveTarget { None, Page, Script, Style, Events, Current, Picture };

struct LiveRequest {
    LiveTarget target = LiveTarget::None;
    std::string version;  // for Picture: the version named in the address
};

// Recognises the live viewer's addresses: "/live" and "/live/" (the page),
// "/live/live.js", "/live/live.css", "/live/events" (the event stream),
// "/live/current" (the current version, for polling) and
// "/live/v/<version>.jpg" (one version of the picture). The path is the raw
// request path; anything else, escaped variants included, is None.
LiveRequest ParseLivePath(std::string_view path);

// True for "/live", "/live/" and every path below "/live/".
bool IsLivePath(std::string_view path);

// A picture version's name: its content's hash, so an address always names
// the same bytes, across runs and restarts too (safe to cache for ever).
std::string VersionOf(std::string_view jpeg);

// The address of one version of the picture.
std::string PictureAddress(std::string_view version);

// The response header of an event stream.
std::string EventStreamHeader();
// The stream's first field: how soon a browser reconnects after losing it.
std::string RetryField(int retryMs);
// One notice: the version as the event's id and data. An empty version
// ("nothing published yet") is sent as "-".
std::string VersionEvent(std::string_view version);
// A comment line that keeps an idle stream open through proxies and Wi-Fi
// power saving; browsers ignore it.
std::string HeartbeatComment();

// Response headers for bytes held in memory.
enum class LiveCaching { Immutable, NoCache };
std::string LiveReplyHeader(std::string_view contentType, size_t length, LiveCaching caching);

// The text of /live/current: {"version":"...","refresh":N}.
std::string CurrentStateJson(std::string_view version, int refreshSeconds);

// "http://ADDRESS:PORT/live", the port left out when it is 80.
std::string LiveViewerAddress(std::string_view address, int port);

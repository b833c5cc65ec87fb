#pragma once
// The phone remote's wire texts and decisions, as pure functions: its
// addresses, the pairing secret and how a request proves it, the commands
// a phone sends and whether one still applies, and the state it is shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ink.h"

// What a request path under /remote asks for.
enum class RemoteTarget { None, Page, Script, Style, State, Events, Slide, Command, Ink };

struct RemoteRequest {
    RemoteTarget target = RemoteTarget::None;
    int slide = 0;  // for Slide: the slide's number, from 1
    int width = 0;  // for Slide: one of kRemotePictureWidths
};

// The widths the remote's pictures come in: thumbnails for the grid, and
// the current and next slides.
inline constexpr int kRemotePictureWidths[] = {320, 960};

// Recognises the remote's addresses: "/remote" and "/remote/" (the page),
// "/remote/remote.js", "/remote/remote.css", "/remote/state",
// "/remote/events", "/remote/command", "/remote/ink" (the ink on the slide
// on show, as InkText) and "/remote/slide/<n>/<width>.jpg".
// The path is the raw request path; anything else is None.
RemoteRequest ParseRemotePath(std::string_view path);
// True for "/remote" and every path below "/remote/".
bool IsRemotePath(std::string_view path);

// A new pairing secret: 128 bits from the kernel's random source, as 32
// lower-case hex digits. Raises when the kernel gives none.
std::string NewRemoteSecret();
// Whether two secrets are equal, in a time that depends on their lengths
// only, never on where they first differ.
bool SameSecret(std::string_view a, std::string_view b);
// The token of an "Authorization: Bearer <token>" line among a request's
// header lines (the scheme's name in any case); empty when there is none.
std::string BearerToken(const std::vector<std::string>& headerLines);
// Whether a request's header lines show it came through a proxy (a relay).
bool CameThroughProxy(const std::vector<std::string>& headerLines);

// The pairing address a phone scans: the page, the secret in the fragment
// so it never appears in a request line, a log or a cache.
std::string RemotePairingAddress(std::string_view address, int port, std::string_view secret);

// What a phone asks the talk to do.
enum class RemoteAction {
    Next, Prior, GoTo, Black, White, Unblank, TimerPause, TimerResume, TimerReset,
    // The finger on the phone's slide: the pointer, and ink as it is drawn.
    Point, PointGone, InkBegin, InkMore, InkEnd, InkUndo, InkClear,
};

struct RemoteCommand {
    RemoteAction action = RemoteAction::Next;
    int from = 0;  // the slide the phone showed when it was given; 0: not said
    int to = 0;    // for GoTo
    // For Point ("x", "y"), InkBegin and InkMore ("points": x, y, ...), as
    // fractions of the slide in ten-thousandths; InkBegin's "tool".
    std::vector<InkPoint> points;
    InkTool tool = InkTool::Pen;
};

// Reads a command's JSON body; none for anything else.
std::optional<RemoteCommand> ParseRemoteCommand(std::string_view body);
// Whether a command given on slide `from` still applies on slide `current`:
// slide and blanking commands only when the talk is still where the phone
// saw it, so a double tap during lag or a key pressed meanwhile never makes
// a step twice; timer commands always.
bool CommandApplies(const RemoteCommand& command, int current);
// Whether a command steps or blanks the slides (the timer's do neither):
// none of those while the screen is shared instead of slides.
bool CommandMovesSlides(const RemoteCommand& command);
// Why a phone's slide command did nothing while the screen is shared.
inline constexpr const char* kRemoteCaptureReason = "The screen is shared: there are no slides to step or blank";

// The talk as a phone is shown it.
struct RemoteState {
    int slide = 0;
    int count = 0;
    std::string blank = "none";  // "none", "black" or "white"
    bool timerStarted = false;
    bool timerPaused = false;
    int64_t timerMs = 0;
    std::string notes;
    int series = 0;
    int viewers = 0;
    bool capture = false;  // the screen is shared: no slides, no blanking
};
std::string RemoteStateJson(const RemoteState& state);
// The answer to a command: whether it was applied, why not when there is a
// reason to tell, and the talk as it now is.
std::string RemoteCommandReply(bool applied, const std::string& reason, const RemoteState& state);
// The event on a phone's stream that the ink on slide `slide` changed: the
// phone reads the slide's whole ink again (/remote/ink) when it shows it.
std::string RemoteInkEvent(int slide);

// The reply to every request without the right secret, whatever was wrong.
std::string UnauthorizedResponse();
// The reply to a request that came through a relay.
std::string ForbiddenResponse();
// The reply to a body that is not a command, or too large to be one.
std::string BadRequestResponse();

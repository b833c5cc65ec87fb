/*
 * Turns the text of a phone's request into checked values, and the talk's state into the text sent
 * back, keeping nothing between calls. A path becomes a target, header lines yield the signs of a
 * proxy and the token, and SameSecret compares that token with the secret. A JSON body becomes a
 * RemoteCommand or nothing, so CommandApplies and CommandMovesSlides judge only commands whose
 * fields were already checked. The refusals are whole HTTP responses, while the state and the
 * command replies are bare JSON that still needs a header.
 */
#include "RemoteProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <charconv>
#include <algorithm>
#include <sys/random.h>

#include "Ascii.h"
#include "Exceptions.h"

namespace {

constexpr std::string_view kPrefix = "/remote/";
constexpr std::string_view kSlidePrefix = "/remote/slide/";

// Takes 1 to 99999 without a leading zero, so "7" has one spelling and "07" or "0" is refused.
// Five digits cannot overflow an int. The digit test comes first because from_chars would accept a
// minus sign.
bool ParseNumber(std::string_view text, int& value) {
    if (text.empty() || text.size() > 5 || text[0] == '0') return false;
    if (text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A carriage return is dropped only at the end, where a header's line break leaves one; at the
// front it stays part of the text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The value of a header line named `name` (in any case); none otherwise.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
    // Splits at the first colon, so a value may hold more of them. The result is a view into
    // `line` and must not outlive it.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !AsciiSameNoCase(Trim(line.substr(0, colon)), name)) return std::nullopt;
    return Trim(line.substr(colon + 1));
}

// `extra` must be whole header lines, each with its own line end, because the blank line that
// closes the headers follows it directly.
std::string JsonResponse(std::string_view status, std::string_view body, std::string_view extra = {}) {
    return "HTTP/1.0 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n" + std::string(extra) + "\r\n" +
           std::string(body);
}

}  // namespace

RemoteRequest ParseRemotePath(std::string_view path) {
    if (path == "/remote" || path == "/remote/") return {RemoteTarget::Page};
    if (path == "/remote/remote.js") return {RemoteTarget::Script};
    if (path == "/remote/remote.css") return {RemoteTarget::Style};
    if (path == "/remote/state") return {RemoteTarget::State};
    if (path == "/remote/events") return {RemoteTarget::Events};
    if (path == "/remote/command") return {RemoteTarget::Command};
    if (path == "/remote/ink") return {RemoteTarget::Ink};
    if (path.starts_with(kSlidePrefix) && path.ends_with(".jpg")) {
        // The prefix ends in a slash and the suffix starts with a dot, so they cannot overlap and
        // the length never goes below zero. "/remote/slide/12/320.jpg" leaves "12/320", which
        // gives slide 12 and width 320.
        const std::string_view rest = path.substr(kSlidePrefix.size(), path.size() - kSlidePrefix.size() - 4);
        const size_t slash = rest.find('/');
        int slide = 0, width = 0;
        if (slash != std::string_view::npos && ParseNumber(rest.substr(0, slash), slide) &&
            ParseNumber(rest.substr(slash + 1), width))
            for (const int offered : kRemotePictureWidths)
                if (width == offered) return {RemoteTarget::Slide, slide, width};
    }
    return {};
}

// Wider than ParseRemotePath: "/remote/other" is a remote path with no target, while "/remotely"
// is not one, thanks to the prefix's closing slash.
bool IsRemotePath(std::string_view path) { return path == "/remote" || path.starts_with(kPrefix); }

std::string NewRemoteSecret() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from `got` until all 16 are filled.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Exception("No random numbers for the remote's secret");
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string secret;
    for (const unsigned char b : bytes) {
        secret += digits[b >> 4];
        secret += digits[b & 15];
    }
    return secret;
}

bool SameSecret(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at whatever the others are.
    const size_t length = std::max(a.size(), b.size());
    // Unequal lengths must count from the start: the shorter text is padded with zeros below, so
    // "ab" and "ab" followed by a zero byte would otherwise compare equal. Two empty texts are
    // equal, so the secret compared against must not be empty.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

std::string BearerToken(const std::vector<std::string>& headerLines) {
    for (const std::string& line : headerLines) {
        const auto value = HeaderValue(line, "Authorization");
        if (!value) continue;
        const size_t space = value->find(' ');
        // The first Authorization line decides: with another scheme, or no space after the scheme,
        // the result is empty even if a later line holds a Bearer token.
        if (space == std::string_view::npos || !AsciiSameNoCase(value->substr(0, space), "Bearer")) return {};
        return std::string(Trim(value->substr(space + 1)));
    }
    return {};
}

bool CameThroughProxy(const std::vector<std::string>& headerLines) {
    for (const std::string& line : headerLines)
        for (const char* name : {"X-Forwarded-For", "Forwarded", "X-Real-IP", "Via"})
            if (HeaderValue(line, name)) return true;
    return false;
}

std::string RemotePairingAddress(std::string_view address, int port, std::string_view secret) {
    std::string url = "http://" + std::string(address);
    // Port 80 is the default for http and is left out; 8080 adds ":8080". The address is used as
    // it stands, so an IPv6 one must come with its brackets.
    if (port != 80) url += ":" + std::to_string(port);
    return url + "/remote#key=" + std::string(secret);
}

std::optional<RemoteCommand> ParseRemoteCommand(std::string_view body) {
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    static const std::pair<const char*, RemoteAction> actions[] = {
        {"next", RemoteAction::Next},          {"prior", RemoteAction::Prior},
        {"goto", RemoteAction::GoTo},          {"black", RemoteAction::Black},
        {"white", RemoteAction::White},        {"unblank", RemoteAction::Unblank},
        {"timer-pause", RemoteAction::TimerPause}, {"timer-resume", RemoteAction::TimerResume},
        {"timer-reset", RemoteAction::TimerReset},
        {"point", RemoteAction::Point},        {"point-gone", RemoteAction::PointGone},
        {"ink-begin", RemoteAction::InkBegin}, {"ink-more", RemoteAction::InkMore},
        {"ink-end", RemoteAction::InkEnd},     {"ink-undo", RemoteAction::InkUndo},
        {"ink-clear", RemoteAction::InkClear},
    };
    // A missing or non-text "do" gives an empty string, which matches no action. Names are
    // compared with case, so "Next" is unknown.
    const QString name = object.value("do").toString();
    RemoteCommand command;
    bool known = false;
    for (const auto& [text, action] : actions)
        if (name == QLatin1String(text)) {
            command.action = action;
            known = true;
        }
    if (!known) return std::nullopt;
    // Numbers outside a slide's range are no slide.
    auto slideNumber = [&](const char* key, int& into) {
        const QJsonValue value = object.value(key);
        // A missing number is accepted and leaves 0, meaning not said. One that is present must be
        // valid, so an explicit 0, null or 3.5 refuses the whole command.
        if (value.isUndefined()) return true;
        const double number = value.toDouble(-1);
        // The range is tested before the cast, because converting a double that does not fit an
        // int is undefined.
        if (!value.isDouble() || number < 1 || number > 1e6 || number != static_cast<int>(number)) return false;
        into = static_cast<int>(number);
        return true;
    };
    if (!slideNumber("from", command.from) || !slideNumber("to", command.to)) return std::nullopt;
    if (command.action == RemoteAction::GoTo && command.to == 0) return std::nullopt;
    // Marks name where they are on the slide; a mark needs its slide.
    auto coordinate = [](const QJsonValue& value, uint16_t& into) {
        const double number = value.toDouble(-1);
        // Both ends of the scale are allowed. kInkScale must stay within what a uint16_t holds, or
        // the cast below would wrap.
        if (!value.isDouble() || number < 0 || number > kInkScale || number != static_cast<int>(number)) return false;
        into = static_cast<uint16_t>(number);
        return true;
    };
    switch (command.action) {
    case RemoteAction::Point: {
        InkPoint& at = command.points.emplace_back();
        if (!coordinate(object.value("x"), at.x) || !coordinate(object.value("y"), at.y)) return std::nullopt;
        break;
    }
    case RemoteAction::InkBegin:
    case RemoteAction::InkMore: {
        const QJsonValue points = object.value("points");
        if (!points.isArray()) return std::nullopt;
        const QJsonArray list = points.toArray();
        // Points come as one flat list of pairs: [100, 200, 300, 400] is (100, 200) and (300,
        // 400). An odd count would leave an x without its y, and one bad number drops the whole
        // command.
        if (list.isEmpty() || list.size() % 2 != 0) return std::nullopt;
        for (qsizetype i = 0; i < list.size(); i += 2) {
            InkPoint& at = command.points.emplace_back();
            if (!coordinate(list[i], at.x) || !coordinate(list[i + 1], at.y)) return std::nullopt;
        }
        // Only the start of a stroke names its tool, and it must: pen is already the default, but
        // a missing or unknown tool is still refused.
        if (command.action == RemoteAction::InkBegin) {
            const QString tool = object.value("tool").toString();
            if (tool == QLatin1String("highlighter")) command.tool = InkTool::Highlighter;
            else if (tool != QLatin1String("pen")) return std::nullopt;
        }
        break;
    }
    default: break;
    }
    // Relies on the enum's order: Point and all actions declared after it need "from". A "next"
    // without it still parses, but its 0 then fails CommandApplies on slide 1 or later.
    if (command.action >= RemoteAction::Point && command.from == 0) return std::nullopt;
    return command;
}

bool CommandApplies(const RemoteCommand& command, int current) {
    switch (command.action) {
    case RemoteAction::TimerPause:
    case RemoteAction::TimerResume:
    case RemoteAction::TimerReset:
        return true;
    default:
        // Two quick taps on slide 4 both say from 4: the first moves the talk to 5, and the second
        // no longer matches. Pointer and ink commands come here too, so a late mark does not land
        // on another slide.
        return command.from == current;
    }
}

namespace {

QJsonObject StateObject(const RemoteState& state) {
    QJsonObject timer{{"started", state.timerStarted},
                      {"paused", state.timerPaused},
                      {"ms", static_cast<double>(state.timerMs)}};
    return QJsonObject{{"slide", state.slide},
                       {"count", state.count},
                       {"blank", QString::fromStdString(state.blank)},
                       {"timer", timer},
                       {"notes", QString::fromStdString(state.notes)},
                       {"series", state.series},
                       {"viewers", state.viewers},
                       {"capture", state.capture}};
}

}  // namespace

std::string RemoteCommandReply(bool applied, const std::string& reason, const RemoteState& state) {
    QJsonObject object{{"applied", applied}};
    // "reason" is left out when empty, so a phone must treat it as optional.
    if (!reason.empty()) object.insert("reason", QString::fromStdString(reason));
    object.insert("state", StateObject(state));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The empty line at the end is what completes an event; without it the phone's reader would go on
// waiting for more fields.
std::string RemoteInkEvent(int slide) { return "event: ink\ndata: " + std::to_string(slide) + "\n\n"; }

std::string RemoteStateJson(const RemoteState& state) {
    // Compact output has no line breaks and those in the notes are escaped, so the text fits one
    // "data:" line of an event stream.
    return QJsonDocument(StateObject(state)).toJson(QJsonDocument::Compact).toStdString();
}

bool CommandMovesSlides(const RemoteCommand& command) {
    switch (command.action) {
    case RemoteAction::TimerPause:
    case RemoteAction::TimerResume:
    case RemoteAction::TimerReset: return false;
    // Pointer and ink commands count here as well, and so does a new action until it is listed
    // above.
    default: return true;
    }
}

std::string UnauthorizedResponse() {
    // HTTP requires a 401 to name the scheme it expects, hence the extra header.
    return JsonResponse("401 Unauthorized", R"({"error":"not paired"})", "WWW-Authenticate: Bearer\r\n");
}

// Carries no Bearer challenge, unlike the 401, since a token is not what a relayed request lacks.
std::string ForbiddenResponse() { return JsonResponse("403 Forbidden", R"({"error":"direct connections only"})"); }

std::string BadRequestResponse() { return JsonResponse("400 Bad Request", R"({"error":"not a command"})"); }

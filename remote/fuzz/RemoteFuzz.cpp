// Feeds arbitrary bytes to the phone remote's readers: a command's JSON
// body, a request path, a request's header lines, two secrets to compare,
// and the texts of the state a phone is shown. The first byte picks the
// reader; the rest is its input. What each reader gives is checked against
// what it read: a command written out again reads back the same, a path
// that names something is that thing's one address, a token is a word of
// an Authorization line, a state's JSON reads back as the state and holds
// no line break that would cut an event-stream line.
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "RemoteProtocol.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s\ninput: %.*s\n", what, static_cast<int>(std::min<size_t>(input.size(), 400)),
                 input.data());
    std::abort();
}

struct ActionName {
    RemoteAction action;
    const char* name;
};
constexpr ActionName kActions[] = {
    {RemoteAction::Next, "next"},         {RemoteAction::Prior, "prior"},
    {RemoteAction::GoTo, "goto"},         {RemoteAction::Black, "black"},
    {RemoteAction::White, "white"},       {RemoteAction::Unblank, "unblank"},
    {RemoteAction::TimerPause, "timer-pause"}, {RemoteAction::TimerResume, "timer-resume"},
    {RemoteAction::TimerReset, "timer-reset"},
};

const char* NameOf(RemoteAction action) {
    for (const ActionName& entry : kActions)
        if (entry.action == action) return entry.name;
    std::abort();
}

bool IsTimer(RemoteAction action) {
    return action == RemoteAction::TimerPause || action == RemoteAction::TimerResume ||
           action == RemoteAction::TimerReset;
}

// A command as a phone's page writes it, with the numbers it says.
std::string CommandJson(const RemoteCommand& command) {
    std::string json = std::string(R"({"do":")") + NameOf(command.action) + "\"";
    if (command.from) json += ",\"from\":" + std::to_string(command.from);
    if (command.to) json += ",\"to\":" + std::to_string(command.to);
    return json + "}";
}

QJsonObject ObjectOf(std::string_view json) {
    return QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size()))).object();
}

void CheckCommand(std::string_view body) {
    const std::optional<RemoteCommand> command = ParseRemoteCommand(body);
    if (!command) return;
    // What was taken is what the body says, read on its own.
    const QJsonObject object = ObjectOf(body);
    if (object.value("do").toString() != QLatin1String(NameOf(command->action)))
        Fail("the action is not the body's \"do\"", body);
    if (command->from < 0 || command->from > 1000000 || command->to < 0 || command->to > 1000000)
        Fail("a slide number out of range", body);
    if (command->from && object.value("from").toDouble() != command->from) Fail("\"from\" misread", body);
    if (command->to && object.value("to").toDouble() != command->to) Fail("\"to\" misread", body);
    if (!command->from && object.contains("from")) Fail("a \"from\" was read as none", body);
    if (command->action == RemoteAction::GoTo && command->to < 1) Fail("a jump to no slide", body);
    // Written out again, it reads back the same.
    const std::string again = CommandJson(*command);
    const std::optional<RemoteCommand> reread = ParseRemoteCommand(again);
    if (!reread || reread->action != command->action || reread->from != command->from || reread->to != command->to)
        Fail("a command written out again reads back otherwise", body);
    // Slide commands apply only on the slide they were given on; timer ones always.
    for (const int current : {command->from, command->from + 1, command->from - 1, 0}) {
        const bool expected = IsTimer(command->action) || command->from == current;
        if (CommandApplies(*command, current) != expected) Fail("CommandApplies broke the from rule", body);
    }
}

void CheckPath(std::string_view path) {
    const RemoteRequest request = ParseRemotePath(path);
    const bool remote = IsRemotePath(path);
    if (remote && !(path == "/remote" || path.starts_with("/remote/"))) Fail("a foreign path taken as the remote's", path);
    if (request.target == RemoteTarget::None) {
        if (request.slide || request.width) Fail("a slide number without a slide", path);
        return;
    }
    if (!remote) Fail("a path that names a remote target is not a remote path", path);
    // Only the one spelling of each address names it: nothing escaped,
    // nothing that climbs, no leading zeros.
    std::string canonical;
    switch (request.target) {
    case RemoteTarget::Page: canonical = path == "/remote" ? "/remote" : "/remote/"; break;
    case RemoteTarget::Script: canonical = "/remote/remote.js"; break;
    case RemoteTarget::Style: canonical = "/remote/remote.css"; break;
    case RemoteTarget::State: canonical = "/remote/state"; break;
    case RemoteTarget::Events: canonical = "/remote/events"; break;
    case RemoteTarget::Command: canonical = "/remote/command"; break;
    case RemoteTarget::Ink: canonical = "/remote/ink"; break;
    case RemoteTarget::Slide: {
        bool offered = false;
        for (const int width : kRemotePictureWidths) offered |= width == request.width;
        if (!offered) Fail("a picture width that is not offered", path);
        if (request.slide < 1) Fail("a slide number below 1", path);
        canonical = "/remote/slide/" + std::to_string(request.slide) + "/" + std::to_string(request.width) + ".jpg";
        break;
    }
    case RemoteTarget::None: break;
    }
    if (path != canonical) Fail("a path other than the target's own address names it", path);
    if (request.target != RemoteTarget::Slide && (request.slide || request.width))
        Fail("a slide number on a target without one", path);
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (SameNoCase(text.substr(i, word.size()), word)) return true;
    return false;
}

// The blanks a header value is trimmed of: a carriage return only at its end
// (the one a line end leaves).
bool IsLeadingBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void CheckHeaders(std::string_view text) {
    const std::vector<std::string> lines = Lines(text);
    const std::string token = BearerToken(lines);
    if (!token.empty()) {
        if (IsLeadingBlank(token.front()) || IsSpace(token.back())) Fail("a token with blanks around it", text);
        bool found = false;
        for (const std::string& line : lines)
            found |= line.find(token) != std::string::npos && ContainsNoCase(line, "authorization") &&
                     ContainsNoCase(line, "bearer");
        if (!found) Fail("a token that is no word of an Authorization line", text);
    }
    bool colon = false;
    for (const std::string& line : lines) colon |= line.find(':') != std::string::npos;
    if (CameThroughProxy(lines) && !colon) Fail("a proxy seen in lines that name no header", text);
    std::vector<std::string> proxied = lines;
    proxied.push_back("via: 1.1 relay");
    if (!CameThroughProxy(proxied)) Fail("a Via line not seen", text);

    // The input, blanks at its ends left out, as the token of a line of its
    // own, however the line spells the header's and the scheme's names.
    std::string_view word = text;
    word = word.substr(0, std::min(word.find('\n'), word.size()));
    while (!word.empty() && IsSpace(word.front())) word.remove_prefix(1);
    while (!word.empty() && IsSpace(word.back())) word.remove_suffix(1);
    if (word.empty()) return;
    const std::string line = "aUtHoRiZaTiOn :\t BEARER " + std::string(word) + " \r";
    if (BearerToken({"Host: phone", line}) != word) Fail("the token of a plain Authorization line misread", text);
}

void CheckSecrets(std::string_view text) {
    // The first byte says where the first secret ends.
    if (text.empty()) return;
    const size_t cut = std::min<size_t>(static_cast<unsigned char>(text[0]), text.size() - 1);
    const std::string_view a = text.substr(1, cut), b = text.substr(1 + cut);
    if (SameSecret(a, b) != (a == b)) Fail("SameSecret differs from equality", text);
    if (!SameSecret(a, a) || !SameSecret(b, b)) Fail("a secret differs from itself", text);
}

void CheckState(std::string_view text) {
    // Numbers from the first bytes, the notes from the rest.
    if (text.size() < 8) return;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    RemoteState state;
    state.slide = byte(0) * 256 + byte(1);
    state.count = byte(2) * 256 + byte(3);
    state.blank = byte(4) % 3 == 0 ? "none" : byte(4) % 3 == 1 ? "black" : "white";
    state.timerStarted = byte(5) & 1;
    state.timerPaused = byte(5) & 2;
    state.timerMs = (int64_t{byte(6)} << 32) | byte(7);
    state.series = byte(5) >> 2;
    state.viewers = byte(6) * 3;
    state.notes = std::string(text.substr(8));
    const std::string json = RemoteStateJson(state);
    // A state goes down an event stream as one "data:" line.
    if (json.find_first_of("\r\n") != std::string::npos) Fail("a line break in the state's JSON", text);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) Fail("the state is not a JSON object", text);
    const QJsonObject object = document.object();
    const QJsonObject timer = object.value("timer").toObject();
    if (object.value("slide").toInt(-1) != state.slide || object.value("count").toInt(-1) != state.count ||
        object.value("series").toInt(-1) != state.series || object.value("viewers").toInt(-1) != state.viewers ||
        object.value("blank").toString().toStdString() != state.blank ||
        timer.value("started").toBool(!state.timerStarted) != state.timerStarted ||
        timer.value("paused").toBool(!state.timerPaused) != state.timerPaused ||
        timer.value("ms").toDouble(-1) != static_cast<double>(state.timerMs))
        Fail("the state reads back otherwise", text);
    // The notes arrive as the text they are (bytes that are no UTF-8 as
    // the replacement character, as everywhere else in Qt).
    if (object.value("notes").toString() != QString::fromStdString(state.notes)) Fail("the notes read back otherwise", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0: CheckCommand(input); break;
    case 1: CheckPath(input); break;
    case 2: CheckHeaders(input); break;
    case 3: CheckSecrets(input); break;
    case 4: CheckState(input); break;
    }
    return 0;
}

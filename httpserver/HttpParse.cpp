#include "HttpParse.h"

#include <array>
#include <optional>

#include "Ascii.h"
#include "Exceptions.h"

namespace {

// The next run of non-space bytes from `at`, after skipping spaces.
std::string_view NextWord(std::string_view line, size_t& at) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    return line.substr(start, at - start);
}

std::string_view TrimControls(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct TKnownHeader {
    std::string_view Name;
    THeaderField Field;
};

// Compared in this order, colon included.
constexpr std::array<TKnownHeader, 9> kKnownHeaders{{
    {"content-type:", THeaderField::ContentType},
    {"content-length:", THeaderField::ContentLength},
    {"Accept:", THeaderField::Accept},
    {"Referer:", THeaderField::Referer},
    {"Accept-Language:", THeaderField::AcceptLanguage},
    {"Accept-Encoding:", THeaderField::AcceptEncoding},
    {"User-Agent:", THeaderField::UserAgent},
    {"Host:", THeaderField::Host},
    {"Connection:", THeaderField::Connection},
}};

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

TRequestLine ParseRequestLine(std::string_view line) {
    TRequestLine r;
    const size_t space = line.find(' ');
    r.Method = AsciiUpperText(line.substr(0, space));
    size_t at = space == std::string_view::npos ? line.size() : space;
    const std::string_view target = NextWord(line, at);
    const size_t question = target.find('?');
    r.Path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) r.Params = std::string(target.substr(question + 1));
    r.Version = AsciiUpperText(TrimControls(NextWord(line, at)));
    if (r.Version.empty()) r.Version = "HTTP/1.0";
    return r;
}

THeaderPick PickHeaderField(std::string_view line) {
    THeaderPick pick;
    size_t at = line.find(':');
    if (at == std::string_view::npos) return pick;
    ++at;
    while (at < line.size() && line[at] == ' ') ++at;
    for (const auto& known : kKnownHeaders) {
        if (AsciiStartsWithNoCase(line, known.Name)) {
            pick.Field = known.Field;
            pick.Value = std::string(line.substr(at));
            break;
        }
    }
    return pick;
}

std::string StripLineEnd(std::string line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return line;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        if (text.size() - i - 1 < 2) {
            out.append(text.substr(i));
            break;
        }
        const std::string_view window = text.substr(i + 1, 2);
        size_t j = 0;
        while (j < window.size() && window[j] == ' ') ++j;
        int value = 0;
        for (int digit; j < window.size() && (digit = HexDigit(window[j])) >= 0; ++j) value = value * 16 + digit;
        out += static_cast<char>(value);
        i += 3;
    }
    return out;
}

std::string ContentTypeFor(std::string_view fileName) {
    const size_t separator = fileName.find_last_of("/\\:");
    const size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
    const size_t dot = fileName.rfind('.');
    const std::string ext =
        dot != std::string_view::npos && dot >= nameStart ? AsciiLowerText(fileName.substr(dot + 1)) : std::string();
    if (ext == "htm" || ext == "html") return "text/html";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "txt") return "text/plain";
    return "application/binary";
}

std::string FormatHttpDate(std::time_t time) {
    static constexpr std::string_view kDays = "MonTueWedThuFriSatSun";
    static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Responses mostly carry the time of the same file: the last text is
    // kept, per thread.
    thread_local std::optional<std::time_t> lastTime;
    thread_local std::string lastText;
    if (lastTime == time) return lastText;
    std::tm t{};
    if (!::gmtime_r(&time, &t)) return {};
    const std::string day(kDays.substr(static_cast<size_t>((t.tm_wday + 6) % 7) * 3, 3));
    const std::string month(kMonths.substr(static_cast<size_t>(t.tm_mon) * 3, 3));
    lastText = day + ", " + Format("%2.2d %s %4.4d %2.2d:%2.2d:%2.2d", t.tm_mday, month, t.tm_year + 1900, t.tm_hour,
                                   t.tm_min, t.tm_sec);
    lastTime = time;
    return lastText;
}

std::string ResolveDocument(const std::string& docDir, std::string_view path, const std::string& defaultDoc) {
    // A path without a leading "/" is joined with a backslash, which only
    // counts as a separator once the default document has been decided.
    std::string name;
    if (path.empty() || path.front() != '/') name.push_back('\\');
    name.append(path);
    if (name.back() == '/') name += defaultDoc;
    name = PercentDecode(name);
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.find('\0') != std::string::npos) return {};
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (std::string_view(name).substr(start, end - start) == "..") return {};
        start = end + 1;
    }
    return docDir + name;
}

std::string_view StatusVersion(std::string_view requestVersion) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::string_view v = requestVersion;
    if (v.size() == 8 && v.substr(0, 5) == "HTTP/" && digit(v[5]) && v[6] == '.' && digit(v[7])) return v;
    return "HTTP/1.0";
}

std::string NotFoundResponse(std::string_view version, std::string_view path) {
    const std::string body =
        "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>The requested URL " +
        HtmlEscape(path) + " was not found on this server.<P></BODY></HTML>\r\n";
    return std::string(version) + " 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string FileReplyHeader(std::string_view version, std::string_view contentType, long long size,
                            std::optional<std::time_t> modified) {
    std::string header = std::string(version) + " 200 OK\r\nContent-Type: " + std::string(contentType) +
                         "\r\nContent-Length: " + std::to_string(size) + "\r\n";
    if (modified) header += "Last-Modified: " + FormatHttpDate(*modified) + " GMT\r\n";
    return header + "\r\n";
}

bool IsKeepAlive(std::string_view connection) {
    return AsciiSameNoCase(connection, "Keep-Alive");
}

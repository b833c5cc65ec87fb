#include "LiveProtocol.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cctype>


namespace {
constexpr std::string_view kPrefix = "/live/";
constexpr std::string_view kPicturePrefix = "/live/v/";
constexpr std::string_view kPictureSuffix = ".jpg";
constexpr std::string_view kTextSuffix = ".json";
constexpr std::string_view kInkPrefix = "/live/ink/";
constexpr std::string_view kInkSuffix = ".ink";
// Hex digits of the content hash kept in a version name: 64 bits make a
// collision between two pictures of one talk practically impossible.
constexpr size_t kVersionDigits = 16;

bool IsVersionText(std::string_view text) {
    return text.size() == kVersionDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
}  // namespace

LiveRequest ParseLivePath(std::string_view path) {
    if (path == "/" || path == "/live" || path == "/live/") return {LiveTarget::Page, {}};
    if (path == "/live/live.js") return {LiveTarget::Script, {}};
    if (path == "/live/live.css") return {LiveTarget::Style, {}};
    if (path == "/live/events") return {LiveTarget::Events, {}};
    if (path == "/live/current") return {LiveTarget::Current, {}};
    if (path == "/live/history") return {LiveTarget::History, {}};
    if (path == "/live/handout.pdf") return {LiveTarget::Handout, {}};
    if (path.starts_with(kInkPrefix)) {
        const std::string_view version = path.substr(kInkPrefix.size());
        if (IsVersionText(version)) return {LiveTarget::Ink, std::string(version)};
        return {};
    }
    if (path.starts_with(kPicturePrefix) && path.ends_with(kTextSuffix)) {
        const std::string_view version =
            path.substr(kPicturePrefix.size(), path.size() - kPicturePrefix.size() - kTextSuffix.size());
        if (IsVersionText(version)) return {LiveTarget::Text, std::string(version)};
        return {};
    }
    if (path.starts_with(kPicturePrefix) && path.ends_with(kPictureSuffix)) {
        const std::string_view name =
            path.substr(kPicturePrefix.size(), path.size() - kPicturePrefix.size() - kPictureSuffix.size());
        const std::string_view version = name.substr(0, kVersionDigits);
        if (!IsVersionText(version)) return {};
        if (name.size() == kVersionDigits) return {LiveTarget::Picture, std::string(version)};
        for (const int width : kRenditionWidths)
            if (name.substr(kVersionDigits) == "-" + std::to_string(width))
                return {LiveTarget::Picture, std::string(version), width};
    }
    return {};
}

bool IsLivePath(std::string_view path) { return path == "/live" || path.starts_with(kPrefix); }

std::string VersionOf(std::string_view jpeg) {
    const QByteArray hash = QCryptographicHash::hash(QByteArrayView(jpeg.data(), static_cast<qsizetype>(jpeg.size())),
                                                     QCryptographicHash::Sha256);
    return hash.toHex().left(kVersionDigits).toStdString();
}

std::string PictureAddress(std::string_view version) {
    return std::string(kPicturePrefix) + std::string(version) + std::string(kPictureSuffix);
}

std::string RenditionName(std::string_view version, int width) {
    return std::string(version) + "-" + std::to_string(width);
}

std::string RenditionAddress(std::string_view version, int width) {
    return std::string(kPicturePrefix) + RenditionName(version, width) + std::string(kPictureSuffix);
}

std::string TextName(std::string_view version) { return std::string(version) + std::string(kTextSuffix); }

std::string TextAddress(std::string_view version) { return std::string(kPicturePrefix) + TextName(version); }

std::string InkName(std::string_view version) { return std::string(version) + std::string(kInkSuffix); }

std::string InkAddress(std::string_view version) { return std::string(kInkPrefix) + std::string(version); }

std::string InkEvent(std::string_view changeText) {
    return "event: ink\ndata: " + std::string(changeText) + "\n\n";
}

std::string PointerEvent(std::string_view pointerText) {
    return "event: pointer\ndata: " + std::string(pointerText) + "\n\n";
}

std::string EventStreamHeader() {
    // HTTP/1.0 framing: the stream ends when either side closes.
    // X-Accel-Buffering keeps an nginx relay from holding events back.
    return "HTTP/1.0 200 OK\r\n"
           "Content-Type: text/event-stream\r\n"
           "Cache-Control: no-cache\r\n"
           "X-Accel-Buffering: no\r\n"
           "\r\n";
}

std::string RetryField(int retryMs) { return "retry: " + std::to_string(retryMs) + "\n\n"; }

std::string VersionEvent(std::string_view version) {
    const std::string data = version.empty() ? std::string("-") : std::string(version);
    std::string text;
    if (!version.empty()) text += "id: " + data + "\n";
    text += "data: " + data + "\n\n";
    return text;
}

std::string TextEvent(std::string_view version) {
    return "event: text\ndata: " + std::string(version) + "\n\n";
}

std::string HeartbeatComment() { return ": ping\n\n"; }

std::string HistoryJson(const std::vector<std::string>& shown, AudienceRights rights, int pictureWidth) {
    // Versions are hex digits: nothing to escape.
    std::string json = "{\"shown\":[";
    for (size_t i = 0; i < shown.size(); ++i) {
        if (i) json += ',';
        json += '"' + shown[i] + '"';
    }
    json += "],\"lookBack\":";
    json += rights.lookBack ? "true" : "false";
    json += ",\"handout\":";
    json += rights.handout ? "true" : "false";
    json += ",\"width\":" + std::to_string(pictureWidth) + ",\"widths\":[";
    bool first = true;
    for (const int width : kRenditionWidths) {
        if (width >= pictureWidth) continue;
        if (!first) json += ',';
        json += std::to_string(width);
        first = false;
    }
    json += "]}";
    return json;
}

std::string CurrentStateJson(std::string_view version, int refreshSeconds) {
    // Versions are hex digits: nothing to escape.
    return "{\"version\":\"" + std::string(version) + "\",\"refresh\":" + std::to_string(refreshSeconds) + "}";
}

std::string LiveViewerAddress(std::string_view address, int port) {
    std::string url = "http://" + std::string(address);
    if (port != 80) url += ":" + std::to_string(port);
    return url + "/live";
}

#include "ViewerDocuments.h"

namespace {

constexpr std::string_view kLiveRoot = "live";
constexpr std::string_view kAppletExtensions[] = {".class", ".jar"};

bool IsAppletFile(std::string_view name) {
    if (name.find('/') != std::string_view::npos) return false;
    for (const std::string_view ext : kAppletExtensions)
        if (name.size() > ext.size() && name.ends_with(ext)) return true;
    return false;
}

bool IsLiveAddress(std::string_view name) {
    return name == kLiveRoot || (name.starts_with(kLiveRoot) && name.size() > kLiveRoot.size() &&
                                 name[kLiveRoot.size()] == '/');
}

}  // namespace

std::string DocumentBelow(std::string_view docDir, std::string_view document) {
    if (document.empty() || !document.starts_with(docDir)) return {};
    std::string_view rest = document.substr(docDir.size());
    // The connection puts a separator between folder and request path.
    if (!docDir.empty() && docDir.back() != '/' && !rest.empty() && rest.front() != '/') return {};
    std::string name;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (!name.empty()) name += '/';
        name += segment;
    }
    return name;
}

TViewerDocument ClassifyViewerDocument(std::string_view name) {
    if (name == kViewerPageName || name == kPublishedSlideName || IsAppletFile(name)) return TViewerDocument::File;
    if (IsLiveAddress(name)) return TViewerDocument::Live;
    return TViewerDocument::None;
}

bool IsViewerDocument(std::string_view name) { return ClassifyViewerDocument(name) != TViewerDocument::None; }

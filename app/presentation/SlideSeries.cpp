/*
 * Cuts slide paths into base, number and extension and joins them again, and tells from the
 * extension which kind of deck a path names.
 */
#include "SlideSeries.h"

#include <algorithm>
#include <cctype>

#include "Files.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string SlideExtension(const std::string& path) { return FileExtension(path); }

// At most two digits are taken: "/a/s123.jpg" becomes base "/a/s1", number "23" and extension
// ".jpg".
SlideName SplitSlideName(const std::string& path) {
    SlideName name;
    name.ext = SlideExtension(path);
    name.base = path.substr(0, path.size() - name.ext.size());
    if (name.base.empty()) return name;
    const char c1 = name.base.back();
    if (!IsDigit(c1)) {
        // The non-digit is copied, not cut off: "/a/intro.jpg" keeps the base "/a/intro" and gets
        // the number text "o".
        name.numberText = std::string(1, c1);
        return name;
    }
    name.base.pop_back();
    if (!name.base.empty() && IsDigit(name.base.back())) {
        name.numberText = std::string(1, name.base.back()) + c1;
        name.base.pop_back();
    } else {
        name.numberText = std::string(1, c1);
    }
    return name;
}

std::string SlideFileName(const std::string& base, int number, const std::string& ext) {
    return base + std::to_string(number) + ext;
}

std::string DialogFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

DeckKind DeckKindOf(const std::string& path) {
    std::string ext = SlideExtension(path);
    // Lower case lets ".PDF" match too; the parameter is unsigned because tolower is undefined for
    // negative char values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".pdf") return DeckKind::Pdf;
    if (ext == ".odp" || ext == ".pptx" || ext == ".ppt") return DeckKind::Office;
    return DeckKind::None;
}

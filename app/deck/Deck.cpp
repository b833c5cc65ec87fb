#include "Deck.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Exceptions.h"
#include "Files.h"
#include "SlideSeries.h"

namespace {

constexpr const char* kMarkerFile = "complete";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The number on the marker's line "name=number"; -1 when there is none.
int MarkerValue(const std::string& text, const std::string& name) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        int value = -1;
        if (line.rfind(name + "=", 0) == 0) return TryStrToInt(line.substr(name.size() + 1), value) ? value : -1;
        at = end + 1;
    }
    return -1;
}

}  // namespace

DeckKind DeckKindOf(const std::string& path) {
    const std::string ext = Lower(SlideExtension(path));
    if (ext == ".pdf") return DeckKind::Pdf;
    if (ext == ".odp" || ext == ".pptx" || ext == ".ppt") return DeckKind::Office;
    return DeckKind::None;
}

std::string DeckCacheKey(const std::string& path, long long size, long long mtimeNs) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::string text = path + '\0' + std::to_string(size) + '\0' + std::to_string(mtimeNs);
    hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    // 128 bits name a folder well enough and keep paths short.
    return hash.result().toHex().left(32).toStdString();
}

std::string DeckCacheFolder(const std::string& root, const std::string& deckPath) {
    struct stat st {};
    if (::stat(deckPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError(Format(SFOpenError, deckPath));
    const long long mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return WithSlash(root) + DeckCacheKey(deckPath, static_cast<long long>(st.st_size), mtimeNs) + "/";
}

std::string DeckSlideFile(const std::string& folder, int n) { return SlideFileName(folder + "Slide", n, ".jpg"); }

std::optional<DeckCacheInfo> ReadCompleteCache(const std::string& folder) {
    const std::string marker = folder + kMarkerFile;
    if (!FileExists(marker)) return std::nullopt;
    std::string text;
    try {
        text = ReadWholeFile(marker);
    } catch (const Exception&) {
        return std::nullopt;
    }
    const DeckCacheInfo info{MarkerValue(text, "slides"), MarkerValue(text, "pages")};
    if (info.slides < 1 || info.slides > kMaxDeckSlides || info.pages < info.slides) return std::nullopt;
    for (int n = 1; n <= info.slides; ++n)
        if (!FileExists(DeckSlideFile(folder, n))) return std::nullopt;
    return info;
}

void MarkCacheComplete(const std::string& folder, const DeckCacheInfo& info) {
    WriteFileAtomic(folder + kMarkerFile,
                    "slides=" + std::to_string(info.slides) + "\npages=" + std::to_string(info.pages) + "\n");
}

void MakeCacheFolder(const std::string& folder) {
    std::string path;
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        path = folder.substr(0, at);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw EFCreateError(Format(SFCreateError, folder));
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EFCreateError(Format(SFCreateError, folder));
}

void RemoveCacheFolder(const std::string& folder) {
    // A cache folder holds plain files only: slides, the marker, temporary files.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") ::unlink((WithSlash(folder) + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

std::string TooManyPagesMessage(const std::string& deckPath, int pages) {
    return Format("%s has %d pages. A series holds at most %d slides, so only its first %d pages are shown.",
                  deckPath, pages, kMaxDeckSlides, kMaxDeckSlides);
}

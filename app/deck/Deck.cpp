#include "Deck.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <tuple>
#include <unistd.h>

#include "Exceptions.h"
#include "Files.h"
#include "JpegShim.h"
#include "SlideNotes.h"
#include "SlideSeries.h"

namespace {

constexpr const char* kMarkerFile = "complete";
// Our encoder's header (tables and frame) fits the first read; a slide of
// another encoder's may need the second, longer one.
constexpr size_t kSlideHeadBytes = 4 * 1024;
constexpr size_t kSlideLongHeadBytes = 64 * 1024;
// The marker's names for the sizes of the notes and the kept conversion.
constexpr const char* kNotesBytesKey = "notes";
constexpr const char* kPdfBytesKey = "pdf";

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The number on the marker's line "name=number"; -1 when there is none.
long long MarkerValue(const std::string& text, const std::string& name) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.rfind(name + "=", 0) == 0) {
            const std::string digits = line.substr(name.size() + 1);
            if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
                return -1;
            return std::stoll(digits);
        }
        at = end + 1;
    }
    return -1;
}

// The size of a regular file; -1 when there is none.
long long FileBytes(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

bool ReadAt(int fd, void* into, size_t count, off_t offset) {
    auto* at = static_cast<char*>(into);
    while (count > 0) {
        const ssize_t n = ::pread(fd, at, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        count -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// A JPEG header libjpeg reads, and the end-of-image marker at the end: what
// a whole slide of ours has and an emptied or cut one lacks.
bool SlideLooksWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool whole = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 4) {
        const size_t size = static_cast<size_t>(st.st_size);
        unsigned char tail[2] = {};
        const auto headReads = [&](size_t bytes) {
            std::string head(std::min(size, bytes), '\0');
            JpegHeaderInfo info;
            return ReadAt(fd, head.data(), head.size(), 0) &&
                   JpegReadHeaderInfo(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &info) == 0 &&
                   info.width > 0 && info.height > 0;
        };
        whole = ReadAt(fd, tail, 2, static_cast<off_t>(size - 2)) && tail[0] == 0xFF && tail[1] == 0xD9 &&
                (headReads(kSlideHeadBytes) || (size > kSlideHeadBytes && headReads(kSlideLongHeadBytes)));
    }
    ::close(fd);
    return whole;
}

// A kept conversion of the size the marker gives, with a PDF's first and last marks.
bool KeptPdfLooksWhole(const std::string& path, long long bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool whole = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == bytes && bytes >= 16) {
        char head[5] = {};
        std::string tail(static_cast<size_t>(std::min(bytes, 1024LL)), '\0');
        whole = ReadAt(fd, head, sizeof head, 0) && std::string_view(head, sizeof head) == "%PDF-" &&
                ReadAt(fd, tail.data(), tail.size(), static_cast<off_t>(bytes) - static_cast<off_t>(tail.size())) &&
                tail.find("%%EOF") != std::string::npos;
    }
    ::close(fd);
    return whole;
}

bool IsCacheKey(const std::string& name) {
    return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

struct CacheEntry {
    std::string folder;
    timespec used{};
    long long bytes = 0;
};

// The bytes of the folder's files (a cache folder holds plain files only).
long long FolderBytes(const std::string& folder) {
    long long bytes = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                bytes += st.st_size;
        }
        ::closedir(dir);
    }
    return bytes;
}

// The deck folders under `root`, most recently used first.
std::vector<CacheEntry> CacheEntries(const std::string& root) {
    std::vector<CacheEntry> entries;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return entries;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (!IsCacheKey(entry->d_name) || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        const std::string folder = root + entry->d_name + "/";
        entries.push_back({folder, st.st_mtim, FolderBytes(folder)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
        return std::tie(b.used.tv_sec, b.used.tv_nsec, a.folder) < std::tie(a.used.tv_sec, a.used.tv_nsec, b.folder);
    });
    return entries;
}

}  // namespace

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
    const long long slides = MarkerValue(text, "slides");
    const long long pages = MarkerValue(text, "pages");
    if (slides < 1 || slides > kMaxDeckSlides || pages < slides || pages > INT_MAX) return std::nullopt;
    const long long notesBytes = MarkerValue(text, kNotesBytesKey);
    const long long pdfBytes = MarkerValue(text, kPdfBytesKey);
    if (notesBytes < 0 || pdfBytes < 0) return std::nullopt;
    if (notesBytes > 0 && FileBytes(folder + kNotesFileName) != notesBytes) return std::nullopt;
    if (pdfBytes > 0 && !KeptPdfLooksWhole(folder + kKeptPdfName, pdfBytes)) return std::nullopt;
    const DeckCacheInfo info{static_cast<int>(slides), static_cast<int>(pages)};
    for (int n = 1; n <= info.slides; ++n)
        if (!SlideLooksWhole(DeckSlideFile(folder, n))) return std::nullopt;
    return info;
}

void MarkCacheComplete(const std::string& folder, const DeckCacheInfo& info) {
    for (int n = 1; n <= info.slides; ++n) {
        const std::string slide = DeckSlideFile(folder, n);
        if (!FileExists(slide)) throw EFCreateError(Format(SFCreateError, slide));
    }
    // The notes and the kept conversion count by their sizes; 0: none.
    const long long notesBytes = std::max(FileBytes(folder + kNotesFileName), 0LL);
    const long long pdfBytes = std::max(FileBytes(folder + kKeptPdfName), 0LL);
    // One sync of the folder's file system takes every slide, the notes, the
    // conversion and their names to the disk at once: a sync of each file
    // costs a journal commit each, seconds for a deck of thousands of pages.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) throw EFCreateError(Format(SFCreateError, folder));
    WriteFileDurable(folder + kMarkerFile, "slides=" + std::to_string(info.slides) + "\npages=" +
                                               std::to_string(info.pages) + "\n" + kNotesBytesKey + "=" +
                                               std::to_string(notesBytes) + "\n" + kPdfBytesKey + "=" +
                                               std::to_string(pdfBytes) + "\n");
}

void ForgetCacheComplete(const std::string& folder) { ::unlink((folder + kMarkerFile).c_str()); }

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

void TouchCacheFolder(const std::string& folder) { ::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0); }

std::vector<std::string> PruneDeckCache(const std::string& root, const std::function<bool(const std::string&)>& inUse,
                                        DeckCacheBudget budget) {
    const std::vector<CacheEntry> entries = CacheEntries(WithSlash(root));
    int decks = 0;
    long long bytes = 0;
    // Folders in use count first, so the others give way to them.
    for (const CacheEntry& entry : entries) {
        if (!inUse(entry.folder)) continue;
        ++decks;
        bytes += entry.bytes;
    }
    // The most recently used stay as long as they fit; from the first that
    // does not, every older one goes.
    std::vector<std::string> removed;
    bool full = false;
    for (const CacheEntry& entry : entries) {
        if (inUse(entry.folder)) continue;
        full = full || decks + 1 > budget.decks || bytes + entry.bytes > budget.bytes;
        if (!full) {
            ++decks;
            bytes += entry.bytes;
            continue;
        }
        RemoveCacheFolder(entry.folder);
        removed.push_back(entry.folder);
    }
    return removed;
}

std::string DeckPdfOf(const std::string& cacheFolder, const std::string& deck) {
    switch (DeckKindOf(deck)) {
    case DeckKind::Pdf:
        return FileExists(deck) ? deck : std::string();
    case DeckKind::Office: {
        const std::string kept = WithSlash(cacheFolder) + kKeptPdfName;
        return FileExists(kept) ? kept : std::string();
    }
    case DeckKind::None:
        break;
    }
    return {};
}

std::string TooManyPagesMessage(const std::string& deckPath, int pages, int shown) {
    return Format("%s has %d pages. A series holds at most %d slides, so only its first %d pages are shown.",
                  deckPath, pages, shown, shown);
}

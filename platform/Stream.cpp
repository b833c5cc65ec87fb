#include "Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFileStream::TFileStream(int fd, bool examine) : fd_(fd) {
    struct stat st {};
    if (examine && ::fstat(fd_, &st) == 0) {
        size_ = st.st_size;
        modified_ = st.st_mtime;
    }
}

TFileStream::~TFileStream() { ::close(fd_); }

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& path) {
    // Non-blocking, so that a FIFO in the folder cannot stall the opening.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    auto stream = std::make_unique<TFileStream>(fd, false);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    stream->size_ = st.st_size;
    stream->modified_ = st.st_mtime;
    return stream;
}

long TFileStream::Read(void* buffer, size_t count) {
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, count, position_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        position_ += n;
        return static_cast<long>(n);
    }
}

long TStringStream::Read(void* buffer, size_t count) {
    if (position_ < 0) return -1;
    const auto at = static_cast<size_t>(position_);
    if (at >= bytes_.size()) return 0;
    const size_t n = std::min(count, bytes_.size() - at);
    std::memcpy(buffer, bytes_.data() + at, n);
    position_ += static_cast<int64_t>(n);
    return static_cast<long>(n);
}

#pragma once
// Byte streams a connection sends from: an open file, or bytes in memory
// that an event handler supplies.
#include <cstdint>
#include <memory>
#include <string>

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to `count` bytes at the position and advances it; returns the
    // number read, 0 at the end, -1 on a read error.
    virtual long Read(void* buffer, size_t count) = 0;
    virtual int64_t Size() const = 0;
    int64_t Position() const { return position_; }
    void Seek(int64_t position) { position_ = position; }
    void SeekToEnd() { position_ = Size(); }

protected:
    int64_t position_ = 0;
};

// A file opened for reading only. Files the program publishes are replaced
// by rename, so a transfer in progress keeps reading the old content.
class TFileStream : public TStream {
public:
    // Takes over an open descriptor.
    explicit TFileStream(int fd, bool examine = true);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Opens a regular file for reading; nullptr when it is missing, is not a
    // regular file or cannot be opened.
    static std::unique_ptr<TFileStream> Open(const std::string& path);

    long Read(void* buffer, size_t count) override;
    int64_t Size() const override { return size_; }
    int Handle() const { return fd_; }
    // Last change of the open file, seconds since 1970 (UTC).
    int64_t ModifiedTime() const { return modified_; }

private:
    int fd_;
    int64_t size_ = 0;
    int64_t modified_ = 0;
};

class TStringStream : public TStream {
public:
    explicit TStringStream(std::string bytes) : bytes_(std::move(bytes)) {}
    long Read(void* buffer, size_t count) override;
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

private:
    std::string bytes_;
};

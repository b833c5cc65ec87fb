#pragma once
// Bytes held once and sent by every connection that serves them: a picture
// fetched by a whole room is in memory once.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "Stream.h"

using SharedBytes = std::shared_ptr<const std::string>;

class SharedBytesStream : public TStream {
public:
    explicit SharedBytesStream(SharedBytes bytes) : bytes_(std::move(bytes)) {}
    long Read(void* buffer, size_t count) override {
        const size_t left = bytes_->size() - static_cast<size_t>(position_);
        const size_t n = std::min(left, count);
        std::memcpy(buffer, bytes_->data() + position_, n);
        position_ += static_cast<int64_t>(n);
        return static_cast<long>(n);
    }
    int64_t Size() const override { return static_cast<int64_t>(bytes_->size()); }

private:
    SharedBytes bytes_;
};

// Bytes that live as long as the program (built-in files), shared without a copy.
inline SharedBytes StaticBytes(const std::string& bytes) { return SharedBytes(SharedBytes(), &bytes); }

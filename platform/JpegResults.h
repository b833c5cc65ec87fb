#pragma once
// The libjpeg shim's results in C++ terms, for every unit that calls it:
// its message codes raised as EJPEG, its encoded buffers owned. Free of Qt,
// like the shim.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "JpegShim.h"

// Raises "JPEG error #%d" with libjpeg's message code.
[[noreturn]] void RaiseJpegError(int code);

// The header of a JPEG stream; raises EJPEG when it cannot be read or the
// picture is larger than kJpegMaxPixels.
JpegHeaderInfo ReadJpegHeader(std::string_view bytes);

// An encoded stream from the shim, freed with this object.
class TEncodedJpeg {
public:
    TEncodedJpeg() = default;
    explicit TEncodedJpeg(JpegBuffer buffer) : data_(buffer.data), size_(buffer.size) {}
    std::string_view Bytes() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeDeleter> data_;
    size_t size_ = 0;
};

#include "LineBuffer.h"

#include <algorithm>

void TLineBuffer::Append(std::string_view bytes, std::string_view lineEnd, bool lineEdit, size_t limit) {
    if (!lineEdit) {
        data_.append(bytes);
    } else {
        for (const char c : bytes) {
            if (c == '\b') {
                if (data_.size() > start_) data_.pop_back();
                scanned_ = std::min(scanned_, Size());
            } else {
                data_.push_back(c == '\t' ? ' ' : c);
            }
        }
    }
    if (Size() > limit && FindLineEnd(lineEnd) == std::string::npos) Clear();
}

size_t TLineBuffer::FindLineEnd(std::string_view lineEnd) {
    if (lineEnd.empty()) return std::string::npos;
    const std::string_view held(data_.data() + start_, Size());
    // A line end may straddle the previous scan's end.
    const size_t from = scanned_ >= lineEnd.size() ? scanned_ - (lineEnd.size() - 1) : 0;
    const size_t at = held.find(lineEnd, from);
    scanned_ = at == std::string_view::npos ? held.size() : at;
    return at;
}

bool TLineBuffer::HasLine(std::string_view lineEnd, bool final) {
    if (Empty()) return false;
    return final || FindLineEnd(lineEnd) != std::string::npos;
}

std::string TLineBuffer::TakeLine(std::string_view lineEnd, bool final) {
    const size_t at = FindLineEnd(lineEnd);
    if (at == std::string::npos) return final ? TakeAll() : std::string();
    const size_t length = at + lineEnd.size();
    std::string line = data_.substr(start_, length);
    start_ += length;
    scanned_ = 0;
    ++takes_;
    Compact();
    return line;
}

std::string TLineBuffer::TakeAll() {
    std::string all = data_.substr(start_);
    Clear();
    ++takes_;
    return all;
}

void TLineBuffer::Clear() {
    // Give back the room a long line took; the usual short lines fit anyway.
    if (data_.capacity() > 16384) std::string().swap(data_);
    data_.clear();
    start_ = 0;
    scanned_ = 0;
}

void TLineBuffer::Compact() {
    // Drop taken bytes once they make up most of the buffer, so erasing
    // stays proportional to what was taken.
    if (start_ == data_.size()) {
        data_.clear();
        start_ = 0;
    } else if (start_ > 4096 && start_ * 2 > data_.size()) {
        data_.erase(0, start_);
        start_ = 0;
    }
}

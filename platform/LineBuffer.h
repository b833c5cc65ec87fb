#pragma once
// The receive buffer of a line-mode socket, kept apart from the socket so it
// can be tested and fuzzed on its own. Bytes are appended as they arrive and
// taken from the front a line at a time; the scan for the line end resumes
// where the previous scan stopped, so a slow sender costs linear time.
#include <cstddef>
#include <string>
#include <string_view>

class TLineBuffer {
public:
    // Appends received bytes. With `lineEdit`, a backspace removes itself and
    // the byte before it and a tab becomes a space. When more than `limit`
    // bytes are held without a line end among them, they are thrown away.
    void Append(std::string_view bytes, std::string_view lineEnd, bool lineEdit, size_t limit);

    // True when a whole line (ending in `lineEnd`) is waiting; after the peer
    // has closed (`final`), any remaining bytes count as the last line.
    bool HasLine(std::string_view lineEnd, bool final);
    // Takes the first line, its line end included (or the unterminated rest
    // when `final`); empty when none is waiting.
    std::string TakeLine(std::string_view lineEnd, bool final);
    // Takes everything held.
    std::string TakeAll();

    size_t Size() const { return data_.size() - start_; }
    bool Empty() const { return Size() == 0; }
    // Counts the takes, so a caller can tell whether a handler read anything.
    size_t Takes() const { return takes_; }
    void Clear();

private:
    size_t FindLineEnd(std::string_view lineEnd);
    void Compact();

    std::string data_;
    size_t start_ = 0;     // first byte not yet taken
    size_t scanned_ = 0;   // bytes from start_ known to hold no complete line end
    size_t takes_ = 0;
};

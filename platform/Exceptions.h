#pragma once
// Errors are exceptions that carry the message text the user sees.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

class EConvertError : public Exception { using Exception::Exception; };
class EInvalidCast : public Exception { using Exception::Exception; };
class EFOpenError : public Exception { using Exception::Exception; };
class EFCreateError : public Exception { using Exception::Exception; };
class EWriteError : public Exception { using Exception::Exception; };
class EIniFileException : public Exception { using Exception::Exception; };
class ESocketException : public Exception { using Exception::Exception; };
class EJPEG : public Exception { using Exception::Exception; };
class EOutOfResources : public Exception { using Exception::Exception; };

namespace detail {
template <class T> auto FormatArg(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) return v.c_str();
    else return v;
}
}

// printf-style formatting of the message templates ("Cannot open file %s").
template <class... A> std::string Format(const char* fmt, const A&... args) {
    int n = std::snprintf(nullptr, 0, fmt, detail::FormatArg(args)...);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, fmt, detail::FormatArg(args)...);
    return s;
}

// The message templates shared by several units.
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SFOpenError = "Cannot open file %s";
inline constexpr const char* SFCreateError = "Cannot create file %s";
inline constexpr const char* SIniFileWriteError = "Unable to write to %s";
inline constexpr const char* SInvalidCast = "Invalid class typecast";
inline constexpr const char* SJPEGError = "JPEG error #%d";
inline constexpr const char* SOutOfResources = "Out of system resources";

// Converts decimal (or "$"/"0x" hexadecimal) text to an integer like the
// class library's StrToInt; raises EConvertError with SInvalidInteger.
int StrToInt(const std::string& text);
// The same, returning false instead of raising.
bool TryStrToInt(const std::string& text, int& value);

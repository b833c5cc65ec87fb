#pragma once
// The request parsing and response texts of the web server, as pure
// functions over byte strings.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

struct TRequestLine {
    std::string Method;   // upper-cased
    std::string Path;     // target before its first "?", not decoded
    std::string Params;   // target after its first "?"
    std::string Version;  // upper-cased; "HTTP/1.0" when absent
};

// Splits a request line at spaces into method, target and version.
TRequestLine ParseRequestLine(std::string_view line);

enum class THeaderField {
    None, ContentType, ContentLength, Accept, Referer, AcceptLanguage, AcceptEncoding, UserAgent, Host, Connection
};

struct THeaderPick {
    THeaderField Field = THeaderField::None;
    std::string Value;
};

// Recognises the nine known header fields by their name and colon (ASCII
// case ignored); the value starts after the colon and its spaces.
THeaderPick PickHeaderField(std::string_view line);

// Removes a trailing line feed and then a carriage return before it.
std::string StripLineEnd(std::string line);

// Decodes %XX escapes in one pass; "+" stays "+".
std::string PercentDecode(std::string_view text);

// The content type for a file name's extension.
std::string ContentTypeFor(std::string_view fileName);

// "Mon, 05 Mar 2001 14:03:02" for a time in seconds since 1970, in UTC.
std::string FormatHttpDate(std::time_t time);

// The local file a request path names below `docDir`: the default document
// for a path ending in "/", "\" taken as "/", percent escapes decoded. Empty
// when the decoded path would leave the folder or holds a NUL byte.
std::string ResolveDocument(const std::string& docDir, std::string_view path, const std::string& defaultDoc);

// The version a response's status line carries: the request's version when
// it is a well-formed "HTTP/<digit>.<digit>", otherwise "HTTP/1.0", so that
// no other byte of the request line reaches the status line.
std::string_view StatusVersion(std::string_view requestVersion);

// The whole 404 response for a request (`path` raw, escaped for HTML here).
std::string NotFoundResponse(std::string_view version, std::string_view path);

// The header of a 200 response; Last-Modified only with a time.
std::string FileReplyHeader(std::string_view version, std::string_view contentType, long long size,
                            std::optional<std::time_t> modified);

// True when the Connection header asks to keep the connection open.
bool IsKeepAlive(std::string_view connection);

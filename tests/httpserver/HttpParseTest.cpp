#include <gtest/gtest.h>

#include "HttpParse.h"

namespace {

TEST(HttpParse, RequestLineSplit) {
    struct Case {
        std::string line, method, path, params, version;
    };
    const Case cases[] = {
        {"GET /slide.jpg HTTP/1.0", "GET", "/slide.jpg", "", "HTTP/1.0"},
        {"get  /a?b?c   http/1.1", "GET", "/a", "b?c", "HTTP/1.1"},
        {"GET /", "GET", "/", "", "HTTP/1.0"},
        {"", "", "", "", "HTTP/1.0"},
        {"DELETE", "DELETE", "", "", "HTTP/1.0"},
        {"GET /x HTTP/1.0 trailing words", "GET", "/x", "", "HTTP/1.0"},
        {"GET /x \x01HTTP/1.1\x02", "GET", "/x", "", "HTTP/1.1"},
        {"GET /x \x01\x02", "GET", "/x", "", "HTTP/1.0"},
        // A tab does not separate: the version word becomes the target.
        {"GET\t/x HTTP/1.0", "GET\t/X", "HTTP/1.0", "", "HTTP/1.0"},
        {"GET ?only", "GET", "", "only", "HTTP/1.0"},
        {"pOsT /f%20x?a=1&b=%41 HTTP/1.0", "POST", "/f%20x", "a=1&b=%41", "HTTP/1.0"},
    };
    for (const Case& c : cases) {
        const TRequestLine r = ParseRequestLine(c.line);
        EXPECT_EQ(r.Method, c.method) << c.line;
        EXPECT_EQ(r.Path, c.path) << c.line;
        EXPECT_EQ(r.Params, c.params) << c.line;
        EXPECT_EQ(r.Version, c.version) << c.line;
    }
}

TEST(HttpParse, HeaderPickUp) {
    struct Case {
        std::string line;
        THeaderField field;
        std::string value;
    };
    const Case cases[] = {
        {"Host: x", THeaderField::Host, "x"},
        {"CONNECTION:   Keep-Alive  ", THeaderField::Connection, "Keep-Alive  "},
        {"content-type:text/plain", THeaderField::ContentType, "text/plain"},
        {"Content-Length: 12", THeaderField::ContentLength, "12"},
        {"Accept: */*", THeaderField::Accept, "*/*"},
        {"Accept-Language: de", THeaderField::AcceptLanguage, "de"},
        {"accept-encoding: gzip", THeaderField::AcceptEncoding, "gzip"},
        {"Referer: http://a/", THeaderField::Referer, "http://a/"},
        {"User-Agent: t: u", THeaderField::UserAgent, "t: u"},
        {"Host:", THeaderField::Host, ""},
        {"Host :x", THeaderField::None, ""},
        {"No colon here", THeaderField::None, ""},
        {"X-Other: 1", THeaderField::None, ""},
        {"Hostname: y", THeaderField::None, ""},
        {"Host:\tx", THeaderField::Host, "\tx"},
    };
    for (const Case& c : cases) {
        const THeaderPick p = PickHeaderField(c.line);
        EXPECT_EQ(p.Field, c.field) << c.line;
        EXPECT_EQ(p.Value, c.value) << c.line;
    }
}

TEST(HttpParse, StripLineEnd) {
    EXPECT_EQ(StripLineEnd("a\r\n"), "a");
    EXPECT_EQ(StripLineEnd("a\n"), "a");
    EXPECT_EQ(StripLineEnd("a\r\r\n"), "a\r");
    EXPECT_EQ(StripLineEnd("a\r"), "a\r");  // no line feed: left as it came
    EXPECT_EQ(StripLineEnd("\n"), "");
    EXPECT_EQ(StripLineEnd("a"), "a");
}

TEST(HttpParse, PercentDecode) {
    const std::pair<std::string, std::string> cases[] = {
        {"%41", "A"},
        {"/a%20b.txt", "/a b.txt"},
        {"a%2Fb", "a/b"},
        {"a+b", "a+b"},
        {"a%4", "a%4"},
        {"a%", "a%"},
        {"%%41", std::string("\0", 1) + "1"},
        {"%4g", std::string("\x04", 1)},
        {"% 4x", std::string("\x04", 1) + "x"},
        {"%  z", std::string("\0", 1) + "z"},
        {"%zz", std::string("\0", 1)},
        {"%e9%E9", "\xe9\xe9"},
        {"%2e%2E", ".."},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(PercentDecode(in), out) << in;
}

TEST(HttpParse, ContentTypeByExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"/d/default.htm", "text/html"}, {"x.HTML", "text/html"},      {"a.gif", "image/gif"},
        {"a.bmp", "image/bmp"},           {"/d/slide.jpg", "image/jpeg"}, {"PHOTO.JPEG", "image/jpeg"},
        {"a.txt", "text/plain"},          {"/d/noext", "application/binary"},
        {"/d.jpg/noext", "application/binary"}, {"c:name.gif", "image/gif"}, {"a\\b.txt", "text/plain"},
        {"a.", "application/binary"},     {"a.jpg.exe", "application/binary"}, {"", "application/binary"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(ContentTypeFor(name), type) << name;
}

TEST(HttpParse, HttpDate) {
    EXPECT_EQ(FormatHttpDate(983800982), "Mon, 05 Mar 2001 14:03:02");
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00");
    EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00");
    EXPECT_EQ(FormatHttpDate(1767225599), "Wed, 31 Dec 2025 23:59:59");
    EXPECT_EQ(FormatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59");
}

TEST(HttpParse, ResolveDocumentStaysInsideTheFolder) {
    const std::string dir = "/srv/d/";
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/srv/d//default.htm"},
        {"/slide.jpg", "/srv/d//slide.jpg"},
        {"/sub/", "/srv/d//sub/default.htm"},
        {"/sub", "/srv/d//sub"},
        {"/a%20b.txt", "/srv/d//a b.txt"},
        {"/sub%2F", "/srv/d//sub/"},  // decoded after the default document was decided
        {"", "/srv/d//"},
        {"x.txt", "/srv/d//x.txt"},
        {"/a\\b.txt", "/srv/d//a/b.txt"},
        {"/a%5Cb.txt", "/srv/d//a/b.txt"},
        {"/./a", "/srv/d//./a"},
        {"/..a/b..", "/srv/d//..a/b.."},
        {"/../x", ""},
        {"/%2e%2e/x", ""},
        {"/%2E%2e/x", ""},
        {"/a/../../x", ""},
        {"/..", ""},
        {"/..\\x", ""},
        {"\\..\\x", ""},
        {"/..%5Cx", ""},
        {"/..%2Fx", ""},
        {"/%2e%2e%2fx", ""},
        {"/sub/..", ""},
        {"..", ""},
        {"/a%00.txt", ""},
        {"/a%  .txt", ""},
    };
    for (const auto& [path, doc] : cases) EXPECT_EQ(ResolveDocument(dir, path, "default.htm"), doc) << path;
}

TEST(HttpParse, StatusLineCarriesOnlyAWellFormedVersion) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.0", "HTTP/1.0"},
        {"HTTP/1.1", "HTTP/1.1"},
        {"HTTP/0.9", "HTTP/0.9"},
        {"HTTP/2.0", "HTTP/2.0"},
        {"HTTP/1.0\rSET-COOKIE:X=1", "HTTP/1.0"},
        {"HTTP/1.1\r\nX: Y", "HTTP/1.0"},
        {"HTTP/1.1\n", "HTTP/1.0"},
        {"HTTP/2", "HTTP/1.0"},
        {"HTTP/10.0", "HTTP/1.0"},
        {"HTTP/1.10", "HTTP/1.0"},
        {"HTTP/1,1", "HTTP/1.0"},
        {"HTTP/A.1", "HTTP/1.0"},
        {"HTTPS/1.1", "HTTP/1.0"},
        {"FOO", "HTTP/1.0"},
        {"HTTP/", "HTTP/1.0"},
        {"", "HTTP/1.0"},
        {std::string("HTTP/1.1\0", 9), "HTTP/1.0"},
    };
    for (const auto& [version, status] : cases) EXPECT_EQ(StatusVersion(version), status) << version;
}

TEST(HttpParse, NotFoundResponseBytes) {
    const std::string body =
        "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>The requested URL "
        "/a&amp;b&lt;c&gt;&quot;%22 was not found on this server.<P></BODY></HTML>\r\n";
    EXPECT_EQ(NotFoundResponse("HTTP/1.1", "/a&b<c>\"%22"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
}

TEST(HttpParse, FileReplyHeaderBytes) {
    EXPECT_EQ(FileReplyHeader("HTTP/1.0", "image/jpeg", 60000, 983800982),
              "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 60000\r\n"
              "Last-Modified: Mon, 05 Mar 2001 14:03:02 GMT\r\n\r\n");
    EXPECT_EQ(FileReplyHeader("HTTP/1.1", "text/html", 0, std::nullopt),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpParse, KeepAliveIsTheWholeValue) {
    EXPECT_TRUE(IsKeepAlive("Keep-Alive"));
    EXPECT_TRUE(IsKeepAlive("keep-alive"));
    EXPECT_TRUE(IsKeepAlive("KEEP-ALIVE"));
    EXPECT_FALSE(IsKeepAlive("keep-alive, TE"));
    EXPECT_FALSE(IsKeepAlive("Keep-Alive  "));
    EXPECT_FALSE(IsKeepAlive("close"));
    EXPECT_FALSE(IsKeepAlive(""));
}

}  // namespace

// The presenter's server answers only what viewers need; every other name,
// whether a file of that name exists or not, gets the ordinary not-found page.
#include <QDir>

#include "HttpParse.h"
#include "LiveWebFiles.h"
#include "PresenterFixture.h"

namespace {

class ViewerDocumentsTest : public PresenterTest {
protected:
    void SetUp() override {
        WriteSettings("Port=0\n");
        // What a program folder holds besides the viewer's files: the
        // program, a build's files, capture files, files differing from
        // served ones only in case, and folders.
        dir.Write("kelvane", "\x7f" "ELF program");
        dir.Write("CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=/home/presenter/kelvane\n");
        dir.Write("Slide1.jpg", "a capture of the presenter's screen");
        dir.Write("SLIDE.JPG", "not the published slide");
        dir.Write("Default.htm", "not the viewer page");
        dir.Write(".class", "a hidden file");
        dir.Write("ZovoVid.class", "applet class");
        dir.Write("ZovoVid$1.class", "applet inner class");
        dir.Write("viewer.jar", "applet archive");
        QDir(QString::fromStdString(dir.Path())).mkpath("sub");
        QDir(QString::fromStdString(dir.Path())).mkpath("live");
        dir.Write("sub/x.class", "class in a sub-folder");
        dir.Write("sub/default.htm", "page in a sub-folder");
        dir.Write("live/x", "a file under live/");
        Open();
        MakeSlide(talk.File("Slide1.jpg"), Qt::red);
        form->OpenSeries(talk.File("Slide1.jpg"));
        ASSERT_TRUE(Listening());
    }

    std::string Request(const std::string& method, const std::string& target, bool* ended = nullptr) {
        RawClient client(Port());
        client.Send(method + " " + target + " HTTP/1.0\r\n\r\n");
        std::string reply = client.ReadToEnd();
        if (ended) *ended = client.Ended();
        return reply;
    }

    TempDir talk;
};

TEST_F(ViewerDocumentsTest, ServesTheViewerPageTheSlideAndTheAppletFiles) {
    struct Case {
        const char* target;
        const char* file;
    };
    // Spellings that the connection resolves to the same file are that file.
    const Case cases[] = {
        {"/default.htm", "default.htm"},
        {"/slide.jpg", "slide.jpg"},
        {"/slide.jpg?t=1234", "slide.jpg"},
        {"/slide%2Ejpg", "slide.jpg"},
        {"/%73lide.jpg", "slide.jpg"},
        {"/./slide.jpg", "slide.jpg"},
        {"//slide.jpg", "slide.jpg"},
        {"\\slide.jpg", "slide.jpg"},
        {"/ZovoVid.class", "ZovoVid.class"},
        {"/ZovoVid$1.class", "ZovoVid$1.class"},
        {"/viewer.jar", "viewer.jar"},
    };
    for (const Case& c : cases) {
        const std::string reply = Request("GET", c.target);
        EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << c.target;
        EXPECT_EQ(ResponseBody(reply), dir.Read(c.file)) << c.target;
    }
    const std::string head = Request("HEAD", "/slide.jpg");
    EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(ResponseBody(head), "");
    // The caption's address opens the live page; the applet page is at its own name.
    EXPECT_EQ(ResponseBody(Request("GET", "/")), LivePageHtml().bytes);
}

TEST_F(ViewerDocumentsTest, EverythingElseGetsTheNotFoundPageOfAMissingFile) {
    // Each of these but the first names a file or folder that exists.
    const char* const targets[] = {
        "/missing.htm",
        "/kelvane.ini",
        "/kelvane%2Eini",
        "/%6Belvane.ini",
        "/./kelvane.ini",
        "//kelvane.ini",
        "/kelvane",
        "/CMakeCache.txt",
        "/Slide1.jpg",
        "/SLIDE.JPG",
        "/Slide.jpg",
        "/Default.htm",
        "/DEFAULT.HTM",
        "/slide.jpg/",
        "/slide.jpg%00",
        "/slide.jpg%2F",
        "/.class",
        "/ZovoVid.CLASS",
        "/sub/x.class",
        "/sub/",
        "/sub/default.htm",
        "/sub",
        // The live viewer answers its own addresses (from memory, never
        // from files); anything else under /live is not found.
        "/live/x",
        "/live/v/0000000000000000.jpg",
        "/../kelvane.ini",
    };
    for (const char* target : targets) {
        for (const std::string method : {"GET", "HEAD"}) {
            bool ended = false;
            const std::string reply = Request(method, target, &ended);
            EXPECT_EQ(reply, NotFoundResponse("HTTP/1.0", target)) << method << " " << target;
            EXPECT_TRUE(ended) << method << " " << target;
        }
    }
}

TEST_F(ViewerDocumentsTest, APlainServerOfTheSameFolderStillServesEveryFile) {
    THttpServer plain(nullptr);
    plain.SetAddr("127.0.0.1");
    plain.SetPort("0");
    plain.DocDir = ProgramDir();
    plain.Start();
    const std::string reply = HttpGet(plain.BoundPort(), "/kelvane.ini");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(ResponseBody(reply), dir.Read("kelvane.ini"));
    plain.Stop();
}

}  // namespace

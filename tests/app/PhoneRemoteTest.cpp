// The phone remote on the presenter's server: pairing by the secret, the
// same refusal whatever was wrong, commands that apply only where the phone
// saw the talk, the state stream, a new code unpairing, relays refused.
#include <gtest/gtest.h>

#include <QPushButton>

#include "PhoneRemote.h"
#include "PresenterConsole.h"
#include "SlideShow.h"
#include "PresenterFixture.h"
#include "RemoteProtocol.h"
#include "Ink.h"

namespace {

// Every request a phone makes, from whichever local address.
struct Reply {
    // Stays 0 when the answer is too short to hold a status line, so a dropped connection fails
    // the status check instead of passing as some code.
    int status = 0;
    std::string body;
};

// Sends one request over a connection of its own and reads until the server ends it. "Connection:
// close" matters here: the end of the response is taken from the end of the connection, not from a
// length. An empty from leaves the local address to RawClient's default.
Reply Request(int port, const std::string& method, const std::string& path, const std::vector<std::string>& headers,
              const std::string& body = {}, const std::string& from = {}) {
    RawClient client(port, from);
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: phone\r\nConnection: close\r\n";
    for (const std::string& header : headers) text += header + "\r\n";
    // The length is declared for POST alone, while the body is appended whatever the method, so a
    // GET must be given an empty body.
    if (method == "POST") text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    client.Send(text);
    const std::string response = client.ReadToEnd();
    Reply reply;
    // "HTTP/1.1 " is 9 characters, so the three digits of the status sit at offsets 9 to 11;
    // "HTTP/1.0 " has the same length and reads the same way.
    if (response.size() > 12) reply.status = std::atoi(response.substr(9, 3).c_str());
    reply.body = ResponseBody(response);
    return reply;
}

std::string Bearer(const std::string& secret) { return "Authorization: Bearer " + secret; }

// Next(1) gives {"do":"next","from":1}, which steps forward only while slide 1 is on show.
std::string Next(int from) { return R"({"do":"next","from":)" + std::to_string(from) + "}"; }

class PhoneRemoteTest : public PresenterTest {
protected:
    // Port 0 lets the system choose a free port, so tests must ask Port() for the real one. Each
    // slide has its own colour, by which a served picture can be told apart, and only slides 1 and
    // 2 have notes: "The plan" in an answer means slide 2 was on show.
    void OpenSeries(int slides = 4) {
        WriteSettings("Port=0\n");
        Open();
        for (int n = 1; n <= slides; ++n) MakeSlide(dir.File("Slide" + std::to_string(n) + ".jpg"), SlideColor(n), 320, 240);
        dir.Write("notes.txt", "--- 1\nWelcome\n--- 2\nThe plan\n");
        form->OpenSeries(dir.File("Slide1.jpg"));
    }
    // Read from the form and not from a reply, so a test sees what the talk did and not just what
    // the server said.
    int Slide() const { return form->State.SlideNumber; }
    // Reads the current secret at each call. A Bearer header built earlier keeps the old one, and
    // no longer pairs once NewRemoteCode has run.
    std::string Secret() const { return form->Remote->Secret(); }
};

}  // namespace

TEST(RemoteProtocolTest, SecretsAreNewEachTimeAndComparedWhole) {
    const std::string a = NewRemoteSecret(), b = NewRemoteSecret();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
    struct Row {
        std::string x, y;
        bool same;
    };
    // The last two rows change a single digit at either end. The replacement is "1" where the
    // digit is "0" and "0" otherwise, so the changed string differs from a whatever the secret
    // turned out to be.
    const Row rows[] = {
        {a, a, true},
        {a, b, false},
        {a, a.substr(0, 31), false},           // a prefix
        {a, a + "0", false},                   // longer
        {"", "", true},
        {"", a, false},
        {a, std::string(a).replace(31, 1, a[31] == '0' ? "1" : "0"), false},  // the last digit
        {a, std::string(a).replace(0, 1, a[0] == '0' ? "1" : "0"), false},    // the first digit
    };
    for (const Row& row : rows) EXPECT_EQ(SameSecret(row.x, row.y), row.same) << row.x << " / " << row.y;
}

TEST(RemoteProtocolTest, RequestsCommandsAndTheFromRule) {
    // The header's name and the scheme match in any case, and the space after the token is
    // dropped. The two lines below show that another scheme, or a header whose name merely ends in
    // Authorization, gives an empty token.
    EXPECT_EQ(BearerToken({"Host: x", "authorization: bearer abc "}), "abc");
    EXPECT_EQ(BearerToken({"Authorization: Basic abc"}), "");
    EXPECT_EQ(BearerToken({"X-Authorization: Bearer abc"}), "");
    EXPECT_TRUE(CameThroughProxy({"X-Forwarded-For: 192.0.2.1"}));
    EXPECT_FALSE(CameThroughProxy({"Host: x"}));
    // The key follows the "#", and browsers do not send that part of an address in their requests,
    // so opening the page does not put the secret in the request line.
    EXPECT_EQ(RemotePairingAddress("192.0.2.10", 8080, "ab"), "http://192.0.2.10:8080/remote#key=ab");

    struct PathRow {
        const char* path;
        RemoteTarget target;
        int slide, width;
    };
    // Slide and width stay 0 for every target but Slide. A number with a leading zero or a sign is
    // refused, and so is a width of 961 where 960 is accepted. The ink path takes no slide number:
    // it stands alone or is refused.
    const PathRow paths[] = {
        {"/remote", RemoteTarget::Page, 0, 0},           {"/remote/events", RemoteTarget::Events, 0, 0},
        {"/remote/slide/12/320.jpg", RemoteTarget::Slide, 12, 320},
        {"/remote/slide/3/960.jpg", RemoteTarget::Slide, 3, 960},
        {"/remote/slide/3/961.jpg", RemoteTarget::None, 0, 0}, {"/remote/slide/03/320.jpg", RemoteTarget::None, 0, 0},
        {"/remote/slide/-1/320.jpg", RemoteTarget::None, 0, 0}, {"/remote/../kelvane.ini", RemoteTarget::None, 0, 0},
        {"/remotes", RemoteTarget::None, 0, 0},
        {"/remote/ink", RemoteTarget::Ink, 0, 0}, {"/remote/ink/", RemoteTarget::None, 0, 0},
        {"/remote/ink/3", RemoteTarget::None, 0, 0},
    };
    for (const PathRow& row : paths) {
        const RemoteRequest request = ParseRemotePath(row.path);
        EXPECT_EQ(request.target, row.target) << row.path;
        EXPECT_EQ(request.slide, row.slide) << row.path;
        EXPECT_EQ(request.width, row.width) << row.path;
    }

    // The from rule: a slide or blanking command applies only on the slide it was given on.
    struct CommandRow {
        // Parsing and applying are separate questions: a body can be well formed and still do
        // nothing on the current slide. Where parses is false, applies is not looked at.
        const char* body;
        bool parses;
        int current;
        bool applies;
    };
    // The comparison is with from, not with the destination: "goto 3 from 12" applies on slide 12
    // but not on slide 3. Timer commands apply on any slide, with or without from. A "next"
    // without from parses but does not apply, while a "point" without from does not even parse.
    // Coordinates are whole numbers from 0 to 10000, both ends included, and points is a flat list
    // of x, y pairs, so three numbers are refused.
    const CommandRow commands[] = {
        {R"({"do":"next","from":12})", true, 12, true},
        {R"({"do":"next","from":12})", true, 13, false},
        {R"({"do":"prior","from":12})", true, 11, false},
        {R"({"do":"goto","to":3,"from":12})", true, 12, true},
        {R"({"do":"goto","to":3,"from":12})", true, 3, false},
        {R"({"do":"black","from":5})", true, 6, false},
        {R"({"do":"next"})", true, 4, false},  // no slide said: nothing is assumed
        {R"({"do":"timer-reset"})", true, 9, true},
        {R"({"do":"timer-pause","from":1})", true, 9, true},
        {R"({"do":"goto","from":12})", false, 12, false},
        {R"({"do":"next","from":"12"})", false, 12, false},
        {R"({"do":"next","from":1.5})", false, 1, false},
        {R"({"do":"explode","from":1})", false, 1, false},
        {R"(["next"])", false, 1, false},
        {"next", false, 1, false},
        // Marks name their slide and their place on it.
        {R"({"do":"point","x":0,"y":10000,"from":2})", true, 2, true},
        {R"({"do":"point","x":5,"y":5,"from":2})", true, 3, false},
        {R"({"do":"point","x":5,"y":5})", false, 2, false},
        {R"({"do":"point","x":10001,"y":5,"from":2})", false, 2, false},
        {R"({"do":"point","x":0.5,"y":5,"from":2})", false, 2, false},
        {R"({"do":"point","y":5,"from":2})", false, 2, false},
        {R"({"do":"point-gone","from":2})", true, 2, true},
        {R"({"do":"ink-begin","tool":"pen","points":[1,2,3,4],"from":2})", true, 2, true},
        {R"({"do":"ink-begin","tool":"highlighter","points":[1,2],"from":2})", true, 2, true},
        {R"({"do":"ink-begin","tool":"spray","points":[1,2],"from":2})", false, 2, false},
        {R"({"do":"ink-begin","points":[1,2],"from":2})", false, 2, false},
        {R"({"do":"ink-more","points":[1,2,3],"from":2})", false, 2, false},
        {R"({"do":"ink-more","points":[],"from":2})", false, 2, false},
        {R"({"do":"ink-more","points":[1,-2],"from":2})", false, 2, false},
        {R"({"do":"ink-more","points":"1 2","from":2})", false, 2, false},
        {R"({"do":"ink-undo","from":2})", true, 2, true},
        {R"({"do":"ink-clear","from":2})", true, 1, false},
    };
    for (const CommandRow& row : commands) {
        const auto command = ParseRemoteCommand(row.body);
        EXPECT_EQ(command.has_value(), row.parses) << row.body;
        // A refused body gives an empty optional, which must not be dereferenced.
        if (command) {
            EXPECT_EQ(CommandApplies(*command, row.current), row.applies) << row.body << " on " << row.current;
        }
    }
}

TEST_F(PhoneRemoteTest, OnlyTheRightSecretInTheHeaderStepsTheTalk) {
    OpenSeries();
    // Kept before the code is renewed, so that the rows below can offer a secret that did work
    // once.
    const std::string previous = Secret();
    form->NewRemoteCode();
    ASSERT_NE(Secret(), previous);
    // The refusal for a request with no secret at all is the pattern that the other 401 bodies are
    // compared with.
    const Reply refused = Request(Port(), "POST", "/remote/command", {}, Next(1));
    EXPECT_EQ(refused.status, 401);
    struct Row {
        const char* what;
        std::vector<std::string> headers;
        std::string path;
        int status;
        int slideAfter;
    };
    // The order matters: every refused row must leave slide 1 on show, and the one row that steps
    // comes last. A relayed request is turned away with 403 even though it carries the right
    // secret.
    const Row rows[] = {
        {"no header", {}, "/remote/command", 401, 1},
        {"a wrong secret", {Bearer(std::string(32, 'a'))}, "/remote/command", 401, 1},
        {"the secret of the previous run", {Bearer(previous)}, "/remote/command", 401, 1},
        {"another scheme", {"Authorization: Basic " + Secret()}, "/remote/command", 401, 1},
        {"the secret in the query string", {}, "/remote/command?key=" + Secret(), 401, 1},
        {"through a relay", {Bearer(Secret()), "X-Forwarded-For: 203.0.113.5"}, "/remote/command", 403, 1},
        {"the right secret", {Bearer(Secret())}, "/remote/command", 200, 2},
    };
    // Each command names the slide really on show, so a refused row would have stepped the talk
    // had it been let in; the from rule cannot be what stopped it.
    int from = 1;
    for (const Row& row : rows) {
        const Reply reply = Request(Port(), "POST", row.path, row.headers, Next(from));
        EXPECT_EQ(reply.status, row.status) << row.what;
        if (row.status == 401) {
            EXPECT_EQ(reply.body, refused.body) << row.what << ": the same body whatever was wrong";
        }
        EXPECT_EQ(Slide(), row.slideAfter) << row.what;
        from = Slide();
    }
    // Reading is guarded as stepping is.
    EXPECT_EQ(Request(Port(), "GET", "/remote/state", {}).status, 401);
    // A renewed code shuts the old secret out of the pictures too, not just out of commands.
    EXPECT_EQ(Request(Port(), "GET", "/remote/slide/1/320.jpg", {Bearer(previous)}).status, 401);
    const Reply state = Request(Port(), "GET", "/remote/state", {Bearer(Secret())});
    EXPECT_EQ(state.status, 200);
    // The talk stands on slide 2 after the last row, hence its number and its notes.
    for (const char* field : {R"("slide":2)", R"("count":4)", R"("notes":"The plan")", R"("blank":"none")"})
        EXPECT_NE(state.body.find(field), std::string::npos) << field << " in " << state.body;
    // The page itself holds no secret.
    EXPECT_EQ(Request(Port(), "GET", "/remote", {}).status, 200);
}

TEST_F(PhoneRemoteTest, ACommandAppliesOnlyOnTheSlideItWasGivenOn) {
    OpenSeries();
    // Built once, which holds because nothing in this test renews the code.
    const std::string key = Bearer(Secret());
    struct Row {
        std::string body;
        bool applied;
        int slideAfter;
    };
    // The rows run as one sequence, each starting where the one before left the talk: 1 to 2, the
    // late tap ignored, 2 to 4, a "prior" from 3 ignored on 4, then 4 to 3. The last asks for 99
    // and lands on 4, the end of the series.
    const Row rows[] = {
        {Next(1), true, 2},
        {Next(1), false, 2},  // the same tap again, arriving late
        {R"({"do":"goto","to":4,"from":2})", true, 4},
        {R"({"do":"prior","from":3})", false, 4},
        {R"({"do":"prior","from":4})", true, 3},
        {R"({"do":"goto","to":99,"from":3})", true, 4},  // kept within the series
    };
    for (const Row& row : rows) {
        const Reply reply = Request(Port(), "POST", "/remote/command", {key}, row.body);
        // A command that comes too late is not an error: it is answered 200 like the others, and
        // the body's "applied" tells the phone whether anything happened.
        EXPECT_EQ(reply.status, 200) << row.body;
        EXPECT_NE(reply.body.find(row.applied ? R"("applied":true)" : R"("applied":false)"), std::string::npos)
            << row.body << ": " << reply.body;
        EXPECT_EQ(Slide(), row.slideAfter) << row.body;
    }
    // A key pressed on the laptop meanwhile: the phone's tap from 4 does nothing.
    form->PriorBtnClick(form->PriorBtn);
    // The button took the talk from 4 to 3, so a "next" from 4 no longer matches; had it applied,
    // the talk would be back on 4.
    EXPECT_NE(Request(Port(), "POST", "/remote/command", {key}, Next(4)).body.find(R"("applied":false)"),
              std::string::npos);
    EXPECT_EQ(Slide(), 3);
    // Blanking and the timer.
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"black","from":3})");
    EXPECT_EQ(form->Talk.CurrentBlanking(), Blanking::Black);
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"unblank","from":3})");
    EXPECT_EQ(form->Talk.CurrentBlanking(), Blanking::None);
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"timer-pause"})");
    EXPECT_TRUE(form->Talk.TimerPaused());
    // Pause and resume are two commands, not one toggle, so a tap that arrives twice does not
    // start the timer again.
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"timer-pause"})");
    EXPECT_TRUE(form->Talk.TimerPaused()) << "pausing twice stays paused";
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"timer-resume"})");
    EXPECT_FALSE(form->Talk.TimerPaused());
    // Not commands.
    for (const std::string& body : {std::string("next"), std::string(2000, ' '), std::string(R"({"do":"jump"})")})
        EXPECT_EQ(Request(Port(), "POST", "/remote/command", {key}, body).status, 400) << body.substr(0, 20);
    // None of the refused bodies moved the talk from where the laptop's button left it.
    EXPECT_EQ(Slide(), 3);
    // Other POSTs are still not found.
    EXPECT_EQ(Request(Port(), "POST", "/default.htm", {key}, "x").status, 404);
}

TEST_F(PhoneRemoteTest, ThePhonesStreamFollowsTheTalkAndANewCodeEndsIt) {
    OpenSeries();
    // This connection is left open, unlike those made by Request, since the stream has no end
    // until the server closes it.
    RawClient stream(Port());
    stream.Send("GET /remote/events HTTP/1.1\r\nHost: phone\r\n" + Bearer(Secret()) + "\r\n\r\n");
    std::string got;
    // Adds whatever has arrived to got and searches all of it, so a text split over two reads is
    // still found. The read itself does not wait; PumpUntil does the waiting. Text from earlier
    // events stays in got, so each search needs a text that has not appeared before.
    auto readUntil = [&](const std::string& text) {
        return PumpUntil([&] {
            got += stream.ReadFor(std::chrono::milliseconds(0));
            return got.find(text) != std::string::npos;
        });
    };
    // The state on show comes without any change to prompt it. The comma ends the number, so
    // "slide":12 would not match.
    ASSERT_TRUE(readUntil(R"("slide":1,)")) << got;
    // Stepped from the laptop's button, not by a command, to show that the stream reports the talk
    // itself and not just the phone's own taps.
    form->NextBtnClick(form->NextBtn);
    EXPECT_TRUE(readUntil(R"("notes":"The plan")")) << got;
    // The pictures of the slides, for the phone only.
    const Reply thumbnail = Request(Port(), "GET", "/remote/slide/3/320.jpg", {Bearer(Secret())});
    EXPECT_EQ(thumbnail.status, 200);
    // Pixel 160, 120 is the middle of the 320 by 240 picture. The colour is compared by Near
    // because JPEG does not keep colours exactly.
    EXPECT_TRUE(Near(testpictures::DecodeBytes(thumbnail.body).Image().pixelColor(160, 120), SlideColor(3)));
    // The path is well formed, but the series has four slides, so the answer is 404 and not a
    // refusal of the secret.
    EXPECT_EQ(Request(Port(), "GET", "/remote/slide/5/320.jpg", {Bearer(Secret())}).status, 404);

    // Renewing the code must also end streams opened with the old one; otherwise an unpaired phone
    // would go on reading the notes.
    form->NewRemoteCode();
    EXPECT_TRUE(PumpUntil([&] {
        got += stream.ReadFor(std::chrono::milliseconds(0));
        return stream.Ended();
    })) << "the unpaired phone's stream ends";
    // Checked on the server's side as well, so that a closed stream does not linger in its count.
    EXPECT_EQ(form->Remote->StreamCount(), 0u);
}

TEST_F(PhoneRemoteTest, RepeatedFailuresFromOneAddressAreHeldBackButNeverTheRightSecret) {
    OpenSeries();
    for (int i = 0; i < kRemoteFailuresAllowed; ++i)
        EXPECT_EQ(Request(Port(), "GET", "/remote/state", {Bearer("guess")}, {}, "127.0.0.3").status, 401);
    // One guess too many: its refusal is held back (by kRemoteFirstHold).
    RawClient held(Port(), "127.0.0.3");
    // Sent by hand because Request would wait for the whole answer, and the point is to look while
    // there is none yet.
    held.Send("GET /remote/state HTTP/1.1\r\nHost: phone\r\n" + Bearer("guess") + "\r\n\r\n");
    // An empty read after 100 milliseconds shows the hold. A kRemoteFirstHold of 100 milliseconds
    // or less would break this check.
    EXPECT_EQ(held.ReadFor(std::chrono::milliseconds(100)), "") << "answered before its hold";
    // Meanwhile a phone with the secret behind the same address is served at once.
    EXPECT_EQ(Request(Port(), "GET", "/remote/state", {Bearer(Secret())}, {}, "127.0.0.3").status, 200);
    // The held refusal does arrive in the end, with the same status as one given at once; only its
    // time differs.
    const std::string refusal = held.ReadToEnd();
    EXPECT_TRUE(refusal.starts_with("HTTP/1.0 401 Unauthorized\r\n")) << refusal;
    EXPECT_EQ(ResponseBody(refusal), R"({"error":"not paired"})");
    // A client that gives up while held is let go.
    RawClient gone(Port(), "127.0.0.3");
    gone.Send("POST /remote/command HTTP/1.1\r\nHost: phone\r\nContent-Length: 2\r\n\r\n{}");
    // Gives the server time to take the request in before the connection is broken off.
    PumpFor(std::chrono::milliseconds(50));
    gone.Abort();
    // Besides showing that failures are counted by address, this answer shows the server still at
    // work after the aborted connection.
    EXPECT_EQ(Request(Port(), "GET", "/remote/state", {Bearer("guess")}, {}, "127.0.0.4").status, 401)
        << "other addresses are not held back";
    EXPECT_EQ(Slide(), 1);
}

TEST_F(PhoneRemoteTest, TheConsoleShowsThePairingCodeAndRenewsIt) {
    OpenSeries();
    form->StartSlideShow(true);
    // The next line dereferences the show, so the test must stop here if there is none.
    ASSERT_NE(form->RunningShow(), nullptr);
    PresenterConsole* console = form->RunningShow()->Console();
    const std::string first = form->RemotePairingUrl();
    EXPECT_EQ(console->RemoteUrl(), first);
    // The host between the two ends depends on the machine's own address, so only the scheme, the
    // port, the path and the key are checked.
    EXPECT_TRUE(first.starts_with("http://") && first.ends_with(":" + std::to_string(Port()) + "/remote#key=" + Secret()))
        << first;
    // After the click the console's address and the form's must have changed together; a console
    // left on the old one would offer a code that no longer pairs.
    console->NewRemoteCodeButton()->click();
    EXPECT_NE(console->RemoteUrl(), first);
    EXPECT_EQ(console->RemoteUrl(), form->RemotePairingUrl());
    EXPECT_NE(console->RemoteUrl().find(Secret()), std::string::npos);
    form->EndSlideShow();
}

TEST_F(PhoneRemoteTest, OnlyThePairedPhonePointsAndDrawsAndViewersSeeIt) {
    OpenSeries();
    const std::string key = Bearer(Secret());
    // Connected before any mark is made, so the strokes and the pointer reach it as events while
    // they happen.
    RawClient viewer(Port());
    viewer.Send("GET /live/events HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string begin = R"({"do":"ink-begin","tool":"pen","points":[1000,2000,3000,2000],"from":1})";
    const std::string point = R"({"do":"point","x":5000,"y":5000,"from":1})";
    struct Row {
        const char* what;
        std::string method, path, body;
        std::vector<std::string> headers;
        int status;
    };
    // The last two rows aim at the viewers' own addresses, which accept no posts: the answer there
    // is 404 even when the paired phone's key is sent along.
    const Row refused[] = {
        {"a viewer's stroke", "POST", "/remote/command", begin, {}, 401},
        {"a viewer's pointer", "POST", "/remote/command", point, {}, 401},
        {"a wrong secret", "POST", "/remote/command", begin, {Bearer(std::string(32, 'b'))}, 401},
        {"the phone through a relay", "POST", "/remote/command", begin, {key, "Via: 1.1 relay"}, 403},
        {"a post to the live viewer", "POST", "/live/events", "= 1 p 1 1", {}, 404},
        {"a post to the ink's address", "POST", "/live/ink/0123456789abcdef", "= 1 p 1 1", {key}, 404},
    };
    // Ink and pointer are both checked after each row, so a mark that got through shows up at the
    // request that made it.
    for (const Row& row : refused) {
        EXPECT_EQ(Request(Port(), row.method, row.path, row.headers, row.body).status, row.status) << row.what;
        EXPECT_TRUE(form->Talk.Ink().Empty()) << row.what;
        EXPECT_FALSE(form->Talk.Pointer()) << row.what;
    }

    EXPECT_EQ(Request(Port(), "POST", "/remote/command", {key}, begin).status, 200);
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"ink-more","points":[3000,4000],"from":1})");
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"ink-end","from":1})");
    Request(Port(), "POST", "/remote/command", {key}, point);
    // Begin, more and end make one stroke between them: two points from the first command and a
    // third added by the second.
    ASSERT_EQ(form->Talk.Ink().Strokes().size(), 1u);
    EXPECT_EQ(InkText(form->Talk.Ink()), "= 1 p 1000 2000 3000 2000 3000 4000");
    EXPECT_EQ(form->Talk.Pointer(), (InkPoint{5000, 5000}));
    std::string got;
    // The pointer was sent after the strokes, so once its event is here the ink events before it
    // should be in got as well.
    PumpUntil([&] {
        got += viewer.ReadFor(std::chrono::milliseconds(0));
        return got.find("event: pointer\ndata: 5000 5000\n\n") != std::string::npos;
    });
    SlideInk seen;
    // Rebuilds the ink as a viewer would, by applying each change in the order it came. Searching
    // on from at + 1 finds the next event without meeting the same one again.
    for (size_t at = got.find("event: ink\ndata: "); at != std::string::npos; at = got.find("event: ink\ndata: ", at + 1)) {
        // "event: ink\ndata: " is 17 characters long: 10 for the first line, 1 for the line break
        // and 6 for "data: ". The change runs from there to the end of its line.
        const size_t from = at + 17;
        if (auto change = ParseInkChange(got.substr(from, got.find('\n', from) - from))) seen.Apply(*change);
    }
    EXPECT_EQ(seen, form->Talk.Ink()) << got;

    // Undo and clear; a mark given on another slide does nothing.
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"ink-begin","tool":"highlighter","points":[1,1],"from":1})");
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"ink-undo","from":1})");
    // Undo took back the newest stroke, the highlighter's, though no "ink-end" had been sent for
    // it; the pen's stroke remains.
    EXPECT_EQ(form->Talk.Ink().Strokes().size(), 1u);
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"ink-clear","from":2})");
    // The clear named slide 2 while slide 1 was on show, so the stroke is still there.
    EXPECT_EQ(form->Talk.Ink().Strokes().size(), 1u);
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"ink-clear","from":1})");
    EXPECT_TRUE(form->Talk.Ink().Empty());
}

TEST_F(PhoneRemoteTest, ThePairedPhoneReadsTheSlidesInkAndHearsWhenItChanges) {
    OpenSeries();
    const std::string key = Bearer(Secret());
    // Guarded as the state is: only the paired phone, never through a relay.
    struct Row {
        const char* what;
        std::vector<std::string> headers;
        int status;
    };
    const Row rows[] = {
        {"no secret", {}, 401},
        {"a wrong secret", {Bearer(std::string(32, 'c'))}, 401},
        {"through a relay", {key, "X-Forwarded-For: 203.0.113.5"}, 403},
        {"the paired phone", {key}, 200},
    };
    for (const Row& row : rows) {
        const Reply reply = Request(Port(), "GET", "/remote/ink", row.headers);
        EXPECT_EQ(reply.status, row.status) << row.what;
        // A lone "=" is the text of a slide without strokes. A refusal must not contain that sign,
        // so it cannot be read as ink.
        if (row.status == 200) EXPECT_EQ(reply.body, "=") << row.what;
        else EXPECT_EQ(reply.body.find('='), std::string::npos) << row.what << ": " << reply.body;
    }

    // The phone's stream is told of each change to the ink on show, and
    // the slide's ink reads as the talk holds it.
    RawClient phone(Port());
    phone.Send("GET /remote/events HTTP/1.1\r\nHost: phone\r\n" + key + "\r\n\r\n");
    std::string heard;
    // Waits for the first state before drawing, so the stream is known to be open when the ink
    // changes.
    ASSERT_TRUE(PumpUntil([&] {
        heard += phone.ReadFor(std::chrono::milliseconds(0));
        return heard.find("\"slide\":1") != std::string::npos;
    }));
    Request(Port(), "POST", "/remote/command", {key},
            R"({"do":"ink-begin","tool":"highlighter","points":[100,200,900,200],"from":1})");
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"ink-end","from":1})");
    EXPECT_TRUE(PumpUntil([&] {
        heard += phone.ReadFor(std::chrono::milliseconds(0));
        // The phone's event does not carry the stroke's points, unlike the viewers' ink events;
        // the ink itself is read from /remote/ink.
        return heard.find("event: ink\ndata: 1\n\n") != std::string::npos;
    })) << heard;
    EXPECT_EQ(Request(Port(), "GET", "/remote/ink", {key}).body, "= 1 h 100 200 900 200");
    EXPECT_EQ(Request(Port(), "GET", "/remote/ink", {key}).body, InkText(form->Talk.Ink()));
    // The pointer is not the phone's news.
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"point","x":10,"y":10,"from":1})");
    // Each slide its own ink: the next one has none, and back it is there.
    Request(Port(), "POST", "/remote/command", {key}, Next(1));
    // The talk is on slide 2 now, and the same address answers with that slide's ink: it follows
    // the slide on show.
    EXPECT_EQ(Request(Port(), "GET", "/remote/ink", {key}).body, "=");
    Request(Port(), "POST", "/remote/command", {key}, R"({"do":"prior","from":2})");
    EXPECT_EQ(Request(Port(), "GET", "/remote/ink", {key}).body, "= 1 h 100 200 900 200");
    // Allows a stray pointer event 50 milliseconds to arrive; without this wait its absence would
    // prove little.
    heard += phone.ReadFor(std::chrono::milliseconds(50));
    EXPECT_EQ(heard.find("event: pointer"), std::string::npos) << heard;
}

// deck-once DECK FOLDER [WIDTH HEIGHT]: renders the whole deck into FOLDER
// (Slide1.jpg ...) once, on one thread, as the presenter's worker does.
#include <atomic>
#include <cstdio>

#include "DeckJob.h"
#include "Exceptions.h"
#include "Publish.h"

namespace {

struct Quiet : DeckJobEvents {
    void Counted(int, int) override {}
    void Written(int) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: deck-once DECK FOLDER [WIDTH HEIGHT]\n");
        return 2;
    }
    DeckJobRequest request;
    request.deck = argv[1];
    request.kind = DeckKindOf(request.deck);
    request.folder = std::string(argv[2]) + "/";
    request.box = argc == 5 ? PictureSize{StrToInt(argv[3]), StrToInt(argv[4])} : PictureSize{1920, 1080};
    request.quality = kSlideQuality;
    std::atomic<bool> cancel{false};
    Quiet events;
    const DeckJobResult result = RunDeckJob(request, cancel, events);
    if (result.end != DeckJobEnd::Complete) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return 1;
    }
    return 0;
}

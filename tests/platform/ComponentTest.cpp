#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Component.h"

namespace {

std::vector<std::string> g_log;

class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::string tag) : TComponent(owner), tag_(std::move(tag)) { SetName(tag_); }
    ~Probe() override { g_log.push_back("free " + tag_); }
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        if (op == TOperation::opRemove && c == watched) {
            // `c` is being destroyed: only its address may be used.
            g_log.push_back(tag_ + " lost " + watchedTag);
            watched = nullptr;
        }
    }
    TComponent* watched = nullptr;
    std::string watchedTag;
    std::string tag_;
};

TEST(Component, OwnerFreesOwnedComponentsLastFirst) {
    g_log.clear();
    auto* owner = new Probe(nullptr, "owner");
    new Probe(owner, "a");
    new Probe(owner, "b");
    EXPECT_EQ(owner->ComponentCount(), 2);
    delete owner;
    EXPECT_EQ(g_log, (std::vector<std::string>{"free owner", "free b", "free a"}));
}

TEST(Component, SiblingsHearOfRemoval) {
    g_log.clear();
    Probe owner(nullptr, "owner");
    auto* list = new Probe(&owner, "list");
    auto* painter = new Probe(&owner, "painter");
    painter->watched = list;
    painter->watchedTag = "list";
    delete list;
    EXPECT_EQ(painter->watched, nullptr);
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"free list", "painter lost list"}));
}

TEST(Component, FreeNotificationReachesUnrelatedComponent) {
    g_log.clear();
    Probe a(nullptr, "a");
    auto* b = new Probe(nullptr, "b");
    a.watched = b;
    b->FreeNotification(&a);
    delete b;
    EXPECT_EQ(a.watched, nullptr);
}

TEST(Component, AsCastRaisesOnWrongClass) {
    Probe p(nullptr, "p");
    EXPECT_EQ(As<Probe>(&p), &p);
    struct Other : TComponent { using TComponent::TComponent; };
    EXPECT_THROW(As<Other>(&p), EInvalidCast);
}

TEST(Component, DesignModeIsKnownInTheConstructor) {
    struct Seer : TComponent {
        explicit Seer(TComponent* owner) : TComponent(owner), sawDesigning(Designing()) {}
        bool sawDesigning;
    };
    Probe designed(nullptr, "designed");
    designed.SetDesigning(true);
    Probe running(nullptr, "running");
    EXPECT_TRUE((new Seer(&designed))->sawDesigning);
    EXPECT_FALSE((new Seer(&running))->sawDesigning);
    EXPECT_FALSE(Seer(nullptr).sawDesigning);
}

TEST(Event, UnassignedIsSkippedAndMethodIsCalled) {
    TNotifyEvent e;
    EXPECT_FALSE(e);
    e(nullptr);
    struct Target {
        int calls = 0;
        void OnIt(TObject*) { ++calls; }
    } t;
    e = TNotifyEvent(&t, &Target::OnIt);
    e(nullptr);
    EXPECT_EQ(t.calls, 1);
}

}  // namespace

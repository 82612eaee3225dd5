// The host's object model's compact parts: corners held in place or in a
// block of their own, and surface names kept once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/services/object_model.h"
#include "parallel/parallel.h"
#include "tests/test_support.h"

namespace {

using standin::Corners;
using standin::Name;

std::vector<uint32_t> counting(size_t n) {
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint32_t(100 + i);
    return v;
}

// Each size on either side of the four held in place: copies and moves keep
// the corners, a moved-from list is empty, and a list can take its own.
TEST(ObjectModelCorners, CopiesMovesAndSelfAssignmentKeepTheCorners) {
    for (size_t n : {0, 1, 3, 4, 5, 9}) {
        SCOPED_TRACE(n);
        const std::vector<uint32_t> want = counting(n);
        Corners c(want);
        EXPECT_EQ(c.size(), n);
        EXPECT_TRUE(c == want);

        Corners copy(c);
        EXPECT_TRUE(copy == want);
        Corners moved(std::move(copy));
        EXPECT_TRUE(moved == want);
        EXPECT_TRUE(copy.empty());

        // Into lists that held fewer and more corners than these.
        for (size_t before : {2, 7}) {
            Corners target(counting(before));
            target = c;
            EXPECT_TRUE(target == want);
            Corners taker(counting(before));
            Corners source(want);
            taker = std::move(source);
            EXPECT_TRUE(taker == want);
            EXPECT_TRUE(source.empty());
        }

        Corners self(want);
        const Corners& same = self;
        self = same;
        EXPECT_TRUE(self == want);
        self.assign(self.begin(), self.end());
        EXPECT_TRUE(self == want);
        Corners& alias = self;
        self = std::move(alias);
        EXPECT_TRUE(self == want);
    }
}

TEST(ObjectModelNames, EqualTextsShareOneCopy) {
    const Name a("Skin"), b(std::string("Skin")), c(std::string_view("Skin!", 4)), d("skin");
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), c.c_str());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != d);
    EXPECT_TRUE(a == "Skin");
    EXPECT_TRUE(d != std::string("Skin"));
    EXPECT_EQ(a.str(), "Skin");
    EXPECT_TRUE(Name().empty());
    EXPECT_TRUE(Name("") == Name());
}

// A kept text against a C string, as names and tags are matched: equal only
// when every byte and the end agree.
TEST(ObjectModelNames, SameTextMatchesWholeTextsOnly) {
    struct Case {
        std::string kept;
        const char* given;
        bool same;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"surf001", "surf001", true},
        {"surf001", "surf000", false},
        {"surf", "surf001", false},
        {"surf001", "surf", false},
        {std::string("ab\0c", 4), "ab", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept + " / " + c.given);
        EXPECT_EQ(standin::same_text(c.kept, c.given), c.same);
        // Through a name, which matches the same way after the recent-names shortcut.
        EXPECT_EQ(Name(c.given) == Name(c.kept), c.same);
    }
}

// Names made over and over, in orders that take more texts than the recent
// answers hold, get the same copies.
TEST(ObjectModelNames, EveryOrderSharesTheCopies) {
    const std::vector<std::string> texts = {"order-a", "order-b", "order-c", "order-d",
                                            "order-e", "order-f"};
    std::vector<const char*> first;
    for (const std::string& text : texts) first.push_back(Name(text).c_str());
    for (size_t stride = 1; stride <= 5; stride++)
        for (size_t k = 0; k < 4 * texts.size(); k++) {
            size_t at = (k * stride + k / texts.size()) % texts.size();
            const Name n(texts[at]);
            EXPECT_EQ(n.c_str(), first[at]) << stride << " " << k;
            EXPECT_EQ(Name(texts[at].c_str()).c_str(), first[at]);
        }
    for (size_t k = 0; k < texts.size(); k++) EXPECT_EQ(Name(texts[k]).str(), texts[k]);
}

// The converter makes names on several threads at once (a file each): new
// texts made side by side still get one copy each, whichever thread made it.
TEST(ObjectModelNames, ThreadsMakingNamesAtOnceShareTheCopies) {
    constexpr size_t THREADS = 4, TEXTS = 2000;
    std::vector<std::vector<const char*>> seen(THREADS, std::vector<const char*>(TEXTS));
    testing_support::Threads four(THREADS);
    std::atomic<size_t> started{0};
    parallel::for_ranges(THREADS, 1, [&](size_t t, size_t, size_t) {
        // Each range waits a little for the others, so that the pool's
        // workers, however slow to wake, make the names at once.
        started++;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (started < THREADS && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        for (size_t k = 0; k < TEXTS; k++) {
            // Each range in its own order (steps prime to TEXTS), so that
            // new texts are made on several threads at once.
            static const size_t step[THREADS] = {1, 3, 7, 9};
            const size_t at = (k * step[t]) % TEXTS;
            seen[t][at] = Name("shared-" + std::to_string(at)).c_str();
        }
    });
    for (size_t k = 0; k < TEXTS; k++) {
        EXPECT_EQ(std::string(seen[0][k]), "shared-" + std::to_string(k));
        for (size_t t = 1; t < THREADS; t++) EXPECT_EQ(seen[t][k], seen[0][k]) << k;
    }
}

}  // namespace

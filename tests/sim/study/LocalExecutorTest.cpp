#include "sim/study/LocalExecutor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <unistd.h>

namespace {

TEST(LocalExecutor, EveryCaseEndsOnceAndACrashTakesOnlyItsOwnCase) {
    std::map<std::size_t, std::pair<std::string, int>> ends;
    std::string failure;
    const std::vector<std::size_t> ids{5, 1, 2, 0, 4, 3};
    const bool ran = LocalExecutor(3).run(
        ids,
        [](std::size_t id) {
            if (id == 2) {
                std::raise(SIGKILL); // no handler can turn it into an exit (a sanitizer's would)
            }
            // A row larger than a pipe holds at once.
            return std::to_string(id) + ":" + std::string(200000, 'x') + std::to_string(::getpid());
        },
        [&](std::size_t id, const std::string& row, int status) {
            EXPECT_EQ(ends.count(id), 0u);
            ends[id] = {row, status};
        },
        failure);
    ASSERT_TRUE(ran) << failure;
    ASSERT_EQ(ends.size(), ids.size());
    EXPECT_EQ(ends[2].second, 128 + SIGKILL);
    EXPECT_EQ(ends[2].first, "");
    for (const std::size_t id : {0, 1, 3, 4, 5}) {
        EXPECT_EQ(ends[id].second, 0);
        EXPECT_EQ(ends[id].first.rfind(std::to_string(id) + ":", 0), 0u);
        EXPECT_GT(ends[id].first.size(), 200000u);
        // Each case in a process of its own, none in this one.
        EXPECT_NE(ends[id].first.substr(200000 + 2), std::to_string(::getpid()));
    }
}

} // namespace

// The user id a root trap gives its command: which ids it tries, in what
// order, and how it claims one, with the system's users and groups given
// to it and a folder of the test's own for the claims.
#include "trap/sandbox/run_user.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kestimar::testing {
namespace {

using ::testing::ElementsAre;

// The range kept for dynamically allocated users: 61184 to 65519.
std::vector<uid_t> whole_range()
{
    std::vector<uid_t> ids(65519 - 61184 + 1);
    std::iota(ids.begin(), ids.end(), uid_t{61184});
    return ids;
}

struct Tried {
    std::vector<uid_t> ids;
    RunUidChoice choice;
};

Tried choose(std::size_t start, const std::set<uid_t>& users, const std::set<uid_t>& groups,
             const std::function<ClaimOutcome(uid_t)>& claim)
{
    Tried tried;
    const auto named = [&](uid_t id) {
        return users.contains(id) || groups.contains(id);
    };
    tried.choice = choose_run_uid(start, named, [&](uid_t id) {
        tried.ids.push_back(id);
        return claim(id);
    });
    return tried;
}

ClaimOutcome all_taken(uid_t /*id*/)
{
    return ClaimOutcome::taken;
}

TEST(RunUid, IsSoughtOverTheWholeRangeOnceFromItsStart)
{
    const Tried from_first = choose(0, {}, {}, all_taken);
    EXPECT_EQ(from_first.ids, whole_range());
    EXPECT_TRUE(from_first.choice.none_free);
    EXPECT_EQ(from_first.choice.uid, std::nullopt);

    // From the last id on, round to the first.
    const Tried from_last = choose(65519 - 61184, {}, {}, all_taken);
    ASSERT_EQ(from_last.ids.size(), whole_range().size());
    EXPECT_EQ(from_last.ids[0], 65519U);
    EXPECT_EQ(from_last.ids[1], 61184U);
    EXPECT_EQ(from_last.ids.back(), 65518U);
}

TEST(RunUid, IsTheFirstFreeOneAndNeverOneASystemUserOrGroupHas)
{
    const Tried first = choose(0, {}, {}, [](uid_t) { return ClaimOutcome::claimed; });
    EXPECT_EQ(first.choice.uid, 61184U);
    EXPECT_THAT(first.ids, ElementsAre(61184U));

    // 61184 is a user's, 61185 a group's, 61186 is held by another run.
    const Tried past_named = choose(0, {61184}, {61185}, [](uid_t id) {
        return id == 61186 ? ClaimOutcome::taken : ClaimOutcome::claimed;
    });
    EXPECT_EQ(past_named.choice.uid, 61187U);
    EXPECT_THAT(past_named.ids, ElementsAre(61186U, 61187U));
}

// A claim that cannot be made ends the search: the ids are not all taken,
// and the trap says what went wrong instead.
TEST(RunUid, ClaimThatFailsEndsTheSearchAsAFailure)
{
    const Tried failed = choose(5, {}, {}, [](uid_t) { return ClaimOutcome::failed; });
    EXPECT_EQ(failed.choice.uid, std::nullopt);
    EXPECT_FALSE(failed.choice.none_free);
    EXPECT_THAT(failed.ids, ElementsAre(61189U));
}

class ClaimFolder : public ::testing::Test {
protected:
    [[nodiscard]] std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator{directory.path()}) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

    void SetUp() override
    {
        folder_fd = open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_fd, 0);
    }
    void TearDown() override { close(folder_fd); }

    TemporaryDirectory directory;
    int folder_fd = -1;
};

TEST_F(ClaimFolder, HoldsAnIdForOneClaimAtATimeAndFreesItWhenGivenUp)
{
    {
        UidClaim first;
        ASSERT_EQ(UidClaim::take(folder_fd, 61200, first), ClaimOutcome::claimed);
        UidClaim second;
        EXPECT_EQ(UidClaim::take(folder_fd, 61200, second), ClaimOutcome::taken);
        EXPECT_EQ(UidClaim::take(folder_fd, 61201, second), ClaimOutcome::claimed);
        EXPECT_EQ(UidClaim::take(folder_fd, 61202, second), ClaimOutcome::claimed);
        // Taking another id gives the one held before up.
        UidClaim third;
        EXPECT_EQ(UidClaim::take(folder_fd, 61201, third), ClaimOutcome::claimed);
    }
    // Given up, the ids are free again; the folder holds one file of claims,
    // readable by its owner alone.
    UidClaim again;
    EXPECT_EQ(UidClaim::take(folder_fd, 61200, again), ClaimOutcome::claimed);
    EXPECT_THAT(names(), ElementsAre("claims"));
    struct stat status {};
    ASSERT_EQ(stat((directory.path() + "/claims").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
}

// A holder killed outright holds nothing and leaves nothing to remove: the
// kernel drops its lock, and the file of claims is all the folder holds.
TEST_F(ClaimFolder, OfAKilledHolderIsFreeAtOnce)
{
    std::array<int, 2> ready{};
    ASSERT_EQ(pipe2(ready.data(), O_CLOEXEC), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        UidClaim claim;
        const char answer = UidClaim::take(folder_fd, 61400, claim) == ClaimOutcome::claimed ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');
    UidClaim claim;
    EXPECT_EQ(UidClaim::take(folder_fd, 61400, claim), ClaimOutcome::taken);
    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(UidClaim::take(folder_fd, 61400, claim), ClaimOutcome::claimed);
    EXPECT_THAT(names(), ElementsAre("claims"));
}

// A file of claims that is no file (a link planted in its place) is a
// failure, not a claim.
TEST_F(ClaimFolder, ThatHoldsALinkInPlaceOfItsFileFails)
{
    ASSERT_EQ(symlink("/etc/passwd", (directory.path() + "/claims").c_str()), 0);
    UidClaim claim;
    errno = 0;
    EXPECT_EQ(UidClaim::take(folder_fd, 61300, claim), ClaimOutcome::failed);
    EXPECT_EQ(errno, ELOOP);
}

} // namespace
} // namespace kestimar::testing

// Writing a whole text to a descriptor: everything arrives, or the error
// that stopped it is told, never taken for success.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <thread>

#include "host/write_all.hpp"

namespace kestimar {
namespace {

// A descriptor closed at the end of its scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_{fd} {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close_now(); }
    [[nodiscard]] int get() const { return fd_; }
    void close_now()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

TEST(WriteAll, AllOfATextLongerThanAPipeHoldsArrives)
{
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    Descriptor read_end{ends[0]};
    Descriptor write_end{ends[1]};

    std::string received;
    std::thread reader{[&received, fd = read_end.get()] {
        std::array<char, 4096> chunk{};
        for (ssize_t got = 0; (got = ::read(fd, chunk.data(), chunk.size())) > 0;) {
            received.append(chunk.data(), static_cast<std::size_t>(got));
        }
    }};
    std::string text;
    for (int line = 0; line < 20000; ++line) {
        text += "line " + std::to_string(line) + "\n";
    }
    const int status = write_all(write_end.get(), text);
    write_end.close_now();
    reader.join();

    EXPECT_EQ(status, 0);
    EXPECT_GT(text.size(), std::size_t{65536}); // more than a pipe holds at once
    EXPECT_EQ(received, text);
}

TEST(WriteAll, AFullDeviceIsToldAsNoSpace)
{
    const Descriptor full{::open("/dev/full", O_WRONLY | O_CLOEXEC)};
    ASSERT_GE(full.get(), 0);
    EXPECT_EQ(write_all(full.get(), "the report\n"), ENOSPC);
}

TEST(WriteAll, ADescriptorOpenForReadingIsToldAsBad)
{
    const Descriptor read_only{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    ASSERT_GE(read_only.get(), 0);
    EXPECT_EQ(write_all(read_only.get(), "the report\n"), EBADF);
}

} // namespace
} // namespace kestimar

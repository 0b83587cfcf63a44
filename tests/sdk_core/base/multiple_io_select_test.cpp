#include "multiple_io_select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "loopback.h"
#include "socket.h"
#include "socket_util.h"

namespace kesto::lidar {
namespace {

using Clock = std::chrono::steady_clock;

IoDescriptor Readable(int fd, std::function<void(int, int)> on_ready = [](int, int) {}) {
  IoDescriptor descriptor;
  descriptor.fd = fd;
  descriptor.events = kIoReadable;
  descriptor.on_ready = std::move(on_ready);
  return descriptor;
}

// A multiplexer set up as the loop sets it up: 48 sockets plus the pipe.
class MultiplexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mux_.Setup(48));
    pipe_fd_ = mux_.wake_up_read_end();
    ASSERT_GE(pipe_fd_, 0);
  }

  // Socket numbers that are not the pipe's, for registrations that are never waited on.
  std::vector<int> FakeFds(int count) const {
    std::vector<int> fds;
    for (int fd = 3; static_cast<int>(fds.size()) < count; ++fd) {
      if (fd != pipe_fd_) fds.push_back(fd);
    }
    return fds;
  }

  MultipleIOSelect mux_;
  int pipe_fd_ = -1;
};

TEST_F(MultiplexerTest, SetupRegistersOnlyTheWakeUpPipe) {
  ASSERT_EQ(mux_.descriptors().size(), 1u);
  EXPECT_EQ(mux_.descriptors().begin()->first, pipe_fd_);
  EXPECT_EQ(mux_.read_set(), std::vector<int>{pipe_fd_});
  EXPECT_TRUE(mux_.write_set().empty());
  EXPECT_EQ(mux_.capacity(), 49);
  EXPECT_EQ(mux_.max_fd(), pipe_fd_);
}

TEST_F(MultiplexerTest, FiftiethDescriptorIsRefusedAndTheTableUnchanged) {
  const std::vector<int> fds = FakeFds(49);
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(mux_.AddFd(Readable(fds[i]))) << i;
  ASSERT_EQ(mux_.descriptors().size(), 49u);
  const std::vector<int> read_before = mux_.read_set();
  const int max_before = mux_.max_fd();

  EXPECT_FALSE(mux_.AddFd(Readable(fds[48])));
  EXPECT_EQ(mux_.descriptors().size(), 49u);
  EXPECT_EQ(mux_.descriptors().count(fds[48]), 0u);
  EXPECT_EQ(mux_.read_set(), read_before);
  EXPECT_EQ(mux_.max_fd(), max_before);

  // Replacing a registration does not grow the table, so a full table still takes it.
  int served_by = 0;
  EXPECT_TRUE(mux_.AddFd(Readable(fds[0], [&](int, int) { served_by = 2; })));
  mux_.descriptors().at(fds[0]).on_ready(fds[0], kIoReadable);
  EXPECT_EQ(served_by, 2);
  EXPECT_EQ(mux_.descriptors().size(), 49u);
}

TEST_F(MultiplexerTest, ReplacingADescriptorOverwritesItsHandlersAndKeepsOneSetEntry) {
  const int fd = FakeFds(1)[0];
  std::vector<int> calls;
  ASSERT_TRUE(mux_.AddFd(Readable(fd, [&](int, int) { calls.push_back(1); })));
  IoDescriptor second = Readable(fd, [&](int, int) { calls.push_back(2); });
  second.on_tick = [](TimePoint) {};
  ASSERT_TRUE(mux_.AddFd(second));

  const IoDescriptor& held = mux_.descriptors().at(fd);
  held.on_ready(fd, kIoReadable);
  EXPECT_EQ(calls, std::vector<int>{2});
  EXPECT_TRUE(static_cast<bool>(held.on_tick));
  EXPECT_EQ(std::count(mux_.read_set().begin(), mux_.read_set().end(), fd), 1);

  // Interest that is given up leaves its set; new interest joins the other.
  IoDescriptor writable = Readable(fd);
  writable.events = kIoWritable;
  ASSERT_TRUE(mux_.AddFd(writable));
  EXPECT_EQ(mux_.read_set(), std::vector<int>{pipe_fd_});
  EXPECT_EQ(mux_.write_set(), std::vector<int>{fd});
}

TEST_F(MultiplexerTest, RemovingAnUnknownDescriptorChangesNothing) {
  const std::vector<int> fds = FakeFds(2);
  ASSERT_TRUE(mux_.AddFd(Readable(fds[0])));
  const auto read_before = mux_.read_set();
  const auto size_before = mux_.descriptors().size();
  const int max_before = mux_.max_fd();

  EXPECT_TRUE(mux_.RemoveFd(Readable(fds[1])));
  EXPECT_EQ(mux_.read_set(), read_before);
  EXPECT_EQ(mux_.descriptors().size(), size_before);
  EXPECT_EQ(mux_.max_fd(), max_before);
}

TEST_F(MultiplexerTest, RemovalKeepsTheOrderAndTheHighestSocket) {
  std::vector<int> fds = FakeFds(3);
  for (int fd : fds) ASSERT_TRUE(mux_.AddFd(Readable(fd)));
  ASSERT_TRUE(mux_.RemoveFd(Readable(fds[1])));
  EXPECT_EQ(mux_.read_set(), (std::vector<int>{pipe_fd_, fds[0], fds[2]}));
  ASSERT_TRUE(mux_.RemoveFd(Readable(fds[2])));
  EXPECT_EQ(mux_.max_fd(), std::max(pipe_fd_, fds[0]));
}

// A socket number and whether select() on this platform can watch it. POSIX fd_sets are bitmaps
// of FD_SETSIZE bits; Winsock's are arrays of handles that take any socket.
struct SelectCase {
  int fd;
  bool fits;
};
void PrintTo(const SelectCase& c, std::ostream* os) { *os << "socket " << c.fd; }
#ifdef _WIN32
constexpr bool kPastTheBitmapFits = true;
#else
constexpr bool kPastTheBitmapFits = false;
#endif

class SelectRange : public MultiplexerTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectRange, ASocketSelectCannotWatchIsRefusedWithOneLine) {
  const SelectCase c = GetParam();
  test::LogCapture capture;
  const auto size_before = mux_.descriptors().size();
  EXPECT_EQ(mux_.AddFd(Readable(c.fd)), c.fits);
  if (!c.fits) {
    EXPECT_EQ(mux_.descriptors().size(), size_before);
    EXPECT_EQ(mux_.read_set(), std::vector<int>{pipe_fd_});
    EXPECT_EQ(capture.Count("can not be watched by select"), 1u);
  }
}

// -1 is what a failed OpenUdpSocket hands back; FD_SETSIZE is one past a POSIX fd_set.
INSTANTIATE_TEST_SUITE_P(Edges, SelectRange,
                         ::testing::Values(SelectCase{-1, false}, SelectCase{FD_SETSIZE - 1, true},
                                           SelectCase{FD_SETSIZE, kPastTheBitmapFits},
                                           SelectCase{FD_SETSIZE + 100, kPastTheBitmapFits}));

TEST_F(MultiplexerTest, FailingSelectPausesAndIsLoggedOnceUntilItSucceeds) {
  test::LogCapture capture;
  // A registered socket that is closed behind the multiplexer's back fails every select at once.
  const int fd = OpenUdpSocket(0, true, false, false, "127.0.0.1", "");
  ASSERT_NE(fd, platform::kInvalidSocket);
  ASSERT_TRUE(mux_.AddFd(Readable(fd)));
  ASSERT_EQ(platform::SocketClose(fd), 0);

  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) mux_.Wait(0);
  // Each failed wait pauses for a tick period rather than returning at once to be spun on.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
  EXPECT_EQ(capture.Count("select failed"), 1u);

  // A wait that succeeds ends the failure; the next one is told again.
  ASSERT_TRUE(mux_.RemoveFd(Readable(fd)));
  mux_.Wait(0);
  ASSERT_TRUE(mux_.AddFd(Readable(fd)));
  mux_.Wait(0);
  EXPECT_EQ(capture.Count("select failed"), 2u);
  ASSERT_TRUE(mux_.RemoveFd(Readable(fd)));
}

TEST(MultiplexerTeardown, EmptiesTheSelectSets) {
  MultipleIOSelect mux;
  ASSERT_TRUE(mux.Setup(48));
  mux.Teardown();
  EXPECT_TRUE(mux.read_set().empty());
  EXPECT_TRUE(mux.write_set().empty());
}

}  // namespace
}  // namespace kesto::lidar

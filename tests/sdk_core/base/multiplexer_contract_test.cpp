// What every IO loop relies on from its multiplexer, checked on the select one (every platform)
// and on the one the platform's loops use (epoll on Linux).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "loopback.h"
#include "multiple_io_select.h"
#include "multiplexer_choice.h"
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

struct SelectMultiplexer {
  static std::unique_ptr<MultipleIOBase> Make() { return std::make_unique<MultipleIOSelect>(); }
};
struct PlatformMultiplexer {
  static std::unique_ptr<MultipleIOBase> Make() { return MakeMultiplexer(); }
};

// A multiplexer set up as the loop sets it up: 48 sockets plus the pipe.
template <typename Kind>
class MultiplexerContract : public ::testing::Test {
 protected:
  void SetUp() override {
    mux_ = Kind::Make();
    ASSERT_NE(mux_, nullptr);
    ASSERT_TRUE(mux_->Setup(48));
    ASSERT_GE(mux_->wake_up_read_end(), 0);
  }

  // A registration that is never ready, only told about wakes and ticks.
  IoDescriptor Silent() {
    IoDescriptor descriptor = Readable(quiet_.receiver);
    descriptor.events = 0;
    return descriptor;
  }

  std::unique_ptr<MultipleIOBase> mux_;
  test::UdpPair quiet_;
};

using Kinds = ::testing::Types<SelectMultiplexer, PlatformMultiplexer>;
TYPED_TEST_SUITE(MultiplexerContract, Kinds);

TYPED_TEST(MultiplexerContract, SetupRegistersOnlyTheWakeUpPipe) {
  ASSERT_EQ(this->mux_->descriptors().size(), 1u);
  EXPECT_EQ(this->mux_->descriptors().begin()->first, this->mux_->wake_up_read_end());
  EXPECT_EQ(this->mux_->capacity(), 49);
}

TYPED_TEST(MultiplexerContract, FiftiethSocketIsRefusedAndReplacingStillWorks) {
  std::vector<std::unique_ptr<test::UdpPair>> pairs;
  for (int i = 0; i < 49; ++i) {
    pairs.push_back(std::make_unique<test::UdpPair>());
    ASSERT_TRUE(pairs.back()->ok());
  }
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(this->mux_->AddFd(Readable(pairs[i]->receiver))) << i;
  EXPECT_FALSE(this->mux_->AddFd(Readable(pairs[48]->receiver)));
  EXPECT_EQ(this->mux_->descriptors().size(), 49u);
  EXPECT_EQ(this->mux_->descriptors().count(pairs[48]->receiver), 0u);

  // Replacing a registration does not grow the table, so a full table still takes it, and the
  // new handler is the one served.
  int served_by = 0;
  ASSERT_TRUE(this->mux_->AddFd(Readable(pairs[0]->receiver, [&](int, int) { served_by = 2; })));
  EXPECT_EQ(this->mux_->descriptors().size(), 49u);
  ASSERT_TRUE(test::DeliverUntil(*pairs[0], [&] { this->mux_->Wait(100); },
                                 [&] { return served_by == 2; }));
}

TYPED_TEST(MultiplexerContract, ASocketNumberClosedWhileRegisteredServesTheNextSocket) {
  // The device manager may close a socket before the loop unregisters it, and POSIX hands the
  // lowest free number, that one, to the next socket opened.
  test::UdpPair pair;
  ASSERT_TRUE(pair.ok());
  const int number = pair.receiver;
  ASSERT_TRUE(this->mux_->AddFd(Readable(number)));
  lidar::CloseSocket(pair.receiver);
  pair.receiver = lidar::OpenUdpSocket(0, true, false, false, "127.0.0.1", "");
  pair.port = test::LocalPort(pair.receiver);
  ASSERT_TRUE(pair.ok());
  if (pair.receiver != number) GTEST_SKIP() << "the system did not reuse socket " << number;

  int served = 0;
  ASSERT_TRUE(this->mux_->AddFd(Readable(number, [&](int fd, int) {
    char buffer[16];
    sockaddr_in from{};
    platform::SockLen length = sizeof(from);
    ReceiveFrom(fd, buffer, sizeof(buffer), &from, &length);
    ++served;
  })));
  ASSERT_TRUE(test::DeliverUntil(pair, [&] { this->mux_->Wait(100); }, [&] { return served > 0; }));
}

TYPED_TEST(MultiplexerContract, WaitReturnsAtOnceOnAWakeFromAnotherThread) {
  int wakes = 0;
  IoDescriptor counter = this->Silent();
  counter.on_wake = [&] { ++wakes; };
  ASSERT_TRUE(this->mux_->AddFd(counter));

  MultipleIOBase* mux = this->mux_.get();
  std::thread waker([mux] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mux->Wake();
  });
  const auto start = Clock::now();
  mux->Wait(20000);
  const auto waited = Clock::now() - start;
  waker.join();
  EXPECT_EQ(wakes, 1);
  // A wake that did not arrive would hold the wait for its whole 20 s.
  EXPECT_LT(waited, std::chrono::seconds(10));

  // The byte was drained: a poll finds nothing.
  mux->Wait(0);
  EXPECT_EQ(wakes, 1);
}

TYPED_TEST(MultiplexerContract, TwoWakesBeforeOneWaitAreDrainedTogether) {
  int wakes = 0;
  IoDescriptor counter = this->Silent();
  counter.on_wake = [&] { ++wakes; };
  ASSERT_TRUE(this->mux_->AddFd(counter));

  this->mux_->Wake();
  this->mux_->Wake();
  this->mux_->Wait(5000);
  EXPECT_EQ(wakes, 1);
  this->mux_->Wait(0);
  EXPECT_EQ(wakes, 1);
}

TYPED_TEST(MultiplexerContract, IdleWaitTimesOutAndTheFirstCheckTicks) {
  std::vector<TimePoint> ticks;
  IoDescriptor ticking = this->Silent();
  ticking.on_tick = [&](TimePoint now) { ticks.push_back(now); };
  ASSERT_TRUE(this->mux_->AddFd(ticking));

  const auto start = Clock::now();
  this->mux_->Wait(50);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
  ASSERT_EQ(ticks.size(), 1u);
  // Checked again at once there is no second tick. A loaded machine may hold this thread for
  // more than 50 ms between the two checks, and then the second tick is due: the clock read
  // after the check says which of the two it has to be.
  this->mux_->CheckTick();
  if (Clock::now() - ticks[0] <= std::chrono::milliseconds(50)) {
    EXPECT_EQ(ticks.size(), 1u);
  } else if (ticks.size() == 2u) {
    EXPECT_GT(ticks[1] - ticks[0], std::chrono::milliseconds(50));
  }
  EXPECT_LE(ticks.size(), 2u);
}

TYPED_TEST(MultiplexerContract, ReadySocketsAreServedInAscendingOrderWithTheirMask) {
  test::UdpPair a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<int> served;
  const auto record = [&](int ready, int mask) {
    EXPECT_EQ(mask, kIoReadable);
    served.push_back(ready);
  };
  ASSERT_TRUE(this->mux_->AddFd(Readable(b.receiver, record)));
  ASSERT_TRUE(this->mux_->AddFd(Readable(a.receiver, record)));
  // The handlers leave the datagrams unread, so both stay readable once they have arrived;
  // sending again covers a datagram loopback dropped.
  ASSERT_TRUE(test::WaitFor([&] {
    a.Send();
    b.Send();
    served.clear();
    this->mux_->Wait(100);
    return served.size() == 2;
  }));
  EXPECT_EQ(served, (std::vector<int>{std::min(a.receiver, b.receiver),
                                      std::max(a.receiver, b.receiver)}));
}

// A ready handler that counts how often it is copied.
struct CopyCounted {
  explicit CopyCounted(int* counter) : copies(counter) {}
  CopyCounted(const CopyCounted& other) : copies(other.copies) { ++*copies; }
  void operator()(int, int) const {}
  int* copies;
};

TYPED_TEST(MultiplexerContract, SocketsThatAreNotReadyAreNotCopiedByTheDispatch) {
  test::UdpPair busy, idle;
  ASSERT_TRUE(busy.ok() && idle.ok());
  int busy_calls = 0;
  int idle_copies = 0;
  ASSERT_TRUE(this->mux_->AddFd(Readable(busy.receiver, [&](int, int) { ++busy_calls; })));
  ASSERT_TRUE(this->mux_->AddFd(Readable(idle.receiver, CopyCounted(&idle_copies))));
  idle_copies = 0;  // the copies registration made
  // Every datagram passes through this walk: copying each registration's handlers for it
  // would cost one allocation per registered socket and datagram.
  ASSERT_TRUE(test::WaitFor([&] {
    busy.Send();
    this->mux_->Wait(100);
    return busy_calls > 0;
  }));
  EXPECT_EQ(idle_copies, 0);
}

TYPED_TEST(MultiplexerContract, ASocketRemovedByAnEarlierHandlerIsNotCalled) {
  test::UdpPair a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  const int first = std::min(a.receiver, b.receiver);
  const int second = std::max(a.receiver, b.receiver);
  int second_calls = 0;
  int first_calls = 0;
  MultipleIOBase* mux = this->mux_.get();
  ASSERT_TRUE(mux->AddFd(Readable(first, [&](int, int) {
    ++first_calls;
    mux->RemoveFd(Readable(second));
    mux->RemoveFd(Readable(first));
  })));
  ASSERT_TRUE(mux->AddFd(Readable(second, [&](int, int) { ++second_calls; })));
  ASSERT_TRUE(test::WaitFor([&] {
    a.Send();
    b.Send();
    platform::SocketSet set;
    set.Add(first);
    set.Add(second);
    return platform::SocketSelect(second + 1, &set, nullptr, 100) == 2;
  }));
  mux->Wait(1000);
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 0);
  EXPECT_EQ(mux->descriptors().size(), 1u);
}

TYPED_TEST(MultiplexerContract, TeardownClosesEachPipeEndExactlyOnce) {
  MultipleIOBase& mux = *this->mux_;
  const int pipe_fd = mux.wake_up_read_end();
  mux.Teardown();
  EXPECT_EQ(mux.wake_up_read_end(), -1);
  EXPECT_EQ(mux.descriptors().count(pipe_fd), 0u);
  mux.Wake();  // without a pipe: nothing to signal, no fault

  // POSIX hands the freed numbers to the next sockets. A second close of the pipe's ends at
  // destruction would close these instead.
  const int reused_a = OpenUdpSocket(0, true, false, false, "127.0.0.1", "");
  const int reused_b = OpenUdpSocket(0, true, false, false, "127.0.0.1", "");
  ASSERT_GE(reused_a, 0);
  ASSERT_GE(reused_b, 0);
  this->mux_.reset();
  int type = 0;
  EXPECT_TRUE(platform::SocketGetOption(reused_a, SOL_SOCKET, SO_TYPE, &type));
  EXPECT_TRUE(platform::SocketGetOption(reused_b, SOL_SOCKET, SO_TYPE, &type));
  CloseSocket(reused_a);
  CloseSocket(reused_b);
}

}  // namespace
}  // namespace kesto::lidar

#include "multiple_io_epoll.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "kit_log.h"

namespace kesto::lidar {

namespace {
constexpr int kMaxEvents = 64;

uint32_t EpollEvents(int events) {
  return ((events & kIoReadable) ? EPOLLIN : 0u) | ((events & kIoWritable) ? EPOLLOUT : 0u);
}
}  // namespace

MultipleIOEpoll::~MultipleIOEpoll() { Teardown(); }

bool MultipleIOEpoll::Setup(int sockets) {
  Teardown();
  capacity_ = sockets + 1;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) {
    KESTO_LOG_ERROR("epoll_create1 failed: {}", std::strerror(errno));
    return false;
  }
  return InstallWakeUpPipe();
}

void MultipleIOEpoll::Teardown() {
  if (epoll_fd_ < 0) return;
  RemoveWakeUpPipe();
  ::close(epoll_fd_);
  epoll_fd_ = -1;
  descriptors_.clear();
}

bool MultipleIOEpoll::AddFd(IoDescriptor descriptor) {
  const int fd = descriptor.fd;
  const bool known = descriptors_.count(fd) != 0;
  if (!known && static_cast<int>(descriptors_.size()) >= capacity_) {
    KESTO_LOG_ERROR("Socket {} not added, the loop already serves {} sockets.", fd, capacity_);
    return false;
  }
  epoll_event event{};
  event.events = EpollEvents(descriptor.events);
  event.data.fd = fd;
  // The table and the kernel's set can disagree: a socket closed while registered left the
  // kernel's set by itself, and its number may now be a new socket's (modify fails: add), or a
  // registration refused here may still sit in the kernel (add fails: modify).
  const int first = known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(epoll_fd_, first, fd, &event) != 0) {
    const bool retry = (first == EPOLL_CTL_MOD && errno == ENOENT) ||
                       (first == EPOLL_CTL_ADD && errno == EEXIST);
    const int second = first == EPOLL_CTL_MOD ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (!retry || ::epoll_ctl(epoll_fd_, second, fd, &event) != 0) {
      KESTO_LOG_ERROR("Socket {} can not be watched by epoll: {}, not added.", fd,
                      std::strerror(errno));
      return false;
    }
  }
  descriptors_[fd] = std::move(descriptor);
  return true;
}

bool MultipleIOEpoll::RemoveFd(IoDescriptor descriptor) {
  const int fd = descriptor.fd;
  descriptors_.erase(fd);
  // A socket already closed has left the epoll set by itself.
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  return true;
}

void MultipleIOEpoll::Wait(int timeout_ms) {
  if (descriptors_.empty()) {
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  epoll_event events[kMaxEvents];
  const int ready = ::epoll_wait(epoll_fd_, events, kMaxEvents, timeout_ms);
  if (ready < 0) {
    if (errno != EINTR) {
      if (!wait_failing_) {
        KESTO_LOG_ERROR("epoll_wait failed: {}", std::strerror(errno));
        wait_failing_ = true;
      }
      std::this_thread::sleep_for(std::chrono::nanoseconds(kTickIntervalNs));
    }
  } else {
    wait_failing_ = false;
  }
  if (ready > 0) {
    // In ascending socket order, as the select multiplexer calls them.
    std::sort(events, events + ready,
              [](const epoll_event& a, const epoll_event& b) { return a.data.fd < b.data.fd; });
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      // An earlier handler may have removed it.
      auto it = descriptors_.find(fd);
      if (it == descriptors_.end()) continue;
      const int mask = ((events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) ? kIoReadable : 0) |
                       ((events[i].events & EPOLLOUT) ? kIoWritable : 0);
      if (mask != 0) CallCopy("IO loop OnData", it->second.on_ready, fd, mask);
    }
  }
  CheckTick();
}

}  // namespace kesto::lidar

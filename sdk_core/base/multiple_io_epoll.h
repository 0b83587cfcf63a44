#ifndef KESTO_LIDAR_BASE_MULTIPLE_IO_EPOLL_H_
#define KESTO_LIDAR_BASE_MULTIPLE_IO_EPOLL_H_

#include "multiple_io_base.h"

namespace kesto::lidar {

// The multiplexer over Linux's epoll: registrations stay in the kernel between waits, so a
// wake-up costs no walk over the loop's sockets. Same thread rules as MultipleIOBase.
class MultipleIOEpoll : public MultipleIOBase {
 public:
  MultipleIOEpoll() = default;
  ~MultipleIOEpoll() override;

  bool Setup(int sockets) override;
  void Teardown() override;
  bool AddFd(IoDescriptor descriptor) override;
  bool RemoveFd(IoDescriptor descriptor) override;
  void Wait(int timeout_ms) override;

 private:
  int epoll_fd_ = -1;
  bool wait_failing_ = false;
};

}  // namespace kesto::lidar

#endif  // KESTO_LIDAR_BASE_MULTIPLE_IO_EPOLL_H_

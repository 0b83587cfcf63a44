/*
 * Supplies MakeMultiplexer on Linux builds by choosing the epoll multiplexer.
 */
#include <new>

#include "multiple_io_epoll.h"
#include "multiplexer_choice.h"

namespace kesto::lidar {

std::unique_ptr<MultipleIOBase> MakeMultiplexer() {
  // Nothrow new gives null on allocation failure instead of throwing.
  return std::unique_ptr<MultipleIOBase>(new (std::nothrow) MultipleIOEpoll());
}

}  // namespace kesto::lidar

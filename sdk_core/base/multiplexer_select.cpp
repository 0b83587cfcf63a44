/*
 * Supplies MakeMultiplexer on non-epoll builds by choosing the select multiplexer.
 */
#include <new>

#include "multiple_io_select.h"
#include "multiplexer_choice.h"

namespace kesto::lidar {

std::unique_ptr<MultipleIOBase> MakeMultiplexer() {
  // Nothrow new gives null, not an exception, when allocation fails.
  return std::unique_ptr<MultipleIOBase>(new (std::nothrow) MultipleIOSelect());
}

}  // namespace kesto::lidar

#ifndef KESTO_LIDAR_BASE_MULTIPLEXER_CHOICE_H_
#define KESTO_LIDAR_BASE_MULTIPLEXER_CHOICE_H_

#include <memory>

#include "multiple_io_base.h"

namespace kesto::lidar {

// The platform's best multiplexer: epoll on Linux, select elsewhere. Null when out of memory.
std::unique_ptr<MultipleIOBase> MakeMultiplexer();

}  // namespace kesto::lidar

#endif  // KESTO_LIDAR_BASE_MULTIPLEXER_CHOICE_H_

/*
 * Implements the socket wrappers over the POSIX socket calls, mapping failures to -1 or false and
 * leaving the cause in errno for SocketLastError. Beyond plain pass-through, it reads ancillary
 * data with recvmsg to learn a datagram's destination address. It drains up to 64 datagrams per
 * recvmmsg call together with the kernel's drop count. It keeps fd_set access within FD_SETSIZE.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "socket.h"

namespace kesto::platform {

// POSIX needs no library start-up, so both are no-ops and may be called in any order or not at
// all.
bool SocketStartup() { return true; }
void SocketCleanup() {}

int SocketOpen(int domain, int type, int protocol) {
  const int s = ::socket(domain, type, protocol);
  return s < 0 ? kInvalidSocket : s;
}

int SocketClose(int s) { return ::close(s); }

bool SocketSetNonBlocking(int s, bool on) {
  // Reads the current flags first so that switching O_NONBLOCK keeps every other file status flag.
  const int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, wanted) == 0;
}

bool SocketSetOption(int s, int level, int name, int value) {
  return ::setsockopt(s, level, name, &value, sizeof(value)) == 0;
}

bool SocketSetOptionRaw(int s, int level, int name, const void* value, SockLen length) {
  return ::setsockopt(s, level, name, value, length) == 0;
}

bool SocketGetOption(int s, int level, int name, int* value) {
  socklen_t length = sizeof(*value);
  return ::getsockopt(s, level, name, value, &length) == 0;
}

int SocketRecvFrom(int s, void* buffer, int size, sockaddr_in* from, SockLen* from_length) {
  return static_cast<int>(::recvfrom(s, buffer, static_cast<std::size_t>(size), 0,
                                     reinterpret_cast<sockaddr*>(from), from_length));
}

bool SocketReportDestination(int s) { return SocketSetOption(s, IPPROTO_IP, IP_PKTINFO, 1); }

int SocketRecvFromTo(int s, void* buffer, int size, sockaddr_in* from, in_addr* to) {
  // Preset so that a datagram arriving without IP_PKTINFO data (option not enabled) leaves
  // INADDR_ANY in `to`.
  to->s_addr = htonl(INADDR_ANY);
  iovec data{buffer, static_cast<std::size_t>(size)};
  // Room for exactly one in_pktinfo message, aligned as cmsghdr so the CMSG macros read valid
  // headers.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = from;
  message.msg_namelen = sizeof(*from);
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  const auto received = ::recvmsg(s, &message, 0);
  if (received < 0) return -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // Copied out because CMSG_DATA need not be aligned for in_pktinfo.
      std::memcpy(&info, CMSG_DATA(header), sizeof(info));
      *to = info.ipi_addr;
    }
  }
  return static_cast<int>(received);
}

int SocketReceiveBatch(int s, unsigned char* buffers, int buffer_size, int count,
                       BatchDatagram* out, unsigned int* os_dropped) {
  // A non-positive count returns before the per-thread arrays are touched; a larger one is capped
  // at kMaxReceiveBatch.
  if (count <= 0) return 0;
  if (count > kMaxReceiveBatch) count = kMaxReceiveBatch;
  // The calling thread's headers, filled for each call: the buffers are the caller's.
  struct Headers {
    mmsghdr messages[kMaxReceiveBatch];
    iovec data[kMaxReceiveBatch];
    alignas(cmsghdr) char control[kMaxReceiveBatch][CMSG_SPACE(sizeof(uint32_t))];
  };
  // Static per thread, so the 64-entry arrays are neither rebuilt on the stack for each call nor
  // shared between threads; every field is rewritten below because the buffers change from call to
  // call.
  static thread_local Headers h;
  for (int i = 0; i < count; ++i) {
    // Offsets are computed in size_t: with buffer_size 2048, datagram 3 starts at byte 6144.
    h.data[i] = {buffers + static_cast<std::size_t>(i) * static_cast<std::size_t>(buffer_size),
                 static_cast<std::size_t>(buffer_size)};
    msghdr& m = h.messages[i].msg_hdr;
    m = msghdr{};
    m.msg_name = &out[i].from;
    // Reset on every call because the kernel overwrites msg_namelen with the length it stored.
    m.msg_namelen = sizeof(out[i].from);
    m.msg_iov = &h.data[i];
    m.msg_iovlen = 1;
    m.msg_control = h.control[i];
    m.msg_controllen = sizeof(h.control[i]);
  }
  // MSG_DONTWAIT makes this call non-blocking whatever the socket's mode, and the null timeout
  // sets no time limit.
  const int taken = ::recvmmsg(s, h.messages, static_cast<unsigned int>(count), MSG_DONTWAIT, nullptr);
  // "Nothing waiting" returns 0 rather than an error; any other failure returns -1 with errno left
  // for SocketLastError.
  if (taken < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  for (int i = 0; i < taken; ++i) {
    // A datagram cut to the buffer reports its full length with MSG_TRUNC only when asked;
    // without it msg_len is what was stored.
    out[i].length = static_cast<int>(h.messages[i].msg_len);
  }
  if (taken > 0 && os_dropped != nullptr) {
    // Only the last datagram is read, since its count is the running total as of that datagram.
    msghdr& last = h.messages[taken - 1].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&last); c != nullptr; c = CMSG_NXTHDR(&last, c)) {
      // Without SocketCountDrops no such message arrives, so `os_dropped` stays as the caller left
      // it.
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        uint32_t dropped = 0;
        std::memcpy(&dropped, CMSG_DATA(c), sizeof(dropped));
        *os_dropped = dropped;
      }
    }
  }
  return taken;
}

bool SocketCountDrops(int s) { return SocketSetOption(s, SOL_SOCKET, SO_RXQ_OVFL, 1); }

const int kReceiveCoalescingMicroseconds = 100;

int SocketSendTo(int s, const void* data, int size, const sockaddr_in& to) {
  return static_cast<int>(::sendto(s, data, static_cast<std::size_t>(size), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
}

int SocketRecv(int s, void* buffer, int size) {
  return static_cast<int>(::recv(s, buffer, static_cast<std::size_t>(size), 0));
}

int SocketSend(int s, const void* data, int size) {
  // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that would
  // end the process.
  return static_cast<int>(::send(s, data, static_cast<std::size_t>(size), MSG_NOSIGNAL));
}

bool SocketBind(int s, const sockaddr_in& address) {
  return ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool SocketLocalAddress(int s, sockaddr_in* address) {
  socklen_t length = sizeof(*address);
  return ::getsockname(s, reinterpret_cast<sockaddr*>(address), &length) == 0;
}

bool SocketListen(int s, int backlog) { return ::listen(s, backlog) == 0; }

bool SocketConnect(int s, const sockaddr_in& address) {
  return ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

int SocketAccept(int s) {
  const int accepted = ::accept(s, nullptr, nullptr);
  return accepted < 0 ? kInvalidSocket : accepted;
}

// An fd_set starts with undefined contents, so it must be cleared before any Add or Contains.
SocketSet::SocketSet() { FD_ZERO(&set_); }

void SocketSet::Add(int s) {
  // A descriptor outside select's range is dropped here rather than set past the bitmap.
  if (!SocketFitsSelect(s)) return;
  FD_SET(s, &set_);
  ++count_;
}

// The range test comes first so FD_ISSET never reads past the bitmap.
bool SocketSet::Contains(int s) const { return SocketFitsSelect(s) && FD_ISSET(s, &set_); }

bool SocketSet::Empty() const { return count_ == 0; }

int SocketSelect(int nfds, SocketSet* read, SocketSet* write, int timeout_ms) {
  // Holds the time-out only for this call; SelectTimeout returns null instead for a negative
  // limit, meaning no limit.
  timeval timeout{};
  return ::select(nfds, read ? read->native() : nullptr, write ? write->native() : nullptr,
                  nullptr, SelectTimeout(timeout_ms, &timeout));
}

int SocketLastError() { return errno; }

// EAGAIN and EWOULDBLOCK may be distinct values, so both count as "nothing to do".
bool SocketErrorIsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool SocketErrorIsInterrupted(int error) { return error == EINTR; }

std::string SocketErrorText(int error) { return std::strerror(error); }

// A descriptor equal to FD_SETSIZE is already out of range, since the bitmap holds bits 0 to
// FD_SETSIZE - 1.
bool SocketFitsSelect(int s) { return s >= 0 && s < FD_SETSIZE; }

}  // namespace kesto::platform

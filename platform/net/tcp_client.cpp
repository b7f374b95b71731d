/*
 * Connects to the first address of a host that answers, then moves bytes over that socket. Open
 * walks the resolved addresses and lets ConnectOne try a fresh socket for each; only a connected
 * one is stored in FSocket. That field is the whole state: -1 means closed, and Send, WaitReadable
 * and Receive then fail with ENOTCONN. System errors pass through Fail, which turns an errno value
 * into an ESocketError.
 */
#include "platform/net/tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tvnet {

namespace {

[[noreturn]] void Fail(const std::string& what, int errorCode) {
  throw ESocketError("Socket Error: " + what + " (" + std::strerror(errorCode) + ")", errorCode);
}

// poll() that restarts after a signal with the time left.
int PollOne(int socket, short events, int timeoutMs) {
  pollfd entry{.fd = socket, .events = events, .revents = 0};
  for (;;) {
    const int result = poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (result >= 0 || errno != EINTR) return result;
  }
}

// On false, error holds the reason and the socket still belongs to the caller, who closes it.
bool ConnectOne(int socket, const addrinfo& address, int timeoutMs, int& error) {
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    error = errno;
    return false;
  }
  if (connect(socket, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      return false;
    }
    const int ready = PollOne(socket, POLLOUT, timeoutMs);
    if (ready <= 0) {
      error = ready == 0 ? ETIMEDOUT : errno;
      return false;
    }
    // Writable only means that the attempt is over. SO_ERROR tells how it ended: 0 for connected,
    // or a code such as ECONNREFUSED.
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return false;
  }
  // Puts back the flags read at the start. Send and Receive rely on blocking mode: they retry only
  // EINTR and would report EAGAIN as a failure.
  if (fcntl(socket, F_SETFL, flags) < 0) {
    error = errno;
    return false;
  }
  const int on = 1;
  // The result is ignored, since the connection works without this option, only with more delay.
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

}  // namespace

TTcpClient::~TTcpClient() {
  Close();
}

void TTcpClient::Open(const std::string& host, const std::string& service, int timeoutMs) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    // getaddrinfo has its own codes, and errno means something only with EAI_SYSTEM. Other
    // failures are reported as EHOSTUNREACH.
    const int code = resolved == EAI_SYSTEM ? errno : EHOSTUNREACH;
    throw ESocketError(std::string("Socket Error: ") + gai_strerror(resolved), code);
  }
  // Each failed address overwrites this, so the exception carries the reason of the last one
  // tried.
  int error = EHOSTUNREACH;
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int socket =
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (socket < 0) {
      error = errno;
      continue;
    }
    // The time-out counts for each address: with 5000 ms and three silent addresses, Open can take
    // about 15 seconds.
    if (ConnectOne(socket, *address, timeoutMs, error)) {
      FSocket = socket;
      break;
    }
    ::close(socket);
  }
  // Must come before Fail, which throws and would leak the list.
  freeaddrinfo(found);
  if (FSocket < 0) Fail("cannot connect to " + host, error);
}

void TTcpClient::Close() {
  if (FSocket < 0) return;
  ::close(FSocket);
  // Makes a second Close harmless; the system may already have given the old number to another
  // file.
  FSocket = -1;
}

size_t TTcpClient::Send(std::span<const uint8_t> data) {
  if (FSocket < 0) Fail("not connected", ENOTCONN);
  for (;;) {
    const ssize_t sent = ::send(FSocket, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) return static_cast<size_t>(sent);
    if (sent < 0 && errno == EINTR) continue;
    // An empty span also ends here, because send answers 0 for it. SendAll stops before passing
    // one.
    Fail("send", sent == 0 ? EPIPE : errno);
  }
}

// If Send throws midway, the parts sent before are already gone; the caller learns of the error
// but not of the count.
void TTcpClient::SendAll(std::span<const uint8_t> data) {
  while (!data.empty()) data = data.subspan(Send(data));
}

bool TTcpClient::WaitReadable(int timeoutMs) {
  if (FSocket < 0) Fail("not connected", ENOTCONN);
  const int ready = PollOne(FSocket, POLLIN, timeoutMs);
  if (ready < 0) Fail("poll", errno);
  // poll also reports a hang-up or a socket error as ready; the following Receive then gives the 0
  // or the exception.
  return ready > 0;
}

size_t TTcpClient::Receive(std::span<uint8_t> buffer) {
  if (FSocket < 0) Fail("not connected", ENOTCONN);
  for (;;) {
    const ssize_t received = ::recv(FSocket, buffer.data(), buffer.size(), 0);
    if (received >= 0) return static_cast<size_t>(received);
    if (errno == EINTR) continue;
    Fail("receive", errno);
  }
}

}  // namespace tvnet

#pragma once
// TTcpClient: one blocking TCP client connection with time-outs, over POSIX sockets.
//
// - Open resolves the host (getaddrinfo), connects without blocking and waits at most the connect
//   time-out (poll), then switches the socket back to blocking I/O with TCP_NODELAY (small
//   request and reply frames would otherwise wait on Nagle's algorithm).
// - Send writes with MSG_NOSIGNAL, so a peer that has gone away gives an error instead of SIGPIPE.
// - WaitReadable waits with poll; Receive reads what is there (at most the count asked).
//
// Failures throw ESocketError carrying errno (or a getaddrinfo code turned into an errno-like
// value); the socket is left open, and the owner decides whether to Close. Nothing here retries.
//
// Thread-safety: one connection belongs to one thread at a time (its owner serialises).

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace tvnet {

class ESocketError : public std::runtime_error {
 public:
  ESocketError(const std::string& what, int errorCode) : std::runtime_error(what), FErrorCode(errorCode) {}
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

class TTcpClient {
 public:
  TTcpClient() = default;
  ~TTcpClient();
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  // `host` is a name or an address; `service` a port number or service name. Time-outs are in
  // milliseconds; a negative one waits as long as the system does, 0 does not wait.
  void Open(const std::string& host, const std::string& service, int timeoutMs);
  void Close();
  bool IsOpen() const { return FSocket >= 0; }

  // Sends at most `data.size()` bytes; answers the count sent (at least 1).
  size_t Send(std::span<const uint8_t> data);
  // Sends every byte.
  void SendAll(std::span<const uint8_t> data);
  // True when data (or the end of the stream) can be read within the time-out.
  bool WaitReadable(int timeoutMs);
  // Reads at most `buffer.size()` bytes; 0 means the peer closed the connection.
  size_t Receive(std::span<uint8_t> buffer);

 private:
  int FSocket = -1;
};

}  // namespace tvnet

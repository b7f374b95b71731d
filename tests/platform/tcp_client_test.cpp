/*
 * Runs the TCP client against real loopback sockets, with the test itself playing the peer through
 * raw socket calls. One thread is enough: the kernel completes a connection into the listen
 * backlog, so Open can return before Accept picks it up. Failures are judged by the errno value
 * that the client's exception carries.
 */
#include "platform/net/tcp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tvnet {
namespace {

// A listening socket on 127.0.0.1 and a free port.
class TListener {
 public:
  TListener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(FSocket, 4), 0);
    // The bind left the port at 0, so the kernel chose one; getsockname writes it over address, in
    // network byte order.
    EXPECT_EQ(::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    FPort = std::to_string(ntohs(address.sin_port));
  }
  ~TListener() { ::close(FSocket); }
  const std::string& Port() const { return FPort; }
  int Accept() { return ::accept(FSocket, nullptr, nullptr); }

 private:
  int FSocket = -1;
  std::string FPort;
};

TEST(TcpClientTest, MovesBytesBothWaysAndSeesTheEndOfTheStream) {
  TListener listener;
  TTcpClient client;
  client.Open("127.0.0.1", listener.Port(), 1000);
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_FALSE(client.WaitReadable(0));
  const std::vector<uint8_t> hello = {'h', 'i'};
  client.SendAll(hello);
  uint8_t got[2] = {};
  ASSERT_EQ(::recv(peer, got, 2, MSG_WAITALL), 2);
  EXPECT_EQ(got[1], 'i');
  ASSERT_EQ(::send(peer, "ok", 2, 0), 2);
  ASSERT_TRUE(client.WaitReadable(1000));
  uint8_t back[8] = {};
  EXPECT_EQ(client.Receive(back), 2u);
  ::close(peer);
  // End of stream also counts as readable, and only the following Receive, with 0 bytes, tells it
  // from data.
  ASSERT_TRUE(client.WaitReadable(1000));
  EXPECT_EQ(client.Receive(back), 0u);  // the peer closed
}

TEST(TcpClientTest, SendingToAClosedPeerFailsWithoutASignal) {
  TListener listener;
  TTcpClient client;
  client.Open("127.0.0.1", listener.Port(), 1000);
  ::close(listener.Accept());
  const std::vector<uint8_t> block(65536, 1);
  int error = 0;
  try {
    // Early sends can succeed because the kernel merely buffers them; the error surfaces once the
    // peer's reset has arrived, hence up to 1000 blocks of 64 KiB.
    for (int i = 0; i < 1000; ++i) client.SendAll(block);
  } catch (const ESocketError& e) {
    error = e.ErrorCode();
  }
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST(TcpClientTest, FailuresToConnectCarryTheirCause) {
  TTcpClient client;
  std::string port;
  {
    // The inner scope closes the listener, which leaves a port number that was just free and has
    // nobody listening on it.
    TListener gone;
    port = gone.Port();
  }
  try {
    client.Open("127.0.0.1", port, 1000);
    ADD_FAILURE() << "connected";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
  }
  EXPECT_FALSE(client.IsOpen());
  EXPECT_THROW(client.Open("no-such-host.invalid", "1", 1000), ESocketError);
  EXPECT_THROW(client.Receive(std::span<uint8_t>()), ESocketError);  // not connected
}

}  // namespace
}  // namespace tvnet

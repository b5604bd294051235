/*
 * Serves HTTP from a background thread on a loopback port that the system picks. The setup
 * callback registers its handlers before the port is bound, and the constructor returns once the
 * server reports that it is running, so a test can connect at once. The destructor stops the
 * server first, which lets the listening thread end and be joined.
 */
#pragma once

// An HTTP server on 127.0.0.1 inside the test process, for replies no real service would give.

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <httplib.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zelkor_test {

class LocalServer
{
public:
  explicit LocalServer(const std::function<void(httplib::Server&)>& setup)
  {
    setup(m_server);
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~LocalServer()
  {
    m_server.stop();
    m_thread.join();
  }

  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return m_port; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

// A port on which nothing listens: bound once, then released.
inline int unused_port()
{
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one and getsockname reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

} // namespace zelkor_test

#pragma once

// A small HTTP service on 127.0.0.1 for tests: it records every request it receives and answers
// each with what the test set for its method.

#include <chrono>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelkor_test {

struct RecordedRequest
{
  std::string method;
  std::string target; // as sent, percent-encoding included
  std::string authorization;
  std::string content_type;
  std::string body;
};

struct CannedResponse
{
  int status = 200;
  std::string body;
};

class RecordingServer
{
public:
  RecordingServer()
  {
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      CannedResponse canned;
      {
        std::lock_guard lock(m_mutex);
        m_requests.push_back({ request.method,
                               request.target,
                               request.get_header_value("Authorization"),
                               request.get_header_value("Content-Type"),
                               request.body });
        canned = request.method == "GET" ? m_get : m_post;
      }
      response.status = canned.status;
      response.set_content(canned.body, "application/json");
    };
    m_server.Get(".*", handle);
    m_server.Post(".*", handle);
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() does nothing until the loop runs, so the destructor could otherwise hang.
    while (!m_server.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~RecordingServer()
  {
    m_server.stop();
    m_thread.join();
  }

  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  void answer_get(int status, std::string body)
  {
    std::lock_guard lock(m_mutex);
    m_get = { status, std::move(body) };
  }

  void answer_post(int status, std::string body)
  {
    std::lock_guard lock(m_mutex);
    m_post = { status, std::move(body) };
  }

  std::vector<RecordedRequest> requests() const
  {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

private:
  httplib::Server m_server;
  int m_port = -1;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<RecordedRequest> m_requests;
  CannedResponse m_get{ 200, "[]" };
  CannedResponse m_post{ 201, "{}" };
};

} // namespace zelkor_test

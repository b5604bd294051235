#pragma once

// A small HTTP service on 127.0.0.1 for tests: it records every request it receives and answers
// each with what the test set for its method.

#include "support/local_server.hpp"

#include <httplib.h>
#include <mutex>
#include <string>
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
    : m_server([this](httplib::Server& server) {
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
      server.Get(".*", handle);
      server.Post(".*", handle);
    })
  {
  }

  std::string base_url() const { return m_server.url(); }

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
  mutable std::mutex m_mutex;
  std::vector<RecordedRequest> m_requests;
  CannedResponse m_get{ 200, "[]" };
  CannedResponse m_post{ 201, "{}" };
  // Last: it starts serving as it is built and stops first, while the members above still live.
  LocalServer m_server;
};

} // namespace zelkor_test

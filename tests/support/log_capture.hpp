/*
 * Attaches a string-backed sink to a logger so that a test can read back what was logged through
 * it. The old level is saved before debug is set, and the destructor takes the sink off and
 * restores that level.
 */
#pragma once

#include "host/log.hpp"

#include <algorithm>
#include <memory>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <vector>

namespace zelkor_test {

// Lines logged to a named logger while it lives (at debug level), each "level: message".
class LogCapture
{
public:
  explicit LogCapture(const std::string& logger_name = "zelkor_precommit.agents.entire")
    : m_logger(zelkor_precommit::log::get_logger(logger_name))
    , m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream))
    , m_old_level(m_logger->level())
  {
    m_sink->set_pattern("%l: %v");
    m_logger->sinks().push_back(m_sink);
    m_logger->set_level(spdlog::level::debug);
  }
  ~LogCapture()
  {
    auto& sinks = m_logger->sinks();
    // Removes this object's sink only, by pointer. It has to go before m_stream does, since the
    // sink writes to that stream by reference.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    m_logger->set_level(m_old_level);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const
  {
    std::vector<std::string> out;
    std::istringstream in(m_stream.str());
    // A message that holds a line break comes back as two entries.
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }
  std::string text() const { return m_stream.str(); }

private:
  std::shared_ptr<spdlog::logger> m_logger;
  std::shared_ptr<spdlog::sinks::sink> m_sink;
  spdlog::level::level_enum m_old_level;
  std::ostringstream m_stream;
};

} // namespace zelkor_test

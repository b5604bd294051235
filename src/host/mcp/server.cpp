#include "host/mcp/server.hpp"

#include "host/json_reader.hpp"

#include <exception>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace zelkor_precommit::mcp {

namespace {

constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int INTERNAL_ERROR = -32603;

// Far deeper than any request an agent sends; anything that walks a message recursively is safe.
constexpr std::size_t MAX_MESSAGE_DEPTH = 512;

// A failure answered with a JSON-RPC error object instead of a result.
class RpcError : public std::runtime_error
{
public:
  RpcError(int code, const std::string& message)
    : std::runtime_error(message)
    , m_code(code)
  {
  }

  int code() const { return m_code; }

private:
  int m_code;
};

Json error_response(const Json& id, int code, std::string_view message)
{
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["error"] = Json{ { "code", code }, { "message", message } };
  return response;
}

Json result_response(const Json& id, Json result)
{
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["result"] = std::move(result);
  return response;
}

bool is_valid_id(const Json& id)
{
  return id.is_string() || id.is_number_integer();
}

std::string_view negotiate_version(const std::string& requested)
{
  for (const std::string_view version : SUPPORTED_PROTOCOL_VERSIONS) {
    if (version == requested) {
      return version;
    }
  }
  return SUPPORTED_PROTOCOL_VERSIONS[0];
}

Json text_content(std::string text)
{
  return Json::array({ Json{ { "type", "text" }, { "text", std::move(text) } } });
}

enum class LineStatus
{
  line,
  too_long,
  end,
};

// Reads up to the next line break. A line past `limit` is consumed to its end but not kept: only
// its last bytes are, in `line`, to find the request's id.
LineStatus read_line(std::streambuf& in, std::string& line, std::size_t limit)
{
  constexpr std::size_t TAIL_BYTES = 256;
  line.clear();
  bool too_long = false;
  bool any = false;
  for (;;) {
    const auto c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (!any) {
        return LineStatus::end;
      }
      break;
    }
    any = true;
    if (c == '\n') {
      break;
    }
    if (!too_long && line.size() == limit) {
      too_long = true;
      line.erase(0, line.size() > TAIL_BYTES ? line.size() - TAIL_BYTES : 0);
    }
    line.push_back(static_cast<char>(c));
    if (too_long && line.size() > 2 * TAIL_BYTES) {
      line.erase(0, line.size() - TAIL_BYTES);
    }
  }
  return too_long ? LineStatus::too_long : LineStatus::line;
}

// The id of an overlong request when it is the message's last member, as clients commonly write
// it ({..., "id": 7}), else null: the client then gets its answer instead of waiting in vain.
Json trailing_id(std::string_view tail)
{
  while (!tail.empty() && (tail.back() == '\r' || tail.back() == ' ' || tail.back() == '\t')) {
    tail.remove_suffix(1);
  }
  if (tail.empty() || tail.back() != '}') {
    return nullptr;
  }
  tail.remove_suffix(1);
  const auto name = tail.rfind("\"id\"");
  if (name == std::string_view::npos || name == 0) {
    return nullptr;
  }
  const std::string_view before = tail.substr(0, name);
  const auto previous = before.find_last_not_of(" \t");
  if (previous == std::string_view::npos || (before[previous] != ',' && before[previous] != '{')) {
    return nullptr;
  }
  std::string_view rest = tail.substr(name + 4);
  const auto colon = rest.find_first_not_of(" \t");
  if (colon == std::string_view::npos || rest[colon] != ':') {
    return nullptr;
  }
  const Json id = Json::parse(rest.substr(colon + 1), nullptr, false);
  return is_valid_id(id) ? id : Json(nullptr);
}

} // namespace

Server::Server(std::string name, std::string version, std::vector<Tool> tools, std::string instructions)
  : m_name(std::move(name))
  , m_version(std::move(version))
  , m_tools(std::move(tools))
  , m_instructions(std::move(instructions))
{
}

std::optional<Json> Server::handle_message(std::string_view line) const
{
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (line.find_first_not_of(" \t") == std::string_view::npos) {
    return std::nullopt;
  }

  Json message;
  try {
    // Linear in the line and depth-limited: a crafted line can neither stall nor overflow us. A
    // number too large for a double (1e400) is refused as well.
    message = read_json_document(line, MAX_MESSAGE_DEPTH);
  } catch (const JsonReadError&) {
    return error_response(nullptr, PARSE_ERROR, "Parse error: the message is not valid JSON");
  }
  if (message.is_array()) {
    return error_response(nullptr, INVALID_REQUEST, "Invalid request: batches are not supported");
  }
  if (!message.is_object()) {
    return error_response(nullptr, INVALID_REQUEST, "Invalid request: a message must be a JSON object");
  }

  const Json* id = find_member(message, "id");
  const Json* method = find_member(message, "method");
  if (id != nullptr && !is_valid_id(*id)) {
    return error_response(nullptr, INVALID_REQUEST, "Invalid request: id must be a string or an integer");
  }
  if (method == nullptr && id != nullptr &&
      (find_member(message, "result") != nullptr || find_member(message, "error") != nullptr)) {
    // A response to a request of ours; this server sends none, so there is nothing to match.
    return std::nullopt;
  }
  const Json* jsonrpc = find_member(message, "jsonrpc");
  if (jsonrpc == nullptr || *jsonrpc != "2.0" || method == nullptr || !method->is_string()) {
    if (id == nullptr) {
      return std::nullopt; // a broken notification gets no answer either
    }
    return error_response(
      *id, INVALID_REQUEST, "Invalid request: jsonrpc must be \"2.0\" and method a string");
  }
  if (id == nullptr) {
    // Notifications (initialized, cancelled, ...) need nothing from a server that works
    // synchronously and keeps no session state.
    return std::nullopt;
  }

  const Json* params = find_member(message, "params");
  try {
    if (params != nullptr && !params->is_object()) {
      throw RpcError(INVALID_PARAMS, "Invalid params: params must be an object");
    }
    return result_response(*id, dispatch(method->get<std::string>(), params));
  } catch (const RpcError& e) {
    return error_response(*id, e.code(), e.what());
  } catch (const std::exception& e) {
    return error_response(*id, INTERNAL_ERROR, std::string("Internal error: ") + e.what());
  }
}

Json Server::dispatch(const std::string& method, const Json* params) const
{
  if (method == "initialize") {
    const Json* requested = params != nullptr ? find_member(*params, "protocolVersion") : nullptr;
    if (requested == nullptr || !requested->is_string()) {
      throw RpcError(INVALID_PARAMS, "Invalid params: initialize needs protocolVersion as a string");
    }
    Json result = Json::object();
    result["protocolVersion"] = negotiate_version(requested->get<std::string>());
    result["capabilities"] = Json{ { "tools", Json{ { "listChanged", false } } } };
    result["serverInfo"] = Json{ { "name", m_name }, { "version", m_version } };
    if (!m_instructions.empty()) {
      result["instructions"] = m_instructions;
    }
    return result;
  }
  if (method == "ping") {
    return Json::object();
  }
  if (method == "tools/list") {
    Json tools = Json::array();
    for (const Tool& tool : m_tools) {
      tools.push_back(tool.definition);
    }
    return Json{ { "tools", std::move(tools) } };
  }
  if (method == "tools/call") {
    return call_tool(params != nullptr ? *params : Json::object());
  }
  throw RpcError(METHOD_NOT_FOUND, "Method not found: " + method);
}

Json Server::call_tool(const Json& params) const
{
  const Json* name = find_member(params, "name");
  if (name == nullptr || !name->is_string()) {
    throw RpcError(INVALID_PARAMS, "Invalid params: tools/call needs the tool's name as a string");
  }
  const Json* arguments = find_member(params, "arguments");
  if (arguments != nullptr && !arguments->is_null() && !arguments->is_object()) {
    throw RpcError(INVALID_PARAMS, "Invalid params: arguments must be an object");
  }
  for (const Tool& tool : m_tools) {
    if (tool.definition.value("name", "") != name->get_ref<const std::string&>()) {
      continue;
    }
    Json result = Json::object();
    try {
      Json structured =
        tool.call(arguments != nullptr && arguments->is_object() ? *arguments : Json::object());
      result["content"] = text_content(structured.dump(-1, ' ', false, Json::error_handler_t::replace));
      result["structuredContent"] = std::move(structured);
      result["isError"] = false;
    } catch (const std::exception& e) {
      // The agent reads the message and can correct its call; the session goes on.
      result = Json::object();
      result["content"] = text_content(e.what());
      result["isError"] = true;
    }
    return result;
  }
  throw RpcError(INVALID_PARAMS, "Unknown tool: " + name->get<std::string>());
}

int Server::serve(std::istream& in, std::ostream& out) const
{
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) {
    return 0;
  }
  std::string line;
  for (;;) {
    const LineStatus status = read_line(*buffer, line, MAX_MESSAGE_BYTES);
    if (status == LineStatus::end) {
      return 0;
    }
    std::optional<Json> response;
    if (status == LineStatus::too_long) {
      response = error_response(trailing_id(line),
                                INVALID_REQUEST,
                                "Invalid request: the message is longer than " +
                                  std::to_string(MAX_MESSAGE_BYTES >> 20) + " MiB");
    } else {
      response = handle_message(line);
    }
    if (response) {
      // Replacing invalid UTF-8 keeps one odd byte from a service reply from ending the session.
      out << response->dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
      out.flush();
      if (!out) {
        return 0;
      }
    }
  }
}

} // namespace zelkor_precommit::mcp

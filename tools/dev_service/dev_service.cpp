// A local stand-in for the zelkor service: the device login, key verification and project
// memories, bound to 127.0.0.1 only. Every request is recorded for tests (GET /_dev/requests).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Filled once by parse_options before the server starts and only read afterwards, so handlers may
// read it without holding State's mutex.
struct Options
{
  int port = 0;
  int approve_after = -1; // polls answered pending before the key comes; -1: wait for the page
  std::string email;
  bool slow_down_once = false;
  std::string state_file;
  // Kept as JSON so that a test can make the init reply carry any value, such as a string or null.
  // It is only passed on; polls that come faster are not refused.
  Json interval = 5;
  // Sent as given, and when it is a number it also sets how many seconds the device code lives.
  Json expires_in = 900;
  std::string user_code;
  std::vector<std::string> accepted_keys;
  bool reject_verify = false;
  bool wrap_memories = false;
  std::vector<std::string> projects; // empty: every project exists
  double token_delay = 0;
  double hang = 0;           // seconds every /api/ request waits before it is answered
  std::string fail_memories; // "not-json" or "401": how memory fetches fail
};

// One login attempt. It moves from pending to approved or denied, and from approved to consumed;
// denied and consumed are final. Entries stay in State's map after that, so a late poll still
// finds its device.
struct Device
{
  std::string user_code;
  Clock::time_point expires;
  int polls = 0;
  // Approved means the key may be fetched but has not been yet; consumed means one poll has
  // already received it.
  enum class Status
  {
    pending,
    approved,
    denied,
    consumed,
  } status = Status::pending;
  bool slowed_down = false;
};

// Shared by all request handlers, which run on several threads: hold the mutex to touch the other
// fields. The helpers random_token, authorized and save_state do not lock and rely on the caller
// holding it.
struct State
{
  std::mutex mutex;
  Clock::time_point started = Clock::now();
  std::map<std::string, Device> devices;             // by device code
  std::vector<std::string> keys;                     // accepted API keys
  std::map<std::string, std::vector<Json>> memories; // by project, in insertion order
  std::map<std::size_t, Json> requests;              // by the order in which they arrived
  std::size_t requests_begun = 0;                    // counted before routing; recorded only once answered
  std::condition_variable recorded;
  // One counter for all projects, kept above every integer id read from the state file.
  int next_memory_id = 1;
  std::mt19937_64 random{ std::random_device{}() };
};

// Draws each character independently, so repeats are possible. The alphabet must not be empty, and
// the caller holds the mutex because the generator's state changes with every draw.
std::string random_token(State& state, size_t length, const char* alphabet)
{
  const std::string chars(alphabet);
  // Both bounds are inclusive, hence the minus one: 20 characters give indexes 0 to 19.
  std::uniform_int_distribution<size_t> pick(0, chars.size() - 1);
  std::string token;
  for (size_t i = 0; i < length; ++i) {
    token += chars[pick(state.random)];
  }
  return token;
}

// The current time as RFC 3339 in UTC, to the millisecond.
std::string rfc3339_now()
{
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps only the part below one second: 1700000000007 ms leaves 7, which the
  // format below pads to ".007".
  const auto millis =
    std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // The reentrant variant fills a local struct, as handlers on other threads may be converting
  // times too.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

void send_json(httplib::Response& res, int status, const Json& body)
{
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Empty or malformed text gives nullopt. Success only means valid JSON, perhaps a number or an
// array, so callers still check for an object before looking up fields.
std::optional<Json> parse_body(const httplib::Request& req)
{
  try {
    return Json::parse(req.body);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b becomes
// a&lt;b. Quotes are covered because the result goes into a quoted attribute.
std::string html_escape(const std::string& text)
{
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Compares the whole text after the prefix with each accepted key. A missing header reads as an
// empty string and fails the prefix test. The caller holds the mutex.
bool authorized(State& state, const httplib::Request& req)
{
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // Searching backwards from position 0 can only match at the start, which makes this a
  // starts-with test.
  if (header.rfind(prefix, 0) != 0) {
    return false;
  }
  const std::string key = header.substr(prefix.size());
  for (const auto& known : state.keys) {
    if (known == key) {
      return true;
    }
  }
  return false;
}

// Rewrites the whole file from memory on each call, under the caller's lock. Without a state file,
// memories last only as long as the process.
void save_state(const State& state, const Options& options)
{
  if (options.state_file.empty()) {
    return;
  }
  Json doc = Json::object();
  for (const auto& [project, list] : state.memories) {
    doc[project] = list;
  }
  // Written beside the target and then renamed over it, so a reader finds either the old document
  // or the new one, not one half written. The inner block closes the stream, and so flushes it,
  // before the rename.
  const std::string tmp = options.state_file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << doc.dump(2) << '\n';
  }
  std::rename(tmp.c_str(), options.state_file.c_str());
}

// Runs before the server has any threads, so it takes no lock. A file that cannot be opened counts
// as a first run and leaves the state empty.
void load_state(State& state, const Options& options)
{
  if (options.state_file.empty()) {
    return;
  }
  std::ifstream in(options.state_file);
  if (!in) {
    return;
  }
  const Json doc = Json::parse(in);
  for (const auto& [project, list] : doc.items()) {
    for (const auto& memory : list) {
      state.memories[project].push_back(memory);
      if (memory.contains("id") && memory["id"].is_number_integer()) {
        // Ids 3 and 7 in the file make the next one 8. Entries without an integer id are kept but
        // do not move the counter.
        state.next_memory_id = std::max(state.next_memory_id, memory["id"].get<int>() + 1);
      }
    }
  }
}

const char* page_style = "<style>body{font-family:sans-serif;max-width:32em;margin:4em auto}"
                         "code{font-size:2em}button{font-size:1.2em;margin:.5em}</style>";

// The service's options, what it holds, and its address (known once it listens): the routes
// refer to all three for the life of the server.
struct Service
{
  Options options;
  State state;
  std::string base_url;
};

// Reads the command line into `options`; an exit status when the program ends at once.
std::optional<int> parse_options(int argc, char** argv, Options& options)
{
  CLI::App app("Local zelkor service for tests and demos, on 127.0.0.1.", "zelkor-dev-service");
  app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")->capture_default_str();
  app.add_option("--approve-after",
                 options.approve_after,
                 "Approve automatically after N pending polls (default: wait for the approval page)");
  app.add_option("--email", options.email, "E-mail address sent with the key (default: none)");
  app.add_flag("--slow-down-once", options.slow_down_once, "Answer the first poll with slow_down");
  app.add_option("--state", options.state_file, "JSON file keeping the memories between runs");
  // Read as text first and parsed as JSON once the command line is accepted, so 5, null and a
  // quoted string all work while a bare word ends the program with status 2.
  std::string interval_text = "5";
  std::string expires_text = "900";
  app.add_option("--interval", interval_text, "The init reply's interval (a JSON value)")
    ->capture_default_str();
  app.add_option("--expires-in", expires_text, "The init reply's expires_in (a JSON value)")
    ->capture_default_str();
  app.add_option("--user-code", options.user_code, "Fixed user code (default: random XXXX-XXXX)");
  app.add_option("--accept-key", options.accepted_keys, "An API key accepted without a login (repeatable)");
  app.add_flag("--reject-verify", options.reject_verify, "Refuse every key at /api/auth/verify");
  app.add_flag("--wrap-memories", options.wrap_memories, "Answer memory fetches as {\"memories\": [...]}");
  app.add_option(
    "--project", options.projects, "A project that exists; others answer 404 (default: all exist)");
  app.add_option("--token-delay", options.token_delay, "Seconds to hold each token reply back");
  app.add_option("--hang", options.hang, "Seconds to hold every /api/ request back (a hanging service)");
  app
    .add_option(
      "--fail-memories", options.fail_memories, "Answer memory fetches with a body that is not JSON, or 401")
    ->check(CLI::IsMember({ "not-json", "401" }));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help arrives here as an exception too; exit prints the fitting text and
    // returns the status, which is 0 for help.
    return app.exit(e);
  }
  try {
    options.interval = Json::parse(interval_text);
    options.expires_in = Json::parse(expires_text);
  } catch (const Json::exception&) {
    std::cerr << "--interval and --expires-in take JSON values\n";
    return 2;
  }
  return std::nullopt;
}

// The request record: every request is recorded, and GET /_dev/requests returns them in the order
// in which they arrived.
void add_request_record(httplib::Server& server, State& state, const Options& options)
{
  // The logger runs after the answer went out, so a client could ask for the record before its
  // own last request is in it, and the next request of a client can be logged before the one it
  // followed: number requests as they begin (a request is served on one thread from start to
  // end), and let the record wait for every numbered one.
  static thread_local std::size_t arrival = 0;
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
    // Fetching the record is not numbered, and the logger skips it as well; otherwise the fetch
    // would wait for its own entry.
    if (req.path != "/_dev/requests") {
      // The lock ends with this block, before the sleep below, so a request held back does not
      // stall the others.
      std::lock_guard lock(state.mutex);
      arrival = ++state.requests_begun;
    }
    // The request already has its number here, so while it hangs the record counts it as begun and
    // waits for it.
    if (options.hang > 0 && req.path.rfind("/api/", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(options.hang * 1000)));
    }
    // Tells the server to go on to the normal routes.
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.set_logger([&](const httplib::Request& req, const httplib::Response&) {
    if (req.path == "/_dev/requests") {
      return;
    }
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
      // The server library adds these entries itself; the client did not send them.
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
        headers[name] = value;
      }
    }
    std::lock_guard lock(state.mutex);
    const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state.started).count();
    // Runs on the thread that numbered this request, so arrival still holds its number. The time
    // is taken after the answer went out and counts from the start of the service.
    state.requests[arrival] = { { "method", req.method }, { "path", req.path }, { "target", req.target },
                                { "headers", headers },   { "body", req.body }, { "t_ms", ms } };
    state.recorded.notify_all();
  });

  server.Get("/_dev/requests", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(state.mutex);
    // Waiting releases the mutex, which lets the loggers add their entries. With 3 requests begun
    // and 2 recorded it sleeps until the third is logged, or answers with what is there after two
    // seconds.
    state.recorded.wait_for(
      lock, std::chrono::seconds(2), [&] { return state.requests.size() >= state.requests_begun; });
    Json record = Json::array();
    for (const auto& [number, request] : state.requests) {
      record.push_back(request);
    }
    send_json(res, 200, record);
  });
}

// The device login: init, token polls and the approval page.
void add_device_flow(httplib::Server& server,
                     State& state,
                     const Options& options,
                     const std::string& base_url)
{
  // The handlers keep a reference to base_url, not a copy, because it is still empty when the
  // routes are added and main fills it in once the port is known.
  server.Post("/api/auth/device/init", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    const std::string device_code = random_token(state, 40, "abcdefghijklmnopqrstuvwxyz0123456789");
    std::string user_code = options.user_code;
    // A random code has two groups of four letters, in the form BCDF-GHJK. A fixed one is shared
    // by every login started.
    if (user_code.empty()) {
      user_code =
        random_token(state, 4, "BCDFGHJKLMNPQRSTVWXZ") + "-" + random_token(state, 4, "BCDFGHJKLMNPQRSTVWXZ");
    }
    Device device;
    device.user_code = user_code;
    // A value of 2 expires the code after 2000 ms. A value that is not a number is still sent to
    // the client, but the code then lives 900 seconds.
    const double lifetime = options.expires_in.is_number() ? options.expires_in.get<double>() : 900.0;
    device.expires = Clock::now() + std::chrono::milliseconds(static_cast<long long>(lifetime * 1000));
    state.devices[device_code] = device;
    send_json(res,
              200,
              { { "device_code", device_code },
                { "user_code", user_code },
                { "verification_uri", base_url + "/auth/device" },
                { "interval", options.interval },
                { "expires_in", options.expires_in } });
  });

  server.Post("/api/auth/device/token", [&](const httplib::Request& req, httplib::Response& res) {
    // Sleeps before taking the lock, so that other requests are served meanwhile.
    if (options.token_delay > 0) {
      std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<long long>(options.token_delay * 1000)));
    }
    const auto body = parse_body(req);
    std::lock_guard lock(state.mutex);
    // Points into body, or is null when there is no such field. The contains test must come first,
    // since a lookup on a const object requires the key to exist.
    const Json* code =
      body && body->is_object() && body->contains("device_code") ? &(*body)["device_code"] : nullptr;
    auto it = code != nullptr && code->is_string() ? state.devices.find(code->get<std::string>())
                                                   : state.devices.end();
    // A missing, non-text or unknown code and one already used all get the same answer.
    if (it == state.devices.end() || it->second.status == Device::Status::consumed) {
      send_json(res, 400, { { "error", "invalid_grant" } });
      return;
    }
    Device& device = it->second;
    ++device.polls;
    // Tested before the status, so a login approved too late still ends as expired.
    if (Clock::now() >= device.expires) {
      send_json(res, 400, { { "error", "expired_token" } });
      return;
    }
    if (device.status == Device::Status::denied) {
      send_json(res, 400, { { "error", "access_denied" } });
      return;
    }
    // Happens once for each device, not once for the whole run.
    if (options.slow_down_once && !device.slowed_down) {
      device.slowed_down = true;
      send_json(res, 400, { { "error", "slow_down" } });
      return;
    }
    // Counts the earlier polls that were answered pending, leaving out this one and the slow_down
    // reply. With approve_after 2, polls 1 and 2 give 0 and 1 and stay pending; poll 3 gives 2 and
    // gets the key at once. After a slow_down the same happens one poll later.
    const int answered = device.polls - (device.slowed_down ? 1 : 0) - 1;
    if (device.status == Device::Status::pending && options.approve_after >= 0 &&
        answered >= options.approve_after) {
      device.status = Device::Status::approved;
    }
    if (device.status != Device::Status::approved) {
      send_json(res, 400, { { "error", "authorization_pending" } });
      return;
    }
    // Set under the same lock that checked the status, so two polls at once cannot both receive a
    // key.
    device.status = Device::Status::consumed;
    const std::string key = "zk_dev_" + random_token(state, 32, "abcdefghijklmnopqrstuvwxyz0123456789");
    // From here on authorized accepts the key. Keys are not written to the state file, so a
    // restart forgets them.
    state.keys.push_back(key);
    Json reply = { { "api_key", key } };
    if (!options.email.empty()) {
      reply["user_email"] = options.email;
    }
    send_json(res, 200, reply);
  });

  server.Get("/auth/device", [&](const httplib::Request& req, httplib::Response& res) {
    // The code from the link is filled into the form, so the user only has to compare it and press
    // a button.
    const std::string code = html_escape(req.get_param_value("code"));
    res.set_content(
      std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>zelkor login</title>") +
        page_style +
        "</head><body><h1>Log in to zelkor</h1><p>Confirm the code shown in your terminal:</p>"
        "<form method=\"post\" action=\"/auth/device\"><p><input name=\"code\" value=\"" +
        code +
        "\"></p><button name=\"action\" value=\"approve\">Approve</button>"
        "<button name=\"action\" value=\"deny\">Deny</button></form></body></html>",
      "text/html; charset=utf-8");
  });

  server.Post("/auth/device", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_param_value("code");
    // Any other action, or none, counts as a denial.
    const bool approve = req.get_param_value("action") == "approve";
    bool found = false;
    {
      std::lock_guard lock(state.mutex);
      // Goes on after a match: with a fixed user code several logins can share it, and all that
      // are pending are decided together. One already decided is not changed, so sending the form
      // again answers 404.
      for (auto& [device_code, device] : state.devices) {
        if (device.user_code == code && device.status == Device::Status::pending) {
          device.status = approve ? Device::Status::approved : Device::Status::denied;
          found = true;
        }
      }
    }
    res.status = found ? 200 : 404;
    const std::string message = !found    ? "No login is waiting for this code."
                                : approve ? "Approved. You can go back to your terminal."
                                          : "Denied. The login will not complete.";
    res.set_content(
      std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>zelkor login</title>") +
        page_style + "</head><body><p>" + message + "</p></body></html>",
      "text/html; charset=utf-8");
  });
}

// GET /api/auth/verify.
void add_key_check(httplib::Server& server, State& state, const Options& options)
{
  server.Get("/api/auth/verify", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    // Comes first, so even a key that was just issued is refused.
    if (options.reject_verify) {
      send_json(res, 401, { { "detail", "API key revoked" } });
    } else if (!authorized(state, req)) {
      send_json(res, 401, { { "detail", "Invalid API key" } });
    } else if (!options.email.empty()) {
      send_json(res, 200, { { "ok", true }, { "user_email", options.email } });
    } else {
      send_json(res, 200, { { "ok", true } });
    }
  });
}

// True when `project` exists; answers 404 otherwise.
bool project_exists(const Options& options, const std::string& project, httplib::Response& res)
{
  // On false the 404 has already been written to the response, so the caller just returns.
  if (options.projects.empty() ||
      std::find(options.projects.begin(), options.projects.end(), project) != options.projects.end()) {
    return true;
  }
  send_json(res, 404, { { "detail", "Project not found" } });
  return false;
}

// A project's memories: fetch and upload.
void add_memories(httplib::Server& server, State& state, const Options& options)
{
  // The group also matches slashes, so a project named a/b works when its path has the form
  // /api/projects/a/b/memories.
  server.Get(R"(/api/projects/(.+)/memories)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    if (!authorized(state, req)) {
      send_json(res, 401, { { "detail", "Invalid API key" } });
      return;
    }
    if (!project_exists(options, req.matches[1], res)) {
      return;
    }
    // The configured failures come after the key and project checks, so a bad key or an unknown
    // project still gets its own answer. This one keeps status 200, so a client notices it only by
    // the content.
    if (options.fail_memories == "not-json") {
      res.status = 200;
      res.set_content("<html><body>Service unavailable</body></html>", "text/html");
      return;
    }
    if (options.fail_memories == "401") {
      send_json(res, 401, { { "detail", "Invalid API key" } });
      return;
    }
    // Uses find because indexing would create an empty entry for each project that is merely read.
    const auto it = state.memories.find(req.matches[1]);
    Json list = it == state.memories.end() ? Json::array() : Json(it->second);
    send_json(res, 200, options.wrap_memories ? Json{ { "memories", list } } : list);
  });

  server.Post(R"(/api/projects/(.+)/memories)", [&](const httplib::Request& req, httplib::Response& res) {
    const auto body = parse_body(req);
    std::lock_guard lock(state.mutex);
    if (!authorized(state, req)) {
      send_json(res, 401, { { "detail", "Invalid API key" } });
      return;
    }
    if (!project_exists(options, req.matches[1], res)) {
      return;
    }
    // Checked before the map is indexed below, so a refused upload does not create a project.
    if (!body || !body->is_object() || !body->contains("key") || !(*body)["key"].is_string()) {
      send_json(res, 422, { { "detail", "a memory needs a text \"key\"" } });
      return;
    }
    auto& list = state.memories[req.matches[1]];
    Json stored = *body;
    // Within a project the key identifies a memory: uploading the same key again replaces the
    // entry instead of adding one.
    auto existing =
      std::find_if(list.begin(), list.end(), [&](const Json& m) { return m["key"] == stored["key"]; });
    // The service decides the id, whatever the body says. The counter moves only for a new key:
    // after ids 1 and 2, uploading the first key again keeps 1, and the next new key gets 3.
    stored["id"] = existing != list.end() ? (*existing)["id"] : Json(state.next_memory_id++);
    stored["project_id"] = std::string(req.matches[1]);
    // Times as the real service writes them: the first write's, and the last one's.
    const std::string now = rfc3339_now();
    stored["created_at"] =
      existing != list.end() && existing->contains("created_at") ? (*existing)["created_at"] : Json(now);
    stored["updated_at"] = now;
    // The entry is replaced as a whole and keeps its place in the list; fields missing from the
    // new body are gone, not merged.
    if (existing != list.end()) {
      *existing = stored;
    } else {
      list.push_back(stored);
    }
    // Saved before the answer is set and still under the lock, so uploads are written to the file
    // one after another.
    save_state(state, options);
    send_json(res, 201, stored);
  });
}

} // namespace

int main(int argc, char** argv)
{
  Service service;
  // Tests whether a status is present, not its value, so the 0 returned for help ends the program
  // too.
  if (const auto status = parse_options(argc, argv, service.options)) {
    return *status;
  }
  service.state.keys = service.options.accepted_keys;
  load_state(service.state, service.options);
  // Declared after service, so it is destroyed first and its handlers do not outlive the objects
  // they refer to.
  httplib::Server server;
  add_request_record(server, service.state, service.options);
  add_device_flow(server, service.state, service.options, service.base_url);
  add_key_check(server, service.state, service.options);
  add_memories(server, service.state, service.options);

  const Options& options = service.options;
  // Binding is separate from listening so that the port chosen by the system is known before any
  // request is served. Either way of failing leaves port at -1.
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::cerr << "zelkor-dev-service: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  // Must be set before listening starts, as the init handler reads it without waiting for it.
  service.base_url = "http://127.0.0.1:" + std::to_string(port);
  // The flush matters: a program that started this one and reads its output through a pipe gets
  // the address now, before the next call blocks.
  std::cout << service.base_url << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}

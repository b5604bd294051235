#include "host/config/settings.hpp"

#include "host/config/yaml_document.hpp"
#include "util/atomic_file.hpp"
#include "util/environment.hpp"
#include "util/file.hpp"
#include "util/integer.hpp"
#include "util/utf8.hpp"

#include <cstring>
#include <pwd.h>
#include <signal.h>
#include <system_error>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

namespace zelkor_precommit::config {

namespace {

std::filesystem::path home_dir()
{
  std::string home = util::env("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
      home = pw->pw_dir;
    }
  }
  if (home.empty()) {
    throw SettingsError("Cannot find the settings folder: neither ZELKOR_HOME nor HOME is set");
  }
  return home;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file, const std::string& why)
{
  throw SettingsError(what + " " + file.string() + ": " + why);
}

std::optional<std::string> read_settings_file(const std::filesystem::path& file)
{
  try {
    return util::read_file(file);
  } catch (const std::system_error& e) {
    fail("Cannot read settings file", file, std::strerror(e.code().value()));
  }
}

YAML::Node parse(const std::string& text, const std::filesystem::path& file)
{
  // yaml-cpp takes any bytes but writes text back as UTF-8, with U+FFFD for what it cannot
  // decode: a save would silently change such a value, so the file is refused instead.
  if (!util::is_valid_utf8(text)) {
    fail("Cannot parse settings file", file, "not valid UTF-8");
  }
  // YAML allows no NUL in a file, and yaml-cpp misreads one (zk\0_live came back as zk\xA0live).
  if (text.find('\0') != std::string::npos) {
    fail("Cannot parse settings file", file, "holds a NUL byte");
  }
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    fail("Cannot parse settings file", file, e.what());
  }
  if (root.IsNull()) {
    return YAML::Node(YAML::NodeType::Map);
  }
  if (!root.IsMap()) {
    fail("Cannot parse settings file", file, "expected a mapping of keys to values");
  }
  return root;
}

// A text setting: absent when missing or null; anything but a plain value is an error.
std::optional<std::string> text_value(const YAML::Node& root,
                                      const char* key,
                                      const std::filesystem::path& file)
{
  const YAML::Node node = root[key];
  if (!node.IsDefined() || node.IsNull()) {
    return std::nullopt;
  }
  if (!node.IsScalar()) {
    fail("Cannot parse settings file", file, std::string("'") + key + "' must be text");
  }
  return node.Scalar();
}

// An integer of at most 18 digits, which no int64 overflows; a longer one stays text.
std::optional<std::int64_t> small_integer(const std::string& text)
{
  const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  return text.size() - sign <= 18 ? util::parse_decimal(text) : std::nullopt;
}

// Holds back SIGINT, SIGTERM, SIGHUP and SIGQUIT for its lifetime; one that came meanwhile is
// delivered on destruction, with its usual effect.
class SignalsHeld
{
public:
  SignalsHeld()
  {
    sigset_t held;
    sigemptyset(&held);
    for (const int number : { SIGINT, SIGTERM, SIGHUP, SIGQUIT }) {
      sigaddset(&held, number);
    }
    ::pthread_sigmask(SIG_BLOCK, &held, &m_previous);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
  sigset_t m_previous;
};

} // namespace

std::filesystem::path get_config_file()
{
  const std::string zelkor_home = util::env("ZELKOR_HOME");
  const std::filesystem::path dir =
    zelkor_home.empty() ? home_dir() / ".zelkor" : std::filesystem::path(zelkor_home);
  return dir / "config.yaml";
}

namespace detail {

Settings parse_settings(std::string text, const std::filesystem::path& file)
{
  Settings settings;
  const YAML::Node root = parse(text, file);
  settings.m_source = std::move(text);
  // yaml-cpp keeps a key given twice; lookups find the first, a save replaces only that one, and
  // the next load would see the other.
  for (const char* key : { "api_url", "api_key", "project_id" }) {
    std::size_t count = 0;
    for (const auto& member : root) {
      count += member.first.IsScalar() && member.first.Scalar() == key ? 1 : 0;
    }
    if (count > 1) {
      fail("Cannot parse settings file", file, std::string("'") + key + "' is given more than once");
    }
  }
  settings.m_stored_api_url = text_value(root, "api_url", file);
  settings.m_api_key = text_value(root, "api_key", file);
  const YAML::Node project = root["project_id"];
  if (project.IsDefined() && !project.IsNull()) {
    if (!project.IsScalar()) {
      fail("Cannot parse settings file", file, "'project_id' must be an integer or text");
    }
    // A quoted value stays text even when it holds digits.
    const auto number = project.Tag() == "!" ? std::nullopt : small_integer(project.Scalar());
    settings.m_project_id = number ? Json(*number) : Json(project.Scalar());
  }
  settings.m_api_url = settings.m_stored_api_url.value_or(DEFAULT_API_URL);
  return settings;
}

std::string render_settings(const Settings& settings, const std::filesystem::path& file)
{
  // The loaded text parsed, or load() would have failed; the run's URL override is never part
  // of it, so it cannot leak into the file.
  const YAML::Node source =
    settings.m_source.empty() ? YAML::Node(YAML::NodeType::Map) : parse(settings.m_source, file);
  // The map is copied member by member with a new node for the key: assigning to the old one
  // would change every alias of it as well (copy: *a took the new API key).
  YAML::Node root(YAML::NodeType::Map);
  root.SetStyle(source.Style());
  root.SetTag(source.Tag());
  bool has_key = false;
  for (const auto& member : source) {
    if (member.first.IsScalar() && member.first.Scalar() == "api_key") {
      has_key = true;
      if (settings.m_api_key) {
        root.force_insert(member.first, YAML::Node(*settings.m_api_key));
      }
    } else {
      root.force_insert(member.first, member.second);
    }
  }
  if (settings.m_api_key && !has_key) {
    root.force_insert("api_key", *settings.m_api_key);
  }
  YAML::Emitter out;
  detail::write_document(out, root);
  if (!out.good()) {
    fail("Cannot write settings file", file, out.GetLastError());
  }
  std::string text = std::string(out.c_str(), out.size()) + "\n";
  // yaml-cpp's writer has more corners than the writer above can round; a text that would not
  // read back as the same document is refused, and the file on disk stays as it is.
  YAML::Node reread;
  try {
    reread = YAML::Load(text);
  } catch (const YAML::Exception&) {
  }
  if (!detail::same_document(root, reread)) {
    fail("Cannot write settings file", file, "its YAML cannot be written back unchanged");
  }
  return text;
}

} // namespace detail

Settings Settings::load()
{
  const std::filesystem::path file = get_config_file();
  Settings settings;
  if (auto text = read_settings_file(file)) {
    settings = detail::parse_settings(std::move(*text), file);
  }
  settings.m_api_url = settings.m_stored_api_url.value_or(DEFAULT_API_URL);
  if (const std::string override_url = util::env("ZELKOR_API_URL"); !override_url.empty()) {
    settings.m_api_url = override_url;
  }
  return settings;
}

const std::string& Settings::api_url() const
{
  return m_api_url;
}

const std::optional<std::string>& Settings::api_key() const
{
  return m_api_key;
}

const Json& Settings::project_id() const
{
  return m_project_id;
}

Settings Settings::model_copy(const Update& update) const
{
  Settings copy = *this;
  if (update.api_key) {
    copy.m_api_key = update.api_key;
  }
  return copy;
}

void Settings::save() const
{
  const std::filesystem::path file = get_config_file();
  const std::string text = detail::render_settings(*this, file);
  try {
    // Ctrl+C in the middle of the save would leave the temporary file, key and all, beside the
    // settings; the save takes milliseconds, so the signal waits for its end.
    const SignalsHeld held;
    util::create_directories(file.parent_path(), 0700);
    util::AtomicFile atomic(file, 0600);
    atomic.write(text);
    atomic.commit();
  } catch (const std::system_error& e) {
    fail("Cannot write settings file", file, e.code().message());
  }
}

} // namespace zelkor_precommit::config

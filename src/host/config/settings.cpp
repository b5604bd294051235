#include "host/config/settings.hpp"

#include "host/config/settings_detail.hpp"
#include "host/util/atomic_file.hpp"
#include "host/util/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <signal.h>
#include <system_error>
#include <unistd.h>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace zelkor_precommit::config {

namespace {

std::string env(const char* name)
{
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::filesystem::path home_dir()
{
  std::string home = env("HOME");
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

std::optional<std::string> read_file(const std::filesystem::path& file)
{
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    fail("Cannot read settings file", file, std::strerror(errno));
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      fail("Cannot read settings file", file, std::strerror(error));
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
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

// Writes a loaded document back as YAML. yaml-cpp's own writer drops the quotes of a quoted
// scalar wherever the text may stand plain, so "0042" came back as the number 42; here a scalar
// that was quoted stays quoted, and everything else is written as yaml-cpp writes it: explicit
// tags kept, flow collections in flow style, a node reached twice (an alias) anchored once.
class DocumentWriter
{
public:
  explicit DocumentWriter(YAML::Emitter& out)
    : m_out(out)
  {
  }

  void write(const YAML::Node& root)
  {
    count(root);
    emit(root);
  }

private:
  struct Seen
  {
    YAML::Node node;
    int uses = 0;
    std::string anchor;
  };

  // Nodes are found by their place in the source text first; `is` settles which node it is.
  Seen* find(const YAML::Node& node)
  {
    const auto [first, last] = m_by_position.equal_range(node.Mark().pos);
    for (auto it = first; it != last; ++it) {
      if (m_seen[it->second].node.is(node)) {
        return &m_seen[it->second];
      }
    }
    return nullptr;
  }

  void count(const YAML::Node& node)
  {
    if (Seen* seen = find(node)) {
      ++seen->uses;
      return;
    }
    m_by_position.emplace(node.Mark().pos, m_seen.size());
    m_seen.push_back({ node, 1, {} });
    if (node.IsSequence()) {
      for (const YAML::Node& element : node) {
        count(element);
      }
    } else if (node.IsMap()) {
      for (const auto& member : node) {
        count(member.first);
        count(member.second);
      }
    }
  }

  // Texts that yaml-cpp would write plain although they do not read back the same: one that
  // begins "---" or "..." (at the start of a line, a document marker: the members after it were
  // lost) and one with control characters such as a lone CR (read back as a line break).
  static bool needs_quotes(const std::string& text)
  {
    return text.starts_with("---") || text.starts_with("...") ||
           std::any_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; });
  }

  static bool is_explicit_tag(const std::string& tag) { return !tag.empty() && tag != "?" && tag != "!"; }

  void emit(const YAML::Node& node)
  {
    Seen* seen = find(node);
    if (seen != nullptr && seen->uses > 1) {
      if (!seen->anchor.empty()) {
        m_out << YAML::Alias(seen->anchor);
        return;
      }
      seen->anchor = std::to_string(++m_anchors);
    }
    if (is_explicit_tag(node.Tag())) {
      m_out << YAML::VerbatimTag(node.Tag());
    }
    if (seen != nullptr && !seen->anchor.empty()) {
      m_out << YAML::Anchor(seen->anchor);
    }
    switch (node.Type()) {
      case YAML::NodeType::Sequence:
        if (node.Style() == YAML::EmitterStyle::Flow) {
          m_out << YAML::Flow;
        }
        m_out << YAML::BeginSeq;
        for (const YAML::Node& element : node) {
          emit(element);
        }
        m_out << YAML::EndSeq;
        break;
      case YAML::NodeType::Map:
        if (node.Style() == YAML::EmitterStyle::Flow) {
          m_out << YAML::Flow;
        }
        m_out << YAML::BeginMap;
        for (const auto& member : node) {
          m_out << YAML::Key;
          emit(member.first);
          m_out << YAML::Value;
          emit(member.second);
        }
        m_out << YAML::EndMap;
        break;
      case YAML::NodeType::Scalar:
        if (node.Tag() == "!" || needs_quotes(node.Scalar())) {
          m_out << YAML::DoubleQuoted;
        }
        m_out << node.Scalar();
        break;
      default:
        m_out << YAML::Null;
        break;
    }
  }

  YAML::Emitter& m_out;
  std::vector<Seen> m_seen;
  std::multimap<int, std::size_t> m_by_position;
  int m_anchors = 0;
};

bool is_decimal_integer(const std::string& text)
{
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size() || text.size() - i > 18) {
    return false;
  }
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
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
  const std::string zelkor_home = env("ZELKOR_HOME");
  const std::filesystem::path dir =
    zelkor_home.empty() ? home_dir() / ".zelkor" : std::filesystem::path(zelkor_home);
  return dir / "config.yaml";
}

namespace detail {

bool same_document(const YAML::Node& original, const YAML::Node& written, int depth)
{
  if (depth > 64) {
    return true;
  }
  if (original.Type() != written.Type()) {
    return false;
  }
  switch (original.Type()) {
    case YAML::NodeType::Scalar:
      return original.Scalar() == written.Scalar() && (original.Tag() != "!" || written.Tag() == "!");
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map: {
      if (original.size() != written.size()) {
        return false;
      }
      auto a = original.begin();
      auto b = written.begin();
      for (; a != original.end(); ++a, ++b) {
        const bool same = original.IsMap() ? same_document(a->first, b->first, depth + 1) &&
                                               same_document(a->second, b->second, depth + 1)
                                           : same_document(*a, *b, depth + 1);
        if (!same) {
          return false;
        }
      }
      return true;
    }
    default:
      return true;
  }
}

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
    const bool quoted = project.Tag() == "!";
    settings.m_project_id = !quoted && is_decimal_integer(project.Scalar())
                              ? Json(std::stoll(project.Scalar()))
                              : Json(project.Scalar());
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
  DocumentWriter(out).write(root);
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
  if (auto text = read_file(file)) {
    settings = detail::parse_settings(std::move(*text), file);
  }
  settings.m_api_url = settings.m_stored_api_url.value_or(DEFAULT_API_URL);
  if (const std::string override_url = env("ZELKOR_API_URL"); !override_url.empty()) {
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

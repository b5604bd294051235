// zelkor-docs OUTDIR: writes the shell completions and the manual page of zelkor's command tree
// (OUTDIR/bash/zelkor, OUTDIR/zsh/_zelkor, OUTDIR/fish/zelkor.fish, OUTDIR/man/zelkor.1) for
// the build to install. The completions are the text `zelkor completion SHELL` prints.

#include "cli/commands.hpp"
#include "cli/completion.hpp"
#include "cli/man_page.hpp"
#include "host/version.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

void write_file(const std::filesystem::path& path, const std::string& text)
{
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

} // namespace

int main(int argc, char** argv)
{
  using namespace zelkor_precommit::cli;
  if (argc != 2) {
    std::fputs("usage: zelkor-docs OUTDIR\n", stderr);
    return 2;
  }
  try {
    const std::filesystem::path out = argv[1];
    const auto root = build_command_tree();
    write_file(out / "bash" / "zelkor", completion_script(*root, Shell::bash));
    write_file(out / "zsh" / "_zelkor", completion_script(*root, Shell::zsh));
    write_file(out / "fish" / "zelkor.fish", completion_script(*root, Shell::fish));
    write_file(out / "man" / "zelkor.1", man_page(*root, zelkor_precommit::version));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelkor-docs: %s\n", e.what());
    return 1;
  }
  return 0;
}

/*
 * Turns a command tree into a completion script for bash, zsh or fish. The tree is first reduced
 * to one Node per visible command path, and each generator writes those nodes as case branches or
 * completion rules around a fixed script body. The scripts share one plan: walk the words before
 * the cursor, skip the values of options, descend on subcommand names, then offer what the node
 * reached allows. Commands and options are fixed when the script is generated, while revisions are
 * looked up with git as the user completes.
 */
#include "cli/completion.hpp"

#include "cli/command_outline.hpp"

#include <fmt/format.h>
#include <vector>

namespace zelkor_precommit::cli {

namespace {

// What may follow one command path, in the form the three scripts share.
struct Node
{
  // Names joined by single blanks, the key that the scripts build again from the typed words;
  // empty for the root.
  std::string path;
  std::vector<std::string> commands;
  // Runs parallel to `commands`: entry i describes command i.
  std::vector<std::string> command_descriptions;
  // These point into the tree the nodes were made from, which must outlive them.
  std::vector<const CLI::Option*> options;
  std::vector<std::string> valued; // names of the options that read a value
  ArgumentKind arguments = ArgumentKind::none;
};

// The option whose value names the repository that revisions are offered from.
constexpr std::string_view k_repo_option = "--repo";

// The script's name of an argument kind.
const char* kind_name(ArgumentKind kind)
{
  // The script bodies below compare against these words, so a change here needs the same change
  // there. The empty string stands for no arguments and fails their `-n` tests.
  switch (kind) {
    case ArgumentKind::files:
      return "files";
    case ArgumentKind::commit:
      return "commit";
    case ArgumentKind::range:
      return "range";
    case ArgumentKind::none:
      break;
  }
  return "";
}

// Makes one node per outline record, in the same order. Names and descriptions of the options are
// left to the generators, since each shell writes them in its own format.
std::vector<Node> nodes_of(const CLI::App& root)
{
  std::vector<Node> nodes;
  for (const OutlineCommand& command : outline_command_tree(root)) {
    Node node{ .path = path_text(command.path), .options = command.options };
    for (const CLI::App* sub : command.subcommands) {
      node.commands.push_back(sub->get_name());
      node.command_descriptions.push_back(first_line(sub->get_description()));
    }
    // Every spelling goes in, since the user may type any of them: an option `-o,--out` that reads
    // a value adds both -o and --out.
    for (const CLI::Option* option : command.options) {
      if (takes_value(*option)) {
        for (std::string& name : option_names(*option)) {
          node.valued.push_back(std::move(name));
        }
      }
    }
    node.arguments = argument_kind(command);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// `text` as one word of a POSIX shell (bash and zsh alike).
std::string sh_quote(std::string_view text)
{
  std::string out = "'";
  for (const char c : text) {
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote is added and the word is reopened: it's becomes 'it'\''s'.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// `text` as one word of fish.
std::string fish_quote(std::string_view text)
{
  std::string out = "'";
  for (const char c : text) {
    // Unlike a POSIX shell, fish reads a backslash before a quote or another backslash as an
    // escape even inside single quotes, so both are escaped: it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "'";
}

// Quotes nothing itself: a word that holds a blank has to be quoted by the caller, or it falls
// apart in the script. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& words, std::string_view separator = " ")
{
  return fmt::format("{}", fmt::join(words, separator));
}

// Each node becomes one branch of the script's node function, which sets four strings. They are
// the caller's `local` variables, reached through bash's dynamic scoping, so they are declared
// before the first call. A word is looked up with a blank on either side, so --rep does not match
// --repo.
std::string bash_script(const std::string& program, const std::vector<Node>& nodes)
{
  std::string cases;
  for (const Node& node : nodes) {
    std::vector<std::string> options;
    for (const CLI::Option* option : node.options) {
      for (std::string& name : option_names(*option)) {
        options.push_back(std::move(name));
      }
    }
    // The path is quoted in the pattern, so its blanks and any special characters match literally.
    cases += fmt::format("    {})\n"
                         "        commands={}\n"
                         "        options={}\n"
                         "        valued={}\n"
                         "        arguments={}\n"
                         "        ;;\n",
                         sh_quote(node.path),
                         sh_quote(joined(node.commands)),
                         sh_quote(joined(options)),
                         sh_quote(joined(node.valued)),
                         sh_quote(kind_name(node.arguments)));
  }
  // Doubled braces are fmt's escape for single ones in the script. The loop steps over an option's
  // value by raising `i` a second time, which also shows when the cursor is on that value: with
  // the option as word 2 and the cursor on word 3, `i` ends at 4, past COMP_CWORD, and files are
  // offered. For a range typed as main..fe the inner expansion gives fe, and cutting that off
  // leaves the prefix `main..` to put before each revision.
  return fmt::format(R"(# bash completion for {0}, generated from its command tree: {0} completion bash

# Sets what may follow the command path $1: its subcommands, its options, those of its options
# that read a value, and what its arguments are: files, a commit, a range, or none ('').
_{0}_node()
{{
    case $1 in
{1}    *)
        commands='' options='' valued='' arguments=''
        ;;
    esac
}}

# The revisions of the repository in folder $1 (empty: the current one): branches, tags, HEAD.
_{0}_revisions()
{{
    git ${{1:+-C "$1"}} for-each-ref --format='%(refname:short)' refs/heads refs/tags refs/remotes 2>/dev/null
    echo HEAD
}}

_{0}()
{{
    local cur=${{COMP_WORDS[COMP_CWORD]}} command_path='' repo='' word i
    local commands options valued arguments
    _{0}_node ''
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${{COMP_WORDS[i]}}
        if [[ " $valued " == *" $word "* ]]; then
            [[ $word == {2} ]] && repo=${{COMP_WORDS[i + 1]}}
            ((i++)) # the option's value
        elif [[ $word != -* && " $commands " == *" $word "* ]]; then
            command_path=${{command_path:+$command_path }}$word
            _{0}_node "$command_path"
        fi
    done
    COMPREPLY=()
    if ((i > COMP_CWORD)) || [[ $cur != -* && -z $commands && $arguments == files ]]; then
        compopt -o default # a value or an argument: files
    elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ -n $commands ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    elif [[ -n $arguments ]]; then
        # A range's revision follows its "..": what comes before stays as typed.
        local prefix='' revision
        [[ $arguments == range && $cur == *..* ]] && prefix=${{cur%"${{cur##*..}}"}}
        [[ $repo == '~/'* ]] && repo=$HOME/${{repo#'~/'}}
        # Matched here rather than by compgen -W, which would expand what a ref name holds.
        while IFS= read -r revision; do
            [[ $prefix$revision == "$cur"* ]] && COMPREPLY+=("$prefix$revision")
        done < <(_{0}_revisions "$repo")
    fi
}}

complete -F _{0} {0}
)",
                     program,
                     cases,
                     k_repo_option);
}

// "name:description" for zsh's _describe, a colon in the name escaped.
std::string zsh_item(const std::string& name, const std::string& description)
{
  // `_describe` splits an item at its first unescaped colon. The escape goes in before the
  // quoting, so the name a:b with the description T becomes 'a\:b:T'.
  std::string item;
  for (const char c : name) {
    item += c == ':' ? std::string("\\:") : std::string(1, c);
  }
  return sh_quote(item + ":" + description);
}

// The items must already be quoted. An empty list gives `()`, which clears what an earlier node
// left in the array.
std::string zsh_array(const std::vector<std::string>& items)
{
  return "(" + joined(items) + ")";
}

std::string zsh_script(const std::string& program, const std::vector<Node>& nodes)
{
  std::string cases;
  for (const Node& node : nodes) {
    std::vector<std::string> names;
    std::vector<std::string> commands;
    // Fills two lists: the bare names are matched against typed words, the name and description
    // pairs are shown by `_describe`. One index serves both vectors because nodes_of fills them
    // together.
    for (std::size_t i = 0; i < node.commands.size(); ++i) {
      names.push_back(sh_quote(node.commands[i]));
      commands.push_back(zsh_item(node.commands[i], node.command_descriptions[i]));
    }
    std::vector<std::string> options;
    // Each spelling is an item of its own with the same description, so -h and --help are both
    // offered.
    for (const CLI::Option* option : node.options) {
      for (const std::string& name : option_names(*option)) {
        options.push_back(zsh_item(name, first_line(option->get_description())));
      }
    }
    std::vector<std::string> valued;
    for (const std::string& name : node.valued) {
      valued.push_back(sh_quote(name));
    }
    cases += fmt::format("    ({})\n"
                         "      names={}\n"
                         "      commands={}\n"
                         "      options={}\n"
                         "      valued={}\n"
                         "      arguments={}\n"
                         "      ;;\n",
                         sh_quote(node.path),
                         zsh_array(names),
                         zsh_array(commands),
                         zsh_array(options),
                         zsh_array(valued),
                         sh_quote(kind_name(node.arguments)));
  }
  // The raw string needs the `script` delimiter because the zsh text itself holds a closing
  // parenthesis followed by a double quote. zsh counts words from 1 with the program first, so the
  // loop starts at 2 where the bash one starts at 1. `(Ie)` yields the index of an exact match, or
  // 0, which counts as false. The `(M)` flag keeps the matched part, so main..fe gives `main..`,
  // and the caret in the revisions expansion puts that before each element.
  return fmt::format(R"script(#compdef {0}
# zsh completion for {0}, generated from its command tree: {0} completion zsh

# Sets what may follow the command path $1: its subcommands and options with their
# descriptions, those of its options that read a value, and what its arguments are: files, a
# commit, a range, or none ('').
_{0}_node() {{
  case $1 in
{1}    (*)
      names=() commands=() options=() valued=() arguments=''
      ;;
  esac
}}

# The revisions of the repository in folder $1 (empty: the current one): branches, tags, HEAD.
_{0}_revisions() {{
  git ${{1:+-C}} ${{1:+$1}} for-each-ref --format='%(refname:short)' refs/heads refs/tags refs/remotes 2>/dev/null
  print -r -- HEAD
}}

_{0}() {{
  local -a names commands options valued revisions
  local arguments='' command_path='' word repo='' prefix=''
  local -i i
  _{0}_node ''
  for (( i = 2; i < CURRENT; i++ )); do
    word=$words[i]
    if (( $valued[(Ie)$word] )); then
      [[ $word == {2} ]] && repo=$words[i+1]
      (( i++ )) # the option's value
    elif [[ $word != -* ]] && (( $names[(Ie)$word] )); then
      command_path=${{command_path:+$command_path }}$word
      _{0}_node $command_path
    fi
  done
  if (( i > CURRENT )); then
    _files
  elif [[ $words[CURRENT] == -* ]]; then
    _describe -t options option options
  elif (( $#commands )); then
    _describe -t commands command commands
  elif [[ $arguments == files ]]; then
    _files
  elif [[ -n $arguments ]]; then
    # A range's revision follows its "..": what comes before stays as typed.
    [[ $arguments == range ]] && prefix=${{(M)words[CURRENT]##*..}}
    [[ $repo == '~/'* ]] && repo=$HOME/${{repo#'~/'}}
    revisions=( ${{(f)"$(_{0}_revisions $repo)"}} )
    revisions=( ${{prefix}}${{^revisions}} )
    _describe -t revisions revision revisions
  fi
}}

# Autoloaded from fpath, this file is the completion function; sourced, it registers one.
if [[ $funcstack[1] == _{0} ]]; then
  _{0} "$@"
else
  compdef _{0} {0}
fi
)script",
                     program,
                     cases,
                     k_repo_option);
}

// Fish takes a list of `complete` rules instead of one completion function, so the candidates
// become rules whose condition asks whether the typed words lead to their node. The two case lists
// feed the helper functions that work out that path.
std::string fish_script(const std::string& program, const std::vector<Node>& nodes)
{
  std::string command_cases;
  std::string valued_cases;
  std::string completions;
  for (const Node& node : nodes) {
    // A node without subcommands gets no case; the helper then prints nothing, and no further word
    // counts as a subcommand there.
    if (!node.commands.empty()) {
      command_cases += fmt::format(
        "        case {}\n            printf '%s\\n' {}\n", fish_quote(node.path), joined(node.commands));
    }
    if (!node.valued.empty()) {
      valued_cases += fmt::format(
        "        case {}\n            printf '%s\\n' {}\n", fish_quote(node.path), joined(node.valued));
    }
    // Quoted as one word because -n takes the whole condition as a command. The path's words
    // arrive as separate arguments and "$argv" joins them with blanks again; for the root there
    // are none, and the empty string equals the empty path.
    const std::string condition = fish_quote(fmt::format("__{}_at {}", program, node.path));
    const std::string prefix = fmt::format("complete -c {} -n {}", program, condition);
    for (std::size_t i = 0; i < node.commands.size(); ++i) {
      completions += fmt::format(
        "{} -a {} -d {}\n", prefix, fish_quote(node.commands[i]), fish_quote(node.command_descriptions[i]));
    }
    for (const CLI::Option* option : node.options) {
      // Fish wants the names without dashes, after -s for a short and -l for a long one, so
      // option_names is not used here.
      std::string names;
      for (const std::string& name : option->get_snames()) {
        names += " -s " + fish_quote(name);
      }
      for (const std::string& name : option->get_lnames()) {
        names += " -l " + fish_quote(name);
      }
      // -r says that the option needs a value, and -F offers files for it although the script
      // turns files off for the program as a whole with -f.
      completions += fmt::format("{}{}{} -d {}\n",
                                 prefix,
                                 names,
                                 takes_value(*option) ? " -r -F" : "",
                                 fish_quote(first_line(option->get_description())));
    }
    // Arguments are offered only where there are no subcommands, as in the other two scripts.
    if (node.commands.empty() && node.arguments == ArgumentKind::files) {
      completions += prefix + " -F\n";
    } else if (node.commands.empty() && node.arguments != ArgumentKind::none) {
      // The quoted parentheses are a command substitution that fish runs at completion time, so
      // the revisions are not frozen when the script is loaded. The kind is passed on because only
      // `range` makes the helper add a prefix.
      completions +=
        fmt::format("{} -a {}\n",
                    prefix,
                    fish_quote(fmt::format("(__{}_revisions {})", program, kind_name(node.arguments))));
    }
  }
  // `commandline -opc` gives the words before the cursor, and the slice from 2 drops the program.
  // `skip` and `take` mark that the next word is an option's value. The greedy pattern takes
  // everything up to the last two dots, so main..fe yields `main..` as the prefix.
  return fmt::format(R"(# fish completion for {0}, generated from its command tree: {0} completion fish

# The subcommands of the command path in $argv.
function __{0}_commands
    switch "$argv"
{1}    end
end

# The options of the command path in $argv that read a value.
function __{0}_valued
    switch "$argv"
{2}    end
end

# The command path that the words before the cursor name.
function __{0}_path
    set -l command_path
    set -l skip 0
    for word in (commandline -opc)[2..-1]
        if test $skip -eq 1
            set skip 0
        else if contains -- $word (__{0}_valued $command_path)
            set skip 1
        else if not string match -q -- '-*' $word; and contains -- $word (__{0}_commands $command_path)
            set -a command_path $word
        end
    end
    echo $command_path
end

# The revisions of the repository that the command line's --repo names (else the current
# folder): branches, tags, HEAD; for a range ($argv[1] = range) after the ".." typed.
function __{0}_revisions
    set -l git git
    set -l take 0
    for word in (commandline -opc)[2..-1]
        if test $take -eq 1
            set git git -C (string replace -r '^~/' "$HOME/" -- $word)
            set take 0
        else if test "$word" = {4}
            set take 1
        end
    end
    set -l prefix
    if test "$argv[1]" = range
        set prefix (string match -r -- '^.*\.\.' (commandline -ct))
    end
    for revision in ($git for-each-ref '--format=%(refname:short)' refs/heads refs/tags refs/remotes 2>/dev/null) HEAD
        printf '%s\n' "$prefix$revision"
    end
end

# True when the cursor is at the command path in $argv.
function __{0}_at
    set -l command_path (__{0}_path)
    test "$argv" = "$command_path"
end

complete -c {0} -f
{3})",
                     program,
                     command_cases,
                     valued_cases,
                     completions,
                     k_repo_option);
}

} // namespace

// Compares exactly, so "Bash" or an empty string gives no shell.
std::optional<Shell> shell_named(std::string_view name)
{
  if (name == "bash") {
    return Shell::bash;
  }
  if (name == "zsh") {
    return Shell::zsh;
  }
  if (name == "fish") {
    return Shell::fish;
  }
  return std::nullopt;
}

// The root's name becomes part of shell function names such as `_zelkor_node`, so it has to be a
// word that fits there.
std::string completion_script(const CLI::App& root, Shell shell)
{
  const std::vector<Node> nodes = nodes_of(root);
  switch (shell) {
    case Shell::bash:
      return bash_script(root.get_name(), nodes);
    case Shell::zsh:
      return zsh_script(root.get_name(), nodes);
    case Shell::fish:
      return fish_script(root.get_name(), nodes);
  }
  // Reached only by a Shell value outside the three enumerators.
  return {};
}

} // namespace zelkor_precommit::cli

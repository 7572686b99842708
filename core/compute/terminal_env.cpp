/*
 * Lets a zsh or bash terminal remember exports made by hand by wrapping the shell's startup files
 * in generated ones. prepare runs before the shell starts: it settles the record's path, writes
 * the scripts for that shell and points the command at them. The running shell then does the
 * recording itself, and a later shell with the same id sources the result. forget finds a record
 * through its id, while prune works from the names it meets in the folder.
 */
#include "core/compute/terminal_env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/text.hpp"

namespace tep_core::compute {

namespace fs = std::filesystem;

// zsh looks up $ZDOTDIR again for .zshrc after reading .zshenv, so the last line points it back at
// the wrapper folder; otherwise the .zshrc there would not run. The ${...+x} tests tell unset from
// empty.
const std::string_view kZshEnvFile =
    R"(# Quamor's terminal integration (module terminal_env). zsh reads its startup files
# from $ZDOTDIR, which points here so that the .zshrc below runs after the user's own.
# Everything else is the user's: their ZDOTDIR is put back while their own files run,
# and the .zshrc here hands it back to them for good.
__tep_wrapper=$ZDOTDIR
if [[ -n ${TEP_USER_ZDOTDIR+x} ]]; then
  export ZDOTDIR=$TEP_USER_ZDOTDIR
else
  unset ZDOTDIR
fi
unset TEP_USER_ZDOTDIR
[[ -f ${ZDOTDIR:-$HOME}/.zshenv ]] && builtin source "${ZDOTDIR:-$HOME}/.zshenv"
# The user's .zshenv may itself move ZDOTDIR; remember what it ended as.
[[ -n ${ZDOTDIR+x} ]] && __tep_user_zdotdir=$ZDOTDIR
ZDOTDIR=$__tep_wrapper
)";

// The baseline is taken after the user's .zshrc but before the record is sourced; taken later,
// restored values would count as baseline and drop out of the next record written. The hook saves
// $? before anything can change it. Moving a finished .tmp file into place replaces the record
// whole.
const std::string_view kZshRcFile =
    R"(# Run the user's .zshrc, then restore what they exported by hand in this terminal
# before Quamor last closed, and keep recording it at every prompt (module
# terminal_env).
if [[ -n ${__tep_user_zdotdir+x} ]]; then
  ZDOTDIR=$__tep_user_zdotdir
else
  unset ZDOTDIR
fi
# The system zshrc ran while ZDOTDIR still pointed at this folder; point what it
# derived from it back at the user's own.
[[ $HISTFILE == $__tep_wrapper/.zsh_history ]] && HISTFILE=${ZDOTDIR:-$HOME}/.zsh_history
[[ -r ${ZDOTDIR:-$HOME}/.zkbd/${TERM}-${VENDOR} ]] && builtin source "${ZDOTDIR:-$HOME}/.zkbd/${TERM}-${VENDOR}"
unset __tep_wrapper __tep_user_zdotdir
[[ -f ${ZDOTDIR:-$HOME}/.zshrc ]] && builtin source "${ZDOTDIR:-$HOME}/.zshrc"

# The environment as the startup files leave it. Only what differs from this is
# recorded, because the startup files run again on every launch anyway.
typeset -gA __tep_env_base
() {
  local k
  for k in ${(k)parameters[(R)*export*]}; do __tep_env_base[$k]=${(P)k}; done
}
[[ -n $TEP_TERM_ENV_FILE && -r $TEP_TERM_ENV_FILE ]] && builtin source "$TEP_TERM_ENV_FILE"
typeset -g __tep_env_last=

__tep_env_save() {
  local status_=$? k out=
  [[ -n $TEP_TERM_ENV_FILE ]] || return $status_
  for k in ${(ok)parameters[(R)*export*]}; do
    case $k in PWD|OLDPWD|SHLVL|_|ZDOTDIR|TEP_TERM_ENV_FILE) continue ;; esac
    if (( ! ${+__tep_env_base[$k]} )) || [[ ${__tep_env_base[$k]} != "${(P)k}" ]]; then
      out+="export $k=${(q)${(P)k}}"$'\n'
    fi
  done
  for k in ${(ok)__tep_env_base}; do
    [[ ${parameters[$k]} == *export* ]] || out+="unset $k"$'\n'
  done
  if [[ $out != "$__tep_env_last" ]]; then
    if [[ -n $out ]]; then
      print -rn -- "$out" >| "$TEP_TERM_ENV_FILE.tmp" 2>/dev/null &&
        command mv -f "$TEP_TERM_ENV_FILE.tmp" "$TEP_TERM_ENV_FILE" 2>/dev/null
    else
      command rm -f "$TEP_TERM_ENV_FILE" 2>/dev/null
    fi
    __tep_env_last=$out
  fi
  return $status_
}
typeset -ga precmd_functions
precmd_functions+=(__tep_env_save)
)";

// Each baseline value has its own variable, so PATH is kept in __TEP_B_PATH and read through
// ${!b}. Newlines around the names make the unset check match whole ones: FOO is not found in
// FOOBAR. The hook precedes the user's PROMPT_COMMAND, while $? is still the typed command's.
const std::string_view kBashRcfile =
    R"(# Quamor's terminal integration (module terminal_env), passed to bash as its rcfile:
# run the user's .bashrc, then restore what they exported by hand in this terminal
# before Quamor last closed, and keep recording it at every prompt. Written for bash
# 3.2, the one macOS ships, which has no associative arrays.
[[ -f ~/.bashrc ]] && builtin source ~/.bashrc

# The environment as the startup files leave it. Only what differs from this is
# recorded, because the startup files run again on every launch anyway.
__tep_env_names=$(compgen -e)
for __tep_k in $__tep_env_names; do
  printf -v "__TEP_B_$__tep_k" '%s' "${!__tep_k}"
done
unset __tep_k
[[ -n $TEP_TERM_ENV_FILE && -r $TEP_TERM_ENV_FILE ]] && builtin source "$TEP_TERM_ENV_FILE"
__tep_env_last=

__tep_env_save() {
  local status_=$? k b q now out=
  [[ -n $TEP_TERM_ENV_FILE ]] || return $status_
  now=$'\n'$(compgen -e)$'\n'
  for k in $now; do
    case $k in PWD|OLDPWD|SHLVL|_|TEP_TERM_ENV_FILE) continue ;; esac
    b=__TEP_B_$k
    if [[ -z ${!b+x} || ${!b} != "${!k}" ]]; then
      printf -v q '%q' "${!k}"
      out+="export $k=$q"$'\n'
    fi
  done
  for k in $__tep_env_names; do
    case $now in *$'\n'$k$'\n'*) ;; *) out+="unset $k"$'\n' ;; esac
  done
  if [[ $out != "$__tep_env_last" ]]; then
    if [[ -n $out ]]; then
      printf '%s' "$out" >| "$TEP_TERM_ENV_FILE.tmp" 2>/dev/null &&
        command mv -f "$TEP_TERM_ENV_FILE.tmp" "$TEP_TERM_ENV_FILE" 2>/dev/null
    else
      command rm -f "$TEP_TERM_ENV_FILE" 2>/dev/null
    fi
    __tep_env_last=$out
  fi
  return $status_
}
PROMPT_COMMAND="__tep_env_save${PROMPT_COMMAND:+; $PROMPT_COMMAND}"
)";

namespace {

// ASCII ranges keep the answer independent of the locale. With dots and slashes refused, an id
// such as "../x" cannot lead out of the record folder.
bool is_plain_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<fs::path> record_path(const fs::path& data_dir, std::string_view id) {
  if (!is_plain_id(id)) return std::nullopt;
  return data_dir / "terminal-env" / (std::string(id) + ".sh");
}

Status install(const fs::path& path, std::string_view contents) {
  auto current = read_whole_file(path);
  if (current && *current && **current == contents) return {};
  return write_atomic(path, contents);
}

// Each failure returns before the command is touched, so the shell then starts plain. Without
// TEP_TERM_ENV_FILE, which is set last, the scripts neither restore nor record.
void prepare(const fs::path& data_dir, const fs::path& shell, std::string_view id,
             process::Command& command) {
  const std::string name = shell.filename().string();
  if (!is_valid_utf8(name) || (name != "zsh" && name != "bash")) return;
  auto record = record_path(data_dir, id);
  if (!record) return;
  std::error_code error;
  const fs::path records = record->parent_path();
  fs::create_directories(records, error);
  // Exported values may be secrets, so other users are kept out. A folder that already exists
  // keeps its old mode unless it is set here.
  if (error || ::chmod(records.c_str(), 0700) != 0) return;

  const fs::path integration = data_dir / "shell-integration";
  if (name == "bash") {
    const fs::path rcfile = integration / "bash-rcfile";
    if (!install(rcfile, kBashRcfile)) return;
    command.arg("--rcfile").arg(rcfile.string());
  } else {
    const fs::path folder = integration / "zsh";
    // Both files must exist before ZDOTDIR moves; with no .zshrc in the folder, zsh would skip the
    // user's own as well.
    if (!install(folder / ".zshenv", kZshEnvFile)) return;
    if (!install(folder / ".zshrc", kZshRcFile)) return;
    // The next line replaces ZDOTDIR, so the user's value travels under another name; if there is
    // none, the script unsets ZDOTDIR.
    if (const char* user = std::getenv("ZDOTDIR")) command.set_env("TEP_USER_ZDOTDIR", user);
    command.set_env("ZDOTDIR", folder.string());
  }
  command.set_env("TEP_TERM_ENV_FILE", record->string());
}

void forget(const fs::path& data_dir, std::string_view id) {
  if (auto record = record_path(data_dir, id)) {
    std::error_code ignored;
    fs::remove(*record, ignored);
  }
}

void prune(const fs::path& data_dir, const std::vector<std::string>& open_ids) {
  std::error_code error;
  fs::directory_iterator entries(data_dir / "terminal-env", error);
  if (error) return;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = to_valid_utf8(it->path().filename().string());
    std::optional<std::string_view> stem;
    // "a.sh" loses 3 of its 4 characters and "a.sh.tmp" 7 of its 8, so both give "a". Any other
    // ending leaves stem empty, and the entry goes.
    if (ends_with(name, ".sh"))
      stem = std::string_view(name).substr(0, name.size() - 3);
    else if (ends_with(name, ".sh.tmp"))
      stem = std::string_view(name).substr(0, name.size() - 7);
    const bool keep = stem && std::find(open_ids.begin(), open_ids.end(), *stem) != open_ids.end();
    // Uses the path as read from the folder, because the UTF-8 conversion may have altered name.
    if (!keep) ::unlink(it->path().c_str());
  }
}

}  // namespace tep_core::compute

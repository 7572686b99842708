/*
 * Finds a workspace's drafts folder, lists its tree, and turns the files in it into agents, skill
 * descriptions and a fingerprint. Control usually runs from the folder lookup to the sorted
 * listing, whose entries are then read one at a time or digested together. Links are refused or
 * listed without being followed, so a draft cannot pull in content from elsewhere through one. The
 * parsers work on text already in memory and share the same clean-up of byte order marks and line
 * ends. No state is kept between calls.
 */
#include "core/user_agents/drafts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/base/crypto.hpp"
#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/layout.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/paths.hpp"

namespace fs = std::filesystem;

namespace tep_core::agent_builder {
namespace {

// Strips every leading byte order mark, not just one, and drops a carriage return only when a line
// feed follows: "a\r\nb\rc" becomes "a\nb\rc".
std::string without_boms_crlf(std::string_view text) {
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The pieces are views into `text`, which must outlive them. A text with n line feeds gives n + 1
// pieces, so "a\n" gives "a" and "", and an empty text gives one empty piece.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const auto end = text.find('\n', at);
    out.push_back(
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// Adds a folder after its own contents, so the order of `out` is unusable until walk sorts it. The
// type comes from symlink_status, so a link to a folder is recorded as Other and not entered.
Status visit(const fs::path& folder, const std::string& prefix, std::vector<Entry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path& path = it->path();
    const auto status = it->symlink_status(ec);
    if (ec) return fail(ec.message());
    const std::string rel = prefix + to_valid_utf8(path.filename().string());
    if (fs::is_regular_file(status)) {
      out.push_back({rel, path, EntryKind::File});
    } else if (fs::is_directory(status)) {
      TRY_STATUS(visit(path, rel + "/", out));
      out.push_back({rel, path, EntryKind::Folder});
    } else {
      out.push_back({rel, path, EntryKind::Other});
    }
  }
  // A failed increment turns the iterator into the end iterator and simply stops the loop; without
  // this check a partial listing would pass for a complete one.
  if (ec) return fail(ec.message());
  return {};
}

// Puts the length in front as eight bytes, highest first, so the end of a field never depends on
// its content. A field of 300 bytes starts with six zero bytes, then 0x01 and 0x2C.
void feed_field(Sha256& digest, std::string_view bytes) {
  std::array<char, 8> length{};
  std::uint64_t n = bytes.size();
  for (int i = 7; i >= 0; --i, n >>= 8)
    length[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xFF);
  digest.update(std::string_view(length.data(), length.size()));
  digest.update(bytes);
}

}  // namespace

Result<std::optional<fs::path>> drafts_dir(const env::Env& env, const fs::path& workspace) {
  std::error_code ec;
  // Links in the workspace path are resolved before the containment test; comparing the path as
  // given would let a link inside the base workspace stand for a folder outside it.
  const fs::path folder = fs::canonical(workspace, ec);
  if (ec) return fail("Could not open the workspace: " + ec.message());
  const fs::path base = TRY(env::base_workspace_dir(env));
  const fs::path base_canonical = fs::canonical(base, ec);
  if (ec) return fail(ec.message());
  const bool inside =
      lies_within(folder, base_canonical) ||
      env.links<workspace_files::Links>()->is_inside_registered_project(env, folder);
  if (!inside) return fail("outside the workspace");
  const fs::path drafts = folder / "agent-builder";
  const auto status = fs::symlink_status(drafts, ec);
  if (ec) return std::optional<fs::path>();
  // The containment test covered the parent alone, so a link at this last step could still lead
  // out and is an error, even if its target lies inside. A missing entry or a plain file just
  // means there are no drafts.
  if (fs::is_symlink(status)) return fail("outside the workspace");
  if (fs::is_directory(status)) return std::optional<fs::path>(drafts);
  return std::optional<fs::path>();
}

// Sorting removes the directory's own arbitrary order, which fingerprint relies on to give the
// same tree the same digest.
Result<std::vector<Entry>> walk(const fs::path& drafts) {
  std::vector<Entry> out;
  TRY_STATUS(visit(drafts, "", out));
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry& a, const Entry& b) { return a.rel < b.rel; });
  return out;
}

Result<std::string> read_draft(const fs::path& path, std::size_t limit) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail("Could not read it: " + os_error_text(errno));
  // Folders, pipes and devices get this message as well, not just links.
  if (!S_ISREG(info.st_mode)) return fail("It is a link, not a file.");
  if (static_cast<std::size_t>(info.st_size) > limit) return fail("It is too large.");
  // The file is opened without following a link and the opened descriptor checked again,
  // so a draft swapped for a link after the look above is refused rather than read through.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // ELOOP is how open reports a link under O_NOFOLLOW. O_NONBLOCK keeps the open from waiting for
  // a writer if a pipe has taken the file's place.
  if (fd < 0) return fail(errno == ELOOP ? "It is a link, not a file." : "It is not a text file.");
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return fail("It is a link, not a file.");
  }
  if (static_cast<std::size_t>(opened.st_size) > limit) {
    ::close(fd);
    return fail("It is too large.");
  }
  std::string text;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail("It is not a text file.");
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    // The file can grow after its size was taken, so the limit is enforced on the bytes actually
    // read; the text exceeds it by at most one buffer before being refused.
    if (text.size() > limit) {
      ::close(fd);
      return fail("It is too large.");
    }
  }
  ::close(fd);
  // Checked on the whole text, because a character may be split between two reads.
  if (!is_valid_utf8(text)) return fail("It is not a text file.");
  return text;
}

// Trims white space, then removes one pair of matching outer quotes unless the same quote also
// occurs inside: "a"b" keeps all three. The result is a view into the argument and must not
// outlive it.
std::string_view unquote(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return text.substr(text.size());
  text = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
  for (char quote : {'"', '\''}) {
    if (text.size() >= 2 && text.front() == quote && text.back() == quote &&
        text.substr(1, text.size() - 2).find(quote) == std::string_view::npos)
      return text.substr(1, text.size() - 2);
  }
  return text;
}

// Reads the header line by line until the closing "---" and takes everything after it, trimmed, as
// the instructions. Any header line that is not blank, a description or skills fails the whole
// draft, so a misspelt key is not silently dropped.
Result<user_agents::UserAgent> parse_agent_draft(std::string_view name, std::string_view raw) {
  const std::string text = without_boms_crlf(raw);
  const auto first_end = text.find('\n');
  // Trimmed at the end only, so " ---" is refused. Without a line feed the whole text is the first
  // line: a bare "---" passes this check and fails the next one.
  const std::string first = trim_white_space_end(std::string_view(text).substr(0, first_end));
  if (first != "---") return fail("The draft must start with a line \"---\".");
  if (first_end == std::string::npos) return fail("The header must end with a line \"---\".");
  user_agents::UserAgent agent;
  agent.name = std::string(name);
  agent.modifiable = true;
  bool has_description = false;
  std::size_t at = first_end + 1;
  while (at <= text.size()) {
    const auto end = text.find('\n', at);
    const std::string line = trim_white_space(
        std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at));
    // One past the end marks a last line without a line feed. It ends the loop and tells the
    // closing "---" that no text follows, where substr would throw for a start beyond the end.
    const std::size_t next = end == std::string::npos ? text.size() + 1 : end + 1;
    if (line.empty()) {
    } else if (line == "---") {
      if (!has_description) return fail("The header has no \"description:\" line.");
      agent.instructions = next > text.size()
                               ? std::string()
                               : trim_white_space(std::string_view(text).substr(next));
      return agent;
    } else if (line.rfind("description:", 0) == 0) {
      // A repeated description replaces the earlier one, and an empty value still counts as
      // present.
      agent.description = std::string(unquote(std::string_view(line).substr(12)));
      has_description = true;
    } else if (line.rfind("skills:", 0) == 0) {
      // `rest` and the pieces cut from it are views into `trimmed`, so it has to live until the
      // loop ends.
      const std::string trimmed = trim_white_space(std::string_view(line).substr(7));
      std::string_view rest = trimmed;
      while (!rest.empty() && rest.front() == '[') rest.remove_prefix(1);
      while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
      std::size_t piece_at = 0;
      for (;;) {
        const auto comma = rest.find(',', piece_at);
        const std::string piece(
            unquote(rest.substr(piece_at, comma == std::string_view::npos ? std::string_view::npos
                                                                          : comma - piece_at)));
        // Skills add up over several "skills:" lines, with first occurrences kept in order:
        // "skills: x" followed by "skills: [y, x]" gives x, y.
        if (!piece.empty() && piece != "project-memory" && piece != "large-file" &&
            std::find(agent.skills.begin(), agent.skills.end(), piece) == agent.skills.end())
          agent.skills.push_back(piece);
        if (comma == std::string_view::npos) break;
        piece_at = comma + 1;
      }
    } else {
      return fail("The header has a line Quamor does not understand: \"" + line + "\".");
    }
    at = next;
  }
  return fail("The header must end with a line \"---\".");
}

// Gives empty text, not an error, when the header is missing, unclosed or has no description.
std::string skill_description(std::string_view raw) {
  const std::string cleaned = without_boms_crlf(raw);
  const std::string text = trim_white_space_start(cleaned);
  if (text.rfind("---", 0) != 0) return {};
  const auto end = text.find("\n---", 3);
  if (end == std::string::npos) return {};
  const auto lines = split_lines(std::string_view(text).substr(3, end - 3));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The key must start the line, so an indented one, which belongs to some other value, is
    // passed over. The first match ends the search.
    if (lines[i].substr(0, 12) != "description:") continue;
    const std::string value = trim_white_space(lines[i].substr(12));
    // Each of these markers is treated alike: the indented lines that follow are joined with
    // single spaces, and the first blank or unindented line ends the value.
    if (value.empty() || value == ">" || value == "|" || value == ">-" || value == "|-") {
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        const std::string_view next = lines[j];
        if (next.empty() || (next.front() != ' ' && next.front() != '\t')) break;
        if (!out.empty()) out += ' ';
        out += trim_white_space(next);
      }
    } else {
      out = std::string(unquote(value));
    }
    break;
  }
  const std::u32string points = code_points(out);
  if (points.size() <= 1000) return out;
  // Cut after the first 1000 characters, on a character boundary.
  std::size_t bytes = 0;
  for (std::size_t count = 0; count < 1000 && bytes < out.size(); ++count) {
    const auto lead = static_cast<unsigned char>(out[bytes]);
    // The lead byte tells how many bytes the character takes, so the cut cannot fall inside one;
    // 1000 two-byte characters end at byte 2000.
    bytes += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return out.substr(0, bytes);
}

// All or nothing: lists are gathered in `read`, and one wrong type returns the still empty `out`,
// so a half-read file has no effect. An absent list is simply empty.
Improving read_improving(const fs::path& drafts) {
  Improving out;
  const fs::path file = drafts / ".improving.json";
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return out;
  auto bytes = read_whole_file(file);
  if (!bytes || !*bytes || !is_valid_utf8(**bytes)) return out;
  auto value = json::parse(**bytes);
  if (!value || !value->is_object()) return out;
  Improving read;
  for (auto [key, list] :
       {std::pair<const char*, std::vector<std::string>*>{"agents", &read.agents},
        {"skills", &read.skills}}) {
    const Json* member = json::member(*value, key);
    if (!member) continue;
    if (!member->is_array()) return out;
    for (const Json& item : *member) {
      if (!item.is_string()) return out;
      list->push_back(item.get<std::string>());
    }
  }
  return read;
}

// Expects the listing in walk's order, since another order gives another digest. Folders are
// skipped, so an empty one changes nothing; a link counts by its name and not by its target.
Result<std::string> fingerprint(const std::vector<Entry>& entries) {
  Sha256 digest;
  for (const Entry& entry : entries) {
    if (entry.kind == EntryKind::Folder) continue;
    feed_field(digest, entry.rel);
    if (entry.kind == EntryKind::File) {
      digest.update("F");
      // An unreadable file fails the whole call, because a digest that left it out would look like
      // a valid one for a different tree.
      auto content = sha256_file_hex(entry.path);
      if (!content)
        return fail("Could not read the draft " + entry.rel + ": " + content.error().message());
      digest.update(*content);
    } else {
      digest.update("O");
    }
  }
  return digest.finish_hex();
}

}  // namespace tep_core::agent_builder

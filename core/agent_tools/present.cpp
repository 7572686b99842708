// present_artifact: checks that a workspace file exists and says how to show it. The
// interface does the showing; nothing is opened or read here.
#include <sys/stat.h>

#include "core/agent_tools/host.hpp"
#include "core/agent_tools/utf8.hpp"
#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/unicode.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::acp_tools {
namespace {

struct Args {
  std::string path;
  std::string display;
  std::optional<std::string> placement;
  std::optional<std::string> target;
  std::optional<std::string> title;
};

// Decoding moves `at` forward itself, so the loop header has no step. The limit of 160 is on what
// utf8::count answers, not on bytes.
bool title_ok(const std::string& title) {
  if (is_blank(title) || utf8::count(title) > 160) return false;
  for (std::size_t at = 0; at < title.size();) {
    const char32_t cp = utf8::decode(title, at);
    // Refuses the C0 controls, DEL and the C1 range, so a title with a tab or a line break fails.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

Result<std::string> present(const std::filesystem::path& root, const Json& arguments) {
  Args args;
  strict::StructReader reader("struct Args", "struct Args with 5 elements",
                              strict::UnknownMembers::Refuse);
  using strict::Presence;
  reader.field("path", Presence::Required, strict::to(args.path))
      .field("display", Presence::Required, strict::to(args.display))
      .field("placement", Presence::Optional, strict::to(args.placement))
      .field("target", Presence::Optional, strict::to(args.target))
      .field("title", Presence::Optional, strict::to(args.title));
  const auto node = strict::from_json(arguments);
  // An array must give all five values, optional ones included; an object may leave those out.
  if (!reader.read(node) || (node.kind == strict::Kind::Array && node.elements.size() != 5))
    return fail("Provide a workspace path and display mode");
  // The explicit length 3 matters: the set starts with a NUL, and a view built from the bare
  // literal would be empty and match nothing.
  if (args.path.empty() || args.path.front() == '/' ||
      args.path.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return fail("path must be relative to this conversation's workspace");
  auto target = TRY(workspace_files::resolve_under(root, args.path));
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes while a folder fails.
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("path must name an existing file");
  // Defaults are filled in first, so one check covers given and absent values. It runs for
  // "inline" too: placement "left" is refused there, although only "panel" reports a placement.
  const std::string placement = args.placement.value_or("right");
  const std::string screen = args.target.value_or("current-screen");
  if ((args.display != "inline" && args.display != "panel") ||
      (placement != "right" && placement != "bottom") ||
      (screen != "current-screen" && screen != "new-screen" && screen != "new-session") ||
      (args.title && !title_ok(*args.title)))
    return fail("Invalid artifact presentation options");
  Json answer = {{"presented", true}, {"path", args.path}, {"display", args.display}};
  if (args.display == "panel") {
    answer["placement"] = placement;
    answer["target"] = screen;
  }
  if (args.title) answer["title"] = *args.title;
  return json::dump(answer);
}

}  // namespace tep_core::acp_tools

/*
 * Derives a workflow id from a notebook's path and, unless a workflow is already stored under it,
 * converts the notebook and saves the result. from_notebook drives this: name and path checks
 * first, then, under one process-wide lock, the look for a stored workflow, the read,
 * build_workflow and the save. build_workflow works on parsed JSON alone and answers text or a
 * refusal, so a malformed notebook fails before anything is saved. A stored workflow is never
 * merged with the notebook: it is answered as it stands or refused.
 */
#include "core/runs/notebook.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <mutex>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/runs/workflows.hpp"
#include "core/workspace_files/read.hpp"

namespace tep_core::runs::workflows {

namespace fs = std::filesystem;

namespace {

// A function-local static is initialised once even when several threads arrive together. The one
// mutex serves every path, so imports of different notebooks wait for each other too.
std::mutex& import_lock() {
  static std::mutex lock;
  return lock;
}

// Refusing empty parts also shuts out absolute paths: "/a.ipynb" begins with an empty part, and
// "a//b.ipynb" holds one in the middle. The extension may be in either case.
bool valid_notebook_path(std::string_view path) {
  if (!to_lower_ascii(path).ends_with(".ipynb")) return false;
  if (path.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The root locale gives the same result whatever the machine's locale; under Turkish rules "IR"
// would not lower to "ir".
std::string unicode_lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The pointer refers into `value`, so it lasts only while that object is alive and unmodified.
const Json* object_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string kernel_name(const Json& notebook) {
  const Json* metadata = object_member(notebook, "metadata");
  const Json* kernel = metadata ? object_member(*metadata, "kernelspec") : nullptr;
  const Json* info = metadata ? object_member(*metadata, "language_info") : nullptr;
  // The first string wins, so a spec named "x" with language "R" answers "R"; a candidate that is
  // absent or not a string is passed over.
  for (const Json* candidate : {kernel ? object_member(*kernel, "language") : nullptr,
                                info ? object_member(*info, "name") : nullptr,
                                kernel ? object_member(*kernel, "name") : nullptr}) {
    if (candidate && candidate->is_string()) return candidate->get<std::string>();
  }
  return "python";
}

std::string joined_notes(const std::vector<std::string>& notes) {
  std::string out;
  for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? "\n\n" : "") + notes[i];
  return out;
}

Result<std::string> build_workflow(const Json& notebook, const std::string& id,
                                   std::string_view path, const std::string& name) {
  const Json* cells = object_member(notebook, "cells");
  if (!cells || !cells->is_array()) return fail("Invalid notebook: missing cells");
  const std::string language = unicode_lower(kernel_name(notebook));
  std::string kernel;
  if (language == "python" || language == "python3") {
    kernel = "python";
  } else if (language == "r" || language == "ir") {
    kernel = "r";
  } else {
    return fail("Unsupported notebook kernel: " + language);
  }
  Json nodes = Json::array();
  Json trigger = Json::object();
  trigger["id"] = "trigger";
  trigger["type"] = "trigger";
  trigger["prompt"] = "";
  trigger["x"] = 20;
  trigger["y"] = 40;
  nodes.push_back(std::move(trigger));
  Json edges = Json::array();
  std::vector<std::string> notes;
  std::size_t n = 0;
  for (const Json& cell : *cells) {
    // Counts every cell, notes included, so ids keep notebook positions: code in the second and
    // fifth cells becomes cell-2 and cell-5.
    ++n;
    const Json* source = object_member(cell, "source");
    std::string text;
    if (source && source->is_string()) {
      text = source->get<std::string>();
    } else if (source && source->is_array()) {
      // Pieces are joined with nothing between them, since in the notebook format each line
      // carries its own newline.
      for (const Json& piece : *source) {
        if (!piece.is_string()) return fail("Invalid cell source");
        text += piece.get<std::string>();
      }
    } else {
      return fail(fmt::format("Invalid source in cell {}", n));
    }
    const Json* type = object_member(cell, "cell_type");
    const std::string kind = type && type->is_string() ? type->get<std::string>() : "";
    if (kind == "code") {
      const std::string node_id = fmt::format("cell-{}", n);
      Json edge = Json::object();
      // The trigger was pushed before the loop, so back() always exists. It must be read before
      // this cell's node is appended, or the edge would run from the node to itself.
      edge["from"] = nodes.back()["id"];
      edge["to"] = node_id;
      edges.push_back(std::move(edge));
      Json node = Json::object();
      node["id"] = node_id;
      node["type"] = "code";
      node["prompt"] = text;
      // The trigger already counts in size(), so the first code cell lands at 20 + 230 * 1 = 250
      // and the second at 480.
      node["x"] = 20 + 230 * static_cast<std::int64_t>(nodes.size());
      node["y"] = 40;
      if (!notes.empty()) {
        node["note"] = joined_notes(notes);
        notes.clear();
      }
      nodes.push_back(std::move(node));
    } else if (kind == "markdown" || kind == "raw") {
      if (!is_blank(text)) notes.push_back(std::move(text));
    } else {
      return fail(fmt::format("Unknown type in cell {}", n));
    }
  }
  Json workflow = Json::object();
  workflow["id"] = id;
  workflow["name"] = name;
  workflow["version"] = 1;
  workflow["active"] = false;
  workflow["trigger"] = Json{{"type", "manual"}};
  workflow["kernel"] = kernel;
  workflow["sourceNotebook"] = std::string(path);
  workflow["nodes"] = std::move(nodes);
  workflow["edges"] = std::move(edges);
  if (!notes.empty()) workflow["endNote"] = joined_notes(notes);
  return json::dump_pretty(workflow);
}

}  // namespace

std::string notebook_workflow_id(std::string_view path) {
  return "nb-" + sha256_hex(path).substr(0, 32);
}

Result<std::string> from_notebook(const env::Env& env, std::string_view path) {
  // The name comes from the last named part, so a path that ends in a separator is
  // refused for its form below rather than for a missing name.
  std::string_view named = path;
  while (named.ends_with('/')) named.remove_suffix(1);
  const std::string stem = fs::path(std::string(named)).stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return fail("Missing notebook name");
  if (!valid_notebook_path(path)) return fail("Invalid notebook path");
  const std::string id = notebook_workflow_id(path);
  // Held from the existence check through the save, so two threads importing one path cannot both
  // find the folder free.
  std::lock_guard lock(import_lock());
  const fs::path workflow = TRY(folder(env, id));
  std::error_code ec;
  if (fs::exists(workflow / "workflow.json", ec)) {
    const std::string text = TRY(read(env, id));
    const Json existing = TRY(json::parse(text));
    const Json* source = object_member(existing, "sourceNotebook");
    const Json* stored_id = object_member(existing, "id");
    // Both fields must match before the stored workflow is answered. The notebook is then not
    // read, so later edits to it do not reach the workflow.
    if (source && source->is_string() && *source == path && stored_id && stored_id->is_string() &&
        *stored_id == id) {
      return id;
    }
    return fail("An existing workflow occupies this folder");
  }
  auto file = TRY(workspace_files::read_artifact(env, path, std::string("base")));
  const Json notebook = TRY(json::parse(file.data));
  const std::string text = TRY(build_workflow(notebook, id, path, stem));
  TRY(save(env, id, text));
  return id;
}

}  // namespace tep_core::runs::workflows

/*
 * Walks a folder of a source and turns single documents into requests. walk chooses a way by the
 * kind of source and hands documents to the batch callback, which can end the walk by returning
 * false; the note callback is told what was left out. Drive and connected services return the
 * folders they met for the caller to go on with, while Notion and eLabFTW return none. document
 * takes one id and builds its request, for Drive and eLabFTW with the text already read, for
 * Notion and services with only the reference.
 */
#include "core/sources/documents.hpp"

#include <set>
#include <utility>

#include "core/base/json.hpp"
#include "core/sources/checks.hpp"
#include "core/sources/elabftw.hpp"
#include "core/sources/sources.hpp"

namespace tep_core::biome_sources {

using brain_reading::fault;
using brain_reading::FaultKind;

namespace {

constexpr char kShortcut[] = "Shortcuts are not followed: check what this one points to by itself.";
constexpr char kSamePage[] =
    "The service sent the same page again: the files after it could not be listed.";
constexpr char kSameEntries[] =
    "eLabFTW sent the same entries again: the ones after them could not be listed.";
constexpr std::size_t kNotionBatch = 100;

// Drive and connected services: the source's own paging, guarded against a page that
// comes again.
Faulted<std::vector<Entry>> walk_pages(const env::Env& env, const Source& source,
                                       const std::string& folder, const Batch& batch,
                                       const Note& note) {
  std::optional<std::string> page;
  std::set<std::string> seen;
  std::vector<Entry> folders;
  for (;;) {
    const Listing listing =
        TRY(source.kind == Kind::GoogleDrive ? drive(folder, page)
                                             : service_list(env, source.identity, folder, page));
    std::vector<Entry> documents;
    for (const Entry& entry : listing.entries) {
      if (entry.shortcut)
        note(entry.name, kShortcut);
      else if (entry.folder)
        folders.push_back(entry);
      else if (entry.readable)
        documents.push_back(entry);
    }
    // The batch is called even when a page held no documents. The folders returned after an early
    // stop are those met so far.
    if (!batch(std::move(documents)) || !listing.next) return folders;
    // Without this check a source that repeats its page texts would keep the loop running forever.
    // With next pages "b", "c", "b", the third is found in `seen`, after the documents of its page
    // were handed on.
    if (!seen.insert(*listing.next).second) {
      note("", kSamePage);
      return folders;
    }
    page = listing.next;
  }
}

Faulted<std::vector<Entry>> walk_notion(const env::Env& env, const Source& source,
                                        const std::string& folder, const Batch& batch) {
  const NotionPages pages = TRY(notion_pages(env, source.identity, true));
  std::vector<Entry> documents;
  // The source's own identity as folder means the whole workspace. The flat list also reaches
  // pages in a cycle, which have no root above them.
  if (folder == source.identity) {
    for (const auto& page : pages->pages) documents.push_back(notion_document(page));
  } else {
    const NotionTree& tree = pages->tree;
    const NotionPage* top = TRY(tree.folder(folder));
    // Depth first, each page before its children; a page met again is skipped with what
    // lies below it, so a cycle stays finite.
    std::set<std::string_view> taken;
    std::vector<const NotionPage*> stack{top};
    while (!stack.empty()) {
      const NotionPage* at = stack.back();
      stack.pop_back();
      // The set holds views of the ids and no copies, so `pages` must stay alive for the whole
      // walk.
      if (!taken.insert(at->id).second) continue;
      documents.push_back(notion_document(*at));
      const auto& children = tree.children(*at);
      // Pushed in reverse, because the stack gives back the last one first: the first child is
      // then visited next.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
  }
  for (std::size_t at = 0; at < documents.size(); at += kNotionBatch) {
    // The end is held to the size for the last part: 250 documents go out as 0 to 100, 100 to 200
    // and 200 to 250.
    const auto end = documents.begin() +
                     static_cast<std::ptrdiff_t>(std::min(documents.size(), at + kNotionBatch));
    if (!batch(std::vector<Entry>(documents.begin() + static_cast<std::ptrdiff_t>(at), end))) break;
  }
  // No folders are left for the caller, since everything below the chosen one was already walked.
  return std::vector<Entry>();
}

Faulted<std::vector<Entry>> walk_elab(const env::Env& env, const Source& source,
                                      const std::string& folder, const Batch& batch,
                                      const Note& note) {
  // A missing credential halts, as no entry could be read without it; an unknown folder is only
  // skipped.
  if (!elabftw::credential(env)) return fault(FaultKind::Halt, elabftw::kMissing);
  if (folder != "experiments" && folder != "items") return fault(FaultKind::Skip, kNotAnElabFolder);
  std::size_t position = 0;
  std::set<std::string> seen;
  for (;;) {
    // Ordered by id: an edit made during the walk moves no entry between pages.
    const Listing listing = TRY(elab_listing(env, source, folder, std::to_string(position), "id"));
    std::vector<Entry> fresh;
    for (const Entry& entry : listing.entries)
      if (seen.insert(entry.id).second) fresh.push_back(entry);
    // Nothing new ends the walk. A listing of 100 or more known entries means that moving the
    // position had no effect, so the loss is noted; a shorter or empty one is taken as the normal
    // end.
    if (fresh.empty()) {
      if (listing.entries.size() >= 100) note("", kSameEntries);
      return std::vector<Entry>();
    }
    if (!batch(std::move(fresh))) return std::vector<Entry>();
    // The position counts all entries listed, repeats included, because it is an offset into the
    // source's own order. If 2 of 100 were known, it still moves from 0 to 100.
    position += listing.entries.size();
  }
}

}  // namespace

Faulted<std::vector<Entry>> walk(const env::Env& env, const Source& source,
                                 const std::string& folder, const Batch& batch, const Note& note) {
  switch (source.kind) {
    case Kind::GoogleDrive:
    case Kind::Service:
      return walk_pages(env, source, folder, batch, note);
    case Kind::Notion:
      return walk_notion(env, source, folder, batch);
    case Kind::Elabftw:
      return walk_elab(env, source, folder, batch, note);
  }
  return std::vector<Entry>();
}

Faulted<Json> source_request(std::string_view source, const std::string& id,
                             const std::string& place, const Json& read) {
  // An absent member becomes null, so the request has the same members whatever was read.
  auto value = [&read](std::string_view key) {
    const Json* found = json::member(read, key);
    return found ? *found : Json(nullptr);
  };
  Json out = Json::object();
  out["action"] = "addSource";
  out["source"] = source;
  out["id"] = id;
  out["place"] = place;
  out["title"] = value("name");
  out["modifiedAt"] = value("modified");
  const Json format = value("format");
  out["format"] = format.is_string() ? format : Json("markdown");
  out["text"] = value("text");
  // The limit applies to the whole request as it is written out, so the title and the JSON escapes
  // count along with the text.
  if (json::dump(out).size() > kRequestLimit) return fault(FaultKind::Skip, kTooLarge);
  return out;
}

// The name is used only for a connected service and the credential only for eLabFTW; the other
// kinds ignore them.
Faulted<Json> document(const Source& source, const std::string& id, const std::string& name,
                       const std::optional<std::string>& credential) {
  switch (source.kind) {
    case Kind::GoogleDrive: {
      auto read = google_drive::document(id);
      if (!read) return tl::unexpected(brain_reading::google(read.error()));
      return source_request("google-drive", id, source.identity, *read);
    }
    case Kind::Elabftw: {
      // "items/42" is split into "items" and "42", so only a checked kind and number reach the
      // reader.
      const auto entry = elab_entry(id);
      if (!entry) return fault(FaultKind::Skip, "This is not a document of this eLabFTW source.");
      if (!credential) return fault(FaultKind::Halt, elabftw::kMissing);
      const Json read =
          TRY(elabftw::list(*credential, source.identity, {"entity", entry->first, entry->second}));
      // The instance goes in front because entry numbers are unique only within one: two instances
      // can both have an items/42.
      return source_request("elabftw", source.identity + "/" + id, source.identity, read);
    }
    case Kind::Notion: {
      const auto canonical = notion_id(id);
      // An id in another spelling is refused and not converted, so one page cannot be added under
      // two different ids.
      if (!canonical || *canonical != id)
        return fault(FaultKind::Skip, "This is not a page of this Notion workspace.");
      Json out = Json::object();
      out["action"] = "addNotion";
      out["page"] = id;
      out["place"] = source.identity;
      return out;
    }
    case Kind::Service: {
      if (!service_id(id)) return fault(FaultKind::Skip, "This is not a document of this service.");
      Json out = Json::object();
      out["action"] = "addService";
      out["service"] = source.identity;
      out["id"] = id;
      out["name"] = name;
      return out;
    }
  }
  return fault(FaultKind::Skip, kUnreadable);
}

}  // namespace tep_core::biome_sources

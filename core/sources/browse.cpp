#include "core/sources/browse.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/connectors/composio.hpp"
#include "core/sources/checks.hpp"
#include "core/sources/elabftw.hpp"

namespace tep_core::biome_sources {

using brain_reading::fault;
using brain_reading::FaultKind;

namespace {

constexpr char kDriveOrigin[] = "https://drive.google.com";
constexpr char kNotionOrigin[] = "https://www.notion.so";
constexpr std::size_t kNotionPage = 100;

std::mutex notion_mutex;
std::map<std::string, NotionPages>& notion_cache() {
  static std::map<std::string, NotionPages> cache;
  return cache;
}

// 1 to 2048 printable ASCII characters other than the space.
bool page_text(std::string_view text) {
  if (text.empty() || text.size() > 2048) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 33 && c <= 126; });
}

std::string text_of(const Json& item, std::string_view key) {
  const std::string* value = json::string_member(item, key);
  return value ? *value : std::string();
}

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Drive sizes are decimal text: digits, one leading "+" allowed, within 64 bits.
std::optional<std::uint64_t> drive_size(const Json& item) {
  const std::string* text = json::string_member(item, "size");
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

Faulted<Listing> notion_listing(const NotionTree& tree, const std::optional<std::string>& folder,
                                const std::optional<std::string>& page) {
  const std::size_t start = TRY(offset(page));
  const NotionPage* parent = nullptr;
  std::size_t length = tree.roots().size();
  if (folder) {
    parent = TRY(tree.folder(*folder));
    length = tree.children(*parent).size() + 1;
  }
  Listing out;
  for (std::size_t at = start; at < length && out.entries.size() < kNotionPage; ++at) {
    if (!parent)
      out.entries.push_back(tree.entry(*tree.roots()[at]));
    else if (at == 0)
      out.entries.push_back(notion_document(*parent));
    else
      out.entries.push_back(tree.entry(*tree.children(*parent)[at - 1]));
  }
  if (start + out.entries.size() < length) out.next = std::to_string(start + out.entries.size());
  return out;
}

Labels Labels::from_value(const Json& value) {
  Labels out;
  auto label = [&value](std::string_view key) -> std::optional<std::string> {
    const std::string* text = json::string_member(value, key);
    if (!text) return std::nullopt;
    std::string cleaned = one_line(*text, "");
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
  };
  out.team = label("team");
  out.owner = label("owner");
  out.category = label("category");
  if (const Json* tags = json::member(value, "tags"); tags && tags->is_array()) {
    for (const Json& tag : *tags) {
      if (out.tags.size() == 100) break;
      if (!tag.is_string()) continue;
      std::string cleaned = one_line(tag.get<std::string>(), "");
      if (cleaned.empty() || std::find(out.tags.begin(), out.tags.end(), cleaned) != out.tags.end())
        continue;
      out.tags.push_back(std::move(cleaned));
    }
  }
  return out;
}

Json to_json(const Labels& labels) {
  Json out = Json::object();
  out["team"] = optional_text(labels.team);
  out["owner"] = optional_text(labels.owner);
  out["category"] = optional_text(labels.category);
  out["tags"] = labels.tags;
  return out;
}

Json to_json(const Entry& entry) {
  Json out = Json::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["folder"] = entry.folder;
  out["size"] = entry.size ? Json(*entry.size) : Json(nullptr);
  out["link"] = optional_text(entry.link);
  out["readable"] = entry.readable;
  if (entry.labels) out["labels"] = to_json(*entry.labels);
  return out;
}

Json to_json(const Listing& listing) {
  Json entries = Json::array();
  for (const auto& entry : listing.entries) entries.push_back(to_json(entry));
  Json out = Json::object();
  out["entries"] = std::move(entries);
  out["next"] = optional_text(listing.next);
  return out;
}

NotionTree::NotionTree(const std::vector<NotionPage>& pages) {
  pages_.reserve(pages.size());
  for (const auto& page : pages) pages_.emplace(page.id, &page);
  for (const auto& page : pages) {
    if (page.parent && pages_.count(*page.parent))
      children_[*page.parent].push_back(&page);
    else
      roots_.push_back(&page);
  }
  // The sort key of each page is made once, before sorting: full lower-casing is not
  // cheap, and plain ASCII titles lower-case the same way without ICU.
  std::vector<std::string> keys;
  keys.reserve(pages.size());
  for (const auto& page : pages) {
    const std::string& title = page.title;
    const bool ascii = std::all_of(title.begin(), title.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    keys.push_back(ascii ? to_lower_ascii(title) : lower_full(title));
  }
  const NotionPage* first = pages.data();
  auto key = [&keys, first](const NotionPage* page) -> const std::string& {
    return keys[static_cast<std::size_t>(page - first)];
  };
  auto sort = [&key](std::vector<const NotionPage*>& list) {
    std::stable_sort(list.begin(), list.end(), [&key](const NotionPage* a, const NotionPage* b) {
      const std::string& ka = key(a);
      const std::string& kb = key(b);
      return ka != kb ? ka < kb : a->id < b->id;
    });
  };
  sort(roots_);
  for (auto& [id, list] : children_) sort(list);
}

const std::vector<const NotionPage*>& NotionTree::children(const NotionPage& page) const {
  static const std::vector<const NotionPage*> none;
  auto found = children_.find(page.id);
  return found == children_.end() ? none : found->second;
}

Entry NotionTree::entry(const NotionPage& page) const {
  Entry document = notion_document(page);
  if (children(page).empty()) return document;
  Entry out;
  out.id = page.id + "/";
  out.name = page.title;
  out.folder = true;
  out.link = document.link;
  return out;
}

Faulted<const NotionPage*> NotionTree::folder(std::string_view id) const {
  if (id.empty() || id.back() != '/') return fault(FaultKind::Skip, kNotANotionFolder);
  auto found = pages_.find(id.substr(0, id.size() - 1));
  if (found == pages_.end()) return fault(FaultKind::Skip, kNotANotionFolder);
  return found->second;
}

Entry notion_document(const NotionPage& page) {
  Entry out;
  out.id = page.id;
  out.name = page.title;
  out.readable = true;
  std::string bare = page.id;
  bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
  out.link = std::string(kNotionOrigin) + "/" + bare;
  return out;
}

std::optional<Entry> elab_row(const Json& row, std::string_view instance, std::string_view kind) {
  const Json* id = json::member(row, "id");
  const std::string* name = json::string_member(row, "name");
  if (!id || !id->is_number_integer() ||
      (id->is_number_integer() && !id->is_number_unsigned() && id->get<std::int64_t>() < 0) ||
      !name)
    return std::nullopt;
  const std::string number = std::to_string(id->get<std::uint64_t>());
  Entry out;
  out.id = std::string(kind) + "/" + number;
  out.name = *name;
  if (kind == "experiments" || kind == "items")
    out.link = std::string(instance) + "/" +
               (kind == "experiments" ? "experiments.php" : "database.php") +
               "?mode=view&id=" + number;
  const Json* labels = json::member(row, "labels");
  out.labels = Labels::from_value(labels ? *labels : Json(nullptr));
  out.readable = true;
  return out;
}

std::optional<Entry> service_entry(const Json& item, std::unordered_set<std::string>& taken) {
  const std::string* id = json::string_member(item, "id");
  if (!id || !service_id(*id) || !taken.insert(*id).second) return std::nullopt;
  Entry out;
  out.id = *id;
  const Json* folder = json::member(item, "folder");
  out.folder = folder && folder->is_boolean() && folder->get<bool>();
  out.name = one_line(text_of(item, "name"), *id);
  if (const Json* size = json::member(item, "size"); size && size->is_number_unsigned())
    out.size = size->get<std::uint64_t>();
  if (const std::string* link = json::string_member(item, "link");
      link && link->size() >= 6 && link->rfind("https:", 0) == 0)
    out.link = *link;
  const Json* readable = json::member(item, "readable");
  out.readable = !out.folder && readable && readable->is_boolean() && readable->get<bool>();
  return out;
}

std::optional<NotionPage> notion_page(const Json& item, std::unordered_set<std::string>& taken) {
  const std::string* raw = json::string_member(item, "id");
  if (!raw) return std::nullopt;
  auto id = notion_id(*raw);
  if (!id || !taken.insert(*id).second) return std::nullopt;
  NotionPage out;
  out.id = std::move(*id);
  if (const std::string* parent = json::string_member(item, "parentId")) {
    auto canonical = notion_id(*parent);
    if (canonical && *canonical != out.id) out.parent = std::move(*canonical);
  }
  out.title = one_line(text_of(item, "title"), "Untitled");
  return out;
}

Listing drive_listing(const Json& answer) {
  Listing out;
  std::set<std::string> taken;
  auto keep = [&](Entry entry) {
    if (!google_drive::valid_id(entry.id) || !taken.insert(entry.id).second) return;
    out.entries.push_back(std::move(entry));
  };
  if (const Json* files = json::member(answer, "files"); files && files->is_array()) {
    for (const Json& item : *files) {
      Entry entry;
      std::string type;
      if (const Json* shortcut = json::member(item, "shortcutDetails");
          shortcut && shortcut->is_object()) {
        entry.id = text_of(*shortcut, "targetId");
        type = text_of(*shortcut, "targetMimeType");
        entry.shortcut = true;
      } else {
        entry.id = text_of(item, "id");
        type = text_of(item, "mimeType");
      }
      entry.name = text_of(item, "name");
      entry.folder = type == "application/vnd.google-apps.folder";
      entry.readable = google_drive::brain_reads(type);
      entry.size = drive_size(item);
      entry.link = std::string(kDriveOrigin) + "/open?id=" + entry.id;
      keep(std::move(entry));
    }
  }
  if (const Json* drives = json::member(answer, "sharedDrives"); drives && drives->is_array()) {
    for (const Json& item : *drives) {
      Entry entry;
      entry.id = text_of(item, "id");
      entry.name = text_of(item, "name");
      entry.folder = true;
      keep(std::move(entry));
    }
  }
  if (const std::string* next = json::string_member(answer, "next")) out.next = *next;
  return out;
}

Listing service_answer(const Json& answer) {
  Listing out;
  std::unordered_set<std::string> taken;
  if (const Json* entries = json::member(answer, "entries"); entries && entries->is_array()) {
    for (const Json& item : *entries) {
      if (out.entries.size() == kServiceEntriesKept) break;
      if (auto entry = service_entry(item, taken)) out.entries.push_back(std::move(*entry));
    }
  }
  if (const std::string* next = json::string_member(answer, "next"); next && page_text(*next))
    out.next = *next;
  return out;
}

std::vector<NotionPage> notion_answer(const Json& answer) {
  std::vector<NotionPage> out;
  std::unordered_set<std::string> taken;
  if (const Json* pages = json::member(answer, "pages"); pages && pages->is_array()) {
    const std::size_t expected = std::min<std::size_t>(pages->size(), kNotionPagesKept);
    out.reserve(expected);
    taken.reserve(expected);
    for (const Json& item : *pages) {
      if (out.size() == kNotionPagesKept) break;
      if (auto page = notion_page(item, taken)) out.push_back(std::move(*page));
    }
  }
  return out;
}

Faulted<std::size_t> offset(const std::optional<std::string>& page) {
  if (!page) return std::size_t{0};
  if (page->empty() || page->size() > 9 ||
      !std::all_of(page->begin(), page->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fault(FaultKind::Skip, kNotAPage);
  return static_cast<std::size_t>(std::stoul(*page));
}

Faulted<Listing> drive(const std::optional<std::string>& folder,
                       const std::optional<std::string>& page,
                       const google_drive::TokenSource& token) {
  auto answer = google_drive::folder(folder, page, token);
  if (!answer) return tl::unexpected(brain_reading::google(answer.error()));
  return drive_listing(*answer);
}

Faulted<NotionPages> notion_pages(const env::Env& env, const std::string& workspace, bool refresh) {
  if (!refresh) {
    std::lock_guard lock(notion_mutex);
    auto found = notion_cache().find(workspace);
    if (found != notion_cache().end()) return found->second;
  }
  Json request = Json::object();
  request["action"] = "notionPages";
  request["workspace"] = workspace;
  auto answer = composio::settings(env, request);
  if (!answer)
    return tl::unexpected(
        brain_reading::listing(answer.error(), "notion_not_connected", "notionMissing"));
  auto pages = std::make_shared<const NotionWorkspace>(notion_answer(*answer));
  std::lock_guard lock(notion_mutex);
  notion_cache()[workspace] = pages;
  return NotionPages(pages);
}

Faulted<Listing> service_list(const env::Env& env, const std::string& slug,
                              const std::optional<std::string>& folder,
                              const std::optional<std::string>& page) {
  Json request = Json::object();
  request["action"] = "serviceList";
  request["service"] = slug;
  if (folder && *folder != slug) request["folder"] = *folder;
  if (page) request["page"] = *page;
  auto answer = composio::settings(env, request);
  if (!answer)
    return tl::unexpected(
        brain_reading::listing(answer.error(), "service_not_connected", "serviceMissing"));
  return service_answer(*answer);
}

Faulted<Listing> elab_listing(const env::Env& env, const Source& source,
                              const std::optional<std::string>& folder,
                              const std::optional<std::string>& page, std::string_view order) {
  const auto credential = elabftw::credential(env);
  if (!credential) return fault(FaultKind::Halt, elabftw::kMissing);
  if (!folder) {
    if (auto checked = elabftw::check(*credential, source.identity); !checked)
      return fault(FaultKind::Halt, checked.error().message());
  }
  const std::string part = folder.value_or("");
  if (part.find('/') != std::string::npos) return fault(FaultKind::Skip, kNotAnElabFolder);
  Listing out;
  if (part.empty()) {
    for (const char* kind : {"experiments", "items"}) {
      Entry entry;
      entry.id = kind;
      entry.name = kind;
      entry.folder = true;
      out.entries.push_back(std::move(entry));
    }
    return out;
  }
  if (part != "experiments" && part != "items") return fault(FaultKind::Skip, kNotAnElabFolder);
  const std::size_t start = TRY(offset(page));
  const Json answer =
      TRY(elabftw::list(*credential, source.identity,
                        {"entities", part, std::to_string(start), "100", std::string(order)}));
  if (!answer.is_array()) return out;
  for (const Json& row : answer)
    if (auto entry = elab_row(row, source.identity, part)) out.entries.push_back(std::move(*entry));
  if (answer.size() >= 100) out.next = std::to_string(start + answer.size());
  return out;
}

Faulted<Listing> browse(const env::Env& env, const std::optional<Source>& source,
                        const std::optional<std::string>& folder,
                        const std::optional<std::string>& page) {
  if (page && !page_text(*page)) return fault(FaultKind::Skip, kNotAPage);
  if (!source) {
    Listing out = TRY(drive(folder, page));
    if (!folder && !page) {
      Entry shared;
      shared.id = "~shared";
      shared.name = "Shared with me";
      shared.folder = true;
      out.entries.insert(out.entries.begin(), std::move(shared));
    }
    return out;
  }
  switch (source->kind) {
    case Kind::GoogleDrive:
      return drive(folder ? folder : std::optional<std::string>(source->identity), page);
    case Kind::Notion: {
      // Opening the source at its top fetches the workspace afresh; its folders and further
      // pages use the cached list, so positions stay stable.
      const NotionPages pages = TRY(notion_pages(env, source->identity, !folder && !page));
      return notion_listing(pages->tree, folder, page);
    }
    case Kind::Service:
      return service_list(env, source->identity, folder, page);
    case Kind::Elabftw:
      return elab_listing(env, *source, folder, page, "lastchange");
  }
  return Listing{};
}

void clear_notion_cache() {
  std::lock_guard lock(notion_mutex);
  notion_cache().clear();
}

}  // namespace tep_core::biome_sources

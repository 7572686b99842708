#pragma once
// One page of a source at a time: a Google Drive folder (or, with no source at all, the
// user's Drive from its top), a Notion workspace arranged as a tree, a connected service's
// lists, or the experiments and items of an eLabFTW instance.
//
// The only state is the process-wide Notion page cache: a workspace's pages are fetched
// when the source is opened at its top and reused for its folders and further pages, so
// that positions stay stable while the user moves through it. Its mutex is held only to
// look up or store a list, never during the cloud call; a cached list is immutable and
// shared, so a listing built from it stays valid while it is replaced.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/biome/records.hpp"
#include "core/connectors/google_drive.hpp"
#include "core/env/env.hpp"
#include "core/sources/fault.hpp"

namespace tep_core::biome_sources {

using brain_reading::Fault;
using brain_reading::Faulted;

inline constexpr char kNotAPage[] = "Not a page of this folder.";
inline constexpr char kNotANotionFolder[] = "Not a folder of this Notion workspace.";
inline constexpr char kNotAnElabFolder[] = "Not a folder of this eLabFTW source.";
inline constexpr std::size_t kNotionPagesKept = 50000;
inline constexpr std::size_t kServiceEntriesKept = 1000;

struct Labels {
  std::optional<std::string> team;
  std::optional<std::string> owner;
  std::optional<std::string> category;
  std::vector<std::string> tags;

  // Never fails: what is not a usable text is left out.
  static Labels from_value(const Json& value);
  bool operator==(const Labels&) const = default;
};

struct Entry {
  std::string id;
  std::string name;
  bool folder = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> link;
  bool readable = false;
  std::optional<Labels> labels;
  bool shortcut = false;  // a Google Drive shortcut; never written

  bool operator==(const Entry&) const = default;
};

struct Listing {
  std::vector<Entry> entries;
  std::optional<std::string> next;
};

Json to_json(const Labels& labels);
Json to_json(const Entry& entry);
Json to_json(const Listing& listing);

// A canonical Notion page id ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case hex) held
// in place: a workspace keeps tens of thousands of them, and 36 characters are past what a
// string holds without an allocation of its own.
class NotionId {
 public:
  static constexpr std::size_t kSize = 36;
  NotionId() = default;
  // `canonical` is what `notion_id` gives; anything else is a programmer error.
  explicit NotionId(std::string_view canonical);

  std::string_view view() const { return {text_.data(), text_.size()}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }

  bool operator==(const NotionId&) const = default;
  friend bool operator==(const NotionId& id, std::string_view text) { return id.view() == text; }

 private:
  std::array<char, kSize> text_{};
};

struct NotionPage {
  std::string title;
  NotionId id;
  std::optional<NotionId> parent;
};

// The tree over one list of pages: roots and child lists sorted by (lower-cased title, id).
class NotionTree {
 public:
  explicit NotionTree(const std::vector<NotionPage>& pages);
  const std::vector<const NotionPage*>& roots() const { return roots_; }
  const std::vector<const NotionPage*>& children(const NotionPage& page) const;
  // A folder when the page has children ("{id}/"), else the page's document entry.
  Entry entry(const NotionPage& page) const;
  // The page a folder id ("{id}/") names.
  Faulted<const NotionPage*> folder(std::string_view id) const;

 private:
  std::unordered_map<std::string_view, const NotionPage*> pages_;
  std::unordered_map<std::string_view, std::vector<const NotionPage*>> children_;
  std::vector<const NotionPage*> roots_;
};

// One fetched workspace: its pages and the tree over them, built once, so that later pages
// of the same listing take only the entries they show.
struct NotionWorkspace {
  explicit NotionWorkspace(std::vector<NotionPage> list) : pages(std::move(list)), tree(pages) {}
  NotionWorkspace(const NotionWorkspace&) = delete;
  NotionWorkspace& operator=(const NotionWorkspace&) = delete;

  const std::vector<NotionPage> pages;
  const NotionTree tree;  // borrows `pages`
};
using NotionPages = std::shared_ptr<const NotionWorkspace>;

Entry notion_document(const NotionPage& page);

// The answer readers, one element at a time; `taken` holds the ids already taken from
// the same answer.
std::optional<Entry> elab_row(const Json& row, std::string_view instance, std::string_view kind);
std::optional<Entry> service_entry(const Json& item, std::unordered_set<std::string>& taken);

// Whole answers.
Listing drive_listing(const Json& answer);
Listing service_answer(const Json& answer);
// A Notion workspace answer read from its text straight into its pages (a parsed copy of an
// answer of tens of thousands of pages would take several times the pages' own memory);
// nothing when the text is not one valid JSON value.
std::optional<std::vector<NotionPage>> notion_answer(std::string_view text);

// One page of a Notion workspace's tree: its roots, or a folder page followed by its
// children, 100 entries from the page text's position.
Faulted<Listing> notion_listing(const NotionTree& tree, const std::optional<std::string>& folder,
                                const std::optional<std::string>& page);

// The start position of a page text: 0 when absent, else 1 to 9 digits.
Faulted<std::size_t> offset(const std::optional<std::string>& page);

Faulted<Listing> drive(const std::optional<std::string>& folder,
                       const std::optional<std::string>& page,
                       const google_drive::TokenSource& token = &google_auth::access_token);
Faulted<NotionPages> notion_pages(const env::Env& env, const std::string& workspace, bool refresh);
Faulted<Listing> service_list(const env::Env& env, const std::string& slug,
                              const std::optional<std::string>& folder,
                              const std::optional<std::string>& page);
// One page of an eLabFTW source's folder, the reader asked for `order`.
Faulted<Listing> elab_listing(const env::Env& env, const Source& source,
                              const std::optional<std::string>& folder,
                              const std::optional<std::string>& page, std::string_view order);

Faulted<Listing> browse(const env::Env& env, const std::optional<Source>& source,
                        const std::optional<std::string>& folder,
                        const std::optional<std::string>& page);

// Forgets every cached Notion workspace (tests).
void clear_notion_cache();

}  // namespace tep_core::biome_sources

/*
 * Lists one page of a source as a Listing: its entries and the text that asks for the next page.
 * browse picks the reader by the kind of source, and an entry's id comes back later as the folder
 * argument. Drive and service answers carry their own next text, while Notion and eLabFTW use a
 * decimal position that offset reads back. For Notion, notion_pages fetches a workspace or takes
 * it from the mutex-guarded cache, notion_answer reads the text into pages, and notion_listing
 * cuts 100 entries out of the tree. An element without a usable id is dropped without failing the
 * listing.
 */
#include "core/sources/browse.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/cloud/http_core.hpp"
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
// Callers hold notion_mutex for as long as they use the returned reference, since the map is
// shared between threads.
std::map<std::string, NotionPages>& notion_cache() {
  static std::map<std::string, NotionPages> cache;
  return cache;
}

// 1 to 2048 printable ASCII characters other than the space.
bool page_text(std::string_view text) {
  if (text.empty() || text.size() > 2048) return false;
  // Bytes from 128 up fail whether char is signed or not: where it is signed they turn negative
  // and fall below 33.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 33 && c <= 126; });
}

std::string text_of(const Json& item, std::string_view key) {
  const std::string* value = json::string_member(item, key);
  return value ? *value : std::string();
}

// Drive sizes are decimal text: digits, one leading "+" allowed, within 64 bits.
std::optional<std::uint64_t> drive_size(const Json& item) {
  const std::string* text = json::string_member(item, "size");
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // std::from_chars takes no leading plus, so it is dropped here. The digit test then refuses any
  // other sign: "+42" gives 42, "-1" and "++1" give nothing.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number past 64 bits, such as 18446744073709551616, is reported as out of range and leaves
  // the size absent instead of wrapped.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A canonical Notion id as its 128 bits, so that the ids already taken from an answer are
// remembered without a string each.
struct IdBits {
  std::uint64_t high = 0, low = 0;
  bool operator==(const IdBits&) const = default;
};
struct IdBitsHash {
  std::size_t operator()(const IdBits& id) const noexcept {
    // This only spreads the buckets. Equality compares all 128 bits, so a collision costs time but
    // never drops a page.
    return static_cast<std::size_t>(id.high * 0x9e3779b97f4a7c15ULL ^ id.low);
  }
};

// Expects canonical text and does not check it: a letter is taken as lower-case hex. The first 16
// digits shift into high and the other 16 into low, so an id starting "1a" has high at 1 after one
// digit and at 0x1a after two. Nothing is lost, so two canonical ids are equal exactly when their
// bits are.
IdBits id_bits(std::string_view canonical) {
  IdBits out;
  int digits = 0;
  for (const char c : canonical) {
    if (c == '-') continue;
    const std::uint64_t nibble =
        c <= '9' ? static_cast<std::uint64_t>(c - '0') : static_cast<std::uint64_t>(c - 'a' + 10);
    std::uint64_t& half = digits < 16 ? out.high : out.low;
    half = half << 4 | nibble;
    ++digits;
  }
  return out;
}

using TakenIds = std::unordered_set<IdBits, IdBitsHash>;

// The three texts a Notion page is read from; absent when the member is missing or is not
// a string.
struct NotionFields {
  std::optional<std::string> id, parent, title;
};

// The Notion page reader: refuses an element without a usable id or whose id was already
// taken from the same answer.
std::optional<NotionPage> notion_page(NotionFields& item, TakenIds& taken) {
  if (!item.id) return std::nullopt;
  auto id = notion_id(*item.id);
  // The id is marked as taken only once it proved usable, and in its canonical form; the first
  // element with an id wins over later ones.
  if (!id || !taken.insert(id_bits(*id)).second) return std::nullopt;
  NotionPage out;
  out.id = NotionId(*id);
  if (item.parent) {
    auto canonical = notion_id(*item.parent);
    // A page that names itself as parent is kept without one and so becomes a root; as its own
    // child it could not be reached from any root. An unusable parent id costs the page its link,
    // not its place.
    if (canonical && *canonical != *id) out.parent = NotionId(*canonical);
  }
  // The title is moved out, so item is spent after this call. The reader resets it when the next
  // element starts.
  out.title = one_line(item.title ? std::move(*item.title) : std::string(), "Untitled");
  return out;
}

// A workspace answer read into its pages while it is parsed, so that no parsed copy of the
// whole answer (which may hold 50,000 pages) is ever held beside the pages kept from it.
// It follows the document's own rules: a member named twice counts with its last value
// (a second "pages" replaces the pages of the first), and the text must be one valid JSON
// value nested less than the reader's limit, as the cloud's other answers must.
class NotionAnswerReader final : public nlohmann::json_sax<Json> {
 public:
  // Meaningful only after a successful parse, since a text refused halfway leaves the pages read
  // up to that point.
  std::vector<NotionPage> pages;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& value) override { return scalar(&value); }
  bool binary(binary_t&) override { return scalar(nullptr); }

  bool start_object(std::size_t) override {
    // open settles the member that was waiting for this value at the outer depth and then steps
    // in, so the depth tested below is the object's own.
    if (!open()) return false;
    // Depth alone is not enough: in {"meta":{"a":{}}} the inner object also sits at depth 3, but
    // outside the pages array.
    if (depth_ == kElement && in_pages_) {
      in_element_ = true;
      item_ = {};
      field_ = nullptr;
    }
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == kTop) {
      pages_next_ = name == "pages";
      // The clearing happens at the key, before the value is known, so a later "pages": null also
      // leaves no pages from an earlier array.
      if (pages_next_) restart();
    } else if (depth_ == kElement && in_element_) {
      // Any other name sets the target to null, so its value is passed over. The depth test keeps
      // a "title" nested deeper inside an element from being taken for the page's own.
      field_ = name == "id"         ? &item_.id
               : name == "parentId" ? &item_.parent
               : name == "title"    ? &item_.title
                                    : nullptr;
    }
    return true;
  }
  bool end_object() override {
    // Objects nested in an element close at a greater depth, so item_ is handed over only at the
    // element's own brace, when its members have been seen in whatever order they came.
    if (depth_ == kElement && in_element_) {
      in_element_ = false;
      // The elements after the last page that can be kept are parsed but not read.
      if (pages.size() < kNotionPagesKept)
        if (auto page = notion_page(item_, taken_)) pages.push_back(std::move(*page));
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // Must be read before open, which clears pages_next_ through settle.
    const bool pages_array = depth_ == kTop && pages_next_;
    if (!open()) return false;
    if (pages_array) in_pages_ = true;
    return true;
  }
  bool end_array() override {
    // Arrays inside an element close at a greater depth and leave the flag alone.
    if (depth_ == kPages) in_pages_ = false;
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false makes sax_parse report failure, which notion_answer turns into an empty
    // result; no exception is needed for malformed text.
    return false;
  }

  bool refused() const { return refused_; }

 private:
  // Values of depth_ just inside each container: in {"pages":[{"id":"x"}]} the outer object is
  // depth 1, the array 2 and the element 3.
  static constexpr int kTop = 1, kPages = 2, kElement = 3;

  // A value other than a string begins at the current depth: a member waiting for its
  // value has it now, and it is not a text (nor, at the top, the pages array).
  void settle() {
    if (depth_ == kTop) pages_next_ = false;
    if (depth_ == kElement && in_element_ && field_) {
      // This is how the last value wins across types: {"id":"x","id":5} first stores a text and
      // then drops it, so the element ends without an id.
      field_->reset();
      field_ = nullptr;
    }
  }
  bool scalar(string_t* text) {
    if (text && depth_ == kElement && in_element_ && field_) {
      *field_ = std::move(*text);
      field_ = nullptr;
      return true;
    }
    settle();
    return true;
  }
  bool open() {
    settle();
    if (++depth_ >= json::kNestingLimit) {
      refused_ = true;
      return false;
    }
    return true;
  }
  void restart() {
    pages.clear();
    // Ids of the discarded array must go too, or the same pages in the second array would be
    // refused as duplicates.
    taken_.clear();
  }

  int depth_ = 0;
  bool pages_next_ = false;  // the last key of the top object is "pages", its value not begun
  bool in_pages_ = false;    // inside the array of the top object's "pages"
  bool in_element_ = false;  // inside an object element of that array
  // Points into item_ at the text whose value comes next, or is null when no value is awaited.
  // item_ is reset by assignment, so its members keep their addresses.
  std::optional<std::string>* field_ = nullptr;
  NotionFields item_;
  TakenIds taken_;
  bool refused_ = false;
};

}  // namespace

// Inside a folder, position 0 is the folder page's own document and child n sits at position n +
// 1. With 150 children the length is 151: the first page holds the document and children 0 to 98
// with next "100", the second starts at child 99, holds 51 entries and has no next. A start past
// the end gives an empty listing without next, not a fault.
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
  // A text that is empty after cleaning counts as absent, so a label that is present is never
  // blank.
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
      // The limit counts kept tags; blanks, repeats and values that are not strings use none of
      // it. It also bounds the linear search for repeats below, which compares cleaned texts.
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
  out["team"] = json::or_null(labels.team);
  out["owner"] = json::or_null(labels.owner);
  out["category"] = json::or_null(labels.category);
  out["tags"] = labels.tags;
  return out;
}

Json to_json(const Entry& entry) {
  Json out = Json::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["folder"] = entry.folder;
  // An absent size is written as null, whereas absent labels leave their member out of the object.
  out["size"] = entry.size ? Json(*entry.size) : Json(nullptr);
  out["link"] = json::or_null(entry.link);
  out["readable"] = entry.readable;
  if (entry.labels) out["labels"] = to_json(*entry.labels);
  return out;
}

Json to_json(const Listing& listing) {
  Json entries = Json::array();
  for (const auto& entry : listing.entries) entries.push_back(to_json(entry));
  Json out = json::object_with_room(2);
  out["entries"] = std::move(entries);
  out["next"] = json::or_null(listing.next);
  return out;
}

// Keeps pointers and string views into the given vector, so the vector must outlive the tree and
// must not be changed or reallocated. NotionWorkspace ensures this by declaring its pages before
// the tree and forbidding copies.
NotionTree::NotionTree(const std::vector<NotionPage>& pages) {
  pages_.reserve(pages.size());
  for (const auto& page : pages) pages_.emplace(page.id, &page);
  // A second pass is needed because a child may come before its parent in the list; every id must
  // be known before links are made. A page whose parent is not in the list becomes a root.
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
    // The pointer's distance from the first page is its index in keys, which works because both
    // vectors are in the same order and the pages are contiguous.
    return keys[static_cast<std::size_t>(page - first)];
  };
  auto sort = [&key](std::vector<const NotionPage*>& list) {
    std::stable_sort(list.begin(), list.end(), [&key](const NotionPage* a, const NotionPage* b) {
      const std::string& ka = key(a);
      const std::string& kb = key(b);
      // The id settles equal titles, so the order, and with it the positions notion_listing hands
      // out, does not depend on the order of the answer.
      return ka != kb ? ka < kb : a->id.view() < b->id.view();
    });
  };
  sort(roots_);
  for (auto& [id, list] : children_) sort(list);
}

const std::vector<const NotionPage*>& NotionTree::children(const NotionPage& page) const {
  // A shared empty list lets a childless page return a reference that stays valid.
  static const std::vector<const NotionPage*> none;
  auto found = children_.find(page.id);
  return found == children_.end() ? none : found->second;
}

Entry NotionTree::entry(const NotionPage& page) const {
  Entry document = notion_document(page);
  // A page with children is shown as a folder and is not readable itself; its document appears as
  // the first entry once that folder is opened.
  if (children(page).empty()) return document;
  Entry out;
  out.id = page.id.str() + "/";
  out.name = page.title;
  out.folder = true;
  out.link = document.link;
  return out;
}

// Strips the slash that entry adds and looks the rest up exactly as it stands. The id of a
// childless page plus a slash is accepted as well and lists just that page's document.
Faulted<const NotionPage*> NotionTree::folder(std::string_view id) const {
  if (id.empty() || id.back() != '/') return fault(FaultKind::Skip, kNotANotionFolder);
  auto found = pages_.find(id.substr(0, id.size() - 1));
  if (found == pages_.end()) return fault(FaultKind::Skip, kNotANotionFolder);
  return found->second;
}

NotionId::NotionId(std::string_view canonical) {
  // The copy below fills a fixed array of 36 characters, so another length would overrun it or
  // leave zero bytes in the id. It stops the process because callers are expected to pass only
  // canonical ids.
  if (canonical.size() != kSize) {
    std::fprintf(stderr, "NotionId: %zu characters are not a canonical page id\n",
                 canonical.size());
    std::abort();
  }
  std::copy(canonical.begin(), canonical.end(), text_.begin());
}

Entry notion_document(const NotionPage& page) {
  Entry out;
  out.id = page.id.str();
  out.name = page.title;
  out.readable = true;
  std::string bare = page.id.str();
  // The link takes the id without its dashes: 36 characters become 32.
  bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
  out.link = std::string(kNotionOrigin) + "/" + bare;
  return out;
}

std::optional<Entry> elab_row(const Json& row, std::string_view instance, std::string_view kind) {
  const Json* id = json::member(row, "id");
  const std::string* name = json::string_member(row, "name");
  // is_number_integer also holds for unsigned values, so the sign is tested only on signed ones; a
  // negative id would otherwise turn into a huge number in the conversion below.
  if (!id || !id->is_number_integer() ||
      (id->is_number_integer() && !id->is_number_unsigned() && id->get<std::int64_t>() < 0) ||
      !name)
    return std::nullopt;
  const std::string number = std::to_string(id->get<std::uint64_t>());
  Entry out;
  out.id = std::string(kind) + "/" + number;
  out.name = *name;
  // Another kind still gives an entry, but without a link.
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
  // The id is recorded before the other members are read, and none of those can refuse the entry:
  // a missing or mistyped one just falls back to a default.
  if (!id || !service_id(*id) || !taken.insert(*id).second) return std::nullopt;
  Entry out;
  out.id = *id;
  const Json* folder = json::member(item, "folder");
  out.folder = folder && folder->is_boolean() && folder->get<bool>();
  out.name = one_line(text_of(item, "name"), *id);
  // Only a non-negative whole number counts; -5, 1.5 or "12" leave the size absent.
  if (const Json* size = json::member(item, "size"); size && size->is_number_unsigned())
    out.size = size->get<std::uint64_t>();
  // Other schemes, including plain http, are left out, and the entry stays without a link.
  if (const std::string* link = json::string_member(item, "link");
      link && link->size() >= 6 && link->rfind("https:", 0) == 0)
    out.link = *link;
  const Json* readable = json::member(item, "readable");
  // A folder is never readable, even if the answer says it is.
  out.readable = !out.folder && readable && readable->is_boolean() && readable->get<bool>();
  return out;
}

Listing drive_listing(const Json& answer) {
  Listing out;
  std::set<std::string> taken;
  // Both lists of the answer share one set of ids, so a shared drive that repeats an id from the
  // files is dropped and the first entry stays.
  auto keep = [&](Entry entry) {
    if (!google_drive::valid_id(entry.id) || !taken.insert(entry.id).second) return;
    out.entries.push_back(std::move(entry));
  };
  if (const Json* files = json::member(answer, "files"); files && files->is_array()) {
    for (const Json& item : *files) {
      Entry entry;
      std::string type;
      // A shortcut takes the id and type of its target, so opening or reading the entry reaches
      // the target, while name and size still come from the shortcut item. A shortcut and its
      // target in the same answer therefore collapse into whichever comes first.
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
      // The limit counts entries kept, not elements seen, so refused elements do not use it up.
      if (out.entries.size() == kServiceEntriesKept) break;
      if (auto entry = service_entry(item, taken)) out.entries.push_back(std::move(*entry));
    }
  }
  // A next text that browse would refuse as a page is left out here, and the listing then ends.
  if (const std::string* next = json::string_member(answer, "next"); next && page_text(*next))
    out.next = *next;
  return out;
}

std::optional<std::vector<NotionPage>> notion_answer(std::string_view text) {
  NotionAnswerReader reader;
  // Strict parsing also refuses text left over after the value. On failure the pages collected so
  // far are discarded, so a truncated answer never passes for a short workspace.
  if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                       /*strict=*/true))
    return std::nullopt;
  return std::move(reader.pages);
}

Faulted<std::size_t> offset(const std::optional<std::string>& page) {
  if (!page) return std::size_t{0};
  // Nine digits reach at most 999999999, which fits an unsigned long of 32 bits, so std::stoul
  // cannot throw. Leading zeros are allowed: "007" is 7.
  if (page->empty() || page->size() > 9 ||
      !std::all_of(page->begin(), page->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fault(FaultKind::Skip, kNotAPage);
  return static_cast<std::size_t>(std::stoul(*page));
}

Faulted<Listing> drive(const std::optional<std::string>& folder,
                       const std::optional<std::string>& page,
                       const google_drive::TokenSource& token) {
  auto answer = google_drive::folder(folder, page, token);
  // Drive's own error is translated into the fault type the other readers return.
  if (!answer) return tl::unexpected(brain_reading::google(answer.error()));
  return drive_listing(*answer);
}

Faulted<NotionPages> notion_pages(const env::Env& env, const std::string& workspace, bool refresh) {
  if (!refresh) {
    // The lock ends with this block, before the cloud call. Two threads that miss at once may both
    // fetch; each returns its own workspace and the one stored last stays in the cache.
    std::lock_guard lock(notion_mutex);
    auto found = notion_cache().find(workspace);
    if (found != notion_cache().end()) return found->second;
  }
  Json request = Json::object();
  request["action"] = "notionPages";
  request["workspace"] = workspace;
  // The answer is taken as raw text, so that notion_answer can read it without a parsed copy.
  auto answer = composio::settings_text(env, request);
  auto refusal = [](const cloud::SweepError& error) {
    return tl::unexpected(brain_reading::listing(error, "notion_not_connected", "notionMissing"));
  };
  if (!answer) return refusal(answer.error());
  // Outside 200 to 299 the body is parsed only for its error. Taking the error unasked relies on
  // parse_sweep_document failing for such a status.
  if (answer->status < 200 || answer->status > 299)
    return refusal(cloud::parse_sweep_document(answer->status, answer->body).error());
  auto list = notion_answer(answer->body);
  if (!list) return refusal(cloud::bad_answer(answer->status));
  // The text is let go before the tree is built over the pages, so the two never add up.
  std::string().swap(answer->body);
  auto pages = std::make_shared<const NotionWorkspace>(std::move(*list));
  std::lock_guard lock(notion_mutex);
  // Reached only after a complete read, so a failed refresh leaves the earlier workspace in the
  // cache. Holders of the replaced one keep it alive through their own pointer.
  notion_cache()[workspace] = pages;
  return NotionPages(pages);
}

Faulted<Listing> service_list(const env::Env& env, const std::string& slug,
                              const std::optional<std::string>& folder,
                              const std::optional<std::string>& page) {
  Json request = Json::object();
  request["action"] = "serviceList";
  request["service"] = slug;
  // A folder equal to the service's own slug means its top, which is requested by sending no
  // folder.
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
  // The credential is checked against the instance only when the source is opened at its top;
  // requests for a folder go straight to the list call.
  if (!folder) {
    if (auto checked = elabftw::check(*credential, source.identity); !checked)
      return fault(FaultKind::Halt, checked.error().message());
  }
  const std::string part = folder.value_or("");
  if (part.find('/') != std::string::npos) return fault(FaultKind::Skip, kNotAnElabFolder);
  Listing out;
  // An absent and an empty folder both give the two fixed folders, without reading the page text.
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
  // Counts the rows received, not the entries kept, because a row that elab_row refused still
  // takes up a position. From start 200, 100 rows with 3 refused give next "300". A full page
  // always offers a next one, which may turn out empty.
  if (answer.size() >= 100) out.next = std::to_string(start + answer.size());
  return out;
}

Faulted<Listing> browse(const env::Env& env, const std::optional<Source>& source,
                        const std::optional<std::string>& folder,
                        const std::optional<std::string>& page) {
  // Applies to every source, since the text may be passed on to a cloud service; Notion and
  // eLabFTW narrow it further to digits through offset.
  if (page && !page_text(*page)) return fault(FaultKind::Skip, kNotAPage);
  if (!source) {
    Listing out = TRY(drive(folder, page));
    // Added only to the very first page of the top, so further pages do not repeat it.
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
      // Without a folder the source's own identity is the folder to list.
      return drive(folder ? folder : std::optional<std::string>(source->identity), page);
    case Kind::Notion: {
      // Opening the source at its top fetches the workspace afresh; its folders and further
      // pages use the cached list, so positions stay stable.
      const NotionPages pages = TRY(notion_pages(env, source->identity, !folder && !page));
      // pages holds a share of the workspace, so the tree stays alive while entries are copied out
      // of it, even if another thread replaces the cached one.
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
  // Drops only the cache's share; a workspace still in use elsewhere lives until its last holder
  // lets go.
  std::lock_guard lock(notion_mutex);
  notion_cache().clear();
}

}  // namespace tep_core::biome_sources

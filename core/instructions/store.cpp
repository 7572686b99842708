/*
 * Keeps queue items in table rows and checks new instructions. The `json` column holds the whole
 * item, and the `state` column repeats its state so that pending can filter in SQL. Each row
 * helper runs one statement and opens no transaction, so a caller that reads an item, changes it
 * and saves it must group those steps itself. insert_queued does not call validate; that check has
 * to come first.
 */
#include "core/instructions/store.hpp"

#include "core/base/unicode.hpp"
namespace tep_core::instructions {

namespace {

// Decodes the scalar value at `i` of valid UTF-8 and moves past it. Invalid bytes read as
// themselves, one at a time, so the helpers below never loop forever on bad input.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  // Needs i < s.size(). The first byte tells the length, and each further byte adds six bits: C2
  // 85 gives (2 << 6) | 5 = 0x85.
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  char32_t cp = b0;
  if (b0 >= 0xF0) {
    n = 4;
    cp = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    n = 2;
    cp = b0 & 0x1F;
  }
  // A sequence cut off by the end of the text yields its first byte alone, so nothing is read past
  // the end.
  if (i + n > s.size()) {
    ++i;
    return b0;
  }
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// The limit counts bytes, not characters.
bool valid_identifier(std::string_view id) {
  return !id.empty() && id.size() <= 256 && !has_control_character(id);
}

bool valid_attachment(std::string_view path) {
  if (path.empty() || path.size() > 4096) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  // A colon is refused anywhere, which covers drive forms such as "C:x" but also plain names that
  // contain one.
  if (path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Runs one step past the last byte so that the final segment is tested too. In "a/..", k = 1
  // tests "a" and k = 4 tests "..", which is refused; "a..b" is one segment and passes.
  for (std::size_t k = 0; k <= path.size(); ++k) {
    if (k == path.size() || path[k] == '/' || path[k] == '\\') {
      if (path.substr(start, k - start) == "..") return false;
      start = k + 1;
    }
  }
  return true;
}

}  // namespace

// Works on decoded characters because a byte test would refuse ordinary letters: U+00C0 is C3 80,
// and 80 alone lies in the refused range.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_scalar(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

Result<QueueItem> item(sqlite::Database& db, std::string_view id) {
  auto stmt = TRY(db.prepare("SELECT json FROM instructions WHERE id=?1"));
  TRY_STATUS(stmt.bind_text(1, id));
  if (!TRY(stmt.step())) return fail("Instruction no longer exists");
  return read_item_text(stmt.column_text(0));
}

// The session_id column is not rewritten, so an item's session must stay as it was inserted.
Status save(sqlite::Database& db, const QueueItem& queue_item) {
  auto stmt = TRY(db.prepare("UPDATE instructions SET state=?2,json=?3 WHERE id=?1"));
  TRY_STATUS(stmt.bind_text(1, queue_item.instruction.id));
  TRY_STATUS(stmt.bind_text(2, state_name(queue_item.state)));
  TRY_STATUS(stmt.bind_text(3, write_item(queue_item)));
  TRY(stmt.step());
  return {};
}

// Failed, unknown and dispatching items are included. One unreadable row fails the whole call; no
// partial list is returned.
Result<std::vector<QueueItem>> pending(sqlite::Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT json FROM instructions WHERE state NOT IN ('delivered','cancelled') ORDER BY seq"));
  std::vector<QueueItem> out;
  while (TRY(stmt.step())) out.push_back(TRY(read_item_text(stmt.column_text(0))));
  return out;
}

// The 'queued' literal must agree with the default state of QueueItem, which is what goes into the
// JSON.
Status insert_queued(sqlite::Database& db, const Instruction& instruction) {
  QueueItem fresh;
  fresh.instruction = instruction;
  auto stmt = TRY(
      db.prepare("INSERT INTO instructions(id,session_id,state,json) VALUES(?1,?2,'queued',?3)"));
  TRY_STATUS(stmt.bind_text(1, instruction.id));
  TRY_STATUS(stmt.bind_text(2, instruction.session_id));
  TRY_STATUS(stmt.bind_text(3, write_item(fresh)));
  TRY(stmt.step());
  return {};
}

Status valid_text(std::string_view text) {
  // The size is compared first, so an overlong text is refused without being scanned.
  if (text.size() > kMaxTextBytes || is_blank(text) || text.find('\0') != std::string_view::npos) {
    return fail("Instruction must contain between 1 and 200000 bytes of text");
  }
  return {};
}

Status validate(const Instruction& in) {
  TRY_STATUS(valid_text(in.text));
  // An absent account is fine, but one that is present and empty is refused.
  if (!valid_identifier(in.id) || !valid_identifier(in.session_id) ||
      (in.agent_id && !valid_identifier(*in.agent_id))) {
    return fail("Invalid instruction, conversation or account identifier");
  }
  if (in.directory.empty() || in.directory.size() > 32768 ||
      in.directory.find('\0') != std::string::npos) {
    return fail("Invalid instruction workspace");
  }
  // A list of 101 paths fails with the same sentence as a single bad path.
  bool attachments_ok = in.attachments.size() <= 100;
  for (const auto& a : in.attachments) attachments_ok = attachments_ok && valid_attachment(a);
  if (!attachments_ok) return fail("Attachments must stay inside the conversation workspace");
  return {};
}

}  // namespace tep_core::instructions

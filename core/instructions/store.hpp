#pragma once
// The row helpers of the queue's table `instructions`: the only readers and writers of
// queue rows, shared by the queue's operations and by task delegation.
//
// Every row is created by one insert (`insert_queued`) with a queued item and rewritten
// only through `save`, which writes the `state` column and the `json` column together,
// so the two never disagree.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/sqlite.hpp"
#include "core/instructions/records.hpp"

namespace tep_core::instructions {

// The longest instruction text, in bytes.
inline constexpr std::size_t kMaxTextBytes = 200000;

// One item by id; "Instruction no longer exists" when there is no such row.
[[nodiscard]] Result<QueueItem> item(sqlite::Database& db, std::string_view id);
// Rewrites the row with the item's id (state and JSON). A missing row is no error.
[[nodiscard]] Status save(sqlite::Database& db, const QueueItem& item);
// Every item neither delivered nor cancelled, of all conversations, oldest first.
[[nodiscard]] Result<std::vector<QueueItem>> pending(sqlite::Database& db);
// Inserts a new queued item (no attempt, no error, no report ids) for `instruction`.
[[nodiscard]] Status insert_queued(sqlite::Database& db, const Instruction& instruction);

// The checks of a new instruction; the first failure wins.
[[nodiscard]] Status validate(const Instruction& instruction);
// 1 to 200000 bytes, not only Unicode white space, no NUL.
[[nodiscard]] Status valid_text(std::string_view text);

// No character below U+0020 and none from U+007F to U+009F (the text is UTF-8).
bool has_control_character(std::string_view text);

}  // namespace tep_core::instructions

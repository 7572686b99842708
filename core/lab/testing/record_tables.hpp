#pragma once
// The table form every record test of this folder uses: answer text → the record written
// back, or the start of the reader's refusal.
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/lab/record.hpp"

namespace tep_core::lab::testing {

struct RecordCase {
  const char* name;
  const char* input;
  const char* expected;  // the written-back record, or "!" and the start of the refusal
};

// A refusal is compared by its start: the place it names is not what a rule is about. Each
// case is read both ways, as a whole document and streamed from its text, which must agree.
inline void check_table(const RecordRules& rules, std::initializer_list<RecordCase> cases) {
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_record_text(rules, c.input);
    auto streamed = write_record_text(rules, c.input);
    const std::string expected = c.expected;
    if (expected.rfind("!", 0) == 0) {
      ASSERT_FALSE(read) << read->dump();
      EXPECT_EQ(read.error().message().rfind(expected.substr(1), 0), 0u) << read.error().message();
      ASSERT_FALSE(streamed) << streamed->text;
      EXPECT_EQ(streamed.error().message(), read.error().message());
    } else {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(json::dump(*read), expected);
      ASSERT_TRUE(streamed) << streamed.error().message();
      EXPECT_EQ(streamed->text, expected);
    }
  }
}

}  // namespace tep_core::lab::testing

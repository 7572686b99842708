#include "core/cloud/ids.hpp"

#include <gtest/gtest.h>

namespace tep_core::cloud {
namespace {

TEST(IsUuid, AcceptsOnlyTheHyphenatedHexForm) {
  struct Case {
    const char* text;
    bool uuid;
  };
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-42661417400F", true},
      {"123e4567e89b12d3a456426614174000", false},       // no hyphens
      {"123e4567-e89b-12d3-a456-42661417400", false},    // 35 characters
      {"123e4567-e89b-12d3-a456-4266141740000", false},  // 37 characters
      {"123e4567-e89b-12d3-a456-42661417400g", false},   // not hexadecimal
      {"123e4567-e89b-12d3a-456-426614174000", false},   // hyphen moved
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid(c.text), c.uuid) << c.text;
}

}  // namespace
}  // namespace tep_core::cloud

#include "apps/desktop/shell/resource_table.hpp"

#include <gtest/gtest.h>

namespace vexa_workbench::shell {
namespace {

TEST(ResourceTable, ResourcesBelongToOneWindowAndGoWithIt) {
  ResourceTable table;
  auto a = table.add("main", std::make_shared<int>(1));
  auto b = table.add("viewer-1", std::make_shared<int>(2));
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(*table.get_as<int>("main", a), 1);
  // Another window cannot reach or close it by guessing the number.
  EXPECT_EQ(table.get("viewer-1", a), nullptr);
  EXPECT_FALSE(table.close("viewer-1", a));
  EXPECT_TRUE(table.close("main", a));
  EXPECT_FALSE(table.close("main", a));
  std::weak_ptr<int> watch = table.get_as<int>("viewer-1", b);
  table.close_all("viewer-1");
  EXPECT_TRUE(watch.expired());
  // Ids are never reused.
  EXPECT_GT(table.add("main", nullptr), b);
}

}  // namespace
}  // namespace vexa_workbench::shell

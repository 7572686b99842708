// The pure parts of the shared sign-ins: what the terminal's output shows as a prompt and
// as a notice once colours and carriage returns are gone.
#include "core/compute/ssh_session.hpp"

#include <gtest/gtest.h>

namespace tep_core::compute {
namespace {

TEST(Plain, DropsCarriageReturnsAndEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\r\nb", "a\nb"},
      {"\x1b[1;31mred\x1b[0m text", "red text"},
      {"\x1b"
       "7saved",
       "saved"},  // an escape and the character after it
      {"x\x1b"
       "\xc3\xa9y",
       "xy"},                      // the character after it may take two bytes
      {"tail\x1b", "tail"},        // an escape at the end ends the copy
      {"open\x1b[12;3 ", "open"},  // a "[" sequence without its letter too
  };
  for (const auto& c : cases) EXPECT_EQ(plain(c.in), c.out) << c.in;
}

TEST(PendingPrompt, LastLineEndingInAQuestionMark) {
  struct Case {
    std::string in;
    std::optional<std::string> prompt;
  };
  const std::string p299(299, 'p');
  const Case cases[] = {
      {"Warning: something\r\nalice@hpc's password: ", "alice@hpc's password:"},
      {"Enter passphrase for key '/k': ", "Enter passphrase for key '/k':"},
      {"Are you sure (yes/no)? ", "Are you sure (yes/no)?"},
      {"Verification code> ", "Verification code>"},
      {"\x1b[1mPassword:\x1b[0m ", "Password:"},
      {"Password: \n", std::nullopt},
      {"Connecting...", std::nullopt},
      {"", std::nullopt},
      {p299 + ":", p299 + ":"},     // 300 bytes
      {p299 + "p:", std::nullopt},  // 301 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(pending_prompt(c.in), c.prompt) << c.in;
}

TEST(NoticeFrom, LastThreeLinesWithoutThePrompt) {
  EXPECT_EQ(notice_from("a\n\nb\r\nc\n\x1b[33md\x1b[0m\nPassword: "), "b\nc\nd");
  EXPECT_EQ(notice_from("only line\n"), "only line");
  EXPECT_EQ(notice_from("Password: "), std::nullopt);
  EXPECT_EQ(notice_from("  \r\n\n"), std::nullopt);
}

}  // namespace
}  // namespace tep_core::compute

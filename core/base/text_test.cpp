#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tep_core {
namespace {

TEST(Text, TrimRemovesAsciiWhiteSpaceOnlyAtTheEnds) {
  EXPECT_EQ(trim(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  // A no-break space is not ASCII white space and stays.
  EXPECT_EQ(trim("\xC2\xA0x "), "\xC2\xA0x");
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string repaired;
};

TEST(Text, Utf8ValidationAndRepair) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Utf8Case cases[] = {
      {"ascii", "plain", true, "plain"},
      {"two three four byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"embedded nul", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"lone continuation", "a\x80z", false, "a" + fffd + "z"},
      {"overlong slash", "\xC0\xAF", false, fffd + fffd},
      {"overlong three byte", "\xE0\x80\xAF", false, fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
      {"truncated at end", "ok\xE2\x82", false, "ok" + fffd},
      {"truncated then ascii", "\xF0\x9F\x98z", false, fffd + "z"},
      {"invalid lead byte", "\xFFx", false, fffd + "x"},
      // Past the first words of plain ASCII, which are skipped eight bytes at a time.
      {"long ascii, then a lone continuation", std::string(37, 'a') + "\x80" + std::string(20, 'b'),
       false, std::string(37, 'a') + fffd + std::string(20, 'b')},
      {"long ascii around a character",
       std::string(15, 'a') + "\xE2\x82\xAC" + std::string(17, 'b'), true,
       std::string(15, 'a') + "\xE2\x82\xAC" + std::string(17, 'b')},
      {"long ascii, truncated at the end", std::string(16, 'a') + "\xE2\x82", false,
       std::string(16, 'a') + fffd},
      {"bad bytes between valid stretches",
       "\xC3\xA9"
       "a\x80\x80"
       "b\xE2\x82\xAC",
       false,
       "\xC3\xA9"
       "a" +
           fffd + fffd + "b\xE2\x82\xAC"},
      // Past the first eight ASCII bytes, which are checked as one word.
      {"long ascii then a lone continuation", "abcdefghij\x80z", false, "abcdefghij" + fffd + "z"},
      {"a sequence across a word boundary",
       "abcdefg\xE2\x82\xAC"
       "ghijklmn",
       true,
       "abcdefg\xE2\x82\xAC"
       "ghijklmn"},
      {"truncated after a long ascii run", "abcdefghijklmnop\xF0\x9F", false,
       "abcdefghijklmnop" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    const std::string repaired = to_valid_utf8(c.bytes);
    EXPECT_EQ(repaired, c.repaired);
    EXPECT_TRUE(is_valid_utf8(repaired));
  }
}

TEST(Text, PercentDecode) {
  EXPECT_EQ(percent_decode("a%20b%2Fc%2f"), "a b/c/");
  EXPECT_EQ(percent_decode("%00"), std::string("\0", 1));
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
  // Malformed escapes and '+' pass through unchanged.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz+%4g"), "%zz+%4g");
}

TEST(Text, FormEncodeKeepsTheFormSafeBytesOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a b:c~d", "a+b%3Ac%7Ed"},
      {"", ""},
      {"AZaz09*-._", "AZaz09*-._"},
      // Path separators, the form's own delimiters and '+' itself are escaped, so a name
      // never adds a query pair or turns into a space.
      {"data/run 1.csv", "data%2Frun+1.csv"},
      {"a&b=c+d%e?f#g", "a%26b%3Dc%2Bd%25e%3Ff%23g"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\t\x7F", 3), "%00%09%7F"},
      {"!'()", "%21%27%28%29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(form_encode(c.in), c.out);
    // Every encoded value decodes back once '+' is read as a space.
    std::string spaced = c.out;
    for (char& ch : spaced) {
      if (ch == '+') ch = ' ';
    }
    EXPECT_EQ(percent_decode(spaced), c.in);
  }
}

TEST(Text, ToLowerAsciiLeavesNonAsciiAlone) {
  EXPECT_EQ(to_lower_ascii("AbC-Z\xC3\x89"), "abc-z\xC3\x89");
}

TEST(Text, ShellDoubleQuotedEscapesOnlyWhatADoubleQuotedWordExpands) {
  EXPECT_EQ(shell_double_quoted(R"(/a b/it's/$HOME/`x`/"q"/back\slash)"),
            R"(/a b/it's/\$HOME/\`x\`/\"q\"/back\\slash)");
  EXPECT_EQ(shell_double_quoted("/plain/ünïcode"), "/plain/ünïcode");
}

TEST(Text, EchoCutKeepsShortInputAndCutsLongInputAtCharacters) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string input;
    std::size_t characters;
    std::string expected;
  };
  const Case cases[] = {
      {"", 5, ""},
      {"short", 5, "short"},
      {"longer", 5, "longe" + ellipsis},
      // Multi-byte characters count once and are never split.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9" + ellipsis},
      // Invalid bytes are replaced before they could reach a sentence.
      {"a\xFF"
       "b",
       5,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(echo_cut(c.input, c.characters), c.expected) << c.input;

  // A megabyte of input comes back as the default 200 characters and the mark.
  const std::string huge(1'000'000, 'x');
  EXPECT_EQ(echo_cut(huge), std::string(kEchoCharacters, 'x') + ellipsis);
}

// Names, titles and kept errors are cut with these: a character is never split, and bad
// bytes count as the replacement characters a repair would put in their place, so a cut
// never swallows the text after them.
TEST(Text, FirstCharactersAndCharacterCountGoByCodePoints) {
  struct Case {
    std::string input;
    std::size_t count;
    std::string first;
    std::size_t characters;
  };
  const Case cases[] = {
      {"", 3, "", 0},
      {"abc", 0, "", 3},
      {"abc", 5, "abc", 3},
      // Two, three and four bytes each count once.
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4},
      // A lone continuation byte is one character, and so is a lead byte cut short before
      // a letter: the letter is the next character, not part of the bad one.
      {"\x80"
       "ab",
       2,
       "\x80"
       "a",
       3},
      {"\xE2\x82"
       "ab",
       2,
       "\xE2\x82"
       "a",
       3},
      // A sequence cut by the end of the text is one character.
      {"a\xF0\x9F\x98", 2, "a\xF0\x9F\x98", 2},
      // An overlong form is two bad bytes, as two replacement characters.
      {"\xC0\xAFx", 2, "\xC0\xAF", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_characters(c.input, c.count), c.first) << c.input << " / " << c.count;
    EXPECT_EQ(character_count(c.input), c.characters) << c.input;
    EXPECT_EQ(character_count(c.input), character_count(to_valid_utf8(c.input))) << c.input;
  }
}

// The search tries many places at once and hands the rest to memmem, so every place a
// needle can stand must be found: both sides of the 16- and 32-byte steps, the very end,
// and among near misses that share its first and last bytes.
TEST(Text, FindBytesFindsWhatStringFindFinds) {
  const std::vector<std::string> needles = {"a", "ab", "assistant", "a\x80z",
                                            std::string(40, 'q') + "!"};
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (const auto& needle : needles) {
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 200u, 1000u}) {
      for (int round = 0; round < 40; ++round) {
        // Text of near misses: the needle's first and last bytes, and others.
        std::string text(size, 'x');
        for (auto& c : text) {
          const auto pick = next() % 4;
          c = pick == 0 ? needle.front() : pick == 1 ? needle.back() : pick == 2 ? 'x' : '\x80';
        }
        if (size >= needle.size() && round % 2 == 0)
          text.replace(next() % (size - needle.size() + 1), needle.size(), needle);
        ASSERT_EQ(find_bytes(text, needle), std::string_view(text).find(needle))
            << needle << " in " << size;
      }
    }
  }
  EXPECT_EQ(find_bytes("abc", ""), 0u);
  EXPECT_EQ(find_bytes("ab", "abc"), std::string_view::npos);
  const std::string tail = std::string(100, 'x') + "assistant";
  EXPECT_EQ(find_bytes(tail, "assistant"), 100u);
}

}  // namespace
}  // namespace tep_core

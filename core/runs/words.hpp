#pragma once
// Reading words out of command lines: the shell-word splitter the agent protocol host uses
// to decide whether a command executes a program on this computer, and the UTF-8 stepping
// the input-name scan of run recording shares with it.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tep_core::runs {

// The code point at byte `at` of `text` and its length in bytes; a byte that does not
// begin a valid sequence reads as U+FFFD of length 1.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t at);

namespace is_local_execution {

// The first shell word and the rest after it. Leading Unicode white space is skipped; a
// word that opens with a quote closed later is the text between the quotes; any other word
// (an unclosed opening quote included) runs to the next white space, where the rest starts.
std::pair<std::string, std::string_view> token(std::string_view text);

}  // namespace is_local_execution

}  // namespace tep_core::runs

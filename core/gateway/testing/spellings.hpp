#pragma once
// The spellings the pinned engine serves as one route (found by probing it): as listed, in
// upper case, in mixed case, anything after a ";", a trailing and a doubled "/". The
// gateway's rules must hold in each of them.
#include <cctype>
#include <string>
#include <vector>

namespace tep_core::gateway::testing {

enum class Spellings { Common, All };

inline std::vector<std::string> engine_spellings(const std::string& path,
                                                 Spellings which = Spellings::All) {
  std::string upper = path, mixed = path;
  bool flip = false;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto& c : mixed) {
    if (!std::isalpha(static_cast<unsigned char>(c))) continue;
    if (flip) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    flip = !flip;
  }
  if (which == Spellings::Common) return {path, upper, mixed, path + ";x"};
  return {path, upper, mixed, path + ";x", path + ";x/y", path + "/", "/" + path};
}

}  // namespace tep_core::gateway::testing

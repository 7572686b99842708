#pragma once
// Small file helpers shared by tests: whole-file reads and writes without ceremony.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tep_core::testing {

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Replaces the file with `bytes`, creating missing parent folders.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tep_core::testing

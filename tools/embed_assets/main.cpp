// Build-time generator of the embedded interface table.
//
//   vexa_embed_assets <built interface folder> <output folder>
//
// Writes into the output folder:
//   assets.bin         every file brotli-compressed, back to back
//   assets_index.cpp   the sorted table {key, offset, compressed size}
//   assets_blob.S      pulls assets.bin into .rodata with .incbin, so the compiler
//                      never sees a giant array literal
//
// Every file is compressed, even when that makes it larger, so the reader has one
// path only. An output is rewritten only when its content changes, which keeps the
// build from relinking the executable when nothing in the interface moved.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  fs::path source;
  std::string compressed;
  std::uint64_t offset = 0;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "embed_assets: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rewrites `path` only when its bytes would change; the build tool then sees an
// unchanged timestamp and skips everything downstream.
void write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec) && fs::file_size(path, ec) == content.size() && !ec &&
      read_file(path) == content) {
    return;
  }
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + temporary.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) die("cannot write " + temporary.string());
  }
  fs::rename(temporary, path, ec);
  if (ec) die("cannot rename " + temporary.string() + ": " + ec.message());
}

std::string compress(const std::string& bytes, const fs::path& source) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) capacity = bytes.size() + bytes.size() / 2 + 1024;
  std::string out(capacity, '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("brotli failed on " + source.string());
  }
  out.resize(out_size);
  return out;
}

// A C++ string literal holding exactly these bytes. Octal escapes stop after
// three digits, unlike hexadecimal ones, so a following digit cannot be swallowed.
std::string cpp_literal(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/._-+@~ ,=()[]").find(c) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

// A string for the assembler's .incbin directive.
std::string asm_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') die("the output folder path holds a line feed");
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: vexa_embed_assets <interface folder> <output folder>");
  const fs::path input = argv[1];
  const fs::path output = fs::absolute(argv[2]);
  std::error_code ec;
  if (!fs::is_directory(input, ec)) die("no interface folder at " + input.string());
  fs::create_directories(output, ec);
  if (ec) die("cannot create " + output.string() + ": " + ec.message());

  std::vector<Entry> entries;
  for (fs::recursive_directory_iterator it(input, ec), end; it != end; it.increment(ec)) {
    if (ec) die("cannot list " + input.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    Entry entry;
    entry.source = it->path();
    entry.key = "/" + fs::relative(it->path(), input).generic_string();
    entries.push_back(std::move(entry));
  }
  if (ec) die("cannot list " + input.string() + ": " + ec.message());
  // Byte order, the same order the reader's binary search uses.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::string blob;
  for (Entry& entry : entries) {
    entry.compressed = compress(read_file(entry.source), entry.source);
    entry.offset = blob.size();
    blob += entry.compressed;
  }

  std::ostringstream index;
  index << "// Generated by vexa_embed_assets from the built interface; do not edit.\n"
        << "#include \"tools/embed_assets/asset_record.hpp\"\n\n"
        << "namespace vexa_workbench::embedded_assets {\n\n";
  if (entries.empty()) {
    // A zero-length array is not valid C++; the count says the table is empty.
    index << "const Record kRecords[1] = {{\"\", 0, 0, 0}};\n";
  } else {
    index << "const Record kRecords[] = {\n";
    for (const Entry& entry : entries) {
      index << "    {" << cpp_literal(entry.key) << ", " << entry.key.size() << ", " << entry.offset
            << "u, " << entry.compressed.size() << "u},\n";
    }
    index << "};\n";
  }
  index << "const std::size_t kRecordCount = " << entries.size() << ";\n\n"
        << "}  // namespace vexa_workbench::embedded_assets\n";

  const fs::path blob_path = output / "assets.bin";
  std::ostringstream assembly;
  assembly << "/* Generated by vexa_embed_assets; do not edit. */\n"
           << "  .section .rodata.vexa_assets,\"a\",@progbits\n"
           << "  .balign 16\n"
           << "  .globl vexa_assets_blob\n"
           << "  .hidden vexa_assets_blob\n"
           << "  .type vexa_assets_blob, @object\n"
           << "vexa_assets_blob:\n"
           << "  .incbin " << asm_string(blob_path.string()) << "\n"
           << "  .size vexa_assets_blob, . - vexa_assets_blob\n"
           << "  .globl vexa_assets_blob_end\n"
           << "  .hidden vexa_assets_blob_end\n"
           << "vexa_assets_blob_end:\n"
           << "  .byte 0\n"
           << "  .section .note.GNU-stack,\"\",@progbits\n";

  write_if_changed(blob_path, blob);
  write_if_changed(output / "assets_index.cpp", index.str());
  write_if_changed(output / "assets_blob.S", assembly.str());
  std::cout << "embed_assets: " << entries.size() << " files, " << blob.size()
            << " bytes compressed\n";
  return 0;
}

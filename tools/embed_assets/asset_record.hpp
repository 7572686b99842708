#pragma once
// The layout shared by the generated asset index and the reader in the window shell.
//
// The generator writes one record per embedded file, sorted by key bytes, into a
// generated source file; the compressed bytes of all files sit back to back in one
// read-only blob that an assembler file pulls in with .incbin.
#include <cstddef>
#include <cstdint>

namespace vexa_workbench::embedded_assets {

struct Record {
  const char* key;       // "/index.html", "/assets/index-AbCd1234.js", …
  std::size_t key_size;  // keys may in principle hold any byte, so no strlen
  std::uint64_t offset;  // into the blob
  std::uint64_t size;    // compressed size
};

extern const Record kRecords[];
extern const std::size_t kRecordCount;

}  // namespace vexa_workbench::embedded_assets

// Defined by the generated assembler file; hidden so that references need no GOT.
extern "C" const unsigned char vexa_assets_blob[];
extern "C" const unsigned char vexa_assets_blob_end[];

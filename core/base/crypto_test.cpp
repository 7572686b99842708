/*
 * Checks the hashing, randomness, base64 and comparison helpers against known values and against
 * each other. Streamed and file digests are compared with the one-shot functions, base64 is run in
 * both directions, and malformed input must give an error that names the problem.
 */
#include "core/base/crypto.hpp"
#include "core/base/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace tep_core {
namespace {

TEST(Crypto, Sha256KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A streamed digest equals the one-shot digest, whatever the split, and the
  // hasher can be reused after finishing.
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 hasher;
  hasher.update(text.substr(0, 7));
  hasher.update(text.substr(7));
  EXPECT_EQ(hasher.finish_hex(),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  hasher.update("abc");
  EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
}

TEST(Crypto, Sha1StreamedEqualsOneShot) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha1 hasher;
  hasher.update(text.substr(0, 7));
  // An empty piece in the middle of the stream must not change the digest.
  hasher.update("");
  hasher.update(text.substr(7));
  const std::string digest = hasher.finish_raw();
  EXPECT_EQ(digest, sha1_raw(text));
  EXPECT_EQ(digest, std::string("\x84\x98\x3e\x44\x1c\x3b\xd2\x6e\xba\xae"
                                "\x4a\xa1\xf9\x51\x29\xe5\xe5\x46\x70\xf1",
                                20));
  hasher.update("abc");
  EXPECT_EQ(hasher.finish_raw(), sha1_raw("abc"));
  // Finishing again with no update in between gives the digest of empty input, not the previous
  // one.
  EXPECT_EQ(hasher.finish_raw(), sha1_raw(""));
}

TEST(Crypto, Sha256OfFilesLargerThanOneChunk) {
  const testing::TempDir dir{"tep-crypto-test"};
  std::string content;
  // 200000 bytes take at least four reads of the 65536-byte buffer, the last one partly filled.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7);
  { std::ofstream(dir / "big.bin", std::ios::binary) << content; }
  auto digest = sha256_file_hex(dir / "big.bin");
  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(*digest, sha256_hex(content));

  // The message must name the path, so the caller can tell which file failed.
  auto missing = sha256_file_hex(dir / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing.bin"), std::string::npos);
}

TEST(Crypto, RandomHexHasTheRequestedLengthAndVaries) {
  EXPECT_EQ(random_hex(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string h = random_hex(16);
    ASSERT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(h);
  }
  // With 16 random bytes per value, a repeat among 16 values is practically impossible.
  EXPECT_EQ(seen.size(), 16u);
  // More than one request's worth is filled completely.
  std::string big(1000, '\0');
  random_bytes(big.data(), big.size());
  // Needed before the next check: for an all-zero buffer the search returns npos, the largest
  // size, which would pass as greater than 900.
  EXPECT_NE(big.find_last_not_of('\0'), std::string::npos);
  // Fails if just the first 256-byte piece was filled. A real fill leaves the last 99 bytes all
  // zero with negligible chance.
  EXPECT_GT(big.find_last_not_of('\0'), 900u);
}

TEST(Crypto, Base64RoundTripAndKnownVectors) {
  // The prefixes of "foobar" go through every remainder of three. The last vector gives its length
  // because it ends in a zero byte, and its encoding uses '/'.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto back = base64_decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(*back, plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
}

TEST(Crypto, Base64RejectsMalformedText) {
  // Covers wrong lengths, padding too early in a group or before the last group, data after
  // padding, a line break and the URL-safe characters '-' and '_'.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-_", "=Zm9", "Zg=a"}) {
    SCOPED_TRACE(bad);
    auto r = base64_decode(bad);
    ASSERT_FALSE(r);
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(r.error().message().rfind("The text is not valid base64", 0), 0u);
  }
}

TEST(Crypto, ConstantTimeEqualComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("Bearer abc", "Bearer abc"));
  EXPECT_FALSE(constant_time_equal("Bearer abc", "Bearer abd"));
  EXPECT_FALSE(constant_time_equal("Bearer abc", "Bearer ab"));
  EXPECT_FALSE(constant_time_equal("", "a"));
  // A difference in the first byte counts as much as one in the last.
  EXPECT_FALSE(constant_time_equal(std::string("x\0c", 3), std::string("y\0c", 3)));
}

}  // namespace
}  // namespace tep_core

/*
 * Runs verify_minisign on signatures made by a test signer, first intact and then with one thing
 * wrong at a time, and compares the error texts. Key and signature go in as Base64 text that wraps
 * a whole minisign file, the package as plain bytes. The calls are independent of each other; the
 * tests share only the fixture's keys and data.
 */
#include <gtest/gtest.h>

#include "unit/updates_test_support.h"
#include "updates/minisign.h"

namespace murvo {
namespace {

using namespace updates_test;

class MinisignVerify : public ::testing::Test {
 protected:
  Signer key;
  Signer other;
  std::string data = elf_package(std::string(5000, 'p'));
};

// Ed signs the data itself and ED a hash of it. Either way a single changed bit in the middle or
// one missing byte at the end must fail.
TEST_F(MinisignVerify, BothAlgorithmsVerifyTheWholePackage) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    Signer::Options o;
    o.prehashed = prehashed;
    auto sig = key.sign(data, o);
    EXPECT_TRUE(verify_minisign(key.public_key(), sig, bytes_of(data)));

    std::string flipped = data;
    flipped[2500] ^= 0x01;
    auto r = verify_minisign(key.public_key(), sig, bytes_of(flipped));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MINISIGN_VERIFICATION_FAILED);

    r = verify_minisign(key.public_key(), sig, bytes_of(data.substr(0, data.size() - 1)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MINISIGN_VERIFICATION_FAILED);
  }
}

TEST_F(MinisignVerify, FailuresGiveTheirTexts) {
  // The plain file has four lines: untrusted comment, signature, trusted comment, and the
  // signature over that comment.
  auto good_file = key.signature_file(data, {});
  // Swaps one line by its index from 0 and encodes the file again. The other lines keep their old
  // signatures, so an edited trusted comment no longer matches.
  auto edit_line = [&](std::size_t index, std::string replacement) {
    std::vector<std::string> lines;
    std::istringstream in(good_file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    lines[index] = std::move(replacement);
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return base64_text(out);
  };
  Signer::Options edited_comment;
  edited_comment.signed_comment = "timestamp:1\tfile:other";
  Signer::Options rsa;
  rsa.algorithm = "RS";

  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
    std::string error;
  };
  // The Base64 errors give the byte value and its offset from 0: in "not base64!!" the space, 32,
  // stands at offset 3. The short signature line is valid Base64 but holds 6 bytes, where a
  // minisign signature needs 74: 2 for the algorithm, 8 for the key id and 64 for the signature.
  const Case cases[] = {
      {"another key", key.public_key(), other.sign(data), std::string(MINISIGN_KEY_MISMATCH)},
      {"trusted comment edited after signing", key.public_key(), key.sign(data, edited_comment),
       std::string(MINISIGN_VERIFICATION_FAILED)},
      {"trusted comment line edited", key.public_key(), edit_line(2, "trusted comment: timestamp:2\tfile:x"),
       std::string(MINISIGN_VERIFICATION_FAILED)},
      {"unknown algorithm", key.public_key(), key.sign(data, rsa), std::string(MINISIGN_UNSUPPORTED_ALGORITHM)},
      {"signature text not Base64", key.public_key(), "not base64!!", "Invalid symbol 32, offset 3."},
      {"public key not Base64", "####", key.sign(data), "Invalid symbol 35, offset 0."},
      {"signature decodes to bytes that are not text", key.public_key(), base64_text("\xff\xfe\xfd"),
       "Failed to decode the Base64 signature text: it must be a valid Base64 string holding the contents of the "
       "signature file produced when the release was built."},
      {"signature file with three lines", key.public_key(),
       base64_text("untrusted comment: a\nRUQ=\ntrusted comment: b\n"), std::string(MINISIGN_INVALID_ENCODING)},
      {"signature line of the wrong size", key.public_key(), edit_line(1, "RUQAAAAA"),
       std::string(MINISIGN_INVALID_ENCODING)},
      {"comment prefix missing", key.public_key(), edit_line(0, "comment: x"), std::string(MINISIGN_INVALID_ENCODING)},
      {"public key file malformed", base64_text("untrusted comment: k\nRWQ=\n"), key.sign(data),
       std::string(MINISIGN_INVALID_ENCODING)},
      // The key is read before the signature is looked at.
      {"both malformed", base64_text("junk"), "!!!!", std::string(MINISIGN_INVALID_ENCODING)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_minisign(c.pubkey, c.signature, bytes_of(data));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// The signature is good but belongs to other data, so zero bytes give the ordinary verification
// error and no special one.
TEST_F(MinisignVerify, EmptyPackageFailsVerification) {
  auto r = verify_minisign(key.public_key(), key.sign(data), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MINISIGN_VERIFICATION_FAILED);
}

// The trusted comment was signed without a CR, so the reader has to strip it before verifying;
// otherwise the second signature would fail.
TEST_F(MinisignVerify, CrLfFilesAreRead) {
  std::string file = key.signature_file(data, {});
  std::string crlf;
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_minisign(key.public_key(), base64_text(crlf), bytes_of(data)));
}

}  // namespace
}  // namespace murvo

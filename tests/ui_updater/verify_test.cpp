// Minisign verification of bundles: signatures made here with OpenSSL for every way a
// signature can be wrong, and both directions with Debian's minisign tool.

#include "codec/text.hpp"
#include "tests/ui_updater/bundle_fixture.hpp"
#include "tests/ui_updater/log_capture.hpp"
#include "ui_updater/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace qarvo::ui_updater {
namespace {

using codec::text::base64_encode;
using testing::TempDir;
namespace fs = std::filesystem;

using Signer = testing::BundleSigner;

using testing::error_of;

// Checks the strict base64 decoder and the signature check built for minisign texts, comparing
// exact error strings. BundleSigner makes keys and signatures in memory, and error_of turns a
// result into its error text, with an empty string for success. The table covers single faults and
// pairs of faults, which fixes the order of the checks. The last test exchanges keys and
// signatures with the minisign tool, so that signer and verifier cannot merely agree with each
// other.
TEST(Base64Strict, Texts) {
  EXPECT_EQ(base64_decode_strict("aGk=").value(), "hi");
  EXPECT_EQ(base64_decode_strict("").value(), "");
  // The message gives the byte's decimal code and its offset from zero: "!" is 33 at offset 3.
  EXPECT_EQ(base64_decode_strict("aGk!").error(), "Invalid symbol 33, offset 3.");
  EXPECT_EQ(base64_decode_strict("aGk").error(), "Invalid padding");
  // Three symbols carry 18 bits for two bytes, so the last two bits must be zero. "k" is 36
  // (100100) and passes, "l" is 37 (100101) and leaves a bit set.
  EXPECT_EQ(base64_decode_strict("aGl=").error(), "Invalid last symbol 108, offset 2.");
  EXPECT_EQ(base64_decode_strict("aGk=a").error(), "Invalid padding");
  // A fifth symbol alone holds six bits, too few for a byte, so the length itself is reported.
  EXPECT_EQ(base64_decode_strict("aGlsa").error(), "Invalid input length: 5");
}

TEST(BundleSignature, Table) {
  // Any bytes will do, as the signature covers the archive as it stands and nothing is unpacked.
  const std::string bundle = "pretend this is a gzip tar archive\x01\x02";
  Signer key("\x01\x02\x03\x04\x05\x06\x07\x08");
  Signer other("\x11\x12\x13\x14\x15\x16\x17\x18");
  const auto good = key.sign(bundle);
  auto crlf = good;
  // After the insert the line feed has moved to at + 1, so the search goes on at at + 2. From at +
  // 1 it would find the same line feed again without end.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  auto tampered_comment = good;
  // Old and new text are both 11 characters long, so only one digit of the trusted comment
  // changes.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  auto bad_algorithm = key.sign(bundle);
  {
    // The second line holds the signature in base64, and its first two decoded bytes name the
    // algorithm. Changing one of them and encoding again keeps the line well formed, so the
    // algorithm check is what must refuse it.
    auto start = bad_algorithm.find('\n') + 1;
    auto end = bad_algorithm.find('\n', start);
    auto raw = *codec::text::base64_decode(bad_algorithm.substr(start, end - start));
    raw[1] = 'X';
    bad_algorithm.replace(start, end - start, base64_encode(raw));
  }
  const std::string bad_format = "signature verification failed: invalid signature format: ";
  struct Case {
    std::string name;
    std::string archive, signature, pubkey;
    // Empty means accepted. The pairs show which fault wins: a bad public key before a bad
    // signature, and a foreign key before a legacy algorithm. In the row with a leading line feed
    // the text is taken as base64 after trimming, and decoding stops at the blank (32) after the
    // nine letters of "untrusted", hence offset 9.
    std::string error;
  } cases[] = {
      {"raw text", bundle, good, key.pubkey(), ""},
      {"base64 text with blanks", bundle, "  " + base64_encode(good) + "\n", key.pubkey(), ""},
      {"CR LF lines", bundle, base64_encode(crlf), key.pubkey(), ""},
      {"extra lines", bundle, good + "more\nlines\n", key.pubkey(), ""},
      {"archive changed", bundle + "x", good, key.pubkey(),
       "signature verification failed: The signature verification failed"},
      {"trusted comment changed", bundle, tampered_comment, key.pubkey(),
       "signature verification failed: The signature verification failed"},
      {"another key", bundle, other.sign(bundle), key.pubkey(),
       "signature verification failed: The signature was created with a different key than the one provided"},
      {"legacy", bundle, key.sign(bundle, "Ed"), key.pubkey(),
       "signature verification failed: Unexpected signature algorithm"},
      {"legacy by another key", bundle, other.sign(bundle, "Ed"), key.pubkey(),
       "signature verification failed: The signature was created with a different key than the one provided"},
      {"unknown algorithm", bundle, bad_algorithm, key.pubkey(),
       bad_format + "This signature algorithm is not supported by this implementation"},
      {"empty key", bundle, good, "",
       "signature verification failed: invalid public key: Invalid encoding in minisign data"},
      {"two-line key", bundle, good, "untrusted comment: k\n" + key.pubkey(),
       "signature verification failed: invalid public key: Invalid encoding in minisign data"},
      {"both malformed", bundle, "!!", "",
       "signature verification failed: invalid public key: Invalid encoding in minisign data"},
      {"empty signature", bundle, " \n ", key.pubkey(), bad_format + "Invalid encoding in minisign data"},
      {"raw text after a line feed", bundle, "\n" + good, key.pubkey(),
       "signature verification failed: base64 decode failed: Invalid symbol 32, offset 9."},
      {"base64 of junk", bundle, base64_encode("\xff\xfe"), key.pubkey(),
       "signature verification failed: signature is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"three lines", bundle, good.substr(0, good.rfind('\n', good.size() - 2) + 1), key.pubkey(),
       bad_format + "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(verify_bundle_signature(c.archive, c.signature, c.pubkey)), c.error) << c.name;
}

// The result is 0 only when the command ran and succeeded; its output is dropped, so a failed
// check shows just the status.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The key of a minisign public key file (its second line).
std::string key_line(const fs::path& file) {
  auto text = testing::read_text(file);
  auto start = text.find('\n') + 1;
  // If no line feed follows, the count is larger than what is left and substr stops at the end of
  // the text.
  return text.substr(start, text.find('\n', start) - start);
}

TEST(BundleSignature, InteropWithMinisign) {
  if (run("minisign -v") != 0) GTEST_SKIP() << "minisign is not installed";
  TempDir tmp;
  const auto dir = tmp.path.string();
  const std::string bundle = "bytes of a bundle\n";
  testing::write_text(tmp.path / "bundle.tar.gz", bundle);
  // -W makes a key without a password, so the tool does not stop to ask for one.
  ASSERT_EQ(run("minisign -G -W -p " + dir + "/k.pub -s " + dir + "/k.sec"), 0);
  const auto pubkey = key_line(tmp.path / "k.pub");

  // Signed by the tool (prehashed by default): accepted, also in base64.
  ASSERT_EQ(run("minisign -S -s " + dir + "/k.sec -m " + dir + "/bundle.tar.gz -t 'release 7'"), 0);
  // Without -x the tool names the signature file after the archive, with .minisig added.
  const auto tool_sig = testing::read_text(tmp.path / "bundle.tar.gz.minisig");
  EXPECT_EQ(error_of(verify_bundle_signature(bundle, tool_sig, pubkey)), "");
  EXPECT_EQ(error_of(verify_bundle_signature(bundle, base64_encode(tool_sig), pubkey)), "");
  // One added byte must break the signature, which shows that the two passes above depend on the
  // content.
  EXPECT_EQ(error_of(verify_bundle_signature(bundle + "!", tool_sig, pubkey)),
            "signature verification failed: The signature verification failed");
  // The tool's legacy form is refused.
  ASSERT_EQ(run("minisign -S -l -s " + dir + "/k.sec -m " + dir + "/bundle.tar.gz -x " + dir + "/legacy.minisig"), 0);
  EXPECT_EQ(error_of(verify_bundle_signature(bundle, testing::read_text(tmp.path / "legacy.minisig"), pubkey)),
            "signature verification failed: Unexpected signature algorithm");

  // Signed here: the tool verifies it.
  Signer ours("\x21\x22\x23\x24\x25\x26\x27\x28");
  // The tool wants a comment line above the key, while verify_bundle_signature takes the key line
  // alone.
  testing::write_text(tmp.path / "ours.pub", "untrusted comment: minisign public key\n" + ours.pubkey() + "\n");
  testing::write_text(tmp.path / "ours.minisig", ours.sign(bundle));
  EXPECT_EQ(run("minisign -V -p " + dir + "/ours.pub -m " + dir + "/bundle.tar.gz -x " + dir + "/ours.minisig"), 0);
  // Same file name, new content: the tool must now refuse, so its success above was a real check.
  testing::write_text(tmp.path / "bundle.tar.gz", bundle + "changed");
  EXPECT_NE(run("minisign -V -p " + dir + "/ours.pub -m " + dir + "/bundle.tar.gz -x " + dir + "/ours.minisig"), 0);
}

}  // namespace
}  // namespace qarvo::ui_updater

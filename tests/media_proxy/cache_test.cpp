// The memory cache's classes and order, the disk cache's files on a real folder, and
// the failure memory with its JSON form.

#include "src/features/media_proxy/caches.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace mp = qarvo::app::media_proxy;
namespace fs = std::filesystem;

namespace {

// Makes a body of n bytes of 'b'. The default type is an image one, so the disk cache will store
// it too. The string sits behind a shared pointer, so copies of the body share the same bytes.
mp::MediaBody body(std::size_t n, std::optional<std::string> type = "image/png") {
  return mp::MediaBody{std::move(type), std::make_shared<const std::string>(n, 'b')};
}

TEST(MediaMemoryCache, ClassesLimitsAndTicks) {
  mp::MemoryCache cache;
  EXPECT_FALSE(cache.get("none"));
  EXPECT_EQ(cache.tick(), 1u);  // a miss on an empty cache still counts
  // 131072 bytes (128 KiB) is the largest body counted as small; one byte more puts the next entry
  // in the large class. The two sizes pin down both sides of that line.
  cache.put("small", body(131072));
  cache.put("large", body(131073));
  EXPECT_EQ(cache.small_total(), 131072u);
  EXPECT_EQ(cache.large_total(), 131073u);
  // Replacing a small entry by a large one moves its bytes between the classes.
  cache.put("small", body(200000));
  EXPECT_EQ(cache.small_total(), 0u);
  // 131073 from "large" plus 200000 from the replaced "small". Had the old size not been taken
  // off, the small total above would still show 131072.
  EXPECT_EQ(cache.large_total(), 331073u);
  // An empty body is a real entry: get must find it, which is not the same as a miss.
  cache.put("empty", body(0));
  EXPECT_TRUE(cache.get("empty"));

  // 16777216 bytes (16 MiB) is the largest body accepted, and it goes in whole.
  cache.put("edge", body(16777216));
  EXPECT_TRUE(cache.get("edge"));
  // Read after the get above, so the comparison below covers the refused put alone.
  const auto tick = cache.tick();
  cache.put("edge", body(16777217));  // too large: dropped, the old entry stays
  EXPECT_EQ(cache.tick(), tick);
  EXPECT_EQ(cache.get("edge")->body->size(), 16777216u);

  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.small_total() + cache.large_total(), 0u);
  // Clearing resets the entries and totals but not the tick, which stays above its earlier value.
  EXPECT_GT(cache.tick(), tick);
  EXPECT_FALSE(cache.get("small"));
}

TEST(MediaMemoryCache, EachClassEvictsItsOwnLeastRecentlyUsed) {
  mp::MemoryCache cache;
  // Put in first and not read until the end, so "L" is the oldest entry of both classes. It must
  // survive the evictions below because small bodies only push out small ones.
  cache.put("L", body(200000));
  // 256 small bodies of 128 KiB fill the 32 MiB budget exactly.
  for (int i = 0; i < 256; ++i) cache.put("s" + std::to_string(i), body(131072));
  EXPECT_EQ(cache.small_total(), 33554432u);
  EXPECT_TRUE(cache.get("s0"));  // refreshed: no longer the oldest
  // Each of these two puts goes 128 KiB over the full budget and so costs one entry. With s0
  // refreshed, the order of age is s1, s2, s3, so s1 and s2 go and s3 stays.
  cache.put("s256", body(131072));
  cache.put("s257", body(131072));
  EXPECT_TRUE(cache.get("s0"));
  EXPECT_FALSE(cache.get("s1"));
  EXPECT_FALSE(cache.get("s2"));
  EXPECT_TRUE(cache.get("s3"));
  EXPECT_TRUE(cache.get("L"));
  EXPECT_LE(cache.small_total(), 33554432u);
}

// Gives each test a fresh real folder and a cache pointing at it. The process id in the name keeps
// test processes that run side by side apart.
struct DiskRig : ::testing::Test {
  fs::path folder = fs::temp_directory_path() / ("media-cache-test-" + std::to_string(::getpid()));
  mp::DiskCache cache;
  std::vector<std::string> log;
  mp::LogLine logger = [this](const std::string& l) { log.push_back(l); };
  void SetUp() override {
    // Clears what an interrupted run with the same process id may have left, since stray files
    // would upset the emptiness and eviction checks.
    fs::remove_all(folder);
    fs::create_directories(folder);
    cache.folder = folder;
  }
  void TearDown() override { fs::remove_all(folder); }
  // Sets the modification time of a key's file to a given second. The first slot is the access
  // time, left as it is by UTIME_OMIT; the second is the modification time.
  void set_mtime(const std::string& key, long seconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ::utimensat(AT_FDCWD, (folder / mp::media_cache_file_name(key)).c_str(), times, 0);
  }
};

TEST_F(DiskRig, FileNamesFormatAndWhatIsWritten) {
  // The file name is the SHA-256 of the key in lower-case hex, so a key of any length or
  // characters gives a valid name of 64 characters.
  EXPECT_EQ(mp::media_cache_file_name("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  mp::write_disk_cache_entry(cache, "k", mp::MediaBody{"image/png", std::make_shared<const std::string>("BODY")},
                             logger);
  std::ifstream in(folder / mp::media_cache_file_name("k"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Layout: a two-byte length of the type with the high byte first, the type, then the body. Here
  // that is 2 + 9 + 4 = 15 bytes. The explicit 15 is needed because the literal starts with a zero
  // byte, which would otherwise end the string at once.
  EXPECT_EQ(bytes, std::string("\x00\x09image/pngBODY", 15));
  EXPECT_EQ(cache.total, 15u);
  auto back = mp::media_cache_read(cache, "k");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->content_type, "image/png");
  EXPECT_EQ(*back->body, "BODY");

  struct Case {
    std::optional<std::string> type;
    std::size_t size;
    bool written;
  };
  // The body limit is 4194304 bytes (4 MiB) inclusive. The type must start with "image/" in
  // exactly that case, so a bare "image/" is stored while "Image/png" and a missing type are not.
  const std::vector<Case> cases = {{"image/png", 4194304, true}, {"image/png", 4194305, false}, {"image/", 1, true},
                                   {"image/webp", 1, true},      {"video/mp4", 1, false},       {"text/html", 1, false},
                                   {std::nullopt, 1, false},     {"Image/png", 1, false}};
  for (const auto& c : cases) {
    // Type and size together make the key, so each case has its own file and cannot see one left
    // by another.
    const auto key = c.type.value_or("none") + std::to_string(c.size);
    mp::write_disk_cache_entry(cache, key, body(c.size, c.type), logger);
    EXPECT_EQ(fs::exists(folder / mp::media_cache_file_name(key)), c.written) << key;
  }
}

TEST_F(DiskRig, DamagedFilesReadAsNothingAndStay) {
  // Writes the file directly under the key's name, past the cache's own writer, so the contents
  // can break the format.
  auto write_raw = [&](const std::string& key, std::string bytes) {
    std::ofstream(folder / mp::media_cache_file_name(key), std::ios::binary) << bytes;
  };
  write_raw("one", "x");
  // The header promises a type of ten bytes but only five follow. "one" above is shorter still and
  // cannot hold the length itself.
  write_raw("short", std::string("\x00\x0a", 2) + "12345");
  write_raw("untyped", std::string("\x00\x00", 2) + "rest");
  EXPECT_FALSE(mp::media_cache_read(cache, "one"));
  EXPECT_FALSE(mp::media_cache_read(cache, "short"));
  EXPECT_FALSE(mp::media_cache_read(cache, "missing"));
  EXPECT_TRUE(fs::exists(folder / mp::media_cache_file_name("short")));
  // A type length of zero is valid: the entry reads back with no type, and what follows the two
  // bytes is the body.
  auto untyped = mp::media_cache_read(cache, "untyped");
  ASSERT_TRUE(untyped);
  EXPECT_FALSE(untyped->content_type);
  EXPECT_EQ(*untyped->body, "rest");
}

TEST_F(DiskRig, EvictionByWriteTimeThenName) {
  // Each file is 2 + 9 + 91 = 102 bytes; a cap of 306 holds three.
  cache.cap = 306;
  for (std::string key : {"a", "b", "c"}) mp::write_disk_cache_entry(cache, key, body(91), logger);
  // Explicit times fix the order of eviction, as three writes in quick succession could carry the
  // same time.
  set_mtime("a", 1000);
  set_mtime("b", 2000);
  set_mtime("c", 3000);
  EXPECT_EQ(cache.total, 306u);                   // exactly at the cap: nothing goes
  ASSERT_TRUE(mp::media_cache_read(cache, "a"));  // a read makes "a" the newest
  // The fourth file would make 408 bytes, so one has to go. After the read of "a" the oldest is
  // "b" at 2000, and removing its 102 bytes brings the total back to 306.
  mp::write_disk_cache_entry(cache, "d", body(91), logger);
  EXPECT_FALSE(fs::exists(folder / mp::media_cache_file_name("b")));
  EXPECT_TRUE(fs::exists(folder / mp::media_cache_file_name("a")));
  EXPECT_EQ(cache.total, 306u);

  // A file deleted by hand keeps counting and is never a candidate.
  fs::remove(folder / mp::media_cache_file_name("c"));
  mp::write_disk_cache_entry(cache, "e", body(91), logger);
  EXPECT_EQ(cache.index.count(mp::media_cache_file_name("c")), 1u);

  // Clearing empties the folder but keeps it, and the total drops to zero even though "c" was
  // still being counted.
  mp::media_cache_clear(cache);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(cache.total, 0u);
}

TEST(MediaFailures, RecordsJsonAndExpiry) {
  const std::uint64_t now = 1'700'000'000;
  struct Case {
    std::string url;
    bool expired;
  };
  // The name must be exactly "Expires" and the first one decides. Its whole value must be an
  // unsigned 64-bit number, where a leading plus is accepted: "+1" is long past, while "12ab" or
  // 18446744073709551616 (one above the largest) counts as not expired.
  const std::vector<Case> cases = {
      {"https://h/a?Expires=1&Signature=x", true},
      {"https://h/a?Expires=99999999999&Signature=x", false},
      {"https://h/a", false},
      {"https://h/a?Expires=", false},
      {"https://h/a?Expires=+", false},
      {"https://h/a?Expires=-5", false},
      {"https://h/a?Expires=12ab", false},
      {"https://h/a?Expires=18446744073709551616", false},
      {"https://h/a?Expires=+1", true},
      {"https://h/a?a=1&Expires=1&Expires=99999999999", true},
      {"https://h/a?a=1&Expires=99999999999&Expires=1", false},
      {"https://h/a?expires=1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mp::media_failure_record(mp::FailureKind::status, c.url, now).signature_expired, c.expired) << c.url;

  auto timeout = mp::media_failure_record(mp::FailureKind::timeout, "https://media.example:8443/x", now);
  // The record is made without a phase or a status, so the tests fill these in. Whichever stays
  // unset appears in the JSON as null, not left out.
  timeout.phase = "headers";
  EXPECT_EQ(
      mp::failure_json(timeout).dump(),
      R"({"kind":"timeout","status":null,"phase":"headers","host":"media.example:8443","signatureExpired":false})");
  auto status = mp::media_failure_record(mp::FailureKind::status, "https://h/x", now);
  status.status = 404;
  EXPECT_EQ(mp::failure_json(status).dump(),
            R"({"kind":"status","status":404,"phase":null,"host":"h","signatureExpired":false})");

  mp::FailureList list;
  list.record("k0", status);
  list.record("k1", status);
  list.record("k0", timeout);  // replaced, and now the newest
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.find("k0")->kind, mp::FailureKind::timeout);
  // Adds 63 keys, k2 to k64. With k0 and k1 that makes 65, one over the limit of 64, so one record
  // goes: k1, because recording k0 again moved it behind k1.
  for (int i = 2; i <= 64; ++i) list.record("k" + std::to_string(i), status);
  EXPECT_EQ(list.size(), 64u);
  EXPECT_FALSE(list.find("k1"));  // the oldest went
  EXPECT_TRUE(list.find("k0"));
  list.remove("k0");
  EXPECT_FALSE(list.find("k0"));
}

}  // namespace

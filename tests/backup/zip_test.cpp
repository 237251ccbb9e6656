// The ZIP layer as other tools see it (unzip, zipinfo, Python's zipfile read what it
// writes; the local headers carry the large-file form exactly where it belongs) and as
// a hostile file meets it (sizes that lie are errors, never allocations).

#include "src/features/backup/zip_reader.hpp"
#include "src/features/backup/zip_writer.hpp"
#include "tests/backup/backup_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstdlib>

namespace qarvo::app::backup {
namespace {

using namespace qarvo::backup_testing;

// Runs a shell command and returns its output with stderr merged in, so a tool's complaint appears
// in the failed assertion. A nonzero status is appended as "[exit ...]", which callers can search
// for; a command that cannot be started gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // This is the wait status, not the bare exit code: on Linux a command that exits with 1 shows up
  // here as 256.
  const int status = ::pclose(p);
  if (status != 0) out += "\n[exit " + std::to_string(status) + "]";
  return out;
}

// The parts of one local file header that the test compares. The flag zip64_extra records whether
// the extra area holds a record with id 0x0001, the ZIP64 one.
struct LocalHeader {
  std::string name;
  std::uint16_t version_needed = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0, dos_date = 0;
  bool zip64_extra = false;
};

// Walks the local headers front to back (sizes in them are final: minizip seeks back).
std::vector<LocalHeader> local_headers(const std::string& zip) {
  // ZIP integers are little-endian. The casts to unsigned char matter because a plain char may be
  // signed, and a byte such as 0xff would then spread ones over the upper half.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>((unsigned char)zip[at] | (unsigned char)zip[at + 1] << 8);
  };
  // The upper half is widened to 32 bits before the shift, so a set top bit does not overflow a
  // signed int.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16);
  };
  std::vector<LocalHeader> out;
  std::size_t at = 0;
  // A local header has 30 fixed bytes before its name. The walk ends at the first other signature,
  // which in a complete archive is the central directory after the last entry.
  while (at + 30 <= zip.size() && u32(at) == 0x04034b50) {
    LocalHeader h;
    h.version_needed = u16(at + 4);
    h.method = u16(at + 8);
    h.dos_time = u16(at + 10);
    h.dos_date = u16(at + 12);
    const std::uint32_t compressed = u32(at + 18);
    const std::uint16_t name_len = u16(at + 26), extra_len = u16(at + 28);
    h.name = zip.substr(at + 30, name_len);
    // The extra area is a run of records, each with a two-byte id, a two-byte length and its
    // payload, so the step is 4 plus the length. The bound makes sure a record's own header lies
    // inside the area before it is read.
    for (std::size_t e = at + 30 + name_len; e + 4 <= at + 30 + name_len + extra_len; e += 4 + u16(e + 2))
      if (u16(e) == 0x0001) h.zip64_extra = true;
    out.push_back(h);
    // The next header is expected directly after this entry's data; a data descriptor in between
    // would end the walk early.
    at += 30 + name_len + extra_len + compressed;
  }
  return out;
}

// Writes six entries that cover both forms, with and without content, and returns the first error
// met. There is no call to close an entry: the next begin_entry or finish follows directly.
// Passing the threshold as stored_hint puts media/1.bin on the boundary and media/2.bin one byte
// below it, though neither receives any data.
BackupStatus write_sample(const fs::path& path, const std::string& table_lines, std::uint64_t stored_hint) {
  auto file = create_new_file(path);
  if (!file) return codec::fail(file.take_error());
  auto zip = ZipWriter::create(std::move(*file));
  if (!zip) return codec::fail(zip.take_error());
  auto& w = **zip;
  if (auto r = w.begin_entry("tables/messages.jsonl", ZipWriter::Form::deflated); !r) return r;
  if (auto r = w.write(table_lines); !r) return r;
  if (auto r = w.begin_entry("tables/empty.jsonl", ZipWriter::Form::deflated); !r) return r;
  if (auto r = w.begin_entry("media/0.bin", ZipWriter::Form::stored, 5); !r) return r;
  if (auto r = w.write("hello"); !r) return r;
  // A stored entry is marked by the size known before writing, not by what it holds.
  if (auto r = w.begin_entry("media/1.bin", ZipWriter::Form::stored, stored_hint); !r) return r;
  if (auto r = w.begin_entry("media/2.bin", ZipWriter::Form::stored, stored_hint - 1); !r) return r;
  if (auto r = w.begin_entry("manifest.json", ZipWriter::Form::deflated); !r) return r;
  if (auto r = w.write("{}"); !r) return r;
  // The result of finish is part of the outcome, since an archive is only complete once its
  // closing records are written.
  return w.finish();
}

TEST(BackupZip, OtherToolsReadWhatTheWriterWrites) {
  TempDir dir("zip-tools");
  std::string lines;
  // Fifty thousand rows make the table far longer than the 4096-byte read buffer used below, so it
  // has to be streamed in many pieces.
  for (int i = 0; i < 50'000; ++i)
    lines += "{\"n\":" + std::to_string(i) + ",\"t\":\"row " + std::to_string(i * 7) + "\"}\n";
  const auto path = dir / "a.zip";
  ASSERT_TRUE(write_sample(path, lines, kZip64StoredThreshold));

  const auto headers = local_headers(read_text(path));
  ASSERT_EQ(headers.size(), 6u);
  for (const auto& h : headers) {
    // A DOS date packs the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980
    // above them: 0x21 is 1 + (1 << 5), day 1 of month 1 of year 0.
    EXPECT_EQ(h.dos_date, 0x21) << h.name;  // 1980-01-01
    EXPECT_EQ(h.dos_time, 0) << h.name;
    // Deflated entries (method 8) carry the large form whatever their size; a stored entry carries
    // it only when its announced size reaches the threshold.
    const bool large_form = h.method == 8 || h.name == "media/1.bin";
    EXPECT_EQ(h.zip64_extra, large_form) << h.name;
    // Version 45 stands for ZIP 4.5, the first with ZIP64 records; 20 is enough for plain deflate.
    EXPECT_EQ(h.version_needed, large_form ? 45 : 20) << h.name;
  }

  const auto test = run("unzip -t " + path.string());
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  const auto info = run("zipinfo -v " + path.string());
  EXPECT_EQ(info.find("[exit"), std::string::npos) << info;
  EXPECT_NE(info.find("1980 Jan 1 00:00:00"), std::string::npos) << info;
  // Python's testzip reads every entry and checks its CRC, giving None when all match. In the
  // printed list 8 means deflated and 0 stored, in the order the entries were written.
  const auto py =
      run("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
          "print(','.join(i.filename+':'+str(i.compress_type)+':'+str(i.date_time[:3]) for i in z.infolist())); "
          "assert z.read('tables/messages.jsonl').count(b'\\n') == 50000\" " +
          path.string());
  EXPECT_EQ(py,
            "tables/messages.jsonl:8:(1980, 1, 1),tables/empty.jsonl:8:(1980, 1, 1),media/0.bin:0:(1980, 1, 1),"
            "media/1.bin:0:(1980, 1, 1),media/2.bin:0:(1980, 1, 1),manifest.json:8:(1980, 1, 1)\n");

  // Two readers on the one file, streaming side by side.
  auto a = ZipReader::open(path);
  auto b = ZipReader::open(path);
  ASSERT_TRUE(a && b);
  auto table = (*a)->open_entry(*(*a)->find("tables/messages.jsonl"));
  auto media = (*b)->open_entry(*(*b)->find("media/0.bin"));
  ASSERT_TRUE(table && media);
  std::string got_table, got_media;
  char buf[4096];
  // Each round takes up to 4096 table bytes and then one media byte, so "hello" is spread over
  // five rounds between table reads. The shared buffer is reused only after the table's piece has
  // been appended.
  for (;;) {
    auto n = (*table)->read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got_table.append(buf, *n);
    if (auto m = (*media)->read(buf, 1); m && *m) got_media.append(buf, *m);
  }
  EXPECT_EQ(got_table, lines);
  EXPECT_EQ(got_media, "hello");
  EXPECT_FALSE((*a)->find("media/9.bin"));
}

TEST(BackupZip, EntriesThatMisstateTheirSizeAreErrors) {
  TempDir dir("zip-lies");
  const std::string big(10 * 1024 * 1024, 'x');
  // Each item gives the name, the real content, whether to deflate it, and the size the archive is
  // to state.
  write_text(dir / "lies.zip", raw_zip({{"short", big, true, 1000},             // inflates far past what it states
                                        {"long", "tiny", true, 4'000'000'000},  // states gigabytes, holds four bytes
                                        {"stored", "abcdef", false, 3}}));
  auto reader = ZipReader::open(dir / "lies.zip");
  // Opening succeeds even though the sizes are false; they come to light when an entry is opened
  // or read.
  ASSERT_TRUE(reader) << backup_error_text(reader.error());
  // Folds each outcome into one text: "missing", the error from opening or reading, or "ok" with
  // the number of bytes delivered before the end.
  auto drain = [&](const char* name) -> std::string {
    auto info = (*reader)->find(name);
    if (!info) return "missing";
    auto stream = (*reader)->open_entry(*info);
    if (!stream) return backup_error_text(stream.error());
    std::string buf(65536, '\0');
    std::uint64_t total = 0;
    for (;;) {
      auto n = (*stream)->read(buf.data(), buf.size());
      if (!n) return backup_error_text(n.error());
      if (*n == 0) return "ok " + std::to_string(total);
      total += *n;
    }
  };
  EXPECT_EQ(drain("short"), "entry short holds more than its stated 1000 bytes");
  EXPECT_NE(drain("long").find("ends before its stated"), std::string::npos);
  // No message is fixed for the stored entry; what is ruled out is that all six bytes arrive as a
  // normal read.
  EXPECT_NE(drain("stored"), "ok 6");

  write_text(dir / "text.zip", "just text");
  auto not_zip = ZipReader::open(dir / "text.zip");
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(backup_error_text(not_zip.error()), "Not a zip archive");
  auto missing = ZipReader::open(dir / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(backup_error_text(missing.error()), "No such file or directory (os error 2)");
}

// Writes real entries around the 4 GiB boundary; opt in with QARVO_SLOW_TESTS=1 (about
// 8 GiB of disk, written sparsely where the file system allows).
TEST(BackupZip, StoredEntriesAtTheLargeFileBoundary) {
  if (!std::getenv("QARVO_SLOW_TESTS")) GTEST_SKIP() << "set QARVO_SLOW_TESTS=1 to write two 4 GiB entries";
  TempDir dir("zip-4g");
  auto file = create_new_file(dir / "big.zip");
  ASSERT_TRUE(file);
  auto zip = ZipWriter::create(std::move(*file));
  ASSERT_TRUE(zip);
  const std::string piece(1 << 20, '\0');
  // The larger size comes first, and the expected listing at the end relies on that order.
  for (std::uint64_t size : {kZip64StoredThreshold, kZip64StoredThreshold - 1}) {
    ASSERT_TRUE((*zip)->begin_entry("media/" + std::to_string(size) + ".bin", ZipWriter::Form::stored, size));
    // The data goes out in 1 MiB pieces with a shorter last one: 4294967295 bytes are 4095 full
    // pieces and one of 1048575.
    for (std::uint64_t left = size; left > 0;) {
      const auto n = std::min<std::uint64_t>(left, piece.size());
      ASSERT_TRUE((*zip)->write(std::string_view(piece.data(), n)));
      left -= n;
    }
  }
  ASSERT_TRUE((*zip)->finish());
  const auto py =
      run("python3 -c \"import zipfile,sys; print([(i.file_size, i.extract_version) for i in "
          "zipfile.ZipFile(sys.argv[1]).infolist()])\" " +
          (dir / "big.zip").string());
  // The threshold is 4294967295, or 0xffffffff, the value a 32-bit size field reserves to say that
  // the real size is in the ZIP64 record. A file of exactly that size therefore already needs the
  // large form, and one byte less does not.
  EXPECT_EQ(py, "[(4294967295, 45), (4294967294, 20)]\n");
}

}  // namespace
}  // namespace qarvo::app::backup

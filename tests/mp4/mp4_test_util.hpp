/*
 * Builds MP4 files in memory from lists of sample sizes and durations, and gives tests scratch
 * directories and shell access to outside tools. make_movie is the entry point: it lays out the
 * sample bytes, works out where each track's data will lie and hands that position through
 * trak_for to stbl_for. Boxes are built from the inside out as finished byte strings, so the chunk
 * positions must be known before moov is put together. TempDir owns what a test writes to disk,
 * and run and decode_errors let ffmpeg or ffprobe judge it.
 */
#pragma once
// Test-side helpers: an MP4 box builder for structures no tool makes, temporary files,
// and running the media tools used as oracles.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "src/media/video/io.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/files.hpp"

namespace mp4test {

using qarvo::testing::bytes::be16;
using qarvo::testing::bytes::be32;
using qarvo::testing::bytes::be64;
using qarvo::testing::bytes::box;
using qarvo::testing::bytes::Bytes;
using qarvo::testing::bytes::cat;
using qarvo::testing::bytes::str;
namespace fs = std::filesystem;

inline Bytes u8s(std::initializer_list<uint8_t> v) { return Bytes(v); }
// A 32-bit size of 1 tells the reader that the real size follows the type as 64 bits. The header
// is then 4 + 4 + 8 = 16 bytes, so an empty payload gives a size of 16.
inline Bytes box64(const std::string& type, const Bytes& payload) {
  return cat({be32(1), str(type), be64(payload.size() + 16), payload});
}
// Packs the version and the low 24 bits of flags into the four bytes that open a full box; higher
// flag bits are dropped.
inline Bytes full(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload) {
  return box(type, cat({Bytes{version, uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)}, payload}));
}
// The count is given apart from the values because one entry may span several words: stbl_for
// writes stsc with three values and a count of 1.
inline Bytes table32(const std::string& type, const std::vector<uint32_t>& values, uint32_t count) {
  Bytes p = be32(count);
  for (auto v : values) p = cat({p, be32(v)});
  return full(type, 0, 0, p);
}

// sizes and durations need the same length: stbl_for fills stsz from one and stts from the other
// without comparing them.
struct TrackSpec {
  std::string handler = "vide";
  uint32_t timescale = 90000;
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> durations;  // one per sample
  // Sample numbers counted from 1. Without a value the stss box is left out, which in MP4 makes
  // every sample a sync sample; an empty list writes a box with no entries, so no sample is one.
  std::optional<std::vector<uint32_t>> stss;
  std::optional<std::vector<int32_t>> ctts;  // per sample
  // Version 1 makes the offsets signed, so a spec with negative ctts values needs it.
  uint8_t ctts_version = 0;
  uint32_t track_id = 1;
  std::vector<Bytes> extra_trak_boxes;  // appended inside trak (udta ...)
};

inline Bytes mvhd_payload(uint32_t timescale, uint32_t next_track) {
  Bytes p = cat({be32(0), be32(0), be32(0), be32(timescale), be32(0), be32(0x10000), be16(0x100), Bytes(10, 0)});
  // The identity matrix: 0x10000 is 1.0 in 16.16 and 0x40000000 is 1.0 in 2.30 fixed point.
  for (uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) p = cat({p, be32(v)});
  return cat({p, Bytes(24, 0), be32(next_track)});
}

inline Bytes tkhd_payload(uint32_t track_id) {
  Bytes tkhd = cat({be32(3), be32(0), be32(0), be32(track_id), be32(0), be32(0), Bytes(8, 0), Bytes(8, 0)});
  for (uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) tkhd = cat({tkhd, be32(v)});
  return cat({tkhd, be32(320u << 16), be32(240u << 16)});
}

inline Bytes hdlr_box(const std::string& handler) {
  return full("hdlr", 0, 0, cat({be32(0), str(handler), Bytes(12, 0), str("Handler"), Bytes{0}}));
}

// Puts all samples of the track into one chunk at chunk_offset, so stsc and stco need a single
// entry each.
inline Bytes stbl_for(const TrackSpec& t, uint64_t chunk_offset) {
  Bytes stts;
  uint32_t runs = 0;
  // Merges equal neighbours into runs: 3000, 3000, 3003 becomes (2, 3000), (1, 3003). k ends at
  // least one past i, so jumping to it ends the loop.
  for (size_t i = 0; i < t.durations.size();) {
    size_t k = i;
    while (k < t.durations.size() && t.durations[k] == t.durations[i]) ++k;
    stts = cat({stts, be32(uint32_t(k - i)), be32(t.durations[i])});
    ++runs;
    i = k;
  }
  Bytes stbl = cat({full("stsd", 0, 0, be32(0)), full("stts", 0, 0, cat({be32(runs), stts}))});
  if (t.ctts) {
    Bytes c;
    // One entry per sample, without merging; the cast keeps the bit pattern of a negative offset.
    for (auto v : *t.ctts) c = cat({c, be32(1), be32(uint32_t(v))});
    stbl = cat({stbl, full("ctts", t.ctts_version, 0, cat({be32(uint32_t(t.ctts->size())), c}))});
  }
  if (t.stss) stbl = cat({stbl, table32("stss", *t.stss, uint32_t(t.stss->size()))});
  stbl = cat({stbl, table32("stsc", {1, uint32_t(t.sizes.size()), 1}, 1)});
  // The leading 0 says there is no common sample size, so a size per sample has to follow.
  Bytes stsz = cat({be32(0), be32(uint32_t(t.sizes.size()))});
  for (auto s : t.sizes) stsz = cat({stsz, be32(s)});
  stbl = cat({stbl, full("stsz", 0, 0, stsz), table32("stco", {uint32_t(chunk_offset)}, 1)});
  return box("stbl", stbl);
}

inline Bytes trak_for(const TrackSpec& t, uint64_t chunk_offset) {
  Bytes mdhd = cat({be32(0), be32(0), be32(0), be32(t.timescale), be32(0), be16(0x55C4), be16(0)});
  Bytes minf =
      box("minf", cat({full(t.handler == "soun" ? "smhd" : "vmhd", 0, 1, Bytes(8, 0)), stbl_for(t, chunk_offset)}));
  Bytes trak =
      cat({box("tkhd", tkhd_payload(t.track_id)), box("mdia", cat({box("mdhd", mdhd), hdlr_box(t.handler), minf}))});
  for (const auto& e : t.extra_trak_boxes) trak = cat({trak, e});
  return box("trak", trak);
}

inline Bytes ftyp_box() { return box("ftyp", cat({str("isom"), be32(512), str("isomiso2avc1mp41")})); }

// A whole movie: ftyp, moov (one trak per spec, each one chunk), then mdat with the
// samples of every track back to back (byte value = track index + 1).
inline Bytes make_movie(const std::vector<TrackSpec>& tracks, const std::vector<Bytes>& extra_moov = {},
                        bool moov_first = true) {
  Bytes data;
  std::vector<uint64_t> rel;
  for (size_t i = 0; i < tracks.size(); ++i) {
    // Where this track's bytes begin inside the mdat payload; moov_with adds the payload's
    // position in the file.
    rel.push_back(data.size());
    uint64_t n = 0;
    for (auto s : tracks[i].sizes) n += s;
    data.insert(data.end(), n, uint8_t(i + 1));
  }
  auto moov_with = [&](uint64_t base) {
    Bytes p = box("mvhd", mvhd_payload(1000, uint32_t(tracks.size() + 1)));
    for (size_t i = 0; i < tracks.size(); ++i) p = cat({p, trak_for(tracks[i], base + rel[i])});
    for (const auto& e : extra_moov) p = cat({p, e});
    return box("moov", p);
  };
  Bytes ftyp = ftyp_box();
  if (moov_first) {
    // The moov holds offsets that depend on its own size. Offsets are fixed 32-bit fields, so a
    // first build with base 0 has the final size; the 8 is the mdat header.
    uint64_t moov_size = moov_with(0).size();
    return cat({ftyp, moov_with(ftyp.size() + moov_size + 8), box("mdat", data)});
  }
  return cat({ftyp, box("mdat", data), moov_with(ftyp.size() + 8)});
}

inline fs::path fixture(const std::string& name) { return qarvo::testing::source_root() / "tests/mp4/fixtures" / name; }

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qarvo-mp4-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so the path is taken from tmpl after the call.
    // It is empty on failure.
    path_ = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path file(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

using qarvo::testing::read_file;
using qarvo::testing::write_file;
inline qarvo::media::MediaFile open_file(const fs::path& p) {
  auto f = qarvo::media::MediaFile::open(p.string());
  // EXPECT rather than ASSERT, because a fatal assertion cannot leave a function that returns a
  // value; the caller goes on with a default MediaFile.
  EXPECT_TRUE(f.ok()) << p;
  return f.ok() ? std::move(*f) : qarvo::media::MediaFile();
}

inline bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}
// Runs a shell command and returns its standard output (and its standard error when asked).
inline std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = pclose(p);
  // This is the raw result of pclose, not an exit code, so compare it with 0. It is left untouched
  // if the pipe could not be opened.
  if (status) *status = st;
  return out;
}
inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }
// What ffmpeg reports while decoding every frame of `f`; empty for a clean file.
inline std::string decode_errors(const fs::path& f) {
  return run("ffmpeg -nostdin -v error -i " + quote(f) + " -f null - 2>&1");
}

}  // namespace mp4test

// GTEST_SKIP returns from the function it stands in, so use this directly in a test body.
#define MP4_REQUIRE_TOOL(name) \
  if (!mp4test::have_tool(name)) GTEST_SKIP() << name << " is not installed"

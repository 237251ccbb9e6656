/*
 * Assembles small MP4 files in memory from plain descriptions of their tracks. A test fills in
 * Trak values; movie() works out where each track's samples will lie, has moov() and trak() write
 * the header boxes, and appends the sample bytes. The entry helpers supply the codec part of a
 * track. Offsets depend on the header's size and the header contains the offsets, so movie()
 * builds the header twice.
 */
#pragma once
// Test-side movie builder for the probe and the decode window: tracks with a real
// sample entry, a chosen tkhd matrix, optional stss/stsz/ctts, one chunk per track.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/matroska/ebml_builder.hpp"

namespace moviebuild {

inline std::filesystem::path probe_fixture(const std::string& name) {
  return ebmltest::source_root() / "tests/video_probe/fixtures" / name;
}

using qarvo::testing::bytes::be16;
using qarvo::testing::bytes::be32;
using qarvo::testing::bytes::box;
using qarvo::testing::bytes::Bytes;
using qarvo::testing::bytes::cat;
using qarvo::testing::bytes::str;
// The four zero bytes are version 0 and no flags. Boxes that need another version or flags write
// that word themselves and use box().
inline Bytes full(const std::string& type, const Bytes& payload) { return box(type, cat({be32(0), payload})); }

inline Bytes visual_entry(const std::string& type, uint16_t w, uint16_t h, const Bytes& children) {
  // The fixed fields add up to 78 bytes, after which the child boxes start. 0x480000 is 72 dpi in
  // 16.16 fixed point and 0x18 a depth of 24 bits.
  Bytes entry = cat({Bytes(6, 0), be16(1), Bytes(16, 0), be16(w), be16(h), be32(0x480000), be32(0x480000), be32(0),
                     be16(1), Bytes(32, 0), be16(0x18), be16(0xFFFF), children});
  return box(type, entry);
}
inline Bytes avc1_entry(uint16_t w, uint16_t h) {
  // Bytes 64 00 1F, after the version byte, are what the codec string avc1.64001F is made from.
  return visual_entry("avc1", w, h, box("avcC", {1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 0}));
}
inline Bytes mp4a_entry(uint8_t oti) {
  Bytes dec = {4, 0x11, oti, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The outer length counts the two-byte id, one flag byte and the nested descriptor, hence 3 +
  // dec.size().
  Bytes es = cat({Bytes{3, uint8_t(3 + dec.size())}, be16(1), Bytes{0}, dec});
  // The sample rate is 16.16 fixed point; the unsigned suffix matters because 48000 << 16 exceeds
  // a signed 32-bit int.
  return box("mp4a", cat({Bytes(6, 0), be16(1), Bytes(8, 0), be16(2), be16(16), be32(0), be32(48000u << 16),
                          full("esds", es)}));
}

using Matrix = std::array<uint32_t, 9>;
inline constexpr Matrix kIdentity = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
// Rows are 0, 1 and -1, 0 in 16.16 fixed point, a turn of 90 degrees; the last entry is 1.0 in
// 2.30 format.
inline constexpr Matrix kQuarterTurn = {0, 0x10000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};

struct Trak {
  std::string handler = "vide";
  uint32_t timescale = 90000;
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> durations;
  // Without a value no stss box is written, which in MP4 means that every sample is a key frame.
  std::optional<std::vector<uint32_t>> stss;  // 1-based sample numbers
  std::optional<std::vector<int32_t>> ctts;   // one per sample (version 1)
  Bytes entry;                                // sample entry; empty: no stsd entry
  bool stsz = true;
  Matrix matrix = kIdentity;
  // movie() overwrites this; a value set by hand counts only when moov() or trak() is called
  // directly.
  uint64_t chunk_offset = 0;
  std::vector<std::pair<uint32_t, int32_t>> edits;  // elst entries: duration (movie ticks), media time
};

inline Bytes trak(const Trak& t) {
  // These fields take 40 bytes, so the matrix starts at byte 40. The leading word holds the flags
  // 3, which is why this box is not made with full().
  Bytes tkhd = cat({be32(3), be32(0), be32(0), be32(1), be32(0), be32(0), Bytes(8, 0), Bytes(8, 0)});
  for (uint32_t v : t.matrix) tkhd = cat({tkhd, be32(v)});
  tkhd = cat({tkhd, be32(0), be32(0)});
  Bytes stts;
  // One run of length 1 per sample, so equal durations are not merged.
  for (auto d : t.durations) stts = cat({stts, be32(1), be32(d)});
  Bytes stbl = cat({full("stsd", cat({be32(t.entry.empty() ? 0 : 1), t.entry})),
                    full("stts", cat({be32(uint32_t(t.durations.size())), stts}))});
  if (t.ctts) {
    Bytes c;
    for (auto v : *t.ctts) c = cat({c, be32(1), be32(uint32_t(v))});
    // Version 1 makes the offsets signed, so negative ones survive the cast.
    stbl = cat({stbl, box("ctts", cat({be32(0x01000000), be32(uint32_t(t.ctts->size())), c}))});
  }
  if (t.stss) {
    Bytes s = be32(uint32_t(t.stss->size()));
    for (auto v : *t.stss) s = cat({s, be32(v)});
    stbl = cat({stbl, full("stss", s)});
  }
  stbl = cat({stbl, full("stsc", cat({be32(1), be32(1), be32(uint32_t(t.sizes.size())), be32(1)}))});
  if (t.stsz) {
    // A common size of 0 announces that a size for each sample follows.
    Bytes z = cat({be32(0), be32(uint32_t(t.sizes.size()))});
    for (auto s : t.sizes) z = cat({z, be32(s)});
    stbl = cat({stbl, full("stsz", z)});
  }
  stbl = cat({stbl, full("stco", cat({be32(1), be32(uint32_t(t.chunk_offset))}))});
  // This starts with its own version word; the first four bytes are dropped when the box is built
  // below, as full() adds that word again.
  Bytes mdhd = cat({be32(0), be32(0), be32(0), be32(t.timescale), be32(0), be16(0x55C4), be16(0)});
  Bytes hdlr = full("hdlr", cat({be32(0), str(t.handler), Bytes(12, 0), Bytes{0}}));
  Bytes minf = box("minf", box("stbl", stbl));
  // Left empty when there are no edits, so the track has no edts box at all rather than an empty
  // list.
  Bytes edts;
  if (!t.edits.empty()) {
    Bytes elst = be32(uint32_t(t.edits.size()));
    for (auto [duration, media_time] : t.edits)
      elst = cat({elst, be32(duration), be32(uint32_t(media_time)), be32(0x10000)});
    edts = box("edts", full("elst", elst));
  }
  return box("trak", cat({box("tkhd", tkhd), edts,
                          box("mdia", cat({full("mdhd", Bytes(mdhd.begin() + 4, mdhd.end())), hdlr, minf}))}));
}

inline Bytes moov(const std::vector<Trak>& traks) {
  // 1000 movie ticks per second make the edit durations milliseconds.
  Bytes mvhd = cat({be32(0), be32(0), be32(1000), be32(0), be32(0x10000), be16(0x100), Bytes(10, 0)});
  for (uint32_t v : kIdentity) mvhd = cat({mvhd, be32(v)});
  mvhd = cat({mvhd, Bytes(24, 0), be32(3)});
  Bytes p = full("mvhd", mvhd);
  for (const auto& t : traks) p = cat({p, trak(t)});
  return box("moov", p);
}

// ftyp, moov, then mdat with each track's samples back to back; sample i of track k
// is filled with the byte (k + 1) * 16 + i % 16, so misplaced reads show.
inline Bytes movie(std::vector<Trak> traks) {
  Bytes ftyp = box("ftyp", cat({str("isom"), be32(512), str("isomavc1")}));
  // Measuring with placeholder offsets is exact because each stco entry is 4 bytes whatever its
  // value. The 8 is the mdat header.
  const uint64_t head = ftyp.size() + moov(traks).size() + 8;
  Bytes data;
  for (size_t k = 0; k < traks.size(); ++k) {
    // The first track starts at head, the next one after all the bytes collected so far. The
    // tracks were passed by value, so the caller's stay unchanged.
    traks[k].chunk_offset = head + data.size();
    for (size_t i = 0; i < traks[k].sizes.size(); ++i)
      data.insert(data.end(), traks[k].sizes[i], uint8_t((k + 1) * 16 + i % 16));
  }
  return cat({ftyp, moov(traks), box("mdat", data)});
}

}  // namespace moviebuild

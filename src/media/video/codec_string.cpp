/*
 * Turns the codec configuration stored in an MP4 sample entry or a Matroska track into a codec
 * string plus, for most codecs, a copy of that configuration record. The MP4 path checks the fixed
 * part of the entry, finds the child box that belongs to the entry type and formats its payload;
 * the Matroska path formats CodecPrivate directly. Both share the string builders for each codec.
 * Input that is too short or of an unlisted type gives nullopt, so the byte indexes further down
 * rely on the length checks made before them.
 */
#include "src/media/video/codec_string.hpp"

#include <cstdio>
#include <string_view>

#include "src/media/video/detail/bytes.hpp"

namespace qarvo::media {
using namespace detail;

namespace {

std::string hex2(uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}
std::string hex(uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "%llX", static_cast<unsigned long long>(v));
  return s;
}
std::string dec2(unsigned v) {
  char s[8];
  std::snprintf(s, sizeof s, "%02u", v);
  return s;
}

// The payload of the first child box of `type`, when it is well formed and at least
// `min_box` bytes long. A malformed child ends the search.
std::optional<std::span<const uint8_t>> find_child(std::span<const uint8_t> children, std::string_view type,
                                                   size_t min_box) {
  size_t pos = 0;
  while (children.size() - pos > 7) {
    uint32_t size = be32(children.data() + pos);
    // A size below 8 cannot cover the box's own header and would stall or misalign the walk; this
    // also turns away the special sizes 0 and 1. Keeping size within the remaining bytes means the
    // subtraction in the loop condition cannot wrap.
    if (size < 8 || size > children.size() - pos) return std::nullopt;
    std::string_view t(reinterpret_cast<const char*>(children.data() + pos + 4), 4);
    if (t == type) {
      if (size < min_box) return std::nullopt;
      return children.subspan(pos + 8, size - 8);
    }
    pos += size;
  }
  return std::nullopt;
}

std::string vp9_string(unsigned profile, unsigned level, unsigned bit_depth) {
  return "vp09." + dec2(profile) + "." + dec2(level) + "." + dec2(bit_depth);
}

// A Matroska VP9 CodecPrivate is a list of features, each an ID byte, a length byte
// and the value: 1 profile, 2 level, 3 bit depth (4, chroma subsampling, is not part of
// the short codec string). A feature it leaves out keeps the value of the fixed string.
std::string matroska_vp9_string(std::span<const uint8_t> features) {
  unsigned value[4] = {0, 0, 10, 8};
  for (size_t pos = 0; features.size() - pos >= 2;) {
    const uint8_t id = features[pos], len = features[pos + 1];
    // A feature cut off by the end of the data stops the parse, and the values read so far are
    // kept.
    if (len > features.size() - pos - 2) break;
    if (id >= 1 && id <= 3 && len == 1) value[id] = features[pos + 2];
    pos += 2 + size_t{len};
  }
  return vp9_string(value[1], value[2], value[3]);
}

// The record must hold at least 4 bytes, which both callers check. Bytes 1 to 3 are profile,
// constraint flags and level: 01 64 00 28 gives "avc1.640028".
std::string avc_string(std::span<const uint8_t> record) {
  return "avc1." + hex2(record[1]) + hex2(record[2]) + hex2(record[3]);
}

bool entry_type_is(std::span<const uint8_t> stsd, std::string_view a, std::string_view b = {}) {
  if (stsd.size() < 24) return false;
  std::string_view t(reinterpret_cast<const char*>(stsd.data() + 20), 4);
  return t == a || (!b.empty() && t == b);
}

// An MPEG-4 descriptor size: 1 to 4 bytes, each with bit 7 set announcing another.
bool skip_descriptor_size(std::span<const uint8_t> b, size_t& pos) {
  // Only moves pos past the size; the value itself is not needed. A fourth byte ends the size even
  // if its bit 7 is set.
  for (int i = 0; i < 4; ++i) {
    if (pos >= b.size()) return false;
    if ((b[pos++] & 0x80) == 0) return true;
  }
  return true;
}

}  // namespace

std::optional<DecoderConfig> mp4_codec_string(std::span<const uint8_t> stsd) {
  if (stsd.size() < 20) return std::nullopt;
  uint64_t entry = be32(stsd.data() + 16);
  // The first entry starts at byte 16, after the box header, version and entry count. 36 bytes of
  // entry reach byte 52, just past the height read at 50.
  if (entry < 8 || entry > stsd.size() - 16 || entry < 36) return std::nullopt;
  DecoderConfig cfg;
  cfg.coded_width = be16(stsd.data() + 48);
  cfg.coded_height = be16(stsd.data() + 50);
  if (entry < 94) return std::nullopt;
  // A video sample entry has 86 fixed bytes, so its child boxes start at 16 + 86 = 102. The
  // minimum of 94 leaves room for at least one 8-byte box header.
  auto children = stsd.subspan(102, entry - 86);
  std::string_view type(reinterpret_cast<const char*>(stsd.data() + 20), 4);
  if (type == "avc1" || type == "avc3") {
    // The minimum counts the 8-byte box header, so 12 leaves the 4 payload bytes avc_string reads.
    // For vpcC, 15 leaves 7, enough for index 6; the hvcC and av1C payloads are measured by their
    // own string functions.
    auto avcc = find_child(children, "avcC", 12);
    if (!avcc) return std::nullopt;
    cfg.codec = avc_string(*avcc);
    cfg.description.assign(avcc->begin(), avcc->end());
  } else if (type == "hvc1" || type == "hev1") {
    auto hvcc = find_child(children, "hvcC", 8);
    if (!hvcc) return std::nullopt;
    auto codec = hevc_codec_string(type, *hvcc);
    if (!codec) return std::nullopt;
    cfg.codec = *codec;
    cfg.description.assign(hvcc->begin(), hvcc->end());
  } else if (type == "vp09") {
    auto vpcc = find_child(children, "vpcC", 15);
    if (!vpcc) return std::nullopt;
    // The vpcC payload opens with 4 bytes of version and flags, then profile and level. The bit
    // depth is the upper half of the next byte: 0xA2 gives 10.
    cfg.codec = vp9_string((*vpcc)[4], (*vpcc)[5], (*vpcc)[6] >> 4);
  } else if (type == "av01") {
    auto av1c = find_child(children, "av1C", 8);
    if (!av1c) return std::nullopt;
    auto codec = av1_codec_string(*av1c);
    if (!codec) return std::nullopt;
    cfg.codec = *codec;
    cfg.description.assign(av1c->begin(), av1c->end());
  } else {
    return std::nullopt;
  }
  return cfg;
}

std::optional<DecoderConfig> matroska_codec_string(const MatroskaVideoTrack& track) {
  const auto& priv = track.codec_private;
  DecoderConfig cfg;
  if (track.codec_id == "V_VP8") {
    cfg.codec = "vp8";
  } else if (track.codec_id == "V_VP9") {
    // Without CodecPrivate nothing says more than a profile 0, 8-bit stream.
    cfg.codec = priv.empty() ? "vp09.00.10.08" : matroska_vp9_string(priv);
  } else if (track.codec_id == "V_AV1") {
    auto codec = av1_codec_string(priv);
    if (!codec) return std::nullopt;
    cfg.codec = *codec;
    cfg.description = priv;
  } else if (track.codec_id == "V_MPEG4/ISO/AVC") {
    if (priv.size() < 4) return std::nullopt;
    cfg.codec = avc_string(priv);
    cfg.description = priv;
  } else if (track.codec_id == "V_MPEGH/ISO/HEVC") {
    auto codec = hevc_codec_string("hvc1", priv);
    if (!codec) return std::nullopt;
    cfg.codec = *codec;
    cfg.description = priv;
  } else {
    return std::nullopt;
  }
  return cfg;
}

// Example: r[1] = 0x01, flags 0x60000000, r[6] = 0xB0 with zeros after it, and r[12] = 93 give
// "hvc1.1.6.L93.B0".
std::optional<std::string> hevc_codec_string(std::string_view prefix, std::span<const uint8_t> r) {
  if (r.size() < 13) return std::nullopt;
  static constexpr const char* kSpace[] = {"", "A", "B", "C"};
  const unsigned space = r[1] >> 6, tier = (r[1] >> 5) & 1, profile = r[1] & 0x1F;
  const uint32_t flags = be32(r.data() + 2);
  // The codec string wants the compatibility flags in reverse bit order, so 0x60000000 is written
  // as 6.
  uint32_t reversed = 0;
  for (int i = 0; i < 32; ++i)
    if (flags & (uint32_t{1} << i)) reversed |= uint32_t{1} << (31 - i);
  std::string s(prefix);
  s += ".";
  s += kSpace[space];
  s += std::to_string(profile) + "." + hex(reversed) + "." + (tier ? "H" : "L") + std::to_string(r[12]);
  // Trailing zero constraint bytes are dropped, while a zero before a later nonzero byte is kept
  // as ".0" to hold its position.
  int last = -1;
  for (int i = 6; i < 12; ++i)
    if (r[i] != 0) last = i;
  for (int i = 6; i <= last; ++i) s += "." + hex(r[i]);
  return s;
}

std::optional<std::string> av1_codec_string(std::span<const uint8_t> r) {
  if (r.size() < 3) return std::nullopt;
  const unsigned profile = r[1] >> 5, level = r[1] & 0x1F;
  const bool tier = r[2] & 0x80, high = r[2] & 0x40, twelve = r[2] & 0x20;
  // The twelve-bit flag counts only together with the high-depth flag. With r[1] = 0x08 and r[2] =
  // 0x40 the result is "av01.0.08M.10".
  const unsigned depth = high && twelve ? 12 : high ? 10 : 8;
  return "av01." + std::to_string(profile) + "." + dec2(level) + (tier ? "H" : "M") + "." + dec2(depth);
}

bool is_avc_sample_entry(std::span<const uint8_t> stsd) { return entry_type_is(stsd, "avc1", "avc3"); }

bool is_aac_sample_entry(std::span<const uint8_t> b) {
  if (!entry_type_is(b, "mp4a")) return false;
  static constexpr std::string_view kEsds = "esds";
  std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
  size_t at = all.find(kEsds);
  if (at == std::string_view::npos) return false;
  // Steps over the type and the 4 bytes of version and flags to the ES descriptor, whose tag is 3.
  size_t pos = at + 4 + 4;
  if (pos >= b.size() || b[pos++] != 3) return false;
  if (!skip_descriptor_size(b, pos)) return false;
  if (pos + 3 > b.size()) return false;
  const uint8_t flags = b[pos + 2];
  pos += 3;
  // Each flag announces an optional field before the decoder config descriptor (tag 4): a 2-byte
  // stream dependency, a URL with a length byte, and a 2-byte clock reference. Missing one would
  // put the tag check on the wrong byte.
  if (flags & 0x80) pos += 2;
  if (flags & 0x40) {
    if (pos >= b.size()) return false;
    pos += 1 + b[pos];
  }
  if (flags & 0x20) pos += 2;
  if (pos >= b.size() || b[pos++] != 4) return false;
  if (!skip_descriptor_size(b, pos)) return false;
  if (pos >= b.size()) return false;
  const uint8_t oti = b[pos];
  return oti == 0x40 || oti == 0x66 || oti == 0x67 || oti == 0x68;
}

}  // namespace qarvo::media

/*
 * Serves a file or a byte vector front to back with the patches of a strip plan laid over each
 * piece as it is read. Both readers fill the destination with original bytes first, then overlay
 * the patches at the old position, and only then advance. The patch index is carried between
 * calls, which works because the plan is sorted and positions never go back.
 */
#include "src/media/video/mp4_patched.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace qarvo::media {

namespace {

// Lays the patches that overlap [p, p + dest.size()) over dest; the index persists so a
// front-to-back read walks the sorted plan once.
void overlay(const StripPlan& plan, size_t& next, uint64_t p, std::span<uint8_t> dest) {
  // Reading 50 bytes at p = 100 over a patch on [90, 110) changes [100, 110), taking the
  // replacement from its byte 10. The index passes only patches that end at or before p, so one
  // that straddles two reads is still found by the second.
  const uint64_t q = p + dest.size();
  while (next < plan.size() && plan[next].end <= p) ++next;
  for (size_t i = next; i < plan.size() && plan[i].start < q; ++i) {
    const StripPatch& patch = plan[i];
    if (patch.end <= p) continue;
    uint64_t a = std::max(p, patch.start), b = std::min(q, patch.end);
    uint8_t* out = dest.data() + (a - p);
    if (!patch.replacement) {
      std::memset(out, 0, b - a);
    } else {
      const auto& rep = *patch.replacement;
      uint64_t from = a - patch.start;
      // Where a replacement is shorter than its range, the bytes beyond it keep their original
      // values.
      uint64_t n = std::min<uint64_t>(b - a, rep.size() > from ? rep.size() - from : 0);
      if (n > 0) std::memcpy(out, rep.data() + from, n);
    }
  }
}

}  // namespace

Result<size_t> read_patched_file(PatchedFileReader& r, std::span<uint8_t> dest) {
  // An empty destination asks for nothing; it must not be taken for the end of data.
  if (dest.empty()) return size_t{0};
  size_t k = 0;
  if (r.remaining_limit > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(r.remaining_limit, dest.size()));
    auto n = r.file.read_some_at(r.position, dest.first(want));
    if (!n) return n.error();
    k = *n;
    r.remaining_limit -= k;
  }
  if (k > 0) {
    if (r.plan) overlay(*r.plan, r.next_patch, r.position, dest.first(k));
    r.position += k;
    r.delivered += k;
    return k;
  }
  // Nothing was read, either because the limit is used up or because the file ended early. With
  // 1000 bytes expected and 600 delivered this is an error, not a normal end.
  if (r.delivered != r.expected_size) return unexpected_eof(kFileChangedText);
  return size_t{0};
}

size_t read_patched_slice(PatchedSliceReader& r, std::span<uint8_t> dest) {
  uint64_t left = r.bytes.size() > r.position ? r.bytes.size() - r.position : 0;
  size_t k = static_cast<size_t>(std::min<uint64_t>(left, dest.size()));
  if (k == 0) return 0;
  std::memcpy(dest.data(), r.bytes.data() + r.position, k);
  if (r.plan) overlay(*r.plan, r.next_patch, r.position, dest.first(k));
  r.position += k;
  return k;
}

std::optional<std::vector<uint8_t>> strip_video_in_memory(std::vector<uint8_t> bytes) {
  return strip_video_in_memory(std::move(bytes), current_mp4_time());
}

std::optional<std::vector<uint8_t>> strip_video_in_memory(std::vector<uint8_t> bytes, uint64_t now) {
  std::optional<StripPlan> plan;
  {
    MemoryInput mem{bytes, 0};
    auto planned = plan_mp4_metadata_strip_in_memory(mem, now);
    if (!planned || !*planned) return std::nullopt;
    plan = std::move(*planned);
  }
  // Taken before bytes is moved into the reader, after which its size can no longer be relied on.
  const size_t length = bytes.size();
  try {
    std::vector<uint8_t> out;
    out.reserve(length);
    PatchedSliceReader reader(std::move(bytes), std::make_shared<const StripPlan>(std::move(*plan)));
    out.resize(length);
    size_t done = 0;
    while (done < length) {
      size_t n = read_patched_slice(reader, std::span<uint8_t>(out).subspan(done));
      if (n == 0) break;
      done += n;
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool is_mp4_family(std::span<const uint8_t> b) {
  if (b.size() < 12) return false;
  if (std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
  const char* brand = reinterpret_cast<const char*>(b.data() + 8);
  for (const char* full : {"qt  ", "avc1", "M4V ", "f4v ", "mmp4"})
    if (std::memcmp(brand, full, 4) == 0) return true;
  // The remaining brands match by prefix, so iso2, mp42, 3gp4 and 3g2a all pass.
  return std::memcmp(brand, "iso", 3) == 0 || std::memcmp(brand, "mp4", 3) == 0 || std::memcmp(brand, "3g", 2) == 0;
}

}  // namespace qarvo::media

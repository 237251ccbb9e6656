// The three video editing commands as the page calls them: trim points from raw or
// JSON bodies, the needed ranges of a moov, and the decode window of a staged file,
// byte for byte and page by page.

#include "src/media/video/mp4_box.hpp"
#include "tests/upload/upload_harness.hpp"

namespace qarvo::app::upload_testing {
namespace {

// Drives the commands through the app harness, each with its own kind of input. Trim points take a
// whole file, either raw or as the JSON number array built here; needed ranges take only the moov
// in base64 plus the file size; the decode window takes the id of a file staged beforehand and
// answers in MessagePack. A small reader for that format picks out the total and the sample data,
// so that pages can be joined and compared with the window fetched in one go.
Json byte_array(const Bytes& b) {
  Json a = Json::array();
  for (auto v : b) a.push_back(v);
  return a;
}

// The top-level moov box of a file, header included.
Bytes moov_of(const Bytes& file) {
  // Steps from one top-level box to the next by its size, so a moov inside another box's data is
  // not matched. It reads the 32-bit size field only, so the fixture's boxes must state their
  // sizes there. Without a moov the result is empty.
  std::size_t at = 0;
  while (at + 8 <= file.size()) {
    std::uint64_t size = std::uint64_t(file[at]) << 24 | std::uint64_t(file[at + 1]) << 16 |
                         std::uint64_t(file[at + 2]) << 8 | file[at + 3];
    if (std::string(file.begin() + static_cast<long>(at + 4), file.begin() + static_cast<long>(at + 8)) == "moov")
      return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + size));
    at += size;
  }
  return {};
}

// The decode window's samples: after the fixed part of the map, a list of 4-entry maps;
// the count and the data of each are enough to compare pages.
struct Window {
  // Counts the samples of the whole window, not those of this page.
  std::uint64_t total = 0;
  std::vector<Bytes> samples;
  Bytes head;  // every byte before the total
};

// Reads the parts the paging rules are about; the exact bytes are compared elsewhere.
std::optional<Window> parse_window(const Bytes& b) {
  // 0x88 opens a MessagePack map of eight entries. The one-byte nil answer, 0xC0, stops here and
  // gives no window.
  if (b.empty() || b[0] != 0x88) return std::nullopt;
  // A short string is 0xA0 plus its length, then its letters, so the five-letter key starts with
  // 0xA5.
  const Bytes key = {0xA5, 't', 'o', 't', 'a', 'l'};
  auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
  if (at == b.end()) return std::nullopt;
  Window w;
  w.head.assign(b.begin(), at);
  std::size_t i = static_cast<std::size_t>(at - b.begin()) + key.size();
  // Reads an unsigned number and moves the position past it. Values below 0x80 are their own byte;
  // otherwise the tag gives the width, so CD 01 2C is a two-byte number, 300.
  auto uint = [&](std::size_t& p) -> std::uint64_t {
    std::uint8_t t = b[p++];
    if (t < 0x80) return t;
    int n = t == 0xCC ? 1 : t == 0xCD ? 2 : t == 0xCE ? 4 : 8;
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | b[p++];
    return v;
  };
  w.total = uint(i);
  const std::size_t samples_key_size = 8;  // 0xA7 "samples"
  i += samples_key_size;
  std::size_t count = 0;
  // Up to 15 entries the count sits in the low four bits of the tag. 0xDC is followed by a 16-bit
  // count, and the last branch reads a 32-bit one.
  if ((b[i] & 0xF0) == 0x90) count = b[i++] & 0x0F;
  else if (b[i] == 0xDC) count = std::size_t(b[i + 1]) << 8 | b[i + 2], i += 3;
  else
    count = std::size_t(b[i + 1]) << 24 | std::size_t(b[i + 2]) << 16 | std::size_t(b[i + 3]) << 8 | b[i + 4], i += 5;
  for (std::size_t s = 0; s < count; ++s) {
    i += 1 + 5;  // 0x84, "data"
    std::size_t len = 0;
    // Binary data has its length in one byte after 0xC4, in two after 0xC5 and in four in the last
    // branch.
    if (b[i] == 0xC4) len = b[i + 1], i += 2;
    else if (b[i] == 0xC5) len = std::size_t(b[i + 1]) << 8 | b[i + 2], i += 3;
    else
      len = std::size_t(b[i + 1]) << 24 | std::size_t(b[i + 2]) << 16 | std::size_t(b[i + 3]) << 8 | b[i + 4], i += 5;
    w.samples.emplace_back(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + len));
    i += len;
    // timestampUs, durationUs, key: skip to the next sample's map.
    for (int field = 0; field < 3; ++field) {
      // Skips the key by its own length: 0xA3 with three letters moves on by 4.
      i += 1 + b[i] - 0xA0;  // the key
      // Small integers and booleans are complete in their tag byte, so only the wider integer tags
      // listed here skip further bytes.
      std::uint8_t t = b[i++];
      if (t == 0xCC || t == 0xD0) i += 1;
      else if (t == 0xCD || t == 0xD1) i += 2;
      else if (t == 0xCE || t == 0xD2) i += 4;
      else if (t == 0xCF || t == 0xD3) i += 8;
    }
  }
  // The samples must end exactly at the end of the buffer, so a miscounted length or leftover
  // bytes give no window.
  if (i != b.size()) return std::nullopt;
  return w;
}

class VideoEditCommands : public UploadApp {
 protected:
  // Asks for one page: startMs and maxMs choose the window, from is the index of the first sample
  // wanted, and the budget limits the sample data in the page.
  shell::TestInvokeResult window(const std::string& id, std::uint64_t start, std::uint64_t max, std::uint64_t from,
                                 std::uint64_t budget) {
    return call("video_decode_window",
                Json{{"stagedId", id}, {"startMs", start}, {"maxMs", max}, {"from", from}, {"maxBytes", budget}});
  }
};

TEST_F(VideoEditCommands, TrimPointsFromRawOrJsonBodies) {
  const Bytes mp4 = qarvo::testing::read_file(fixture("video_probe/fixtures/avc_aac.mp4"));
  auto raw = call("video_trim_points", shell::InvokePayload(mp4));
  ASSERT_TRUE(raw.ok) << raw.value;
  EXPECT_EQ(raw.value["container"], "mp4");
  EXPECT_EQ(raw.value["bytesBySecond"][0], 0);
  auto json = call("video_trim_points", shell::InvokePayload(byte_array(mp4)));
  EXPECT_EQ(json.value, raw.value);

  const Bytes mkv = qarvo::testing::read_file(fixture("matroska/fixtures/h264.mkv"));
  auto matroska = call("video_trim_points", shell::InvokePayload(mkv));
  ASSERT_TRUE(matroska.ok) << matroska.value;
  EXPECT_EQ(matroska.value["container"], "matroska");
  EXPECT_EQ(matroska.value["compatible"], false);
  // Matroska is recognised, so the call succeeds with empty lists instead of giving the null that
  // unknown bytes get.
  EXPECT_EQ(matroska.value["keyframesMs"], Json::array());
  EXPECT_EQ(matroska.value["bytesBySecond"], Json::array());

  EXPECT_EQ(call("video_trim_points", shell::InvokePayload(Bytes{})).value, Json(nullptr));
  Bytes free_only = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
  EXPECT_EQ(call("video_trim_points", shell::InvokePayload(free_only)).value, Json(nullptr));
  // A body that is no list of bytes is an error, not null. 256 is the first number that doesn't
  // fit a byte.
  for (Json bad : {Json::object(), Json("x"), Json::array({256})})
    EXPECT_EQ(call("video_trim_points", shell::InvokePayload(bad)).value, media_error_json("not_media")) << bad;
}

TEST_F(VideoEditCommands, NeededRangesOfAMoov) {
  const Bytes file = qarvo::testing::read_file(fixture("mp4/fixtures/avc_aac_gop2s.mp4"));
  const Bytes moov = moov_of(file);
  ASSERT_FALSE(moov.empty());
  auto r = call("video_needed_ranges",
                Json{{"moov", base64(moov)}, {"fileSize", file.size()}, {"startMs", 2500}, {"maxMs", 3000}});
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_TRUE(r.value.is_array() && !r.value.empty()) << r.value;
  std::uint64_t last_end = 0;
  for (const auto& range : r.value) {
    EXPECT_GT(range[1].get<std::uint64_t>(), range[0].get<std::uint64_t>());
    // Neighbouring ranges must be more than 65,536 bytes apart; closer ones have to arrive as one.
    // After a range ending at 100,000 the next may start at 165,537 at the earliest. A last_end of
    // 0 marks the first range, which has no neighbour before it.
    EXPECT_TRUE(last_end == 0 || range[0].get<std::uint64_t>() > last_end + 65'536) << r.value;
    last_end = range[1];
  }
  EXPECT_LE(last_end, file.size());
  // A sample table that reaches past the file's size has no ranges.
  auto short_file =
      call("video_needed_ranges", Json{{"moov", base64(moov)}, {"fileSize", 1000}, {"startMs", 0}, {"maxMs", 1000}});
  EXPECT_EQ(short_file.value, Json(nullptr));
  std::string unpadded = base64(moov);
  while (unpadded.back() == '=') unpadded.pop_back();
  // Base64 that needed no padding is still a multiple of four long here, so one more character
  // goes to make the length invalid in every case.
  if (unpadded.size() % 4 == 0) unpadded.pop_back();
  auto bad =
      call("video_needed_ranges", Json{{"moov", unpadded}, {"fileSize", file.size()}, {"startMs", 0}, {"maxMs", 1000}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value["kind"], "Media");
}

TEST_F(VideoEditCommands, DecodeWindowBytesAndPaging) {
  std::string id = stage(qarvo::testing::read_file(fixture("video_probe/fixtures/avc_aac.mp4")));
  // Starting at sample 3 with a limited budget makes the stored answer cover a page from the
  // middle, not just the first one.
  auto golden = window(id, 1500, 1000, 3, 4000);
  ASSERT_TRUE(golden.ok && golden.raw) << golden.value;
  EXPECT_EQ(golden.bytes, qarvo::testing::read_file(fixture("video_probe/fixtures/avc_aac_1500_1000.window.msgpack")));

  auto whole = parse_window(window(id, 1500, 1000, 0, UINT32_MAX).bytes);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->samples.size(), whole->total);
  std::vector<Bytes> paged;
  // The number of samples collected so far is the index of the next one to ask for. The check for
  // a non-empty page also keeps this loop from running forever.
  while (paged.size() < whole->total) {
    auto page = parse_window(window(id, 1500, 1000, paged.size(), 3000).bytes);
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->samples.empty());
    EXPECT_EQ(page->total, whole->total);
    EXPECT_EQ(page->head, whole->head);  // codec, description, size, rotation, lead
    paged.insert(paged.end(), page->samples.begin(), page->samples.end());
  }
  EXPECT_EQ(paged, whole->samples);

  // Even a budget of 0 yields one sample; otherwise a sample larger than the budget would stop the
  // paging for good.
  auto one = parse_window(window(id, 1500, 1000, 0, 0).bytes);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->samples.size(), 1u);
  // The budget is inclusive and counts sample data only. If the two samples had 900 and 400 bytes,
  // 1299 would give one and 1300 both.
  const std::uint64_t two = whole->samples[0].size() + whole->samples[1].size();
  EXPECT_EQ(parse_window(window(id, 1500, 1000, 0, two - 1).bytes)->samples.size(), 1u);
  EXPECT_EQ(parse_window(window(id, 1500, 1000, 0, two).bytes)->samples.size(), 2u);
  // Asking from the index just past the last sample is no error: the page has no samples but still
  // states the total.
  auto past = parse_window(window(id, 1500, 1000, whole->total, 4000).bytes);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->samples.empty());
  EXPECT_EQ(past->total, whole->total);

  // An id that is a path is refused with the app's own text, while a well-formed id without a file
  // gets the system's error.
  EXPECT_EQ(window("../etc/passwd", 0, 1000, 0, 100).value, media_error_json("That file was never staged by this app"));
  EXPECT_EQ(window("0f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f8", 0, 1000, 0, 100).value,
            media_error_json("No such file or directory (os error 2)"));
  std::string text = stage({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
  auto nothing = window(text, 0, 1000, 0, 100);
  ASSERT_TRUE(nothing.ok) << nothing.value;
  // Staging takes bytes that are no video, and the window then succeeds with a bare MessagePack
  // nil.
  EXPECT_EQ(nothing.bytes, Bytes{0xC0});
}

}  // namespace
}  // namespace qarvo::app::upload_testing

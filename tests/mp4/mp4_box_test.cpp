// Box header parsing: both the file form and the memory form must agree on every case.
#include <gtest/gtest.h>

#include "src/media/video/mp4_box.hpp"
#include "tests/mp4/mp4_test_util.hpp"

using namespace qarvo::media;
using namespace mp4test;

namespace {

// Runs every query against the bytes as a file and as memory and checks that both agree.
struct BothForms {
  // The members are destroyed in reverse order, so the open file goes before the directory that
  // holds it.
  explicit BothForms(const Bytes& b) : bytes(b) {
    write_file(dir.file("in.mp4"), bytes);
    file = open_file(dir.file("in.mp4"));
  }
  // The array type takes exactly four characters and the terminator, so a code of another length
  // does not compile. ASSERT macros cannot be used in a function that returns a value, hence the
  // explicit return before the results are dereferenced.
  std::optional<Mp4BoxRef> find(uint64_t s, uint64_t e, const char (&t)[5]) {
    auto a = find_mp4_box(file, s, e, fourcc(t));
    // A new input for each query, because reads move its position.
    MemoryInput m{bytes, 0};
    auto b = find_mp4_box_in_memory(m, s, e, fourcc(t));
    EXPECT_TRUE(a.ok() && b.ok());
    if (!a.ok() || !b.ok()) return std::nullopt;
    EXPECT_EQ(*a, *b);
    return *a;
  }
  std::vector<Mp4BoxRef> list(uint64_t s, uint64_t e) {
    auto a = list_mp4_boxes(file, s, e);
    MemoryInput m{bytes, 0};
    auto b = list_mp4_boxes_in_memory(m, s, e);
    EXPECT_TRUE(a.ok() && b.ok());
    if (!a.ok() || !b.ok()) return {};
    EXPECT_EQ(*a, *b);
    return *a;
  }
  // An empty result means that no valid box starts at s. A read error also returns empty, but has
  // already failed the test through the EXPECT above it.
  std::optional<Mp4BoxRef> header(uint64_t s, uint64_t e) {
    auto a = read_box_header_at(file, s, e);
    MemoryInput m{bytes, 0};
    auto b = read_box_header_at_in_memory(m, s, e);
    EXPECT_TRUE(a.ok() && b.ok());
    if (!a.ok() || !b.ok()) return std::nullopt;
    EXPECT_EQ(*a, *b);
    return *a;
  }
  TempDir dir;
  Bytes bytes;
  MediaFile file;
};

// ftyp takes 8 + 4 = 12 bytes, so mdat starts at 12 and its payload at 20. Its size of 0 stretches
// it to the end of the range, 12 + 8 + 30 = 50.
TEST(Mp4Box, SizeZeroRunsToRangeEnd) {
  BothForms f(cat({box("ftyp", str("isom")), be32(0), str("mdat"), Bytes(30, 7)}));
  auto mdat = f.find(0, f.bytes.size(), "mdat");
  ASSERT_TRUE(mdat);
  EXPECT_EQ(mdat->start, 12u);
  EXPECT_EQ(mdat->end, f.bytes.size());
  EXPECT_EQ(mdat->payload_start, 20u);
}

TEST(Mp4Box, SixtyFourBitSizes) {
  // size field 1 with a 64-bit size of 20: header 16, payload [16, 20)
  BothForms ok(cat({be32(1), str("moov"), be64(20), Bytes(4, 1), box("free", {})}));
  auto moov = ok.find(0, ok.bytes.size(), "moov");
  ASSERT_TRUE(moov);
  EXPECT_EQ(moov->header_len, 16);
  EXPECT_EQ(moov->payload_start, 16u);
  EXPECT_EQ(moov->end, 20u);
  // Found only if the scan steps over moov by its 64-bit size, to offset 20.
  EXPECT_TRUE(ok.find(0, ok.bytes.size(), "free"));
  // a 64-bit size of 15 ends the scan
  BothForms bad(cat({be32(1), str("moov"), be64(15), box("free", Bytes(8, 0))}));
  // 15 is less than the 16 bytes of the header itself. The scan stops there without an error, so
  // the well-formed box after it stays unseen.
  EXPECT_FALSE(bad.find(0, bad.bytes.size(), "free"));
  EXPECT_TRUE(bad.list(0, bad.bytes.size()).empty());
}

// A size of 4 cannot cover the 8-byte header. Boxes read before that point are kept, later ones
// are not reached, and the result is still ok.
TEST(Mp4Box, UndersizedBoxEndsTheScan) {
  BothForms f(cat({box("aaaa", Bytes(4, 0)), be32(4), str("bbbb"), box("cccc", {})}));
  EXPECT_FALSE(f.find(0, f.bytes.size(), "cccc"));
  auto l = f.list(0, f.bytes.size());
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(fourcc_view(l[0].fourcc), "aaaa");
}

TEST(Mp4Box, OversizedChildIsCutByScanAndRejectedByHeaderAt) {
  Bytes parent = box("prnt", cat({be32(1000), str("chld"), Bytes(92, 0)}));
  BothForms f(parent);
  auto c = f.find(8, parent.size(), "chld");
  ASSERT_TRUE(c);
  // The child starts at 8 and claims 1000 bytes, but the parent ends at 108. The scan cuts the
  // child to 108, while the header query below returns nothing for it.
  EXPECT_EQ(c->end, parent.size());
  EXPECT_EQ(f.list(8, parent.size()).size(), 1u);
  EXPECT_FALSE(f.header(8, parent.size()));
  // header_at at a well-formed box, and size 0 taking the rest
  auto p = f.header(0, parent.size());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->end, parent.size());
  BothForms z(cat({be32(0), str("mdat"), Bytes(5, 0)}));
  auto zb = z.header(0, z.bytes.size());
  ASSERT_TRUE(zb);
  EXPECT_EQ(zb->end, 13u);
  // The input is 13 bytes long, so only 7 remain from offset 6.
  EXPECT_FALSE(z.header(6, z.bytes.size()));  // fewer than 8 left
  EXPECT_TRUE(z.list(13, 2).empty());         // inverted range
}

TEST(Mp4Box, MetaFormsQuickTimeAndIso) {
  // In the QuickTime form this box follows the meta header directly, which puts "hdlr" at offset
  // 12. In the ISO form four bytes of version and flags come first, which moves it to 16 and the
  // payload start from 8 to 12.
  Bytes hdlr = full("hdlr", 0, 0, Bytes(25, 0));
  BothForms qt(box("meta", hdlr));
  auto m = qt.find(0, qt.bytes.size(), "meta");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload_start, 8u);
  BothForms iso(box("meta", cat({be32(0), u8s({0, 0, 0, 0x21}), str("hdlr"), Bytes(25, 0)})));
  auto i = iso.find(0, iso.bytes.size(), "meta");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->payload_start, 12u);
  auto ih = iso.header(0, iso.bytes.size());
  ASSERT_TRUE(ih);
  EXPECT_EQ(ih->payload_start, 12u);
  // fewer than 8 bytes after the header: the payload starts right after it
  BothForms tiny(box("meta", Bytes(4, 0)));
  auto t = tiny.find(0, tiny.bytes.size(), "meta");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->payload_start, 8u);
}

TEST(Mp4Box, TableBoxBoundsAndPayloadCap) {
  Bytes stbl = cat({box("stss", Bytes(4, 0)), box("stsz", cat({be32(0), be32(0)}))});
  BothForms f(stbl);
  auto kids = f.list(0, stbl.size());
  ASSERT_EQ(kids.size(), 2u);
  auto a = read_table_box(f.file, kids, fourcc("stss"));
  ASSERT_TRUE(a.ok());
  // A payload of 4 bytes is too short for a table and gives an empty result, not an error, just
  // like the missing stco below. The 8 bytes of stsz are accepted.
  EXPECT_FALSE(*a);
  auto b = read_table_box(f.file, kids, fourcc("stsz"));
  ASSERT_TRUE(b.ok() && *b);
  EXPECT_EQ((*b)->size(), 8u);
  EXPECT_FALSE(*read_table_box(f.file, kids, fourcc("stco")));

  // a sparse file of 16 MiB + 1: exactly 16 MiB reads, one byte more is refused unread
  TempDir d;
  {
    // Seeking first leaves a hole, so 16 MiB need not be written. The inner block closes the
    // stream before the file is opened for reading.
    std::ofstream o(d.file("big"), std::ios::binary);
    o.seekp(0x1000000);
    o.put('x');
  }
  auto big = open_file(d.file("big"));
  auto exact = read_box_payload(big, 0, 0x1000000);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size(), 0x1000000u);
  // The file does hold this many bytes, so the refusal comes from the cap and not from the end of
  // the file.
  auto over = read_box_payload(big, 0, 0x1000001);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, IoKind::InvalidData);
  EXPECT_EQ(over.error().message, "A video header box is too large");
  // The input is empty, yet the expected error is the cap's: the size is checked before the
  // bounds.
  MemoryInput m{std::span<const uint8_t>(), 0};
  EXPECT_EQ(read_box_payload_in_memory(m, 0, 0x1000001).error().message, "A video header box is too large");
}

TEST(Mp4Box, CopyBoxRewritesSixtyFourBitHeader) {
  Bytes payload = str("payload!");
  BothForms f(box64("udta", payload));
  auto b = f.find(0, f.bytes.size(), "udta");
  ASSERT_TRUE(b);
  auto c = copy_box(f.file, *b);
  ASSERT_TRUE(c.ok());
  // The 16-byte header shrinks to 8 in the copy, so 24 bytes become 16.
  EXPECT_EQ(*c, box("udta", payload));
  MemoryInput m{f.bytes, 0};
  EXPECT_EQ(*copy_box_in_memory(m, *b), box("udta", payload));
  // an ISO meta keeps its version and flags in the copy
  Bytes meta = box("meta", cat({be32(0), box("hdlr", Bytes(4, 0))}));
  BothForms g(meta);
  // The payload start of an ISO meta lies after its version and flags; a copy made from there
  // would lose those four bytes.
  EXPECT_EQ(*copy_box(g.file, *g.find(0, meta.size(), "meta")), meta);
}

TEST(Mp4Box, TruncatedInputFailsToFillBuffer) {
  Bytes b = cat({box("ftyp", str("isom")), be32(1), str("mdat")});  // 64-bit size missing
  TempDir d;
  write_file(d.file("t"), b);
  auto f = open_file(d.file("t"));
  // The input ends at 20, right where the 64-bit size should follow. The range reaches 100 bytes
  // further, so the scan tries to read it and must report the short read.
  auto r = find_mp4_box(f, 0, b.size() + 100, fourcc("moov"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoKind::UnexpectedEof);
  EXPECT_EQ(r.error().message, "failed to fill whole buffer");
  MemoryInput m{b, 0};
  auto rm = list_mp4_boxes_in_memory(m, 0, b.size() + 100);
  ASSERT_FALSE(rm.ok());
  EXPECT_EQ(rm.error().message, "failed to fill whole buffer");
  // a memory payload read past the end moves the read position to the end
  MemoryInput m2{b, 0};
  EXPECT_FALSE(read_box_payload_in_memory(m2, 10, 40).ok());
  EXPECT_EQ(m2.position, b.size());
  // read_exact_at
  uint8_t buf[8];
  // Only 4 bytes remain for a buffer of 8; a partial read counts as a failure here.
  EXPECT_EQ(read_exact_at(f, b.size() - 4, buf).error().message, "failed to fill whole buffer");
}

TEST(Mp4Box, ReadFullUsesBufferAndReadsLargeRequestsDirectly) {
  Bytes data(20000);
  // The pattern repeats only every 256 bytes, so data read from a slightly wrong offset does not
  // match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  TempDir d;
  write_file(d.file("r"), data);
  auto f = open_file(d.file("r"));
  BufferedFileReader reader(f, 8192);
  // With a buffer of 8192 bytes, the first request fits inside it and the second does not. The
  // third asks for more than the 10,900 bytes left and gets a short count, not an error.
  Bytes a(100), b(9000), c(20000);
  EXPECT_EQ(*read_full(reader, a), 100u);
  EXPECT_EQ(*read_full(reader, b), 9000u);
  EXPECT_EQ(*read_full(reader, c), 20000u - 9100u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), data.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), data.begin() + 100));
  EXPECT_TRUE(std::equal(c.begin(), c.begin() + (20000 - 9100), data.begin() + 9100));
}

}  // namespace

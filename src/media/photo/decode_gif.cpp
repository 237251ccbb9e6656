// Only the first frame of a GIF is kept, drawn at its place on the logical screen;
// the rest of the file is not read.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "src/media/photo/decoders.hpp"

namespace qarvo::media::detail {
namespace {

struct GifInput {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

// Hands giflib the next bytes and advances the position. Near the end it returns fewer than asked
// for, and then 0, which is how giflib learns that the data has run out.
int read_gif_input(GifFileType* gif, GifByteType* out, int length) {
  auto* r = static_cast<GifInput*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), r->bytes.size() - r->position);
  if (n == 0) return 0;
  std::memcpy(out, r->bytes.data() + r->position, n);
  r->position += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

std::optional<DecodedPhoto> decode_gif(std::span<const std::uint8_t> bytes) {
  // Declared before the gif handle so that it is destroyed after it; giflib keeps a pointer to it
  // for every read.
  GifInput reader{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_gif_input, &error));
  if (!gif) return std::nullopt;
  // A negative screen size becomes 0, which within_limits refuses.
  const auto screen_w = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto screen_h = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  // Transparency is known only once the first frame's extensions are read, so the
  // limit is checked for the widest layout up front.
  if (!within_limits(screen_w, screen_h, PixelLayout::Rgba, SampleFormat::U8)) return std::nullopt;

  int transparent = -1;
  // Walks the records up to the first image descriptor, remembering the transparent index on the
  // way. A file that ends before any image is refused.
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::nullopt;
    if (record == TERMINATE_RECORD_TYPE) return std::nullopt;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return std::nullopt;
      // ext[0] is the length of the block, so at least 4 is needed before ext[4] may be read. A
      // later control block replaces what an earlier one set.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        transparent = (ext[1] & 0x01) ? ext[4] : -1;
      }
      // The remaining sub-blocks have to be consumed, or the next record type would be read from
      // the middle of the extension.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    break;
  }

  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr || desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 ||
      desc.Top < 0) {
    return std::nullopt;
  }
  const auto frame_w = static_cast<std::uint32_t>(desc.Width);
  const auto frame_h = static_cast<std::uint32_t>(desc.Height);
  // The frame has its own size, apart from the screen, and it sets the length of the line buffer
  // and the number of rows to decode, so it is limited as well.
  if (!within_limits(frame_w, frame_h, PixelLayout::Grey, SampleFormat::U8)) return std::nullopt;
  const std::uint32_t left = static_cast<std::uint32_t>(desc.Left);
  const std::uint32_t top = static_cast<std::uint32_t>(desc.Top);
  // A frame that leaves part of the screen bare needs alpha even when it has no transparent index.
  const bool covers = left == 0 && top == 0 && frame_w >= screen_w && frame_h >= screen_h;
  const PixelLayout layout = transparent >= 0 || !covers ? PixelLayout::Rgba : PixelLayout::Rgb;
  auto image = allocate_image(screen_w, screen_h, layout, SampleFormat::U8);
  if (!image) return std::nullopt;

  const std::size_t ch = channel_count(layout);
  std::vector<GifByteType> line(frame_w);
  // Copies the decoded line to frame row fy, clipping whatever falls outside the screen. Positions
  // are added in 64 bits so that an offset plus a row or column cannot wrap.
  auto put_row = [&](std::uint32_t fy) {
    const std::uint64_t y = std::uint64_t{top} + fy;
    if (y >= screen_h) return;
    std::uint8_t* row = image->pixels.data() + y * screen_w * ch;
    for (std::uint32_t fx = 0; fx < frame_w; ++fx) {
      const std::uint64_t x = std::uint64_t{left} + fx;
      if (x >= screen_w) break;
      const int index = line[fx];
      if (index == transparent) continue;  // stays fully transparent
      std::uint8_t* p = row + x * ch;
      if (index < map->ColorCount) {
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
      }
      if (ch == 4) p[3] = 255;
    }
  };
  if (desc.Interlace) {
    // Interlaced rows arrive in four passes. For a frame of 10 rows the order is 0, 8, then 4,
    // then 2, 6, then 1, 3, 5, 7, 9.
    static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
    static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (std::uint32_t y = kStart[pass]; y < frame_h; y += kStep[pass]) {
        // Rows below the screen are decoded too, because the compressed stream can only be read in
        // sequence.
        if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frame_w)) == GIF_ERROR) return std::nullopt;
        put_row(y);
      }
    }
  } else {
    for (std::uint32_t y = 0; y < frame_h; ++y) {
      if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frame_w)) == GIF_ERROR) return std::nullopt;
      put_row(y);
    }
  }
  DecodedPhoto photo;
  photo.image = std::move(*image);
  return photo;
}

}  // namespace qarvo::media::detail

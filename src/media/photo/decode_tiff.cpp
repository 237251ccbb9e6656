// TIFF through libtiff. Contiguous grey and RGB pictures of 8 or 16 bits or 32-bit
// floats keep their samples; every other kind (palettes, CMYK, YCbCr, separate planes,
// odd bit depths) goes through libtiff's RGBA reader.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "src/media/photo/decoders.hpp"

namespace qarvo::media::detail {
namespace {

struct TiffInput {
  std::span<const std::uint8_t> bytes;
  toff_t position = 0;
};

// Copies what is left, up to size. A position at or past the end, which seek_proc allows, reads as
// 0 bytes.
tsize_t read_proc(thandle_t h, tdata_t out, tsize_t size) {
  auto* r = static_cast<TiffInput*>(h);
  if (size <= 0 || r->position >= r->bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), r->bytes.size() - r->position);
  std::memcpy(out, r->bytes.data() + r->position, n);
  r->position += n;
  return static_cast<tsize_t>(n);
}
// The source is read-only, so every write reports failure.
tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
  auto* r = static_cast<TiffInput*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = r->position;
  if (whence == SEEK_END) base = r->bytes.size();
  // Refuses an offset that would wrap: with a base of 10, the largest accepted one is UINT64_MAX -
  // 10.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  r->position = base + offset;
  return r->position;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<TiffInput*>(h)->bytes.size(); }
// Returning 0 tells libtiff that the data cannot be mapped, so it goes through read_proc and
// seek_proc.
int map_proc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap_proc(thandle_t, tdata_t, toff_t) {}

// A nonzero result marks the message as handled, which keeps libtiff from passing it on to its
// global handlers.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsCloser {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// The pixel format to allocate and the reader that fills it. The two belong together: read_rgba
// writes four bytes per pixel, so direct == false always comes with Rgba and U8.
struct Shape {
  PixelLayout layout;
  SampleFormat format;
  bool direct;  // samples can be copied as stored
};

// Chooses direct copying only when the stored samples already match one of our layouts. The
// initial values stand in where a tag is absent, and a single-channel picture counts as contiguous
// whatever its planar tag says. A 1-bit scan, for example, has no matching format and falls
// through to the RGBA reader.
Shape shape_of(TIFF* tif) {
  std::uint16_t spp = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool contiguous = planar == PLANARCONFIG_CONTIG || spp == 1;
  std::optional<SampleFormat> format;
  if (sample_format == SAMPLEFORMAT_UINT && bits == 8) format = SampleFormat::U8;
  if (sample_format == SAMPLEFORMAT_UINT && bits == 16) format = SampleFormat::U16;
  if (sample_format == SAMPLEFORMAT_IEEEFP && bits == 32) format = SampleFormat::F32;
  if (contiguous && format) {
    if (photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) {
      return {spp == 1 ? PixelLayout::Grey : PixelLayout::GreyAlpha, *format, true};
    }
    if (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)) {
      return {spp == 3 ? PixelLayout::Rgb : PixelLayout::Rgba, *format, true};
    }
  }
  return {PixelLayout::Rgba, SampleFormat::U8, false};
}

// Copies samples unchanged into an image already allocated with the layout from shape_of. Tiles go
// through a buffer of their own; strips are read row by row straight into the pixels.
bool read_direct(TIFF* tif, Image& image) {
  const std::size_t row = std::size_t{image.width} * channel_count(image.layout) * sample_bytes(image.format);
  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0) {
      return false;
    }
    const tmsize_t tile_size = TIFFTileSize(tif);
    const std::size_t tile_row = std::size_t{tw} * channel_count(image.layout) * sample_bytes(image.format);
    // A tile must hold th full rows of the expected width, or the copies below would read past the
    // buffer. The tile also shares the decoder's memory limit with the pixels, which
    // allocate_image has already kept within it, so the subtraction cannot wrap.
    if (tile_size <= 0 || static_cast<std::uint64_t>(tile_size) < std::uint64_t{tile_row} * th ||
        static_cast<std::uint64_t>(tile_size) > kDecoderMemoryLimit - image.pixels.size()) {
      return false;
    }
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    const std::size_t bpp = channel_count(image.layout) * sample_bytes(image.format);
    for (std::uint32_t y = 0; y < image.height; y += th) {
      for (std::uint32_t x = 0; x < image.width; x += tw) {
        if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) return false;
        // Tiles at the right and bottom edges extend past the picture and are cut. With a width of
        // 300 and tiles of 256, the second tile starts at x = 256 and gives 44 pixels per row.
        const std::uint32_t rows = std::min(th, image.height - y);
        const std::size_t bytes = std::size_t{std::min(tw, image.width - x)} * bpp;
        for (std::uint32_t r = 0; r < rows; ++r) {
          std::memcpy(image.pixels.data() + (std::size_t{y} + r) * row + std::size_t{x} * bpp,
                      tile.data() + r * tile_row, bytes);
        }
      }
    }
    return true;
  }
  // libtiff writes a whole scanline by its own reckoning, so any difference from our row size
  // would overrun or misplace rows.
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != row) return false;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (TIFFReadScanline(tif, image.pixels.data() + y * row, y, 0) < 0) return false;
  }
  return true;
}

bool read_rgba(TIFF* tif, Image& image) {
  // libtiff's RGBA functions expect a message buffer of 1024 characters.
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) return false;
  TIFFRGBAImage reader;
  if (!TIFFRGBAImageBegin(&reader, tif, 0, message)) return false;
  // Rows come back as stored: the orientation is applied later with all the others.
  reader.req_orientation = ORIENTATION_TOPLEFT;
  // With the requested and the stored orientation equal, libtiff has nothing to flip.
  reader.orientation = ORIENTATION_TOPLEFT;
  // The raster holds native 32-bit words with red in the low byte: R, G, B, A in memory.
  static_assert(std::endian::native == std::endian::little);
  const int ok =
      TIFFRGBAImageGet(&reader, reinterpret_cast<std::uint32_t*>(image.pixels.data()), image.width, image.height);
  // Needed after every successful TIFFRGBAImageBegin, even when the read failed, so the result is
  // kept in ok until then.
  TIFFRGBAImageEnd(&reader);
  return ok != 0;
}

}  // namespace

// Decodes the first directory of the file; no other page is selected. The shape is settled before
// the limit check because it decides the bytes per pixel: a 1-bit picture is charged four bytes
// for each.
std::optional<DecodedPhoto> decode_tiff(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<TIFFOpenOptions, OptionsCloser> options(TIFFOpenOptionsAlloc());
  if (!options) return std::nullopt;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kDecoderMemoryLimit));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  // libtiff keeps a pointer to this through all its callbacks, so it must be declared before tif
  // and thus outlive it.
  TiffInput reader{bytes};
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("photo", "rm", &reader, read_proc, write_proc, seek_proc,
                                                          close_proc, size_proc, map_proc, unmap_proc, options.get()));
  if (!tif) return std::nullopt;

  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return std::nullopt;
  }
  const Shape shape = shape_of(tif.get());
  if (!within_limits(width, height, shape.layout, shape.format)) return std::nullopt;

  DecodedPhoto photo;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  // Only the values 1 to 8 exist, so the check has to come before the cast to Orientation.
  if (orientation < 1 || orientation > 8) return std::nullopt;
  photo.orientation = static_cast<Orientation>(orientation);

  std::uint32_t icc_length = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_length, &icc) && icc != nullptr && icc_length > 0) {
    const auto* p = static_cast<const std::uint8_t*>(icc);
    // The profile memory belongs to libtiff and goes away with the handle, hence the copy.
    photo.icc_profile.emplace(p, p + icc_length);
  }

  auto image = allocate_image(width, height, shape.layout, shape.format);
  if (!image) return std::nullopt;
  if (!(shape.direct ? read_direct(tif.get(), *image) : read_rgba(tif.get(), *image))) return std::nullopt;
  photo.image = std::move(*image);
  return photo;
}

}  // namespace qarvo::media::detail

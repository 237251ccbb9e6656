/*
 * Decodes the WebP bytes of one photo into 8-bit pixels, together with its orientation and
 * optional colour profile. A demuxer over the caller's buffer supplies the canvas size and the
 * metadata chunks. The pixels then come either from the animation decoder, of which only the first
 * frame is taken, or from the plain still decoder. The size limit is checked before pixels are
 * allocated, and the smart pointers free the library's objects on the early returns.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "src/media/photo/decoders.hpp"

namespace qarvo::media::detail {
namespace {

struct DemuxCloser {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimCloser {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Finds the first chunk with this name. The returned span points into the bytes given to the
// demuxer, so it must not be used after they are gone.
std::optional<std::span<const std::uint8_t>> chunk(WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator it;
  if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return std::nullopt;
  std::span<const std::uint8_t> data(it.chunk.bytes, it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);  // the bytes stay in the caller's buffer
  return data;
}

}  // namespace

std::optional<DecodedPhoto> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxCloser> demux(WebPDemux(&data));
  if (!demux) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  const auto height = static_cast<std::uint32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  const bool animated = features.has_animation != 0;
  // The animation decoder below writes four channels, so an animation gets Rgba even when its
  // header reports no alpha.
  const PixelLayout layout = features.has_alpha || animated ? PixelLayout::Rgba : PixelLayout::Rgb;
  // An animation is decoded through two canvases of its own beside the result.
  const std::uint64_t working = animated ? std::uint64_t{width} * height * 4 * 2 : 0;
  if (!within_limits(width, height, layout, SampleFormat::U8, working)) return std::nullopt;

  DecodedPhoto photo;
  // A missing chunk leaves the orientation at its default, but a malformed one rejects the whole
  // photo.
  if (const auto exif = chunk(demux.get(), "EXIF")) {
    const auto orientation = read_exif_orientation(*exif);
    if (!orientation) return std::nullopt;
    photo.orientation = *orientation;
  }
  if (const auto icc = chunk(demux.get(), "ICCP"); icc && !icc->empty()) {
    photo.icc_profile.emplace(icc->begin(), icc->end());
  }

  auto image = allocate_image(width, height, layout, SampleFormat::U8);
  if (!image) return std::nullopt;
  const std::size_t stride = std::size_t{width} * channel_count(layout);
  if (animated) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimCloser> anim(WebPAnimDecoderNew(&data, &options));
    if (!anim) return std::nullopt;
    WebPAnimInfo info;
    // The copy below takes its length from the result's buffer, so the decoder's canvas must have
    // the size that buffer was made for.
    if (!WebPAnimDecoderGetInfo(anim.get(), &info) || info.canvas_width != width || info.canvas_height != height) {
      return std::nullopt;
    }
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim.get(), &frame, &timestamp) || frame == nullptr) return std::nullopt;
    std::memcpy(image->pixels.data(), frame, image->pixels.size());
  } else {
    if (static_cast<std::uint32_t>(features.width) != width || static_cast<std::uint32_t>(features.height) != height) {
      return std::nullopt;
    }
    // Both calls return null on failure. The stride is in bytes: a 10-pixel Rgb row takes 30.
    const auto* ok = layout == PixelLayout::Rgba ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image->pixels.data(),
                                                                      image->pixels.size(), static_cast<int>(stride))
                                                 : WebPDecodeRGBInto(bytes.data(), bytes.size(), image->pixels.data(),
                                                                     image->pixels.size(), static_cast<int>(stride));
    if (ok == nullptr) return std::nullopt;
  }
  photo.image = std::move(*image);
  return photo;
}

}  // namespace qarvo::media::detail

/*
 * Writes the video an edit describes into a fresh staged file and returns its path with the guard
 * that removes it. The source is opened and checked for Matroska first; then either the source
 * itself is trimmed, or the page's frames are packaged, with the source's sound where that
 * applies. Each failing step returns at once, and the guards in scope do the cleanup. The output
 * is flushed before its path is handed on.
 */
#include "src/features/upload/prepare.hpp"

#include "src/features/upload/answer.hpp"
#include "src/features/upload/probe.hpp"
#include "src/media/video/decode_window.hpp"
#include "src/media/video/mp4_package.hpp"
#include "src/media/video/mp4_trim.hpp"
#include "src/media/video/mp4_writer.hpp"
#include "src/media/video/video_edit.hpp"

namespace qarvo::app::upload {

namespace {

AppError io_error(const media::IoError& e) { return media_error(media::media_error_from_io(e).message); }

// Keeps the order of the records: they carry sizes but no offsets, so order is all that tells
// where a frame lies. ChunkSpec is filled by position, and its member order differs from
// ChunkRecord's.
std::vector<media::ChunkSpec> frame_entries(const std::vector<ChunkRecord>& chunks) {
  std::vector<media::ChunkSpec> out;
  out.reserve(chunks.size());
  for (const auto& c : chunks) out.push_back(media::ChunkSpec{c.key, c.timestamp_us, c.size});
  return out;
}

}  // namespace

CommandResult<PreparedVideo> prepare_upload_video(const StagedDir& staged, const EditRecord& edit,
                                                  const std::filesystem::path& input) {
  auto dir = staged();
  if (!dir) return codec::fail(io_error(dir.error()));
  auto id = create_staged_file(*dir);
  if (!id) return codec::fail(io_error(id.error()));
  // From here the new file goes on every failure; only success hands it on.
  auto guard = std::make_unique<StagedMediaGuard>(staged, *id);
  auto out_path = resolve_staged_path(*dir, *id);
  if (!out_path) return codec::fail(io_error(out_path.error()));
  auto source = media::MediaFile::open(input.string());
  if (!source) return codec::fail(io_error(source.error()));
  auto matroska = media::is_matroska_file(*source);
  if (!matroska) return codec::fail(io_error(matroska.error()));
  auto out = media::BufferedFileWriter::create(out_path->string());
  if (!out) return codec::fail(io_error(out.error()));

  // Only a starting value; each branch below assigns the outcome or returns.
  media::Result<media::WriteOutcome> written = media::WriteOutcome::NotWritten;
  if (!edit.reencoded) {
    // A Matroska file is never cut without re-encoding.
    if (*matroska) return codec::fail(media_error(kVideoUntrimmable));
    written = media::trim_mp4(*source, edit.start_ms, edit.max_ms, *out);
  } else {
    // Declared before `frames`, so it is destroyed after it: the reader goes first, then the file
    // is removed. This happens at the end of this block, before the flush, and also when a base64
    // text is bad.
    const ReencodedRecord& re = *edit.reencoded;
    // The page's frames are consumed by this preparation, whatever its outcome.
    StagedMediaGuard reencoded_guard(staged, re.staged_id);
    media::Reencoded packaging;
    packaging.staged_id = re.staged_id;
    packaging.width = re.width;
    packaging.height = re.height;
    auto avcc = media::decode_base64_field(re.avcc);
    if (!avcc) return codec::fail(media_error(avcc.error().message));
    packaging.avcc = std::move(avcc).value();
    packaging.chunks = frame_entries(re.chunks);
    if (re.audio) {
      auto config = media::decode_base64_field(re.audio->config);
      if (!config) return codec::fail(media_error(config.error().message));
      packaging.audio = media::ReencodedAudio{re.audio->sample_rate, re.audio->channels, std::move(config).value(),
                                              frame_entries(re.audio->chunks)};
    }
    auto frames_path = resolve_staged_path(*dir, re.staged_id);
    if (!frames_path) return codec::fail(io_error(frames_path.error()));
    auto frames = media::MediaFile::open(frames_path->string());
    if (!frames) return codec::fail(io_error(frames.error()));
    // The source's sound is used only if the page sent none and the source is not Matroska. A
    // Matroska source without page audio goes to the other call, which never sees the source, so
    // its sound is not carried over.
    if (!packaging.audio && !*matroska)
      written = media::mux_reencoded_with_source_audio(*source, *frames, edit.start_ms, edit.max_ms, packaging, *out);
    else written = media::mux_reencoded_mp4(*frames, packaging, *out);
  }
  if (!written) return codec::fail(io_error(written.error()));
  // NotWritten is not an I/O error but a writer's answer that it produced no video; it gets the
  // same message as a Matroska source without page frames.
  if (*written == media::WriteOutcome::NotWritten) return codec::fail(media_error(kVideoUntrimmable));
  // The writer is buffered, so a failure on the last bytes may show only here. It must come before
  // the return, since the caller reads the file by its path.
  if (auto flushed = out->flush(); !flushed) return codec::fail(io_error(flushed.error()));
  // Moving the guard hands the duty of removal to the caller; the local pointer is then empty and
  // deletes nothing.
  return PreparedVideo{std::move(*out_path), std::move(guard)};
}

}  // namespace qarvo::app::upload

/*
 * Builds the table of upload commands: filling and discarding staged files, sanitising media,
 * planning video edits and sending staged videos. File and media work goes through blocking() to
 * the blocking pool, and failures come back as AppError values. The commands built in commands()
 * that need the folders, the upload lock or the window cache share one UploadServices. An upload
 * goes from read_upload_args through run_upload_call to run_upload, which takes the lock, prepares
 * and probes the file, then races the send against a change of profile.
 */
#include "src/features/upload/commands.hpp"

#include "api_client/records/binary_answers.hpp"
#include "api_client/request.hpp"
#include "api_client/session/session_state.hpp"
#include "src/core/paths.hpp"
#include "src/core/session_recovery.hpp"
#include "src/features/upload/answer.hpp"
#include "src/features/upload/body.hpp"
#include "src/features/upload/prepare.hpp"
#include "src/features/upload/probe.hpp"
#include "src/features/upload/staged.hpp"
#include "src/media/photo/photo.hpp"
#include "src/media/photo/row_split.hpp"
#include "src/media/video/decode_window.hpp"
#include "src/media/video/mp4_patched.hpp"
#include "src/media/video/video_probe.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <thread>

namespace qarvo::app::upload {

namespace {

namespace fs = std::filesystem;
using codec::fail;

// What every command of the table shares: the folders, the one upload lock of the
// process (first come, first served) and the decode window's scan cache.
struct UploadServices {
  UploadFolders folders;
  // Taken in run_upload before the staged path is resolved and held until that coroutine ends, so
  // editing, probing and sending of two uploads do not overlap.
  rt::AsyncMutex upload_lock;
  media::DecodeWindowCache window_cache;
};
using Services = std::shared_ptr<UploadServices>;

AppError io_error(const media::IoError& e) { return media_error(media::media_error_from_io(e).message); }

// Returns a function, not a path, so the folder is looked up where it is needed: inside pool jobs
// and by the file guards. It holds the services and a copy of the window label, so it does not
// depend on the command context staying alive.
StagedDir staged_dir_of(const Services& services, const CommandContext& ctx) {
  return [services, label = ctx.launch.context.label]() -> IoResult<fs::path> {
    auto dir = services->folders.staged(label);
    if (!dir) return IoError{IoKind::Other, dir.error(), 0};
    return *dir;
  };
}

// Runs `job` on the blocking pool; a job that throws answers Media with its text.
template <class T, class F>
rt::Task<CommandResult<T>> blocking(rt::Executor pool, F job) {
  // Empty until the job returns. An error the job returns is passed on unchanged; the failure text
  // is used only when an exception left this empty.
  std::optional<CommandResult<T>> result;
  std::string failure = "the blocking job ended without a result";
  try {
    result.emplace(co_await rt::spawn_blocking(pool, std::move(job)));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!result) co_return fail(media_error(failure));
  co_return std::move(*result);
}

// A file operation has nothing to report on success, so the page gets JSON null.
CommandResult<Json> done_or(IoResult<void> r) {
  if (!r) return fail(io_error(r.error()));
  return Json(nullptr);
}

// ---- the staged-media store ---------------------------------------------------------

struct NoArgs {};
struct IdArgs {
  std::string id;
};
struct AppendArgs {
  std::string id;
  std::string chunk;
};
struct WriteArgs {
  std::string id;
  std::uint64_t offset = 0;
  std::string chunk;
};
struct ResizeArgs {
  std::string id;
  std::uint64_t size = 0;
};
// Here moov is base64 text, which video_needed_ranges decodes before it starts its job.
struct NeededRangesArgs {
  std::string moov;
  std::uint64_t file_size = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t max_ms = 0;
};
struct DecodeWindowArgs {
  std::string staged_id;
  std::uint64_t start_ms = 0;
  std::uint64_t max_ms = 0;
  std::uint64_t from = 0;
  std::uint64_t max_bytes = 0;
};

}  // namespace
}  // namespace qarvo::app::upload

namespace qarvo::codec {
using namespace qarvo::app::upload;
// These field lists tie the JSON keys to the argument members, and every field is marked required.
// They specialise a codec template, so the upload namespace is closed above and opened again
// below, ahead of the table that names these types.
template <>
struct Record<IdArgs> {
  static constexpr std::string_view name = "IdArgs";
  static constexpr auto fields = std::tuple{field("id", &IdArgs::id, Presence::required)};
};
template <>
struct Record<AppendArgs> {
  static constexpr std::string_view name = "AppendArgs";
  static constexpr auto fields = std::tuple{field("id", &AppendArgs::id, Presence::required),
                                            field("chunk", &AppendArgs::chunk, Presence::required)};
};
template <>
struct Record<WriteArgs> {
  static constexpr std::string_view name = "WriteArgs";
  static constexpr auto fields = std::tuple{field("id", &WriteArgs::id, Presence::required),
                                            field("offset", &WriteArgs::offset, Presence::required),
                                            field("chunk", &WriteArgs::chunk, Presence::required)};
};
template <>
struct Record<ResizeArgs> {
  static constexpr std::string_view name = "ResizeArgs";
  static constexpr auto fields = std::tuple{field("id", &ResizeArgs::id, Presence::required),
                                            field("size", &ResizeArgs::size, Presence::required)};
};
// The keys are camelCase while the members are not: "fileSize" fills file_size. Renaming a member
// is a local change, but renaming a key changes what the page must send.
template <>
struct Record<NeededRangesArgs> {
  using A = NeededRangesArgs;
  static constexpr std::string_view name = "NeededRangesArgs";
  static constexpr auto fields =
      std::tuple{field("moov", &A::moov, Presence::required), field("fileSize", &A::file_size, Presence::required),
                 field("startMs", &A::start_ms, Presence::required), field("maxMs", &A::max_ms, Presence::required)};
};
template <>
struct Record<DecodeWindowArgs> {
  using A = DecodeWindowArgs;
  static constexpr std::string_view name = "DecodeWindowArgs";
  static constexpr auto fields =
      std::tuple{field("stagedId", &A::staged_id, Presence::required),
                 field("startMs", &A::start_ms, Presence::required), field("maxMs", &A::max_ms, Presence::required),
                 field("from", &A::from, Presence::required), field("maxBytes", &A::max_bytes, Presence::required)};
};
}  // namespace qarvo::codec

namespace qarvo::app::upload {

namespace {

// Creates a staged file in the calling window's folder and answers with its id.
rt::Task<CommandResult<Json>> stage_media(CommandContext& ctx, Services services) {
  auto staged = staged_dir_of(services, ctx);
  auto op = blocking<Json>(ctx.runtime.blocking_executor(), [staged]() -> CommandResult<Json> {
    auto dir = staged();
    if (!dir) return fail(io_error(dir.error()));
    auto id = create_staged_file(*dir);
    if (!id) return fail(io_error(id.error()));
    return Json(*id);
  });
  co_return co_await std::move(op);
}

// The chunk is decoded on the command's task, before any file work: a call with a bad
// chunk and a bad id reports the chunk.
rt::Task<CommandResult<Json>> fill_staged(CommandContext& ctx, Services services, std::string id,
                                          std::optional<std::uint64_t> offset, std::string chunk) {
  auto bytes = decode_chunk(chunk);
  if (!bytes) co_return fail(media_error(bytes.error()));
  chunk = std::string();
  auto staged = staged_dir_of(services, ctx);
  auto op = blocking<Json>(ctx.runtime.blocking_executor(),
                           [staged, id = std::move(id), offset, bytes = std::move(bytes).value()]() {
                             auto dir = staged();
                             if (!dir) return done_or(dir.error());
                             // An offset that is present selects a write at that position, even
                             // when it is 0; only a missing offset appends. This is how one
                             // function serves both write_staged_media and append_staged_media.
                             if (offset) return done_or(write_staged_file_at(*dir, id, *offset, bytes));
                             return done_or(append_staged_file(*dir, id, bytes));
                           });
  co_return co_await std::move(op);
}

rt::Task<CommandResult<Json>> resize_staged(CommandContext& ctx, Services services, ResizeArgs args) {
  auto staged = staged_dir_of(services, ctx);
  auto op = blocking<Json>(ctx.runtime.blocking_executor(), [staged, args]() {
    auto dir = staged();
    if (!dir) return done_or(dir.error());
    return done_or(resize_staged_file(*dir, args.id, args.size));
  });
  co_return co_await std::move(op);
}

rt::Task<CommandResult<Json>> discard_staged(CommandContext& ctx, Services services, IdArgs args) {
  auto staged = staged_dir_of(services, ctx);
  auto op = blocking<Json>(ctx.runtime.blocking_executor(), [staged, args]() {
    auto dir = staged();
    if (!dir) return done_or(dir.error());
    return done_or(discard_staged_file(*dir, args.id));
  });
  co_return co_await std::move(op);
}

// ---- payloads of raw-body commands --------------------------------------------------

// Raw bytes as they came (taken out of the payload, never copied), or a JSON array of
// byte values; anything else is none.
std::optional<shell::Bytes> payload_bytes(shell::InvokePayload& payload) {
  // The bytes are moved out of the payload, so a second call on the same payload would not find
  // them again.
  if (auto* raw = payload.bytes()) return std::move(*raw);
  const auto* json = payload.json();
  if (!json) return std::nullopt;
  // The shell keeps a long array of byte values as one binary value.
  if (json->is_binary()) return shell::Bytes(json->get_binary().begin(), json->get_binary().end());
  if (!json->is_array()) return std::nullopt;
  shell::Bytes out;
  out.reserve(json->size());
  for (const auto& v : *json) {
    // Only whole numbers from 0 to 255 pass, and one bad element refuses the whole array. [0, 255]
    // gives two bytes, while [256], [-1] and [1.0] give none. An empty array gives an empty byte
    // string, which is not the same as none.
    if (!v.is_number_unsigned() && !v.is_number_integer()) return std::nullopt;
    if (v.is_number_integer() && v.get<std::int64_t>() < 0) return std::nullopt;
    if (v.get<std::uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
  }
  return out;
}

// ---- sanitising ---------------------------------------------------------------------

CommandResult<shell::Bytes> sanitize_bytes(shell::Bytes bytes, const media::RowSplitter& split) {
  api_client::SanitizedMedia answer;
  // The image formats are tried first. Only bytes that match none of them are tested as a video,
  // and what is neither is refused as not media.
  auto kind = media::sniff_image_format(bytes);
  if (!kind) {
    // The test looks at 64 bytes at most. The minimum keeps first() within its precondition when
    // the input is shorter.
    if (!media::is_mp4_family(std::span<const std::uint8_t>(bytes).first(std::min<std::size_t>(bytes.size(), 64))))
      return fail(media_error(kNotMedia));
    auto stripped = media::strip_video_in_memory(std::move(bytes));
    if (!stripped) return fail(media_error(kVideoUnstrippable));
    answer = {std::move(*stripped), "video/mp4"};
  } else {
    // The limit applies to photos only and is measured on the encoded input, before any decoding.
    // It comes ahead of the HEIF test, so a HEIF picture over the limit is reported as too large.
    if (bytes.size() > media::kPhotoUploadLimit) return fail(media_error(media::reason::kTooLarge));
    if (*kind == media::ImageKind::Heif) return fail(media_error(media::reason::kHeicUnsupported));
    auto photo = media::decode_photo(*kind, std::move(bytes));
    if (!photo) return fail(media_error(media::reason::kUnreadable));
    media::ReencodeSettings settings;
    settings.split = split;
    // Whatever format the photo came in, it leaves as a freshly encoded JPEG. A failure here is
    // reported with the same text as a failed decode.
    auto jpeg = media::reencode_photo_jpeg(std::move(*photo), settings);
    if (!jpeg) return fail(media_error(media::reason::kUnreadable));
    answer = {std::move(*jpeg), "image/jpeg"};
  }
  // The answer packs the media bytes together with their MIME type, so the page learns whether it
  // got a JPEG or an MP4.
  auto encoded = api_client::encode_sanitized_media(answer);
  if (!encoded) return fail(media_error_from_msgpack_encode(encoded.error()));
  return std::move(encoded).value();
}

rt::Task<CommandResult<shell::Bytes>> sanitize_upload_media(CommandContext& ctx, RawBody body) {
  auto bytes = payload_bytes(body.payload);
  if (!bytes) co_return fail(media_error(kNotMedia));
  // The picture's rows are shared with other pool threads; the thread running the job
  // takes bands too, so a busy pool only makes it slower.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The job's own thread is one of the workers, hence one less: 8 cores give 7 helpers.
  // hardware_concurrency() may answer 0 when the count is unknown; the maximum with 1 above then
  // gives 0 helpers instead of an unsigned wrap.
  auto split = media::split_on(ctx.runtime.blocking_executor(), cores - 1);
  auto op = blocking<shell::Bytes>(ctx.runtime.blocking_executor(),
                                   [bytes = std::move(*bytes), split = std::move(split)]() mutable {
                                     return sanitize_bytes(std::move(bytes), split);
                                   });
  co_return co_await std::move(op);
}

// ---- video editing --------------------------------------------------------------------

rt::Task<CommandResult<Json>> video_trim_points(CommandContext& ctx, RawBody body) {
  auto bytes = payload_bytes(body.payload);
  if (!bytes) co_return fail(media_error(kNotMedia));
  auto op = blocking<Json>(ctx.runtime.blocking_executor(), [bytes = std::move(*bytes)]() -> CommandResult<Json> {
    auto points = media::probe_video_for_trim(bytes);
    if (!points) return fail(io_error(points.error()));
    // The points come back as JSON text and are parsed into the answer value. Should that parse
    // throw, blocking() turns the exception into a Media error.
    return Json::parse(media::trim_points_json(*points));
  });
  co_return co_await std::move(op);
}

rt::Task<CommandResult<Json>> video_needed_ranges(CommandContext& ctx, NeededRangesArgs args) {
  // Decoded on the command's task, so a bad moov field is refused before a pool job is started.
  auto moov = media::decode_base64_field(args.moov);
  if (!moov) co_return fail(media_error(moov.error().message));
  auto op =
      blocking<Json>(ctx.runtime.blocking_executor(), [moov = std::move(moov).value(), args]() -> CommandResult<Json> {
        // The job gets only the decoded moov bytes and not the video itself, which is why the page
        // passes the file size separately.
        auto ranges = media::compute_needed_ranges(moov, args.file_size, args.start_ms, args.max_ms);
        if (!ranges) return fail(io_error(ranges.error()));
        return Json::parse(media::needed_ranges_json(*ranges));
      });
  co_return co_await std::move(op);
}

rt::Task<CommandResult<shell::Bytes>> video_decode_window(CommandContext& ctx, Services services,
                                                          DecodeWindowArgs args) {
  auto staged = staged_dir_of(services, ctx);
  auto op = blocking<shell::Bytes>(
      ctx.runtime.blocking_executor(), [staged, services, args]() -> CommandResult<shell::Bytes> {
        auto dir = staged();
        if (!dir) return fail(io_error(dir.error()));
        // Only the canonical text of a well-formed id goes on to the reader.
        auto id = parse_staged_id(args.staged_id);
        if (!id) return fail(media_error(kNeverStagedText));
        // The cache is passed as a bare pointer. The job's own copy of services keeps it alive
        // until the read has finished.
        auto window = media::read_decode_window(*dir, format_staged_id(*id), args.start_ms, args.max_ms, args.from,
                                                args.max_bytes, &services->window_cache);
        if (!window) return fail(io_error(window.error()));
        auto encoded = api_client::encode_decode_window(*window);
        if (!encoded) return fail(media_error_from_msgpack_encode(encoded.error()));
        return std::move(encoded).value();
      });
  co_return co_await std::move(op);
}

// ---- the staged-video uploads ------------------------------------------------------------

void write_upload_progress(const shell::Channel& channel, std::string_view phase, std::uint64_t sent,
                           std::uint64_t total) {
  try {
    // An ordered object keeps the keys as they are inserted: phase, sent, total.
    OrderedJson message = OrderedJson::object();
    message["phase"] = phase;
    message["sent"] = sent;
    message["total"] = total;
    channel.send_ordered(message);
  } catch (const std::exception&) {
    // Progress is advice to the page; a failed message never fails the upload.
  }
}

// The page's maxBodySize counts for profile and album only. Without it a profile video gets the
// default limit, and an album video gets the largest 64-bit value, which no probed size can
// exceed. Chat has the default limit in any case.
std::uint64_t upload_limit(const UploadArgs& args) {
  switch (args.target) {
    case UploadTarget::profile: return args.max_body_size.value_or(kDefaultUploadLimit);
    case UploadTarget::album: return args.max_body_size.value_or(std::numeric_limits<std::uint64_t>::max());
    case UploadTarget::chat: return kDefaultUploadLimit;
  }
  // Reached only if target holds a value outside the three enumerators.
  return kDefaultUploadLimit;
}

// Width, height and duration come from the probe of the file that is sent, so after an edit they
// describe the edited video and not the original.
std::string target_path(const UploadArgs& args, const UploadVideoProbe& probe) {
  switch (args.target) {
    case UploadTarget::profile: return api_client::api_path("/media/profile");
    case UploadTarget::album: return album_upload_path(args.album_id, args.announce, probe.width, probe.height);
    case UploadTarget::chat: return chat_upload_path(args.length_ms, args.looping, probe.duration_ms);
  }
  return {};
}

using SessionWatch = rt::WatchReceiver<std::optional<api_client::session::Session>>;

// No session and a session without a profile id both count as having left. Only the id is
// compared, which is why a renewed token changes nothing.
bool left_profile(const std::optional<api_client::session::Session>& session, const std::string& profile) {
  return !session || !session->credentials.profile_id || *session->credentials.profile_id != profile;
}

// Ends when the signed-in profile is no longer the one the upload was bound to (signed
// out, another profile, the session state gone); a refreshed token of the same
// profile does not end it.
rt::Task<void> profile_left(SessionWatch watch, std::string profile) {
  // Looked at on a short timer rather than parked on the channel: the race must be able
  // to cancel this branch the moment the send ends, and a timer wait always can be.
  for (;;) {
    // Looked at before the first wait, so a profile that is already gone ends the race at once.
    // Later changes are noticed after about 50 ms.
    if (left_profile(watch.borrow(), profile)) co_return;
    co_await rt::sleep_for(std::chrono::milliseconds(50));
  }
}

// A finished send always fills the optional. Its empty state is what run_upload reports as an
// upload that ended without an answer.
rt::Task<std::optional<codec::Result<api_client::ServiceAnswer, api_client::ApiError>>> send_boxed(
    api_client::BoundRequest request) {
  co_return co_await api_client::send_request(std::move(request));
}

rt::Task<CommandResult<Json>> run_upload(CommandContext& ctx, Services services, UploadArgs args) {
  const std::uint64_t limit = upload_limit(args);
  // Only a chat video marked as taken in the app gets the stream body; a missing takenInApp counts
  // as false.
  const bool signed_body = args.target == UploadTarget::chat && args.taken_in_app.value_or(false);
  auto staged = staged_dir_of(services, ctx);
  // Declared first, so it goes last: the input file is removed on every way out.
  StagedMediaGuard input_guard(staged, args.staged_id);

  // Fetched before the wait for the lock, so a call that has no client fails without queueing
  // behind a running upload.
  auto current = ctx.state.current_api_client();
  if (!current) co_return fail(current.take_error());
  api_client::ApiClient client = std::move(current).value();

  // Local objects go in reverse order, so the lock is released before input_guard removes the
  // input file.
  auto lock = co_await services->upload_lock.lock();

  auto dir = staged();
  if (!dir) co_return fail(io_error(dir.error()));
  auto input = resolve_staged_path(*dir, args.staged_id);
  if (!input) co_return fail(io_error(input.error()));
  const auto pool = ctx.runtime.blocking_executor();

  fs::path upload_file = *input;
  // Takes over the guard of the edited file and must live until the send is over, because the body
  // source opens that file by its path.
  std::unique_ptr<StagedMediaGuard> prepared_guard;
  if (args.edit) {
    // The size to send is not known until the edited file has been probed, so this message carries
    // zeros.
    if (args.progress) write_upload_progress(*args.progress, "editing", 0, 0);
    auto prepare_op = blocking<PreparedVideo>(
        pool, [staged, edit = *args.edit, path = *input]() { return prepare_upload_video(staged, edit, path); });
    auto prepared = co_await std::move(prepare_op);
    if (!prepared) co_return fail(prepared.take_error());
    upload_file = prepared->path;
    prepared_guard = std::move(prepared->guard);
  }

  // Probes the file that will be sent: the edited one if there was an edit, otherwise the staged
  // input. The size, the patches and the query values below must all come from this same file.
  auto probe_op = blocking<UploadVideoProbe>(pool, [upload_file]() { return probe_upload_video(upload_file); });
  auto probed = co_await std::move(probe_op);
  if (!probed) co_return fail(probed.take_error());
  const UploadVideoProbe probe = std::move(probed).value();
  // A file of exactly the limit passes. The error is the same as for a 413 from the service, so
  // the page sees no difference between the two.
  if (probe.size > limit) co_return fail(media_error(kUploadTooLarge));

  const std::string path = target_path(args, probe);
  UploadBodySource::Progress progress;
  if (args.progress) {
    write_upload_progress(*args.progress, "uploading", 0, probe.size);
    // The callback keeps its own copies of the channel and the total, since the body source may
    // call it at any time during the send.
    progress = [channel = *args.progress, total = probe.size](std::uint64_t sent) {
      write_upload_progress(channel, "uploading", sent, total);
    };
  }
  auto source = std::make_shared<UploadBodySource>(upload_file, probe.patches, probe.size, std::move(progress));

  auto session_state = api_client::session::session_state(client);
  if (!session_state) co_return fail(AppError{app_error::NotSignedIn{}});
  SessionWatch watch = session_state->session_watch();
  // The upload is bound to the profile that is signed in now, after the edit and the probe. A
  // sign-out during that work ends here, before a request is built.
  auto now = watch.borrow_and_update();
  if (!now || !now->credentials.profile_id) co_return fail(AppError{app_error::NotSignedIn{}});
  const std::string profile = *now->credentials.profile_id;

  auto request = api_client::new_api_request(client, "POST", path);
  if (signed_body) api_client::set_video_stream_body(request, source);
  else api_client::set_video_body(request, source);

  using namespace boost::asio::experimental::awaitable_operators;
  // The session branch comes first, so a change of profile wins over an answer that
  // arrives at the same time.
  auto raced = co_await (profile_left(watch, profile) || send_boxed(std::move(request)));
  // The second test covers the gap between two looks of the timer. If the user signs out 10 ms
  // after a look and the answer arrives 10 ms later, the send wins the race, yet the result must
  // still be SessionCleared.
  if (raced.index() == 0 || left_profile(watch.borrow(), profile))
    co_return fail(AppError{app_error::SessionCleared{}});
  auto& sent = std::get<1>(raced);
  // There are two layers to unwrap: an empty optional means no answer at all, and a failed result
  // inside it carries the client's ApiError.
  if (!sent) co_return fail(media_error("the upload ended without an answer"));
  if (!*sent) co_return fail(session_app_error(api_error_for_session(sent->error(), client)));
  const auto& answer = sent->value();
  // Reached with any status the client hands back as an answer; refusals are sorted out there and
  // logged to standard error.
  co_return map_upload_answer(answer.status, answer.body, path, probe.size, std::cerr);
}

// ---- argument reading of the uploads ------------------------------------------------------

// The upload arguments in their reading order; the first that fails is the answer.
ArgResult<UploadArgs> read_upload_args(UploadTarget target, std::string_view command, const CommandArguments& in) {
  UploadArgs out;
  out.target = target;
  std::optional<std::string> failure;
  // Keeps the first failure and ignores everything after it, so the order of the take() calls
  // decides which error the page sees. With both stagedId and albumId bad, stagedId is reported.
  auto take = [&failure](auto r, auto& member) {
    if (failure) return;
    if (!r) failure = r.take_error();
    else member = std::move(r).value();
  };
  auto edit = [&] {
    if (failure) return;
    auto json = in.opt_video_edit("edit");
    if (!json) {
      failure = json.take_error();
      return;
    }
    // An absent edit is passed on as a null pointer. A failure to read the edit's content is
    // reported as an invalid "edit" argument of this command.
    auto read = read_video_edit(json.value() ? &*json.value() : nullptr);
    if (!read) failure = shell::invalid_args(command, "edit", read.error());
    else out.edit = std::move(read).value();
  };
  take(in.text("stagedId"), out.staged_id);
  switch (target) {
    case UploadTarget::profile:
      take(in.opt_unsigned_integer("maxBodySize"), out.max_body_size);
      edit();
      break;
    case UploadTarget::album:
      take(in.unsigned_integer("albumId"), out.album_id);
      take(in.flag("announce"), out.announce);
      take(in.opt_unsigned_integer("maxBodySize"), out.max_body_size);
      edit();
      break;
    case UploadTarget::chat:
      take(in.flag("looping"), out.looping);
      take(in.opt_unsigned_integer("lengthMs"), out.length_ms);
      edit();
      // Read after the edit, so a bad edit is reported ahead of a bad takenInApp.
      take(in.opt_flag("takenInApp"), out.taken_in_app);
      break;
  }
  // Optional, but a value that is there must be a channel, refused with the channel
  // reader's own text.
  if (!failure) {
    // A value that is missing or null leaves progress empty, and the upload then runs without
    // messages.
    auto value = in.json_value("onProgress");
    if (value.ok() && !value.value().is_null()) {
      auto channel = in.progress_channel("onProgress");
      if (!channel) failure = channel.take_error();
      else out.progress = std::move(channel).value();
    }
  }
  if (failure) return fail(std::move(*failure));
  return out;
}

// Takes the context and the call by value, because this coroutine goes on after the command
// handler has returned; run_upload refers to the context held here. The responder is used once on
// each path: a rejection for bad arguments, or the result of the upload.
rt::Task<void> run_upload_call(CommandContext ctx, shell::Invoke call, Services services, UploadTarget target) {
  CommandArguments reader(call.command, call.payload, call.webview);
  auto responder = std::move(call.responder);
  auto args = read_upload_args(target, call.command, reader);
  if (!args) co_return responder.reject(args.error());
  auto op = run_upload(ctx, std::move(services), std::move(args).value());
  auto result = co_await std::move(op);
  detail::answer(responder, std::move(result));
}

// Builds its spec by hand instead of through task<>, since the arguments are read by
// read_upload_args and depend on the target. The handler only spawns the job and returns at once.
CommandSpec upload_command(std::string_view name, UploadTarget target, Services services) {
  CommandSpec spec{name, CommandMode::task, AnswerForm::json, {}};
  spec.run = [target, services](CommandContext ctx, shell::Invoke& call) {
    auto job = run_upload_call(ctx, std::move(call), services, target);
    rt::spawn(ctx.runtime.executor(), std::move(job));
  };
  return spec;
}

}  // namespace

// Album 7 with announce set and a 1920 by 1080 video gives
// "/albums/7/items?width=1920&height=1080&announce=true", which api_path then completes.
std::string album_upload_path(std::uint64_t album_id, bool announce, std::uint32_t width, std::uint32_t height) {
  return api_client::api_path("/albums/" + std::to_string(album_id) + "/items?width=" + std::to_string(width) +
                              "&height=" + std::to_string(height) + "&announce=" + (announce ? "true" : "false"));
}

std::string chat_upload_path(std::optional<std::uint64_t> length_ms, bool looping,
                             std::optional<std::uint64_t> probed_duration) {
  // The probed duration wins whenever there is one, even if it is 0. A probe of 4200 with a
  // lengthMs of 5000 sends 4200; without a probed value 5000 is sent, and with neither 0.
  const std::uint64_t duration = probed_duration ? *probed_duration : length_ms.value_or(0);
  return api_client::api_path("/media/chat?durationMs=" + std::to_string(duration) +
                              "&looping=" + (looping ? "true" : "false"));
}

// The returned function owns the environment lookup and the identifier, and works out the folder
// anew for each label it is asked about.
UploadFolders upload_folders(platform::EnvLookup env, std::string identifier) {
  return UploadFolders{
      [env = std::move(env), identifier = std::move(identifier)](std::string_view label) -> codec::Result<fs::path> {
        auto app_data = application_data_dir(env, identifier);
        if (!app_data) return fail(app_data.error());
        return staged_media_dir(*app_data, label);
      }};
}

CommandTable commands(UploadFolders folders) {
  // Created once per table and captured by the handlers that need it. A second call of commands()
  // would make a second lock and cache, and uploads from the two tables would no longer wait for
  // each other.
  auto services = std::make_shared<UploadServices>();
  services->folders = std::move(folders);
  return {
      task<NoArgs>("stage_media", [services](CommandContext& ctx, NoArgs) { return stage_media(ctx, services); }),
      task<WriteArgs>("write_staged_media",
                      [services](CommandContext& ctx, WriteArgs a) {
                        return fill_staged(ctx, services, std::move(a.id), a.offset, std::move(a.chunk));
                      }),
      task<AppendArgs>("append_staged_media",
                       [services](CommandContext& ctx, AppendArgs a) {
                         return fill_staged(ctx, services, std::move(a.id), std::nullopt, std::move(a.chunk));
                       }),
      task<ResizeArgs>("resize_staged_media",
                       [services](CommandContext& ctx, ResizeArgs a) { return resize_staged(ctx, services, a); }),
      task<IdArgs>("discard_staged_media",
                   [services](CommandContext& ctx, IdArgs a) { return discard_staged(ctx, services, std::move(a)); }),
      task<RawBody>("video_trim_points", video_trim_points),
      task<NeededRangesArgs>("video_needed_ranges", video_needed_ranges),
      task<DecodeWindowArgs>("video_decode_window",
                             [services](CommandContext& ctx, DecodeWindowArgs a) {
                               return video_decode_window(ctx, services, std::move(a));
                             }),
      task<RawBody>("sanitize_upload_media", sanitize_upload_media),
      upload_command("upload_staged_profile_video", UploadTarget::profile, services),
      upload_command("upload_staged_album_video", UploadTarget::album, services),
      upload_command("upload_staged_chat_video", UploadTarget::chat, services),
  };
}

}  // namespace qarvo::app::upload

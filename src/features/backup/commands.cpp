/*
 * Runs the backup commands of the UI. A command's task packs its arguments into a closure,
 * on_worker runs that closure on the blocking pool, and the task turns the result into JSON or
 * passes its error on. Work on a profile database first goes through database_path, which asks for
 * the application data folder and checks the given file name. Export and import also carry a
 * progress sink and a stop token, whose source lives in the task itself. The handlers that need
 * folders share one set of them, and the two Android copies only answer with an error.
 */
#include "src/features/backup/commands.hpp"

#include "platform/private_files.hpp"
#include "src/core/paths.hpp"
#include "src/features/backup/archive.hpp"
#include "src/features/backup/export.hpp"
#include "src/features/backup/fallback_source.hpp"
#include "src/features/backup/import.hpp"
#include "src/features/backup/listing.hpp"

#include <fcntl.h>

#include <exception>
#include <memory>
#include <stop_token>
#include <system_error>

namespace qarvo::app::backup {

namespace fs = std::filesystem;

namespace {

// What inspect answers: the manifest's view of an archive, or why it is none.
struct BackupInspection {
  bool ok = false;
  std::vector<std::string> categories;
  std::int64_t exported_at = 0;
  bool from_other_app = false;
  std::string error;
};

// The page gets either the reason or the manifest's data, never both, so it has to look at ok
// first.
OrderedJson to_json(const BackupInspection& inspection) {
  if (!inspection.ok) return {{"ok", false}, {"error", inspection.error}};
  return {{"ok", true},
          {"categories", inspection.categories},
          {"exportedAt", inspection.exported_at},
          {"fromOtherApp", inspection.from_other_app}};
}

using Folders = std::shared_ptr<const BackupFolders>;

// Reports go to every web view as they are made, from the worker's thread.
ProgressSink page_sink(shell::App& app) {
  // The application is captured by reference, so it has to outlive any worker that still holds
  // this sink, even one whose task is already gone.
  return [&app](std::string_view event, const OrderedJson& payload) { app.emit_ordered(event, payload); };
}

BackupResult<fs::path> app_data_folder(const BackupFolders& folders) {
  // An unset resolver is turned into an ordinary failure, since calling an empty std::function
  // would throw. The message then reads "failed to resolve app data dir: no resolver".
  auto folder = folders.app_data ? folders.app_data() : codec::Result<fs::path>(codec::fail("no resolver"));
  if (!folder) return codec::fail(backup_error("failed to resolve app data dir: " + folder.error()));
  return std::move(*folder);
}

BackupResult<fs::path> database_path(const BackupFolders& folders, std::string_view db_file_name) {
  auto folder = app_data_folder(folders);
  if (!folder) return codec::fail(folder.take_error());
  return profile_database_path(*folder, db_file_name);
}

// Asks the worker to stop when the command's task goes away before it finished.
struct StopOnDrop {
  std::stop_source source;
  // Also runs after a normal finish, when the worker is done and the request changes nothing. It
  // only asks; stopping is up to the code that reads the token.
  ~StopOnDrop() { source.request_stop(); }
};

// Runs `work` on the blocking pool. A worker that throws (or a task cancelled while it
// waits) is answered as the backup error the UI knows.
template <class T, class Work>
rt::Task<BackupResult<T>> on_worker(CommandContext& ctx, Work work) {
  std::string failure;
  // spawn_blocking keeps a reference to the executor until it has posted the work.
  const rt::Executor blocking = ctx.runtime.blocking_executor();
  try {
    auto op = rt::spawn_blocking(blocking, std::move(work));
    // An error that the work returns passes through unchanged; only exceptions reach the handlers
    // and get the "backup worker failed" text.
    co_return co_await std::move(op);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return codec::fail(backup_error("backup worker failed: " + failure));
}

BackupStatus export_worker(const BackupFolders& folders, const ExportBackupArgs& args, ProgressEmitter& progress,
                           std::stop_token stop) {
  const fs::path dest(args.dest_path);
  // A bare file name such as backup.zip has an empty parent path, and then there is no folder to
  // make.
  if (const auto parent = dest.parent_path(); !parent.empty()) {
    // New folders on the way are the user's alone, as everything else the app makes.
    if (const int err = platform::create_private_dirs(parent)) return codec::fail(backup_error(os_error_text(err)));
  }
  auto db = database_path(folders, args.db_file_name);
  if (!db) return codec::fail(db.take_error());
  // Without remote entries the exporter gets an empty object, not a null.
  ExportRequest request{std::move(*db), args.owner_user_id, args.categories,
                        args.remote_entries ? *args.remote_entries : Json::object()};
  return export_backup_to_path(request, dest, progress, std::move(stop));
}

rt::Task<CommandResult<Json>> export_task(CommandContext& ctx, Folders folders, ExportBackupArgs args) {
  // Lives in the coroutine frame, so it covers the time the task waits for its worker. Inside the
  // closure it would not notice that the task was dropped.
  StopOnDrop stop;
  auto work = [folders, args = std::move(args), sink = page_sink(ctx.app), token = stop.source.get_token()] {
    // Made inside the worker, so the emitter lives as long as the export that uses it by
    // reference.
    ProgressEmitter progress(kExportProgressEvent, sink);
    return export_worker(*folders, args, progress, token);
  };
  auto op = on_worker<codec::Done>(ctx, std::move(work));
  auto done = co_await std::move(op);
  if (!done) co_return codec::fail(done.take_error());
  co_return Json(nullptr);
}

// Separates a failed command from a negative answer. A path that cannot be opened or a read error
// of the manifest entry fails; a file that does not open as an archive, or whose manifest is
// refused, succeeds with ok false and the invalid format reason.
BackupResult<BackupInspection> inspect_worker(const std::string& src_path) {
  // A FIFO or a device under the path is no archive (the reader takes regular files only),
  // and opening it must not wait for a writer.
  UniqueFd file(::open(src_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return codec::fail(backup_error(os_error_text(errno)));
  const BackupInspection invalid{false, {}, 0, false, std::string(kInvalidFormat)};
  auto archive = ZipReader::open(std::move(file));
  if (!archive) return invalid;
  auto manifest = read_backup_manifest(**archive);
  if (!manifest) return codec::fail(manifest.take_error());
  // There are two layers here: the result says that reading went well, the optional inside it
  // whether the manifest was accepted.
  if (!*manifest) return invalid;
  const auto& m = **manifest;
  return BackupInspection{true, m.categories, m.exported_at, m.from_other_app, {}};
}

rt::Task<CommandResult<OrderedJson>> inspect_task(CommandContext& ctx, InspectBackupArgs args) {
  auto work = [src = std::move(args.src_path)] { return inspect_worker(src); };
  auto op = on_worker<BackupInspection>(ctx, std::move(work));
  auto inspection = co_await std::move(op);
  if (!inspection) co_return codec::fail(inspection.take_error());
  co_return to_json(*inspection);
}

rt::Task<CommandResult<OrderedJson>> import_task(CommandContext& ctx, Folders folders, ImportBackupArgs args) {
  StopOnDrop stop;
  auto work = [folders, args = std::move(args), sink = page_sink(ctx.app),
               token = stop.source.get_token()]() -> BackupResult<BackupImportResult> {
    // The name is checked before the emitter exists, so a refused database gives an error without
    // any import progress event.
    auto db = database_path(*folders, args.db_file_name);
    if (!db) return codec::fail(db.take_error());
    ProgressEmitter progress(kImportProgressEvent, sink);
    return run_backup_import(ImportRequest{std::move(*db), args.owner_user_id, args.src_path, args.categories},
                             progress, ImportLimits{}, token);
  };
  auto op = on_worker<BackupImportResult>(ctx, std::move(work));
  auto result = co_await std::move(op);
  if (!result) co_return codec::fail(result.take_error());
  co_return to_json(*result);
}

rt::Task<CommandResult<OrderedJson>> list_task(CommandContext& ctx, Folders folders) {
  // The folder is looked up in the task and only the scan goes to the worker. An unset resolver
  // and a failing one both end in an empty array, while a scan that fails is reported as an error.
  auto folder = folders->local_backups ? folders->local_backups() : codec::Result<fs::path>(codec::fail("none"));
  // No Downloads folder is no error: there is simply nothing to list.
  if (!folder) co_return OrderedJson::array();
  auto work = [folder = std::move(*folder)]() -> BackupResult<std::vector<LocalBackup>> {
    return scan_local_backups(folder);
  };
  auto op = on_worker<std::vector<LocalBackup>>(ctx, std::move(work));
  auto rows = co_await std::move(op);
  if (!rows) co_return codec::fail(rows.take_error());
  OrderedJson out = OrderedJson::array();
  for (const auto& row : *rows) out.push_back(to_json(row));
  co_return out;
}

rt::Task<CommandResult<OrderedJson>> fallback_source_task(CommandContext& ctx, Folders folders,
                                                          FallbackSourceArgs args) {
  auto work = [folders, args = std::move(args)]() -> BackupResult<OwnProfileFallbackSource> {
    auto db = database_path(*folders, args.db_file_name);
    if (!db) return codec::fail(db.take_error());
    return read_own_profile_fallback_source(*db, args.owner_user_id);
  };
  auto op = on_worker<OwnProfileFallbackSource>(ctx, std::move(work));
  auto source = co_await std::move(op);
  if (!source) co_return codec::fail(source.take_error());
  co_return to_json(*source);
}

// The name is taken by value because a coroutine can still run after its caller's temporaries are
// gone; a reference could dangle.
rt::Task<CommandResult<Json>> android_only(std::string command) {
  co_return codec::fail(AppError{app_error::Backup{command + " is Android-only"}});
}

}  // namespace

BackupFolders backup_folders(platform::EnvLookup env, std::string identifier) {
  BackupFolders folders;
  // Copies env and identifier, because the closures are called after this function has returned.
  folders.app_data = [env, identifier] { return application_data_dir(env, identifier); };
  folders.local_backups = [env] { return local_backups_dir(env); };
  return folders;
}

CommandTable commands(BackupFolders folders) {
  // Handlers and the workers that need the folders each hold a share, so a worker that outlasts
  // the command table still finds them. They are const, so no thread changes them under another.
  auto shared = std::make_shared<const BackupFolders>(std::move(folders));
  return {
      task<NoArgs>("list_local_backups", [shared](CommandContext& ctx, NoArgs) { return list_task(ctx, shared); }),
      task<InspectBackupArgs>("inspect_backup_file", inspect_task),
      task<ExportBackupArgs>(
          "export_backup_to_file",
          [shared](CommandContext& ctx, ExportBackupArgs args) { return export_task(ctx, shared, std::move(args)); }),
      task<ImportBackupArgs>(
          "import_backup_from_file",
          [shared](CommandContext& ctx, ImportBackupArgs args) { return import_task(ctx, shared, std::move(args)); }),
      task<FallbackSourceArgs>("read_own_profile_fallback_source",
                               [shared](CommandContext& ctx, FallbackSourceArgs args) {
                                 return fallback_source_task(ctx, shared, std::move(args));
                               }),
      task<CopyFromUriArgs>("copy_android_uri_to_file",
                            [](CommandContext&, CopyFromUriArgs) { return android_only("copy_android_uri_to_file"); }),
      task<CopyToUriArgs>("copy_file_to_android_uri",
                          [](CommandContext&, CopyToUriArgs) { return android_only("copy_file_to_android_uri"); }),
  };
}

}  // namespace qarvo::app::backup

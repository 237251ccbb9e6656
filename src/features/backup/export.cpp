/*
 * Writes one profile's data into a zip archive and puts the finished file at the destination path.
 * export_backup_to_path opens the output and calls write_backup_archive, which runs one
 * ArchiveExport: it stages fallback rows, exports the tables one after another, then the
 * favorites, and the manifest last. export_table and store_media share the zip writer, which has
 * one entry open at a time, and a running number that names the media entries. Row counts gather
 * along the way and end up in the manifest. A failed step hands its error up and ends the run.
 */
#include "src/features/backup/export.hpp"

#include "codec/text.hpp"
#include "src/features/backup/archive.hpp"
#include "src/features/backup/catalogue.hpp"
#include "src/features/backup/files.hpp"
#include "src/features/backup/zip_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <new>
#include <numeric>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qarvo::app::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyPiece = kArchiveBufferSize;

AppError cancelled() { return backup_error("backup export cancelled"); }

// The prefix must end in a space, because the table name follows it directly: "failed to count "
// and "messages" give "failed to count messages: " and then the cause's own text.
AppError failed(std::string_view what, const std::string& table, const AppError& why) {
  return backup_error(std::string(what) + table + ": " + backup_error_text(why));
}

std::string join_columns(std::span<const std::string_view> columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ", ";
    out += columns[i];
  }
  return out;
}

// Column positions in ascending byte order of their names: the order of a line's members.
std::vector<int> member_order(std::span<const std::string_view> columns) {
  // Positions are sorted instead of names because they are still needed to read the row. For the
  // columns id, body, at the result is 2, 1, 0: the line reads at, body, id, while the SELECT
  // keeps the spec's order.
  std::vector<int> order(columns.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return columns[a] < columns[b]; });
  return order;
}

std::int64_t manifest_time_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Holds what the steps of one export share. It keeps references to the request and the progress
// emitter, so both must outlive it. An object serves a single run, since the counts, the media
// number and the staged tables are not reset.
class ArchiveExport {
 public:
  ArchiveExport(const ExportRequest& request, ProgressEmitter& progress, std::stop_token stop)
      : request_(request), progress_(progress), stop_(std::move(stop)) {}

  // The order of the steps matters. The fallback has to be staged before any table is read, and
  // the manifest needs the final row counts. A failure before the zip writer is created leaves the
  // output file untouched.
  BackupStatus run(UniqueFd out) {
    auto media_dir = resolve_profile_media_dir(request_.db_path);
    if (!media_dir) return codec::fail(media_dir.take_error());
    media_dir_ = std::move(*media_dir);

    auto db = Database::open(request_.db_path, Database::Mode::read_only);
    if (!db) return codec::fail(db.take_error());
    db_.emplace(std::move(*db));

    if (auto staged = stage_own_profile_fallback(); !staged) return staged;

    const auto specs = select_table_specs(request_.categories);
    auto zip = ZipWriter::create(std::move(out));
    if (!zip) return codec::fail(zip.take_error());
    zip_ = std::move(*zip);

    for (std::size_t i = 0; i < specs.size(); ++i)
      if (auto done = export_table(*specs[i], i, specs.size()); !done) return done;
    if (auto done = write_favorites(); !done) return done;

    if (auto begun = zip_->begin_entry(kManifestEntry, ZipWriter::Form::deflated); !begun) return begun;
    if (auto written =
            zip_->write(write_manifest(request_.categories, row_counts_, manifest_time_now(), request_.owner_user_id));
        !written)
      return written;
    return zip_->finish();
  }

 private:
  // The UI's copy of the own profile stands in for empty own-profile tables. Temporary
  // tables of this connection shadow the real ones for every later statement.
  BackupStatus stage_own_profile_fallback() {
    // A request without an ownProfileFallback object is no error; the tables are then exported as
    // they are.
    const auto& remote = request_.remote_entries;
    auto it = remote.find("ownProfileFallback");
    if (it == remote.end() || !it->is_object()) return codec::Done{};
    const Json& fallback = *it;

    if (auto details = fallback.find("details");
        details != fallback.end() && details->is_object() && has_category(request_.categories, "profile_details")) {
      // Rows in the database win over the fallback, which is staged only for an empty table, so
      // the two never mix.
      auto empty = table_is_empty(*db_, "own_profile_details");
      if (!empty) return codec::fail(empty.take_error());
      if (*empty) {
        // SQLite keeps temporary tables in a database of their own, so one can be made although
        // the connection is read-only. Its columns must cover those the table's spec selects, or
        // the later SELECT in export_table fails.
        if (auto made = db_->execute("CREATE TEMP TABLE own_profile_details (key TEXT PRIMARY KEY, data_json TEXT)");
            !made)
          return made;
        auto insert = db_->cached("INSERT INTO temp.own_profile_details (key, data_json) VALUES ('profile', ?1)");
        if (!insert) return codec::fail(insert.take_error());
        if (auto b = (*insert)->bind_text(1, compact_json(*details)); !b) return b;
        if (auto r = (*insert)->run(); !r) return r;
      }
    }

    // Skipping the photo part leaves any details staged above in place.
    auto photos = fallback.find("photos");
    if (photos == fallback.end() || !photos->is_array() || photos->empty() ||
        !has_category(request_.categories, "profile_photos"))
      return codec::Done{};
    auto empty = table_is_empty(*db_, "own_profile_photos");
    if (!empty) return codec::fail(empty.take_error());
    if (!*empty) return codec::Done{};
    if (auto made = db_->execute("CREATE TEMP TABLE own_profile_photos ("
                                 "media_hash TEXT PRIMARY KEY, position INTEGER NOT NULL, mime_type TEXT, file TEXT"
                                 ")");
        !made)
      return made;
    // OR IGNORE turns a repeated media_hash into a skipped row instead of an error that would end
    // the export; changes() below tells the two outcomes apart.
    auto insert = db_->cached(
        "INSERT OR IGNORE INTO temp.own_profile_photos (media_hash, position, mime_type, file)"
        "VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return codec::fail(insert.take_error());
    Statement& stmt = **insert;
    for (std::size_t i = 0; i < photos->size(); ++i) {
      const Json& photo = (*photos)[i];
      // A photo that is no object, lacks a string hash or string data, or does not decode is
      // passed over without an error. The position is the index in the UI's array, so if the
      // second of three is skipped the rows get 0 and 2 and the order still holds.
      if (!photo.is_object()) continue;
      auto hash = photo.find("mediaHash");
      auto data = photo.find("dataBase64");
      if (hash == photo.end() || !hash->is_string() || data == photo.end() || !data->is_string()) continue;
      auto bytes = base64_decode(data->get_ref<const std::string&>());
      if (!bytes) continue;
      auto mime = photo.find("mimeType");
      // The name exists only to tie the row to its bytes: when store_media meets it in a file
      // column, it finds the bytes in fallback_media_ under this key instead of looking in the
      // media folder.
      std::string file = new_media_file_name();
      // The statement is reused for each photo, and SQLite refuses new bindings on one that has
      // been stepped and not reset.
      stmt.reset();
      if (auto b = stmt.bind_text(1, hash->get_ref<const std::string&>()); !b) return b;
      if (auto b = stmt.bind_int(2, static_cast<std::int64_t>(i)); !b) return b;
      // A missing MIME type is bound as null explicitly, because a reset in SQLite keeps earlier
      // bindings and the previous photo's type could stay.
      auto bound = mime != photo.end() && mime->is_string() ? stmt.bind_text(3, mime->get_ref<const std::string&>())
                                                            : stmt.bind_null(3);
      if (!bound) return bound;
      if (auto b = stmt.bind_text(4, file); !b) return b;
      if (auto r = stmt.run(); !r) return r;
      // An earlier photo with the same hash won; this one's bytes are not kept.
      if (db_->changes() > 0) fallback_media_.emplace(std::move(file), std::move(*bytes));
    }
    return codec::Done{};
  }

  // Writes one table's lines entry and, between its rows, the media entries they refer to. The
  // spec's table, column, filter and order texts are joined into the SQL as they stand, so they
  // must already be valid SQL.
  BackupStatus export_table(const BackupTableSpec& spec, std::size_t index, std::size_t count) {
    auto exists = table_exists(*db_, spec.table);
    if (!exists) return codec::fail(exists.take_error());
    if (!*exists) return codec::Done{};  // no entry, no count, no report; its index is skipped

    const std::string table(spec.table);
    const std::string filter = spec.subset ? " WHERE " + std::string(spec.subset->where_clause) : std::string();
    std::uint64_t total = 0;
    {
      // Uses the same filter as the row query below, so the total fits the rows read. Rows later
      // left out for want of a file are still in it: with 10 rows of which 2 are left out, the
      // progress ends at 8 of 10.
      auto counter = db_->prepare("SELECT COUNT(*) FROM " + table + filter);
      if (!counter) return codec::fail(failed("failed to count ", table, counter.error()));
      auto counted = (*counter)->step();
      if (!counted) return codec::fail(failed("failed to count ", table, counted.error()));
      if (*counted) total = static_cast<std::uint64_t>((*counter)->column_int(0));
    }

    BackupProgress report{backup_table_label(spec), index, count, 0, total};
    progress_.emit(report);

    const bool has_files = !spec.file_columns.empty();
    // Without file columns the rows go straight into the compressed entry; with them the
    // lines wait in memory, because the rows' media entries are written as rows are read.
    if (!has_files)
      if (auto begun = zip_->begin_entry(backup_entry_name(spec), ZipWriter::Form::deflated); !begun) return begun;

    auto query = db_->prepare("SELECT " + join_columns(spec.columns) + " FROM " + table + filter + " ORDER BY " +
                              std::string(backup_order_by(spec)));
    if (!query) return codec::fail(failed("failed to query ", table, query.error()));
    Statement& rows = **query;

    const auto order = member_order(spec.columns);
    std::vector<std::optional<std::string>> file_refs(spec.columns.size());
    std::string held, line;
    for (;;) {
      if (stop_.stop_requested()) return codec::fail(cancelled());
      auto more = rows.step();
      if (!more) return codec::fail(failed("failed to read row from ", table, more.error()));
      if (!*more) break;

      bool left_out = false;
      // Cleared for each row, or a row without a file would repeat the reference of the row before
      // it.
      for (auto& ref : file_refs) ref.reset();
      for (const auto& fc : spec.file_columns) {
        const int col = column_index(spec, fc.column);
        auto stored = store_media(rows, col);
        if (!stored) return codec::fail(stored.take_error());
        // An absent file drops the row only where the spec demands one; otherwise the row stays
        // and the column becomes null. A dropped row gets no line and is not counted.
        if (*stored) file_refs[static_cast<std::size_t>(col)] = std::move(*stored);
        else if (fc.row_needs_file) left_out = true;
      }
      if (left_out) continue;

      line.clear();
      line += '{';
      for (std::size_t k = 0; k < order.size(); ++k) {
        const int col = order[k];
        if (k) line += ',';
        codec::text::append_json_string(line, spec.columns[static_cast<std::size_t>(col)]);
        line += ':';
        if (spec.is_file_column(spec.columns[static_cast<std::size_t>(col)])) {
          // The stored file name does not go into the line. The reader gets the name of the
          // archive entry instead, wrapped in an object so that it cannot be mistaken for a plain
          // string value.
          if (const auto& ref = file_refs[static_cast<std::size_t>(col)]) {
            line += "{\"$mediaRef\":";
            codec::text::append_json_string(line, *ref);
            line += '}';
          } else {
            line += "null";
          }
        } else {
          append_sql_value(line, rows, col);
        }
      }
      line += "}\n";
      // Held lines take memory in proportion to the table's rows; the media bytes do not, as
      // store_media writes them to the archive at once.
      if (has_files) held += line;
      else if (auto w = zip_->write(line); !w) return w;

      ++report.rows_done;
      progress_.emit_throttled(report);
    }
    rows.reset();

    if (has_files) {
      if (auto begun = zip_->begin_entry(backup_entry_name(spec), ZipWriter::Form::deflated); !begun) return begun;
      if (auto w = zip_->write(held); !w) return w;
    }
    if (auto ended = zip_->end_entry(); !ended) return ended;
    // Keyed by the label shown in progress reports, which is also the name the manifest receives.
    // An existing table without rows still gets an entry and a count of 0.
    row_counts_[report.table] = report.rows_done;
    progress_.emit(report);
    return codec::Done{};
  }

  // The column must be in the spec's list: for an unknown name the result would be one past the
  // last valid position.
  static int column_index(const BackupTableSpec& spec, std::string_view column) {
    auto it = std::find(spec.columns.begin(), spec.columns.end(), column);
    return static_cast<int>(it - spec.columns.begin());
  }

  // The media entry for a file column's value, or none when the value names no media
  // file that can be opened.
  BackupResult<std::optional<std::string>> store_media(const Statement& rows, int col) {
    // Three outcomes are kept apart: an entry name, an empty optional when the value leads to no
    // file, and an error, which ends the whole export.
    if (rows.column_type(col) != SQLITE_TEXT) return std::optional<std::string>();
    const std::string name(rows.column_text(col));
    // Only a name that passes is looked up or joined to the media folder, so this check must stay
    // ahead of both.
    if (!is_media_file_name(name)) return std::optional<std::string>();

    // The counter moves on only once there is something to store, so a missing file leaves no gap
    // in the numbering. Each reference gets an entry of its own, even when two rows name the same
    // file.
    const std::string entry = media_entry_name(next_media_);
    if (auto held = fallback_media_.find(name); held != fallback_media_.end()) {
      ++next_media_;
      if (auto begun = zip_->begin_entry(entry, ZipWriter::Form::stored, held->second.size()); !begun)
        return codec::fail(begun.take_error());
      if (auto w = zip_->write(held->second); !w) return codec::fail(w.take_error());
      if (auto ended = zip_->end_entry(); !ended) return codec::fail(ended.take_error());
      return std::optional<std::string>(entry);
    }

    auto file = open_regular_file(media_dir_ / name);
    if (!file) return std::optional<std::string>();  // a missing file is no failure
    struct stat st {};
    // This is the size at the moment of opening; the loop below copies until the end of the file,
    // whatever was announced here.
    const std::uint64_t size = ::fstat(file->get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    ++next_media_;
    if (auto begun = zip_->begin_entry(entry, ZipWriter::Form::stored, size); !begun)
      return codec::fail(begun.take_error());
    // The length is the same each time, so the buffer is allocated for the first file and reused
    // for later ones.
    copy_buffer_.resize(kCopyPiece);
    for (;;) {
      if (stop_.stop_requested()) return codec::fail(cancelled());
      auto n = read_some(file->get(), copy_buffer_.data(), copy_buffer_.size());
      if (!n) return codec::fail(n.take_error());
      if (*n == 0) break;
      if (auto w = zip_->write(std::string_view(copy_buffer_.data(), *n)); !w) return codec::fail(w.take_error());
    }
    if (auto ended = zip_->end_entry(); !ended) return codec::fail(ended.take_error());
    return std::optional<std::string>(entry);
  }

  BackupStatus write_favorites() {
    if (!has_category(request_.categories, kFavoritesCategory)) return codec::Done{};
    Json favorites;
    // A favorites value from the UI is written as it is, whatever its type, and even a null keeps
    // the database from being asked. Only an array adds a count to the manifest.
    if (auto it = request_.remote_entries.find("favorites"); it != request_.remote_entries.end()) {
      favorites = *it;
    } else {
      auto collected = collect_favorite_conversations(*db_);
      if (!collected) return codec::fail(collected.take_error());
      favorites = std::move(*collected);
    }
    if (auto begun = zip_->begin_entry(kFavoritesEntry, ZipWriter::Form::deflated); !begun) return begun;
    if (auto w = zip_->write(compact_json(favorites)); !w) return w;
    if (auto ended = zip_->end_entry(); !ended) return ended;
    if (favorites.is_array()) row_counts_[std::string(kFavoritesCategory)] = favorites.size();
    return codec::Done{};
  }

  const ExportRequest& request_;
  ProgressEmitter& progress_;
  std::stop_token stop_;
  fs::path media_dir_;
  std::unique_ptr<ZipWriter> zip_;  // before the connection: closed after it
  std::optional<Database> db_;
  std::map<std::string, std::string> fallback_media_;
  std::map<std::string, std::uint64_t> row_counts_;
  std::uint64_t next_media_ = 0;
  std::string copy_buffer_;
};

// The file lies in the same folder as the destination because a rename can only replace a file
// within one file system. The 16 digits hold 60 random bits, since one of them is the fixed
// version digit.
std::string temporary_name_beside(const fs::path& dest) {
  // Unique per export, and ending in ".partial" so the local listing never shows it.
  return dest.string() + "." + new_media_file_name().substr(0, 16) + ".partial";
}

}  // namespace

void append_sql_value(std::string& out, const Statement& row, int column) {
  switch (row.column_type(column)) {
    case SQLITE_INTEGER: out += std::to_string(row.column_int(column)); break;
    case SQLITE_FLOAT: append_json_double(out, row.column_double(column)); break;
    case SQLITE_TEXT: {
      const auto text = row.column_text(column);
      // SQLite does not check that TEXT is valid UTF-8, but JSON needs it, so a damaged value goes
      // through utf8_lossy instead of failing the export.
      if (codec::text::utf8_error(text)) codec::text::append_json_string(out, codec::text::utf8_lossy(text));
      else codec::text::append_json_string(out, text);
      break;
    }
    // Nothing in the line marks the string as base64, so a reader has to know which columns hold
    // BLOBs.
    case SQLITE_BLOB: codec::text::append_json_string(out, base64_encode(row.column_blob(column))); break;
    default: out += "null"; break;
  }
}

BackupResult<Json> collect_favorite_conversations(Database& db) {
  auto exists = table_exists(db, "conversations");
  if (!exists) return codec::fail(exists.take_error());
  Json out = Json::array();
  if (!*exists) return out;
  // DISTINCT works on the pair of columns, so a profile whose conversations carry two different
  // names is listed once for each name.
  auto query = db.prepare(
      "SELECT DISTINCT other_profile_id, name FROM conversations\n"
      "WHERE favorite = 1 AND other_profile_id IS NOT NULL AND other_profile_id != ''");
  if (!query) return codec::fail(query.take_error());
  Statement& rows = **query;
  // A SQLite column can hold a value of another type than declared, so both columns are checked in
  // each row, and the message names the type that was found.
  auto wrong_type = [&](int col) {
    return backup_error("Invalid column type " + std::string(storage_class_name(rows.column_type(col))) +
                        " at index: " + std::to_string(col) + ", name: " + rows.column_name(col));
  };
  for (;;) {
    auto more = rows.step();
    if (!more) return codec::fail(more.take_error());
    if (!*more) break;
    if (rows.column_type(0) != SQLITE_TEXT) return codec::fail(wrong_type(0));
    // A default Json is null and stays so for a NULL name, which keeps displayName present in each
    // object.
    Json name;
    if (rows.column_type(1) == SQLITE_TEXT) name = codec::text::utf8_lossy(rows.column_text(1));
    else if (rows.column_type(1) != SQLITE_NULL) return codec::fail(wrong_type(1));
    out.push_back(Json{{"displayName", std::move(name)}, {"profileId", codec::text::utf8_lossy(rows.column_text(0))}});
  }
  return out;
}

BackupStatus write_backup_archive(const ExportRequest& request, UniqueFd out, ProgressEmitter& progress,
                                  std::stop_token stop) {
  try {
    // Running out of memory becomes an ordinary backup error. Unwinding has by then destroyed the
    // export object, and its connection and zip writer with it.
    ArchiveExport run(request, progress, std::move(stop));
    return run.run(std::move(out));
  } catch (const std::bad_alloc&) {
    return codec::fail(backup_error("out of memory"));
  }
}

BackupStatus export_backup_to_path(const ExportRequest& request, const fs::path& dest, ProgressEmitter& progress,
                                   std::stop_token stop) {
  // The archive is written into a file without a name in the destination's folder, so an
  // export killed halfway leaves nothing behind; it gets a name only once whole, and that
  // name is renamed over the destination at once. Where the file system has no unnamed
  // files, a named one stands in.
  const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  // O_EXCL must not be added here: it would forbid giving the file a name later. Mode 0600 stays
  // with the file through link and rename, so the finished backup is open to its owner only.
  UniqueFd unnamed(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // A file system without unnamed files answers EOPNOTSUPP, and a kernel that does not know
  // O_TMPFILE answers EISDIR, as it sees a folder opened for writing. Both lead to the named file
  // below; other errors end the export.
  if (!unnamed && errno != EOPNOTSUPP && errno != EISDIR) return codec::fail(backup_error(os_error_text(errno)));
  const fs::path temporary = temporary_name_beside(dest);
  BackupStatus written = codec::Done{};
  if (unnamed) {
    // The archive writer closes the descriptor it gets; this one keeps the file to name.
    UniqueFd writer(::fcntl(unnamed.get(), F_DUPFD_CLOEXEC, 0));
    if (!writer) return codec::fail(backup_error(os_error_text(errno)));
    written = write_backup_archive(request, std::move(writer), progress, std::move(stop));
    // There is nothing to remove on this path: an unnamed file vanishes when its last descriptor
    // is closed.
    if (!written) return written;
    // Linking through /proc needs no special privilege, unlike linking an empty path. linkat does
    // not replace an existing file, so it targets the temporary name and leaves the replacing to
    // rename.
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return codec::fail(backup_error(os_error_text(errno)));
  } else {
    auto file = create_new_file(temporary);
    if (!file) return codec::fail(file.take_error());
    written = write_backup_archive(request, std::move(*file), progress, std::move(stop));
  }
  if (written) {
    std::error_code ec;
    fs::rename(temporary, dest, ec);
    if (!ec) return codec::Done{};
    written = codec::fail(backup_error(os_error_text(ec.value())));
  }
  // Reached when writing the named file or the final rename failed. An error from the removal is
  // dropped so that the caller sees the original cause.
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return written;
}

}  // namespace qarvo::app::backup

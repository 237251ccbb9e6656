/*
 * Reads a backup archive's line-based table entries, turns each line into SQL parameters and
 * upserts it, after copying the media the row refers to into the media folder. ArchiveImport::run
 * checks the manifest and the favorites before it opens the database, then goes table by table:
 * LineReader splits the stream, prepare_row filters and rewrites, write_row stores. These steps
 * share the batch state: end_of_row commits and sets paused_, end_pause begins the next
 * transaction, and a row may be written only while paused_ is false. Markers and favorites come
 * last, inside the final transaction.
 */
#include "src/features/backup/import.hpp"

#include "codec/text.hpp"
#include "platform/private_files.hpp"
#include "src/features/backup/archive.hpp"
#include "src/features/backup/catalogue.hpp"
#include "src/features/backup/files.hpp"
#include "src/features/backup/remap.hpp"
#include "src/features/backup/zip_reader.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace qarvo::app::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadPiece = 1'048'576;
constexpr std::string_view kRestoredMarker = "SystemRestored";
// Rows read ahead during a pause between batches, at most.
constexpr std::size_t kMostWaitingRows = 4096;

// Table entries line by line through a 1 MiB buffer; a line longer than the cap fails
// instead of growing without end.
class LineReader {
 public:
  LineReader(ZipEntryStream& stream, std::uint64_t cap, std::string_view table)
      : stream_(stream), cap_(cap), table_(table) {
    buffer_.resize(kReadPiece);
  }

  // The next line with its line end, or false at the end of the entry.
  BackupResult<bool> next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ < len_) {
        const char* start = buffer_.data() + pos_;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
        const std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : len_ - pos_;
        // Checked before appending, so the line never grows past the cap. The extra byte leaves
        // room for the line end: with a cap of 10, ten characters and a newline pass, and an
        // eleventh character before the newline fails.
        if (line.size() + take > cap_ + 1)
          return codec::fail(
              backup_error("corrupt row in " + table_ + ": a line is longer than " + std::to_string(cap_) + " bytes"));
        line.append(start, take);
        pos_ += take;
        if (nl) return true;
      }
      // Reached only once the buffer is used up, so refilling from the start loses nothing; a line
      // cut off at the buffer's end goes on in `line`.
      auto n = stream_.read(buffer_.data(), buffer_.size());
      if (!n) return codec::fail(n.take_error());
      pos_ = 0;
      len_ = *n;
      // A last line without a newline still counts as a line. The call after it starts with an
      // empty one and reports the end.
      if (len_ == 0) return !line.empty();
    }
  }

 private:
  ZipEntryStream& stream_;
  std::uint64_t cap_;
  std::string table_;
  std::string buffer_;
  std::size_t pos_ = 0, len_ = 0;
};

std::string_view without_line_end(std::string_view line) {
  // The newline has to go first, or the carriage return of a "\r\n" ending would not be the last
  // character.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

std::int64_t unix_millis_now() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A clock set before 1970 gives 0 instead of a negative timestamp.
  return ms < 0 ? 0 : ms;
}

// Null means the member is missing; a member that holds JSON null gives a valid pointer, so
// callers test for both. The pointer leads into the row and must not be used after that member is
// changed or removed.
const Json* member_of(const Json& row, std::string_view name) {
  auto it = row.find(name);
  return it == row.end() ? nullptr : &*it;
}

bool is_decimal_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> non_empty_string(const Json& element, std::string_view name) {
  const Json* v = member_of(element, name);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// Builds the upsert for one table. Columns id and name with the key id give "(id, name) VALUES
// (?1, ?2) ON CONFLICT(id) DO UPDATE SET name = excluded.name". Parameter i + 1 belongs to column
// i, the order in which prepare_row fills the parameters and write_row binds them.
std::string insert_statement(const BackupTableSpec& spec, std::string_view target) {
  std::string columns, values;
  for (std::size_t i = 0; i < spec.columns.size(); ++i) {
    if (i) {
      columns += ", ";
      values += ", ";
    }
    columns += spec.columns[i];
    values += "?" + std::to_string(i + 1);
  }
  const auto sets = update_set_columns(spec.columns, spec.key_column, kept_on_conflict(spec));
  // Stays when each column is the key or a kept one, since DO UPDATE SET with an empty list is not
  // valid SQL.
  std::string conflict = "DO NOTHING";
  if (!sets.empty()) {
    conflict = "DO UPDATE SET ";
    for (std::size_t i = 0; i < sets.size(); ++i) conflict += (i ? ", " : "") + sets[i];
  }
  return "INSERT INTO " + std::string(target) + " (" + columns + ") VALUES (" + values + ") ON CONFLICT(" +
         std::string(spec.key_column) + ") " + conflict;
}

class ArchiveImport {
 public:
  // The request, the progress emitter and the limits are held by reference and must outlive this
  // object.
  ArchiveImport(const ImportRequest& request, ProgressEmitter& progress, const ImportLimits& limits,
                std::stop_token stop)
      : request_(request), progress_(progress), limits_(limits), stop_(std::move(stop)) {}

  BackupResult<BackupImportResult> run() {
    auto tables = ZipReader::open(request_.src_path);
    if (!tables) return codec::fail(tables.take_error());
    tables_ = std::move(*tables);
    auto manifest = read_backup_manifest(*tables_);
    if (!manifest) return codec::fail(manifest.take_error());
    // An archive without a usable manifest is a normal result with `ok` false; only trouble while
    // reading it is an error.
    if (!*manifest) return invalid_format();
    manifest_ = std::move(**manifest);

    // The remap exists only for an archive of another account. Its presence also turns on the
    // self-conversation filter, the renamed drawer keys and the restore markers.
    if (manifest_.owner_user_id != request_.owner_user_id)
      remap_.emplace(manifest_.owner_user_id, request_.owner_user_id);
    categories_ = manifest_.from_other_app ? filter_foreign_categories(request_.categories) : request_.categories;
    const auto size = tables_->file_size();
    const auto ratio = limits_.budget_ratio;
    // Computes floor + ratio * size, held at the largest value where that would overflow. With the
    // default limits an archive of 10 MiB may expand to 256 + 32 * 10 = 576 MiB. A ratio of 0
    // skips the division and leaves just the floor.
    budget_left_ = ratio && size > (std::numeric_limits<std::uint64_t>::max() - limits_.budget_floor) / ratio
                       ? std::numeric_limits<std::uint64_t>::max()
                       : limits_.budget_floor + ratio * size;

    // Parsed before the database is opened, so a corrupt favorites entry fails the import before a
    // single row is written.
    std::optional<Json> favorites;
    if (has_category(categories_, kFavoritesCategory)) {
      if (auto entry = tables_->find(kFavoritesEntry)) {
        auto stream = open_entry(*tables_, *entry);
        if (!stream) return codec::fail(stream.take_error());
        auto text = read_capped_entry(**stream, entry->size, kSmallEntryCap);
        if (!text) return codec::fail(text.take_error());
        if (!*text) return invalid_format();
        auto parsed = parse_json(**text);
        if (!parsed.value) return codec::fail(backup_error("corrupt favorites entry: " + parsed.error));
        favorites = std::move(parsed.value);
      }
    }

    // A second reader on the same archive: media entries are streamed while a table entry of the
    // first reader is still half read.
    auto media = ZipReader::open(request_.src_path);
    if (!media) return codec::fail(media.take_error());
    media_ = std::move(*media);
    auto media_dir = resolve_profile_media_dir(request_.db_path);
    if (!media_dir) return codec::fail(media_dir.take_error());
    media_dir_ = std::move(*media_dir);

    auto db = Database::open(request_.db_path, Database::Mode::read_write_create);
    if (!db) return codec::fail(db.take_error());
    db_.emplace(std::move(*db));
    // Takes the write lock up front. From here on a transaction is open except while paused_ is
    // set.
    if (auto begun = db_->execute("BEGIN IMMEDIATE"); !begun) return codec::fail(begun.take_error());

    auto done = import_tables();
    if (done) done = restore_favorite_profiles(favorites);
    if (!done) {
      // The result is dropped because a failure during a pause finds no transaction to roll back,
      // and the caller needs the first error, not this one.
      static_cast<void>(db_->execute("ROLLBACK"));
      return codec::fail(done.take_error());
    }
    if (auto committed = db_->execute("COMMIT"); !committed) return codec::fail(committed.take_error());
    // The UI upgrades the file again on its next open, which fills what a restore leaves.
    if (auto reset = db_->execute("PRAGMA user_version = 0"); !reset) return codec::fail(reset.take_error());
    return BackupImportResult{true, rows_imported_, std::nullopt};
  }

 private:
  static BackupImportResult invalid_format() {
    return BackupImportResult{false, std::nullopt, std::string(kInvalidFormat)};
  }

  // Opens an entry the import reads, against what the archive may expand to in all: no
  // entry yields more than it states, so the sum of what was granted bounds the output.
  BackupResult<std::unique_ptr<ZipEntryStream>> open_entry(ZipReader& reader, const ZipEntryInfo& entry) {
    if (entry.symlink) return codec::fail(backup_error("archive entry " + entry.name + " is a symbolic link"));
    if (entry.size > budget_left_)
      return codec::fail(
          backup_error("archive entry " + entry.name + " expands beyond what an archive of this size may hold"));
    // Both readers draw on the same budget, and the charge is made on each opening: a media entry
    // that two rows refer to is paid for twice.
    budget_left_ -= entry.size;
    return reader.open_entry(entry);
  }

  BackupStatus import_tables() {
    const auto specs = select_table_specs(categories_);
    batch_start_ = std::chrono::steady_clock::now();
    batch_bytes_ = 0;
    std::string line;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const BackupTableSpec& spec = *specs[i];
      BackupProgress report{backup_table_label(spec), i, specs.size(), 0, std::nullopt};
      // Without a count in the manifest the total stays empty, so the progress shows only the rows
      // done.
      if (auto it = manifest_.row_counts.find(report.table); it != manifest_.row_counts.end())
        report.rows_total = it->second;
      progress_.emit(report);

      const auto target = restore_target(spec);
      auto exists = table_exists(*db_, target);
      if (!exists) return codec::fail(exists.take_error());
      // A table that this database lacks is passed over, and so is one without an entry in the
      // archive below. Neither fails the import, so such a table gets just the opening progress
      // report.
      if (!*exists) continue;
      auto entry = tables_->find(backup_entry_name(spec));
      if (!entry && spec.subset && spec.subset->falls_back_to_table_entry)
        entry = tables_->find(backup_table_entry_name(spec));
      if (!entry) continue;
      auto stream = open_entry(*tables_, *entry);
      if (!stream) return codec::fail(stream.take_error());

      // The statement text is built once for the table, as write_row looks up its prepared
      // statement by that text for each row.
      const TableWork work{spec, target, insert_statement(spec, target),
                           remap_.has_value() && target == "conversations"};
      LineReader lines(**stream, limits_.line_cap, std::string(spec.table));
      std::deque<PreparedRow> waiting;
      for (;;) {
        // Checked before each line. Cancelling takes the ordinary failure path, so the current
        // batch is rolled back and earlier ones stay.
        if (stop_.stop_requested()) return codec::fail(backup_error("backup import cancelled"));
        auto more = lines.next(line);
        if (!more) return codec::fail(more.take_error());
        if (!*more) break;
        auto prepared = prepare_row(work, line);
        if (!prepared) return codec::fail(prepared.take_error());
        if (!*prepared) continue;
        // `waiting` is empty whenever no pause is on, since write_waiting drains it fully. Writing
        // directly therefore can't overtake an older row.
        if (!paused_) {
          if (auto written = write_row(work, **prepared, report); !written) return written;
          continue;
        }
        // The pause between batches holds no transaction; rows read meanwhile (their media
        // already on disk) wait for the next one, so the pause costs no reading time.
        waiting.push_back(std::move(**prepared));
        // Reading goes on until the pause has run out, 4096 rows wait, or the media copied
        // meanwhile fill a batch. The last two bounds limit what piles up; write_waiting then
        // sleeps through the rest of the pause.
        if (std::chrono::steady_clock::now() < pause_end_ && waiting.size() < kMostWaitingRows &&
            batch_bytes_ < limits_.batch_bytes)
          continue;
        if (auto written = write_waiting(work, waiting, report); !written) return written;
      }
      // The rows still waiting belong to this table's statement, so they must be written before
      // the next table starts.
      if (auto written = write_waiting(work, waiting, report); !written) return written;
      progress_.emit(report);
    }
    // The last row may have ended a batch. The markers, the favorites and the COMMIT in run() all
    // need an open transaction, so one is begun even when no rows are left.
    if (paused_)
      if (auto resumed = end_pause(); !resumed) return resumed;
    return add_restore_markers();
  }

  // A row ready to be written: its parameters, and the conversation to look up first.
  struct PreparedRow {
    // One value for each column of the spec, in its order.
    std::vector<SqlValue> params;
    std::optional<std::string> probe_conversation;
    std::uint64_t line_bytes = 0;
  };

  struct TableWork {
    const BackupTableSpec& spec;
    std::string_view target;
    std::string insert;
    bool marks_new_conversations;
  };

  // Everything of a line up to the database: parsing, the filters, the id rewrite and the
  // media files, which are restored here. None for a line that is skipped.
  BackupResult<std::optional<PreparedRow>> prepare_row(const TableWork& work, const std::string& raw) {
    const std::optional<PreparedRow> skipped;
    const auto& spec = work.spec;
    const std::string table(spec.table);
    if (codec::text::utf8_error(raw)) return codec::fail(backup_error("stream did not contain valid UTF-8"));
    const auto text = without_line_end(raw);
    if (is_blank(text)) return skipped;
    auto parsed = parse_json(text);
    if (!parsed.value) return codec::fail(backup_error("corrupt row in " + table + ": " + parsed.error));
    Json& row = *parsed.value;
    if (!row.is_object()) return skipped;
    // Without a key the upsert has nothing to match on, so the row is dropped quietly, as are
    // blank lines and values that are not objects. Text that is not valid JSON fails the import
    // instead.
    if (const Json* key = member_of(row, spec.key_column); !key || key->is_null()) return skipped;

    // These filters come before the media step, so a row they reject leaves no file behind.
    if (manifest_.from_other_app) {
      if (spec.table == "sexual_health_encounters") return skipped;
      if (spec.table == "settings") {
        const Json* key = member_of(row, "key");
        if (!key || !key->is_string() || !is_foreign_settings_key(key->get_ref<const std::string&>())) return skipped;
      }
    }

    if (remap_) {
      // Must come before the pair check below, which looks for the importing user's id on both
      // sides. With archive owner 5 and importing user 9, a conversation of 5 and 9 only shows up
      // as 9 and 9 after the rewrite.
      remap_row_ids(*remap_, row, spec);
      if (spec.table == "conversations")
        if (auto it = row.find("archived_reason"); it != row.end() && *it == "ws_delete") *it = "not_found";
      if (auto it = row.find("conversation_id"); it != row.end() && it->is_string()) {
        auto pair = parse_pair_id(it->get_ref<const std::string&>());
        // A conversation between the archive's owner and the importing user becomes one
        // with oneself: its own rows go, and other rows lose the reference.
        if (pair && pair->first == request_.owner_user_id && pair->second == request_.owner_user_id) {
          if (spec.table == "conversations" || spec.table == "messages" || spec.table == "media_files" ||
              spec.table == "conversation_meta")
            return skipped;
          *it = nullptr;
        }
      }
      if (spec.table == "media_files")
        if (auto it = row.find("media_key"); it != row.end() && it->is_string()) {
          const auto& key = it->get_ref<const std::string&>();
          constexpr std::string_view drawer = "drawer:";
          // "drawer:42" becomes "restored-drawer:42", so it no longer equals a "drawer:42" key the
          // database may already hold. A key that already has the new prefix doesn't start with
          // "drawer:" and is left as it is.
          if (key.starts_with(drawer)) *it = "restored-drawer:" + key.substr(drawer.size());
        }
    }

    for (const auto& fc : spec.file_columns) {
      const Json* value = member_of(row, fc.column);
      // The older column name is tried only when the current one is missing or null. Either way
      // the value must be an object with a string "$mediaRef".
      if (!value || value->is_null()) value = member_of(row, fc.legacy_base64_column);
      const Json* ref = value && value->is_object() ? member_of(*value, "$mediaRef") : nullptr;
      if (ref && ref->is_string()) {
        auto restored = restore_media(table, ref->get<std::string>());
        if (!restored) return codec::fail(restored.take_error());
        // The row gets the fresh file name, not the archive's entry name.
        row[std::string(fc.column)] = std::move(*restored);
      } else {
        // Anything but a media reference is replaced by null, a plain string included, so an
        // archive can't put a file name of its own into the column. Rows that make no sense
        // without their file are skipped.
        row[std::string(fc.column)] = nullptr;
        if (fc.row_needs_file) return skipped;
      }
    }

    PreparedRow out;
    out.line_bytes = text.size();
    out.params.reserve(spec.columns.size());
    // Going by the spec's columns drops members the table doesn't know and gives NULL for those
    // the row lacks.
    for (const auto& column : spec.columns) {
      auto value = json_to_sql_value(member_of(row, column));
      if (!value) return codec::fail(value.take_error());
      out.params.push_back(std::move(*value));
    }
    // Taken after the id rewrite, so the lookup uses the id under which the row will be stored.
    if (work.marks_new_conversations)
      if (auto it = row.find("conversation_id"); it != row.end() && it->is_string())
        out.probe_conversation = it->get<std::string>();
    return std::optional<PreparedRow>(std::move(out));
  }

  // Needs an open transaction. The lookup has to come before the insert, which would make each
  // conversation look as if it had been there already. A conversation that occurs twice in the
  // archive is noted once, because the second lookup finds the first row.
  BackupStatus write_row(const TableWork& work, const PreparedRow& row, BackupProgress& report) {
    // The conversations the database did not have before this row, for the markers.
    if (row.probe_conversation) {
      auto probe = db_->cached("SELECT 1 FROM conversations WHERE conversation_id = ?1");
      if (!probe) return codec::fail(probe.take_error());
      if (auto b = (*probe)->bind_text(1, *row.probe_conversation); !b) return b;
      // The cached statement is reset before the result is looked at, so it is ready for its next
      // use on the error path too.
      auto found = (*probe)->step();
      (*probe)->reset();
      if (!found) return codec::fail(found.take_error());
      if (!*found) restored_conversations_.push_back(*row.probe_conversation);
    }
    auto insert = db_->cached(work.insert);
    if (!insert) return codec::fail(insert.take_error());
    for (std::size_t c = 0; c < row.params.size(); ++c)
      if (auto bound = (*insert)->bind(static_cast<int>(c + 1), row.params[c]); !bound) return bound;
    if (auto ran = (*insert)->run(); !ran) return ran;
    // Counts rows sent to the database, including those where the conflict clause changes nothing.
    ++rows_imported_;
    ++report.rows_done;
    progress_.emit_throttled(report);
    return end_of_row(row.line_bytes);
  }

  BackupStatus write_waiting(const TableWork& work, std::deque<PreparedRow>& waiting, BackupProgress& report) {
    for (; !waiting.empty(); waiting.pop_front()) {
      // Asked for each row, not once: write_row may end a batch in the middle of the queue, and
      // the next row then has to wait out a new pause.
      if (paused_)
        if (auto resumed = end_pause(); !resumed) return resumed;
      if (auto written = write_row(work, waiting.front(), report); !written) return written;
    }
    return codec::Done{};
  }

  // Commits once the batch is old or large enough; the next batch begins after the pause.
  BackupStatus end_of_row(std::uint64_t line_bytes) {
    const auto now = std::chrono::steady_clock::now();
    // A batch ends with the row that passes a limit, not before it. With the default byte limit of
    // 33,554,431, a row that brought exactly 32 MiB of media (33,554,432 bytes) commits at once.
    // Bytes that fit are added for the next check.
    if (now - batch_start_ < limits_.batch_time && batch_bytes_ + line_bytes <= limits_.batch_bytes) {
      batch_bytes_ += line_bytes;
      return codec::Done{};
    }
    if (auto c = db_->execute("COMMIT"); !c) return c;
    // Set only after the commit succeeded; if it failed, run() rolls back.
    paused_ = true;
    pause_end_ = std::chrono::steady_clock::now() + limits_.pause;
    // Cleared here and not in end_pause, because media copied during the pause already count
    // towards the next batch.
    batch_bytes_ = 0;
    return codec::Done{};
  }

  // Waits out the rest of the pause, in which other connections may write, and begins
  // the next batch.
  BackupStatus end_pause() {
    std::this_thread::sleep_until(pause_end_);
    if (auto b = db_->execute("BEGIN IMMEDIATE"); !b) return b;
    paused_ = false;
    // Taken after BEGIN, so time spent waiting for the lock doesn't shorten the batch.
    batch_start_ = std::chrono::steady_clock::now();
    return codec::Done{};
  }

  // Streams one media entry into a new file of the media folder under a fresh name.
  BackupResult<std::string> restore_media(const std::string& table, const std::string& ref) {
    if (!is_media_entry_name(ref))
      return codec::fail(backup_error("corrupt row in " + table + ": " + ref + " is not a media entry"));
    auto entry = media_->find(ref);
    if (!entry) return codec::fail(backup_error("archive entry " + ref + " not found"));
    auto stream = open_entry(*media_, *entry);
    if (!stream) return codec::fail(stream.take_error());

    if (const int err = platform::create_private_dirs(media_dir_)) return codec::fail(backup_error(os_error_text(err)));
    std::error_code ec;
    std::string name = new_media_file_name();
    const fs::path final_path = media_dir_ / name;
    const fs::path part = media_dir_ / (name + ".part");
    auto file = create_new_file(part);
    if (!file) return codec::fail(file.take_error());
    auto written = copy_entry(**stream, *file);
    // Closed before the rename, so a write error that only shows on closing still stops the file
    // from getting its final name.
    if (written) written = file->close();
    if (written) {
      fs::rename(part, final_path, ec);
      if (ec) written = codec::fail(backup_error(os_error_text(ec.value())));
    }
    if (!written) {
      // Does nothing if close() already gave up the descriptor; after a failed copy it closes the
      // file before the removal. The error reported is the one in `written`, whatever the removal
      // gives.
      file->reset();
      fs::remove(part, ec);
      return codec::fail(written.take_error());
    }
    return name;
  }

  BackupStatus copy_entry(ZipEntryStream& stream, UniqueFd& file) {
    // The buffer is a member, so its memory is reused from one media file to the next.
    piece_.resize(kReadPiece);
    for (;;) {
      auto n = stream.read(piece_.data(), piece_.size());
      if (!n) return codec::fail(n.take_error());
      if (*n == 0) return codec::Done{};
      // Media count when they are read, table lines only when their row is written.
      batch_bytes_ += *n;
      if (auto w = write_all(file.get(), std::string_view(piece_.data(), *n)); !w) return w;
    }
  }

  // Adds one local message to each conversation that this import brought in, which can only happen
  // with another account's archive. It runs after all tables because the statement inserts nothing
  // for a conversation without messages.
  BackupStatus add_restore_markers() {
    if (restored_conversations_.empty()) return codec::Done{};
    auto exists = table_exists(*db_, "messages");
    if (!exists) return codec::fail(exists.take_error());
    if (!*exists) return codec::Done{};
    // One time for all markers. It is also the end of the message id: conversation "c" at 1000
    // gets "local-system:SystemRestored:c:1000".
    const std::int64_t now = unix_millis_now();
    for (const auto& conversation : restored_conversations_) {
      auto insert = db_->cached(
          "INSERT OR IGNORE INTO messages (message_id, conversation_id, sender_id, timestamp, type, chat1_type, "
          "body_json, unsent, local_history, reply_to_message_id, reply_preview_json, reactions_json, created_at, "
          "updated_at)\n"
          "SELECT ?1, ?2, 0, ?3, ?4, NULL, NULL, 0, 0, NULL, NULL, '[]', ?3, ?3\n"
          "WHERE EXISTS (SELECT 1 FROM messages WHERE conversation_id = ?2)");
      if (!insert) return codec::fail(insert.take_error());
      Statement& stmt = **insert;
      const std::string id =
          "local-system:" + std::string(kRestoredMarker) + ":" + conversation + ":" + std::to_string(now);
      if (auto b = stmt.bind_text(1, id); !b) return b;
      if (auto b = stmt.bind_text(2, conversation); !b) return b;
      if (auto b = stmt.bind_int(3, now); !b) return b;
      if (auto b = stmt.bind_text(4, kRestoredMarker); !b) return b;
      if (auto r = stmt.run(); !r) return r;
    }
    return codec::Done{};
  }

  BackupStatus restore_favorite_profiles(const std::optional<Json>& favorites) {
    // No entry, an unselected category and a value that is not an array all mean nothing to
    // restore.
    if (!favorites || !favorites->is_array()) return codec::Done{};
    if (auto made = db_->execute(
            "CREATE TABLE IF NOT EXISTS restored_favorite_profiles (profile_id TEXT PRIMARY KEY, notes TEXT, "
            "phone_number TEXT)");
        !made)
      return made;
    const std::string own = std::to_string(request_.owner_user_id);
    for (const auto& element : *favorites) {
      if (!element.is_object()) continue;
      const Json* id_value = member_of(element, "profileId");
      std::string id;
      if (id_value && id_value->is_string()) id = id_value->get<std::string>();
      else if (id_value && id_value->is_number()) id = compact_json(*id_value);
      else continue;
      // The importing user can't be a favorite of their own.
      if (!is_decimal_digits(id) || id == own) continue;
      auto upsert = db_->cached(
          "INSERT INTO restored_favorite_profiles (profile_id, notes, phone_number) VALUES (?1, ?2, ?3)\n"
          "ON CONFLICT(profile_id) DO UPDATE SET notes = excluded.notes, phone_number = excluded.phone_number");
      if (!upsert) return codec::fail(upsert.take_error());
      Statement& stmt = **upsert;
      if (auto b = stmt.bind_text(1, id); !b) return b;
      // A missing, empty or non-string note is stored as NULL, and so is such a phone number. On a
      // conflict this replaces an older value, and of two elements with the same id the later one
      // wins.
      auto notes = non_empty_string(element, "notes");
      if (auto b = notes ? stmt.bind_text(2, *notes) : stmt.bind_null(2); !b) return b;
      auto phone = non_empty_string(element, "phoneNumber");
      if (auto b = phone ? stmt.bind_text(3, *phone) : stmt.bind_null(3); !b) return b;
      if (auto r = stmt.run(); !r) return r;
      // Adds the changes the database reports, unlike write_row, which counts each row as one.
      rows_imported_ += static_cast<std::uint64_t>(db_->changes());
    }
    return codec::Done{};
  }

  const ImportRequest& request_;
  ProgressEmitter& progress_;
  const ImportLimits& limits_;
  std::stop_token stop_;
  std::unique_ptr<ZipReader> tables_, media_;
  BackupManifest manifest_;
  std::optional<OwnerRemap> remap_;
  std::vector<std::string> categories_;
  fs::path media_dir_;
  std::optional<Database> db_;
  std::uint64_t budget_left_ = 0;
  std::uint64_t rows_imported_ = 0;
  // Filled by write_row across batches, read once by add_restore_markers.
  std::vector<std::string> restored_conversations_;
  std::chrono::steady_clock::time_point batch_start_;
  std::uint64_t batch_bytes_ = 0;  // lines and media read since the last commit
  bool paused_ = false;            // committed, the next batch not yet begun
  std::chrono::steady_clock::time_point pause_end_;
  std::string piece_;
};

}  // namespace

nlohmann::ordered_json to_json(const BackupImportResult& result) {
  nlohmann::ordered_json out = {{"ok", result.ok}};
  if (result.rows_imported) out["rowsImported"] = *result.rows_imported;
  if (result.error) out["error"] = *result.error;
  return out;
}

// Columns id, a and b with the key id and b kept give just "a = excluded.a". An empty result is
// possible, and insert_statement turns it into DO NOTHING.
std::vector<std::string> update_set_columns(std::span<const std::string_view> columns, std::string_view key,
                                            std::span<const std::string_view> kept) {
  std::vector<std::string> out;
  for (const auto& c : columns) {
    if (c == key || std::find(kept.begin(), kept.end(), c) != kept.end()) continue;
    out.push_back(std::string(c) + " = excluded." + std::string(c));
  }
  return out;
}

BackupResult<SqlValue> json_to_sql_value(const Json* member) {
  SqlValue out;
  if (!member) return out;
  switch (member->type()) {
    case Json::value_t::boolean:
      out.kind = SqlValue::Kind::integer;
      out.i = member->get<bool>() ? 1 : 0;
      return out;
    case Json::value_t::number_integer:
      out.kind = SqlValue::Kind::integer;
      out.i = member->get<std::int64_t>();
      return out;
    // nlohmann parses integers without a minus sign as unsigned, so ordinary positive numbers take
    // this branch. SQLite integers are signed 64-bit: 9223372036854775807 is still stored as an
    // integer, while 9223372036854775808 becomes a real and may lose precision in general.
    case Json::value_t::number_unsigned: {
      const auto u = member->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out.kind = SqlValue::Kind::integer;
        out.i = static_cast<std::int64_t>(u);
      } else {
        out.kind = SqlValue::Kind::real;
        out.r = static_cast<double>(u);
      }
      return out;
    }
    case Json::value_t::number_float:
      out.kind = SqlValue::Kind::real;
      out.r = member->get<double>();
      return out;
    case Json::value_t::string:
      out.kind = SqlValue::Kind::text;
      out.t = member->get<std::string>();
      return out;
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary: return codec::fail(backup_error("unsupported nested value in row"));
    // JSON null ends up here and leaves the default value, the same as a missing member.
    default: return out;
  }
}

BackupResult<BackupImportResult> run_backup_import(const ImportRequest& request, ProgressEmitter& progress,
                                                   const ImportLimits& limits, std::stop_token stop) {
  // Everything the import parsed and buffered is freed once it ends, but glibc keeps the
  // freed pages of the worker thread's arena for later use: a large archive left hundreds
  // of MiB resident for the rest of the session. They go back to the system here, after
  // the import's own objects (declared below) are gone, whichever way it ended.
  struct ReturnFreedMemory {
    ~ReturnFreedMemory() { ::malloc_trim(0); }
  } trim;
  // Running out of memory while parsing or buffering is turned into an ordinary backup error, so
  // the caller handles it like other failures.
  try {
    ArchiveImport run(request, progress, limits, std::move(stop));
    return run.run();
  } catch (const std::bad_alloc&) {
    return codec::fail(backup_error("out of memory"));
  }
}

}  // namespace qarvo::app::backup

/*
 * Builds the data a backup test starts from and reads back what the backup code leaves behind.
 * fill_profile writes media files and then the rows that name them through hex_name, so the
 * database and the folder passed to it belong together. Recorder supplies a sink and a clock that
 * a test can hand over, while read_archive, lines_of and a second ProfileDb turn results into
 * values to compare. raw_zip goes the other way and turns RawEntry values into archive bytes,
 * compressing with deflate_raw. A failing SQL statement or an archive that does not open is
 * recorded as a non-fatal GoogleTest failure, and the helper still returns.
 */
#pragma once
// What the backup suites share: a temporary folder, a profile database with the UI's
// schema, a recording progress sink, an archive read back entry by entry (libzip, as a
// third party sees it), and hand-built ZIP files for archives our writer never makes.

#include "codec/json_document.hpp"
#include "src/features/backup/progress.hpp"
#include "tests/backup/profile_schema.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qarvo::backup_testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A file that cannot be opened gives an empty string and no failure, so a caller that must tell a
// missing file from an empty one has to check for it first.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content. The parent folder has to exist already, which is why fill_profile
// creates media_dir before it calls this.
inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The folder lives exactly as long as the object, so an owner declares it before whatever uses the
// folder: BackupApp holds dir_ ahead of app_, and the app is therefore gone before its files are
// removed.
class TempDir {
 public:
  explicit TempDir(std::string_view name) {
    // The process id keeps apart test programs running at once, and the counter keeps apart
    // folders of one name within a program: in process 812 the first two objects named "x" get
    // qarvo-x-812-0 and qarvo-x-812-1.
    static std::atomic<int> serial{0};
    path_ = fs::temp_directory_path() /
            ("qarvo-" + std::string(name) + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    // Process ids come round again, so a folder left by a run that ended without its destructors
    // is cleared first.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A connection of the test's own to a profile database.
class ProfileDb {
 public:
  // Opening creates the file when there is none. Pass false for with_schema to see a database as
  // other code left it; otherwise the schema statements run on it first.
  explicit ProfileDb(const fs::path& path, bool with_schema = true) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    // Waits up to 10 seconds for a lock held by another connection, where SQLite would otherwise
    // answer SQLITE_BUSY at once.
    sqlite3_busy_timeout(db_, 10'000);
    if (with_schema) exec(ui_profile_schema_sql());
  }
  ~ProfileDb() { sqlite3_close(db_); }
  // The destructor closes db_, so a copy would close the same handle a second time.
  ProfileDb(const ProfileDb&) = delete;

  // Runs the statements of the text in turn and stops at the first that fails. The ones before it
  // keep their effect unless the text opened a transaction.
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << (err ? err : "?") << "\n" << sql;
      sqlite3_free(err);
    }
  }
  // Every row as an array of its values (text, integer, real or null).
  Json query(const std::string& sql) const {
    Json rows = Json::array();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << "\n" << sql;
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Json row = Json::array();
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER: row.push_back(sqlite3_column_int64(stmt, i)); break;
          case SQLITE_FLOAT: row.push_back(sqlite3_column_double(stmt, i)); break;
          case SQLITE_NULL: row.push_back(nullptr); break;
          // Text and blobs both land here. Taking the length from SQLite keeps NUL characters
          // inside a value.
          default:
            row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  // The first column of the first row. No row at all gives JSON null, the same as a row holding
  // NULL.
  Json scalar(const std::string& sql) const {
    auto rows = query(sql);
    return rows.empty() ? Json() : rows[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

// The payload serves comparisons by value, where key order does not count; the text keeps the
// members in the order they were reported.
struct Event {
  std::string name;
  Json payload;
  std::string text;
};

// Collects reports; the clock is the test's to move.
class Recorder {
 public:
  app::backup::ProgressSink sink() {
    // The function holds a pointer to this Recorder, which must therefore outlive whatever keeps
    // the sink. The same goes for the clock.
    return [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), Json::parse(payload.dump()), payload.dump()});
    };
  }
  app::backup::MonotonicClock clock() {
    // Read anew at each call, so a test moves time by storing to now_ms: going from 1'000'000 to
    // 1'000'250 is a step of 250 ms without any sleep.
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); };
  }
  // Returns a copy made under the lock, so a test can walk through it while further reports
  // arrive.
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::atomic<std::int64_t> now_ms{1'000'000};

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// The method is ZIP's own number, 0 for stored and 8 for deflated. The size is the one the archive
// states, and data is given that length.
struct ArchiveEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint64_t size = 0;
  std::string data;
};

// The archive's entries in central-directory order, with their contents.
inline std::vector<ArchiveEntry> read_archive(const fs::path& path) {
  std::vector<ArchiveEntry> out;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!z) {
    ADD_FAILURE() << "libzip cannot open " << path << ": " << error;
    return out;
  }
  const auto n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    ArchiveEntry e{st.name, st.comp_method, st.size, {}};
    e.data.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    // An empty entry has no bytes to fetch; for the others the read must deliver the full stated
    // size.
    if (st.size) {
      EXPECT_EQ(zip_fread(f, e.data.data(), st.size), static_cast<zip_int64_t>(st.size));
    }
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  // Closes the archive without writing anything back to it.
  zip_discard(z);
  return out;
}

inline std::vector<std::string> entry_names(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// The pointer leads into the vector passed in and is good only while that vector lives unchanged.
// With duplicate names the first wins, and an unknown name gives null.
inline const ArchiveEntry* find_entry(const std::vector<ArchiveEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// The JSON lines of a table entry.
inline std::vector<Json> lines_of(const ArchiveEntry& entry) {
  // A newline at the very end adds no row, but an empty line in the middle makes the parse throw.
  std::vector<Json> rows;
  std::istringstream in(entry.data);
  for (std::string line; std::getline(in, line);) rows.push_back(Json::parse(line));
  return rows;
}

// Raw deflate (no zlib header), as ZIP entries hold it.
inline std::string deflate_raw(std::string_view data) {
  z_stream z{};
  // Negative window bits are how zlib is told to leave out its header and checksum.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // The output has room for the worst case, so the single Z_FINISH call below can complete; the
  // string is then cut to the bytes really produced.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP file written byte by byte, for archives that say what they please: any stated
// size, Unix link attributes, names our writer never gives.
struct RawEntry {
  std::string name;
  std::string content;  // what the entry really holds once inflated
  bool deflated = true;
  // raw_zip writes this into the local header as well, so the two agree unless zip64_stated is
  // set.
  std::optional<std::uint32_t> stated_size;  // the central directory's uncompressed size
  // The file type sits in the high bits: 0100644 is a regular file, 0120777 would be a symbolic
  // link.
  std::uint32_t unix_mode = 0100644;
  // A ZIP64 size in the central directory instead (its 32-bit fields then say 0xFFFFFFFF).
  std::optional<std::uint64_t> zip64_stated;
};

// Local headers and data are appended to one string and the directory records to another, because
// the directory must follow the last entry. Nothing is checked, so duplicate names pass, and an
// empty list gives just the 22-byte end record.
inline std::string raw_zip(const std::vector<RawEntry>& entries) {
  // ZIP numbers are little-endian: the signature 0x04034b50 comes out as the bytes 50 4b 03 04.
  auto u16 = [](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  auto u64 = [&](std::string& s, std::uint64_t v) {
    u32(s, static_cast<std::uint32_t>(v));
    u32(s, static_cast<std::uint32_t>(v >> 32));
  };
  std::string file, central;
  for (const auto& e : entries) {
    const std::string data = e.deflated ? deflate_raw(e.content) : e.content;
    // Taken over the uncompressed content, as ZIP requires, so it stays right even when the stated
    // size does not.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
    const std::uint32_t size = e.stated_size.value_or(static_cast<std::uint32_t>(e.content.size()));
    // Where this entry's local header begins. A stored entry "readme" holding "x" takes 30 + 6 + 1
    // = 37 bytes, so the one after it would have offset 37.
    const auto offset = static_cast<std::uint32_t>(file.size());
    const std::uint16_t method = e.deflated ? 8 : 0;
    u32(file, 0x04034b50);
    u16(file, 20);
    u16(file, 0);
    u16(file, method);
    u16(file, 0);
    // 1 January 1980 in DOS form, day 1 plus month 1 shifted by 5 bits; a zero date would have no
    // valid day or month.
    u16(file, 0x21);
    u32(file, crc);
    u32(file, static_cast<std::uint32_t>(data.size()));
    u32(file, size);
    u16(file, static_cast<std::uint32_t>(e.name.size()));
    u16(file, 0);
    file += e.name;
    file += data;
    u32(central, 0x02014b50);
    u16(central, (3 << 8) | 20);  // made on Unix, so the mode below counts
    u16(central, 20);
    u16(central, 0);
    u16(central, method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, e.zip64_stated ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data.size()));
    u32(central, e.zip64_stated ? 0xFFFFFFFFu : size);
    u16(central, static_cast<std::uint32_t>(e.name.size()));
    // Length of the extra field appended after the name: two 2-byte numbers and two 8-byte sizes,
    // 20 bytes in all.
    u16(central, e.zip64_stated ? 20 : 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    // Unix keeps its mode in the upper half of the external attributes, so 0100644 (0x81A4)
    // becomes 0x81A40000.
    u32(central, e.unix_mode << 16);
    u32(central, offset);
    central += e.name;
    if (e.zip64_stated) {
      u16(central, 0x0001);
      u16(central, 16);
      // The uncompressed size comes first and may be untrue; the compressed size after it is the
      // real one.
      u64(central, *e.zip64_stated);
      u64(central, data.size());
    }
  }
  const auto cd_offset = static_cast<std::uint32_t>(file.size());
  file += central;
  u32(file, 0x06054b50);
  u16(file, 0);
  u16(file, 0);
  u16(file, static_cast<std::uint32_t>(entries.size()));
  u16(file, static_cast<std::uint32_t>(entries.size()));
  u32(file, static_cast<std::uint32_t>(central.size()));
  u32(file, cd_offset);
  u16(file, 0);
  return file;
}

// An empty app leaves the member out altogether, which differs from writing an empty string. The
// export time is fixed, so equal arguments give equal text.
inline std::string manifest_text(std::int64_t owner, const Json& categories, std::string_view app = "qarvo") {
  Json m = {{"categories", categories}, {"exportedAt", 1700000000000}, {"ownerUserId", owner}, {"version", 2}};
  if (!app.empty()) m["app"] = app;
  return m.dump();
}

// Pads to 32 lowercase hex digits, with the 33rd byte for the terminator: 7 gives 31 zeros and a
// 7, and 99 ends in 63.
inline std::string hex_name(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// A profile of owner 5 with rows in every catalogue table and the media files they
// name: ids of the owner inside numbers, texts, pairs and JSON; two albums sharing one
// cover; an avatar whose file is gone; a media row whose file is no media name.
inline constexpr std::int64_t kOwner = 5;

// The number at the front makes each file's content differ, so a mixed-up copy shows. Files other
// than number 1 are 1000 bytes long.
inline std::string media_bytes(int n) {
  std::string bytes = "media " + std::to_string(n) + ":";
  // Big enough that copies go in several pieces.
  while (bytes.size() < static_cast<std::size_t>(n == 1 ? 3'000'000 : 1000))
    bytes += static_cast<char>('a' + bytes.size() % 23);
  return bytes;
}

// Needs a database that already has the UI's tables. Files 1 and 2 belong to media_files, 3 to
// both album covers, 4 to album_media, 5 to an avatar, 6 to own_album_media and 7 to
// own_profile_photos. Number 99 is named by the second avatar but never written. Tests count on
// these rows, so a changed row changes their expected numbers.
inline void fill_profile(ProfileDb& db, const fs::path& media_dir) {
  fs::create_directories(media_dir);
  for (int n : {1, 2, 3, 4, 5, 6, 7}) write_text(media_dir / hex_name(n), media_bytes(n));
  db.exec(R"SQL(
INSERT INTO conversations (conversation_id, other_profile_id, name, participants_json, last_activity_timestamp,
  unread_count, pinned, muted, favorite, preview_json, archived, archived_reason, archived_at, hidden,
  last_seen_in_inbox_at, created_at, updated_at, block_state) VALUES
  ('5:9', '9', 'Nine', '[{"profileId":5},{"profileId":9}]', 1000, 2, 1, 0, 1, '{"from":5,"text":"hi"}', 0, NULL, NULL,
   0, 900, 1, 2, 'blocked_by_me'),
  ('5:11', '11', 'Eleven', '[ {"profileId": 11} ]', 1001, 0, 0, 0, 0, NULL, 1, 'ws_delete', 77, 0, NULL, 1, 2, NULL),
  ('group:42', NULL, 'Group', '[]', 1002, 0, 0, 1, 1, NULL, 0, NULL, NULL, 0, NULL, 1, 2, NULL);
INSERT INTO conversation_meta VALUES ('5:9', 100), ('5:11', 101);
INSERT INTO messages (message_id, conversation_id, sender_id, timestamp, type, chat1_type, body_json, unsent,
  local_history, reply_to_message_id, reply_preview_json, reactions_json, created_at, updated_at, edited_at) VALUES
  ('m1', '5:9', 5, 1000, 'Text', NULL, '{"text":"hi 5","to":5}', 0, 0, NULL, NULL, '[{"profileId":9,"type":"like"}]', 1, 2, 3),
  ('m2', '5:11', 11, 1001, 'Image', NULL, '{"imageHash":"abc"}', 0, 0, 'm1', '{"senderId":5}', '[]', 1, 2, NULL),
  ('local-system:Typing:5:9:123', '5:9', 0, 1002, 'Typing', NULL, NULL, 0, 1, NULL, NULL, '[]', 1, 2, NULL);
INSERT INTO media_files VALUES
  ('image:abc', '5:9', 'm1', 'image', 'image/jpeg', ')SQL" +
          hex_name(1) + R"SQL(', 'h1', 0, 3000000, 'ok', 5, 5),
  ('drawer:77', NULL, NULL, 'image', 'image/png', ')SQL" +
          hex_name(2) + R"SQL(', NULL, 0, 1000, 'ok', 6, NULL),
  ('video:msg:m2', '5:11', 'm2', 'video', 'video/mp4', 'Not-A-Media-Name', NULL, 1, NULL, 'ok', 7, 11),
  ('audio:msg:m3', '5:9', 'm3', 'audio', NULL, NULL, NULL, 0, NULL, 'failed', 8, 5);
INSERT INTO albums VALUES
  ('a1', '9', 'Trip', '5:9', 'm1', 1, 2, 'image/jpeg', ')SQL" +
          hex_name(3) + R"SQL(', 'https://x/1'),
  ('a2', '11', 'Beach', NULL, NULL, 1, 2, 'image/jpeg', ')SQL" +
          hex_name(3) + R"SQL(', NULL);
INSERT INTO album_media VALUES ('c1', 'a1', 'image', ')SQL" +
          hex_name(4) + R"SQL(', 'image/jpeg', NULL, 1, 5, 0);
INSERT INTO avatars VALUES ('h1', ')SQL" +
          hex_name(5) + R"SQL(', 'image/jpeg', 5),
  ('h2', ')SQL" +
          hex_name(99) + R"SQL(', 'image/jpeg', 6);
INSERT INTO drawer_collections VALUES ('d1', 'Favs', '[77]', 1, 2);
INSERT INTO settings VALUES ('privacy', '{"hideDistance":true}'), ('theme', '"dark"'), ('recentGifs', '[5]');
INSERT INTO saved_phrases VALUES ('zzz', 1), ('aaa', 2), ('mmm', 1);
INSERT INTO saved_locations VALUES ('l1', 'Home', 'u33db', 52.5, 13.0, 1);
INSERT INTO sexual_health_prep_doses VALUES ('p1', 10, 'daily', 'single', NULL, 1);
INSERT INTO sexual_health_encounters VALUES ('e1', 11, '9', 'Nine', '["safe"]', NULL, '5:9', 1);
INSERT INTO sexual_health_appointments VALUES ('ap1', 'Clinic', 12, 'test', NULL, NULL, NULL, 1);
INSERT INTO sexual_health_sti_tests VALUES ('t1', 13, 'hiv', 'negative', NULL, 1);
INSERT INTO own_profile_details VALUES ('profile', '{"displayName":"Five"}');
INSERT INTO own_profile_photos VALUES ('ph1', 0, 'image/jpeg', ')SQL" +
          hex_name(7) + R"SQL(');
INSERT INTO own_blocked_profiles VALUES ('13');
INSERT INTO own_albums VALUES ('oa1', 0, 'Mine');
INSERT INTO own_album_media VALUES ('oc1', 'oa1', 0, 'image', ')SQL" +
          hex_name(6) + R"SQL(');
INSERT INTO profile_snapshots VALUES ('5', '{"id":5,"name":"Five"}', 1);
)SQL");
}

inline const std::vector<std::string> kAllCategories = {
    "chat_messages", "media_albums",    "drawer_media",   "settings",         "saved_phrases", "saved_locations",
    "sexual_health", "profile_details", "profile_photos", "blocked_profiles", "own_albums",    "favorites"};

}  // namespace qarvo::backup_testing

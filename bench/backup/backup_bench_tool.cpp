// The driver that backup_bench.sh times against sqlite3, gzip, zip and unzip:
//   make <folder> <schema.sql> <messages> <media MiB>   a profile database and its media
//   export <database> <archive>                         every category into an archive
//   import <database> <archive> <owner>                 every category out of it
//   resident <database> <archive> <owner>               the same on a worker thread that stays,
//                                                       as the app's do; prints the resident
//                                                       MiB before, and once it has ended
//   idle                                                 nothing, for the baseline RSS
// Each timed command prints its wall time in seconds.

#include "src/features/backup/export.hpp"
#include "src/features/backup/import.hpp"

#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace qarvo::app::backup;

namespace {

// Export, import and the resident run share this list, so they all work on the same set of
// categories.
const std::vector<std::string> kCategories = {"chat_messages",  "media_albums",     "drawer_media",  "settings",
                                              "saved_phrases",  "saved_locations",  "sexual_health", "profile_details",
                                              "profile_photos", "blocked_profiles", "own_albums",    "favorites"};

// Serves both prepare or exec calls, which end in OK, and steps, which end in ROW or DONE. Any
// other code ends the process with status 1, so callers need no error path.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::cerr << "sqlite: " << sqlite3_errmsg(db) << "\n";
    std::exit(1);
  }
}

// Pads to 32 hex digits, with one byte more for the terminator: 1 becomes 31 zeros and a 1.
std::string hex_name(std::uint64_t n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032llx", static_cast<unsigned long long>(n));
  return buf;
}

// Fills a database for profile 5, the same owner that the export command passes. The contents
// depend only on the arguments and the schema, so repeated runs measure the same data.
int make(const fs::path& folder, const fs::path& schema, int messages, int media_mib) {
  fs::create_directories(folder / "media-5");
  sqlite3* db = nullptr;
  check(sqlite3_open((folder / "chat-5.sqlite3").c_str(), &db), db);
  std::stringstream sql;
  sql << std::ifstream(schema).rdbuf();
  check(sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr), db);
  // One transaction spans all the inserts; without it SQLite would commit row by row, and building
  // a large database would take far longer.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);

  const int conversations = 500;
  sqlite3_stmt* conv = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO conversations (conversation_id, other_profile_id, name, participants_json,"
                           " last_activity_timestamp, favorite, preview_json, created_at, updated_at)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 2)",
                           -1, &conv, nullptr),
        db);
  for (int c = 0; c < conversations; ++c) {
    // The ids run from 5:1000 to 5:1499, and the messages and media below rebuild them by the same
    // formula.
    const std::string other = std::to_string(1000 + c), id = "5:" + other;
    const std::string participants =
        R"([{"profileId":5},{"profileId":)" + other + R"(,"name":"Person )" + other + R"("}])";
    sqlite3_bind_text(conv, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(conv, 2, other.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_TRANSIENT makes SQLite copy the text during the call. That is essential here, as the
    // temporary string is gone before the step; only literals are bound with SQLITE_STATIC.
    sqlite3_bind_text(conv, 3, ("Person " + other).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(conv, 4, participants.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(conv, 5, 1'700'000'000'000 + c);
    sqlite3_bind_int(conv, 6, c % 7 == 0);
    sqlite3_bind_text(conv, 7, R"({"text":"see you","from":5})", -1, SQLITE_STATIC);
    check(sqlite3_step(conv), db);
    // A reset is needed before the statement can be bound and stepped again for the next row.
    sqlite3_reset(conv);
  }
  sqlite3_finalize(conv);

  sqlite3_stmt* msg = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO messages (message_id, conversation_id, sender_id, timestamp, type, body_json,"
                           " reactions_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'Text', ?5, ?6, ?4, ?4)",
                           -1, &msg, nullptr),
        db);
  for (int m = 0; m < messages; ++m) {
    // Deals messages out in turn, so numbers 0, 500 and 1000 all land in conversation 5:1000.
    const int c = m % conversations;
    const std::string id = "msg-" + std::to_string(m), conversation = "5:" + std::to_string(1000 + c);
    const std::string body = R"({"text":"Message )" + std::to_string(m) +
                             R"(: are we still on for tonight? I can bring the drinks.","clientId":")" + id + R"("})";
    sqlite3_bind_text(msg, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(msg, 2, conversation.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(msg, 3, m % 2 ? 5 : 1000 + c);
    // Messages lie one second apart. The LL suffix makes the product 64-bit, since an int would
    // overflow beyond message 2,147,483.
    sqlite3_bind_int64(msg, 4, 1'690'000'000'000 + m * 1000LL);
    sqlite3_bind_text(msg, 5, body.c_str(), -1, SQLITE_TRANSIENT);
    // One message in ten carries a reaction. Both strings are literals, so SQLite may keep the
    // pointer.
    sqlite3_bind_text(msg, 6, m % 10 ? "[]" : R"([{"profileId":5,"type":"like"}])", -1, SQLITE_STATIC);
    check(sqlite3_step(msg), db);
    sqlite3_reset(msg);
  }
  sqlite3_finalize(msg);

  // Media that does not compress, like the photos and videos it stands for.
  sqlite3_stmt* media = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO media_files (media_key, conversation_id, message_id, kind, mime_type, file,"
                           " size_bytes, fetched_at) VALUES (?1, ?2, ?3, 'image', 'image/jpeg', ?4, ?5, 1)",
                           -1, &media, nullptr),
        db);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  // A fixed seed gives the same files on each run. It must not be zero, because the shifts and
  // xors below would then yield only zeros.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int f = 0; f < media_mib; ++f) {
    // The state carries on from file to file, so the blocks differ from one another as well as
    // being hard to compress.
    for (auto& w : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      w = state;
    }
    const std::string name = hex_name(static_cast<std::uint64_t>(f) + 1);
    std::ofstream(folder / "media-5" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    // The factor 97 scatters files over the messages: with 1000 messages, files 0, 1 and 11 belong
    // to messages 0, 97 and 67. As the divisor, messages must be positive whenever media is asked
    // for.
    const std::string key = "image:" + std::to_string(f), message = "msg-" + std::to_string(f * 97 % messages);
    sqlite3_bind_text(media, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(media, 2, ("5:" + std::to_string(1000 + f % conversations)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(media, 3, message.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(media, 4, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(media, 5, static_cast<sqlite3_int64>(block.size() * 8));
    check(sqlite3_step(media), db);
    sqlite3_reset(media);
  }
  sqlite3_finalize(media);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  // The statements are finalized by now, which sqlite3_close needs in order to release the
  // connection.
  sqlite3_close(db);
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// The resident set in KiB, from the kernel's own count.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  // The first field is the total program size and the second the resident part, both in pages;
  // with 4096-byte pages, 2560 resident pages make 10,240 KiB.
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// What an import leaves resident once it has ended: run on a thread that outlives it, so
// what its arena kept is still counted, as on the app's blocking pool.
int resident(const char* db, const char* archive, long long owner) {
  ProgressEmitter quiet(kImportProgressEvent, {});
  // Taken before the worker exists, so the thread's own cost is part of the difference.
  const long before = resident_kib();
  std::mutex mu;
  std::condition_variable cv;
  bool imported = false, ok = false, counted = false;
  std::thread worker([&] {
    // Runs without the lock, which guards only the three flags. The result lives until the lambda
    // returns, so what it holds is counted too.
    auto result = run_backup_import(ImportRequest{db, owner, archive, kCategories}, quiet);
    std::unique_lock lock(mu);
    ok = result && result->ok;
    imported = true;
    cv.notify_all();
    // Keeps the worker from exiting until the main thread has measured; the predicate covers a
    // wake-up without cause.
    cv.wait(lock, [&] { return counted; });
  });
  long after = 0;
  {
    // The lock must be released before the join, because the worker needs the mutex to return from
    // its wait.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return imported; });
    after = resident_kib();
    counted = true;
    cv.notify_all();
  }
  worker.join();
  if (!ok) {
    std::cerr << "import failed\n";
    return 1;
  }
  // Whole MiB, rounded down by the integer division.
  std::printf("%ld %ld\n", before / 1024, after / 1024);
  return 0;
}

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  // This command, idle and resident return before the clock starts, so they print no wall time.
  if (what == "make" && argc == 6) return make(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (what == "idle") return 0;
  if (what == "resident" && argc == 5) return resident(argv[2], argv[3], std::atoll(argv[4]));
  ProgressEmitter quiet(kExportProgressEvent, {});
  const auto t0 = std::chrono::steady_clock::now();
  if (what == "export" && argc == 4) {
    // The owner is fixed at 5 to match what make writes, whereas import takes its owner from the
    // command line.
    auto done = export_backup_to_path(ExportRequest{argv[2], 5, kCategories, Json::object()}, argv[3], quiet);
    if (!done) {
      std::cerr << backup_error_text(done.error()) << "\n";
      return 1;
    }
  } else if (what == "import" && argc == 5) {
    auto done = run_backup_import(ImportRequest{argv[2], std::atoll(argv[4]), argv[3], kCategories}, quiet);
    // Import can fail in two ways: with an error, or with a result whose ok is false, which is
    // reported as an invalid archive.
    if (!done || !done->ok) {
      std::cerr << (done ? "invalid archive" : backup_error_text(done.error())) << "\n";
      return 1;
    }
  } else {
    std::cerr << "usage: backup_bench_tool make|export|import|resident|idle ...\n";
    return 2;
  }
  std::printf("%.3f\n", seconds_since(t0));
  return 0;
}

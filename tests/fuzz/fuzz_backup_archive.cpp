// Fuzz target: backup archives as the app meets them: the local listing's and the
// inspection's read of the manifest, then a whole import of every category into a profile
// database of the UI's schema.

#include "src/features/backup/archive.hpp"
#include "src/features/backup/import.hpp"
#include "src/features/backup/zip_reader.hpp"

#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qarvo::app::backup;

const std::vector<std::string> kCategories = {"chat_messages", "media_albums",    "drawer_media",   "blocked_profiles",
                                              "favorites",     "settings",        "saved_phrases",  "saved_locations",
                                              "sexual_health", "profile_details", "profile_photos", "own_albums"};

// The 5 in the database name recurs in the media-5 folder and in the import request below, so
// change them together.
struct Place {
  fs::path folder;
  fs::path archive;
  fs::path empty_db;
  fs::path db;
};

// The first call does the setup and later inputs reuse it. The process id in the folder name keeps
// fuzzers running side by side off each other's files.
const Place& place() {
  static const Place p = [] {
    Place out;
    out.folder = fs::temp_directory_path() / ("fuzz-backup-" + std::to_string(::getpid()));
    fs::create_directories(out.folder);
    out.archive = out.folder / "in.zip";
    out.empty_db = out.folder / "empty-5.sqlite3";
    out.db = out.folder / "chat-5.sqlite3";
    std::ifstream in(QARVO_PROFILE_SCHEMA, std::ios::binary);
    const std::string schema(std::istreambuf_iterator<char>(in), {});
    sqlite3* db = nullptr;
    if (sqlite3_open(out.empty_db.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      std::abort();
    // Closed before any input runs, since this file is then copied as a plain file, as a template
    // that spares running the schema for each input.
    sqlite3_close(db);
    return out;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Place& p = place();
  {
    // The inner scope closes the stream, so that the bytes are flushed before the reader opens the
    // path.
    std::ofstream out(p.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto reader = ZipReader::open(p.archive);
  if (!reader) return 0;
  auto manifest = read_backup_manifest(**reader);
  reader->reset();
  // Stops both when the read fails and when it succeeds but yields no manifest.
  if (!manifest || !*manifest) return 0;

  std::error_code ec;
  // Media and rows left by an earlier input would make a crash depend on the order of inputs. The
  // copy resets ec, so only its own failure aborts.
  fs::remove_all(p.folder / "media-5", ec);
  fs::copy_file(p.empty_db, p.db, fs::copy_options::overwrite_existing, ec);
  if (ec) std::abort();
  ProgressEmitter progress(kImportProgressEvent, {});
  (void)run_backup_import(ImportRequest{p.db, 5, p.archive, kCategories}, progress);
  return 0;
}

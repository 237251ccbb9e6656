#include "plugins/fs/fs.hpp"

#include "plugins/support/support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace qarvo::plugins::fs {

namespace {

namespace stdfs = std::filesystem;
using shell::InvokeResponse;

std::string os_error(std::string_view what, const stdfs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

class FileTable {
 public:
  std::uint64_t add(int fd) {
    std::lock_guard lock(mu_);
    files_[next_] = fd;
    return next_++;
  }
  std::optional<int> get(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = files_.find(rid);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  bool close(std::uint64_t rid) {
    int fd = -1;
    {
      std::lock_guard lock(mu_);
      auto it = files_.find(rid);
      if (it == files_.end()) return false;
      fd = it->second;
      files_.erase(it);
    }
    ::close(fd);
    return true;
  }
  ~FileTable() {
    for (auto& [rid, fd] : files_) ::close(fd);
  }

 private:
  std::mutex mu_;
  std::map<std::uint64_t, int> files_;
  std::uint64_t next_ = 1;
};

struct Shared {
  FsOptions options;
  FileTable files;
};

// The call's path, made absolute from its base folder, normalised and checked against
// the scopes of `command`.
codec::Result<stdfs::path> scoped_path(const Shared& shared, const Args& args, std::string_view path_key,
                                       std::string_view base_key) {
  auto text = args.text(path_key);
  if (!text) return codec::fail(text.error());
  stdfs::path path(*text);
  const auto& options = args.value("options");
  const Json base = options.is_object() && options.contains(base_key) ? options[std::string(base_key)] : Json();
  if (!base.is_null()) {
    if (path.is_absolute()) return codec::fail(args.refusal(path_key, "an absolute path takes no base directory"));
    auto folder = base_folder(shared.options.folders, base);
    if (!folder) return codec::fail(folder.error());
    path = *folder / path;
  }
  auto normal = acl::normalise_path(path.string());
  if (!normal) return codec::fail("forbidden path: " + *text + " (" + normal.error() + ")");
  acl::PathScope scope(acl::scope_patterns("plugin:fs|" + args.command()), shared.options.folders.scope);
  if (!scope.allows(*normal)) return codec::fail("forbidden path: " + normal->string());
  return *normal;
}

codec::Result<stdfs::path> scoped_path(const Shared& shared, const Args& args) {
  return scoped_path(shared, args, "path", "baseDir");
}

bool option_flag(const Args& args, const char* key, bool absent) {
  const auto& options = args.value("options");
  if (!options.is_object() || !options.contains(key) || !options[key].is_boolean()) return absent;
  return options[key].get<bool>();
}

codec::Result<std::string> data_bytes(const Args& args) {
  const auto& v = args.value("data");
  if (v.is_string()) return v.get<std::string>();
  if (v.is_binary()) return std::string(v.get_binary().begin(), v.get_binary().end());
  if (v.is_array()) {
    std::string out;
    out.reserve(v.size());
    for (const auto& b : v) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return codec::fail(args.refusal("data", "expected bytes (0-255) or a text"));
      out.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
    return out;
  }
  return codec::fail(args.refusal("data", "expected bytes or a text"));
}

codec::Result<std::string> read_whole(const stdfs::path& path, std::uint64_t limit) {
  std::error_code ec;
  auto size = stdfs::file_size(path, ec);
  if (ec) return codec::fail("failed to read " + path.string() + ": " + ec.message());
  if (size > limit)
    return codec::fail("failed to read " + path.string() + ": the file is larger than " + std::to_string(limit) +
                       " bytes");
  std::ifstream in(path, std::ios::binary);
  if (!in) return codec::fail(os_error("failed to open", path, errno));
  std::string out(size, '\0');
  in.read(out.data(), static_cast<std::streamsize>(size));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

Json stat_json(const stdfs::path& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return os_error("failed to stat", path, errno);
  auto ms = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000; };
  return Json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", ms(st.st_mtim)},
              {"atime", ms(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & S_IWUSR) == 0},
              {"mode", st.st_mode}};
}

InvokeResponse run(const std::shared_ptr<Shared>& shared, const Args& args) {
  const auto& cmd = args.command();
  if (cmd == "rename" || cmd == "copy_file") {
    const bool rename = cmd == "rename";
    auto from =
        scoped_path(*shared, args, rename ? "oldPath" : "fromPath", rename ? "oldPathBaseDir" : "fromPathBaseDir");
    if (!from) return refused(from.error());
    auto to = scoped_path(*shared, args, rename ? "newPath" : "toPath", rename ? "newPathBaseDir" : "toPathBaseDir");
    if (!to) return refused(to.error());
    std::error_code ec;
    if (rename) stdfs::rename(*from, *to, ec);
    else stdfs::copy_file(*from, *to, stdfs::copy_options::overwrite_existing, ec);
    if (ec)
      return refused("failed to " + std::string(rename ? "rename " : "copy ") + from->string() + ": " + ec.message());
    return InvokeResponse::ok(nullptr);
  }
  if (cmd == "write") {
    auto rid = args.number("rid");
    if (!rid) return refused(rid.error());
    auto fd = shared->files.get(*rid);
    if (!fd) return refused("no open file " + std::to_string(*rid));
    auto data = data_bytes(args);
    if (!data) return refused(data.error());
    std::size_t done = 0;
    while (done < data->size()) {
      auto n = ::write(*fd, data->data() + done, data->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return refused(std::string("failed to write: ") + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    return InvokeResponse::ok(done);
  }

  auto path = scoped_path(*shared, args);
  if (!path) return refused(path.error());
  std::error_code ec;
  if (cmd == "exists") return InvokeResponse::ok(stdfs::exists(*path, ec));
  if (cmd == "read_file" || cmd == "read_text_file") {
    auto bytes = read_whole(*path, shared->options.max_read_bytes);
    if (!bytes) return refused(bytes.error());
    if (cmd == "read_file") return InvokeResponse::ok_raw(shell::Bytes(bytes->begin(), bytes->end()));
    return InvokeResponse::ok(std::move(*bytes));
  }
  if (cmd == "read_dir") {
    Json entries = Json::array();
    for (stdfs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      entries.push_back(Json{{"name", it->path().filename().string()},
                             {"isFile", it->is_regular_file(e2)},
                             {"isDirectory", it->is_directory(e2)},
                             {"isSymlink", it->is_symlink(e2)}});
    }
    if (ec) return refused("failed to read directory " + path->string() + ": " + ec.message());
    return InvokeResponse::ok(std::move(entries));
  }
  if (cmd == "stat" || cmd == "lstat") {
    auto st = stat_json(*path, cmd == "stat");
    if (st.is_string()) return refused(st.get<std::string>());
    return InvokeResponse::ok(std::move(st));
  }
  if (cmd == "mkdir") {
    if (option_flag(args, "recursive", false)) stdfs::create_directories(*path, ec);
    else stdfs::create_directory(*path, ec);
    if (ec) return refused("failed to create directory " + path->string() + ": " + ec.message());
    return InvokeResponse::ok(nullptr);
  }
  if (cmd == "remove") {
    if (option_flag(args, "recursive", false)) stdfs::remove_all(*path, ec);
    else if (!stdfs::remove(*path, ec) && !ec) return refused("failed to remove " + path->string() + ": not found");
    if (ec) return refused("failed to remove " + path->string() + ": " + ec.message());
    return InvokeResponse::ok(nullptr);
  }
  if (cmd == "write_file" || cmd == "write_text_file") {
    auto data = data_bytes(args);
    if (!data) return refused(data.error());
    int flags = O_WRONLY | O_CLOEXEC | (option_flag(args, "append", false) ? O_APPEND : O_TRUNC);
    if (option_flag(args, "create", true)) flags |= O_CREAT;
    int fd = ::open(path->c_str(), flags, 0600);
    if (fd < 0) return refused(os_error("failed to open", *path, errno));
    std::size_t done = 0;
    while (done < data->size()) {
      auto n = ::write(fd, data->data() + done, data->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return refused(os_error("failed to write", *path, err));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return refused(os_error("failed to write", *path, errno));
    return InvokeResponse::ok(nullptr);
  }
  if (cmd == "open") {
    bool write = option_flag(args, "write", false), append = option_flag(args, "append", false);
    bool read = option_flag(args, "read", !write && !append);
    int flags = O_CLOEXEC | ((read && (write || append)) ? O_RDWR : (write || append) ? O_WRONLY : O_RDONLY);
    if (append) flags |= O_APPEND;
    if (option_flag(args, "truncate", false)) flags |= O_TRUNC;
    if (option_flag(args, "create", false)) flags |= O_CREAT;
    if (option_flag(args, "createNew", false)) flags |= O_CREAT | O_EXCL;
    int fd = ::open(path->c_str(), flags, 0600);
    if (fd < 0) return refused(os_error("failed to open", *path, errno));
    return InvokeResponse::ok(shared->files.add(fd));
  }
  return refused("Command " + cmd + " not found");
}

bool known(const std::string& cmd) {
  for (const char* c : {"exists", "read_file", "read_text_file", "read_dir", "stat", "lstat", "mkdir", "write_file",
                        "write_text_file", "remove", "rename", "copy_file", "open", "write"})
    if (cmd == c) return true;
  return false;
}

class FsPlugin final : public shell::Plugin {
 public:
  explicit FsPlugin(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::string name() const override { return "fs"; }
  bool handle(shell::App& app, shell::Invoke& call) override {
    if (!known(call.command)) return false;
    auto args = std::make_shared<Args>(call);
    answer_blocking(app, std::move(call.responder), [shared = shared_, args] { return run(shared, *args); });
    return true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class ResourcesPlugin final : public shell::Plugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::string name() const override { return "resources"; }
  bool handle(shell::App&, shell::Invoke& call) override {
    if (call.command != "close") return false;
    Args args(call);
    auto rid = args.number("rid");
    if (!rid) call.responder.reject(rid.error());
    else if (!shared_->files.close(*rid)) call.responder.reject("no open resource " + std::to_string(*rid));
    else call.responder.resolve(nullptr);
    return true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::pair<std::unique_ptr<shell::Plugin>, std::unique_ptr<shell::Plugin>> make_fs_plugins(FsOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  return {std::make_unique<FsPlugin>(shared), std::make_unique<ResourcesPlugin>(shared)};
}

}  // namespace qarvo::plugins::fs

/*
 * Keeps the set of registered labels in a JSON file and keeps the instance folders in step with
 * it. Each operation normalises its labels, reads the whole file, changes the set in memory and
 * writes the whole file back; nothing is cached between calls. Creating and renaming deal with the
 * folder before the list is written, so a folder that cannot be made or moved never gets its label
 * listed. Nothing here locks the file, so the read and the write of one operation must not overlap
 * with another's.
 */
#include "src/features/instances/registry.hpp"

#include "src/core/launch_context.hpp"

#include "codec/json.hpp"
#include "codec/text.hpp"
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <system_error>

namespace qarvo::app::instances {

namespace fs = std::filesystem;

// The shape of the file as stored, with labels as they were found; read_managed_instances turns it
// into the normalised set.
struct ManagedInstancesFile {
  std::vector<std::string> labels;
};

}  // namespace qarvo::app::instances

template <>
struct qarvo::codec::Record<qarvo::app::instances::ManagedInstancesFile> {
  static constexpr std::string_view name = "ManagedInstancesFile";
  static constexpr auto fields =
      std::tuple{field("labels", &qarvo::app::instances::ManagedInstancesFile::labels, Presence::required)};
};

namespace qarvo::app::instances {

namespace {

AppError auth(std::string text) { return AppError{app_error::Auth{std::move(text)}}; }

// Gives, for error 2 on Linux, "No such file or directory (os error 2)".
std::string os_text(int err) { return std::system_category().message(err) + " (os error " + std::to_string(err) + ")"; }

std::string os_text(const std::error_code& ec) { return os_text(ec.value()); }

// The whole file, none when it does not exist, or the error number.
codec::Result<std::optional<std::string>, int> read_whole(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as none; a file that exists but cannot be opened is an error, or
    // the next write would replace a list nobody had read.
    if (errno == ENOENT) return std::optional<std::string>();
    return codec::Failure<int>{errno};
  }
  std::string text;
  char buf[8192];
  int err = 0;
  while (true) {
    auto n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    // Kept at once, since the close below may change errno. Text read before the error is dropped
    // rather than passed on as a shorter list.
    if (n < 0) err = errno;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (err != 0) return codec::Failure<int>{err};
  return std::optional<std::string>(std::move(text));
}

constexpr std::string_view kReservedText = "' is reserved and cannot be used as child label";

// The label, normalised, unless it is the manager's. A new label may not be "default"
// either: a child launched with it would run under its executable's name, never in the
// folder made for it.
Result<std::string> child_label(std::string_view text, bool is_new) {
  // The comparison needs the normalised form, so that another spelling of a reserved word is
  // caught as well.
  auto label = normalize_instance_label(text);
  if (label == "manager" || (is_new && label == "default"))
    return codec::fail(auth("'" + label + std::string(kReservedText)));
  return label;
}

}  // namespace

fs::path managed_instances_path(const fs::path& base) { return manager_dir(base) / "instances.json"; }

// Written by hand to fix the layout: {"a", "b"} gives one line for each label, indented by four
// spaces, with a comma after "a" and none after "b". The set's order makes equal registries give
// equal text.
std::string encode_managed_instances(const ManagedInstances& labels) {
  // Without this case an empty set would leave a blank line between the brackets.
  if (labels.empty()) return "{\n  \"labels\": []\n}";
  std::string out = "{\n  \"labels\": [\n";
  bool first = true;
  for (const auto& label : labels) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    codec::text::append_json_string(out, label);
  }
  out += "\n  ]\n}";
  return out;
}

Result<ManagedInstances> read_managed_instances(const fs::path& file) {
  auto text = read_whole(file);
  if (!text)
    return codec::fail(auth("Failed reading manager instances file " + file.string() + ": " + os_text(text.error())));
  if (!*text) return ManagedInstances{};
  // Checked ahead of the JSON reader, so that wrong encoding gets its own message rather than a
  // parse error.
  if (codec::text::utf8_error(**text))
    return codec::fail(
        auth("Failed reading manager instances file " + file.string() + ": stream did not contain valid UTF-8"));
  auto decoded = codec::json::read<ManagedInstancesFile>(**text);
  if (!decoded)
    return codec::fail(auth("Failed parsing manager instances file " + file.string() + ": " + decoded.error().text()));
  ManagedInstances labels;
  for (const auto& stored : decoded->labels) {
    auto label = normalize_instance_label(stored);
    // An entry for the manager is skipped, not refused, and the rest of the list still loads.
    // "default" is let through here, and entries that normalise alike become one.
    if (label != "manager") labels.insert(std::move(label));
  }
  return labels;
}

codec::Status<AppError> write_managed_instances(const fs::path& file, const ManagedInstances& labels) {
  auto dir = file.parent_path();
  // The folder must exist before the file can be written in it; on a first run neither does.
  if (int err = platform::create_private_dirs(dir); err != 0)
    return codec::fail(auth("Failed creating manager registry directory " + dir.string() + ": " + os_text(err)));
  if (int err = platform::write_private_file(file, encode_managed_instances(labels)); err != 0)
    return codec::fail(auth("Failed writing manager instances file " + file.string() + ": " + os_text(err)));
  return codec::Done{};
}

// The folder comes first: if it cannot be made, the registry is not touched. A label that is
// already listed is not refused, since inserting it again leaves the set as it was.
Result<std::string> create_child_instance(const fs::path& base, std::string_view text) {
  auto label = child_label(text, true);
  if (!label) return label;
  auto folder = instance_data_root(base, *label);
  if (int err = platform::create_private_dirs(folder); err != 0)
    return codec::fail(auth("Failed to create instance directory " + folder.string() + ": " + os_text(err)));
  auto file = managed_instances_path(base);
  auto labels = read_managed_instances(file);
  if (!labels) return codec::fail(labels.take_error());
  labels->insert(*label);
  if (auto written = write_managed_instances(file, *labels); !written) return codec::fail(written.take_error());
  return label;
}

// Removing a label that is not listed succeeds and writes the same set again. The reserved names
// are not refused, as taking one off the list does no more than that.
codec::Status<AppError> remove_child_instance(const fs::path& base, std::string_view text) {
  auto label = normalize_instance_label(text);
  auto file = managed_instances_path(base);
  auto labels = read_managed_instances(file);
  if (!labels) return codec::fail(labels.take_error());
  labels->erase(label);
  return write_managed_instances(file, *labels);
}

Result<std::string> rename_child_instance(const fs::path& base, std::string_view old_text, std::string_view new_text) {
  // The old label may be "default", so an entry of that name in the file can still be renamed; the
  // new one may not.
  auto old_label = child_label(old_text, false);
  if (!old_label) return old_label;
  auto new_label = child_label(new_text, true);
  if (!new_label) return new_label;
  // Two spellings of one label are a success without any work, and the registry is not consulted;
  // further on, the label would be found to exist already.
  if (*old_label == *new_label) return new_label;

  auto file = managed_instances_path(base);
  auto labels = read_managed_instances(file);
  if (!labels) return codec::fail(labels.take_error());
  // Both checks come before the first change on disk, so a refused rename leaves folder and list
  // as they were.
  if (!labels->contains(*old_label)) return codec::fail(auth("Cannot rename missing instance '" + *old_label + "'"));
  if (labels->contains(*new_label)) return codec::fail(auth("Instance label '" + *new_label + "' already exists"));

  auto old_folder = instance_data_root(base, *old_label);
  auto new_folder = instance_data_root(base, *new_label);
  // With the error code, exists() and rename() report failures here instead of throwing.
  std::error_code ec;
  if (fs::exists(old_folder, ec)) {
    // rename(2) never replaces a folder that holds anything, so the files a removed
    // instance left under the new name stay untouched and the rename fails instead.
    fs::rename(old_folder, new_folder, ec);
    if (ec)
      return codec::fail(auth("Failed to rename instance directory " + old_folder.string() + " -> " +
                              new_folder.string() + ": " + os_text(ec)));
  } else if (int err = platform::create_private_dirs(new_folder); err != 0) {
    // Reached when there was no old folder to move: the new label gets a fresh one, so it still
    // has a folder once it is listed.
    return codec::fail(
        auth("Failed to create renamed instance directory " + new_folder.string() + ": " + os_text(err)));
  }

  // The list changes only after the folder is in place under its new name.
  labels->erase(*old_label);
  labels->insert(*new_label);
  if (auto written = write_managed_instances(file, *labels); !written) return codec::fail(written.take_error());
  return new_label;
}

// The vector keeps the set's byte order, so the UI gets the same order each time.
Result<std::vector<std::string>> list_child_instances(const fs::path& base) {
  auto labels = read_managed_instances(managed_instances_path(base));
  if (!labels) return codec::fail(labels.take_error());
  return std::vector<std::string>(labels->begin(), labels->end());
}

}  // namespace qarvo::app::instances

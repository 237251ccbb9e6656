#pragma once
// The registry of child instances: the labels the instance manager lists, kept in
// <base>/qarvo/manager/instances.json, and the operations the UI's instance commands
// run on it. Every registered label has its instance folder (the data root of that
// label); creating and renaming act on the folder, removing leaves it alone.
//
// Labels are normalised before they become folder names, so none holds a separator,
// "..", or anything but a-z, 0-9 and single "-". "manager" names the manager's own
// folder and "default" means that no label was chosen (a child launched with it runs
// under its executable's name), so neither can be registered.

#include "src/core/app_error.hpp"

#include "codec/result.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::app::instances {

// Ordered by the bytes of the labels; every label normalised, none "manager".
using ManagedInstances = std::set<std::string>;

template <class T>
using Result = codec::Result<T, AppError>;

// <base>/qarvo/manager/instances.json
std::filesystem::path managed_instances_path(const std::filesystem::path& base);

// The file's text: {"labels": [...]} indented by two spaces, one label a line, no line
// feed after the closing brace.
std::string encode_managed_instances(const ManagedInstances& labels);
// The file's labels, normalised, without "manager", merged and ordered; a missing file
// is an empty registry. Accepts {"labels": [...]} (other keys ignored) and [[...]].
Result<ManagedInstances> read_managed_instances(const std::filesystem::path& file);
// Replaces the file whole: written beside it and renamed, so a crash leaves the old list
// or the new one, never a truncated file.
codec::Status<AppError> write_managed_instances(const std::filesystem::path& file, const ManagedInstances& labels);

// The bodies of the four registry commands, against the per-user base folder.
Result<std::string> create_child_instance(const std::filesystem::path& base, std::string_view label);
codec::Status<AppError> remove_child_instance(const std::filesystem::path& base, std::string_view label);
Result<std::string> rename_child_instance(const std::filesystem::path& base, std::string_view old_label,
                                          std::string_view new_label);
Result<std::vector<std::string>> list_child_instances(const std::filesystem::path& base);

}  // namespace qarvo::app::instances

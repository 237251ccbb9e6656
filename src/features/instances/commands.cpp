/*
 * Binds the UI's instance command names to the functions of the registry and of the launcher. Each
 * call's JSON arguments are decoded through a Record into one of the small argument structs, the
 * handler passes them on as they came, and the result becomes JSON or an AppError. Labels are not
 * checked here: the called functions normalise them and refuse what they must.
 */
#include "src/features/instances/commands.hpp"

#include "src/features/instances/launch.hpp"
#include "src/features/instances/registry.hpp"

#include "platform/child_process.hpp"

namespace qarvo::app::instances {

namespace {

struct NoArgs {};
struct LabelArgs {
  std::string label;
};
struct RenameArgs {
  std::string old_label;
  std::string new_label;
};

}  // namespace

}  // namespace qarvo::app::instances

// Stands at global scope because a specialisation has to be declared in a namespace enclosing
// qarvo::codec, and before commands() because the handlers there need it.
template <>
struct qarvo::codec::Record<qarvo::app::instances::LabelArgs> {
  static constexpr std::string_view name = "LabelArgs";
  static constexpr auto fields =
      std::tuple{field("label", &qarvo::app::instances::LabelArgs::label, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::instances::RenameArgs> {
  static constexpr std::string_view name = "RenameArgs";
  // The UI writes these keys in camel case while the members use underscores, so the strings are
  // the contract with the page.
  static constexpr auto fields =
      std::tuple{field("oldLabel", &qarvo::app::instances::RenameArgs::old_label, Presence::required),
                 field("newLabel", &qarvo::app::instances::RenameArgs::new_label, Presence::required)};
};

namespace qarvo::app::instances {

namespace {

// For operations that answer a label: the UI gets the normalised one, which may differ from what
// was typed.
CommandResult<Json> as_json(Result<std::string> r) {
  if (!r) return codec::fail(r.take_error());
  return Json(std::move(r).value());
}

// For operations with nothing to answer: success reaches the UI as null.
CommandResult<Json> as_null(codec::Status<AppError> r) {
  if (!r) return codec::fail(r.take_error());
  return Json(nullptr);
}

}  // namespace

CommandTable commands(platform::EnvLookup env) {
  // Holds a copy of `env` rather than a computed path, and every handler that captures it has its
  // own copy, so none depends on this function's local variables.
  auto base = [env] { return local_data_base_dir(env); };
  return {
      at_once<NoArgs>("list_child_instances",
                      [base](CommandContext&, NoArgs) -> CommandResult<Json> {
                        auto labels = list_child_instances(base());
                        if (!labels) return codec::fail(labels.take_error());
                        return Json(std::move(labels).value());
                      }),
      at_once<LabelArgs>(
          "create_child_instance",
          [base](CommandContext&, LabelArgs a) { return as_json(create_child_instance(base(), a.label)); }),
      at_once<RenameArgs>("rename_child_instance",
                          [base](CommandContext&, RenameArgs a) {
                            return as_json(rename_child_instance(base(), a.old_label, a.new_label));
                          }),
      at_once<LabelArgs>(
          "remove_child_instance",
          [base](CommandContext&, LabelArgs a) { return as_null(remove_child_instance(base(), a.label)); }),
      at_once<LabelArgs>("launch_child_instance",
                         [](CommandContext& ctx, LabelArgs a) {
                           // The base folder plays no part here; the child gets its label and the
                           // manager's environment as it is at this moment.
                           return as_null(launch_child_instance(
                               a.label, LaunchOrigin{ctx.launch.exe, platform::environment_entries()}));
                         }),
  };
}

}  // namespace qarvo::app::instances

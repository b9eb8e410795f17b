/*
 * Declares the option structs, command constructors, completion helper and run functions for the
 * profile subcommands that create, delete, list, activate and rename profiles. A NewCmd function
 * takes the shared invocation and returns a command. Each run function takes a context and the
 * options struct with the matching prefix, passed by non-const reference, and returns a status.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/cmd/invocation.h"
#include "pkg/format/format.h"
#include "pkg/iostreams/iostreams.h"
#include "pkg/profile/profile.h"

namespace draxl::commands::profile::profiles {

// The service's EU regional host, offered by completion and help.
inline constexpr const char* kEUHostname = "app.eu.zarnvorlent.io";

// Options for runCreate; Profiles may be empty, and both flags default to false.
struct CreateOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::optional<draxl::profile::Loader> Profiles;
  std::string Name;
  bool NoActivate = false;
  std::string Hostname;
  bool DryRun = false;
};

struct DeleteOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::optional<draxl::profile::Loader> Profiles;
  std::vector<std::string> Names;
  bool DryRun = false;
};

// Options for runList, the only options struct that also carries an Outputter for formatting the
// result.
struct ListOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::shared_ptr<format::Outputter> Output;
  std::optional<draxl::profile::Loader> Profiles;
};

struct ActivateOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::optional<draxl::profile::Loader> Profiles;
  std::string Name;
  bool DryRun = false;
};

struct RenameOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::optional<draxl::profile::Loader> Profiles;
  std::string ExistingName;
  std::string NewName;
  bool DryRun = false;
};

// Constructors for the profiles command and each of its five subcommands, all built from the same
// invocation.
std::shared_ptr<cmd::Command> NewCmdProfiles(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdCreate(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdDelete(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdList(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdActivate(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdRename(cmd::Invocation& inv);

// Completion of profile names: for the first word only or for every word,
// with or without the active profile; names already given are left out.
dispatch::Predictor PredictProfiles(bool everyWord, bool offerActive);

errors::Status runCreate(const context::Context& ctx, CreateOpts& opts);
errors::Status runDelete(const context::Context& ctx, DeleteOpts& opts);
errors::Status runList(const context::Context& ctx, ListOpts& opts);
errors::Status runActivate(const context::Context& ctx, ActivateOpts& opts);
errors::Status runRename(const context::Context& ctx, RenameOpts& opts);

}  // namespace draxl::commands::profile::profiles

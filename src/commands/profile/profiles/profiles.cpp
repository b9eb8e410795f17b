/*
 * Implements the profiles subgroup: create, delete, list, activate and rename named profiles
 * through a profile Loader. Each NewCmd* builds a shared options struct, and cmd::RunWith fills it
 * from the arguments and calls the matching run* function. Each run* function takes its Loader
 * from opts.Profiles through freshLoader, so an injected loader is used when present. The run
 * functions that change profiles check existence and the active-profile record first, stop for a
 * dry run after those checks, then write and report to stderr. PredictProfiles supplies shell
 * completion of profile names.
 */
#include "commands/profile/profiles/profiles.h"

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>

#include "commands/cmdutil/cmdutil.h"
#include "lib/files/files.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/heredoc/heredoc.h"
#include "pkg/logging/logging.h"

namespace draxl::commands::profile::profiles {

using draxl::profile::ActiveProfile;
using draxl::profile::Loader;
using draxl::profile::Profile;
using strfmt::Errorf;
using strfmt::Sprintf;
using Args = std::vector<std::string>;

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The listed profiles with the active one marked, for templates.
class profileDisplayer final : public format::Displayer, public format::TemplatedPayloadDisplayer {
 public:
  profileDisplayer(const std::vector<Profile>& profiles, const std::string& active)
      : payload_(format::Value::array()), templated_(format::Value::array()) {
    for (const auto& p : profiles) {
      // The stored token never leaves the program through this listing.
      payload_.push_back(p.Record(Profile::StoredToken::Omit));

      format::Value row = format::Value::object();
      row["Name"] = p.Name;
      row["Hostname"] = p.Hostname;
      row["Active"] = p.Name == active;
      row["DefaultOrganization"] = p.DefaultOrganization;
      templated_.push_back(std::move(row));
    }
  }
  format::Format DefaultFormat() const override { return format::Format::Table; }
  std::vector<format::Field> FieldTemplates() const override {
    // Whether a row is the active profile is decided here rather than in a
    // template, so a name from the active-profile file never becomes
    // template text.
    return {{"Name", "{{ .Name }}"},
            {"Hostname", "{{ .Hostname }}"},
            {"Active", "{{ .Active }}"},
            {"Default Organization", "{{ .DefaultOrganization }}"}};
  }
  const format::Value& Payload() const override { return payload_; }
  const format::Value& TemplatedPayload() const override { return templated_; }

 private:
  format::Value payload_;
  format::Value templated_;
};

// Uses the loader already in l when there is one. Otherwise it creates one and stores it in l, so
// later calls with the same options reuse it.
errors::Result<Loader> freshLoader(std::optional<Loader>& l) {
  if (l) return *l;
  auto n = Loader::NewLoader();
  if (!n) return errors::Fail(n.error());
  l = *n;
  return *n;
}

}  // namespace

// With everyWord false only the first positional is completed: once any word is typed, nothing is
// offered. Names already typed are never offered. Unless offerActive is set, the active profile is
// left out too. Any loader, listing or active-record error yields an empty list instead of an
// error.
dispatch::Predictor PredictProfiles(bool everyWord, bool offerActive) {
  return [everyWord, offerActive](const dispatch::CompletionArgs& a) -> std::vector<std::string> {
    if (!everyWord && !a.Completed.empty()) return {};
    auto l = Loader::NewLoader();
    if (!l) return {};
    auto names = l->ListProfiles();
    if (!names) return {};
    std::string active;
    if (!offerActive) {
      auto rec = l->GetActiveProfile();
      if (!rec) return {};
      active = rec->Name;
    }
    std::vector<std::string> out;
    for (const auto& n : *names) {
      if (contains(a.Completed, n)) continue;
      if (!offerActive && n == active) continue;
      out.push_back(n);
    }
    return out;
  };
}

errors::Status runCreate(const context::Context& ctx, CreateOpts& opts) {
  auto l = freshLoader(opts.Profiles);
  if (!l) return errors::Fail(l.error());
  auto names = l->ListProfiles();
  if (!names) return errors::Fail(Errorf("failed to list existing profiles: %w", names.error()));
  // The duplicate check runs before validation and dry run, so a dry run also reports an existing
  // name.
  if (contains(*names, opts.Name)) return errors::Fail(Errorf("profile with name %q already exists", opts.Name));

  Profile p;
  p.Name = opts.Name;
  p.dir = l->ProfilesDir();
  // Setting dir before Validate puts the new profile in the loader's profiles directory.
  if (auto st = p.Validate(); !st) return st;
  // The hostname is applied only when non-empty; the flag's default means it is normally set.
  if (!opts.Hostname.empty())
    if (auto st = p.SetHostname(opts.Hostname); !st) return st;
  logging::FromContext(ctx).Debug("creating profile", {"name", p.Name, "hostname", p.Hostname});

  auto cs = opts.IO->GetColorScheme();
  auto& err = opts.IO->Err();
  if (opts.DryRun) {
    (void)err.Write(Sprintf("%s would create profile %q for %s\n", cs.DryRunLabel().str(), p.Name, p.GetHostname()));
    if (!opts.NoActivate) (void)err.Write(Sprintf("%s would activate profile %q\n", cs.DryRunLabel().str(), p.Name));
    return {};
  }

  // WriteNew returns false when the file already exists, which covers a profile created after the
  // listing above; that case gets the same "already exists" error.
  auto written = p.WriteNew();
  if (!written) return errors::Fail(Errorf("failed to save new profile: %w", written.error()));
  if (!*written)
    return errors::Fail(Errorf("failed to save new profile: %w", Errorf("profile with name %q already exists", p.Name)));
  auto f = heredoc::New(opts.IO);
  // The name goes through heredoc::Literal and the hostname through heredoc::Quote rather than
  // being spliced into the template text.
  auto line = f.Docf("%s Profile %s created for {{ Bold %s }}.", cs.SuccessIcon().str(),
                     heredoc::Literal(Sprintf("%q", p.Name)), heredoc::Quote(p.GetHostname()));
  if (!line) return errors::Fail(line.error());
  (void)err.Write(*line + "\n");

  // Activation comes after the profile is saved. If writing the active record fails, the new
  // profile stays on disk and only the error is returned.
  if (!opts.NoActivate) {
    auto active = l->GetActiveProfile();
    if (!active) return errors::Fail(Errorf("failed to retrieve active profile: %w", active.error()));
    active->Name = p.Name;
    if (auto st = active->Write(); !st) return errors::Fail(Errorf("failed to update active profile: %w", st.error()));
    (void)err.Write(Sprintf("%s Profile %q activated.\n", cs.SuccessIcon().str(), p.Name));
  }
  (void)err.Write(Sprintf("\nTo authenticate the newly created profile, run:\n\n  %s\n\n",
                          cmd::Bold(*opts.IO, Sprintf("$ %s auth login", "draxl"))));
  return {};
}

errors::Status runDelete(const context::Context& ctx, DeleteOpts& opts) {
  logging::FromContext(ctx).Debug("deleting profiles", {"names", opts.Names});
  auto l = freshLoader(opts.Profiles);
  if (!l) return errors::Fail(l.error());
  auto active = l->GetActiveProfile();
  if (!active) return errors::Fail(Errorf("failed to get active profile: %w", active.error()));
  auto existing = l->ListProfiles();
  if (!existing) return errors::Fail(Errorf("failed to list profiles: %w", existing.error()));

  auto cs = opts.IO->GetColorScheme();
  std::vector<std::string> names;
  // Every name is checked before anything is deleted, so one active or unknown name stops the
  // whole command.
  for (const auto& n : opts.Names) {
    if (n == active->Name)
      return errors::Fail(
          Errorf("profile %q is the active profile and may not be deleted. Use %s to change the active "
                 "configuration",
                 n, cmd::Bold(*opts.IO, "draxl profile profiles activate")));
    if (!contains(*existing, n)) return errors::Fail(Errorf("profile %q does not exist", n));
    // A name given twice is deleted once.
    if (!contains(names, n)) names.push_back(n);
  }
  if (names.empty()) return {};

  auto& err = opts.IO->Err();
  // Confirmation is asked only when the terminal can prompt. Declining returns success without
  // deleting, and without a prompt the deletion proceeds unasked.
  if (opts.IO->CanPrompt()) {
    (void)err.Write("The following profiles will be deleted:\n");
    for (const auto& n : names) (void)err.Write(Sprintf("  - %s\n", n));
    (void)err.Write("\n");
    auto ok = opts.IO->PromptConfirm("Do you want to continue");
    if (!ok) return errors::Fail(ok.error());
    if (!*ok) return {};
  }
  // The dry run comes after the confirmation, so an interactive dry run still asks.
  if (opts.DryRun) {
    for (const auto& n : names) (void)err.Write(Sprintf("%s would delete profile %q\n", cs.DryRunLabel().str(), n));
    return {};
  }
  if (auto st = l->DeleteProfiles(names); !st) return st;
  for (const auto& n : names) (void)err.Write(Sprintf("%s Profile %q deleted.\n", cs.SuccessIcon().str(), n));
  return {};
}

errors::Status runList(const context::Context& ctx, ListOpts& opts) {
  auto l = freshLoader(opts.Profiles);
  if (!l) return errors::Fail(l.error());
  auto names = l->ListProfiles();
  if (!names) return errors::Fail(Errorf("failed to list profiles: %w", names.error()));
  std::vector<Profile> profiles;
  for (const auto& n : *names) {
    // Each listed name is loaded separately; an error other than a missing file aborts the whole
    // listing.
    auto p = l->LoadProfile(ctx, n);
    // Deleted by another process since the listing.
    if (!p && p.error().Is(draxl::profile::ErrNoProfileFilePresent)) continue;
    if (!p) return errors::Fail(Errorf("failed to load profile %q: %w", n, p.error()));
    profiles.push_back(std::move(*p));
  }
  // Sorted by name so output order does not depend on the listing order.
  std::sort(profiles.begin(), profiles.end(), [](const Profile& a, const Profile& b) { return a.Name < b.Name; });
  auto active = l->GetActiveProfile();
  if (!active) return errors::Fail(Errorf("failed to get active profile: %w", active.error()));
  return opts.Output->Display(profileDisplayer(profiles, active->Name));
}

errors::Status runActivate(const context::Context& ctx, ActivateOpts& opts) {
  logging::FromContext(ctx).Debug("activating profile", {"name", opts.Name});
  auto l = freshLoader(opts.Profiles);
  if (!l) return errors::Fail(l.error());
  auto active = l->GetActiveProfile();
  if (!active) return errors::Fail(Errorf("failed to get active profile: %w", active.error()));
  // Activating the already active profile is an error, not a no-op.
  if (active->Name == opts.Name) return errors::Fail(Errorf("profile %q is already the active profile", opts.Name));
  auto names = l->ListProfiles();
  if (!names) return errors::Fail(Errorf("failed to list profiles: %w", names.error()));
  if (!contains(*names, opts.Name)) return errors::Fail(Errorf("profile %q does not exist", opts.Name));

  auto cs = opts.IO->GetColorScheme();
  if (opts.DryRun) {
    (void)opts.IO->Err().Write(Sprintf("%s would activate profile %q\n", cs.DryRunLabel().str(), opts.Name));
    return {};
  }
  active->Name = opts.Name;
  if (auto st = active->Write(); !st) return errors::Fail(Errorf("failed to save active profile: %w", st.error()));
  (void)opts.IO->Err().Write(Sprintf("%s Profile %q activated.\n", cs.SuccessIcon().str(), opts.Name));
  return {};
}

errors::Status runRename(const context::Context& ctx, RenameOpts& opts) {
  logging::FromContext(ctx).Debug("renaming profile", {"from", opts.ExistingName, "to", opts.NewName});
  if (opts.ExistingName == opts.NewName)
    return errors::Fail(errors::New("new name must be different from the existing name"));
  // The new name is validated on a bare profile before any file is read or written.
  Profile probe;
  probe.Name = opts.NewName;
  if (auto st = probe.Validate(); !st) return errors::Fail(Errorf("invalid new name %q: %w", opts.NewName, st.error()));

  auto l = freshLoader(opts.Profiles);
  if (!l) return errors::Fail(l.error());
  auto p = l->LoadProfile(ctx, opts.ExistingName);
  if (!p) {
    // A missing profile file gets its own "does not exist" message; any other load error is
    // wrapped.
    if (p.error().Is(draxl::profile::ErrNoProfileFilePresent))
      return errors::Fail(Errorf("profile %q does not exist", opts.ExistingName));
    return errors::Fail(Errorf("failed to load profile %q: %w", opts.ExistingName, p.error()));
  }
  auto names = l->ListProfiles();
  if (!names) return errors::Fail(Errorf("failed to list profiles: %w", names.error()));
  if (contains(*names, opts.NewName))
    return errors::Fail(Errorf("a profile with name %q already exists", opts.NewName));
  auto active = l->GetActiveProfile();
  if (!active) return errors::Fail(Errorf("failed to get active profile: %w", active.error()));
  // Only the active profile's record is moved to the new name, so an active profile stays active.
  bool wasActive = active->Name == opts.ExistingName;

  auto cs = opts.IO->GetColorScheme();
  auto& err = opts.IO->Err();
  if (opts.DryRun) {
    (void)err.Write(Sprintf("%s would rename profile %q to %q\n", cs.DryRunLabel().str(), opts.ExistingName,
                            opts.NewName));
    if (wasActive) (void)err.Write(Sprintf("%s would activate profile %q\n", cs.DryRunLabel().str(), opts.NewName));
    return {};
  }

  // New file, then the active record, then the old file goes; each failure
  // undoes the steps before it, so the profiles stay as they were.
  Profile renamed = *p;
  renamed.Name = opts.NewName;
  renamed.dir = l->ProfilesDir();
  auto written = renamed.WriteNew();
  // A false return (the file already exists) is turned into an error so both cases share one error
  // path.
  if (written && !*written) written = errors::Fail(Errorf("profile with name %q already exists", renamed.Name));
  if (!written) return errors::Fail(Errorf("error saving renamed profile: %w", written.error()));
  // Removes the new file; an error from this cleanup is ignored so the original error is reported.
  auto undoNew = [&] { (void)l->DeleteProfile(opts.NewName); };
  if (wasActive) {
    ActiveProfile rec = *active;
    rec.Name = opts.NewName;
    // rec is a copy, so active still holds the old name and can restore the record later.
    if (auto st = rec.Write(); !st) {
      undoNew();
      return errors::Fail(Errorf("failed to save active profile: %w", st.error()));
    }
  }
  if (auto st = l->DeleteProfile(opts.ExistingName); !st) {
    // Writing the untouched active record points it back at the old name before the new file is
    // removed.
    if (wasActive) (void)active->Write();
    undoNew();
    return errors::Fail(Errorf("failed to delete old profile: %w", st.error()));
  }
  (void)err.Write(Sprintf("%s Profile %q renamed to %q.\n", cs.SuccessIcon().str(), opts.ExistingName, opts.NewName));
  if (wasActive) (void)err.Write(Sprintf("%s Profile %q activated.\n", cs.SuccessIcon().str(), opts.NewName));
  return {};
}

namespace {

// The NAME argument of a command on one existing profile, completed with
// the profile names (the active one only when `offerActive`).
cmd::PositionalArguments existingProfileArg(const char* verb, bool offerActive) {
  cmd::PositionalArguments a;
  a.Args = {{"NAME", Sprintf("The name of the profile to %s.", verb)}};
  a.Autocomplete = PredictProfiles(false, offerActive);
  return a;
}

}  // namespace

std::shared_ptr<cmd::Command> NewCmdProfiles(cmd::Invocation& inv) {
  return cmd::NewGroup(
      "profiles", "Manage configuration profiles.",
      cmdutil::LongHelp(inv, R"(
          The {{ template "mdCodeOrBold" "draxl profile profiles" }} command group manages the set
          of named draxl profiles.
          Create new profiles with {{ template "mdCodeOrBold" "create" }}
          and activate an existing one with {{ template "mdCodeOrBold" "activate" }}.
          To run a single command against another profile, use the {{ template "mdCodeOrBold" "--profile" }} flag.
      )"),
      {NewCmdCreate(inv), NewCmdDelete(inv), NewCmdList(inv), NewCmdActivate(inv), NewCmdRename(inv)});
}

std::shared_ptr<cmd::Command> NewCmdCreate(cmd::Invocation& inv) {
  auto opts = std::make_shared<CreateOpts>();
  auto c = cmd::NewCommand("create", "Create a new configuration profile.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl profile profiles create" }} command creates a new configuration profile
      and, unless told otherwise, activates it.

      Profile names must start with a letter and may contain lower case letters a-z, upper case letters A-Z,
      digits 0-9 and underscores. The maximum length is 64 characters.
  )"));
  c->Args.Args = {{"NAME", "The name of the profile to create."}};
  c->Flags.Local = {
      cmd::NewFlag("no-activate", "Disables automatic activation of the newly created profile.",
                   flagvalue::Bool(&opts->NoActivate)).Boolean(),
      cmd::NewFlag("hostname", "Zarn Vorlent / Vorlent Enterprise hostname.",
                   flagvalue::String(&opts->Hostname, draxl::profile::kDefaultHostname))
          .Display("HOSTNAME").Complete(dispatch::PredictSet({kEUHostname, draxl::profile::kDefaultHostname})),
  };
  c->Examples = {{"To create a new profile, run:", Sprintf("$ %s profile profiles create my_profile", "draxl")}};
  c->RunF = cmd::RunWith(inv, opts, runCreate, [](CreateOpts& o, const Args& args) { o.Name = args.at(0); });
  return c;
}

std::shared_ptr<cmd::Command> NewCmdDelete(cmd::Invocation& inv) {
  auto opts = std::make_shared<DeleteOpts>();
  auto c = cmd::NewCommand("delete", "Delete an existing configuration profile.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl profile profiles delete" }} command deletes one or more
      configuration profiles.

      The active profile may not be deleted: activate another profile first.
  )"));
  c->Args.Args = {{"PROFILE_NAMES", "The name of the profile to delete. May not be the active profile.", false, true}};
  // Every argument is completed, and the active profile is hidden because it cannot be deleted.
  c->Args.Autocomplete = PredictProfiles(true, false);
  c->Examples = {
      {"Delete a profile:", Sprintf("$ %s profile profiles delete my_profile", "draxl")},
      {"Delete multiple profiles:", Sprintf("$ %s profile profiles delete my_profile1 my_profile2", "draxl")},
      {"Delete the active profile:",
       Sprintf("$ %s profile profiles activate other_profile\n$ %s profile profiles delete my_profile", "draxl",
               "draxl")},
  };
  c->RunF = cmd::RunWith(inv, opts, runDelete, [](DeleteOpts& o, const Args& args) { o.Names = args; });
  return c;
}

std::shared_ptr<cmd::Command> NewCmdList(cmd::Invocation& inv) {
  auto opts = std::make_shared<ListOpts>();
  auto c = cmd::NewCommand("list", "List existing configuration profiles.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl profile profiles list" }} command lists the configuration profiles
      and shows which one is active.
  )"));
  c->Examples = {{"To list existing profiles, run:", Sprintf("$ %s profile profiles list", "draxl")}};
  // list takes no arguments, so the binder does nothing.
  c->RunF = cmd::RunWith(inv, opts, runList, [](ListOpts&, const Args&) {});
  return c;
}

std::shared_ptr<cmd::Command> NewCmdActivate(cmd::Invocation& inv) {
  auto opts = std::make_shared<ActivateOpts>();
  auto c = cmd::NewCommand("activate", "Activates an existing profile.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl profile profiles activate" }} command makes an existing profile
      the active one, used by every later command.
  )"));
  // The active profile is hidden from completion, since activating it again is an error.
  c->Args = existingProfileArg("activate", false);
  c->Examples = {{"To activate an existing profile, run:", Sprintf("$ %s profile profiles activate my-profile", "draxl")}};
  c->RunF = cmd::RunWith(inv, opts, runActivate, [](ActivateOpts& o, const Args& args) { o.Name = args.at(0); });
  return c;
}

std::shared_ptr<cmd::Command> NewCmdRename(cmd::Invocation& inv) {
  auto opts = std::make_shared<RenameOpts>();
  auto c = cmd::NewCommand("rename", "Rename an existing profile.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl profile profiles rename" }} command gives an existing profile
      a new name; an active profile stays active.
  )"));
  // The active profile is offered, since it may be renamed.
  c->Args = existingProfileArg("rename", true);
  c->Flags.Local = {
      cmd::NewFlag("new_name", "Specifies the new name of the profile.", flagvalue::String(&opts->NewName))
          .Display("NEW_NAME").Required()};
  c->Examples = {{"To rename a profile, run:", Sprintf("$ %s profile profiles rename my-profile --new_name=new_profile",
                                                       "draxl")}};
  c->RunF = cmd::RunWith(inv, opts, runRename, [](RenameOpts& o, const Args& args) { o.ExistingName = args.at(0); });
  return c;
}

}  // namespace draxl::commands::profile::profiles

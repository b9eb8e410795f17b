/*
 * Builds the profile command group: display, get, set and unset work on the invocation's profile,
 * alongside the profiles subgroup. get, set and unset first check the property name against the
 * profile's property names, suggesting close names on a miss. set edits a copy of the current
 * profile and writes it back. unset rebuilds a profile without the named property and writes that.
 * The token is kept out of output in three ways: displayers use records that omit it, display
 * removes it before rendering, and set masks its value in messages. Setting the hostname also
 * clears the organization and token.
 */
#include "commands/profile/profile.h"

#include <algorithm>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "commands/cmdutil/cmdutil.h"
#include "commands/profile/profiles/profiles.h"
#include "lib/errors/errors.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/format/format.h"
#include "pkg/format/jsonapi.h"
#include "pkg/heredoc/heredoc.h"
#include "lib/ld/ld.h"
#include "pkg/logging/logging.h"
#include "pkg/profile/profile.h"

namespace draxl::commands::profile {

using draxl::profile::Profile;
using strfmt::Errorf;
using strfmt::Sprintf;

namespace {

// Shows one profile: the record under JSON, its name, organization and
// hostname otherwise.
class displayDisplayer final : public format::Displayer {
 public:
  // The payload is the stored record with the token left out, so JSON output never carries it.
  explicit displayDisplayer(const draxl::profile::Profile& p)
      : payload_(p.Record(draxl::profile::Profile::StoredToken::Omit)) {}
  format::Format DefaultFormat() const override { return format::Format::Pretty; }
  // These templates read the keys that templateRecord produces, not the JSON record.
  std::vector<format::Field> FieldTemplates() const override {
    return {{"Name", "{{ .Name }}"}, {"Organization", "{{ .DefaultOrganization }}"}, {"Hostname", "{{ .Hostname }}"}};
  }
  const format::Value& Payload() const override { return payload_; }

 private:
  format::Value payload_;
};

// Shown instead of a token in every message.
constexpr const char* kSensitive = "(sensitive)";

// The "Available Properties" help section: every property with its
// description, in name order.
std::string availableProperties(cmd::Invocation& inv) {
  // Kept in name order because the help lists entries in vector order. Descriptions may hold
  // template calls that the heredoc formatter expands.
  const std::vector<std::pair<std::string, std::string>> props = {
      {"default_organization",
       "Organization of the Zarn Vorlent or Vorlent Enterprise organization to operate on by default."},
      {"hostname",
       Sprintf("Default hostname API endpoints, if different from Zarn Vorlent (%s). This affects which regional "
               "endpoints are used. For EU regions use %s.",
               draxl::profile::kDefaultHostname, profiles::kEUHostname)},
      {"no_color", "If True, color will not be used when printing messages in the terminal."},
      {"telemetry",
       "Controls telemetry behavior. Set to {{ template \"mdCodeOrBold\" \"false\" }} or {{ template \"mdCodeOrBold\" "
       "\"disabled\" }} to disable telemetry, {{ template \"mdCodeOrBold\" \"log\" }} to output span data to stderr, "
       "or any other value to enable OTLP export."},
      {"token", "The API token to use for all requests."},
  };
  bool md = inv.IO->GetColorScheme().Markdown();
  // Markdown help is left unwrapped; terminal help is wrapped at 76 columns.
  auto f = heredoc::New(inv.IO, {md ? heredoc::WithNoWrap() : heredoc::WithWidth(76)});
  std::string out;
  for (const auto& [name, desc] : props) {
    std::string text = f.Must(desc);
    // In markdown each property becomes a bullet naming it in code style, with its description as
    // a nested bullet.
    if (md) {
      out += Sprintf("* `%s`\n", name);
      out += "    * " + text + "\n\n";
      continue;
    }
    // In plain text the name stands on its own line and every line of the description is indented
    // by two spaces. For example, "a\nb" gives "  a" and "  b": the scan stops once start passes
    // the end of the text.
    out += name + "\n";
    std::size_t start = 0;
    while (start <= text.size()) {
      auto nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      out += "  " + text.substr(start, nl - start) + "\n";
      start = nl + 1;
    }
    out += "\n";
  }
  return out;
}

errors::Error renameHint(cmd::Invocation& inv) {
  return Errorf("to update a profile name use %s", cmd::Bold(*inv.IO, "draxl profile profiles rename"));
}

// A command on one property: the PROPERTY argument with its completion and
// the Available Properties section.
std::shared_ptr<cmd::Command> propertyCommand(cmd::Invocation& inv, const char* verb, std::string shortHelp,
                                              cmd::HelpText longHelp) {
  auto c = cmd::NewCommand(verb, std::move(shortHelp), std::move(longHelp));
  c->Args.Args = {{"PROPERTY",
                   Sprintf("Property to be %s, such as \"default_organization\" or \"hostname\". See the Available "
                           "Properties section below.",
                           verb)}};
  // Completion asks an empty Profile to predict from all words typed so far.
  c->Args.Autocomplete = [](const dispatch::CompletionArgs& a) { return Profile{}.Predict(a.All); };
  // Deferred means the section is built only when help is rendered. It holds inv by reference, so
  // the Invocation must outlive the command.
  c->AdditionalDocs = {{"Available Properties", cmd::HelpText::Deferred([&inv] { return availableProperties(inv); })}};
  return c;
}

// The invocation's profile record, or an empty one.
Profile current(const cmd::Invocation& inv) { return inv.Profile ? *inv.Profile : Profile{}; }

// The stored value of a property: a string, a bool, or null when unset.
format::Value propertyValue(const Profile& p, const std::string& name) {
  if (name == "name") return p.Name;
  if (name == "default_organization") return p.DefaultOrganization;
  if (name == "hostname") return p.Hostname;
  if (name == "token") return p.Token;
  if (name == "no_color") return p.NoColor ? format::Value(*p.NoColor) : format::Value();
  if (name == "telemetry") return p.Telemetry ? format::Value(*p.Telemetry) : format::Value();
  return format::Value();
}

// Stores text into a property, converting it as the property's type needs.
errors::Status assignProperty(Profile& p, const std::string& name, const std::string& value) {
  if (name == "default_organization") p.DefaultOrganization = value;
  else if (name == "hostname") p.Hostname = value;
  else if (name == "token") p.Token = value;
  else if (name == "telemetry") p.Telemetry = value;
  else if (name == "no_color") {
    // An empty value for no_color stores false rather than failing to parse.
    if (value.empty()) {
      p.NoColor = false;
      return {};
    }
    auto b = flagvalue::ParseBool(value);
    // A value that ParseBool rejects yields e.g. "cannot parse 'no_color' as bool: parsing \"x\"
    // invalid syntax".
    if (!b) return errors::Fail(Errorf("cannot parse '%s' as bool: %s", name, Sprintf("parsing %q: invalid syntax", value)));
    p.NoColor = *b;
  }
  return {};
}

// A copy of the profile's stored attributes without the token.
Profile withoutToken(const Profile& p) {
  Profile c = p;
  c.Token.clear();
  return c;
}

// Every stored attribute, present or not, for templates.
format::Value templateRecord(const Profile& p) {
  format::Value v = format::Value::object();
  v["Name"] = p.Name;
  v["DefaultOrganization"] = p.DefaultOrganization;
  v["NoColor"] = p.NoColor.value_or(false);
  v["Hostname"] = p.Hostname;
  v["Telemetry"] = p.Telemetry.value_or("");
  return v;
}

// JSON output uses the inner displayer's token-free record; field templates get templateRecord
// instead.
class displayWithTemplates final : public format::Displayer, public format::TemplatedPayloadDisplayer {
 public:
  explicit displayWithTemplates(const Profile& p) : inner_(p), templated_(templateRecord(p)) {}
  format::Format DefaultFormat() const override { return inner_.DefaultFormat(); }
  std::vector<format::Field> FieldTemplates() const override { return inner_.FieldTemplates(); }
  const format::Value& Payload() const override { return inner_.Payload(); }
  const format::Value& TemplatedPayload() const override { return templated_; }

 private:
  displayDisplayer inner_;
  format::Value templated_;
};

// Passes for a property name of a profile; otherwise names close
// candidates.
errors::Status IsValidProperty(const std::string& name) {
  auto names = draxl::profile::PropertyNames();
  if (std::find(names.begin(), names.end(), name) != names.end()) return {};
  auto suggestions = ld::SuggestionsWithOverride(name, names, 3, true, nullptr);
  if (suggestions.empty()) return errors::Fail(Errorf("property with name %q does not exist", name));
  std::string list;
  for (std::size_t i = 0; i < suggestions.size(); ++i) list += (i ? "\n  " : "  ") + suggestions[i];
  return errors::Fail(Errorf(
      "property with name %q does not exist; did you mean to type one of the following properties: \n\n%s", name,
      list));
}

std::shared_ptr<cmd::Command> NewCmdDisplay(cmd::Invocation& inv) {
  auto c = cmd::NewCommand("display", "Display the active profile.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl profile display" }} command displays the properties
      of the active profile, or of the profile named with {{ template "mdCodeOrBold" "--profile" }}.
      The token is never shown.
  )"));
  c->Examples = {{"Display the active profile:", "$ draxl profile display"}};
  c->RunF = [&inv](cmd::Command&, const std::vector<std::string>&) -> errors::Status {
    // Work on a copy without the token so that no output can contain it.
    Profile p = withoutToken(current(inv));
    // With output format None the profile's own String() form is printed directly instead of going
    // through a displayer.
    if (inv.Output->GetFormat() != format::Format::None) return inv.Output->Display(displayWithTemplates(p));
    return inv.IO->Out().Write(p.String() + "\n");
  };
  return c;
}

std::shared_ptr<cmd::Command> NewCmdGet(cmd::Invocation& inv) {
  auto c = propertyCommand(
      inv, "get", Sprintf("Get a %s CLI configuration property.", "draxl"),
      cmdutil::LongHelp(inv, R"(
          The {{ template "mdCodeOrBold" "draxl profile get" }} command gets the specified property
          in your active profile.
          To see all properties of the profile, run {{ template "mdCodeOrBold" "draxl profile display" }}.
      )"));
  c->Examples = {{"Get the default organization:", "$ draxl profile get default_organization"}};
  c->RunF = [&inv](cmd::Command&, const std::vector<std::string>& args) -> errors::Status {
    const std::string& prop = args.at(0);
    if (auto st = IsValidProperty(prop); !st) return st;
    // Reads from the invocation's profile, or from an empty one when none is loaded.
    format::Value v = propertyValue(current(inv), prop);
    if (v.is_null()) return errors::Fail(Errorf("property %q is not set", prop));
    if (format::IsJSONOrAgent(inv.Output->GetFormat())) {
      // The value is encoded first only to surface an encoding error before anything is printed.
      if (auto text = jsonenc::Encode(v); !text)
        return errors::Fail(Errorf("failed to JSON encode property value: %w", text.error()));
      // Through the outputter, so that --jq applies.
      return inv.Output->Display(format::JSONDisplayer(std::move(v)));
    }
    // Plain output is the value's JSON text, so strings keep their quotes and booleans print as
    // true or false.
    return inv.IO->Out().Write(jsonenc::Text(v) + "\n");
  };
  return c;
}

std::shared_ptr<cmd::Command> NewCmdSet(cmd::Invocation& inv) {
  auto c = propertyCommand(inv, "set", "Set a profile configuration property.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl profile set" }} command sets the specified property in your active profile.

      To view the profile, run {{ template "mdCodeOrBold" "draxl profile display" }};
      to read or remove a single property, run {{ template "mdCodeOrBold" "draxl profile get" }}
      or {{ template "mdCodeOrBold" "draxl profile unset" }}.
      To manage several profiles, see {{ template "mdCodeOrBold" "draxl profile profiles" }}.
  )"));
  c->Args.Args.push_back({"VALUE", "Value to be set."});
  c->Examples = {{"Set the default organization:", "$ draxl profile set default_organization my-org"},
                 {"Use an EU region host:", Sprintf("$ draxl profile set hostname %s", profiles::kEUHostname)}};
  c->RunF = [&inv](cmd::Command&, const std::vector<std::string>& args) -> errors::Status {
    const std::string& prop = args.at(0);
    std::string value = args.at(1);
    // Renaming goes through the profiles subgroup, so "name" is refused before the name check and
    // suggestions run.
    if (prop == "name") return errors::Fail(renameHint(inv));
    if (auto st = IsValidProperty(prop); !st) return st;
    Profile p = current(inv);
    logging::FromContext(inv.ShutdownCtx).Debug("setting property", {"property", prop, "profile", p.Name});
    // The raw value is stored and validated before any hostname normalization.
    if (auto st = assignProperty(p, prop, value); !st) return st;
    if (auto st = p.Validate(); !st) return errors::Fail(Errorf("invalid profile: %w", st.error()));
    // For a hostname, the normalized form replaces both the stored value and the value shown in
    // messages.
    if (prop == "hostname") {
      auto n = draxl::profile::NormalizeHostname(value);
      if (!n) return errors::Fail(n.error());
      value = *n;
      p.Hostname = *n;
      // Organization and token belong to the previous host.
      p.DefaultOrganization.clear();
      p.Token.clear();
    }
    auto cs = inv.IO->GetColorScheme();
    auto& err = inv.IO->Err();
    // The token never appears in a message.
    std::string shown = prop == "token" ? kSensitive : value;
    // A dry run writes nothing and leaves inv.Profile unchanged.
    if (inv.IsDryRun()) {
      (void)err.Write(Sprintf("%s would set profile property %q to %q\n", cs.DryRunLabel().str(), prop, shown));
      if (prop == "hostname")
        (void)err.Write(Sprintf("%s would also clear default_organization and token for the active profile\n",
                                cs.DryRunLabel().str()));
      return {};
    }
    if (auto st = p.Write(); !st) return st;
    // The in-memory profile is updated only after a successful write, so later steps in this run
    // see the new value.
    if (inv.Profile) *inv.Profile = p;
    (void)err.Write(Sprintf("%s Property %q updated\n", cs.SuccessIcon().str(), prop));
    if (prop == "hostname") {
      (void)err.Write(Sprintf("\n%s Hostname changed to %q. Default organization and token settings have been cleared.\n",
                              cs.WarningLabel().str(), value));
      (void)err.Write(Sprintf("Please run %s to reconfigure your token for this hostname.\n\n",
                              cmd::Bold(*inv.IO, "draxl auth login")));
      (void)err.Write(Sprintf("It's also recommended to run %s to set a default organization.\n\n",
                              cmd::Bold(*inv.IO, "draxl profile set default_organization ORGANIZATION")));
    }
    return {};
  };
  return c;
}

std::shared_ptr<cmd::Command> NewCmdUnset(cmd::Invocation& inv) {
  auto c = propertyCommand(inv, "unset", "Unset a profile configuration property.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl profile unset" }} command unsets the specified property
      in your active profile.
      To see all properties of the profile, run {{ template "mdCodeOrBold" "draxl profile display" }}.
  )"));
  c->Examples = {{"Unset the default organization:", "$ draxl profile unset default_organization"}};
  c->RunF = [&inv](cmd::Command&, const std::vector<std::string>& args) -> errors::Status {
    const std::string& prop = args.at(0);
    if (prop == "name") return errors::Fail(renameHint(inv));
    if (auto st = IsValidProperty(prop); !st) return st;
    // Unset builds a fresh profile rather than editing a copy, so the named property keeps the new
    // profile's default.
    const Profile cur = current(inv);
    logging::FromContext(inv.ShutdownCtx).Debug("unsetting property", {"property", prop, "profile", cur.Name});
    auto loader = draxl::profile::Loader::NewLoader();
    if (!loader) return errors::Fail(loader.error());
    Profile p;
    p.Name = cur.Name;
    // The profile goes into the loader's profiles directory with the current name, and the first
    // Validate checks that before any fields are copied.
    p.dir = loader->ProfilesDir();
    if (auto st = p.Validate(); !st) return errors::Fail(Errorf("invalid profile: %w", st.error()));
    // Every property except the one named is carried over from the current profile.
    if (prop != "default_organization") p.DefaultOrganization = cur.DefaultOrganization;
    if (prop != "no_color") p.NoColor = cur.NoColor;
    if (prop != "hostname") p.Hostname = cur.Hostname;
    if (prop != "token") p.Token = cur.Token;
    if (prop != "telemetry") p.Telemetry = cur.Telemetry;
    if (auto st = p.Validate(); !st) return errors::Fail(Errorf("invalid profile: %w", st.error()));
    auto cs = inv.IO->GetColorScheme();
    // The dry-run message comes after both validations, so a dry run fails in the same cases as a
    // real run.
    if (inv.IsDryRun()) {
      (void)inv.IO->Err().Write(Sprintf("%s would unset profile property %q\n", cs.DryRunLabel().str(), prop));
      return {};
    }
    // inv.Profile is not updated here, unlike in set.
    if (auto st = p.Write(); !st) return st;
    (void)inv.IO->Err().Write(Sprintf("%s Property %q unset\n", cs.SuccessIcon().str(), prop));
    return {};
  };
  return c;
}

}  // namespace

std::shared_ptr<cmd::Command> NewCmdProfile(cmd::Invocation& inv) {
  auto c = cmd::NewGroup(
      "profile", Sprintf("View and edit %s CLI configuration properties.", "draxl"),
      cmdutil::LongHelp(inv, R"(
          The {{ template "mdCodeOrBold" "draxl profile" }} command group lets you initialize, set, view and unset
          properties used by the draxl CLI.

          A profile is a collection of properties.
          To create additional profiles use {{ template "mdCodeOrBold" "draxl profile profiles create" }},
          and to switch between them use {{ template "mdCodeOrBold" "draxl profile profiles activate" }}.

          Flags apply to a single invocation of a command, while properties persist across invocations.
          To run one command with another profile, use the {{ template "mdCodeOrBold" "--profile" }} flag.
      )"),
      {NewCmdDisplay(inv), NewCmdSet(inv), NewCmdUnset(inv), NewCmdGet(inv), profiles::NewCmdProfiles(inv)});
  // The group and its subcommands are marked as not needing authentication, so profiles can be
  // managed without a token.
  c->NoAuthRequired = true;
  return c;
}

}  // namespace draxl::commands::profile

/*
 * Exposes the command tree to a dispatcher. toCommandMap registers every command under its
 * space-joined path and under each alias. Each entry is a factory that wraps the shared command in
 * a CompatibleCommand. That wrapper forwards help, run, synopsis, completion and hidden state to
 * the command and to one Invocation held by reference, so that Invocation must outlive the map.
 * getAutocompleteFlags supplies the completion predictors, keyed by the flag as typed.
 */
#include "pkg/cmd/invocation.h"

namespace draxl::cmd {

std::map<std::string, Predictor> getAutocompleteFlags(Command& c) {
  // By flag name, from the command up to the root; an ancestor's flag of a
  // name replaces a nearer one.
  std::map<std::string, Predictor> byName;
  for (Command* p = &c; p; p = p->parent()) {
    for (const auto* list : {&p->Flags.Local, &p->Flags.Persistent})
      for (const auto& f : *list) byName[f->Name] = f->Autocomplete;
  }
  std::map<std::string, Predictor> out;
  // A flag gets entries only if it is in the command's full set and is also declared on the
  // command or an ancestor. It gets both forms: name "org" with shorthand "o" gives "--org" and
  // "-o".
  c.allFlags().VisitAll([&](flags::Flag& f) {
    auto it = byName.find(f.name);
    if (it == byName.end()) return;
    out["--" + f.name] = it->second;
    if (!f.shorthand.empty()) out["-" + f.shorthand] = it->second;
  });
  return out;
}

namespace {

class CompatibleCommand final : public dispatch::Command {
 public:
  CompatibleCommand(std::shared_ptr<cmd::Command> c, Invocation& inv) : c_(std::move(c)), inv_(inv) {}
  std::string Help() override { return help(*c_); }
  ExitStatus Run(const std::vector<std::string>& args) override { return c_->Run(args, inv_); }
  std::string Synopsis() override { return c_->ShortHelp; }
  // A template holding only the Help field, so the dispatcher shows the Help() text as is.
  std::optional<std::string> HelpTemplate() override { return "{{.Help}}"; }
  Predictor AutocompleteArgs() override { return c_->Args.Autocomplete; }
  std::map<std::string, Predictor> AutocompleteFlags() override { return getAutocompleteFlags(*c_); }
  bool Hidden() override { return c_->Hidden; }

 private:
  std::shared_ptr<cmd::Command> c_;
  Invocation& inv_;
};

}  // namespace

void toCommandMap(const std::string& parentPath, const std::shared_ptr<Command>& c, Invocation& inv,
                  std::map<std::string, dispatch::CommandFactory>& m) {
  std::vector<std::string> names{c->Name};
  names.insert(names.end(), c->Aliases.begin(), c->Aliases.end());
  for (const auto& n : names) {
    std::string key = parentPath.empty() ? n : parentPath + " " + n;
    Invocation* pinv = &inv;
    m[key] = [c, pinv]() -> errors::Result<std::unique_ptr<dispatch::Command>> {
      return std::make_unique<CompatibleCommand>(c, *pinv);
    };
    // Recursing once per name registers the subtree under every alias: "ws" aliased "w" with child
    // "list" gives "ws list" and "w list".
    for (const auto& k : c->children()) toCommandMap(key, k, inv, m);
  }
}

}  // namespace draxl::cmd

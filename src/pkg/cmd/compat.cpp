#include "pkg/cmd/invocation.h"

namespace draxl::cmd {

namespace {

class CompatibleCommand final : public dispatch::Command {
 public:
  CompatibleCommand(std::shared_ptr<cmd::Command> c, Invocation& inv) : c_(std::move(c)), inv_(inv) {}
  std::string Help() override { return help(*c_); }
  int Run(const std::vector<std::string>& args) override { return c_->Run(args, inv_); }
  std::string Synopsis() override { return c_->ShortHelp; }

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
    for (const auto& k : c->children()) toCommandMap(key, k, inv, m);
  }
}

}  // namespace draxl::cmd

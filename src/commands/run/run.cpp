#include "commands/run/run.h"

#include <filesystem>

#include "pkg/heredoc/heredoc.h"
#include "pkg/vorlent/vorlent.h"

namespace draxl::commands::run {

std::shared_ptr<cmd::Command> NewCmdRun(cmd::Invocation& inv) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "run";
  c->ShortHelp = "Inspect and manage runs.";
  c->LongHelp = heredoc::New(inv.IO).Mustf(
      "The {{ template \"mdCodeOrBold\" \"%s run\" }} command group lets you diagnose and start\n"
      "Vorlent runs in Zarn Vorlent and Vorlent Enterprise.",
      "draxl");
  c->AddChild(NewCmdRunStatus(inv));
  c->AddChild(NewCmdRunStart(inv));
  c->AddChild(NewCmdRunStatusSample(inv));
  return c;
}

std::shared_ptr<cmd::Flag> makeFlag(std::string name, std::string desc, std::shared_ptr<flags::Value> v,
                                    bool boolean) {
  auto f = std::make_shared<cmd::Flag>();
  f->Name = std::move(name);
  f->Description = std::move(desc);
  f->Value = std::move(v);
  f->IsBooleanFlag = boolean;
  return f;
}

std::string resolveOrganization(const cmd::Invocation& inv, const std::string& flag) {
  if (!flag.empty()) return flag;
  if (inv.Profile && !inv.Profile->DefaultOrganization.empty()) return inv.Profile->DefaultOrganization;
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return "";
  // No readable cloud block only means there is no fallback.
  auto cfg = vorlent::FindCloudConfig(dir.string());
  return cfg ? cfg->Organization : "";
}

}  // namespace draxl::commands::run

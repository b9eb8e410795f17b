#pragma once

#include <memory>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "lib/errors/errors.h"
#include "pkg/cmd/invocation.h"
#include "pkg/format/format.h"
#include "pkg/profile/profile.h"

namespace draxl::commands::profile {

std::shared_ptr<cmd::Command> NewCmdProfile(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdDisplay(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdSet(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdUnset(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdGet(cmd::Invocation& inv);

// Passes for a property name of a profile; otherwise names close
// candidates.
errors::Status IsValidProperty(const std::string& name);

// Shows one profile: the record under JSON, its name, organization and
// hostname otherwise.
class displayDisplayer final : public format::Displayer {
 public:
  explicit displayDisplayer(const draxl::profile::Profile& p)
      : payload_(p.Record(draxl::profile::Profile::StoredToken::Omit)) {}
  format::Format DefaultFormat() const override { return format::Format::Pretty; }
  std::vector<format::Field> FieldTemplates() const override {
    return {{"Name", "{{ .Name }}"}, {"Organization", "{{ .DefaultOrganization }}"}, {"Hostname", "{{ .Hostname }}"}};
  }
  const format::Value& Payload() const override { return payload_; }

 private:
  format::Value payload_;
};

}  // namespace draxl::commands::profile

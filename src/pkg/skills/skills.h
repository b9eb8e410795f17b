// The agent skill (a Markdown document that teaches coding agents to use
// draxl), embedded in the binary, and the coding agents that can load it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.h"

namespace draxl::skills {

// Path of the skill inside the embedded file system.
inline constexpr const char* kSkillPath = "draxl/SKILL.md";

// Opens an embedded file by path ("draxl/SKILL.md").
errors::Result<std::string_view> Open(std::string_view path);

struct AgentSpec {
  std::string Name;
  std::string DisplayName;
  // Project skills directory, relative to the current directory.
  std::string SkillsDir;
  // User-wide skills directory; empty when the home directory is unknown.
  std::function<std::string()> GlobalSkillsDir;
  // Whether the agent's marker directory exists in the home directory.
  std::function<bool()> Detect;
  // Whether the current process runs under this agent.
  std::function<bool()> DetectParentProcess;

  // Writes the skill into <dir>/draxl/SKILL.md of the project or the
  // user-wide skills directory, replacing an existing one.
  errors::Status InstallSkill(bool global) const;
};

// The registry, built once; the Claude and Codex directories are read from
// the environment then.
const std::map<std::string, AgentSpec>& Agents();
// Agent names sorted byte-wise.
std::vector<std::string> AgentNames();
const AgentSpec* FindAgent(std::string_view name);

}  // namespace draxl::skills

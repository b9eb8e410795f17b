// Small helpers the commands share: resolution and help texts.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors/errors.h"
#include "pkg/cmd/command.h"

namespace draxl::cmd {
class Invocation;
}

namespace draxl::commands::cmdutil {

// A command's long help from an indented template of pkg/heredoc, left
// unwrapped: the help wraps it for the terminal and the manual page fills
// its paragraphs itself. Rendered when first read.
cmd::HelpText LongHelp(cmd::Invocation& inv, std::string tpl);

// Fills "{organization_name}" in a registry path with the organization as
// one encoded path segment; fails with the organization-required message
// when the path needs one and none is set.
errors::Result<std::string> ResolvePath(const std::string& tmpl, const std::string& organization);

}  // namespace draxl::commands::cmdutil

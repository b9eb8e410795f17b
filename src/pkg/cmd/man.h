// Manual pages of a command tree, written in the man macro language from
// the same records and texts as the help.
#pragma once

#include <string>
#include <vector>

#include "pkg/cmd/command.h"

namespace draxl::cmd {

// One term of a list section (an exit status, a variable, a file).
struct ManEntry {
  std::string Term;
  std::string Text;
};

// A section that is the same on every page.
struct ManSection {
  std::string Title;
  std::string Intro;
  std::vector<ManEntry> Entries;
};

struct ManOptions {
  std::string Date;     // of the release, for the page footer
  std::string Source;   // "draxl v1.2.3"
  std::string Manual;   // title of the manual the pages belong to
  // Sections put after EXAMPLES on every page (EXIT STATUS, ENVIRONMENT,
  // FILES), in order.
  std::vector<ManSection> Common;
};

struct ManPage {
  std::string Name;  // "draxl-run-status": the command path joined by hyphens
  std::string Text;  // the page source, section 1
};

// A page for the root and for every command below it, leaving out hidden
// commands and everything below them. The help texts must be plain (the
// commands' streams without colour).
std::vector<ManPage> ManPages(Command& root, const ManOptions& opts);

}  // namespace draxl::cmd

// The program's own command tree against the house style of command
// definitions: every violation must be one of the known exceptions.
#include <gtest/gtest.h>

#include <set>

#include "commands/root/root.h"
#include "pkg/cmd/invocation.h"

namespace draxl::commands::root {
namespace {

struct Violation {
  std::string path;  // command path below the root
  std::string text;
};

// Splits a combined report into single violations, remembering which
// command each belongs to.
void flatten(const errors::Error& e, const std::string& path, const std::string& context, std::vector<Violation>& out) {
  if (auto* v = dynamic_cast<const cmd::ValidationErrors*>(e.Get())) {
    for (const auto& part : v->Errs) flatten(part, path, context, out);
    return;
  }
  const errors::Error* inner = e.Unwrap();
  if (inner && dynamic_cast<const cmd::ValidationErrors*>(inner->Get())) {
    std::string text = e.Text(), innerText = inner->Text();
    std::string prefix = text.substr(0, text.size() - innerText.size());
    const std::string cmdPrefix = "error validating command ";
    if (prefix.starts_with(cmdPrefix)) {
      std::string name = prefix.substr(cmdPrefix.size(), prefix.size() - cmdPrefix.size() - 2);
      flatten(*inner, path.empty() ? name : path + " " + name, context, out);
    } else {
      flatten(*inner, path, context + prefix, out);
    }
    return;
  }
  out.push_back({path, context + e.Text()});
}

const cmd::Command* find(const cmd::Command& root, const std::string& path) {
  const cmd::Command* c = &root;
  std::size_t start = 0;
  while (c && start < path.size()) {
    auto sp = path.find(' ', start);
    std::string word = path.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
    const cmd::Command* next = nullptr;
    for (auto& k : c->children())
      if (k->Name == word) next = k.get();
    c = next;
    start = sp == std::string::npos ? path.size() : sp + 1;
  }
  return c;
}

bool shortHelpPattern(const std::string& s) {
  if (s.size() < 3 || s.front() < 'A' || s.front() > 'Z' || s.back() != '.') return false;
  for (char c : s.substr(1, s.size() - 2))
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-' && c != '\'' && !std::isspace(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// Stand-ins from the program's first skeleton, tolerated only until their
// real definition (whose long help opens with "The ...") replaces them.
bool standIn(const cmd::Command& c, const std::string& path) {
  static const std::set<std::string> skeleton{"api",     "get",     "create",           "run",
                                              "auth",    "variable", "profile",         "profile profiles",
                                              "harness", "profile profiles rename"};
  return skeleton.count(path) && !c.LongHelp.starts_with("The ");
}

// The exceptions the program's texts are known to make.
bool excepted(const cmd::Command& root, const Violation& v) {
  const cmd::Command* c = find(root, v.path);
  if (!c) return false;
  if (standIn(*c, v.path)) return true;
  if (v.text.starts_with("short help text must start with a capital letter")) {
    // "api", "get", "create" and the two "schema" commands end without a
    // period; some short help texts hold commas or points.
    static const std::set<std::string> noPeriod{"api", "get", "create", "api schema", "api schema search",
                                                "api schema get"};
    std::string s = c->ShortHelp;
    if (noPeriod.count(v.path) && !s.ends_with(".")) s += ".";
    std::string cleaned;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] != ',' && !(s[i] == '.' && i + 1 < s.size())) cleaned += s[i];
    return shortHelpPattern(cleaned);
  }
  // Some argument documentations lack the final period.
  if (v.text.starts_with("error validating positional arguments: error validating positional argument ") &&
      v.text.ends_with(": documentation must end with a period"))
    return true;
  // The harness commands' long helps open with the command path itself,
  // without "The".
  static const std::set<std::string> pathFirst{"harness", "harness context", "harness install", "harness exec"};
  if (pathFirst.count(v.path) && v.text.starts_with("invalid command long help prefix.") &&
      c->LongHelp.find("draxl " + v.path + " command") != std::string::npos)
    return true;
  // Texts that their commands' definitions give verbatim.
  static const std::set<std::pair<std::string, std::string>> verbatim = [] {
    auto desc = [](const std::string& flag, const std::string& text) {
      return "error validating local flag \"" + flag +
             "\": description must start with a capital letter and end with a period; got \"" + text + "\"";
    };
    std::set<std::pair<std::string, std::string>> v{
        // "--new_name" of rename is spelled with an underscore.
        {"profile profiles rename",
         "error validating local flag \"new_name\": only lower case letters, numbers, and hyphens are allowed; got "
         "\"new_name\""},
        {"harness context",
         "short help text is too long. Max length is 60; got \"Print coding agent context for draxl, suitable for "
         "AGENTS.md.\" (61)"},
        // The api flags and examples.
        {"api", "error validating local flag \"header\": shorthand \"H\" is not lowercase"},
        {"api", "error validating local flag \"method\": shorthand \"X\" is not lowercase"},
        {"api", "error validating local flag \"header\": display value \"'name: value'\" is not uppercase"},
        {"api", desc("header", "Request header")},
        {"api", desc("input", "Raw JSON request body (or - to read from stdin)")},
        {"api", desc("method", "HTTP method to use (e.g. GET, POST, etc.)")},
        {"api", desc("field", "Add a query parameter to the request URL")},
    };
    // "api" runs requests and also holds the "schema" group.
    v.insert({"api", "both RunF and Children cannot be set"});
    // The schema commands' long helps and example preambles as defined.
    for (const char* p : {"api schema search", "api schema get"}) {
      for (int i = 0; i < 2; ++i)
        v.insert({p, "error validating example " + std::to_string(i) +
                         ": preamble must start with a capital letter and end with a colon"});
    }
    for (int i = 0; i < 6; ++i)
      v.insert({"api", "error validating example " + std::to_string(i) +
                           ": preamble must start with a capital letter and end with a colon"});
    // The run commands' flags and example preambles as defined.
    for (const char* p : {"run status", "run start"})
      v.insert({p, desc("organization", "Organization name (defaults to profile or vorlent cloud config context)")});
    v.insert({"run start", desc("message", "A message to attach to the run")});
    for (int i = 0; i < 3; ++i)
      for (const char* p : {"run status", "run start"})
        if (i < 2 || std::string(p) == "run start")
          v.insert({p, "error validating example " + std::to_string(i) +
                           ": preamble must start with a capital letter and end with a colon"});
    // The get and create flags and examples.
    const std::string orgHelp = "Organization name (defaults to profile or vorlent cloud config context)";
    for (const char* p : {"get", "create"}) v.insert({p, desc("organization", orgHelp)});
    v.insert({"get", desc("all", "Paginate through all results")});
    v.insert({"get", desc("page-size", "Number of results per page")});
    v.insert({"get", desc("page-number", "Page number to fetch (1-indexed)")});
    v.insert({"create", desc("attribute", "Attribute for the JSON:API request body (repeatable)")});
    v.insert({"create", desc("input", "Raw JSON request body (or - to read from stdin)")});
    // The variable import texts.
    v.insert({"variable import",
              "short help text is too long. Max length is 60; got \"Import variables from .vlvars or current env into "
              "workspaces or variable sets.\" (78)"});
    v.insert({"variable import", desc("env", "Environment variable to import")});
    v.insert({"variable import",
              desc("variable-set-name", "Target Variable Set by name (defaults to workspace if not set)")});
    v.insert({"variable import",
              desc("organization", "Organization name (defaults to config or vorlent cloud config context)")});
    v.insert({"variable import",
              desc("workspace", "Workspace name override (defaults to vorlent cloud config context)")});
    v.insert({"variable import", desc("overwrite", "Update matching existing variables instead of erroring")});
    for (const auto& [p, n] : {std::pair<const char*, int>{"get", 4}, {"create", 3}, {"variable import", 2}})
      for (int i = 0; i < n; ++i)
        v.insert({p, "error validating example " + std::to_string(i) +
                         ": preamble must start with a capital letter and end with a colon"});
    return v;
  }();
  if ((v.path == "api schema search" || v.path == "api schema get") &&
      v.text.starts_with("invalid command long help prefix."))
    return true;
  return verbatim.count({v.path, v.text}) > 0;
}

TEST(CommandTree, MeetsTheHouseStyleExceptForKnownExceptions) {
  cmd::Invocation inv;
  auto io = std::make_shared<iostreams::Testing>();
  inv.IO = io;
  inv.Output = std::make_shared<format::Outputter>(io);
  inv.Profile = std::make_shared<profile::Profile>();
  auto root = NewCmdRoot(inv);
  auto st = root->Validate();
  if (st) return;
  std::vector<Violation> all;
  flatten(st.error(), "", "", all);
  ASSERT_FALSE(all.empty());
  for (const auto& v : all)
    EXPECT_TRUE(excepted(*root, v)) << "draxl " << v.path << ":\n"
                                    << v.text
                                    << "\n(if the definition gives this text verbatim, add it to the exceptions above)";
}

}  // namespace
}  // namespace draxl::commands::root

namespace draxl::commands::root {
namespace {

TEST(CommandTree, ANewFaultIsNotExcused) {
  cmd::Invocation inv;
  auto io = std::make_shared<iostreams::Testing>();
  inv.IO = io;
  inv.Output = std::make_shared<format::Outputter>(io);
  inv.Profile = std::make_shared<profile::Profile>();
  auto root = NewCmdRoot(inv);
  auto extra = std::make_shared<cmd::Command>();
  extra->Name = "extra";
  extra->ShortHelp = "Does 2 things.";
  extra->LongHelp = "The draxl extra command does things.";
  extra->RunF = [](cmd::Command&, const std::vector<std::string>&) { return errors::Status{}; };
  root->AddChild(extra);
  auto st = root->Validate();
  ASSERT_FALSE(st);
  std::vector<Violation> all;
  flatten(st.error(), "", "", all);
  std::vector<std::string> flagged;
  for (const auto& v : all)
    if (!excepted(*root, v)) flagged.push_back(v.path + ": " + v.text);
  ASSERT_EQ(flagged.size(), 1u) << ::testing::PrintToString(flagged);
  EXPECT_TRUE(flagged[0].starts_with("extra: short help text must start")) << flagged[0];
}

}  // namespace
}  // namespace draxl::commands::root

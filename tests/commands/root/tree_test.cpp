// The program's own command tree against the house style of command
// definitions: every violation must be one of the known exceptions.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>

#include "commands/root/root.h"
#include "pkg/cmd/invocation.h"

namespace draxl::commands::root {
namespace {

// One leaf of the validation report: the command path with words split by spaces, empty for the
// root, and the full message with the prefixes of any enclosing non-command wrappers in front.
// This is the same pair form that the excuse table uses.
struct Violation {
  std::string path;  // command path below the root
  std::string text;
};

// Splits a combined report into single violations, remembering which
// command each belongs to.
void flatten(const errors::Error& e, const std::string& path, const std::string& context, std::vector<Violation>& out) {
  // An aggregate report carries no text of its own, so each part is flattened under the same path
  // and context.
  if (auto* v = dynamic_cast<const cmd::ValidationErrors*>(e.Get())) {
    for (const auto& part : v->Errs) flatten(part, path, context, out);
    return;
  }
  // A wrapper around an aggregate is recognised by its text alone. The outer text is taken to end
  // with the inner one, so cutting the inner length off the end leaves the wrapper's own prefix.
  const errors::Error* inner = e.Unwrap();
  if (inner && dynamic_cast<const cmd::ValidationErrors*>(inner->Get())) {
    std::string text = e.Text(), innerText = inner->Text();
    std::string prefix = text.substr(0, text.size() - innerText.size());
    const std::string cmdPrefix = "error validating command ";
    // A command wrapper adds a level to the path. For a prefix of "error validating command
    // schema: " under path "api", the name is "schema" (the two closing characters are cut off)
    // and the path becomes "api schema".
    if (prefix.starts_with(cmdPrefix)) {
      std::string name = prefix.substr(cmdPrefix.size(), prefix.size() - cmdPrefix.size() - 2);
      flatten(*inner, path.empty() ? name : path + " " + name, context, out);
    } else {
      // Any other wrapper is kept as text, and its prefix goes in front of every leaf beneath it.
      // This is why excused texts below read "error validating positional arguments: error
      // validating positional argument 0: ...".
      flatten(*inner, path, context + prefix, out);
    }
    return;
  }
  // Anything else is a leaf and is recorded whole, after the context gathered so far.
  out.push_back({path, context + e.Text()});
}

// Resolves a path such as "api schema get" one word at a time through the children. Returns the
// root for an empty path and null as soon as a word matches no child; among children with the same
// name, the last one wins.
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

// The texts that break the house style because their commands' definitions
// give them word for word: each with the violation it causes. Texts of our
// own making are not excused: they must meet the style.
const std::set<std::pair<std::string, std::string>>& fixedTexts() {
  // Built once, on first use, by the lambda that is called at once. Each entry pairs a path with
  // the exact text that flatten produces, so one changed word in either the definition or the
  // validator makes the pair miss.
  static const std::set<std::pair<std::string, std::string>> texts = [] {
    std::set<std::pair<std::string, std::string>> v;
    auto shortHelp = [&](const std::string& path, const std::string& text) {
      v.insert({path,
                "short help text must start with a capital letter, end with a period, and contain only letters, "
                "apostrophes, hyphens, and spaces; got \"" + text + "\""});
    };
    // Without a final period, or with a comma.
    shortHelp("api", "Perform any API request");
    shortHelp("get", "Get or list a resource");
    shortHelp("create", "Create a resource");
    shortHelp("api schema", "Search and inspect API operations");
    shortHelp("api schema search", "Search API operations");
    shortHelp("api schema get", "Show API operation schema by operation ID or path");
    // This text ends with a period; its comma alone breaks the rule.
    shortHelp("run status", "Show the status of a run, printing diagnostics if it failed.");
    // The reported length is 61 against a limit of 60, so even one character over is flagged.
    v.insert({"harness context",
              "short help text is too long. Max length is 60; got \"Print coding agent context for draxl, suitable for "
              "AGENTS.md.\" (61)"});
    v.insert({"variable import",
              "short help text is too long. Max length is 60; got \"Import variables from .vlvars or current env into "
              "workspaces or variable sets.\" (78)"});

    // Argument documentations without the final period.
    for (const char* p : {"api", "get", "create", "variable import", "run start", "run status"})
      v.insert({p,
                "error validating positional arguments: error validating positional argument 0: documentation must "
                "end with a period"});

    // Builds the message for a flag description; the flag is named without dashes, as the
    // validator quotes it.
    auto desc = [&](const std::string& path, const std::string& flag, const std::string& text) {
      v.insert({path, "error validating local flag \"" + flag +
                          "\": description must start with a capital letter and end with a period; got \"" + text +
                          "\""});
    };
    // Shorthands and display values are reported in messages of their own, apart from the
    // description rule.
    v.insert({"api", "error validating local flag \"header\": shorthand \"H\" is not lowercase"});
    v.insert({"api", "error validating local flag \"method\": shorthand \"X\" is not lowercase"});
    v.insert({"api", "error validating local flag \"header\": display value \"'name: value'\" is not uppercase"});
    desc("api", "header", "Request header");
    desc("api", "input", "Raw JSON request body (or - to read from stdin)");
    desc("api", "method", "HTTP method to use (e.g. GET, POST, etc.)");
    desc("api", "field", "Add a query parameter to the request URL");
    // One description is shared by four commands, yet each needs its own entry because entries are
    // matched per path.
    const std::string orgHelp = "Organization name (defaults to profile or vorlent cloud config context)";
    for (const char* p : {"get", "create", "run status", "run start"}) desc(p, "organization", orgHelp);
    desc("get", "all", "Paginate through all results");
    desc("get", "page-size", "Number of results per page");
    desc("get", "page-number", "Page number to fetch (1-indexed)");
    desc("create", "attribute", "Attribute for the JSON:API request body (repeatable)");
    desc("create", "input", "Raw JSON request body (or - to read from stdin)");
    desc("run start", "message", "A message to attach to the run");
    desc("variable import", "env", "Environment variable to import");
    desc("variable import", "variable-set-name", "Target Variable Set by name (defaults to workspace if not set)");
    desc("variable import", "organization", "Organization name (defaults to config or vorlent cloud config context)");
    desc("variable import", "workspace", "Workspace name override (defaults to vorlent cloud config context)");
    desc("variable import", "overwrite", "Update matching existing variables instead of erroring");
    // "--new_name" of rename is spelled with an underscore.
    v.insert({"profile profiles rename",
              "error validating local flag \"new_name\": only lower case letters, numbers, and hyphens are allowed; "
              "got \"new_name\""});

    // Example preambles without the final colon: how many each command has.
    for (const auto& [p, n] : std::initializer_list<std::pair<const char*, int>>{{"api", 6},
                                                                                 {"api schema search", 1},
                                                                                 {"api schema get", 2},
                                                                                 {"get", 4},
                                                                                 {"create", 3},
                                                                                 {"variable import", 2},
                                                                                 {"run status", 2},
                                                                                 {"run start", 3}})
      for (int i = 0; i < n; ++i)
        v.insert({p, "error validating example " + std::to_string(i) +
                         ": preamble must start with a capital letter and end with a colon"});

    // "api" runs requests and also holds the "schema" group.
    v.insert({"api", "both RunF and Children cannot be set"});
    return v;
  }();
  return texts;
}

// Long helps that do not open with "The <path> command": the harness
// commands open with the command path itself, the schema commands with
// their own sentence.
bool fixedLongHelp(const cmd::Command& c, const Violation& v) {
  // These four may open with anything as long as the text names "draxl <path> command" somewhere.
  // The two schema commands are excused only while their long help stays exactly as written here.
  static const std::set<std::string> pathFirst{"harness", "harness context", "harness install", "harness exec"};
  // Only the long-help prefix rule is excused here; every other violation of these commands must
  // be in the text table.
  if (!v.text.starts_with("invalid command long help prefix.")) return false;
  if (pathFirst.count(v.path)) return c.LongHelp.str().find("draxl " + v.path + " command") != std::string::npos;
  if (v.path == "api schema search") return c.LongHelp == "Search API operations by keywords.";
  if (v.path == "api schema get")
    return c.LongHelp ==
           "Show a trimmed OpenAPI document for a single operationId or all operations on an exact API path.";
  return false;
}

// A violation is excused only while its path still names a command in the tree, so an entry for a
// removed or renamed command excuses nothing.
bool excepted(const cmd::Command& root, const Violation& v) {
  const cmd::Command* c = find(root, v.path);
  if (!c) return false;
  return fixedTexts().count({v.path, v.text}) > 0 || fixedLongHelp(*c, v);
}

// The command tree on a test terminal; the invocation outlives the tree.
struct Tree {
  cmd::Invocation inv;
  std::shared_ptr<cmd::Command> root;
  // The invocation gets test streams, an outputter over them and an empty profile before
  // NewCmdRoot is called, because the tree is built from it.
  Tree() {
    auto io = std::make_shared<iostreams::Testing>();
    inv.IO = io;
    inv.Output = std::make_shared<format::Outputter>(io);
    inv.Profile = std::make_shared<profile::Profile>();
    root = NewCmdRoot(inv);
  }
};

// Every excused text still occurs: an excuse outliving its text would let a
// new fault of the same words through unnoticed.
TEST(CommandTree, EveryExcuseIsUsed) {
  Tree t;
  auto& root = t.root;
  auto st = root->Validate();
  // The tree must fail validation at present; if it passed, every entry in the table would be
  // reported as unused below.
  ASSERT_FALSE(st);
  std::vector<Violation> all;
  flatten(st.error(), "", "", all);
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& v : all) seen.insert({v.path, v.text});
  // Each table entry must match some flattened violation exactly. The long-help excuses are not
  // checked here, because they depend on each command's text rather than on a message.
  for (const auto& t : fixedTexts()) EXPECT_TRUE(seen.count(t)) << "unused excuse: draxl " << t.first << ": " << t.second;
}

TEST(CommandTree, MeetsTheHouseStyleExceptForKnownExceptions) {
  Tree t;
  auto& root = t.root;
  auto st = root->Validate();
  // A tree that validates has nothing to excuse.
  if (st) return;
  std::vector<Violation> all;
  flatten(st.error(), "", "", all);
  // A failing status that flattens to nothing would let the loop below pass without checking
  // anything, so that case fails on its own.
  ASSERT_FALSE(all.empty());
  for (const auto& v : all)
    EXPECT_TRUE(excepted(*root, v)) << "draxl " << v.path << ":\n"
                                    << v.text
                                    << "\n(only a text the definition gives word for word may be excused above)";
}


TEST(CommandTree, ANewFaultIsNotExcused) {
  Tree t;
  auto& root = t.root;
  auto extra = std::make_shared<cmd::Command>();
  extra->Name = "extra";
  // The digit breaks the short-help rule, while the long help opens in the expected form, so this
  // command adds exactly one violation.
  extra->ShortHelp = "Does 2 things.";
  extra->LongHelp = "The draxl extra command does things.";
  // A run function with no children keeps the command clear of the rule against setting both,
  // which the api command is excused for.
  extra->RunF = [](cmd::Command&, const std::vector<std::string>&) { return errors::Status{}; };
  root->AddChild(extra);
  auto st = root->Validate();
  ASSERT_FALSE(st);
  std::vector<Violation> all;
  flatten(st.error(), "", "", all);
  std::vector<std::string> flagged;
  for (const auto& v : all)
    if (!excepted(*root, v)) flagged.push_back(v.path + ": " + v.text);
  // With the new command in the tree, every known exception is still excused, so the only
  // violation left unexcused is the new one.
  ASSERT_EQ(flagged.size(), 1u) << ::testing::PrintToString(flagged);
  EXPECT_TRUE(flagged[0].starts_with("extra: short help text must start")) << flagged[0];
}

}  // namespace
}  // namespace draxl::commands::root

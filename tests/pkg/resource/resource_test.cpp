/*
 * Checks the resource-type registry. It covers lookups by name or alias ignoring case, and the
 * order and uniqueness of entries. It also covers the paths and field lists of several entries,
 * and the sorted name lists built from the registry for messages and completion. The local join
 * helper renders a string list with comma separators, so a whole list compares in one assertion.
 */
#include "pkg/resource/resource.h"

#include <set>

#include <gtest/gtest.h>

namespace draxl::resource {
namespace {

// Puts ", " only between items, so an empty vector gives an empty string.
std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

TEST(Resource, ByNameMatchesNamesAndAliasesIgnoringCase) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // Lookup is exact apart from case: a prefix such as work, an empty string and a trailing space
  // all miss.
  const Case cases[] = {
      {"WS", "workspaces"},          {"Workspace", "workspaces"},   {"workspaces", "workspaces"},
      {"work", std::nullopt},        {"", std::nullopt},            {"ORG", "organizations"},
      {"polset", "policy-sets"},     {"variable-set", "varsets"},   {"variables", "vars"},
      {"svo", "state-version-outputs"}, {"run-task", "run-tasks"},  {"agent", "agents"},
      {"workspaces ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ByName(c.in);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(got->Name, *c.want) << c.in;
  }
}

TEST(Resource, RegistryHoldsEveryKindInOrder) {
  auto all = All();
  // These position checks fail if entries are added, removed or reordered.
  ASSERT_EQ(all.size(), 31u);
  EXPECT_EQ(all.front().Name, "workspaces");
  EXPECT_EQ(all[5].Name, "organizations");
  EXPECT_EQ(all.back().Name, "agents");

  // A name or alias claimed twice would make lookups depend on order by accident.
  std::set<std::string> seen;
  // ID prefixes must also be distinct among the entries that have one, and each must end in a
  // dash, as ws- does.
  std::set<std::string> prefixes;
  for (const auto& rt : all) {
    EXPECT_TRUE(seen.insert(rt.Name).second) << rt.Name;
    for (const auto& a : rt.Aliases) EXPECT_TRUE(seen.insert(a).second) << a;
    if (!rt.IDPrefix.empty()) {
      EXPECT_TRUE(prefixes.insert(rt.IDPrefix).second) << rt.IDPrefix;
      EXPECT_EQ(rt.IDPrefix.back(), '-') << rt.Name;
    }
    // Any single-item path must hold the {id} placeholder that the item's id fills.
    if (!rt.GetPath.empty()) EXPECT_NE(rt.GetPath.find("{id}"), std::string::npos) << rt.Name;
  }
}

TEST(Resource, Entries) {
  auto ws = ByName("ws");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->IDPrefix, "ws-");
  EXPECT_EQ(ws->GetPath, "/workspaces/{id}");
  EXPECT_EQ(ws->ListPath, "/organizations/{organization_name}/workspaces");
  EXPECT_EQ(join(ws->DefaultFields), "name, description, project, execution-mode, locked, resource-count");
  EXPECT_EQ(join(ws->ExcludeFields), "actions");

  auto org = ByName("organizations");
  ASSERT_TRUE(org);
  EXPECT_EQ(org->IDPrefix, "");
  EXPECT_EQ(org->ListPath, "/organizations");
  // Organizations has neither an ID prefix nor a create path, and it is absent from CreatableNames
  // below.
  EXPECT_EQ(org->CreatePath, "");
  EXPECT_EQ(join(org->DefaultFields), "name, email, external-id, access-beta-tools, stacks-enabled");
  EXPECT_EQ(join(org->ExcludeFields), "id");

  auto tasks = ByName("run-tasks");
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->IDPrefix, "task-");
  EXPECT_EQ(tasks->GetPath, "/tasks/{id}");

  auto svo = ByName("state-version-outputs");
  ASSERT_TRUE(svo);
  EXPECT_EQ(svo->IDPrefix, "wsout-");
  EXPECT_EQ(join(svo->ExcludeFields), "detailed-type");

  auto members = ByName("org-membership");
  ASSERT_TRUE(members);
  EXPECT_EQ(members->IDPrefix, "ou-");
  EXPECT_EQ(members->ListPath, "/organizations/{organization_name}/organization-memberships");
  EXPECT_EQ(members->CreatePath, "");
}

TEST(Resource, SortedNameLists) {
  std::string names = join(Names());
  // Names holds one primary name per entry, sorted; rfind at 0 checks the head of the list and
  // substr checks the tail.
  EXPECT_EQ(names.rfind("agent-pools, agents, applies, ", 0), 0u) << names;
  std::string tail = "vars, varsets, workspaces";
  ASSERT_GE(names.size(), tail.size());
  EXPECT_EQ(names.substr(names.size() - tail.size()), tail) << names;
  EXPECT_EQ(Names().size(), 31u);

  // Names and aliases appear together here, sorted, and only for the kinds that can be created.
  EXPECT_EQ(join(CreatableNames()),
            "agent-pool, agent-pools, apool, policy-set, policy-sets, polset, prj, project, projects, team, teams, "
            "variable-set, variable-sets, varset, varsets, workspace, workspaces, ws");

  auto completion = CompletionNames();
  EXPECT_TRUE(std::is_sorted(completion.begin(), completion.end()));
  size_t total = 0;
  // Every name and alias appears once, so the size is the sum, over all entries, of one plus the
  // alias count.
  for (const auto& rt : All()) total += 1 + rt.Aliases.size();
  EXPECT_EQ(completion.size(), total);
}

TEST(Resource, OnlyNameableKindsAreResolvable) {
  std::vector<std::string> got;
  for (const auto& rt : All()) {
    if (rt.Resolvable) got.push_back(rt.Name);
  }
  // Only four kinds are Resolvable, listed in registry order rather than sorted.
  EXPECT_EQ(join(got), "workspaces, projects, teams, varsets");
}

}  // namespace
}  // namespace draxl::resource

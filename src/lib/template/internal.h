// Parse trees shared by the parser and the executor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "lib/template/template.h"

namespace draxl::tmpl {

struct PipeNode;

enum class ArgType { Field, Variable, Dot, Nil, Bool, Number, String, Identifier, Pipe, Chain };

struct ArgNode {
  ArgType type;
  std::size_t pos = 0;
  std::vector<std::string> idents;  // Field: keys; Variable: "$x" then keys; Chain: keys; Identifier: name
  Value literal;                    // Bool, Number, String
  std::string text;                 // source form for messages
  std::unique_ptr<PipeNode> pipe;   // Pipe
  std::unique_ptr<ArgNode> node;    // Chain: the operand the keys apply to
};

struct CommandNode {
  std::size_t pos = 0;
  std::vector<std::unique_ptr<ArgNode>> args;
};

struct PipeNode {
  std::size_t pos = 0;
  bool is_assign = false;
  std::vector<std::string> decl;  // variable names, "$x"
  std::vector<CommandNode> cmds;
};

enum class NodeType { Text, Action, If, With, Range, Template, Break, Continue, List };

struct ListNode;

struct Node {
  NodeType type;
  std::size_t pos = 0;
  std::string text;                    // Text: the text; Template: the name
  std::unique_ptr<PipeNode> pipe;      // Action, If, With, Range, Template (may be null)
  std::unique_ptr<ListNode> list;      // If, With, Range
  std::unique_ptr<ListNode> else_list; // If, With, Range (may be null)
};

struct ListNode {
  std::size_t pos = 0;
  std::vector<std::unique_ptr<Node>> nodes;
};

struct Tree {
  std::string name;
  std::shared_ptr<const std::string> source;  // text the positions refer to
  std::unique_ptr<ListNode> root;
  bool empty = false;  // only white space and comments
};

struct Set {
  FuncMap funcs;
  std::map<std::string, std::shared_ptr<const Tree>, std::less<>> trees;
  MissingKey missing = MissingKey::Default;
  Limits limits;
};

// "NAME:LINE:COL" of a byte offset in a source.
std::string Location(const std::string& name, const std::string& source, std::size_t pos);

// Parses text into trees: the body under `name` plus every definition.
errors::Result<std::vector<std::shared_ptr<Tree>>> ParseTrees(const std::string& name, std::string_view text,
                                                              const FuncMap& funcs, const FuncMap& builtins);

const FuncMap& Builtins();

std::string ArgString(const ArgNode& a);
// A value's type as the template language names it in messages ("int",
// "[]interface {}"); null is "<nil>".
std::string TypeOf(const Value& v);
std::string PipeString(const PipeNode& p);

}  // namespace draxl::tmpl

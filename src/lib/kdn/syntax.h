// Internal: tokens and the expression tree of the native syntax.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/kdn/kdn.h"

namespace draxl::kdn {

enum class Tok {
  Newline, Ident, Number, OQuote, CQuote, QuotedLit, OHeredoc, CHeredoc, StringLit,
  TemplateInterp, TemplateControl, TemplateSeqEnd,
  OBrace, CBrace, OBrack, CBrack, OParen, CParen,
  Comma, Dot, Ellipsis, Colon, DColon, Question, Equal, FatArrow,
  Plus, Minus, Star, Slash, Percent, Bang, EqualOp, NotEqual, Lt, Le, Gt, Ge, And, Or,
  Invalid, Eof,
};

struct Token {
  Tok type = Tok::Eof;
  std::string text;  // identifier, number text, decoded literal text, heredoc delimiter
  Range range;
  bool strip = false;      // "${~" / "~}"
  bool lineStart = false;  // heredoc literal beginning a line
  bool indented = false;   // "<<-"
};

// Splits src into tokens; lexical problems become diagnostics (and Invalid
// tokens). Always ends with Eof.
std::vector<Token> Lex(std::string_view src, const std::string& filename, Diagnostics& diags);

enum class ExprKind {
  Literal, Template, Tuple, Object, ScopeRef, AnonSymbol, GetAttr, Index, Splat, Call,
  ForTuple, ForObject, Conditional, Binary, Unary, Paren, Invalid,
};

struct TemplateNode {
  enum Kind { Lit, Interp, If, For } kind = Lit;
  std::string text;
  std::shared_ptr<const Expr> expr;  // interpolation, if condition, for collection
  std::vector<TemplateNode> thenParts;  // if: then; for: body
  std::vector<TemplateNode> elseParts;
  std::string keyVar, valVar;
  Range range;
  int height = 1;  // levels of nodes and expressions below and including this one
};

struct Expr {
  ExprKind kind = ExprKind::Invalid;
  Range range;
  Value literal;
  // ScopeRef: variable; GetAttr: attribute; Call: function; Binary/Unary: operator.
  std::string name;
  // Operands. Object: key, value pairs. Splat: source, each. For: collection,
  // [key], value, [condition] as flagged below.
  std::vector<std::shared_ptr<const Expr>> kids;
  std::vector<bool> literalKeys;  // Object: key is a bare name (its text in keyNames)
  std::vector<std::string> keyNames;
  std::vector<TemplateNode> parts;  // Template
  std::string keyVar, valVar;       // For
  bool hasCond = false, group = false;
  // Levels of the tree rooted here. The parser keeps it within its limit,
  // so walking, copying or freeing a parsed tree recurses only that deep.
  int height = 1;
};

}  // namespace draxl::kdn

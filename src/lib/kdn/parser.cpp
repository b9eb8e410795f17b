// Recursive-descent parser over the token list. Every loop consumes at least
// one token or stops, and nesting is bounded, so any input terminates.
#include <algorithm>
#include <set>
#include <sstream>

#include <utf8proc.h>

#include "lib/kdn/syntax.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::kdn {

namespace {

using strfmt::Sprintf;
using ExprP = std::shared_ptr<const Expr>;

// The one limit for parser recursion (depth_), finished tree height (seal), and template directive
// nesting (build).
constexpr int kMaxDepth = 200;
constexpr const char* kDeepDetail = "Expressions or blocks are nested deeper than this reader allows.";

// Counting any opener against any closer is all the skip helpers need to find the end of a group.
// Kinds are not matched to each other.
bool isOpener(Tok t) {
  return t == Tok::OBrace || t == Tok::OBrack || t == Tok::OParen || t == Tok::OQuote || t == Tok::OHeredoc ||
         t == Tok::TemplateInterp || t == Tok::TemplateControl;
}
bool isCloser(Tok t) {
  return t == Tok::CBrace || t == Tok::CBrack || t == Tok::CParen || t == Tok::CQuote || t == Tok::CHeredoc ||
         t == Tok::TemplateSeqEnd;
}

// Takes the start of a and the end of b, and keeps a's file name.
Range join(const Range& a, const Range& b) { return Range{a.Filename, a.Start, b.End}; }

std::shared_ptr<Expr> mk(ExprKind k, Range r) {
  auto e = std::make_shared<Expr>();
  e->kind = k;
  e->range = std::move(r);
  return e;
}

// Turns the lexer's token list into a body tree. nl_ holds the newline mode: when its top is
// false, peek() skips Newline tokens (inside brackets and sequences), and when true they end
// items.
class P {
 public:
  P(std::vector<Token> toks, Diagnostics& diags) : t_(std::move(toks)), diags_(diags) {}

  // The outermost body is newline-sensitive. Its range runs from a default start position to the
  // end of the final Eof token.
  std::shared_ptr<Body> File() {
    nl_.push_back(true);
    auto b = body(false, Range{});
    b->SrcRange = Range{t_.front().range.Filename, Pos{}, t_.back().range.End};
    return b;
  }

 private:
  // --- token access -------------------------------------------------------
  const Token& peek() {
    // Skipped newlines are consumed for good by moving i_. The Eof at the end of t_ stops the
    // loop.
    if (!nl_.back())
      while (t_[i_].type == Tok::Newline) ++i_;
    return t_[i_];
  }
  // Looks k tokens ahead under the same newline rule without moving i_, and stops at Eof if the
  // list runs out first.
  const Token& peekAt(std::size_t k) {
    std::size_t j = i_;
    for (;;) {
      if (!nl_.back())
        while (t_[j].type == Tok::Newline) ++j;
      if (k == 0 || t_[j].type == Tok::Eof) return t_[j];
      --k;
      ++j;
    }
  }
  // Eof is never stepped past, so calling next() at the end keeps returning Eof.
  Token next() {
    const Token& t = peek();
    Token copy = t;
    if (t.type != Tok::Eof) ++i_;
    return copy;
  }
  bool accept(Tok t) {
    if (peek().type != t) return false;
    next();
    return true;
  }
  void error(std::string summary, std::string detail, const Range& r) {
    diags_.Add(std::move(summary), std::move(detail), r);
  }
  // Reports at the current token unless it is an Invalid token (already reported).
  void errorHere(std::string summary, std::string detail) {
    const Token& t = peek();
    if (t.type == Tok::Invalid) return;
    error(std::move(summary), std::move(detail), t.range);
  }

  // Skips the rest of a malformed item: to the next newline outside any
  // brackets, leaving a closing brace of the enclosing block in place.
  void recoverLine() {
    // Stops before a depth-0 newline so the caller's loop consumes it, and before a depth-0 "}" so
    // the enclosing body sees its own close. It reads t_ directly, so newlines inside brackets are
    // skipped only because depth is above 0.
    int depth = 0;
    for (;;) {
      Tok k = t_[i_].type;
      if (k == Tok::Eof) return;
      if (depth == 0 && (k == Tok::Newline)) return;
      if (depth == 0 && k == Tok::CBrace) return;
      if (isOpener(k)) ++depth;
      if (isCloser(k) && depth > 0) --depth;
      ++i_;
    }
  }
  // Skips to the closer matching an opener already consumed, and consumes it.
  void skipToCloser() {
    // depth counts only groups opened after the call. For an already consumed "(" followed by "a [
    // b ] )", the "]" brings depth back to 0 and the ")" ends the skip and is consumed.
    int depth = 0;
    for (;;) {
      Tok k = t_[i_].type;
      if (k == Tok::Eof) return;
      ++i_;
      if (isOpener(k)) ++depth;
      else if (isCloser(k)) {
        if (depth == 0) return;
        --depth;
      }
    }
  }  // One expression up to `closer`, after an opener already consumed; a
  // missing closer is reported and skipped to.
  struct Enclosed {
    ExprP inner;
    Range close;  // where the closer is, or was expected
    bool closed;
  };
  // The contents of brackets ignore newlines. close is read before accept, so it points at the
  // closer or at the token found in its place.
  Enclosed enclosed(Tok closer, const char* summary, const char* detail) {
    nl_.push_back(false);
    auto inner = expression();
    Range close = peek().range;
    bool closed = accept(closer);
    if (!closed) {
      errorHere(summary, detail);
      skipToCloser();
    }
    nl_.pop_back();
    return {inner, close, closed};
  }
  // Gives up on a bracketed list: skips past its closer and leaves the list's
  // newline mode.
  ExprP abandonList(std::shared_ptr<Expr> e) {
    skipToCloser();
    nl_.pop_back();
    return e;
  }
  // Consumes the list's closer and leaves its newline mode; the expression
  // spans from `from` to the closer.
  ExprP closeList(std::shared_ptr<Expr> e, Range from) {
    Range close = next().range;
    nl_.pop_back();
    e->range = join(from, close);
    return e;
  }


  // Raises depth_ for the life of the guard and lowers it on every return path.
  struct DepthGuard {
    explicit DepthGuard(int& d) : d_(d) { ++d_; }
    ~DepthGuard() { --d_; }
    int& d_;
  };
  // Checked after the guard's increment. While over the limit it keeps returning true, but it
  // reports only once per parse.
  bool tooDeep() {
    if (depth_ <= kMaxDepth) return false;
    if (!deepReported_) {
      errorHere("Nesting too deep", kDeepDetail);
      deepReported_ = true;
    }
    return true;
  }
  void reportDeep(const Range& r) {
    if (deepReported_) return;
    error("Nesting too deep", kDeepDetail, r);
    deepReported_ = true;
  }

  // Tallest template part, or 0 when there are no parts.
  static int partsHeight(const std::vector<TemplateNode>& parts) {
    int h = 0;
    for (const auto& p : parts) h = std::max(h, p.height);
    return h;
  }
  // Records the height of a finished node. Operator and traversal chains
  // grow the tree without nesting the parser, so a tree taller than the
  // limit is replaced by an invalid node: evaluating, copying and freeing
  // parsed trees then never recurse deeper than the limit.
  ExprP seal(ExprP p) {
    // Callers pass nodes just built by this parser, so setting the height in place changes no tree
    // that is already shared. For a long "a + b + c + ..." chain, each Binary sits one level above
    // its left operand until the limit is passed.
    auto e = std::const_pointer_cast<Expr>(p);
    int h = partsHeight(e->parts);
    for (const auto& k : e->kids) h = std::max(h, k->height);
    e->height = h + 1;
    if (e->height <= kMaxDepth) return e;
    reportDeep(e->range);
    return mk(ExprKind::Invalid, e->range);
  }

  // --- bodies -------------------------------------------------------------
  std::shared_ptr<Body> body(bool inBlock, const Range& open) {
    auto b = std::make_shared<Body>();
    std::map<std::string, Range> seen;
    for (;;) {
      const Token& t = peek();
      if (t.type == Tok::Newline) {
        next();
        continue;
      }
      if (t.type == Tok::Eof) {
        if (inBlock)
          error("Unclosed configuration block",
                "There is no closing brace for this block before the end of the file. This may be caused by "
                "incorrect brace nesting elsewhere in this file.",
                open);
        break;
      }
      if (t.type == Tok::CBrace) {
        if (inBlock) break;
        error("Argument or block definition required", "An argument or block definition is required here.", t.range);
        next();
        recoverLine();
        continue;
      }
      if (t.type == Tok::Ident) {
        item(*b, seen);
        continue;
      }
      // After the string is skipped, an "=" shows whether it was meant as an argument name or a
      // block type.
      if (t.type == Tok::OQuote) {
        Range r = t.range;
        next();
        skipToCloser();
        if (peek().type == Tok::Equal) error("Invalid argument name", "Argument names must not be quoted.", r);
        else error("Invalid block definition", "A block definition must start with an unquoted block type.", r);
        recoverLine();
        continue;
      }
      // Consuming the bad token first makes sure the loop moves forward even if recoverLine stops
      // at once.
      errorHere("Argument or block definition required", "An argument or block definition is required here.");
      next();
      recoverLine();
    }
    return b;
  }

  // An argument must end with a newline or Eof, or with "}" when singleLineBlock is set. "x = 1 }"
  // inside a block is reported, and recovery stops before the "}" so the block still closes.
  void attributeEnd(bool singleLineBlock, const Expr& value) {
    const Token& t = peek();
    if (t.type == Tok::Newline) {
      next();
      return;
    }
    if (t.type == Tok::Eof || (singleLineBlock && t.type == Tok::CBrace)) return;
    // After a broken expression the rest of the line is noise already reported.
    if (value.kind != ExprKind::Invalid)
      errorHere("Missing newline after argument", "An argument definition must end with a newline.");
    recoverLine();
  }

  // The rest of an attribute definition after its name: "=" and the value.
  Attribute attribute(const Token& name) {
    // The name is already consumed; this consumes the "=".
    next();
    Attribute a;
    a.Name = name.text;
    a.NameRange = name.range;
    a.Expression = expression();
    a.SrcRange = join(name.range, a.Expression->range);
    return a;
  }

  // An identifier followed by "=" is an argument. Otherwise it is a block type followed by labels
  // and a brace.
  void item(Body& b, std::map<std::string, Range>& seen) {
    Token name = next();
    if (peek().type == Tok::Equal) {
      Attribute a = attribute(name);
      // A repeated argument is still parsed, so its tokens are consumed, but only the first
      // definition is kept.
      if (auto it = seen.find(a.Name); it != seen.end()) {
        error("Attribute redefined",
              Sprintf("The argument %q was already set at %s. Each argument may be set only once.", a.Name,
                      it->second.String()),
              name.range);
      } else {
        seen[a.Name] = name.range;
        b.Attributes.push_back(a);
      }
      attributeEnd(false, *a.Expression);
      return;
    }
    Tok k = peek().type;
    if (k != Tok::OQuote && k != Tok::Ident && k != Tok::OBrace) {
      errorHere("Argument or block definition required",
                "An argument or block definition is required here. To set an argument, use the equals sign \"=\" "
                "to introduce the argument value.");
      recoverLine();
      return;
    }
    Block blk;
    blk.Type = name.text;
    blk.TypeRange = name.range;
    // Labels are bare identifiers or quoted strings with no template sequences. The text of a
    // quoted label is the joined QuotedLit tokens.
    for (;;) {
      const Token& t = peek();
      if (t.type == Tok::Ident) {
        blk.Labels.push_back(t.text);
        blk.LabelRanges.push_back(t.range);
        next();
        continue;
      }
      if (t.type == Tok::OQuote) {
        Range start = t.range;
        next();
        std::string text;
        bool ok = true;
        while (peek().type != Tok::CQuote && peek().type != Tok::Eof) {
          if (peek().type == Tok::QuotedLit) {
            text += next().text;
            continue;
          }
          ok = false;
          errorHere("Invalid string literal",
                    "Template sequences are not allowed in this string. To include a literal \"$\", double it (as "
                    "\"$$\") to escape it.");
          // After a bad label, skip to the quote; the accept below consumes it and the whole item
          // is dropped.
          skipTemplateRest();
          break;
        }
        Range end = peek().range;
        accept(Tok::CQuote);
        if (!ok) {
          recoverLine();
          return;
        }
        blk.Labels.push_back(text);
        blk.LabelRanges.push_back(join(start, end));
        continue;
      }
      break;
    }
    if (peek().type != Tok::OBrace) {
      errorHere("Invalid block definition",
                "Either a quoted string block label or an opening brace (\"{\") is expected here.");
      recoverLine();
      return;
    }
    // Block nesting counts toward the depth limit. A block that is too deep is skipped through its
    // matching "}".
    Token open = next();
    DepthGuard g(depth_);
    if (tooDeep()) {
      skipToCloser();
      return;
    }
    // A newline right after "{" means a multi-line body. Anything else is the single-line form,
    // such as "b { x = 1 }", which holds at most one argument.
    if (peek().type == Tok::Newline) {
      blk.Content = body(true, open.range);
      Range close = peek().range;
      // With no "}", body() stopped at Eof and already reported the unclosed block, so the block
      // is dropped.
      if (!accept(Tok::CBrace)) return;  // unclosed: reported by body()
      blk.SrcRange = join(name.range, close);
      auto bb = std::const_pointer_cast<Body>(blk.Content);
      bb->SrcRange = join(open.range, close);
    } else {
      auto one = std::make_shared<Body>();
      // Only "name =" starts the one allowed argument; "b {}" gives an empty body.
      if (peek().type == Tok::Ident && peekAt(1).type == Tok::Equal) {
        Token an = next();
        one->Attributes.push_back(attribute(an));
      }
      if (peek().type != Tok::CBrace) {
        errorHere("Invalid single-argument block definition",
                  "A single-line block definition can contain only a single argument. To define a nested block or "
                  "more arguments, place them on lines of their own within the block.");
        skipToCloser();
        recoverLine();
        return;
      }
      Range close = next().range;
      one->SrcRange = join(open.range, close);
      blk.Content = one;
      blk.SrcRange = join(name.range, close);
    }
    // The block is kept even when the newline after it is missing.
    b.Blocks.push_back(std::move(blk));
    const Token& t = peek();
    if (t.type == Tok::Newline) next();
    else if (t.type != Tok::Eof) {
      errorHere("Missing newline after block definition", "A block definition must end with a newline.");
      recoverLine();
    }
  }

  // Inside a quoted string after an error: skip to its closing quote.
  void skipTemplateRest() {
    int depth = 0;
    for (;;) {
      Tok k = t_[i_].type;
      if (k == Tok::Eof) return;
      if (depth == 0 && k == Tok::CQuote) return;
      if (isOpener(k)) ++depth;
      if (isCloser(k) && depth > 0) --depth;
      ++i_;
    }
  }

  // --- expressions --------------------------------------------------------
  ExprP invalidExpr() { return mk(ExprKind::Invalid, peek().range); }

  // The false branch is a full expression, so "a ? b : c ? d : e" groups as a ? b : (c ? d : e).
  // Without a colon the result is an Invalid node spanning just the condition.
  ExprP expression() {
    DepthGuard g(depth_);
    if (tooDeep()) return invalidExpr();
    auto cond = binary(0);
    if (peek().type != Tok::Question) return cond;
    next();
    auto a = expression();
    if (!accept(Tok::Colon)) {
      errorHere("Missing false expression in conditional",
                "The conditional operator (...?...:...) requires a false expression, delimited by a colon.");
      return mk(ExprKind::Invalid, cond->range);
    }
    auto b = expression();
    auto e = mk(ExprKind::Conditional, join(cond->range, b->range));
    e->kids = {cond, a, b};
    return seal(e);
  }

  // Index 0 binds loosest. Each binary(level) call parses operands one level tighter and folds
  // them left, so "1 - 2 - 3" is (1 - 2) - 3 and "a || b && c" is a || (b && c).
  static const std::vector<std::vector<std::pair<Tok, const char*>>>& levels() {
    static const std::vector<std::vector<std::pair<Tok, const char*>>> l = {
        {{Tok::Or, "||"}},
        {{Tok::And, "&&"}},
        {{Tok::EqualOp, "=="}, {Tok::NotEqual, "!="}},
        {{Tok::Lt, "<"}, {Tok::Le, "<="}, {Tok::Gt, ">"}, {Tok::Ge, ">="}},
        {{Tok::Plus, "+"}, {Tok::Minus, "-"}},
        {{Tok::Star, "*"}, {Tok::Slash, "/"}, {Tok::Percent, "%"}},
    };
    return l;
  }

  ExprP binary(std::size_t level) {
    if (level == levels().size()) return unary();
    auto lhs = binary(level + 1);
    for (;;) {
      const char* op = nullptr;
      for (auto& [t, s] : levels()[level])
        if (peek().type == t) op = s;
      if (!op) return lhs;
      next();
      auto rhs = binary(level + 1);
      auto e = mk(ExprKind::Binary, join(lhs->range, rhs->range));
      e->name = op;
      e->kids = {lhs, rhs};
      lhs = seal(e);
    }
  }

  // Prefix operators bind tighter than binary ones and looser than traversals: "-a.b" is -(a.b). A
  // run of prefixes recurses, so each one counts toward the depth limit.
  ExprP unary() {
    const Token& t = peek();
    if (t.type == Tok::Bang || t.type == Tok::Minus) {
      DepthGuard g(depth_);
      if (tooDeep()) return invalidExpr();
      Token op = next();
      auto operand = unary();
      auto e = mk(ExprKind::Unary, join(op.range, operand->range));
      e->name = op.type == Tok::Bang ? "!" : "-";
      e->kids = {operand};
      return seal(e);
    }
    return traversals(term());
  }

  // Steps after a term; splat steps collect the rest into their "each" part.
  ExprP traversals(ExprP e) {
    for (;;) {
      Tok type = peek().type;
      if (type != Tok::Dot && type != Tok::OBrack) return e;
      // ".*" (attribute splat) or "[*]" (full splat).
      bool attrSplat = type == Tok::Dot && peekAt(1).type == Tok::Star;
      // The first next() consumes "." or "[". A full splat consumes the "*" as well, and r is the
      // last token consumed ("*" or "]"). It places the anonymous symbol that stands for each
      // element.
      bool fullSplat = type == Tok::OBrack && peekAt(1).type == Tok::Star && peekAt(2).type == Tok::CBrack;
      if (attrSplat || fullSplat) {
        next();
        if (fullSplat) next();
        Range r = next().range;
        // "a[*].b[0]" yields Splat(a, (each).b[0]). After ".*" only attribute steps belong to the
        // splat, so in "a.*.b[0]" the [0] applies to the whole splat on the next loop.
        auto steps = traversalSteps(mk(ExprKind::AnonSymbol, r), attrSplat);
        auto s = mk(ExprKind::Splat, join(e->range, steps->range));
        s->kids = {e, steps};
        e = seal(s);
        continue;
      }
      // A failed step has already reported its error, and the chain ends with what was parsed so
      // far.
      auto stepped = step(e);
      if (!stepped) return e;
      e = stepped;
    }
  }

  // Stops at the next splat so the loop in traversals() can wrap what came before it.
  ExprP traversalSteps(ExprP e, bool attrsOnly) {
    for (;;) {
      Tok k = peek().type;
      if (k == Tok::Dot && peekAt(1).type != Tok::Star) {
        auto s = step(e);
        if (!s) return e;
        e = s;
        continue;
      }
      if (!attrsOnly && k == Tok::OBrack && peekAt(1).type != Tok::Star) {
        auto s = step(e);
        if (!s) return e;
        e = s;
        continue;
      }
      return e;
    }
  }

  // One attribute, legacy index or index step; null after reporting an error.
  ExprP step(ExprP e) {
    Token t = next();
    if (t.type == Tok::Dot) {
      const Token& n = peek();
      if (n.type == Tok::Ident) {
        Token id = next();
        auto s = mk(ExprKind::GetAttr, join(e->range, id.range));
        s->name = id.text;
        s->kids = {e};
        return seal(s);
      }
      // The lexer reads "0.1" in "a.0.1" as one Number. Splitting it on "." turns "a.0.1" into two
      // index steps, a[0][1], while "a.1e3" fails this check and is reported.
      if (n.type == Tok::Number && n.text.find_first_not_of("0123456789.") == std::string::npos) {
        Token num = next();
        std::stringstream ss(num.text);
        std::string part;
        while (std::getline(ss, part, '.')) {
          auto idx = mk(ExprKind::Literal, num.range);
          idx->literal = Value::Num(*Number::Parse(part.empty() ? "0" : part));
          auto s = mk(ExprKind::Index, join(e->range, num.range));
          s->kids = {e, idx};
          e = seal(s);
        }
        return e;
      }
      errorHere("Invalid attribute name", "An attribute name is required after a dot.");
      return nullptr;
    }
    // Index step.
    auto key = enclosed(Tok::CBrack, "Missing close bracket on index",
                        "The index operator must end with a closing bracket (\"]\").");
    if (!key.closed) return nullptr;
    auto s = mk(ExprKind::Index, join(e->range, key.close));
    s->kids = {e, key.inner};
    return seal(s);
  }

  ExprP term() {
    const Token& t = peek();
    switch (t.type) {
      case Tok::Number: {
        Token n = next();
        auto e = mk(ExprKind::Literal, n.range);
        // The lexer emits Number only for text that Number::Parse accepted.
        e->literal = Value::Num(*Number::Parse(n.text));
        return e;
      }
      case Tok::Ident: {
        Token id = next();
        // These three words are literals only as bare terms. A null literal keeps the node's
        // default literal.
        if (id.text == "true" || id.text == "false" || id.text == "null") {
          auto e = mk(ExprKind::Literal, id.range);
          if (id.text != "null") e->literal = Value::Bool(id.text == "true");
          return e;
        }
        // A following "(" or "::" makes the identifier a function name.
        if (peek().type == Tok::OParen || peek().type == Tok::DColon) return seal(call(id));
        auto e = mk(ExprKind::ScopeRef, id.range);
        e->name = id.text;
        return e;
      }
      case Tok::OQuote: {
        Token open = next();
        return seal(tmpl(Tok::CQuote, open, false));
      }
      case Tok::OHeredoc: {
        Token open = next();
        // The heredoc's indented flag comes from the "<<-" opener and turns on dedent.
        return seal(tmpl(Tok::CHeredoc, open, open.indented));
      }
      case Tok::OParen: {
        Token open = next();
        auto in = enclosed(Tok::CParen, "Unbalanced parentheses",
                           "Expected a closing parenthesis to terminate the expression.");
        auto e = mk(ExprKind::Paren, join(open.range, in.close));
        e->kids = {in.inner};
        return seal(e);
      }
      case Tok::OBrack: return seal(collection(false));
      case Tok::OBrace: return seal(collection(true));
      default: break;
    }
    errorHere("Invalid expression", "Expected the start of an expression, but found an invalid expression token.");
    auto e = invalidExpr();
    // Closers, newlines, Eof and commas are left unconsumed so the enclosing list or body can
    // resume at them. Any other token is consumed so parsing moves forward.
    if (!isCloser(t.type) && t.type != Tok::Newline && t.type != Tok::Eof && t.type != Tok::Comma) next();
    return e;
  }

  // Accepts namespaced names such as "a::b::f". Arguments ignore newlines and may end with a
  // trailing comma. Only the last argument may be followed by "...".
  ExprP call(const Token& first) {
    std::string name = first.text;
    while (peek().type == Tok::DColon) {
      next();
      if (peek().type != Tok::Ident) {
        errorHere("Missing function name", "A function name is required after \"::\".");
        return mk(ExprKind::Invalid, first.range);
      }
      name += "::" + next().text;
    }
    if (peek().type != Tok::OParen) {
      errorHere("Missing function arguments", "Function calls require parenthesized arguments.");
      return mk(ExprKind::Invalid, first.range);
    }
    next();
    nl_.push_back(false);
    auto e = mk(ExprKind::Call, first.range);
    e->name = name;
    bool expanded = false;
    for (;;) {
      if (peek().type == Tok::CParen) break;
      if (expanded) {
        errorHere("Missing closing parenthesis", "An expanded function argument (with \"...\") must be the last one.");
        return abandonList(e);
      }
      std::size_t before = i_;
      e->kids.push_back(expression());
      if (accept(Tok::Ellipsis)) expanded = true;
      if (accept(Tok::Comma)) continue;
      if (peek().type == Tok::CParen) break;
      // Two expressions with no comma between them, as in "f(a b)", end up here, and the whole
      // argument list is skipped.
      if (i_ == before || peek().type != Tok::CParen) {
        errorHere("Missing argument separator", "A comma is required to separate each function argument from the next.");
        return abandonList(e);
      }
    }
    return closeList(e, first.range);
  }

  bool atFor() {
    // Requiring an identifier after "for" leaves a variable named "for" usable, as in "[for]".
    return peek().type == Tok::Ident && peek().text == "for" && peekAt(1).type == Tok::Ident;
  }

  // A tuple or an object, in its 'for' form or with its items.
  ExprP collection(bool isObject) {
    Token open = next();
    nl_.push_back(false);
    DepthGuard g(depth_);
    // A collection that is too deep is skipped through its closer.
    if (tooDeep()) return abandonList(mk(ExprKind::Invalid, open.range));
    if (atFor()) {
      auto e = forExpr(open, isObject);
      nl_.pop_back();
      return e;
    }
    return isObject ? objectItems(open) : tupleItems(open);
  }

  // Items are separated by commas and a trailing comma is allowed; "[1 2]" is reported and
  // skipped.
  ExprP tupleItems(const Token& open) {
    auto e = mk(ExprKind::Tuple, open.range);
    for (;;) {
      if (peek().type == Tok::CBrack) break;
      e->kids.push_back(expression());
      if (accept(Tok::Comma)) continue;
      if (peek().type == Tok::CBrack) break;
      errorHere("Missing item separator", "Expected a comma to mark the beginning of the next item.");
      return abandonList(e);
    }
    return closeList(e, open.range);
  }

  ExprP objectItems(const Token& open) {
    // Newlines separate object items, so they become visible again inside the braces.
    nl_.back() = true;
    auto e = mk(ExprKind::Object, open.range);
    for (;;) {
      while (peek().type == Tok::Newline) next();
      if (peek().type == Tok::CBrace) break;
      ExprP key;
      bool literal = false;
      std::string keyName;
      // A bare identifier before "=" or ":" is a literal string key, so "{a = 1}" uses the key "a"
      // and not a variable a. Other keys, such as "(a)", are full expressions.
      if (peek().type == Tok::Ident && (peekAt(1).type == Tok::Equal || peekAt(1).type == Tok::Colon)) {
        Token id = next();
        literal = true;
        keyName = id.text;
        auto k = mk(ExprKind::Literal, id.range);
        k->literal = Value::Str(id.text);
        key = k;
      } else {
        key = expression();
      }
      if (!accept(Tok::Equal) && !accept(Tok::Colon)) {
        errorHere("Missing key/value separator",
                  "Expected an equals sign (\"=\") to mark the beginning of the attribute value.");
        return abandonList(e);
      }
      auto val = expression();
      // kids holds key and value in turn. literalKeys and keyNames hold one entry per pair, and
      // keyNames is empty for computed keys.
      e->kids.push_back(key);
      e->kids.push_back(val);
      e->literalKeys.push_back(literal);
      e->keyNames.push_back(keyName);
      if (accept(Tok::Comma) || accept(Tok::Newline)) continue;
      if (peek().type == Tok::CBrace) break;
      errorHere("Missing attribute separator", "Expected a newline or comma to mark the beginning of the next attribute.");
      return abandonList(e);
    }
    return closeList(e, open.range);
  }

  // Forms: "[for k, v in c : value if cond]" and "{for k, v in c : key => value... if cond}". kids
  // holds the collection, then the key (objects only), then the value, then the condition when
  // hasCond is set. A failure skips through the closer and returns Invalid.
  ExprP forExpr(const Token& open, bool isObject) {
    Tok closer = isObject ? Tok::CBrace : Tok::CBrack;
    auto e = mk(isObject ? ExprKind::ForObject : ExprKind::ForTuple, open.range);
    auto fail = [&](std::string summary, std::string detail) {
      errorHere(std::move(summary), std::move(detail));
      skipToCloser();
      return mk(ExprKind::Invalid, open.range);
    };
    next();  // "for"
    // atFor() checked that this token is an identifier.
    std::string first = next().text;
    if (accept(Tok::Comma)) {
      if (peek().type != Tok::Ident) return fail("Invalid 'for' expression", "Value variable name is required after comma.");
      e->keyVar = first;
      e->valVar = next().text;
    } else {
      e->valVar = first;
    }
    if (peek().type != Tok::Ident || peek().text != "in")
      return fail("Invalid 'for' expression", "Keyword \"in\" is required.");
    next();
    e->kids.push_back(expression());
    if (!accept(Tok::Colon)) return fail("Invalid 'for' expression", "Colon is required.");
    if (isObject) {
      e->kids.push_back(expression());
      if (!accept(Tok::FatArrow)) return fail("Invalid 'for' expression", "Key expression must be followed by an arrow (\"=>\").");
      e->kids.push_back(expression());
      // "..." after the value groups values that share a key.
      if (accept(Tok::Ellipsis)) e->group = true;
    } else {
      e->kids.push_back(expression());
    }
    if (peek().type == Tok::Ident && peek().text == "if") {
      next();
      e->kids.push_back(expression());
      e->hasCond = true;
    }
    if (peek().type != closer) return fail("Invalid 'for' expression", "Extra characters after the end of the 'for' expression.");
    // The closer is consumed here; the collection() caller pops the newline mode.
    e->range = join(open.range, next().range);
    return e;
  }

  // --- templates ----------------------------------------------------------
  struct Item {
    enum Kind { Lit, Interp, If, Else, EndIf, For, EndFor } kind;
    std::string text;
    bool lineStart = false;
    ExprP expr;
    std::string keyVar, valVar;
    bool stripBefore = false, stripAfter = false;
    Range range;
  };

  // Reads raw tokens, leaving newline modes to sequence(). The template becomes a flat Item list,
  // then goes through dedent, strip markers, and directive nesting in build(). Any error makes the
  // whole template Invalid, spanning from the opener to the closer.
  ExprP tmpl(Tok closer, const Token& open, bool indented) {
    std::vector<Item> items;
    bool ok = true;
    for (;;) {
      const Token& t = t_[i_];
      if (t.type == closer || t.type == Tok::Eof) break;
      if (t.type == Tok::QuotedLit || t.type == Tok::StringLit) {
        items.push_back(Item{Item::Lit, t.text, t.lineStart, nullptr, "", "", false, false, t.range});
        ++i_;
        continue;
      }
      if (t.type == Tok::TemplateInterp || t.type == Tok::TemplateControl) {
        if (!sequence(items)) {
          ok = false;
          skipTemplateTo(closer);
          break;
        }
        continue;
      }
      // Stray token (Invalid or the like): already reported by the lexer.
      ok = false;
      skipTemplateTo(closer);
      break;
    }
    Range close = t_[i_].range;
    // The closer is consumed here, after every skip path has stopped in front of it.
    if (t_[i_].type == closer) ++i_;
    Range r = join(open.range, close);
    if (!ok) return mk(ExprKind::Invalid, r);
    // Dedent runs before stripping so the indent is measured on the text as written.
    if (indented) dedent(items);
    // Strip markers trim the neighbouring literal's white space.
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (items[k].kind == Item::Lit) continue;
      if (items[k].stripBefore && k > 0 && items[k - 1].kind == Item::Lit) {
        auto& s = items[k - 1].text;
        // find_last_not_of returns npos for all-blank text, and npos + 1 wraps to 0, so the whole
        // literal is erased. For example, "a  \n" before "${~x}" becomes "a".
        s.erase(s.find_last_not_of(" \t\r\n") + 1);
      }
      if (items[k].stripAfter && k + 1 < items.size() && items[k + 1].kind == Item::Lit) {
        auto& s = items[k + 1].text;
        // For all-blank text, find_first_not_of returns npos, and min clamps it to the length, so
        // everything is erased.
        s.erase(0, std::min(s.size(), s.find_first_not_of(" \t\r\n")));
      }
    }
    auto e = mk(ExprKind::Template, r);
    std::size_t pos = 0;
    e->parts = build(items, pos, r, ok, 0);
    // build() returns before the end only at an else, endif or endfor it has no opener for.
    if (pos < items.size()) {
      ok = false;
      const Item& it = items[pos];
      const char* kw = it.kind == Item::Else ? "else" : it.kind == Item::EndIf ? "endif" : "endfor";
      error("Unexpected template directive", Sprintf("The %q directive has no matching opening directive.", kw), it.range);
    }
    if (!ok) return mk(ExprKind::Invalid, r);
    return e;
  }

  // Leaves the closer in place for tmpl() to consume.
  void skipTemplateTo(Tok closer) {
    int depth = 0;
    for (;;) {
      Tok k = t_[i_].type;
      if (k == Tok::Eof) return;
      if (depth == 0 && k == closer) return;
      if (isOpener(k)) ++depth;
      if (isCloser(k) && depth > 0) --depth;
      ++i_;
    }
  }

  // One "${...}" or "%{...}" sequence; false after reporting an error.
  bool sequence(std::vector<Item>& items) {
    // Called at a TemplateInterp or TemplateControl token. The guard and Pop undo the depth and
    // newline mode on every return. The item's range spans from the opener to the "}".
    Token open = t_[i_++];
    nl_.push_back(false);
    DepthGuard g(depth_);
    struct Pop {
      std::vector<bool>& v;
      ~Pop() { v.pop_back(); }
    } pop{nl_};
    if (tooDeep()) return false;
    Item it{};
    it.stripBefore = open.strip;
    it.range = open.range;
    if (open.type == Tok::TemplateInterp) {
      it.kind = Item::Interp;
      it.expr = expression();
    } else {
      const Token& kw = peek();
      // A non-identifier keyword leaves w empty and falls through to the directive error.
      std::string w = kw.type == Tok::Ident ? kw.text : "";
      if (w == "if") {
        next();
        it.kind = Item::If;
        it.expr = expression();
      } else if (w == "else" || w == "endif" || w == "endfor") {
        next();
        it.kind = w == "else" ? Item::Else : w == "endif" ? Item::EndIf : Item::EndFor;
      } else if (w == "for") {
        next();
        it.kind = Item::For;
        if (peek().type != Tok::Ident) {
          errorHere("Invalid 'for' directive", "For directive requires variable name after 'for'.");
          return false;
        }
        std::string first = next().text;
        if (accept(Tok::Comma)) {
          if (peek().type != Tok::Ident) {
            errorHere("Invalid 'for' directive", "Value variable name is required after comma.");
            return false;
          }
          it.keyVar = first;
          it.valVar = next().text;
        } else {
          it.valVar = first;
        }
        if (peek().type != Tok::Ident || peek().text != "in") {
          errorHere("Invalid 'for' directive", "Keyword \"in\" is required.");
          return false;
        }
        next();
        it.expr = expression();
      } else {
        errorHere("Invalid template directive",
                  "A template directive keyword (\"if\", \"for\", etc) is expected at the beginning of a %{ sequence.");
        return false;
      }
    }
    // The expression or keyword must fill the whole sequence, so "${a b}" is reported.
    if (peek().type != Tok::TemplateSeqEnd) {
      errorHere("Extra characters in template sequence",
                "Expected a closing brace to end the template sequence, but found extra characters.");
      return false;
    }
    Token close = next();
    it.stripAfter = close.strip;
    it.range = join(open.range, close.range);
    items.push_back(std::move(it));
    return true;
  }

  // Removes the smallest leading-blank width shared by the heredoc's text lines. For lines "
  // a\n" and "  b\n" the width is 2, giving "  a\n" and "b\n". Spaces and tabs count as one column
  // each, and blank lines don't set the width.
  static void dedent(std::vector<Item>& items) {
    std::size_t minIndent = std::string::npos;
    for (const auto& it : items) {
      if (it.kind != Item::Lit || !it.lineStart) continue;
      std::size_t n = it.text.find_first_not_of(" \t");
      if (n == std::string::npos || it.text[n] == '\n' || it.text[n] == '\r') continue;  // blank line
      minIndent = std::min(minIndent, n);
    }
    // A line that starts with an interpolation has no indentation at all.
    for (std::size_t k = 0; k < items.size(); ++k) {
      // The first item starts a line because a heredoc body begins on a fresh line.
      bool prevEndsLine = k == 0 || (items[k - 1].kind == Item::Lit && items[k - 1].text.ends_with("\n"));
      if (items[k].kind != Item::Lit && prevEndsLine) minIndent = 0;
    }
    if (minIndent == std::string::npos || minIndent == 0) return;
    for (auto& it : items) {
      if (it.kind != Item::Lit || !it.lineStart) continue;
      // A line that is all blanks, or shorter than the width, loses only its own leading blanks.
      std::size_t n = std::min(minIndent, it.text.find_first_not_of(" \t") == std::string::npos
                                               ? it.text.size()
                                               : it.text.find_first_not_of(" \t"));
      it.text.erase(0, n);
    }
  }

  // Directives nest without nesting the parser; `level` bounds them.
  std::vector<TemplateNode> build(std::vector<Item>& items, std::size_t& pos, const Range& r, bool& ok, int level) {
    std::vector<TemplateNode> out;
    while (pos < items.size()) {
      Item& it = items[pos];
      switch (it.kind) {
        case Item::Lit: {
          TemplateNode n;
          n.kind = TemplateNode::Lit;
          n.text = it.text;
          n.range = it.range;
          out.push_back(std::move(n));
          ++pos;
          break;
        }
        case Item::Interp: {
          TemplateNode n;
          n.kind = TemplateNode::Interp;
          n.expr = it.expr;
          n.range = it.range;
          n.height = it.expr->height + 1;
          out.push_back(std::move(n));
          ++pos;
          break;
        }
        case Item::If:
        case Item::For: {
          // Past the limit, the whole template fails and the remaining items are dropped.
          if (level >= kMaxDepth) {
            reportDeep(it.range);
            ok = false;
            pos = items.size();
            return out;
          }
          bool isIf = it.kind == Item::If;
          TemplateNode n;
          n.kind = isIf ? TemplateNode::If : TemplateNode::For;
          n.expr = it.expr;
          n.keyVar = it.keyVar;
          n.valVar = it.valVar;
          n.range = it.range;
          ++pos;
          n.thenParts = build(items, pos, r, ok, level + 1);
          if (isIf && pos < items.size() && items[pos].kind == Item::Else) {
            ++pos;
            n.elseParts = build(items, pos, r, ok, level + 1);
          }
          // Records the tallest part so seal() can bound the height of the template node.
          n.height = std::max({n.expr->height, partsHeight(n.thenParts), partsHeight(n.elseParts)}) + 1;
          if (pos < items.size() && items[pos].kind == (isIf ? Item::EndIf : Item::EndFor)) {
            ++pos;
          } else {
            // Reported only if no earlier error was found, so one cause does not give two
            // messages.
            if (ok)
              error("Unterminated template directive",
                    isIf ? "The \"if\" directive has no matching \"endif\"."
                         : "The \"for\" directive has no matching \"endfor\".",
                    n.range);
            ok = false;
            pos = items.size();
          }
          out.push_back(std::move(n));
          break;
        }
        default: return out;  // else/endif/endfor: the caller decides
      }
    }
    return out;
  }

  // Always ends with Eof, which every scan loop stops at.
  std::vector<Token> t_;
  std::size_t i_ = 0;
  Diagnostics& diags_;
  // Stack of newline modes; File() pushes the first entry, and each bracket or sequence pushes and
  // pops its own.
  std::vector<bool> nl_;
  int depth_ = 0;
  // Makes sure "Nesting too deep" is reported at most once per parse.
  bool deepReported_ = false;
};

// The first byte offset that is not valid UTF-8, if any.
std::optional<std::size_t> invalidUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), utf8proc_ssize_t(s.size() - i), &cp);
    // Stops at the first byte that utf8proc_iterate cannot decode.
    if (n <= 0) return i;
    i += std::size_t(n);
  }
  return std::nullopt;
}

}  // namespace

// Checks the encoding first, so the lexer only ever sees valid UTF-8. If any byte is bad, the
// result is one diagnostic at the first bad byte and an empty body, and lexing is skipped.
// Otherwise it lexes and parses, and the diagnostics from both steps end up in the one list.
std::pair<File, Diagnostics> ParseConfig(std::string_view src, const std::string& filename) {
  Diagnostics diags;
  File f;
  f.Bytes = std::string(src);
  if (auto bad = invalidUTF8(src)) {
    Pos p;
    // Line and column are counted the same way as in the lexer's advance(): continuation bytes add
    // no column.
    for (std::size_t k = 0; k < *bad; ++k) {
      unsigned char c = static_cast<unsigned char>(src[k]);
      if (c == '\n') {
        ++p.Line;
        p.Column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++p.Column;
      }
    }
    p.Byte = *bad;
    // The reported range covers one byte and one column.
    Pos end = p;
    ++end.Column;
    ++end.Byte;
    diags.Add("Invalid character encoding",
              "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in your editor.",
              Range{filename, p, end});
    auto b = std::make_shared<Body>();
    b->SrcRange = Range{filename, Pos{}, Pos{}};
    f.Root = b;
    return {std::move(f), std::move(diags)};
  }
  auto toks = Lex(src, filename, diags);
  P parser(std::move(toks), diags);
  f.Root = parser.File();
  return {std::move(f), std::move(diags)};
}

// Results are cached by file name, failures included. options is not part of the key, so a later
// call for the same file returns the first result whatever options it passes.
std::pair<File, Diagnostics> Parser::ParseKDNFile(const std::string& filename, files::ReadOptions options) {
  if (auto it = files_.find(filename); it != files_.end()) return it->second;
  auto data = files::ReadFile(filename, options);
  if (!data) {
    Diagnostics d;
    // A read failure gives one diagnostic with no source range and an empty root body.
    d.Add("Failed to read file", Sprintf("The configuration file %q could not be read.", filename));
    File f;
    f.Root = std::make_shared<Body>();
    auto r = std::make_pair(std::move(f), std::move(d));
    files_[filename] = r;
    return r;
  }
  auto r = ParseConfig(*data, filename);
  files_[filename] = r;
  return r;
}

}  // namespace draxl::kdn

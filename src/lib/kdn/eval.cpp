// Expression evaluation without variables or functions. "for" expressions
// bind their own iteration variables; a work budget bounds the time and
// memory any expression may take.
#include "lib/kdn/syntax.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::kdn {

namespace {

using strfmt::Sprintf;

// Work units shared by one whole Evaluate call. Each expression node costs one unit, literal
// template text and interpolated strings cost their byte length, each object key stored costs its
// length plus one, and arithmetic costs what binary derives from the operands' Cost(). Once the
// total passes this, every later spend fails.
constexpr std::size_t kBudget = 2'000'000;

// A chain of variable maps. find looks in this scope first and then in each parent, so an inner
// binding hides an outer one with the same name. Parents are Scopes on the stack of enclosing eval
// calls, so a Scope must not outlive the call that made it.
struct Scope {
  const Scope* parent = nullptr;
  std::map<std::string, Value> vars;
  const Value* find(const std::string& n) const {
    for (const Scope* s = this; s; s = s->parent)
      if (auto it = s->vars.find(n); it != s->vars.end()) return &it->second;
    return nullptr;
  }
};

using R = std::optional<Value>;

// One instance per Evaluate call, so the budget and the diagnostics cover the whole recursion. An
// empty R means failure, and in most cases a diagnostic has already been added.
class Eval {
 public:
  Diagnostics diags;

  // One unit is charged before dispatch. A null sc means no variables are allowed at all. That
  // differs from an empty scope: splats and for-expressions build child scopes even under a null
  // parent.
  R eval(const Expr& e, const Scope* sc) {
    if (!spend(1)) return std::nullopt;
    switch (e.kind) {
      // Fails without a diagnostic, and so does AnonSymbol outside a splat. Evaluate supplies the
      // generic message when nothing else was reported.
      case ExprKind::Invalid: return std::nullopt;
      case ExprKind::Literal: return e.literal;
      case ExprKind::Paren: return eval(*e.kids[0], sc);
      case ExprKind::Template: {
        std::string out;
        if (!templ(e.parts, sc, out)) return std::nullopt;
        return Value::Str(std::move(out));
      }
      case ExprKind::Tuple: {
        // Every element is evaluated even after one fails, so each bad element gets its own
        // diagnostic; the tuple is dropped if any of them failed.
        std::vector<Value> v;
        bool ok = true;
        for (const auto& k : e.kids) {
          auto x = eval(*k, sc);
          if (!x) ok = false;
          else v.push_back(std::move(*x));
        }
        if (!ok) return std::nullopt;
        return Value::Tuple(std::move(v));
      }
      case ExprKind::Object: return object(e, sc);
      case ExprKind::ScopeRef: {
        // Reached only at the top level. Inside a splat or a for-expression the child scope is not
        // null, so an unbound name there reports "Unknown variable" instead.
        if (!sc) {
          fail("Variables not allowed", "Variables may not be used here.", e.range);
          return std::nullopt;
        }
        if (const Value* v = sc->find(e.name)) return *v;
        fail("Unknown variable", Sprintf("There is no variable named %q.", e.name), e.range);
        return std::nullopt;
      }
      case ExprKind::AnonSymbol: {
        // Splat binds the current element under the name "" in its child scope. This lookup finds
        // it, including from a splat nested in another splat's per-element expression.
        if (const Value* v = sc ? sc->find("") : nullptr) return *v;
        return std::nullopt;
      }
      case ExprKind::GetAttr: {
        auto v = eval(*e.kids[0], sc);
        if (!v) return std::nullopt;
        if (v->kind() == Kind::Object) {
          if (auto it = v->Attributes().find(e.name); it != v->Attributes().end()) return it->second;
          fail("Unsupported attribute", Sprintf("This object does not have an attribute named %q.", e.name), e.range);
        } else if (v->IsNull()) {
          fail("Attempt to get attribute from null value", "This value is null, so it does not have any attributes.", e.range);
        } else {
          fail("Unsupported attribute", "This value does not have any attributes.", e.range);
        }
        return std::nullopt;
      }
      case ExprKind::Index: return index(e, sc);
      // A null source gives an empty tuple, and a non-tuple is treated as a one-element list.
      // kids[1] is evaluated once per element with that element bound, for example a source [a, b]
      // yields [kids[1] on a, kids[1] on b]. The first failure stops the whole splat.
      case ExprKind::Splat: {
        auto src = eval(*e.kids[0], sc);
        if (!src) return std::nullopt;
        std::vector<Value> in;
        if (src->IsNull()) return Value::Tuple({});
        if (src->kind() == Kind::Tuple) in = src->Elements();
        else in.push_back(*src);
        std::vector<Value> out;
        for (auto& x : in) {
          Scope child{sc, {{"", x}}};
          auto r = eval(*e.kids[1], &child);
          if (!r) return std::nullopt;
          out.push_back(std::move(*r));
        }
        return Value::Tuple(std::move(out));
      }
      case ExprKind::Call:
        fail("Function calls not allowed", "Functions may not be called here.", e.range);
        return std::nullopt;
      case ExprKind::ForTuple:
      case ExprKind::ForObject: return forExpr(e, sc);
      // All three operands are evaluated before the condition is checked. An error in the branch
      // that is not chosen therefore fails the whole expression, and both branches use budget.
      case ExprKind::Conditional: {
        auto c = eval(*e.kids[0], sc);
        auto a = eval(*e.kids[1], sc);
        auto b = eval(*e.kids[2], sc);
        if (!c || !a || !b) return std::nullopt;
        if (c->IsNull()) {
          fail("Null condition", "The condition value is null. Conditions must either be true or false.", e.kids[0]->range);
          return std::nullopt;
        }
        auto cb = ToBool(*c);
        if (!cb) {
          fail("Incorrect condition type", Sprintf("The condition expression must be of type bool: %s.", cb.error().Text()),
               e.kids[0]->range);
          return std::nullopt;
        }
        return *cb ? *a : *b;
      }
      // A null operand fails for either operator. "!" needs a bool, and every other operator name
      // is treated as numeric negation.
      case ExprKind::Unary: {
        auto v = eval(*e.kids[0], sc);
        if (!v) return std::nullopt;
        if (v->IsNull()) {
          fail("Invalid operand", "Unsuitable value for unary operand: the value is null.", e.range);
          return std::nullopt;
        }
        if (e.name == "!") {
          auto b = ToBool(*v);
          if (!b) {
            fail("Invalid operand", Sprintf("Unsuitable value for unary operand: %s.", b.error().Text()), e.range);
            return std::nullopt;
          }
          return Value::Bool(!*b);
        }
        auto n = ToNumber(*v);
        if (!n) {
          fail("Invalid operand", Sprintf("Unsuitable value for unary operand: %s.", n.error().Text()), e.range);
          return std::nullopt;
        }
        return Value::Num(n->Negate());
      }
      case ExprKind::Binary: return binary(e, sc);
    }
    return std::nullopt;
  }

 private:
  // Once the budget is exceeded the flag stays set, so the "too complex" diagnostic is added only
  // once and has no range. Every caller then unwinds with failure.
  bool spend(std::size_t n) {
    if (exhausted_) return false;
    used_ += n;
    if (used_ <= kBudget) return true;
    exhausted_ = true;
    diags.Add("Expression too complex", "Evaluating this expression takes more work than this reader allows.");
    return false;
  }

  void fail(std::string summary, std::string detail, const Range& r) {
    diags.Add(std::move(summary), std::move(detail), r);
  }

  // kids alternate key, value, key, value. A lone trailing kid is skipped because the loop needs k
  // + 1 < size. Errors are recorded and the loop goes on so that every bad pair is reported.
  // Running out of budget stops at once. Duplicates are detected after conversion to string.
  R object(const Expr& e, const Scope* sc) {
    std::map<std::string, Value> m;
    bool ok = true;
    for (std::size_t k = 0; k + 1 < e.kids.size(); k += 2) {
      std::string key;
      const Expr& ke = *e.kids[k];
      auto kv = eval(ke, sc);
      auto vv = eval(*e.kids[k + 1], sc);
      if (!kv || !vv) {
        ok = false;
        continue;
      }
      if (kv->IsNull()) {
        fail("Null value as key", "Can't use a null value as a key.", ke.range);
        ok = false;
        continue;
      }
      auto ks = ToString(*kv);
      if (!ks) {
        fail("Incorrect key type", Sprintf("Can't use this value as a key: %s.", ks.error().Text()), ke.range);
        ok = false;
        continue;
      }
      if (m.contains(*ks)) {
        fail("Duplicate object key", Sprintf("Two items in this object have the same key, %q.", *ks), ke.range);
        ok = false;
        continue;
      }
      if (!spend(ks->size() + 1)) return std::nullopt;
      m.emplace(std::move(*ks), std::move(*vv));
    }
    if (!ok) return std::nullopt;
    return Value::Object(std::move(m));
  }

  // Both operands are evaluated before any check. A tuple index must convert to a whole int64 in
  // [0, size): with three elements, 3 and -1 both fail. For an object, a key that cannot convert
  // to a string gets the same message as a missing key.
  R index(const Expr& e, const Scope* sc) {
    auto v = eval(*e.kids[0], sc);
    auto k = eval(*e.kids[1], sc);
    if (!v || !k) return std::nullopt;
    if (k->IsNull()) {
      fail("Invalid index", "Can't use a null value as an indexing key.", e.range);
      return std::nullopt;
    }
    if (v->kind() == Kind::Tuple) {
      auto n = ToNumber(*k);
      auto i = n ? n->ToInt64() : std::nullopt;
      if (!i || *i < 0 || std::size_t(*i) >= v->Elements().size()) {
        fail("Invalid index", "The given key does not identify an element in this collection value.", e.kids[1]->range);
        return std::nullopt;
      }
      return v->Elements()[std::size_t(*i)];
    }
    if (v->kind() == Kind::Object) {
      auto s = ToString(*k);
      if (s) {
        if (auto it = v->Attributes().find(*s); it != v->Attributes().end()) return it->second;
      }
      fail("Invalid index", "The given key does not identify an element in this collection value.", e.kids[1]->range);
      return std::nullopt;
    }
    fail("Invalid index", "This value does not have any indices.", e.range);
    return std::nullopt;
  }

  // Iterates a tuple (index, element) or an object (key, value).
  bool iterate(const Value& coll, const Range& r, std::vector<std::pair<Value, Value>>& out) {
    // Items are copied into out. Tuples pair each element with its position counted from 0, and
    // objects pair each value with its key as a string, in the order Attributes() iterates.
    if (coll.IsNull()) {
      fail("Iteration over null value", "A null value cannot be used as the collection in a 'for' expression.", r);
      return false;
    }
    if (coll.kind() == Kind::Tuple) {
      std::int64_t i = 0;
      for (const auto& x : coll.Elements()) out.emplace_back(Value::Num(Number::FromInt(i++)), x);
      return true;
    }
    if (coll.kind() == Kind::Object) {
      for (const auto& [k, x] : coll.Attributes()) out.emplace_back(Value::Str(k), x);
      return true;
    }
    fail("Iteration over non-iterable value",
         Sprintf("A value of type %s cannot be used as the collection in a 'for' expression.", KindName(coll.kind())), r);
    return false;
  }

  // kids are laid out as collection, then a key expression (object form only), the value
  // expression, and a condition last when hasCond is set. Each item gets a fresh child scope:
  // keyVar is bound only when named, and valVar is always bound. The condition runs before the
  // value, so filtered-out items never evaluate it.
  R forExpr(const Expr& e, const Scope* sc) {
    auto coll = eval(*e.kids[0], sc);
    if (!coll) return std::nullopt;
    std::vector<std::pair<Value, Value>> items;
    if (!iterate(*coll, e.kids[0]->range, items)) return std::nullopt;
    bool isObject = e.kind == ExprKind::ForObject;
    const Expr* keyE = isObject ? e.kids[1].get() : nullptr;
    const Expr* valE = isObject ? e.kids[2].get() : e.kids[1].get();
    const Expr* condE = e.hasCond ? e.kids.back().get() : nullptr;
    std::vector<Value> tuple;
    std::map<std::string, Value> obj;
    std::map<std::string, std::vector<Value>> groups;
    std::vector<std::string> order;
    for (auto& [k, v] : items) {
      Scope child{sc, {}};
      if (!e.keyVar.empty()) child.vars[e.keyVar] = k;
      child.vars[e.valVar] = v;
      if (condE) {
        auto c = eval(*condE, &child);
        if (!c) return std::nullopt;
        // A null condition is refused here with its own reason rather than passed to ToBool.
        auto b = c->IsNull() ? errors::Result<bool>(errors::Fail(errors::New("the value is null"))) : ToBool(*c);
        if (!b) {
          fail("Invalid 'for' condition", Sprintf("The 'if' clause value is invalid: %s.", b.error().Text()), condE->range);
          return std::nullopt;
        }
        if (!*b) continue;
      }
      auto val = eval(*valE, &child);
      if (!val) return std::nullopt;
      if (!isObject) {
        tuple.push_back(std::move(*val));
        continue;
      }
      auto kv = eval(*keyE, &child);
      if (!kv) return std::nullopt;
      auto ks = kv->IsNull() ? errors::Result<std::string>(errors::Fail(errors::New("the value is null"))) : ToString(*kv);
      if (!ks) {
        fail("Invalid object key", Sprintf("The key expression produced an invalid result: %s.", ks.error().Text()),
             keyE->range);
        return std::nullopt;
      }
      // Key bytes are charged only in the object form, since the tuple form has already continued.
      if (!spend(ks->size() + 1)) return std::nullopt;
      // With grouping, keys producing "a", "b", "a" give {"a": [v1, v3], "b": [v2]}. Without
      // grouping, the second "a" fails with the duplicate-key diagnostic.
      if (e.group) {
        groups[*ks].push_back(std::move(*val));
        continue;
      }
      if (obj.contains(*ks)) {
        fail("Duplicate object key",
             Sprintf("Two different items produced the key %q in this 'for' expression. If duplicates are expected, "
                     "use the ellipsis (...) after the value expression to enable grouping by key.",
                     *ks),
             keyE->range);
        return std::nullopt;
      }
      obj.emplace(std::move(*ks), std::move(*val));
    }
    if (!isObject) return Value::Tuple(std::move(tuple));
    // obj stays empty while grouping, so these emplaces never collide.
    if (e.group)
      for (auto& [k, vs] : groups) obj.emplace(k, Value::Tuple(std::move(vs)));
    return Value::Object(std::move(obj));
  }

  // Text is appended to out in place. On failure out holds partial text, which the Template case
  // discards by returning nullopt. Unlike the conditional expression, an If part renders only the
  // chosen branch. A For part renders thenParts once per item, each in its own child scope.
  bool templ(const std::vector<TemplateNode>& parts, const Scope* sc, std::string& out) {
    for (const auto& p : parts) {
      switch (p.kind) {
        case TemplateNode::Lit:
          if (!spend(p.text.size())) return false;
          out += p.text;
          break;
        case TemplateNode::Interp: {
          auto v = eval(*p.expr, sc);
          if (!v) return false;
          if (v->IsNull()) {
            fail("Invalid template interpolation value",
                 "The expression result is null. Cannot include a null value in a string template.", p.expr->range);
            return false;
          }
          auto s = ToString(*v);
          if (!s) {
            fail("Invalid template interpolation value",
                 "Cannot include the given value in a string template: string required.", p.expr->range);
            return false;
          }
          if (!spend(s->size())) return false;
          out += *s;
          break;
        }
        case TemplateNode::If: {
          auto c = eval(*p.expr, sc);
          if (!c) return false;
          auto b = c->IsNull() ? errors::Result<bool>(errors::Fail(errors::New("the value is null"))) : ToBool(*c);
          if (!b) {
            fail("Invalid template if condition", Sprintf("The 'if' condition is invalid: %s.", b.error().Text()),
                 p.expr->range);
            return false;
          }
          if (!templ(*b ? p.thenParts : p.elseParts, sc, out)) return false;
          break;
        }
        case TemplateNode::For: {
          auto coll = eval(*p.expr, sc);
          if (!coll) return false;
          std::vector<std::pair<Value, Value>> items;
          if (!iterate(*coll, p.expr->range, items)) return false;
          for (auto& [k, v] : items) {
            Scope child{sc, {}};
            if (!p.keyVar.empty()) child.vars[p.keyVar] = k;
            child.vars[p.valVar] = v;
            if (!templ(p.thenParts, &child, out)) return false;
          }
          break;
        }
      }
    }
    return true;
  }

  // Both operands are always evaluated, so && and || do not short-circuit. == and != run before
  // the null checks, which makes them the only operators that accept null operands.
  R binary(const Expr& e, const Scope* sc) {
    auto a = eval(*e.kids[0], sc);
    auto b = eval(*e.kids[1], sc);
    if (!a || !b) return std::nullopt;
    const std::string& op = e.name;
    if (op == "==" || op == "!=") return Value::Bool(a->Equals(*b) == (op == "=="));
    auto operand = [&](const Value& v, const char* side) -> bool {
      if (v.IsNull()) {
        fail("Invalid operand", Sprintf("Unsuitable value for %s operand: the value is null.", side), e.range);
        return false;
      }
      return true;
    };
    if (!operand(*a, "left") || !operand(*b, "right")) return std::nullopt;
    // The first operand that did not convert.
    auto unsuitable = [&](const auto& x, const auto& y) {
      fail("Invalid operand",
           Sprintf("Unsuitable value for %s operand: %s.", !x ? "left" : "right", (!x ? x.error() : y.error()).Text()),
           e.range);
      return std::nullopt;
    };
    if (op == "&&" || op == "||") {
      auto x = ToBool(*a);
      auto y = ToBool(*b);
      if (!x || !y) return unsuitable(x, y);
      return Value::Bool(op == "&&" ? (*x && *y) : (*x || *y));
    }
    auto x = ToNumber(*a);
    auto y = ToNumber(*b);
    if (!x || !y) return unsuitable(x, y);
    // Operand costs add, and multiplication adds their product divided by 16. For example, costs
    // 32 and 64 give 96 + 32*64/16 = 224 units. Division and modulo grow with the divisor's cost
    // times the sum of kDivisionDigits and both costs. Comparisons are charged too.
    std::size_t cost = x->Cost() + y->Cost();
    if (op == "*") cost += x->Cost() * y->Cost() / 16;
    if (op == "/" || op == "%") cost += (Number::kDivisionDigits + x->Cost() + y->Cost()) * y->Cost() / 2;
    if (!spend(cost)) return std::nullopt;
    if (op == "<") return Value::Bool(x->Compare(*y) < 0);
    if (op == "<=") return Value::Bool(x->Compare(*y) <= 0);
    if (op == ">") return Value::Bool(x->Compare(*y) > 0);
    if (op == ">=") return Value::Bool(x->Compare(*y) >= 0);
    // Comparisons have already returned, so any operator other than +, -, * and / is taken as
    // modulo.
    errors::Result<Number> r = op == "+"   ? x->Add(*y)
                               : op == "-" ? x->Sub(*y)
                               : op == "*" ? x->Mul(*y)
                               : op == "/" ? x->Div(*y)
                                           : x->Mod(*y);
    if (!r) {
      fail("Operation failed", Sprintf("Error during operation: %s.", r.error().Text()), e.range);
      return std::nullopt;
    }
    return Value::Num(std::move(*r));
  }

  std::size_t used_ = 0;
  bool exhausted_ = false;
};

}  // namespace

// Evaluates with no scope, so free variables are rejected. On failure the value is a default
// Value, and the diagnostics always hold at least one entry explaining why.
std::pair<Value, Diagnostics> Evaluate(const Expr& e) {
  Eval ev;
  auto v = ev.eval(e, nullptr);
  if (!v && !ev.diags.HasErrors())
    ev.diags.Add("Invalid expression", "The expression could not be evaluated.", e.range);
  return {v.value_or(Value()), std::move(ev.diags)};
}

}  // namespace draxl::kdn

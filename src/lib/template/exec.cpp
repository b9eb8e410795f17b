// Execution of parsed templates.
#include <algorithm>

#include "lib/strfmt/strfmt.h"
#include "lib/template/internal.h"

namespace draxl::tmpl {

// Unwinds an execution with its error.
struct ExecFailure {
  // This is the finished error, with location and context already in its message. State::Fail
  // throws it, and Execute or State::ExecuteTemplate catches it.
  errors::Error err;
};

// This is what a list of nodes reports upward. Break and Continue travel out of nested lists until
// WalkRange's loop acts on them.
enum class Flow { Normal, Break, Continue };

// One execution walks trees, evaluates pipelines, keeps the variable stack and enforces
// set_.limits on steps, nesting depth and output size. Errors leave by throwing ExecFailure.
class State {
 public:
  State(const Set& set, std::string& out) : set_(set), out_(out) {}

  // Each tree run starts with only $ bound to its data, so a called template sees none of the
  // caller's variables. The caller's tree and variables come back after a normal return.
  void Run(const Tree& t, const Value& dot) {
    auto saved_tree = tree_;
    auto saved_vars = std::move(vars_);
    tree_ = &t;
    vars_ = {{"$", dot}};
    Enter(t.root->pos);
    Walk(dot, *t.root);
    Leave();
    tree_ = saved_tree;
    vars_ = std::move(saved_vars);
  }

  // Runs a named template into a fresh buffer on behalf of a function; the
  // running execution's limits and counters go on.
  errors::Result<std::string> ExecuteTemplate(std::string_view name, const Value& data) {
    auto it = set_.trees.find(name);
    if (it == set_.trees.end())
      return errors::Fail(Err(0, "template " + strfmt::Quote(name) + " not defined"));
    // Holding the shared pointer keeps the tree alive for the run, even if the map entry is
    // replaced.
    auto keep = it->second;
    std::string buf;
    // Run does not restore anything when an ExecFailure leaves it. So the output target, tree,
    // variables, depth and context are saved here and put back on both paths. steps_ and written_
    // are not restored, so the nested run counts against the same limits.
    std::string* saved_buf = out_buf_;
    const Tree* saved_tree = tree_;
    auto saved_vars = vars_;
    int saved_depth = depth_;
    std::string saved_ctx = context_;
    // Writes go to buf until the previous target is restored below.
    out_buf_ = &buf;
    errors::Error err;
    try {
      Run(*keep, data);
    } catch (const ExecFailure& f) {
      err = f.err;
    }
    out_buf_ = saved_buf;
    tree_ = saved_tree;
    vars_ = std::move(saved_vars);
    depth_ = saved_depth;
    context_ = std::move(saved_ctx);
    if (err) return errors::Fail(err);
    return buf;
  }

  // Control never comes back from this call, which is why Var and EvalCommand end with a call to
  // it instead of a return.
  [[noreturn]] void Fail(std::size_t pos, const std::string& msg, errors::Error cause = errors::Error()) {
    throw ExecFailure{Err(pos, msg, std::move(cause))};
  }

 private:
  errors::Error Err(std::size_t pos, const std::string& msg, errors::Error cause = errors::Error()) {
    // Without a current tree there is no location or context to add.
    if (!tree_) return errors::Make<TemplateError>("template: " + msg, std::move(cause));
    // The message carries the location of pos in the tree's source, the quoted tree name and
    // context_, which is the text of the action being run.
    return errors::Make<TemplateError>("template: " + Location(tree_->name, *tree_->source, pos) +
                                           ": executing " + strfmt::Quote(tree_->name) + " at <" + context_ +
                                           ">: " + msg,
                                       std::move(cause));
  }

  void Step(std::size_t pos) {
    // Every node, command and range turn costs one step. The count spans the whole execution,
    // nested templates included.
    if (++steps_ > set_.limits.max_steps) Fail(pos, "execution took too many steps");
  }
  void Enter(std::size_t pos) {
    // Depth rises for each template run, each if/with/range block and each pipeline. Deep
    // recursion through template calls therefore fails with an error instead of exhausting the
    // stack.
    if (++depth_ > set_.limits.max_depth)
      Fail(pos, "exceeded maximum template depth (" + std::to_string(set_.limits.max_depth) + ")");
  }
  void Leave() { --depth_; }

  void Write(std::size_t pos, std::string_view s) {
    std::string& o = out_buf_ ? *out_buf_ : out_;
    // written_ is raised before appending, so the write that would cross max_output fails and adds
    // nothing.
    if ((written_ += s.size()) > set_.limits.max_output) Fail(pos, "output too large");
    o += s;
  }

  Flow Walk(const Value& dot, const ListNode& list) {
    for (auto& n : list.nodes) {
      // A Break or Continue skips the rest of this list and is passed to the caller.
      Flow f = Walk(dot, *n);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  Flow Walk(const Value& dot, const Node& n) {
    Step(n.pos);
    switch (n.type) {
      case NodeType::Text:
        Write(n.pos, n.text);
        return Flow::Normal;
      case NodeType::Action: {
        // context_ names this action in any error raised while it runs.
        context_ = PipeString(*n.pipe);
        Value v = EvalPipeline(dot, *n.pipe);
        // An action that declares or assigns variables prints nothing: {{$x := 1}} writes no text.
        if (n.pipe->decl.empty()) Write(n.pos, Text(v));
        return Flow::Normal;
      }
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
      case NodeType::If:
      case NodeType::With: {
        // Variables declared in the condition or in the body go out of scope at the end, when the
        // stack is cut back to this mark.
        std::size_t mark = vars_.size();
        context_ = PipeString(*n.pipe);
        Enter(n.pos);
        Value v = EvalPipeline(dot, *n.pipe);
        Flow f = Flow::Normal;
        if (IsTrue(v)) {
          // with rebinds dot to the pipeline's value; if keeps the current dot.
          f = Walk(n.type == NodeType::With ? v : dot, *n.list);
        } else if (n.else_list) {
          f = Walk(dot, *n.else_list);
        }
        Leave();
        vars_.resize(mark);
        return f;
      }
      case NodeType::Range: return WalkRange(dot, n);
      case NodeType::Template: {
        // Rebuilds the call's text so that errors in the argument pipeline name it.
        context_ = "{{template " + strfmt::Quote(n.text) + (n.pipe ? " " + PipeString(*n.pipe) : "") + "}}";
        auto it = set_.trees.find(n.text);
        if (it == set_.trees.end()) Fail(n.pos, "template " + strfmt::Quote(n.text) + " not defined");
        Value data;
        // Without a pipeline, the called template's dot is null.
        if (n.pipe) data = EvalPipeline(dot, *n.pipe);
        auto keep = it->second;  // the set may not change during execution, but be safe
        Run(*keep, data);
        return Flow::Normal;
      }
      case NodeType::List: return Walk(dot, *n.list);
    }
    return Flow::Normal;
  }

  Flow WalkRange(const Value& dot, const Node& n) {
    // mark is taken before the pipeline, so the loop variables it declares are dropped at the end.
    // mark2 is taken after, so those variables are its last one or two entries.
    std::size_t mark = vars_.size();
    context_ = PipeString(*n.pipe);
    Enter(n.pos);
    Value v = EvalPipeline(dot, *n.pipe);
    std::size_t mark2 = vars_.size();
    auto one = [&](const Value& key, const Value& elem) -> bool {
      Step(n.pos);
      // Take {{range $i, $e := .}} over ["a","b"]: the second turn sets $i to 1 and $e to "b". A
      // single variable gets the element only.
      if (n.pipe->decl.size() == 1) {
        vars_[mark2 - 1].second = elem;
      } else if (n.pipe->decl.size() == 2) {
        vars_[mark2 - 2].second = key;
        vars_[mark2 - 1].second = elem;
      }
      Flow f = Walk(elem, *n.list);
      // Drops the variables declared inside the body, so each turn starts with the same stack.
      vars_.resize(mark2);
      // Continue only ends this turn; Break stops the loop.
      return f != Flow::Break;
    };
    bool any = false;
    if (v.is_array()) {
      any = !v.empty();
      for (std::size_t i = 0; i < v.size(); ++i)
        if (!one(Value(static_cast<std::int64_t>(i)), v[i])) break;
    } else if (v.is_object()) {
      any = !v.empty();
      // Maps are visited in sorted key order, so the output does not depend on storage order.
      std::vector<std::string> sorted;
      for (auto it = v.begin(); it != v.end(); ++it) sorted.push_back(it.key());
      std::sort(sorted.begin(), sorted.end());
      for (auto& k : sorted)
        if (!one(Value(k), v[k])) break;
    } else if (v.is_number_integer()) {
      if (n.pipe->decl.size() > 1) Fail(n.pos, "can't use " + Text(v) + " to iterate over more than one variable");
      // An unsigned count above INT64_MAX is clamped. A negative count runs no turns and, like 0,
      // counts as empty for the else branch.
      std::int64_t count = v.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX))
                                                  : v.get<std::int64_t>();
      any = count > 0;
      for (std::int64_t i = 0; i < count; ++i)
        if (!one(Value(i), Value(i))) break;
    } else if (!v.is_null()) {
      Fail(n.pos, "range can't iterate over " + Text(v));
    }
    Flow f = Flow::Normal;
    if (!any && n.else_list) {
      f = Walk(dot, *n.else_list);
      if (f != Flow::Normal) f = Flow::Normal;  // break/continue in else belong to an outer range
    }
    Leave();
    vars_.resize(mark);
    (void)f;
    return Flow::Normal;
  }

  Value EvalPipeline(const Value& dot, const PipeNode& p) {
    Enter(p.pos);
    std::optional<Value> v;
    // Each command gets the previous command's result as its final argument. A pipeline with no
    // commands yields null.
    for (auto& c : p.cmds) v = EvalCommand(dot, c, v);
    Value val = v ? std::move(*v) : Value();
    for (auto& name : p.decl) {
      // = assigns the nearest existing variable of that name. := pushes a new one, which shadows
      // older ones because lookups search from the top.
      if (p.is_assign) SetVar(p.pos, name, val);
      else vars_.emplace_back(name, val);
    }
    Leave();
    return val;
  }

  Value EvalCommand(const Value& dot, const CommandNode& cmd, const std::optional<Value>& final) {
    Step(cmd.pos);
    // Only function names take arguments. Every other command fails in NoArgs when given any, a
    // piped value included: {{1 | .Name}} is an error.
    const ArgNode& first = *cmd.args[0];
    switch (first.type) {
      case ArgType::Field:
        NoArgs(cmd, final);
        return Fields(first.pos, dot, first.idents, 0);
      case ArgType::Chain: {
        NoArgs(cmd, final);
        return EvalChain(dot, first);
      }
      case ArgType::Identifier: return EvalFunction(dot, first, cmd, final);
      case ArgType::Pipe:
        NoArgs(cmd, final);
        return EvalPipeline(dot, *first.pipe);
      case ArgType::Variable:
        NoArgs(cmd, final);
        return EvalVariable(first);
      default: break;
    }
    NoArgs(cmd, final);
    switch (first.type) {
      // Literals carry the value parsed ahead of time.
      case ArgType::Bool: case ArgType::Number: case ArgType::String: return first.literal;
      case ArgType::Dot: return dot;
      // Fail does not return, so these cases need no return statement.
      case ArgType::Nil: Fail(first.pos, "nil is not a command");
      default: Fail(first.pos, "can't evaluate command " + strfmt::Quote(first.text));
    }
  }

  void NoArgs(const CommandNode& cmd, const std::optional<Value>& final) {
    if (cmd.args.size() > 1 || final)
      Fail(cmd.pos, "can't give argument to non-function " + ArgString(*cmd.args[0]));
  }

  Value EvalChain(const Value& dot, const ArgNode& a) {
    // A chain such as (.A).B evaluates its base, then selects the remaining names from it. A
    // literal nil base is rejected before evaluation.
    if (a.node->type == ArgType::Nil) Fail(a.pos, "indirection through explicit nil in " + ArgString(a));
    Value base = EvalArg(dot, *a.node);
    return Fields(a.pos, base, a.idents, 0);
  }

  Value EvalVariable(const ArgNode& a) {
    const Value& v = Var(a.pos, a.idents[0]);
    if (a.idents.size() == 1) return v;
    // For $x.a.b, idents[0] names the variable and the rest are keys.
    return Fields(a.pos, v, a.idents, 1);
  }

  // Selects keys[from..] one after the other.
  Value Fields(std::size_t pos, const Value& recv, const std::vector<std::string>& keys, std::size_t from) {
    const Value* cur = &recv;
    // Points at a static null, so cur can stay a pointer after a missing key.
    static const Value kNull;
    for (std::size_t i = from; i < keys.size(); ++i) {
      if (cur->is_object()) {
        auto it = cur->find(keys[i]);
        if (it == cur->end()) {
          // A missing key fails only under MissingKey::Error; otherwise it yields null, and later
          // keys on that null stay null. Text prints a top-level null as "<no value>".
          if (set_.missing == MissingKey::Error) Fail(pos, "map has no entry for key " + strfmt::Quote(keys[i]));
          cur = &kNull;
        } else {
          cur = &*it;
        }
      } else if (cur->is_null()) {
        // Nothing to select from: stays "no value".
      } else {
        // Any receiver that is neither object nor null fails. For .a.b where .a is 3, the error
        // reports type int.
        Fail(pos, "can't evaluate field " + keys[i] + " in type " + TypeName(*cur));
      }
    }
    return *cur;
  }

  // A field of nothing reads as a field of an empty interface.
  static std::string TypeName(const Value& v) { return v.is_null() ? "interface {}" : TypeOf(v); }

  const Value& Var(std::size_t pos, const std::string& name) {
    // The search starts from the newest entry, so the innermost declaration of a name wins.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (it->first == name) return it->second;
    Fail(pos, "undefined variable: " + name);
  }

  void SetVar(std::size_t pos, const std::string& name, const Value& v) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        it->second = v;
        return;
      }
    }
    Fail(pos, "undefined variable: " + name);
  }

  Value EvalArg(const Value& dot, const ArgNode& a) {
    switch (a.type) {
      case ArgType::Dot: return dot;
      case ArgType::Nil: return Value();
      case ArgType::Field: return Fields(a.pos, dot, a.idents, 0);
      case ArgType::Variable: return EvalVariable(a);
      case ArgType::Pipe: return EvalPipeline(dot, *a.pipe);
      // A function name used as an argument is called with no arguments.
      case ArgType::Identifier: return EvalFunctionArgs(dot, a, {}, std::nullopt);
      case ArgType::Chain: return EvalChain(dot, a);
      case ArgType::Bool: case ArgType::Number: case ArgType::String: return a.literal;
    }
    return Value();
  }

  Value EvalFunction(const Value& dot, const ArgNode& ident, const CommandNode& cmd, const std::optional<Value>& final) {
    std::vector<const ArgNode*> args;
    for (std::size_t i = 1; i < cmd.args.size(); ++i) args.push_back(cmd.args[i].get());
    return EvalFunctionArgs(dot, ident, args, final);
  }

  Value EvalFunctionArgs(const Value& dot, const ArgNode& ident, const std::vector<const ArgNode*>& args,
                         const std::optional<Value>& final) {
    const std::string& name = ident.idents[0];
    // and/or evaluate their arguments only as far as needed.
    if (name == "and" || name == "or") {
      // A piped value counts as the last argument.
      std::size_t n = args.size() + (final ? 1 : 0);
      if (n < 1) Fail(ident.pos, "wrong number of args for " + name + ": want at least 1 got 0");
      Value v;
      for (std::size_t i = 0; i < n; ++i) {
        v = i < args.size() ? EvalArg(dot, *args[i]) : *final;
        bool t = IsTrue(v);
        // and returns its first falsy value and or returns its first truthy one; otherwise the
        // last value is returned. With .A empty, {{or .A "x"}} gives "x". Arguments after the
        // deciding one are never evaluated.
        if ((name == "and" && !t) || (name == "or" && t)) return v;
      }
      return v;
    }
    const Func* f = nullptr;
    // The set's functions are looked up before the builtins, so a set function overrides a builtin
    // of the same name. A null entry counts as undefined.
    if (auto it = set_.funcs.find(name); it != set_.funcs.end()) f = &it->second;
    else if (auto b = Builtins().find(name); b != Builtins().end()) f = &b->second;
    if (!f || !*f) Fail(ident.pos, strfmt::Quote(name) + " is not a defined function");
    std::vector<Value> vals;
    vals.reserve(args.size() + 1);
    // Unlike and/or, every argument is evaluated before the call.
    for (auto* a : args) vals.push_back(EvalArg(dot, *a));
    if (final) vals.push_back(*final);
    std::string saved_ctx = context_;
    Call call(name, vals, this);
    errors::Result<Value> r;
    try {
      r = (*f)(call);
    } catch (const ExecFailure&) {
      throw;
    } catch (const std::exception& e) {
      r = errors::Fail(errors::New(e.what()));
    }
    // The function may have run templates that changed context_. It is put back so that a failure
    // reports this action.
    context_ = saved_ctx;
    // The function's error becomes the cause, and its text also goes into the message.
    if (!r) Fail(ident.pos, "error calling " + name + ": " + r.error().Text(), r.error());
    return std::move(*r);
  }

  const Set& set_;
  std::string& out_;
  // When set, writes go here instead of out_; ExecuteTemplate points it at a fresh buffer.
  std::string* out_buf_ = nullptr;
  const Tree* tree_ = nullptr;
  // Stack of name-value pairs in scope. A scope ends by resizing the stack back to a saved size.
  std::vector<std::pair<std::string, Value>> vars_;
  std::string context_;
  int depth_ = 0;
  std::size_t steps_ = 0;
  std::size_t written_ = 0;
};

errors::Result<std::string> Call::ExecuteTemplate(std::string_view name, const Value& data) {
  return st_->ExecuteTemplate(name, data);
}

Template::Template(std::string name) : name_(std::move(name)), set_(std::make_shared<Set>()) {}

Template& Template::Funcs(const FuncMap& funcs) {
  // Adds or replaces functions by name in the shared set. Parse hands this map to ParseTrees, so
  // functions should be added before parsing text that uses them.
  for (auto& [k, v] : funcs) set_->funcs[k] = v;
  return *this;
}

Template& Template::Option(MissingKey m) {
  set_->missing = m;
  return *this;
}

Template& Template::SetLimits(const Limits& l) {
  set_->limits = l;
  return *this;
}

// The new template shares this set: trees, functions, option and limits.
Template Template::New(std::string name) const { return Template(std::move(name), set_); }

bool Template::Defined(std::string_view name) const {
  auto it = set_->trees.find(name);
  return it != set_->trees.end();
}

errors::Status Template::Parse(std::string_view text) {
  auto trees = ParseTrees(name_, text, set_->funcs, Builtins());
  if (!trees) return errors::Fail(trees.error());
  for (auto& t : *trees) {
    auto it = set_->trees.find(t->name);
    // A new empty definition never replaces a non-empty one of the same name; otherwise the latest
    // definition wins.
    if (it != set_->trees.end() && !it->second->empty && t->empty) continue;
    set_->trees[t->name] = t;
  }
  return {};
}

errors::Status Template::Execute(std::string& out, const Value& data) const {
  auto it = set_->trees.find(name_);
  if (it == set_->trees.end()) {
    return errors::Fail(errors::Make<TemplateError>(
        "template: " + name_ + ": " + strfmt::Quote(name_) + " is an incomplete or empty template", errors::Error()));
  }
  auto keep = it->second;
  // A fresh State is made on each call, so the step, depth and output counters start at zero for
  // every Execute.
  State st(*set_, out);
  try {
    st.Run(*keep, data);
  } catch (const ExecFailure& f) {
    return errors::Fail(f.err);
  }
  return {};
}

errors::Result<std::string> Template::Execute(const Value& data) const {
  std::string out;
  auto s = Execute(out, data);
  if (!s) return errors::Fail(s.error());
  return out;
}

errors::Result<std::string> Template::ExecuteTemplate(std::string_view name, const Value& data) const {
  auto it = set_->trees.find(name);
  if (it == set_->trees.end()) {
    return errors::Fail(errors::Make<TemplateError>(
        "template: no template " + strfmt::Quote(name) + " associated with template " + strfmt::Quote(name_),
        errors::Error()));
  }
  // The named template runs as the entry point of a template that shares this set.
  return New(std::string(name)).Execute(data);
}

errors::Result<std::string> Render(std::string_view name, std::string_view text, const Value& data,
                                   const FuncMap& funcs) {
  // One-shot use: a template with the given functions, parsed and executed once.
  Template t{std::string(name)};
  t.Funcs(funcs);
  if (auto s = t.Parse(text); !s) return errors::Fail(s.error());
  return t.Execute(data);
}

}  // namespace draxl::tmpl

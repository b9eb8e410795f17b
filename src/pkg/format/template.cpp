// A small template evaluator for field value formats: literal text, "{{ . }}",
// "{{ .A.B }}", "{{ index . \"key\" }}" and "{{ with X }}...{{ end }}", with
// "{{-" and "-}}" trimming. It stands in until the shared template engine is
// available; ExecuteTemplate is the only entry point.
#include <cctype>

#include <nlohmann/json.hpp>

#include "pkg/format/format.h"

namespace draxl::format {
namespace {

// The check runs with the root on the stack, so 100 nested with blocks parse and the 101st fails;
// this also bounds the depth of exec's recursion.
constexpr int kMaxNesting = 100;

// Action and With nodes hold a key path looked up from the dot, an empty path meaning the dot
// itself; only With fills body, which exec runs with the selected value as the new dot.
struct Node {
  enum Kind { Text, Action, With } kind = Text;
  std::string text;          // Text
  std::vector<std::string> path;  // Action/With: selection from the dot, or index keys
  std::vector<Node> body;    // With
};

errors::Error parseError(std::string_view msg) { return errors::New("template: cli: " + std::string(msg)); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parses one pipeline: ".", ".A.B" or `index . "k" ...`.
errors::Result<std::vector<std::string>> parsePipeline(std::string_view s) {
  // A quoted word keeps its opening quote as a marker but not its closing one, so index can tell
  // keys from bare words; \n and \t decode, and any other escaped character stands for itself.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i >= s.size()) break;
    if (s[i] == '"') {
      std::string w = "\"";
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) {
          char e = s[++i];
          w += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          w += s[i];
        }
        ++i;
      }
      if (i >= s.size()) return errors::Fail(parseError("unterminated quoted string"));
      ++i;
      words.push_back(w);
      continue;
    }
    size_t j = i;
    while (j < s.size() && !isSpace(s[j])) ++j;
    words.emplace_back(s.substr(i, j - i));
    i = j;
  }
  if (words.empty()) return errors::Fail(parseError("missing value for command"));
  std::vector<std::string> path;
  // index . "k" "x" yields the path [k, x], and a bare "index ." yields an empty path, which
  // selects the dot.
  if (words[0] == "index") {
    if (words.size() < 2 || words[1] != ".") return errors::Fail(parseError("unsupported index argument"));
    for (size_t k = 2; k < words.size(); ++k) {
      if (words[k].empty() || words[k][0] != '"') return errors::Fail(parseError("unsupported index key"));
      path.push_back(words[k].substr(1));
    }
    return path;
  }
  // Anything else must be one field chain starting with a dot; any other first word is reported as
  // an undefined function.
  if (words.size() != 1 || words[0][0] != '.') {
    return errors::Fail(parseError("function \"" + words[0] + "\" not defined"));
  }
  std::string_view p = words[0];
  if (p == ".") return path;
  size_t start = 1;
  // Running until start == size exposes a trailing dot as an empty name: ".A.B" gives [A, B],
  // while ".A." and ".A..B" both fail.
  while (start <= p.size()) {
    size_t dot = p.find('.', start);
    if (dot == std::string_view::npos) dot = p.size();
    if (dot == start) return errors::Fail(parseError("bad field selection"));
    path.emplace_back(p.substr(start, dot - start));
    start = dot + 1;
  }
  return path;
}

errors::Result<std::vector<Node>> parse(std::string_view text) {
  // The top of stack is the list being filled; with pushes its body and end pops it, so at EOF
  // only the root may remain.
  std::vector<std::vector<Node>*> stack;
  std::vector<Node> root;
  stack.push_back(&root);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    std::string lit(text.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos));
    if (open == std::string_view::npos) {
      if (!lit.empty()) stack.back()->push_back(Node{Node::Text, lit, {}, {}});
      break;
    }
    size_t inner = open + 2;
    // "{{-" counts only when followed by whitespace, and it then strips trailing whitespace from
    // the preceding literal before that literal is stored.
    if (inner + 1 < text.size() && text[inner] == '-' && isSpace(text[inner + 1])) {
      while (!lit.empty() && isSpace(lit.back())) lit.pop_back();
      ++inner;
    }
    if (!lit.empty()) stack.back()->push_back(Node{Node::Text, lit, {}, {}});
    size_t close = text.find("}}", inner);
    if (close == std::string_view::npos) return errors::Fail(parseError("unclosed action"));
    size_t next = close + 2;
    std::string_view body = text.substr(inner, close - inner);
    // Likewise " -}}" drops the dash and moves next past the following whitespace, so the next
    // literal starts after it.
    if (body.size() >= 2 && body.back() == '-' && isSpace(body[body.size() - 2])) {
      body.remove_suffix(1);
      while (next < text.size() && isSpace(text[next])) ++next;
    }
    while (!body.empty() && isSpace(body.front())) body.remove_prefix(1);
    while (!body.empty() && isSpace(body.back())) body.remove_suffix(1);
    if (body == "end") {
      if (stack.size() == 1) return errors::Fail(parseError("unexpected {{end}}"));
      stack.pop_back();
    } else if (body.rfind("with ", 0) == 0) {
      if (static_cast<int>(stack.size()) > kMaxNesting) return errors::Fail(parseError("nesting too deep"));
      auto path = parsePipeline(body.substr(5));
      if (!path) return errors::Fail(path.error());
      stack.back()->push_back(Node{Node::With, {}, std::move(*path), {}});
      stack.push_back(&stack.back()->back().body);
    } else {
      auto path = parsePipeline(body);
      if (!path) return errors::Fail(path.error());
      stack.back()->push_back(Node{Node::Action, {}, std::move(*path), {}});
    }
    pos = next;
  }
  if (stack.size() != 1) return errors::Fail(parseError("unexpected EOF"));
  return root;
}

// Descends through object members only; a non-object on the way or a missing key gives null, which
// exec prints as <no value> and with treats as false.
const Value* lookup(const Value& dot, const std::vector<std::string>& path) {
  const Value* v = &dot;
  for (const auto& k : path) {
    if (!v->is_object()) return nullptr;
    auto it = v->find(k);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v;
}

// Missing, null, false, empty strings, empty arrays and objects, and zero numbers are false; every
// other value is true.
bool truthy(const Value* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  if (v->is_array() || v->is_object()) return !v->empty();
  if (v->is_number_integer()) return v->get<int64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0;
  return true;
}

// {{ with .A }}{{ .B }}{{ end }} prints the member B of A, because the body runs with A as dot,
// and prints nothing when A is falsy.
void exec(const std::vector<Node>& nodes, const Value& dot, std::string& out) {
  for (const auto& n : nodes) {
    switch (n.kind) {
      case Node::Text:
        out += n.text;
        break;
      case Node::Action: {
        const Value* v = lookup(dot, n.path);
        out += (!v || v->is_null()) ? "<no value>" : jsonenc::Text(*v);
        break;
      }
      case Node::With: {
        const Value* v = lookup(dot, n.path);
        if (truthy(v)) exec(n.body, *v, out);
        break;
      }
    }
  }
}

}  // namespace

// ParseTemplate hands this out as a shared const object, so one parse can be executed many times.
class Template {
 public:
  std::vector<Node> nodes;
};

errors::Result<std::shared_ptr<const Template>> ParseTemplate(std::string_view text) {
  auto nodes = parse(text);
  if (!nodes) return errors::Fail(nodes.error());
  auto t = std::make_shared<Template>();
  t->nodes = std::move(*nodes);
  return std::shared_ptr<const Template>(std::move(t));
}

// exec has no failure path, so this overload always returns the output.
errors::Result<std::string> ExecuteTemplate(const Template& t, const Value& data) {
  std::string out;
  exec(t.nodes, data, out);
  return out;
}

errors::Result<std::string> ExecuteTemplate(std::string_view text, const Value& data) {
  auto t = ParseTemplate(text);
  if (!t) return errors::Fail(t.error());
  return ExecuteTemplate(**t, data);
}

}  // namespace draxl::format

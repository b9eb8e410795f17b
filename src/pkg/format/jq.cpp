// jq through libjq. libjq reports parse, compile and some runtime messages
// through a callback; they are collected into the error text and never
// reach the terminal.
extern "C" {
#include <jq.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "lib/strfmt/strfmt.h"
#include "pkg/format/envelope.h"
#include "pkg/format/format.h"

namespace draxl::format {
namespace {

// jv values are reference counted by hand; this owns one reference.
class JV {
 public:
  explicit JV(jv v) : v_(v) {}
  JV(const JV&) = delete;
  JV& operator=(const JV&) = delete;
  ~JV() { jv_free(v_); }
  jv get() const { return v_; }
  jv copy() const { return jv_copy(v_); }
  jv release() {
    jv v = v_;
    v_ = jv_null();
    return v;
  }

 private:
  jv v_;
};

struct Messages {
  std::vector<std::string> lines;
};

void collect(void* data, jv msg) {
  auto* m = static_cast<Messages*>(data);
  if (jv_get_kind(msg) == JV_KIND_STRING) {
    m->lines.emplace_back(jv_string_value(msg));
  } else {
    JV text(jv_dump_string(jv_copy(msg), 0));
    m->lines.emplace_back(jv_string_value(text.get()));
  }
  jv_free(msg);
}

void ignore(void*, jv msg) { jv_free(msg); }

struct StateDeleter {
  void operator()(jq_state* s) const { jq_teardown(&s); }
};

// "jq: error: syntax error, ... at <top-level>, line 1:\n.data[\njq: 1
// compile error" becomes "syntax error, ... at <top-level>, line 1".
std::string compileMessage(const std::vector<std::string>& lines) {
  std::vector<std::string> parts;
  for (const auto& l : lines) {
    std::string first = l.substr(0, l.find('\n'));
    if (first.rfind("jq: ", 0) == 0 && first.find(" compile error") != std::string::npos) continue;
    if (first.rfind("jq: error: ", 0) == 0) first.erase(0, 11);
    else if (first.rfind("jq: ", 0) == 0) first.erase(0, 4);
    while (!first.empty() && (first.back() == ':' || first.back() == ' ')) first.pop_back();
    if (!first.empty()) parts.push_back(first);
  }
  if (parts.empty()) return "invalid expression";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += "; " + parts[i];
  return out;
}

// Compile errors that only the binding step reports; everything else is a
// parse error.
bool isCompileError(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" is not defined") != std::string::npos || l.find("module") != std::string::npos ||
           l.find("import") != std::string::npos;
  });
}

errors::Status encodeJV(std::string& out, jv v, int depth, int indent) {
  if (depth > jsonenc::kMaxDepth) {
    return errors::Fail(errors::New("json: exceeded maximum nesting depth of " + std::to_string(jsonenc::kMaxDepth)));
  }
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(d) * indent, ' ');
  };
  switch (jv_get_kind(v)) {
    case JV_KIND_NULL: out += "null"; return {};
    case JV_KIND_TRUE: out += "true"; return {};
    case JV_KIND_FALSE: out += "false"; return {};
    case JV_KIND_NUMBER: {
      double d = jv_number_value(v);
      if (!std::isfinite(d)) {
        // jq itself writes infinities as the largest finite doubles and
        // NaN as null.
        if (std::isnan(d)) {
          out += "null";
          return {};
        }
        d = d > 0 ? 1.7976931348623157e+308 : -1.7976931348623157e+308;
      }
      out += jsonenc::FormatDoubleJSON(d);
      return {};
    }
    case JV_KIND_STRING:
      jsonenc::EncodeString(out, std::string_view(jv_string_value(v),
                                                   static_cast<size_t>(jv_string_length_bytes(jv_copy(v)))));
      return {};
    case JV_KIND_ARRAY: {
      int n = jv_array_length(jv_copy(v));
      if (n == 0) {
        out += "[]";
        return {};
      }
      out += '[';
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        JV e(jv_array_get(jv_copy(v), i));
        if (auto s = encodeJV(out, e.get(), depth + 1, indent); !s) return s;
      }
      newline(depth);
      out += ']';
      return {};
    }
    case JV_KIND_OBJECT: {
      JV keys(jv_keys(jv_copy(v)));  // sorted
      int n = jv_array_length(keys.copy());
      if (n == 0) {
        out += "{}";
        return {};
      }
      out += '{';
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        JV k(jv_array_get(keys.copy(), i));
        jsonenc::EncodeString(out, std::string_view(jv_string_value(k.get()),
                                                    static_cast<size_t>(jv_string_length_bytes(k.copy()))));
        out += ": ";
        JV e(jv_object_get(jv_copy(v), k.copy()));
        if (auto s = encodeJV(out, e.get(), depth + 1, indent); !s) return s;
      }
      newline(depth);
      out += '}';
      return {};
    }
    default:
      return errors::Fail(errors::New("json: unsupported value"));
  }
}

errors::Result<std::unique_ptr<jq_state, StateDeleter>> compile(std::string_view expr, Messages& msgs,
                                                                const std::map<std::string, std::string>& args) {
  std::unique_ptr<jq_state, StateDeleter> jq(jq_init());
  if (!jq) return errors::Fail(strfmt::Errorf("failed to compile jq expression: %w", errors::New("out of memory")));
  jq_set_error_cb(jq.get(), collect, &msgs);
  jq_set_debug_cb(jq.get(), ignore, nullptr);
  // No module search path: libjq needs these set (it asserts on an import
  // otherwise), and with them empty an import finds nothing.
  jq_set_attr(jq.get(), jv_string("JQ_LIBRARY_PATH"), jv_array());
  jq_set_attr(jq.get(), jv_string("JQ_ORIGIN"), jv_string("/nonexistent"));
  jq_set_attr(jq.get(), jv_string("PROGRAM_ORIGIN"), jv_string("/nonexistent"));
  std::string program(expr);
  // Named arguments: $NAME is bound to the string VALUE.
  jv named = jv_object();
  for (const auto& [name, value] : args)
    named = jv_object_set(named, jv_string_sized(name.data(), static_cast<int>(name.size())),
                          jv_string_sized(value.data(), static_cast<int>(value.size())));
  bool nul = program.find('\0') != std::string::npos;
  if (nul) jv_free(named);
  if (nul || !jq_compile_args(jq.get(), program.c_str(), named)) {
    auto cause = errors::New(compileMessage(msgs.lines));
    if (isCompileError(msgs.lines)) return errors::Fail(strfmt::Errorf("failed to compile jq expression: %w", cause));
    return errors::Fail(strfmt::Errorf("failed to parse jq expression: %w", cause));
  }
  return jq;
}

// libjq cannot be cancelled, but its interpreter checks before every step
// whether the program was halted. While one evaluation runs, a helper
// thread halts it once ctx is cancelled; the evaluating thread then sees no
// further results and returns ctx's error.
class HaltOnCancel {
 public:
  HaltOnCancel(jq_state* jq, const context::Context& ctx) {
    if (ctx.DoneFd() < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([jq, done = ctx.DoneFd(), stop = stop_[0]] {
      pollfd p[2] = {{done, POLLIN, 0}, {stop, POLLIN, 0}};
      while (::poll(p, 2, -1) < 0 && errno == EINTR) {
      }
      // A program that halted itself must not be halted twice.
      if (p[0].revents && !p[1].revents && !jq_halted(jq)) jq_halt(jq, jv_invalid(), jv_invalid());
    });
  }
  ~HaltOnCancel() {
    if (!thread_.joinable()) return;
    (void)::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  HaltOnCancel(const HaltOnCancel&) = delete;
  HaltOnCancel& operator=(const HaltOnCancel&) = delete;

 private:
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

errors::Status run(jq_state* jq, Messages& msgs, jv input,
                   const std::function<errors::Status(std::string_view)>& emit, const context::Context& ctx) {
  jq_start(jq, input, 0);
  std::string out;
  HaltOnCancel halt(jq, ctx);
  while (true) {
    if (ctx.Done()) return errors::Fail(ctx.Err());
    JV r(jq_next(jq));
    if (ctx.Done()) return errors::Fail(ctx.Err());
    if (!jv_is_valid(r.get())) {
      if (jv_invalid_has_msg(r.copy())) {
        JV msg(jv_invalid_get_msg(r.release()));
        std::string text;
        if (jv_get_kind(msg.get()) == JV_KIND_STRING) {
          text = jv_string_value(msg.get());
        } else {
          JV dumped(jv_dump_string(msg.copy(), 0));
          text = std::string(jv_string_value(dumped.get())) + " (not a string)";
        }
        return errors::Fail(strfmt::Errorf("jq filter error: %w", errors::New(text)));
      }
      if (jq_halted(jq)) {
        JV code(jq_get_exit_code(jq));
        JV msg(jq_get_error_message(jq));
        bool failed = jv_get_kind(code.get()) == JV_KIND_NUMBER && jv_number_value(code.get()) != 0;
        if (failed) {
          std::string text = jv_get_kind(msg.get()) == JV_KIND_STRING ? jv_string_value(msg.get()) : "halted";
          return errors::Fail(strfmt::Errorf("jq filter error: %w", errors::New(text)));
        }
      }
      return {};
    }
    out.clear();
    if (jv_get_kind(r.get()) == JV_KIND_STRING) {
      out.assign(jv_string_value(r.get()), static_cast<size_t>(jv_string_length_bytes(r.copy())));
    } else if (auto s = encodeJV(out, r.get(), 0, 2); !s) {
      return errors::Fail(strfmt::Errorf("failed to marshal jq result: %w", s.error()));
    }
    if (auto s = emit(out); !s) return s;
  }
}

errors::Status runOnText(jq_state* jq, Messages& msgs, std::string_view json,
                         const std::function<errors::Status(std::string_view)>& emit, const context::Context& ctx) {
  if (json.size() > static_cast<size_t>(INT32_MAX)) {
    return errors::Fail(strfmt::Errorf("failed to unmarshal payload: %w", errors::New("document too large")));
  }
  JV input(jv_parse_sized(json.data(), static_cast<int>(json.size())));
  if (!jv_is_valid(input.get())) {
    JV msg(jv_invalid_get_msg(input.release()));
    std::string text = jv_get_kind(msg.get()) == JV_KIND_STRING ? jv_string_value(msg.get()) : "invalid JSON";
    return errors::Fail(strfmt::Errorf("failed to unmarshal payload: %w", errors::New(text)));
  }
  return run(jq, msgs, input.release(), emit, ctx);
}

// Gives the whole pages inside [begin, end) back to the system; they read
// as zeros afterwards.
void releasePages(char* begin, char* end) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  std::uintptr_t e = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (e > b) (void)::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
}

// A view of a value inside a document that outlives it (no reference of
// its own), for the envelope check.
class JVView {
 public:
  explicit JVView(jv v) : v_(v) {}
  bool IsObject() const { return jv_get_kind(v_) == JV_KIND_OBJECT; }
  bool IsArray() const { return jv_get_kind(v_) == JV_KIND_ARRAY; }
  std::optional<JVView> Find(std::string_view key) const {
    jv m = jv_object_get(jv_copy(v_), jv_string_sized(key.data(), static_cast<int>(key.size())));
    bool found = jv_is_valid(m);
    jv_free(m);  // the object still holds it
    if (!found) return std::nullopt;
    return JVView(m);
  }
  template <class F>
  bool AllOf(F pred) const {
    int n = jv_array_length(jv_copy(v_));
    for (int i = 0; i < n; ++i) {
      JV e(jv_array_get(jv_copy(v_), i));
      if (!pred(JVView(e.get()))) return false;
    }
    return true;
  }

 private:
  jv v_;
};

}  // namespace

struct JQInput::Impl {
  explicit Impl(jv value) : v(value) {}
  ~Impl() { jv_free(v); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  jv release() {
    jv out = v;
    v = jv_null();
    return out;
  }
  jv v;
};

JQInput::JQInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JQInput::JQInput(JQInput&&) noexcept = default;
JQInput& JQInput::operator=(JQInput&&) noexcept = default;
JQInput::~JQInput() = default;

errors::Result<JQInput> JQInput::Read(std::string text) {
  auto fail = [](std::string why) {
    return errors::Fail(strfmt::Errorf("failed to unmarshal payload: %w", errors::New(std::move(why))));
  };
  if (text.size() > static_cast<size_t>(INT32_MAX)) return fail("document too large");
  // Read piece by piece, as jq reads a file; the parser copies what it
  // keeps, so a piece read is given back before the next, and a large
  // document never needs its text and its values in full at once.
  constexpr size_t kPiece = size_t{1} << 20;
  const bool release = text.size() >= 4 * kPiece;
  std::unique_ptr<jv_parser, void (*)(jv_parser*)> parser(jv_parser_new(0), jv_parser_free);
  std::optional<JV> value;
  char* data = text.data();
  size_t done = 0;
  do {
    size_t n = std::min(kPiece, text.size() - done);
    bool last = done + n == text.size();
    jv_parser_set_buf(parser.get(), data + done, static_cast<int>(n), last ? 0 : 1);
    for (;;) {
      JV v(jv_parser_next(parser.get()));
      if (jv_is_valid(v.get())) {
        if (value) return fail("Unexpected extra JSON values");
        value.emplace(v.release());
        continue;
      }
      if (jv_invalid_has_msg(v.copy())) {
        JV msg(jv_invalid_get_msg(v.release()));
        return fail(jv_get_kind(msg.get()) == JV_KIND_STRING ? jv_string_value(msg.get()) : "invalid JSON");
      }
      break;  // the piece is read
    }
    if (release) releasePages(data + done, data + done + n);
    done += n;
  } while (done < text.size());
  if (!value) return fail("Expected JSON value");
  return JQInput(std::make_unique<Impl>(value->release()));
}

std::optional<bool> EnvelopeShape(const JQInput& doc) { return EnvelopeShape(JVView(doc.Get().v)); }

errors::Status RunJQ(std::string_view expr, JQInput input,
                     const std::function<errors::Status(std::string_view)>& emit, const context::Context& ctx,
                     const std::map<std::string, std::string>& args) {
  Messages msgs;
  auto jq = compile(expr, msgs, args);
  if (!jq) return errors::Fail(jq.error());
  return run(jq->get(), msgs, input.Get().release(), emit, ctx);
}

errors::Status RunJQOnText(std::string_view expr, std::string_view json,
                           const std::function<errors::Status(std::string_view)>& emit,
                           const context::Context& ctx, const std::map<std::string, std::string>& args) {
  Messages msgs;
  auto jq = compile(expr, msgs, args);
  if (!jq) return errors::Fail(jq.error());
  return runOnText(jq->get(), msgs, json, emit, ctx);
}

errors::Status RunJQ(std::string_view expr, const Value& v,
                     const std::function<errors::Status(std::string_view)>& emit, const context::Context& ctx,
                     const std::map<std::string, std::string>& args) {
  Messages msgs;
  // Compile first: a bad expression fails before the payload is touched.
  auto jq = compile(expr, msgs, args);
  if (!jq) return errors::Fail(jq.error());
  std::string text;
  if (auto s = jsonenc::EncodeTo(text, v, jsonenc::EncodeOptions{-1, false, false}); !s) {
    return errors::Fail(strfmt::Errorf("failed to marshal payload: %w", s.error()));
  }
  return runOnText(jq->get(), msgs, text, emit, ctx);
}

}  // namespace draxl::format

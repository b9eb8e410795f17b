// jq through libjq. libjq reports parse, compile and some runtime messages
// through a callback; they are collected into the error text and never
// reach the terminal.
extern "C" {
#include <jq.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/dynlib/dynlib.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/format/envelope.h"
#include "pkg/format/format.h"

namespace draxl::format {
namespace {

// libjq (and the regular-expression library it brings) is loaded on the
// first jq expression or document, not at start-up. Its functions are
// called through these pointers; the header gives their types.
#define DRAXL_JQ_FUNCTIONS(X) \
  X(jq_compile_args) \
  X(jq_get_error_message) \
  X(jq_get_exit_code) \
  X(jq_halt) \
  X(jq_halted) \
  X(jq_init) \
  X(jq_next) \
  X(jq_set_attr) \
  X(jq_set_debug_cb) \
  X(jq_set_error_cb) \
  X(jq_start) \
  X(jq_teardown) \
  X(jv_array) \
  X(jv_array_append) \
  X(jv_array_get) \
  X(jv_array_length) \
  X(jv_array_sized) \
  X(jv_copy) \
  X(jv_dump_string) \
  X(jv_false) \
  X(jv_free) \
  X(jv_get_kind) \
  X(jv_invalid) \
  X(jv_invalid_get_msg) \
  X(jv_invalid_has_msg) \
  X(jv_keys) \
  X(jv_null) \
  X(jv_number) \
  X(jv_number_value) \
  X(jv_object) \
  X(jv_object_get) \
  X(jv_object_set) \
  X(jv_parse_sized) \
  X(jv_parser_free) \
  X(jv_parser_new) \
  X(jv_parser_next) \
  X(jv_parser_set_buf) \
  X(jv_string) \
  X(jv_string_length_bytes) \
  X(jv_string_sized) \
  X(jv_string_value) \
  X(jv_true)

// One function pointer per symbol in DRAXL_JQ_FUNCTIONS, each typed from its declaration in jq.h.
// Every pointer stays null until loadJQ fills it.
struct JQLib {
#define DRAXL_JQ_POINTER(name) decltype(&::name) name = nullptr;
  DRAXL_JQ_FUNCTIONS(DRAXL_JQ_POINTER)
#undef DRAXL_JQ_POINTER
};

JQLib jqlib;
// J is a read-only view of jqlib: calls go through J, and only loadJQ writes the pointers.
const JQLib* J = &jqlib;

errors::Status loadJQ() {
  // A function-local static, so one Library object is built on the first call and serves all later
  // ones.
  static dynlib::Library so("libjq.so.1", "libjq 1.6 or later is required");
  return so.Load([](const dynlib::Symbols& s, std::string&) {
#define DRAXL_JQ_GET(name) s.Get(#name, jqlib.name) &&
    // The macro expands to s.Get("jq_compile_args", jqlib.jq_compile_args) && ... && true. Loading
    // therefore succeeds only if every symbol resolves, and stops at the first one that does not.
    return DRAXL_JQ_FUNCTIONS(DRAXL_JQ_GET) true;
#undef DRAXL_JQ_GET
  });
}

// jv.h's own jv_is_valid would call libjq directly.
bool isValid(jv v) { return J->jv_get_kind(v) != JV_KIND_INVALID; }

}  // namespace

errors::Status LoadJQ() { return loadJQ(); }

namespace {

// jv values are reference counted by hand; this owns one reference.
class JV {
 public:
  // Takes over a reference the caller already owns; it adds none.
  explicit JV(jv v) : v_(v) {}
  JV(const JV&) = delete;
  JV& operator=(const JV&) = delete;
  ~JV() { J->jv_free(v_); }
  jv get() const { return v_; }
  // Hands out a new reference for the libjq calls that consume their argument, leaving this
  // owner's reference in place.
  jv copy() const { return J->jv_copy(v_); }
  // Gives up ownership and leaves null behind, so the destructor then frees only null.
  jv release() {
    jv v = v_;
    v_ = J->jv_null();
    return v;
  }

 private:
  jv v_;
};

struct Messages {
  std::vector<std::string> lines;
};

// Error callback for libjq: a string message is kept as it is, and any other value is kept as its
// compact JSON dump. The callback owns msg and frees it.
void collect(void* data, jv msg) {
  auto* m = static_cast<Messages*>(data);
  if (J->jv_get_kind(msg) == JV_KIND_STRING) {
    m->lines.emplace_back(J->jv_string_value(msg));
  } else {
    JV text(J->jv_dump_string(J->jv_copy(msg), 0));
    m->lines.emplace_back(J->jv_string_value(text.get()));
  }
  J->jv_free(msg);
}

// Debug messages are consumed and dropped, so none is kept or printed.
void ignore(void*, jv msg) { J->jv_free(msg); }

struct StateDeleter {
  // jq_teardown takes the address of a pointer, so the deleter passes its local copy.
  void operator()(jq_state* s) const { J->jq_teardown(&s); }
};

// "jq: error: syntax error, ... at <top-level>, line 1:\n.data[\njq: 1
// compile error" becomes "syntax error, ... at <top-level>, line 1".
std::string compileMessage(const std::vector<std::string>& lines) {
  std::vector<std::string> parts;
  for (const auto& l : lines) {
    // Only the first line of each message is kept, which drops the echoed expression after the
    // newline. The "jq: N compile error" summary line is skipped entirely.
    std::string first = l.substr(0, l.find('\n'));
    if (first.rfind("jq: ", 0) == 0 && first.find(" compile error") != std::string::npos) continue;
    if (first.rfind("jq: error: ", 0) == 0) first.erase(0, 11);
    else if (first.rfind("jq: ", 0) == 0) first.erase(0, 4);
    while (!first.empty() && (first.back() == ':' || first.back() == ' ')) first.pop_back();
    if (!first.empty()) parts.push_back(first);
  }
  // With no usable message left, the reason is generic. Several messages are joined with "; ".
  if (parts.empty()) return "invalid expression";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += "; " + parts[i];
  return out;
}

// Compile errors that only the binding step reports; everything else is a
// parse error.
bool isCompileError(const std::vector<std::string>& lines) {
  // Any message mentioning an undefined name, a module or an import counts. A plain syntax error
  // does not, so compile() reports it as a parse error.
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" is not defined") != std::string::npos || l.find("module") != std::string::npos ||
           l.find("import") != std::string::npos;
  });
}

// Writes v as JSON indented by indent spaces per level, with object keys sorted. Past
// jsonenc::kMaxDepth levels it stops with an error. v is borrowed: each libjq call that consumes
// its argument gets a jv_copy.
errors::Status encodeJV(std::string& out, jv v, int depth, int indent) {
  if (depth > jsonenc::kMaxDepth) {
    return errors::Fail(errors::New("json: exceeded maximum nesting depth of " + std::to_string(jsonenc::kMaxDepth)));
  }
  auto newline = [&](int d) {
    out += '\n';
    // Each line break indents by depth times indent spaces; depth 2 with indent 2 gives four
    // spaces.
    out.append(static_cast<size_t>(d) * indent, ' ');
  };
  switch (J->jv_get_kind(v)) {
    case JV_KIND_NULL: out += "null"; return {};
    case JV_KIND_TRUE: out += "true"; return {};
    case JV_KIND_FALSE: out += "false"; return {};
    case JV_KIND_NUMBER: {
      double d = J->jv_number_value(v);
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
      jsonenc::EncodeString(out, std::string_view(J->jv_string_value(v),
                                                   static_cast<size_t>(J->jv_string_length_bytes(J->jv_copy(v)))));
      return {};
    case JV_KIND_ARRAY: {
      int n = J->jv_array_length(J->jv_copy(v));
      if (n == 0) {
        out += "[]";
        return {};
      }
      out += '[';
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        JV e(J->jv_array_get(J->jv_copy(v), i));
        if (auto s = encodeJV(out, e.get(), depth + 1, indent); !s) return s;
      }
      // The closing bracket returns to the parent's indentation.
      newline(depth);
      out += ']';
      return {};
    }
    case JV_KIND_OBJECT: {
      JV keys(J->jv_keys(J->jv_copy(v)));  // sorted
      int n = J->jv_array_length(keys.copy());
      if (n == 0) {
        out += "{}";
        return {};
      }
      out += '{';
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        JV k(J->jv_array_get(keys.copy(), i));
        jsonenc::EncodeString(out, std::string_view(J->jv_string_value(k.get()),
                                                    static_cast<size_t>(J->jv_string_length_bytes(k.copy()))));
        out += ": ";
        // jv_object_get consumes both the object and the key, hence the copies; e owns and frees
        // the result.
        JV e(J->jv_object_get(J->jv_copy(v), k.copy()));
        if (auto s = encodeJV(out, e.get(), depth + 1, indent); !s) return s;
      }
      newline(depth);
      out += '}';
      return {};
    }
    // Any other kind, such as an invalid value, is refused rather than written.
    default:
      return errors::Fail(errors::New("json: unsupported value"));
  }
}

using State = std::unique_ptr<jq_state, StateDeleter>;

errors::Result<State> compile(std::string_view expr, Messages& msgs, const std::map<std::string, std::string>& args) {
  if (auto st = loadJQ(); !st) return errors::Fail(st.error());
  // A null state from jq_init is reported as out of memory.
  State jq(J->jq_init());
  if (!jq) return errors::Fail(strfmt::Errorf("failed to compile jq expression: %w", errors::New("out of memory")));
  // Messages collect in msgs, which the JQProgram owns, so they outlive this call and can become
  // error text later.
  J->jq_set_error_cb(jq.get(), collect, &msgs);
  J->jq_set_debug_cb(jq.get(), ignore, nullptr);
  // No module search path: libjq needs these set (it asserts on an import
  // otherwise), and with them empty an import finds nothing.
  J->jq_set_attr(jq.get(), J->jv_string("JQ_LIBRARY_PATH"), J->jv_array());
  J->jq_set_attr(jq.get(), J->jv_string("JQ_ORIGIN"), J->jv_string("/nonexistent"));
  J->jq_set_attr(jq.get(), J->jv_string("PROGRAM_ORIGIN"), J->jv_string("/nonexistent"));
  std::string program(expr);
  // Named arguments: $NAME is bound to the string VALUE.
  jv named = J->jv_object();
  // jv_object_set consumes the object and returns the updated one, hence the reassignment. For
  // example, args {"who": "me"} bind $who to "me".
  for (const auto& [name, value] : args)
    named = J->jv_object_set(named, J->jv_string_sized(name.data(), static_cast<int>(name.size())),
                          J->jv_string_sized(value.data(), static_cast<int>(value.size())));
  // An expression containing a NUL byte cannot pass through c_str() whole, so it is not compiled.
  // It fails as a parse error of "invalid expression". named is freed here because
  // jq_compile_args, which would take it, is not called.
  bool nul = program.find('\0') != std::string::npos;
  if (nul) J->jv_free(named);
  // On failure the collected messages choose between a compile and a parse error and supply the
  // reason.
  if (nul || !J->jq_compile_args(jq.get(), program.c_str(), named)) {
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
  // When ctx has no done descriptor or the pipe cannot be made, no thread starts. Cancellation is
  // then seen only between results in run().
  HaltOnCancel(jq_state* jq, const context::Context& ctx) {
    if (ctx.DoneFd() < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([jq, done = ctx.DoneFd(), stop = stop_[0]] {
      pollfd p[2] = {{done, POLLIN, 0}, {stop, POLLIN, 0}};
      // Waits until ctx is done or the destructor writes to the stop pipe, retrying when a signal
      // interrupts poll. It halts only if done fired and stop did not.
      while (::poll(p, 2, -1) < 0 && errno == EINTR) {
      }
      // A program that halted itself must not be halted twice.
      if (p[0].revents && !p[1].revents && !J->jq_halted(jq)) J->jq_halt(jq, J->jv_invalid(), J->jv_invalid());
    });
  }
  // The written byte wakes the thread, which then exits without halting. It is joined before the
  // pipe is closed, so it never polls a closed descriptor.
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
  // The thread polls the read end and the destructor writes the write end. Both stay -1 when no
  // thread runs.
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Starts jq on input, which jq_start takes over, and pulls results until an invalid value ends the
// stream. Strings are emitted raw and other values as JSON indented by 2. out is reused between
// results, so emit must copy whatever it keeps from the view.
errors::Status run(jq_state* jq, Messages& msgs, jv input,
                   const std::function<errors::Status(std::string_view)>& emit, const context::Context& ctx) {
  J->jq_start(jq, input, 0);
  std::string out;
  // Made after jq_start and destroyed on every return, so the helper thread is joined before the
  // caller tears the state down.
  HaltOnCancel halt(jq, ctx);
  while (true) {
    // ctx is checked before and after each step. After a halt by the helper, jq_next returns an
    // invalid value, and this check reports ctx's error instead of a normal end.
    if (ctx.Done()) return errors::Fail(ctx.Err());
    JV r(J->jq_next(jq));
    if (ctx.Done()) return errors::Fail(ctx.Err());
    if (!isValid(r.get())) {
      // An invalid value with a message is a runtime error. A message that is not a string is
      // dumped and marked "(not a string)".
      if (J->jv_invalid_has_msg(r.copy())) {
        JV msg(J->jv_invalid_get_msg(r.release()));
        std::string text;
        if (J->jv_get_kind(msg.get()) == JV_KIND_STRING) {
          text = J->jv_string_value(msg.get());
        } else {
          JV dumped(J->jv_dump_string(msg.copy(), 0));
          text = std::string(J->jv_string_value(dumped.get())) + " (not a string)";
        }
        return errors::Fail(strfmt::Errorf("jq filter error: %w", errors::New(text)));
      }
      // A halt with a non-zero numeric exit code fails, using jq's message or "halted". Any other
      // halt ends normally, like an exhausted stream.
      if (J->jq_halted(jq)) {
        JV code(J->jq_get_exit_code(jq));
        JV msg(J->jq_get_error_message(jq));
        bool failed = J->jv_get_kind(code.get()) == JV_KIND_NUMBER && J->jv_number_value(code.get()) != 0;
        if (failed) {
          std::string text = J->jv_get_kind(msg.get()) == JV_KIND_STRING ? J->jv_string_value(msg.get()) : "halted";
          return errors::Fail(strfmt::Errorf("jq filter error: %w", errors::New(text)));
        }
      }
      return {};
    }
    out.clear();
    if (J->jv_get_kind(r.get()) == JV_KIND_STRING) {
      out.assign(J->jv_string_value(r.get()), static_cast<size_t>(J->jv_string_length_bytes(r.copy())));
    } else if (auto s = encodeJV(out, r.get(), 0, 2); !s) {
      return errors::Fail(strfmt::Errorf("failed to marshal jq result: %w", s.error()));
    }
    if (auto s = emit(out); !s) return s;
  }
}

errors::Status runOnText(jq_state* jq, Messages& msgs, std::string_view json,
                         const std::function<errors::Status(std::string_view)>& emit, const context::Context& ctx) {
  // jv_parse_sized takes an int length, so documents over INT32_MAX bytes are refused before the
  // cast.
  if (json.size() > static_cast<size_t>(INT32_MAX)) {
    return errors::Fail(strfmt::Errorf("failed to unmarshal payload: %w", errors::New("document too large")));
  }
  // The whole text is parsed into one value. release() passes ownership on both paths: to the
  // error lookup or to run().
  JV input(J->jv_parse_sized(json.data(), static_cast<int>(json.size())));
  if (!isValid(input.get())) {
    JV msg(J->jv_invalid_get_msg(input.release()));
    std::string text = J->jv_get_kind(msg.get()) == JV_KIND_STRING ? J->jv_string_value(msg.get()) : "invalid JSON";
    return errors::Fail(strfmt::Errorf("failed to unmarshal payload: %w", errors::New(text)));
  }
  return run(jq, msgs, input.release(), emit, ctx);
}

// Gives the whole pages inside [begin, end) back to the system; they read
// as zeros afterwards.
void releasePages(char* begin, char* end) {
  // Rounds begin up and end down to page boundaries, so only pages wholly inside the range are
  // released. With 4096-byte pages, [100, 9000) releases just [4096, 8192), and a range within one
  // page releases nothing.
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  std::uintptr_t e = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  // The result is ignored; if madvise fails, the pages stay resident.
  if (e > b) (void)::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
}

// A view of a value inside a document that outlives it (no reference of
// its own), for the envelope check.
class JVView {
 public:
  explicit JVView(jv v) : v_(v) {}
  bool IsObject() const { return J->jv_get_kind(v_) == JV_KIND_OBJECT; }
  bool IsArray() const { return J->jv_get_kind(v_) == JV_KIND_ARRAY; }
  // jv_object_get returns an owned reference, dropped at once. The view stays usable only while
  // the document lives. A missing key gives an invalid value and so nullopt.
  std::optional<JVView> Find(std::string_view key) const {
    jv m = J->jv_object_get(J->jv_copy(v_), J->jv_string_sized(key.data(), static_cast<int>(key.size())));
    bool found = isValid(m);
    J->jv_free(m);  // the object still holds it
    if (!found) return std::nullopt;
    return JVView(m);
  }
  // Stops at the first element pred rejects; an empty array passes.
  template <class F>
  bool AllOf(F pred) const {
    int n = J->jv_array_length(J->jv_copy(v_));
    for (int i = 0; i < n; ++i) {
      JV e(J->jv_array_get(J->jv_copy(v_), i));
      if (!pred(JVView(e.get()))) return false;
    }
    return true;
  }

 private:
  jv v_;
};

}  // namespace

// Owns one reference to the document. release() hands it to jq and leaves null, so a consumed
// JQInput frees only null.
struct JQInput::Impl {
  explicit Impl(jv value) : v(value) {}
  ~Impl() { J->jv_free(v); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  jv release() {
    jv out = v;
    v = J->jv_null();
    return out;
  }
  jv v;
};

JQInput::JQInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JQInput::JQInput(JQInput&&) noexcept = default;
JQInput& JQInput::operator=(JQInput&&) noexcept = default;
JQInput::~JQInput() = default;

namespace {

// Every reading failure carries this same prefix.
errors::Error unmarshalFailure(std::string why) {
  return strfmt::Errorf("failed to unmarshal payload: %w", errors::New(std::move(why)));
}

}  // namespace

// jq's parser, fed piece by piece as jq feeds it a file; it copies what it
// keeps, so a piece can be dropped once read.
struct JQInput::Reader::State {
  struct ParserDeleter {
    void operator()(jv_parser* p) const { J->jv_parser_free(p); }
  };
  // Made on the first feed, after libjq is loaded, and reset on failure so nothing is parsed
  // afterwards.
  std::unique_ptr<jv_parser, ParserDeleter> parser;
  // The one top-level value read so far.
  std::optional<JV> value;
  std::optional<errors::Error> failed;
  // Running total of bytes fed, checked against INT32_MAX.
  std::size_t size = 0;
  bool started = false;

  // Takes every value the parser can make of what it was given.
  void drain() {
    for (;;) {
      JV v(J->jv_parser_next(parser.get()));
      if (isValid(v.get())) {
        // A second complete value is an error, so the text "1 2" fails with "Unexpected extra JSON
        // values".
        if (value) return fail("Unexpected extra JSON values");
        value.emplace(v.release());
        continue;
      }
      if (J->jv_invalid_has_msg(v.copy())) {
        JV msg(J->jv_invalid_get_msg(v.release()));
        return fail(J->jv_get_kind(msg.get()) == JV_KIND_STRING ? J->jv_string_value(msg.get()) : "invalid JSON");
      }
      // An invalid value without a message means the parser needs more input.
      return;  // the piece is read
    }
  }
  // The first error is recorded, and the partial value and the parser are dropped, freeing what
  // was read.
  void fail(std::string why) {
    failed = unmarshalFailure(std::move(why));
    value.reset();
    parser.reset();
  }
  // libjq is loaded on the first piece, not at construction, so a Reader that is never fed does
  // not load it.
  void feed(const char* data, std::size_t n, bool last) {
    if (failed) return;
    if (!started) {
      started = true;
      if (auto st = loadJQ(); !st) {
        failed = st.error();
        return;
      }
      parser.reset(J->jv_parser_new(0));
    }
    size += n;
    if (size > static_cast<std::size_t>(INT32_MAX)) return fail("document too large");
    // The last argument says whether more input follows. Finish passes an empty final piece so
    // that a value still open at the end is completed or reported.
    J->jv_parser_set_buf(parser.get(), data, static_cast<int>(n), last ? 0 : 1);
    drain();
  }
};

JQInput::Reader::Reader() : s_(std::make_unique<State>()) {}
JQInput::Reader::Reader(Reader&&) noexcept = default;
JQInput::Reader& JQInput::Reader::operator=(Reader&&) noexcept = default;
JQInput::Reader::~Reader() = default;

void JQInput::Reader::Write(std::string_view piece) {
  // Pieces of any size: the parser takes an int length.
  constexpr std::size_t kMax = std::size_t{1} << 30;
  // Slices of at most 2^30 bytes keep each length within the parser's int, while the running total
  // still caps the whole document at INT32_MAX.
  while (!piece.empty()) {
    std::size_t n = std::min(kMax, piece.size());
    s_->feed(piece.data(), n, false);
    piece.remove_prefix(n);
  }
}

void JQInput::Reader::Abandon() {
  // An earlier failure is kept rather than replaced.
  if (!s_->failed) s_->fail("abandoned");
}

errors::Result<JQInput> JQInput::Reader::Finish() {
  // A document that yields no value fails with "Expected JSON value", unless the parser reported
  // its own error first.
  s_->feed("", 0, true);
  if (s_->failed) return errors::Fail(*s_->failed);
  if (!s_->value) return errors::Fail(unmarshalFailure("Expected JSON value"));
  // The value's reference moves from the reader into the new JQInput.
  return JQInput(std::make_unique<Impl>(s_->value->release()));
}

errors::Result<JQInput> JQInput::Read(std::string text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return errors::Fail(unmarshalFailure("document too large"));
  // Read piece by piece, as jq reads a file; a piece read is given back
  // before the next, so a large document never needs its text and its
  // values in full at once.
  constexpr size_t kPiece = size_t{1} << 20;
  // Pages are released only for documents of 4 MiB or more, each 1 MiB piece right after it is
  // read. text is owned here as a by-value parameter, so the zeroed pages touch no caller's
  // string.
  const bool release = text.size() >= 4 * kPiece;
  Reader r;
  char* data = text.data();
  for (size_t done = 0; done < text.size();) {
    size_t n = std::min(kPiece, text.size() - done);
    r.Write(std::string_view(data + done, n));
    if (release) releasePages(data + done, data + done + n);
    done += n;
  }
  return r.Finish();
}

namespace {

// Numbers become doubles, as jq reads their text; members go in in their
// stored order, as they would be written. Each element is freed once taken.
jv toJV(Value& v) {
  // Converts depth first, nulling each element and member after it is converted. The nlohmann
  // value's memory is thus freed as the jq value grows.
  switch (v.type()) {
    case Value::value_t::null:
      return J->jv_null();
    case Value::value_t::boolean:
      return v.get<bool>() ? J->jv_true() : J->jv_false();
    case Value::value_t::number_integer:
      // Integers beyond 2^53 lose precision as doubles.
      return J->jv_number(static_cast<double>(v.get<std::int64_t>()));
    case Value::value_t::number_unsigned:
      return J->jv_number(static_cast<double>(v.get<std::uint64_t>()));
    case Value::value_t::number_float:
      return J->jv_number(v.get<double>());
    case Value::value_t::binary:
      // Binary values go through jsonenc::BigIntegerDigits and strtod to a double.
      return J->jv_number(std::strtod(jsonenc::BigIntegerDigits(v).c_str(), nullptr));
    case Value::value_t::string: {
      const auto& str = v.get_ref<const std::string&>();
      return J->jv_string_sized(str.data(), static_cast<int>(str.size()));
    }
    case Value::value_t::array: {
      jv out = J->jv_array_sized(static_cast<int>(v.size()));
      for (auto& e : v) {
        out = J->jv_array_append(out, toJV(e));
        e = nullptr;
      }
      return out;
    }
    case Value::value_t::object: {
      jv out = J->jv_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& k = it.key();
        out = J->jv_object_set(out, J->jv_string_sized(k.data(), static_cast<int>(k.size())), toJV(it.value()));
        it.value() = nullptr;
      }
      return out;
    }
    default:
      // Any other type becomes null.
      return J->jv_null();
  }
}

}  // namespace

// libjq is loaded first because toJV calls through J. v is taken by value and emptied as it is
// converted.
errors::Result<JQInput> JQInput::FromValue(Value v) {
  if (auto st = loadJQ(); !st) return errors::Fail(st.error());
  jv out = toJV(v);
  return JQInput(std::make_unique<Impl>(out));
}

// Runs the envelope check through a non-owning view; doc keeps the value alive for the call.
std::optional<bool> EnvelopeShape(const JQInput& doc) { return EnvelopeShape(JVView(doc.Get().v)); }

struct JQProgram::Impl {
  std::string expr;
  std::map<std::string, std::string> args;
  // libjq reports into these while compiling and running.
  Messages msgs;
  // Set by the ahead thread or by take(), and emptied once taken, so the next take compiles again.
  std::optional<errors::Result<State>> compiled;
  std::thread worker;

  ~Impl() {
    if (worker.joinable()) worker.join();
  }
  // Waits for an ahead compile before reading compiled, then hands the state out and clears it, so
  // each compiled state serves one run.
  errors::Result<State> take() {
    if (worker.joinable()) worker.join();
    if (!compiled) compiled = compile(expr, msgs, args);
    auto out = std::move(*compiled);
    compiled.reset();
    return out;
  }
};

JQProgram::JQProgram(std::string expr, std::map<std::string, std::string> args, bool ahead)
    : impl_(std::make_unique<Impl>()) {
  impl_->expr = std::move(expr);
  impl_->args = std::move(args);
  if (ahead) {
    Impl* p = impl_.get();
    // The thread holds the raw Impl pointer. take() and ~Impl both join before compiled is read or
    // the members are destroyed.
    p->worker = std::thread([p] { p->compiled = compile(p->expr, p->msgs, p->args); });
  }
}

JQProgram::~JQProgram() = default;

const std::string& JQProgram::Expr() const { return impl_->expr; }
const std::map<std::string, std::string>& JQProgram::Args() const { return impl_->args; }

errors::Status RunJQ(JQProgram& program, JQInput input, const std::function<errors::Status(std::string_view)>& emit,
                     const context::Context& ctx) {
  // A compile error returns before the input is touched. Otherwise the input's reference goes to
  // jq and the JQInput is left holding null.
  auto jq = program.Get().take();
  if (!jq) return errors::Fail(jq.error());
  return run(jq->get(), program.Get().msgs, input.Get().release(), emit, ctx);
}

errors::Status RunJQOnText(JQProgram& program, std::string_view json,
                           const std::function<errors::Status(std::string_view)>& emit,
                           const context::Context& ctx) {
  auto jq = program.Get().take();
  if (!jq) return errors::Fail(jq.error());
  return runOnText(jq->get(), program.Get().msgs, json, emit, ctx);
}

errors::Status RunJQ(JQProgram& program, const Value& v, const std::function<errors::Status(std::string_view)>& emit,
                     const context::Context& ctx) {
  // Compile first: a bad expression fails before the payload is touched.
  auto jq = program.Get().take();
  if (!jq) return errors::Fail(jq.error());
  std::string text;
  // The payload is written out as JSON text and parsed by jq, so a Value gives the same results
  // its text would.
  if (auto s = jsonenc::EncodeTo(text, v, jsonenc::EncodeOptions{-1, false, false}); !s) {
    return errors::Fail(strfmt::Errorf("failed to marshal payload: %w", s.error()));
  }
  return runOnText(jq->get(), program.Get().msgs, text, emit, ctx);
}

}  // namespace draxl::format

// Lexer and parser of the template language.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <utf8proc.h>

#include "lib/strfmt/strfmt.h"
#include "lib/template/internal.h"

namespace draxl::tmpl {
namespace {

// Caps the nesting of if/with/range bodies, block bodies and parenthesized pipelines. DepthGuard
// fails the parse once the shared counter goes past it, which bounds how deep the parser's
// recursion can go.
constexpr int kMaxParseDepth = 200;

// Keywords come after Block, so Describe can test `type >= Tok::Block` to print them as "<name>".
// Nil is a keyword in the map but sits before Block, so it is printed quoted.
enum class Tok {
  Error, EOF_, Text, LeftDelim, RightDelim, Space, Identifier, Field, Variable, String, RawString, Char,
  CharConstant, Number, Bool, Nil, Dot, Pipe, LeftParen, RightParen, Declare, Assign,
  // keywords
  Block, Break, Continue, Define, Else, End, If, Range, Template, With,
};

// pos is a byte offset into the source. val is the exact source slice, or the message for an Error
// token.
struct Token {
  Tok type;
  std::size_t pos;
  std::string val;
};

// Only these four characters count as space, both for trim markers and for Space tokens.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Every byte >= 0x80 counts as a name character, so multibyte UTF-8 names are taken byte by byte
// without being decoded.
bool IsAlnum(unsigned char c) { return c == '_' || std::isalnum(c) || c >= 0x80; }

// Describes the character at i for error messages. A character of U+0020 or above, other than
// U+007F, that decodes gets its code point and the character in quotes, e.g. "U+00E9 'é'". A tab
// gives only "U+0009". A byte that is not valid UTF-8 falls back to its raw value and is not
// quoted.
std::string CharDesc(std::string_view s, std::size_t i) {
  if (i >= s.size()) return "EOF";
  utf8proc_int32_t cp;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) cp = static_cast<unsigned char>(s[i]);
  char buf[32];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  std::string out = buf;
  if (cp >= 0x20 && cp != 0x7f && n > 0) out += " '" + std::string(s.substr(i, static_cast<std::size_t>(n))) + "'";
  return out;
}

// "true" and "false" are not keywords; LexIdentifier turns them into Bool tokens.
const std::map<std::string, Tok, std::less<>>& Keywords() {
  static const std::map<std::string, Tok, std::less<>> k = {
      {"block", Tok::Block}, {"break", Tok::Break},   {"continue", Tok::Continue}, {"define", Tok::Define},
      {"else", Tok::Else},   {"end", Tok::End},       {"if", Tok::If},             {"range", Tok::Range},
      {"nil", Tok::Nil},     {"template", Tok::Template}, {"with", Tok::With},
  };
  return k;
}

// Turns the whole source into tokens; stops at the first error token.
class Lexer {
 public:
  // Holds only a view, so the text must outlive the lexer. Parser passes its own shared copy.
  explicit Lexer(std::string_view s) : s_(s) {}

  // The token vector always ends in either an EOF_ or an Error token. Parser::Peek and Next rely
  // on that last entry to stop further reads.
  std::vector<Token> Run() {
    while (!done_) LexText();
    return std::move(toks_);
  }

 private:
  static constexpr std::string_view kLeft = "{{", kRight = "}}";

  // Each token's val is a copy of the source slice [start, end).
  void Emit(Tok t, std::size_t start, std::size_t end) { toks_.push_back({t, start, std::string(s_.substr(start, end - start))}); }
  // Stops lexing. The parser turns this token into a failure when Next reaches it.
  void Error(std::size_t pos, std::string msg) {
    toks_.push_back({Tok::Error, pos, std::move(msg)});
    done_ = true;
  }
  // A left trim marker is "-" followed by a space, so "{{-3}}" is the number -3, not a trim.
  bool HasLeftTrim(std::size_t i) const { return i + 1 < s_.size() && s_[i] == '-' && IsSpace(s_[i + 1]); }
  bool HasRightTrim(std::size_t i) const { return i + 1 < s_.size() && IsSpace(s_[i]) && s_[i + 1] == '-'; }
  // At a right delimiter, possibly preceded by a trim marker: {found, trim}.
  std::pair<bool, bool> AtRightDelim(std::size_t i) const {
    // At the space of "x -}}" this returns {true, true}. Without the space, "-}}" is not a trim.
    if (HasRightTrim(i) && s_.substr(i + 2).starts_with(kRight)) return {true, true};
    if (s_.substr(i).starts_with(kRight)) return {true, false};
    return {false, false};
  }
  // Decides what may end a name. Example: ".A.B" stops ".A" at the second '.', which then starts
  // its own Field token.
  bool AtTerminator(std::size_t i) const {
    if (i >= s_.size()) return true;
    char c = s_[i];
    if (IsSpace(c)) return true;
    switch (c) {
      case '.': case ',': case '|': case ':': case ')': case '(': return true;
      default: break;
    }
    return s_.substr(i).starts_with(kRight);
  }

  // Emits the text up to the next "{{". With a left trim marker, the whitespace before it is
  // dropped: "a \n{{- .X}}" yields Text "a". The backward scan never goes before pos_, so it
  // cannot eat text already emitted.
  void LexText() {
    auto x = s_.find(kLeft, pos_);
    if (x == std::string_view::npos) {
      if (pos_ < s_.size()) Emit(Tok::Text, pos_, s_.size());
      toks_.push_back({Tok::EOF_, s_.size(), ""});
      done_ = true;
      return;
    }
    bool trim = HasLeftTrim(x + kLeft.size());
    std::size_t end = x;
    if (trim) while (end > pos_ && IsSpace(s_[end - 1])) --end;
    // An empty text run, e.g. two adjacent actions, produces no Text token.
    if (end > pos_) Emit(Tok::Text, pos_, end);
    pos_ = x;
    LexLeftDelim(trim);
  }

  void SkipSpaceAfterRightTrim() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  void LexLeftDelim(bool trim) {
    std::size_t start = pos_;
    // Skips "{{" plus the "- " of a trim marker, so the comment check also works after "{{- ".
    pos_ += kLeft.size() + (trim ? 2 : 0);
    if (s_.substr(pos_).starts_with("/*")) {
      auto e = s_.find("*/", pos_ + 2);
      if (e == std::string_view::npos) return Error(start, "unclosed comment");
      pos_ = e + 2;
      auto [delim, rtrim] = AtRightDelim(pos_);
      if (!delim) return Error(start, "comment ends before closing delimiter");
      pos_ += (rtrim ? 2 : 0) + kRight.size();
      if (rtrim) SkipSpaceAfterRightTrim();
      return;
    }
    // The LeftDelim token covers only "{{", never the trim marker.
    Emit(Tok::LeftDelim, start, start + kLeft.size());
    // The paren count is per action and is checked again at its "}}".
    parens_ = 0;
    LexInsideAction();
  }

  // Produces one token per pass until the closing delimiter. Any error emits an Error token and
  // returns at once.
  void LexInsideAction() {
    for (;;) {
      auto [delim, trim] = AtRightDelim(pos_);
      if (delim) {
        if (parens_ != 0) return Error(pos_, "unclosed left paren");
        // The RightDelim token's position is that of "}}", past the " -".
        if (trim) pos_ += 2;
        Emit(Tok::RightDelim, pos_, pos_ + kRight.size());
        pos_ += kRight.size();
        // A right trim also swallows the whitespace that follows, newlines included.
        if (trim) SkipSpaceAfterRightTrim();
        return;
      }
      if (pos_ >= s_.size()) return Error(pos_, "unclosed action");
      char c = s_[pos_];
      std::size_t start = pos_;
      // A run of spaces becomes one Space token, except for a final space that belongs to " -}}".
      if (IsSpace(c)) {
        std::size_t n = 0;
        while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_, ++n;
        // A space that belongs to a trim-marked closing delimiter.
        if (HasRightTrim(pos_ - 1) && s_.substr(pos_ + 1).starts_with(kRight)) {
          // Leaves that space for AtRightDelim. In "x -}}" the run is that single space, so no
          // Space token is emitted. In "x  -}}" the Space token covers only the first space.
          --pos_;
          if (n == 1) continue;
        }
        Emit(Tok::Space, start, pos_);
        continue;
      }
      switch (c) {
        case '=': ++pos_; Emit(Tok::Assign, start, pos_); continue;
        // A lone ':' is an error; only ":=" is valid.
        case ':':
          if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '=') return Error(start, "expected :=");
          pos_ += 2;
          Emit(Tok::Declare, start, pos_);
          continue;
        case '|': ++pos_; Emit(Tok::Pipe, start, pos_); continue;
        // The Lex* helpers emit their own Error token on failure, so a false result just ends this
        // action.
        case '"': if (!LexQuoted('"', Tok::String, "quoted string")) return; continue;
        case '`': if (!LexRaw()) return; continue;
        case '\'': if (!LexQuoted('\'', Tok::CharConstant, "character constant")) return; continue;
        case '$': ++pos_; if (!LexFieldOrVariable(Tok::Variable, start)) return; continue;
        // A '.' followed by a digit starts a number (".5"). Otherwise it starts a field or is the
        // bare dot.
        case '.':
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
            if (!LexNumber()) return;
            continue;
          }
          ++pos_;
          if (!LexFieldOrVariable(Tok::Field, start)) return;
          continue;
        case '(': ++pos_; ++parens_; Emit(Tok::LeftParen, start, pos_); continue;
        case ')':
          ++pos_;
          // A ')' with no matching '(' fails at once, not at "}}".
          if (--parens_ < 0) return Error(start, "unexpected right paren");
          Emit(Tok::RightParen, start, pos_);
          continue;
        default: break;
      }
      // A sign or digit always goes to LexNumber. A malformed result such as a lone "-" is
      // rejected later by NumberValue.
      if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        if (!LexNumber()) return;
        continue;
      }
      if (IsAlnum(static_cast<unsigned char>(c))) {
        if (!LexIdentifier()) return;
        continue;
      }
      // Other printable ASCII, such as ',', becomes a Char token. Pipeline uses "," for
      // two-variable range declarations.
      if (static_cast<unsigned char>(c) < 0x80 && std::isprint(static_cast<unsigned char>(c))) {
        ++pos_;
        Emit(Tok::Char, start, pos_);
        continue;
      }
      return Error(start, "unrecognized character in action: " + CharDesc(s_, pos_));
    }
  }

  // Takes the longest run of name characters, which must end at a terminator. "foo+1" fails with
  // "bad character U+002B '+'".
  bool LexIdentifier() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && IsAlnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (!AtTerminator(pos_)) {
      Error(pos_, "bad character " + CharDesc(s_, pos_));
      return false;
    }
    auto word = s_.substr(start, pos_ - start);
    auto& kw = Keywords();
    if (auto it = kw.find(word); it != kw.end()) {
      Emit(it->second, start, pos_);
    } else if (word == "true" || word == "false") {
      Emit(Tok::Bool, start, pos_);
    } else {
      Emit(Tok::Identifier, start, pos_);
    }
    return true;
  }

  // After "$" or ".": a name, or the bare "$" / ".".
  bool LexFieldOrVariable(Tok t, std::size_t start) {
    if (AtTerminator(pos_)) {
      Emit(t == Tok::Variable ? Tok::Variable : Tok::Dot, start, pos_);
      return true;
    }
    while (pos_ < s_.size() && IsAlnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (!AtTerminator(pos_)) {
      Error(pos_, "bad character " + CharDesc(s_, pos_));
      return false;
    }
    Emit(t, start, pos_);
    return true;
  }

  // A quoted string or a character constant: up to the closing `quote`,
  // backslash escapes skipped, on one line.
  bool LexQuoted(char quote, Tok t, const char* what) {
    // pos_ is at the opening quote. Escapes are only skipped here; Unescape checks them later, so
    // "\q" lexes but fails to parse.
    std::size_t start = pos_++;
    for (bool escaped = false;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') {
        Error(start, std::string("unterminated ") + what);
        return false;
      }
      char c = s_[pos_++];
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == quote) break;
    }
    Emit(t, start, pos_);
    return true;
  }

  // A raw string may span lines and has no escapes. It ends at the next backtick.
  bool LexRaw() {
    std::size_t start = pos_;
    auto e = s_.find('`', pos_ + 1);
    if (e == std::string_view::npos) {
      Error(start, "unterminated raw quoted string");
      return false;
    }
    pos_ = e + 1;
    Emit(Tok::RawString, start, pos_);
    return true;
  }

  // Only finds the extent of a number: sign, base prefix, digits with underscores, fraction and
  // exponent. NumberValue checks the value. Example: "0x1.8p3" takes the prefix, "1", ".8", then
  // 'p' and "3".
  bool LexNumber() {
    std::size_t start = pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    std::string_view digits = "0123456789_";
    if (pos_ + 1 < s_.size() && s_[pos_] == '0') {
      char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_ + 1])));
      if (p == 'x') { pos_ += 2; digits = "0123456789abcdefABCDEF_"; }
      else if (p == 'o') { pos_ += 2; digits = "01234567_"; }
      else if (p == 'b') { pos_ += 2; digits = "01_"; }
    }
    auto run = [&](std::string_view set) {
      while (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) ++pos_;
    };
    run(digits);
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      run(digits);
    }
    if (pos_ < s_.size()) {
      char e = s_[pos_];
      // The hex digit set is the only one longer than 12 characters. Only hex uses 'p' exponents;
      // a hex 'e' was already taken as a digit.
      bool hex = digits.size() > 12;
      if ((!hex && (e == 'e' || e == 'E')) || (hex && (e == 'p' || e == 'P'))) {
        ++pos_;
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        run("0123456789_");
      }
    }
    // A name character right after the number fails, and the quoted text includes it: "12ab"
    // reports "12a".
    if (pos_ < s_.size() && IsAlnum(static_cast<unsigned char>(s_[pos_]))) {
      ++pos_;
      Error(start, "bad number syntax: " + strfmt::Quote(s_.substr(start, pos_ - start)));
      return false;
    }
    Emit(Tok::Number, start, pos_);
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int parens_ = 0;
  bool done_ = false;
  std::vector<Token> toks_;
};

// Callers reject code points over U+10FFFF and surrogates before calling this.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Interprets the escapes of a quoted literal (without its quotes).
bool Unescape(std::string_view in, char quote, std::string& out) {
  for (std::size_t i = 0; i < in.size();) {
    char c = in[i++];
    if (c != '\\') {
      if (c == quote) return false;
      out += c;
      continue;
    }
    if (i >= in.size()) return false;
    char e = in[i++];
    if (char control = strfmt::UnescapeLetter(e)) {
      out += control;
      continue;
    }
    switch (e) {
      case '\\': out += '\\'; break;
      case '\'': case '"':
        // A quote escape is valid only for the literal's own quote, so "\'" fails inside a
        // double-quoted string.
        if (e != quote) return false;
        out += e;
        break;
      case 'x': case 'u': case 'U': {
        std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > in.size()) return false;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
          int h = HexVal(in[i + k]);
          if (h < 0) return false;
          v = v * 16 + static_cast<std::uint32_t>(h);
        }
        i += n;
        if (e == 'x') {
          // \x appends the raw byte, so the result need not be valid UTF-8.
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
          AppendUtf8(out, v);
        }
        break;
      }
      default:
        // An octal escape takes exactly three digits with a value of at most 255: "\377" is
        // accepted, "\400" (256) is rejected.
        if (e >= '0' && e <= '7') {
          if (i + 2 > in.size()) return false;
          std::uint32_t v = static_cast<std::uint32_t>(e - '0');
          for (int k = 0; k < 2; ++k) {
            char d = in[i++];
            if (d < '0' || d > '7') return false;
            v = v * 8 + static_cast<std::uint32_t>(d - '0');
          }
          if (v > 255) return false;
          out += static_cast<char>(v);
          break;
        }
        return false;
    }
  }
  return true;
}

// The value of a number literal: an integer when written as one, else a
// double.
std::optional<Value> NumberValue(std::string_view text) {
  std::string t;
  for (char c : text)
    if (c != '_') t += c;
  // Detects a hex prefix after an optional sign. Hex matters because 'e' is a hex digit, so only
  // '.', 'p' and 'P' mark a hex float.
  bool hex = t.size() > 2 && (t.substr(t[0] == '+' || t[0] == '-' ? 1 : 0, 2) == "0x" ||
                              t.substr(t[0] == '+' || t[0] == '-' ? 1 : 0, 2) == "0X");
  bool is_float = t.find_first_of(hex ? ".pP" : ".eEpP") != std::string::npos;
  if (!is_float) {
    bool neg = !t.empty() && t[0] == '-';
    std::string body = t.substr(!t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0);
    int base = 10;
    std::string digits = body;
    // A leading zero followed by more characters picks the base. "0x1F" is 31 in base 16, "0b101"
    // is 5, and both "0o17" and "017" are 15 in base 8.
    if (body.size() > 1 && body[0] == '0') {
      char p = static_cast<char>(std::tolower(static_cast<unsigned char>(body[1])));
      if (p == 'x') base = 16, digits = body.substr(2);
      else if (p == 'o') base = 8, digits = body.substr(2);
      else if (p == 'b') base = 2, digits = body.substr(2);
      else base = 8, digits = body.substr(1);
    }
    // A prefix with no digits, such as "0x", is not a number.
    if (digits.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long u = std::strtoull(digits.c_str(), &end, base);
    // Any character left unparsed rejects the literal. "09" is octal, so its "9" stops strtoull
    // and the result is nullopt.
    if (*end != '\0') return std::nullopt;
    if (errno == 0) {
      // A positive value above INT64_MAX but within 64 bits becomes uint64, e.g.
      // 18446744073709551615.
      if (!neg) {
        if (u <= static_cast<unsigned long long>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
        return Value(static_cast<std::uint64_t>(u));
      }
      // A negative value is negated when its magnitude fits int64. A magnitude of exactly 2^63
      // gives INT64_MIN. Larger magnitudes fall through.
      if (u <= static_cast<unsigned long long>(INT64_MAX)) return Value(-static_cast<std::int64_t>(u));
      if (u == static_cast<unsigned long long>(INT64_MAX) + 1) return Value(INT64_MIN);
    }
    // A non-decimal value that does not fit an integer is rejected. A decimal one falls through to
    // a double, e.g. "99999999999999999999" becomes 1e20.
    if (base != 10) return std::nullopt;  // too large for an integer
  }
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (*end != '\0' || t.empty()) return std::nullopt;
  // ERANGE with |d| > 1 means overflow, so "1e400" is rejected. Underflow such as "1e-400" is kept
  // as a tiny or zero double.
  if (errno == ERANGE && std::abs(d) > 1) return std::nullopt;
  return Value(d);
}

// Recursive descent over the lexer's tokens. Every error throws ParseFailure, which Run turns into
// a TemplateError result. vars_ tracks the variables in scope and trees_ collects each named body.
class Parser {
 public:
  Parser(const std::string& name, std::string_view text, const FuncMap& funcs, const FuncMap& builtins)
      : name_(name), source_(std::make_shared<const std::string>(text)), funcs_(funcs), builtins_(builtins) {
    toks_ = Lexer(*source_).Run();
  }

  // Only the top level checks for "{{define": it looks past the delimiter and rewinds to save when
  // the keyword is something else. TextOrAction returning nullptr means a stray {{end}} or
  // {{else}}.
  errors::Result<std::vector<std::shared_ptr<Tree>>> Run() {
    auto root = std::make_unique<ListNode>();
    try {
      while (Peek().type != Tok::EOF_) {
        if (Peek().type == Tok::LeftDelim) {
          std::size_t save = i_;
          Next();
          if (NextNonSpace().type == Tok::Define) {
            ParseDefinition();
            continue;
          }
          i_ = save;
        }
        auto n = TextOrAction(0);
        if (!n) Fail(*last_kw_, last_kw_->type == Tok::End ? "unexpected {{end}}" : "unexpected {{else}}");
        root->nodes.push_back(std::move(n));
      }
      // The main body is added after every definition it contains, so it comes last in the result.
      AddTree(name_, std::move(root));
    } catch (const ParseFailure& f) {
      return errors::Fail(errors::Make<TemplateError>(f.text, errors::Error()));
    }
    return trees_;
  }

 private:
  struct ParseFailure {
    std::string text;
  };

  // Messages read "template: NAME:LINE:COL: msg".
  [[noreturn]] void Fail(const Token& at, const std::string& msg) {
    throw ParseFailure{"template: " + Location(name_, *source_, at.pos) + ": " + msg};
  }

  // Clamps to the final EOF_ or Error token, so reads past the end keep returning it.
  const Token& Peek() { return toks_[std::min(i_, toks_.size() - 1)]; }
  // Records last_ for later error positions. Reaching an Error token throws the lexer's message.
  const Token& Next() {
    const Token& t = toks_[std::min(i_, toks_.size() - 1)];
    if (i_ < toks_.size()) ++i_;
    last_ = t;
    if (t.type == Tok::Error) Fail(t, t.val);
    return t;
  }
  // Backs up one token only. After PeekNonSpace, the Space tokens skipped before the peeked token
  // stay consumed.
  void Backup(std::size_t n = 1) { i_ -= n; }
  const Token& NextNonSpace() {
    for (;;) {
      const Token& t = Next();
      if (t.type != Tok::Space) return t;
    }
  }
  const Token& PeekNonSpace() {
    const Token& t = NextNonSpace();
    Backup();
    return t;
  }
  const Token& Expect(Tok want, const std::string& context) {
    const Token& t = NextNonSpace();
    if (t.type != want) Unexpected(t, context);
    return t;
  }
  [[noreturn]] void Unexpected(const Token& t, const std::string& context) {
    if (t.type == Tok::Error) Fail(t, t.val);
    Fail(t, "unexpected " + Describe(t) + " in " + context);
  }
  static std::string Describe(const Token& t) {
    switch (t.type) {
      case Tok::EOF_: return "EOF";
      case Tok::Error: return t.val;
      case Tok::RightDelim: return "\"}}\"";
      case Tok::LeftDelim: return "\"{{\"";
      case Tok::Space: return "space";
      // Text is shown cut to 10 bytes plus "...".
      case Tok::Text: return strfmt::Quote(t.val.size() > 10 ? t.val.substr(0, 10) + "..." : t.val);
      default:
        if (t.type >= Tok::Block) return "<" + t.val + ">";
        return strfmt::Quote(t.val);
    }
  }

  // depth_ is shared by every recursive path, independent of the depth argument passed down. The
  // destructor undoes the increment when the guarded parse returns.
  struct DepthGuard {
    DepthGuard(Parser& p, const Token& at) : p(p) {
      if (++p.depth_ > kMaxParseDepth) p.Fail(at, "template nested too deeply");
    }
    ~DepthGuard() { --p.depth_; }
    Parser& p;
  };

  // Parses {{define "name"}}…{{end}}. The body gets a fresh scope holding only "$", and the outer
  // variables are restored afterwards.
  void ParseDefinition() {
    const Token& nt = NextNonSpace();
    if (nt.type != Tok::String && nt.type != Tok::RawString) Unexpected(nt, "define clause");
    std::string name = Unquote(nt);
    Expect(Tok::RightDelim, "define clause");
    auto saved_vars = std::move(vars_);
    vars_ = {"$"};
    auto [list, end] = ItemList(0);
    if (end->type != Tok::End) Unexpected(*end, "define clause");
    vars_ = std::move(saved_vars);
    AddTree(name, std::move(list));
  }

  // Handles same-named bodies. An empty new body never replaces anything, an empty old body is
  // replaced, and two non-empty bodies fail. Emptiness ignores comments because they yield no
  // tokens. Example: {{define "a"}} {{end}} followed by {{define "a"}}x{{end}} keeps "x".
  void AddTree(const std::string& name, std::unique_ptr<ListNode> list) {
    auto t = std::make_shared<Tree>();
    t->name = name;
    t->source = source_;
    // A body of only white space and comments is empty and never replaces
    // an existing body.
    t->empty = true;
    for (auto& n : list->nodes)
      if (n->type != NodeType::Text || n->text.find_first_not_of(" \t\r\n") != std::string::npos) t->empty = false;
    t->root = std::move(list);
    for (auto& old : trees_) {
      if (old->name != name) continue;
      if (old->empty) old = t;
      else if (!t->empty) Fail(last_, "template: multiple definition of template " + strfmt::Quote(name));
      return;
    }
    trees_.push_back(t);
  }

  // Items up to {{end}} or {{else}}; returns the list and that keyword token.
  std::pair<std::unique_ptr<ListNode>, std::optional<Token>> ItemListImpl(int depth) {
    auto list = std::make_unique<ListNode>();
    list->pos = Peek().pos;
    while (PeekNonSpace().type != Tok::EOF_) {
      auto n = TextOrAction(depth);
      if (!n) return {std::move(list), last_kw_};
      list->nodes.push_back(std::move(n));
    }
    Fail(Peek(), "unexpected EOF");
  }
  std::pair<std::unique_ptr<ListNode>, std::optional<Token>> ItemList(int depth) { return ItemListImpl(depth); }

  // A node, or nullptr for {{end}} / {{else}} (remembered in last_kw_).
  std::unique_ptr<Node> TextOrAction(int depth) {
    const Token& t = NextNonSpace();
    if (t.type == Tok::Text) {
      auto n = std::make_unique<Node>();
      n->type = NodeType::Text;
      n->pos = t.pos;
      n->text = t.val;
      return n;
    }
    if (t.type == Tok::LeftDelim) return Action(depth);
    Unexpected(t, "input");
  }

  // Dispatches on the first word of an action. Any other start is backed up and parsed as a
  // pipeline up to "}}".
  std::unique_ptr<Node> Action(int depth) {
    const Token t = NextNonSpace();
    switch (t.type) {
      case Tok::Block: return BlockControl(depth, t);
      case Tok::Break: return BreakControl(t, NodeType::Break);
      case Tok::Continue: return BreakControl(t, NodeType::Continue);
      case Tok::Else: {
        const Token& p = PeekNonSpace();
        last_kw_ = t;
        // For "{{else if .X}}" the if keyword is left unread for Control, which checks that it
        // matches the enclosing control.
        else_chain_ = (p.type == Tok::If || p.type == Tok::With);
        if (!else_chain_) Expect(Tok::RightDelim, "else");
        return nullptr;
      }
      case Tok::End:
        Expect(Tok::RightDelim, "end");
        last_kw_ = t;
        return nullptr;
      case Tok::If: return Control(depth, t, NodeType::If, "if");
      case Tok::Range: return Control(depth, t, NodeType::Range, "range");
      case Tok::With: return Control(depth, t, NodeType::With, "with");
      case Tok::Template: return TemplateControl(t);
      default: break;
    }
    Backup();
    auto n = std::make_unique<Node>();
    n->type = NodeType::Action;
    n->pos = t.pos;
    n->pipe = Pipeline("command", Tok::RightDelim, depth);
    return n;
  }

  // Accepts only a bare {{break}} or {{continue}}, and only inside a range of the current body.
  std::unique_ptr<Node> BreakControl(const Token& t, NodeType type) {
    const Token& e = NextNonSpace();
    const char* word = type == NodeType::Break ? "break" : "continue";
    if (e.type != Tok::RightDelim) Unexpected(e, std::string("{{") + word + "}}");
    if (range_depth_ == 0) Fail(t, std::string("{{") + word + "}} outside {{range}}");
    auto n = std::make_unique<Node>();
    n->type = type;
    n->pos = t.pos;
    return n;
  }

  // Variables declared in the pipeline or the body go out of scope at mark, when the node is done.
  // range_depth_ covers only the main list, so {{range .}}{{else}}{{break}}{{end}} fails.
  std::unique_ptr<Node> Control(int depth, const Token& at, NodeType type, const std::string& context) {
    DepthGuard g(*this, at);
    std::size_t mark = vars_.size();
    auto n = std::make_unique<Node>();
    n->type = type;
    n->pos = at.pos;
    n->pipe = Pipeline(context, Tok::RightDelim, depth + 1);
    if (type == NodeType::Range) ++range_depth_;
    auto [list, kw] = ItemList(depth + 1);
    if (type == NodeType::Range) --range_depth_;
    n->list = std::move(list);
    if (kw->type == Tok::Else) {
      if (else_chain_) {
        else_chain_ = false;
        const Token& k = NextNonSpace();
        bool chain_ok = (type == NodeType::If && k.type == Tok::If) || (type == NodeType::With && k.type == Tok::With);
        if (!chain_ok) Unexpected(k, "else");
        // {{else if x}} is {{else}}{{if x}}…{{end}}{{end}}: the inner
        // control consumes the shared {{end}}.
        n->else_list = std::make_unique<ListNode>();
        n->else_list->pos = k.pos;
        // Variables declared in this pipeline stay visible in the chained branch, because vars_ is
        // trimmed only after it.
        n->else_list->nodes.push_back(Control(depth + 1, k, type, context));
      } else {
        auto [elist, kw2] = ItemList(depth + 1);
        if (kw2->type != Tok::End) Fail(*kw2, "expected end; found " + Describe(*kw2));
        n->else_list = std::move(elist);
      }
    }
    vars_.resize(mark);
    return n;
  }

  // Parses {{template "name"}} or {{template "name" pipeline}}. The name is not checked against
  // any defined tree here.
  std::unique_ptr<Node> TemplateControl(const Token& at) {
    const Token& nt = NextNonSpace();
    if (nt.type != Tok::String && nt.type != Tok::RawString) Unexpected(nt, "template clause");
    auto n = std::make_unique<Node>();
    n->type = NodeType::Template;
    n->pos = at.pos;
    n->text = Unquote(nt);
    if (NextNonSpace().type != Tok::RightDelim) {
      Backup();
      n->pipe = Pipeline("template clause", Tok::RightDelim, 0);
    }
    return n;
  }

  // A block both defines a tree and yields a Template node that calls it. The pipeline is parsed
  // in the current scope. The body gets "$" alone and range depth 0, so {{break}} in it needs its
  // own range.
  std::unique_ptr<Node> BlockControl(int depth, const Token& at) {
    const Token& nt = NextNonSpace();
    if (nt.type != Tok::String && nt.type != Tok::RawString) Unexpected(nt, "block clause");
    std::string name = Unquote(nt);
    std::unique_ptr<PipeNode> pipe;
    if (NextNonSpace().type != Tok::RightDelim) {
      Backup();
      pipe = Pipeline("block clause", Tok::RightDelim, depth);
    }
    DepthGuard g(*this, at);
    auto saved_vars = std::move(vars_);
    vars_ = {"$"};
    int saved_range = range_depth_;
    range_depth_ = 0;
    auto [list, kw] = ItemList(depth + 1);
    range_depth_ = saved_range;
    vars_ = std::move(saved_vars);
    if (kw->type != Tok::End) Unexpected(*kw, "block clause");
    AddTree(name, std::move(list));
    auto n = std::make_unique<Node>();
    n->type = NodeType::Template;
    n->pos = at.pos;
    n->text = name;
    n->pipe = std::move(pipe);
    return n;
  }

  // Parses optional declarations, then commands up to the end token. Example "range $i, $e := .L":
  // $i and the comma are taken and the loop continues, then $e with ":=" ends the declarations.
  std::unique_ptr<PipeNode> Pipeline(const std::string& context, Tok end, int depth) {
    auto pipe = std::make_unique<PipeNode>();
    pipe->pos = PeekNonSpace().pos;
    // Declarations.
    for (;;) {
      if (PeekNonSpace().type != Tok::Variable) break;
      std::size_t save = i_;
      const Token v = NextNonSpace();
      const Token& next = PeekNonSpace();
      if (next.type == Tok::Declare || next.type == Tok::Assign) {
        NextNonSpace();
        pipe->is_assign = next.type == Tok::Assign;
        pipe->decl.push_back(v.val);
        // A ":=" declaration is visible from here on. An "=" assignment needs a variable already
        // in scope.
        if (!pipe->is_assign) vars_.push_back(v.val);
        else UseVar(v);
        break;
      }
      if (next.type == Tok::Char && next.val == "," && context == "range" && pipe->decl.empty()) {
        NextNonSpace();
        pipe->decl.push_back(v.val);
        vars_.push_back(v.val);
        if (PeekNonSpace().type != Tok::Variable) Fail(PeekNonSpace(), "range can only initialize variables");
        continue;
      }
      // A variable not followed by ":=", "=" or a range comma is an operand, so the position is
      // restored.
      i_ = save;  // an operand, not a declaration
      break;
    }
    // Rejects two variables with "=", e.g. "range $i, $e = .L".
    if (!pipe->decl.empty() && pipe->decl.size() == 2 && pipe->is_assign) Fail(Peek(), "too many declarations in " + context);
    for (;;) {
      const Token& t = NextNonSpace();
      if (t.type == end) {
        CheckPipeline(*pipe, context, t);
        return pipe;
      }
      switch (t.type) {
        // These tokens can begin an operand. They are put back and parsed as one command.
        case Tok::Bool: case Tok::CharConstant: case Tok::Dot: case Tok::Field: case Tok::Identifier:
        case Tok::Number: case Tok::Nil: case Tok::RawString: case Tok::String: case Tok::Variable:
        case Tok::LeftParen:
          Backup();
          pipe->cmds.push_back(Command(depth));
          break;
        default:
          Unexpected(t, context);
      }
    }
  }

  // A pipeline needs at least one command. Each later stage receives the previous value as an
  // argument, so it cannot start with a constant: "{{. | 3}}" fails at stage 2.
  void CheckPipeline(const PipeNode& p, const std::string& context, const Token& at) {
    if (p.cmds.empty()) Fail(at, "missing value for " + context);
    for (std::size_t i = 1; i < p.cmds.size(); ++i) {
      switch (p.cmds[i].args[0]->type) {
        case ArgType::Bool: case ArgType::Dot: case ArgType::Nil: case ArgType::Number: case ArgType::String:
          Fail(at, "non executable command in pipeline stage " + std::to_string(i + 1));
        default: break;
      }
    }
  }

  // Operands are separated by Space tokens. A '|' ends the command and is consumed. "}}" or ")" is
  // left for Pipeline to see as its end.
  CommandNode Command(int depth) {
    CommandNode cmd;
    cmd.pos = PeekNonSpace().pos;
    for (;;) {
      PeekNonSpace();
      auto op = Operand(depth);
      if (op) cmd.args.push_back(std::move(op));
      // Next rather than NextNonSpace, because a space here separates arguments.
      const Token& t = Next();
      if (t.type == Tok::Space) continue;
      if (t.type == Tok::RightDelim || t.type == Tok::RightParen) {
        Backup();
      } else if (t.type != Tok::Pipe) {
        Fail(t, "unexpected " + Describe(t) + " in operand");
      }
      break;
    }
    if (cmd.args.empty()) Fail(last_, "empty command");
    return cmd;
  }

  // Field tokens that follow a term with no space in between extend it. ".A.B" and "$x.A" just
  // gain keys. Anything else, e.g. "(f .X).Y", becomes a Chain around the operand. Literals and
  // the bare dot cannot take keys.
  std::unique_ptr<ArgNode> Operand(int depth) {
    auto node = Term(depth);
    if (!node) return nullptr;
    if (Peek().type == Tok::Field) {
      std::vector<std::string> keys;
      std::string text;
      while (Peek().type == Tok::Field) {
        const Token& f = Next();
        keys.push_back(f.val.substr(1));
        text += f.val;
      }
      switch (node->type) {
        case ArgType::Field: case ArgType::Variable:
          for (auto& k : keys) node->idents.push_back(k);
          node->text += text;
          return node;
        case ArgType::Bool: case ArgType::String: case ArgType::Number: case ArgType::Nil: case ArgType::Dot:
          Fail(last_, "unexpected . after term " + strfmt::Quote(node->text));
        default: {
          auto chain = std::make_unique<ArgNode>();
          chain->type = ArgType::Chain;
          chain->pos = node->pos;
          // A parenthesized operand is put back in parentheses for the chain's source form.
          chain->text = (node->type == ArgType::Pipe ? "(" + node->text + ")" : node->text) + text;
          chain->idents = std::move(keys);
          chain->node = std::move(node);
          return chain;
        }
      }
    }
    return node;
  }

  // Converts one token into an argument. Any token that cannot start an operand is put back and
  // nullptr is returned.
  std::unique_ptr<ArgNode> Term(int depth) {
    const Token t = NextNonSpace();
    auto a = std::make_unique<ArgNode>();
    a->pos = t.pos;
    a->text = t.val;
    switch (t.type) {
      case Tok::Identifier:
        // Function names are checked against both maps at parse time.
        if (!funcs_.contains(t.val) && !builtins_.contains(t.val))
          Fail(t, "function " + strfmt::Quote(t.val) + " not defined");
        a->type = ArgType::Identifier;
        a->idents = {t.val};
        return a;
      case Tok::Dot: a->type = ArgType::Dot; return a;
      case Tok::Nil: a->type = ArgType::Nil; return a;
      case Tok::Variable:
        UseVar(t);
        a->type = ArgType::Variable;
        a->idents = {t.val};
        return a;
      case Tok::Field:
        a->type = ArgType::Field;
        a->idents = {t.val.substr(1)};
        return a;
      case Tok::Bool:
        a->type = ArgType::Bool;
        a->literal = t.val == "true";
        return a;
      case Tok::CharConstant: {
        std::string s;
        // The constant is unescaped and must hold exactly one UTF-8 character or one byte. 'é'
        // gives 233 and '\xff' gives 255, while 'ab' fails.
        if (!Unescape(std::string_view(t.val).substr(1, t.val.size() - 2), '\'', s)) Fail(t, "invalid syntax");
        utf8proc_int32_t cp;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                  static_cast<utf8proc_ssize_t>(s.size()), &cp);
        if (s.empty()) Fail(t, "invalid syntax");
        if (n <= 0 || static_cast<std::size_t>(n) != s.size()) {
          if (s.size() != 1) Fail(t, "malformed character constant: " + t.val);
          cp = static_cast<unsigned char>(s[0]);
        }
        a->type = ArgType::Number;
        a->literal = static_cast<std::int64_t>(cp);
        return a;
      }
      case Tok::Number: {
        auto v = NumberValue(t.val);
        if (!v) Fail(t, "illegal number syntax: " + strfmt::Quote(t.val));
        a->type = ArgType::Number;
        a->literal = std::move(*v);
        return a;
      }
      case Tok::LeftParen: {
        DepthGuard g(*this, t);
        a->type = ArgType::Pipe;
        // The canonical text of the inner pipeline replaces the token text "(" for messages.
        a->pipe = Pipeline("parenthesized pipeline", Tok::RightParen, depth + 1);
        a->text = PipeString(*a->pipe);
        return a;
      }
      case Tok::String: case Tok::RawString:
        a->type = ArgType::String;
        a->literal = Unquote(t);
        return a;
      default:
        Backup();
        return nullptr;
    }
  }

  // Raw strings only lose their quotes and any carriage returns. Double-quoted strings go through
  // Unescape.
  std::string Unquote(const Token& t) {
    if (t.type == Tok::RawString) {
      std::string s = t.val.substr(1, t.val.size() - 2);
      std::erase(s, '\r');
      return s;
    }
    std::string out;
    if (!Unescape(std::string_view(t.val).substr(1, t.val.size() - 2), '"', out)) Fail(t, "invalid syntax");
    return out;
  }

  // Searches from the innermost declaration outward.
  void UseVar(const Token& t) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (*it == t.val) return;
    Fail(t, "undefined variable " + strfmt::Quote(t.val));
  }

  std::string name_;
  std::shared_ptr<const std::string> source_;
  const FuncMap& funcs_;
  const FuncMap& builtins_;
  std::vector<Token> toks_;
  std::size_t i_ = 0;
  // The last token consumed; used as the error position when no better one is at hand.
  Token last_{Tok::EOF_, 0, ""};
  // The {{end}} or {{else}} that ended the most recent item list.
  std::optional<Token> last_kw_;
  // Set by "{{else if" or "{{else with" and cleared by the Control that handles the chain.
  bool else_chain_ = false;
  int depth_ = 0;
  // Number of enclosing ranges within the current body; 0 outside any range.
  int range_depth_ = 0;
  // Scope stack of declared variable names; "$" is always at the bottom.
  std::vector<std::string> vars_{"$"};
  // Trees in the order their names were first added.
  std::vector<std::shared_ptr<Tree>> trees_;
};

}  // namespace

// Line is 1-based, counting newlines; column is 1-based in bytes. For "ab\ncd" at pos 4 the result
// is "NAME:2:2". pos is clamped to the source length.
std::string Location(const std::string& name, const std::string& source, std::size_t pos) {
  pos = std::min(pos, source.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return name + ":" + std::to_string(line) + ":" + std::to_string(pos - line_start + 1);
}

errors::Result<std::vector<std::shared_ptr<Tree>>> ParseTrees(const std::string& name, std::string_view text,
                                                              const FuncMap& funcs, const FuncMap& builtins) {
  return Parser(name, text, funcs, builtins).Run();
}

// Rebuilds an argument's source form. Field keys ["A","B"] give ".A.B" and Variable ["$x","A"]
// gives "$x.A". Literals and identifiers reuse their token text.
std::string ArgString(const ArgNode& a) {
  switch (a.type) {
    case ArgType::Field: {
      std::string s;
      for (auto& k : a.idents) s += "." + k;
      return s;
    }
    case ArgType::Variable: {
      std::string s = a.idents[0];
      for (std::size_t i = 1; i < a.idents.size(); ++i) s += "." + a.idents[i];
      return s;
    }
    case ArgType::Pipe: return "(" + PipeString(*a.pipe) + ")";
    // Prints the operand, then its keys, e.g. "(f .X).Y".
    case ArgType::Chain: {
      std::string s = a.node->type == ArgType::Pipe ? ArgString(*a.node) : ArgString(*a.node);
      for (auto& k : a.idents) s += "." + k;
      return s;
    }
    default: return a.text;
  }
}

// Prints declarations, then commands. decl ["$x"] with commands [len .A] and [printf] gives "$x :=
// len .A | printf".
std::string PipeString(const PipeNode& p) {
  std::string s;
  for (std::size_t i = 0; i < p.decl.size(); ++i) {
    if (i) s += ", ";
    s += p.decl[i];
  }
  if (!p.decl.empty()) s += p.is_assign ? " = " : " := ";
  for (std::size_t i = 0; i < p.cmds.size(); ++i) {
    if (i) s += " | ";
    for (std::size_t j = 0; j < p.cmds[i].args.size(); ++j) {
      if (j) s += " ";
      s += ArgString(*p.cmds[i].args[j]);
    }
  }
  return s;
}

}  // namespace draxl::tmpl

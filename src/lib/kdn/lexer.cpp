// Hand-written scanner with a mode stack: plain expression text, quoted
// templates and heredocs nest inside each other through "${" and "%{".
#include <utf8proc.h>

#include "lib/kdn/syntax.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::kdn {

namespace {

// Upper bound on stack_ size that push() enforces. Reaching it reports once and sets stopped_,
// which ends the scan loop in Run.
constexpr std::size_t kMaxNesting = 200;

// Decodes one code point at s[i]; the input is known to be valid UTF-8.
std::int32_t decode(std::string_view s, std::size_t i, std::size_t* len) {
  // utf8proc_iterate returns the byte length of the code point, or a non-positive value on error.
  // A failure still yields length 1 and U+FFFD, so a caller that advances by *len always moves
  // forward.
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), utf8proc_ssize_t(s.size() - i), &cp);
  *len = n > 0 ? std::size_t(n) : 1;
  return n > 0 ? cp : 0xFFFD;
}

// In the ASCII range only a-z and A-Z count as letters, so "_" and digits are left to the callers.
// Above ASCII, the Unicode letter categories and letter numbers (Nl) count.
bool isLetter(std::int32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  auto c = utf8proc_category(cp);
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
         c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO || c == UTF8PROC_CATEGORY_NL;
}

// In the ASCII range this adds digits, "_" and "-" to the letters, so "a-b" scans as one
// identifier and a subtraction needs spaces around its "-". Above ASCII it adds decimal digits,
// combining marks and connector punctuation.
bool isIdContinue(std::int32_t cp) {
  if (cp < 0x80) return isLetter(cp) || (cp >= '0' && cp <= '9') || cp == '_' || cp == '-';
  if (isLetter(cp)) return true;
  auto c = utf8proc_category(cp);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_MC ||
         c == UTF8PROC_CATEGORY_PC;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// utf8proc_encode_char writes one to four bytes and returns how many it wrote, so only those bytes
// are appended.
void appendUTF8(std::string& out, std::int32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<char*>(buf), std::size_t(n));
}

// Modes on the frame stack. Brace is a "{" in expression text, Interp and Control are "${" and
// "%{" sequences, and Quoted and Heredoc are template bodies. Run hands Quoted and Heredoc to
// their own scanners and scans every other mode, or an empty stack, with normal().
enum class Mode { Brace, Interp, Control, Quoted, Heredoc };

// delim is set only for heredoc frames and holds the closing identifier. lineStart is true while
// the heredoc scanner sits at the start of a body line, the only place a closing marker is looked
// for.
struct Frame {
  Mode mode;
  std::string delim;
  bool lineStart = false;
};

class Lexer {
 public:
  // Only a view of src is kept, so the source text must outlive Run().
  Lexer(std::string_view src, const std::string& file, Diagnostics& diags) : s_(src), file_(file), diags_(diags) {}

  // Each pass calls one scanner for the innermost frame. Scanners that open a sequence push a
  // frame and return, and the next pass continues in the new mode.
  std::vector<Token> Run() {
    while (i_ < s_.size() && !stopped_) {
      if (stack_.empty()) {
        normal();
        continue;
      }
      switch (stack_.back().mode) {
        case Mode::Quoted: quoted(); break;
        case Mode::Heredoc: heredoc(); break;
        default: normal(); break;
      }
    }
    // Close whatever the input left open.
    while (!stack_.empty()) {
      // Open brace and sequence frames are dropped silently. Open strings and heredocs get a
      // zero-width closing token so the parser still sees a balanced template. Their diagnostic is
      // skipped when stopped_ is set, because the nesting error already covers it.
      Mode m = stack_.back().mode;
      if (m == Mode::Quoted || m == Mode::Heredoc) {
        if (!stopped_)
          diags_.Add("Unterminated template string", "No closing marker was found for the string.", here());
        emit(m == Mode::Quoted ? Tok::CQuote : Tok::CHeredoc, "", pos_);
      }
      stack_.pop_back();
    }
    // The token list always ends with exactly one Eof. The parser depends on this as the stop
    // marker for all its scans.
    emit(Tok::Eof, "", pos_);
    return std::move(out_);
  }

 private:
  Range here() const { return Range{file_, pos_, pos_}; }
  Range from(Pos start) const { return Range{file_, start, pos_}; }

  // Moves up to n bytes, never past the end. Each newline raises Line and resets Column to 1.
  // Other bytes raise Column only when they are not UTF-8 continuation bytes (10xxxxxx), so
  // columns count code points: "é" (two bytes) adds 1.
  void advance(std::size_t n) {
    for (std::size_t k = 0; k < n && i_ < s_.size(); ++k, ++i_) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      pos_.Byte = i_ + 1;
      if (c == '\n') {
        ++pos_.Line;
        pos_.Column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++pos_.Column;
      }
    }
    // This also keeps Byte in step with i_ when n is 0 or the loop stopped at the end of input.
    pos_.Byte = i_;
  }

  // Returns '\0' past the end, so lookahead needs no bounds checks. An actual NUL byte in the
  // input looks the same.
  char at(std::size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  bool startsWith(std::string_view p) const { return s_.substr(i_).starts_with(p); }

  // The range ends at the current pos_, so callers advance past the token's text before they emit
  // it.
  void emit(Tok t, std::string text, Pos start, bool strip = false) {
    Token tok;
    tok.type = t;
    tok.text = std::move(text);
    tok.range = Range{file_, start, pos_};
    tok.strip = strip;
    out_.push_back(std::move(tok));
  }

  // On overflow the frame is not pushed, even though its opening token is already in out_. Run
  // then stops scanning and emits Eof.
  void push(Frame f) {
    if (stack_.size() >= kMaxNesting) {
      diags_.Add("Nesting too deep", "Brackets, strings and templates are nested deeper than this reader allows.", here());
      stopped_ = true;
      return;
    }
    stack_.push_back(std::move(f));
  }

  // The Invalid token tells the parser this spot is already reported; the parser's errorHere stays
  // silent on it.
  void invalid(Pos start, std::size_t n, std::string summary, std::string detail) {
    advance(n);
    diags_.Add(std::move(summary), std::move(detail), from(start));
    emit(Tok::Invalid, "", start);
  }

  // Each call either skips blanks or a comment, or produces exactly one token (possibly Invalid),
  // and always consumes at least one byte.
  void normal() {
    Pos start = pos_;
    char c = at(0);
    if (c == ' ' || c == '\t') return advance(1);
    // CRLF becomes one Newline token and a lone CR is skipped, so newlines are significant only as
    // "\n".
    if (c == '\r') {
      if (at(1) == '\n') {
        advance(2);
        return emit(Tok::Newline, "", start);
      }
      return advance(1);
    }
    if (c == '\n') {
      advance(1);
      return emit(Tok::Newline, "", start);
    }
    // Line comments stop before the line break, so the Newline token that ends an argument is
    // still produced.
    if (c == '#' || startsWith("//")) {
      while (i_ < s_.size() && s_[i_] != '\n' && !(s_[i_] == '\r' && at(1) == '\n')) advance(1);
      return;
    }
    // A block comment swallows any newlines inside it without producing Newline tokens. When
    // unterminated, it consumes the rest of the input.
    if (startsWith("/*")) {
      auto end = s_.find("*/", i_ + 2);
      if (end == std::string_view::npos) {
        advance(s_.size() - i_);
        diags_.Add("Unterminated comment", "There is no closing \"*/\" for this comment.", from(start));
        return;
      }
      return advance(end + 2 - i_);
    }
    // Numbers start only with a digit. "-1" scans as Minus then Number, and ".5" as Dot then
    // Number.
    if (c >= '0' && c <= '9') return number(start);
    std::size_t len = 1;
    // ASCII bytes are used directly; anything else is decoded so non-ASCII letters can start
    // identifiers.
    std::int32_t cp = static_cast<unsigned char>(c) < 0x80 ? c : decode(s_, i_, &len);
    if (isLetter(cp) || cp == '_') {
      std::string id;
      while (i_ < s_.size()) {
        std::size_t l = 1;
        std::int32_t q = static_cast<unsigned char>(s_[i_]) < 0x80 ? s_[i_] : decode(s_, i_, &l);
        if (!isIdContinue(q)) break;
        id.append(s_.substr(i_, l));
        advance(l);
      }
      return emit(Tok::Ident, std::move(id), start);
    }
    switch (c) {
      case '"':
        advance(1);
        emit(Tok::OQuote, "", start);
        // After the OQuote, the Quoted frame makes the next pass of Run scan the string body.
        return push({Mode::Quoted, "", false});
      case '{':
        advance(1);
        emit(Tok::OBrace, "", start);
        return push({Mode::Brace, "", false});
      // "}" may end a "${"/"%{" sequence or a brace block; closeBrace decides from the top frame.
      case '}': return closeBrace(start, false, 1);
      case '~':
        // "~}" is a strip marker only when it closes a template sequence. Anywhere else "~" is
        // rejected.
        if (at(1) == '}' && !stack_.empty() &&
            (stack_.back().mode == Mode::Interp || stack_.back().mode == Mode::Control))
          return closeBrace(start, true, 2);
        return invalid(start, 1, "Unsupported operator", "Bitwise operators are not supported.");
      case '<':
        // There is no shift operator, so "<<" always starts a heredoc or is reported by
        // heredocStart.
        if (at(1) == '<') return heredocStart(start);
        if (at(1) == '=') return op(Tok::Le, 2, start);
        return op(Tok::Lt, 1, start);
      case '>': return at(1) == '=' ? op(Tok::Ge, 2, start) : op(Tok::Gt, 1, start);
      case '=':
        if (at(1) == '=') return op(Tok::EqualOp, 2, start);
        if (at(1) == '>') return op(Tok::FatArrow, 2, start);
        return op(Tok::Equal, 1, start);
      case '!': return at(1) == '=' ? op(Tok::NotEqual, 2, start) : op(Tok::Bang, 1, start);
      case '&':
        if (at(1) == '&') return op(Tok::And, 2, start);
        return invalid(start, 1, "Unsupported operator", "Bitwise operators are not supported.");
      case '|':
        if (at(1) == '|') return op(Tok::Or, 2, start);
        return invalid(start, 1, "Unsupported operator", "Bitwise operators are not supported.");
      case '^': return invalid(start, 1, "Unsupported operator", "Bitwise operators are not supported.");
      case '*':
        if (at(1) == '*')
          return invalid(start, 2, "Unsupported operator",
                         "\"**\" is not a supported operator. Exponentiation is not supported as an operator.");
        return op(Tok::Star, 1, start);
      // "..." is checked first, so ".." scans as two Dot tokens.
      case '.': return startsWith("...") ? op(Tok::Ellipsis, 3, start) : op(Tok::Dot, 1, start);
      case ':': return at(1) == ':' ? op(Tok::DColon, 2, start) : op(Tok::Colon, 1, start);
      case '?': return op(Tok::Question, 1, start);
      case ',': return op(Tok::Comma, 1, start);
      case '(': return op(Tok::OParen, 1, start);
      case ')': return op(Tok::CParen, 1, start);
      case '[': return op(Tok::OBrack, 1, start);
      case ']': return op(Tok::CBrack, 1, start);
      case '+': return op(Tok::Plus, 1, start);
      case '-': return op(Tok::Minus, 1, start);
      case '/': return op(Tok::Slash, 1, start);
      case '%': return op(Tok::Percent, 1, start);
      case '\'':
        return invalid(start, 1, "Invalid character", "Single quotes are not valid. Use double quotes (\") to enclose strings.");
      case ';':
        return invalid(start, 1, "Invalid character",
                       "The \";\" character is not valid. Use newlines to separate arguments and blocks, and commas "
                       "to separate items in collection values.");
      case '`':
        return invalid(start, 1, "Invalid character",
                       "The \"`\" character is not valid. To create a multi-line string, use the \"heredoc\" syntax, "
                       "like \"<<EOT\".");
      default: break;
    }
    // Left and right double and single typographic quotation marks get their own hint.
    if (cp == 0x201C || cp == 0x201D || cp == 0x2018 || cp == 0x2019)
      return invalid(start, len, "Invalid character",
                     "\"Curly quotes\" are not valid here. These can sometimes be inadvertently introduced when "
                     "sharing code via documents or discussion forums. It might help to replace the character with a "
                     "\"straight quote\".");
    invalid(start, len, "Invalid character", "This character is not used within the language.");
  }

  void op(Tok t, std::size_t n, Pos start) {
    advance(n);
    emit(t, "", start);
  }

  // Closing an Interp or Control frame hands scanning back to the enclosing string or heredoc on
  // the next pass. Otherwise a Brace frame is popped if present. A stray "}" still yields CBrace
  // and leaves the imbalance for the parser to report.
  void closeBrace(Pos start, bool strip, std::size_t n) {
    advance(n);
    if (!stack_.empty() && (stack_.back().mode == Mode::Interp || stack_.back().mode == Mode::Control)) {
      stack_.pop_back();
      return emit(Tok::TemplateSeqEnd, "", start, strip);
    }
    if (!stack_.empty() && stack_.back().mode == Mode::Brace) stack_.pop_back();
    emit(Tok::CBrace, "", start);
  }

  // Greedy number scan. A fraction is taken only when a digit follows the ".", so "1.x" is Number
  // "1", Dot, Ident "x". An exponent is taken only when digits follow it, so "1e" is Number "1"
  // then Ident "e", while "2.5e-3" is one token. "1.2.3" gives Number "1.2", Dot, Number "3".
  void number(Pos start) {
    std::size_t j = i_;
    auto digit = [&](std::size_t k) { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; };
    while (digit(j)) ++j;
    if (j < s_.size() && s_[j] == '.' && digit(j + 1)) {
      ++j;
      while (digit(j)) ++j;
    }
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      std::size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (digit(k)) {
        j = k;
        while (digit(j)) ++j;
      }
    }
    std::string text(s_.substr(i_, j - i_));
    advance(j - i_);
    // When Number::Parse rejects the digits, they are still consumed and replaced by an Invalid
    // token, so scanning goes on after them.
    if (!Number::Parse(text)) {
      diags_.Add("Invalid number literal", strfmt::Sprintf("Failed to recognize the value of this number literal: %s is out of range.", text),
                 from(start));
      return emit(Tok::Invalid, "", start);
    }
    emit(Tok::Number, std::move(text), start);
  }

  // Heredoc opener: "<<", an optional "-" for the indented form, an identifier, then a line break
  // right away (no trailing blanks). For "<<-EOT\n", delim is "EOT", indented is true, and 7 bytes
  // are consumed. On a bad opener only the "<<" is marked invalid and the rest is scanned again as
  // normal text.
  void heredocStart(Pos start) {
    std::size_t j = i_ + 2;
    bool indented = j < s_.size() && s_[j] == '-';
    if (indented) ++j;
    std::size_t idStart = j;
    while (j < s_.size()) {
      std::size_t l = 1;
      std::int32_t q = static_cast<unsigned char>(s_[j]) < 0x80 ? s_[j] : decode(s_, j, &l);
      if (j == idStart ? !(isLetter(q) || q == '_') : !isIdContinue(q)) break;
      j += l;
    }
    std::string delim(s_.substr(idStart, j - idStart));
    std::size_t nl = 0;
    if (j < s_.size() && s_[j] == '\n') nl = 1;
    else if (j + 1 < s_.size() && s_[j] == '\r' && s_[j + 1] == '\n') nl = 2;
    if (delim.empty() || nl == 0) {
      return invalid(start, 2, "Invalid heredoc",
                     "A heredoc begins with \"<<\" or \"<<-\", an identifier and a newline.");
    }
    advance(j + nl - i_);
    Token tok;
    tok.type = Tok::OHeredoc;
    tok.text = delim;
    tok.indented = indented;
    tok.range = from(start);
    out_.push_back(std::move(tok));
    // The body starts on a fresh line, so the closing identifier may come first.
    push({Mode::Heredoc, delim, true});
  }

  // Handles "$${", "%%{", "${" and "%{" at the current position inside a
  // template: 0 nothing, 1 an escaped literal, 2 an opened sequence.
  int templateSequence(std::string& lit, Pos litStart, Tok litTok, bool lineStart = false) {
    // A doubled marker is an escape. "$${" adds the literal "${" and opens nothing, while "$$"
    // without a following "{" is left as two plain "$" characters.
    if (startsWith("$${") || startsWith("%%{")) {
      lit.push_back(at(0));
      lit.push_back('{');
      advance(3);
      return 1;
    }
    if (!startsWith("${") && !startsWith("%{")) return 0;
    // Pending text is emitted before the sequence token to keep the order literal, sequence.
    flushLit(lit, litStart, litTok, lineStart);
    Pos start = pos_;
    bool interp = at(0) == '$';
    advance(2);
    bool strip = false;
    // "${~" or "%{~" asks the parser to trim white space from the end of the literal before it.
    if (at(0) == '~') {
      strip = true;
      advance(1);
    }
    emit(interp ? Tok::TemplateInterp : Tok::TemplateControl, "", start, strip);
    // When the sequence closes, scanning resumes in the middle of a line. The closing identifier
    // can't match there, and the text that follows is not marked as starting a line.
    if (!stack_.empty() && stack_.back().mode == Mode::Heredoc) stack_.back().lineStart = false;
    push({interp ? Mode::Interp : Mode::Control, "", false});
    return 2;
  }

  // Emits nothing for empty text. The lineStart flag lets the parser's dedent find heredoc lines
  // that begin with literal text.
  void flushLit(std::string& lit, Pos litStart, Tok t, bool lineStart = false) {
    if (lit.empty()) return;
    emit(t, std::move(lit), litStart);
    out_.back().lineStart = lineStart;
    lit.clear();
  }

  // Scans one stretch of a quoted string. It returns on the closing quote, on a line break, or
  // after opening a sequence. In the last case the Quoted frame stays under the new Interp or
  // Control frame and quoted() starts a fresh literal once that sequence closes.
  void quoted() {
    std::string lit;
    Pos litStart = pos_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        flushLit(lit, litStart, Tok::QuotedLit);
        Pos start = pos_;
        advance(1);
        emit(Tok::CQuote, "", start);
        stack_.pop_back();
        return;
      }
      // The string is closed with a zero-width CQuote, and the line break is not consumed, so
      // normal mode still emits a Newline after it.
      if (c == '\n' || (c == '\r' && at(1) == '\n')) {
        flushLit(lit, litStart, Tok::QuotedLit);
        diags_.Add("Invalid multi-line string",
                   "Quoted strings may not be split over multiple lines. To produce a multi-line string, either use "
                   "the \\n escape to represent a newline character or use the \"heredoc\" multi-line template syntax.",
                   here());
        emit(Tok::CQuote, "", pos_);
        stack_.pop_back();
        return;
      }
      if (c == '\\') {
        escape(lit);
        continue;
      }
      int seq = templateSequence(lit, litStart, Tok::QuotedLit);
      if (seq == 2) return;
      if (seq == 1) continue;
      lit.push_back(c);
      advance(1);
    }
    // The input ended inside the string. Run then adds the diagnostic and the closing CQuote.
    flushLit(lit, litStart, Tok::QuotedLit);
  }

  // Called with "\\" at i_. A valid escape appends its decoded text to lit; a bad one consumes the
  // offending bytes and appends nothing.
  void escape(std::string& lit) {
    Pos start = pos_;
    char sel = at(1);
    auto bad = [&](std::size_t n, std::string detail) {
      advance(n);
      diags_.Add("Invalid escape sequence", std::move(detail), from(start));
    };
    switch (sel) {
      case 'n': lit.push_back('\n'); return advance(2);
      case 'r': lit.push_back('\r'); return advance(2);
      case 't': lit.push_back('\t'); return advance(2);
      case '"': lit.push_back('"'); return advance(2);
      case '\\': lit.push_back('\\'); return advance(2);
      case 'u':
      case 'U': {
        std::size_t n = sel == 'u' ? 4 : 8;
        std::int32_t cp = 0;
        for (std::size_t k = 0; k < n; ++k) {
          char h = at(2 + k);
          if (!isHex(h))
            return bad(2 + k, strfmt::Sprintf("The \\%c escape must be followed by exactly %d hexadecimal digits.",
                                              sel, int(n)));
          cp = cp * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          // Clamping keeps the value inside int32 across 8 digits and still out of range, so
          // "\UFFFFFFFF" fails the validity check instead of overflowing.
          if (cp > 0x10FFFF) cp = 0x110000;
        }
        // utf8proc_codepoint_valid rejects surrogates and values above U+10FFFF.
        if (!utf8proc_codepoint_valid(cp))
          return bad(2 + n, "The escape sequence does not name a valid Unicode character.");
        appendUTF8(lit, cp);
        return advance(2 + n);
      }
      // Only the backslash is consumed here. The line break is left for quoted() to report as a
      // split string, and '\0' also covers the end of input.
      case '\n':
      case '\r':
      case '\0':
        return bad(1, "A backslash at the end of a line is not a valid escape sequence.");
      // The whole selector code point is consumed, so the message can quote it and scanning goes
      // on after it.
      default: {
        std::size_t len = 1;
        std::int32_t cp = static_cast<unsigned char>(sel) < 0x80 ? sel : decode(s_, i_ + 1, &len);
        std::string sym;
        appendUTF8(sym, cp);
        return bad(1 + len, strfmt::Sprintf("The symbol %q is not a valid escape sequence selector.", sym));
      }
    }
  }

  // Scans one heredoc line per call. At a line start, blanks, the delimiter, and then end of input
  // or a line break close the heredoc. "EOTX" therefore does not close "EOT". Leading blanks are
  // allowed in both forms, and the line break after the marker is left for normal mode to emit as
  // a Newline.
  void heredoc() {
    Frame& f = stack_.back();
    if (f.lineStart) {
      std::size_t j = i_;
      while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) ++j;
      if (s_.substr(j).starts_with(f.delim)) {
        std::size_t k = j + f.delim.size();
        if (k == s_.size() || s_[k] == '\n' || (s_[k] == '\r' && k + 1 < s_.size() && s_[k + 1] == '\n')) {
          advance(j - i_);
          Pos start = pos_;
          advance(f.delim.size());
          emit(Tok::CHeredoc, "", start);
          stack_.pop_back();
          return;
        }
      }
    }
    // Only the literal that begins at this point may carry lineStart. Later text on the same line
    // may not, hence the reset.
    bool lineStart = f.lineStart;
    f.lineStart = false;
    std::string lit;
    Pos litStart = pos_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      // The line break stays in the literal and ends it, and the next call starts at a line start
      // where the closing marker is checked.
      if (c == '\n') {
        lit.push_back('\n');
        advance(1);
        flushLit(lit, litStart, Tok::StringLit, lineStart);
        stack_.back().lineStart = true;
        return;
      }
      // The line-start flag goes along so a literal flushed in front of a sequence keeps it.
      int seq = templateSequence(lit, litStart, Tok::StringLit, lineStart);
      if (seq == 2) return;
      if (seq == 1) continue;
      lit.push_back(c);
      advance(1);
    }
    // Input ended inside the heredoc; Run reports it and adds the CHeredoc.
    flushLit(lit, litStart, Tok::StringLit, lineStart);
  }

  std::string_view s_;
  std::string file_;
  Diagnostics& diags_;
  // Byte offset of the scan; pos_ tracks the same point as line and column.
  std::size_t i_ = 0;
  Pos pos_;
  // Innermost mode is at the back; it decides which scanner Run calls next.
  std::vector<Frame> stack_;
  std::vector<Token> out_;
  // Set only when nesting overflows. It ends the scan loop and mutes the unterminated-string
  // diagnostics.
  bool stopped_ = false;
};

}  // namespace

// Scans the whole source at once. The parser always gets a list ending in Eof, with errors already
// added to diags.
std::vector<Token> Lex(std::string_view src, const std::string& filename, Diagnostics& diags) {
  return Lexer(src, filename, diags).Run();
}

}  // namespace draxl::kdn

/*
 * Formats and writes levelled log lines. Every Logger copy or derived logger points at one Shared
 * block holding the writer, an atomic level, a mutex, the colour flag and the clock, so SetLevel
 * through any of them changes them all; only the name is per copy. Log filters by level, builds
 * the whole line with FormatLine outside the lock, and holds the mutex only for the write.
 * FormatLine renders time, tag, name and message, then key/value pairs whose text comes from
 * Value::Text.
 */
#include "lib/log/log.h"

#include <ctime>

#include "lib/strfmt/strfmt.h"

namespace draxl::log {

struct Logger::Shared {
  std::mutex mu;
  // Starts at Off with no writer, so a default-constructed Logger drops every line in Log.
  std::atomic<int> level{static_cast<int>(Level::Off)};
  std::shared_ptr<ioutil::Writer> out;
  bool color = false;
  std::function<std::chrono::system_clock::time_point()> now;
};

std::string LevelName(Level l) {
  switch (l) {
    case Level::None: return "none";
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Off: return "off";
  }
  return "unknown";
}

namespace {

std::string Tag(Level l) {
  switch (l) {
    case Level::Trace: return "[TRACE]";
    case Level::Debug: return "[DEBUG]";
    // Tags are padded to seven characters so the text after them lines up.
    case Level::Info: return "[INFO] ";
    case Level::Warn: return "[WARN] ";
    case Level::Error: return "[ERROR]";
    default: return "[?????]";
  }
}

// Any byte below '-' (space, quote, comma, control bytes) or above '~' (DEL and all non-ASCII
// bytes) forces quoting; '=' lies in range, so "a=b" stays bare while "a b" is quoted.
bool NeedsQuoting(const std::string& s) {
  for (unsigned char c : s)
    if (c < '-' || c > '~') return true;
  return false;
}

}  // namespace

std::string Value::Text() const {
  struct V {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return strfmt::FormatFloat(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(Hex h) const { return strfmt::Sprintf("0x%x", h.v); }
    std::string operator()(Octal o) const { return strfmt::Sprintf("0%o", o.v); }
    std::string operator()(Binary b) const { return strfmt::Sprintf("0b%b", b.v); }
    std::string operator()(Level l) const { return LevelName(l); }
    std::string operator()(const errors::Error& e) const { return e.Text(); }
    std::string operator()(const std::vector<std::string>& l) const { return strfmt::Sprintf("%v", l); }
  };
  return std::visit(V{}, v_);
}

Logger::Logger() : s_(std::make_shared<Shared>()) {}

Logger::Logger(Options o) : s_(std::make_shared<Shared>()), name_(std::move(o.name)) {
  s_->level = static_cast<int>(o.level);
  s_->out = std::move(o.output);
  s_->color = o.color;
  s_->now = std::move(o.now);
}

Logger Logger::Named(std::string_view name) const {
  Logger l = *this;
  // An empty base takes name as is and an empty name leaves the base alone; "draxl" with "run"
  // gives "draxl.run".
  if (l.name_.empty()) l.name_ = name;
  else if (!name.empty()) l.name_ += "." + std::string(name);
  return l;
}

Logger Logger::ResetNamed(std::string_view name) const {
  Logger l = *this;
  l.name_ = name;
  return l;
}

void Logger::SetLevel(Level l) const { s_->level = static_cast<int>(l); }
Level Logger::GetLevel() const { return static_cast<Level>(s_->level.load()); }

std::string Logger::FormatLine(Level level, std::string_view msg, std::initializer_list<Value> kv) const {
  using namespace std::chrono;
  // An injected clock, when set, makes the timestamp reproducible.
  auto tp = s_->now ? s_->now() : system_clock::now();
  std::time_t t = system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  // A time before the epoch gives a negative remainder, which is wrapped into 0..999.
  auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;

  std::string line = strfmt::Sprintf("%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  line += Tag(level);
  line += ' ';
  if (name_.empty()) {
    line += msg;
  } else {
    line += name_;
    if (!msg.empty()) {
      line += ": ";
      line += msg;
    }
  }

  std::vector<std::string> texts;
  texts.reserve(kv.size() + 1);
  for (const auto& v : kv) texts.push_back(v.Text());
  // With an odd count the last value has no key; the placeholder goes before it and becomes its
  // key, so {"a", 1, "b"} prints a=1 EXTRA_VALUE_AT_END=b.
  if (texts.size() % 2 == 1) texts.insert(texts.end() - 1, "EXTRA_VALUE_AT_END");

  if (!texts.empty()) {
    line += ':';
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
      std::string key = s_->color ? "\x1b[2;1m" + texts[i] + "\x1b[22m" : texts[i];
      std::string eq = s_->color ? "\x1b[2m=\x1b[22m" : "=";
      const std::string& val = texts[i + 1];
      // A value with line breaks goes on its own lines after the key, each prefixed with "  | ",
      // so it cannot be mistaken for further pairs.
      if (val.find('\n') != std::string::npos) {
        line += "\n  " + key + eq + "\n";
        std::size_t start = 0;
        while (start < val.size()) {
          auto nl = val.find('\n', start);
          std::string_view part(val.data() + start, (nl == std::string::npos ? val.size() : nl) - start);
          line += "  | ";
          line += part;
          line += '\n';
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
        line += "  ";
      } else if (val.empty()) {
        // An empty value prints as "" so the pair is still visible.
        line += " " + key + eq + "\"\"";
      } else if (NeedsQuoting(val)) {
        line += " " + key + eq + strfmt::Quote(val);
      } else {
        line += " " + key + eq + val;
      }
    }
  }
  line += '\n';
  return line;
}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Value> kv) const {
  // Lines below the current level are dropped, and Off and None are never printed even when the
  // threshold would let them through.
  if (!s_->out || level < GetLevel() || level == Level::Off || level == Level::None) return;
  std::string line = FormatLine(level, msg, kv);
  // The lock only serialises writes, so lines from concurrent loggers are not interleaved.
  std::lock_guard<std::mutex> l(s_->mu);
  (void)s_->out->Write(line);
}

}  // namespace draxl::log

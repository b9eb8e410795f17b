// Large texts are read with simdjson's On-Demand parser over the text
// itself. Strings, numbers and literals are taken from their raw tokens
// here, so that they come out as the SAX path reads them; whatever might
// not is declined rather than guessed at.
#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "lib/jsonenc/events.h"
#include "lib/simdjsonload/simdjsonload.h"

#if defined(__SANITIZE_ADDRESS__)
#define DRAXL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAXL_ADDRESS_SANITIZER 1
#endif
#endif

namespace draxl::jsonenc::detail {
namespace {

namespace od = simdjson::ondemand;

// The walk recurses once per level: deeper texts are left to the SAX path,
// which keeps its own stack.
constexpr int kMaxWalkDepth = 1024;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::string_view trimEnd(std::string_view t) {
  while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
  return t;
}

bool hex4(const char* p, const char* limit, std::uint32_t& v) {
  if (limit - p < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = p[i];
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    v = (v << 4) | d;
  }
  return true;
}

void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Walker {
 public:
  Walker(Events& events, const char* end) : ev_(events), end_(end) {}

  bool value(od::value v, int depth) {
    od::json_type type;
    if (v.type().get(type) != simdjson::SUCCESS) return false;
    switch (type) {
      case od::json_type::object: {
        od::object obj;
        return v.get_object().get(obj) == simdjson::SUCCESS && object(obj, depth);
      }
      case od::json_type::array: {
        od::array arr;
        return v.get_array().get(arr) == simdjson::SUCCESS && array(arr, depth);
      }
      case od::json_type::string: {
        // Taken, not skipped: skipping reads a string and a colon after it
        // as a key.
        auto token = v.raw_json_token();
        od::raw_json_string taken;
        return v.get_raw_json_string().get(taken) == simdjson::SUCCESS && string(token);
      }
      case od::json_type::number:
        return number(trimEnd(v.raw_json_token()));
      case od::json_type::boolean: {
        auto t = trimEnd(v.raw_json_token());
        return (t == "true" || t == "false") && ev_.Bool(t == "true");
      }
      case od::json_type::null:
        return trimEnd(v.raw_json_token()) == "null" && ev_.Null();
    }
    return false;
  }

  bool object(od::object obj, int depth) {
    if (depth >= kMaxWalkDepth || !ev_.StartObject()) return false;
    for (auto member : obj) {
      od::field f;
      if (std::move(member).get(f) != simdjson::SUCCESS) return false;
      std::string_view key;
      if (!quoted(f.key().raw(), end_, key) || !ev_.Key(key) || !value(f.value(), depth + 1)) return false;
    }
    return ev_.EndObject();
  }

  bool array(od::array arr, int depth) {
    if (depth >= kMaxWalkDepth || !ev_.StartArray()) return false;
    for (auto element : arr) {
      od::value v;
      if (std::move(element).get(v) != simdjson::SUCCESS || !value(v, depth + 1)) return false;
    }
    return ev_.EndArray();
  }

 private:
  // The token runs from the opening quote to the next token. Whatever
  // follows the closing quote is white space: simdjson makes anything else
  // a token of its own, which the walk then refuses.
  bool string(std::string_view token) {
    std::string_view s;
    return quoted(token.data() + 1, token.data() + token.size(), s) && ev_.String(s);
  }

  // The string whose opening quote is just before p, which ends before
  // limit. Control characters and invalid UTF-8 never get here: simdjson
  // refused the whole text.
  bool quoted(const char* p, const char* limit, std::string_view& out) {
    auto* close = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(limit - p)));
    if (!close) return false;
    if (!std::memchr(p, '\\', static_cast<std::size_t>(close - p))) {
      out = std::string_view(p, static_cast<std::size_t>(close - p));
      return true;
    }
    scratch_.clear();
    while (p < limit) {
      const char* run = p;
      while (p < limit && *p != '"' && *p != '\\') ++p;
      scratch_.append(run, p);
      if (p == limit) return false;
      if (*p == '"') {
        out = scratch_;
        return true;
      }
      if (++p == limit) return false;
      switch (char c = *p++) {
        case '"':
        case '\\':
        case '/': scratch_ += c; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0, low = 0;
          if (!hex4(p, limit, cp)) return false;
          p += 4;
          // The SAX path fails on a lone surrogate; its message is the answer.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (limit - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, limit, low) || low < 0xDC00 ||
                low > 0xDFFF)
              return false;
            p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUTF8(scratch_, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // JSON's number grammar, checked here: simdjson's skipping does not.
  // Integers are typed by their sign; those beyond 64 bits, and doubles out
  // of range (where from_chars and strtod part ways), are declined.
  bool number(std::string_view t) {
    const char* p = t.data();
    const char* end = p + t.size();
    auto digits = [&](const char*& i) {
      const char* start = i;
      while (i < end && *i >= '0' && *i <= '9') ++i;
      return i > start;
    };
    bool negative = p < end && *p == '-';
    const char* i = p + (negative ? 1 : 0);
    if (i < end && *i == '0') {
      ++i;
    } else if (i == end || *i < '1' || *i > '9' || !digits(i)) {
      return false;
    }
    bool integer = true;
    if (i < end && *i == '.') {
      integer = false;
      ++i;
      if (!digits(i)) return false;
    }
    if (i < end && (*i == 'e' || *i == 'E')) {
      integer = false;
      ++i;
      if (i < end && (*i == '+' || *i == '-')) ++i;
      if (!digits(i)) return false;
    }
    if (i != end) return false;
    if (integer && negative) {
      std::int64_t n = 0;
      auto r = std::from_chars(p, end, n);
      return r.ec == std::errc() && r.ptr == end && ev_.Signed(n);
    }
    if (integer) {
      std::uint64_t n = 0;
      auto r = std::from_chars(p, end, n);
      return r.ec == std::errc() && r.ptr == end && ev_.Unsigned(n);
    }
    double d = 0;
    auto r = std::from_chars(p, end, d);
    return r.ec == std::errc() && r.ptr == end && ev_.Double(d);
  }

  Events& ev_;
  const char* end_;
  std::string scratch_;
};

// simdjson may read up to SIMDJSON_PADDING bytes past the end of the text.
// The rest of the page the text ends in is always readable, so a copy is
// made only when those bytes would reach into the next page.
bool paddingReadable(std::string_view text) {
#ifdef DRAXL_ADDRESS_SANITIZER
  // The sanitizer would report those reads.
  (void)text;
  return false;
#else
  constexpr std::uintptr_t kPage = 4096;  // the smallest page there is
  auto last = reinterpret_cast<std::uintptr_t>(text.data()) + text.size() - 1;
  return last / kPage == (last + simdjson::SIMDJSON_PADDING) / kPage;
#endif
}

}  // namespace

bool SimdParse(std::string_view text, Events& events) {
  if (!simdjsonload::Load()) return false;
  // The SAX path skips a byte order mark at the start; simdjson leaves that
  // to its caller.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.empty()) return false;
  std::string copy;
  const char* data = text.data();
  if (!paddingReadable(text)) {
    copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    copy.assign(text);
    copy.resize(text.size() + simdjson::SIMDJSON_PADDING);
    data = copy.data();
  }
  od::parser parser;
  od::document doc;
  if (parser.iterate(data, text.size(), text.size() + simdjson::SIMDJSON_PADDING).get(doc) != simdjson::SUCCESS)
    return false;
  Walker walk(events, data + text.size());
  od::json_type type;
  if (doc.type().get(type) != simdjson::SUCCESS) return false;
  bool ok = false;
  if (type == od::json_type::object) {
    od::object obj;
    ok = doc.get_object().get(obj) == simdjson::SUCCESS && walk.object(obj, 0);
  } else if (type == od::json_type::array) {
    od::array arr;
    ok = doc.get_array().get(arr) == simdjson::SUCCESS && walk.array(arr, 0);
  }
  // Anything after the first value (a second document) leaves the walk
  // short of the end.
  return ok && doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace draxl::jsonenc::detail

/*
 * Turns JSON:API response bodies into displayers. A body is decoded into jsonenc values or, for jq
 * output, into jq's own input. Its envelope shape decides between one row and a list of rows. Rows
 * are built on first use by flattening each resource's attributes and relationship ids into dotted
 * keys, and FieldTemplates picks and labels columns from them. JSONAPIBodyReader feeds a body to
 * jq block by block as it arrives, while a depth scan decides whether the whole text must be
 * reparsed instead. JSONDisplayer keeps plain JSON as text until its value is first asked for.
 */
#include "pkg/format/jsonapi.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pkg/format/envelope.h"
#include "pkg/resource/resource.h"

namespace draxl::format {

const errors::Error ErrNotJSONAPI = errors::New("not a JSON:API envelope");

namespace {

// Values nested deeper than this are shown as compact JSON in one cell
// instead of being flattened further, so a hostile document cannot make
// keys and rows grow without bound.
constexpr int kMaxFlattenDepth = 64;
// Collections show at most this many columns, counting the ID and the default fields.
constexpr size_t kMaxCollectionColumns = 6;

// titleWord writes a word from this table as given instead of capitalising it. Matching is exact,
// so "Id" is not found here and stays "Id".
const std::pair<std::string_view, std::string_view> kAcronyms[] = {
    {"api", "API"},   {"cidr", "CIDR"}, {"http", "HTTP"}, {"https", "HTTPS"}, {"id", "ID"},   {"ids", "IDs"},
    {"ip", "IP"},     {"kpis", "KPIs"}, {"oauth", "OAuth"}, {"rum", "RUM"},   {"saml", "SAML"}, {"scim", "SCIM"},
    {"ssh", "SSH"},   {"sso", "SSO"},   {"ttl", "TTL"},   {"url", "URL"},     {"vcs", "VCS"},
};

// The key is spliced between double quotes inside a template expression, so only ASCII letters,
// digits, '-', '_' and '.' pass. An empty key passes too.
bool allowedKey(std::string_view k) {
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

// A key is excluded when it equals an entry or lies under it. With "owner" listed, "owner" and
// "owner.id" are excluded but "owners" is kept.
bool excluded(const std::string& key, const std::vector<std::string>& exclude) {
  for (const auto& e : exclude) {
    if (key == e) return true;
    if (key.size() > e.size() && key.compare(0, e.size(), e) == 0 && key[e.size()] == '.') return true;
  }
  return false;
}

// Uses an explicit stack instead of recursion, so deep nesting costs heap rather than call stack.
// Each scalar leaf lands under its dotted path: key "cfg" with {"a":{"b":1,"c":[2]}} gives
// "cfg.a.b" = 1 and "cfg.a.c.0" = 2. An empty object or array adds no key at all.
void flattenInto(std::map<std::string, Value>& row, std::string key, const Value& v) {
  struct Item {
    std::string key;
    const Value* v;
    int depth;
  };
  std::vector<Item> stack;
  stack.push_back({std::move(key), &v, 0});
  while (!stack.empty()) {
    Item it = std::move(stack.back());
    stack.pop_back();
    const Value& cur = *it.v;
    // At the depth limit the subtree is still kept, as compact one-line JSON text. If encoding
    // fails, the cell is null.
    if ((cur.is_object() || cur.is_array()) && it.depth >= kMaxFlattenDepth) {
      auto text = jsonenc::Encode(cur, jsonenc::EncodeOptions{-1, false, false});
      row[it.key] = text ? Value(*text) : Value(nullptr);
      continue;
    }
    if (cur.is_object()) {
      // Pushed in reverse so members come out in order.
      std::vector<Item> kids;
      for (auto m = cur.begin(); m != cur.end(); ++m) kids.push_back({it.key + "." + m.key(), &m.value(), it.depth + 1});
      stack.insert(stack.end(), std::make_move_iterator(kids.rbegin()), std::make_move_iterator(kids.rend()));
    } else if (cur.is_array()) {
      // Indices are pushed from last to first, so index 0 is popped first.
      for (size_t i = cur.size(); i-- > 0;) stack.push_back({it.key + "." + std::to_string(i), &cur[i], it.depth + 1});
    } else {
      row[it.key] = cur;
    }
  }
}

// Builds one row per resource: "id", the type under kResourceTypeKey and, only when "attributes"
// exists, every attribute plus the related id of each relationship whose data is an object (null
// if that object has no id). Relationships whose data is an array or null are skipped. A
// relationship named like an attribute replaces it, since rel_ids is written into top afterwards.
Value rowOf(const Value& el) {
  std::map<std::string, Value> row;
  if (auto id = el.find("id"); id != el.end()) row["id"] = *id;
  if (auto t = el.find("type"); t != el.end()) row[kResourceTypeKey] = *t;
  auto attrs = el.find("attributes");
  if (attrs != el.end()) {
    std::map<std::string, const Value*> top;
    for (auto a = attrs->begin(); a != attrs->end(); ++a) top[a.key()] = &a.value();
    std::map<std::string, Value> rel_ids;
    if (auto rels = el.find("relationships"); rels != el.end() && rels->is_object()) {
      for (auto r = rels->begin(); r != rels->end(); ++r) {
        if (!r->is_object()) continue;
        auto data = r->find("data");
        if (data == r->end() || !data->is_object()) continue;
        auto id = data->find("id");
        rel_ids[r.key()] = id == data->end() ? Value(nullptr) : *id;
      }
    }
    for (const auto& [k, v] : rel_ids) top[k] = &v;
    for (const auto& [k, v] : top) {
      if (v->is_object() || v->is_array()) {
        flattenInto(row, k, *v);
      } else {
        row[k] = *v;
      }
    }
    // Flattened keys may collide with plain ones; plain keys were set first
    // in key order, which is what a later flattened key overwrites.
  }
  // The sorted map is copied straight into the object's underlying sequence, in ascending key
  // order, with no lookup per key.
  Value out = Value::object();
  auto& base = static_cast<Value::object_t::Container&>(out.get_ref<Value::object_t&>());
  base.reserve(row.size());
  for (auto& [k, v] : row) base.emplace_back(k, std::move(v));
  return out;
}

// Example: "ip" gives "IP" and "STATUS" gives "Status". An empty word stays empty.
std::string titleWord(std::string_view w) {
  for (const auto& [k, v] : kAcronyms) {
    if (w == k) return std::string(v);
  }
  std::string out(w);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

// For a single resource, keys come in this order: id (unless excluded), the type key, defaults
// present in the row, the remaining plain keys sorted, then the dotted keys sorted. The used set
// drops repeats. The type key and defaults are not checked against the exclude list.
std::vector<std::string> orderedFields(const Value& row, const std::vector<std::string>& defaults,
                                       const std::vector<std::string>& exclude) {
  std::vector<std::string> out;
  std::set<std::string> used;
  auto take = [&](const std::string& k) {
    if (used.insert(k).second) out.push_back(k);
  };
  if (row.contains("id") && !excluded("id", exclude)) take("id");
  if (row.contains(kResourceTypeKey)) take(kResourceTypeKey);
  for (const auto& d : defaults) {
    if (row.contains(d)) take(d);
  }
  std::vector<std::string> plain, dotted;
  for (auto it = row.begin(); it != row.end(); ++it) {
    const std::string& k = it.key();
    if (used.count(k) || excluded(k, exclude)) continue;
    (k.find('.') == std::string::npos ? plain : dotted).push_back(k);
  }
  std::sort(plain.begin(), plain.end());
  std::sort(dotted.begin(), dotted.end());
  for (auto& k : plain) take(k);
  for (auto& k : dotted) take(k);
  return out;
}

// Collection columns come from the union of every row's keys, capped at kMaxCollectionColumns. The
// order is id, then defaults, then the rest in byte order, with plain and dotted keys mixed.
// Anything past the cap is dropped.
std::vector<std::string> collectColumns(const Value& rows, const std::vector<std::string>& defaults,
                                        const std::vector<std::string>& exclude) {
  std::set<std::string> all;
  for (const auto& r : rows) {
    for (auto it = r.begin(); it != r.end(); ++it) all.insert(it.key());
  }
  std::vector<std::string> out;
  std::set<std::string> used;
  auto take = [&](const std::string& k) {
    if (out.size() < kMaxCollectionColumns && used.insert(k).second) out.push_back(k);
  };
  if (all.count("id") && !excluded("id", exclude)) take("id");
  for (const auto& d : defaults) {
    if (all.count(d)) take(d);
  }
  for (const auto& k : all) {  // std::set iterates in ascending byte order
    if (out.size() >= kMaxCollectionColumns) break;
    if (!excluded(k, exclude)) take(k);
  }
  return out;
}

}  // namespace

// Splits on '.' and then on '-', title-cases each word with titleWord, and rejoins with '.' and '
// '. For example, "created-at" gives "Created At". Empty pieces stay empty, so "a..b" gives
// "A..B".
std::string KebabToLabel(std::string_view key) {
  std::string out;
  size_t seg_start = 0;
  while (true) {
    size_t dot = key.find('.', seg_start);
    std::string_view seg = key.substr(seg_start, dot == std::string_view::npos ? std::string_view::npos : dot - seg_start);
    if (seg_start > 0) out += '.';
    size_t w = 0;
    while (true) {
      size_t dash = seg.find('-', w);
      if (w > 0) out += ' ';
      out += titleWord(seg.substr(w, dash == std::string_view::npos ? std::string_view::npos : dash - w));
      if (dash == std::string_view::npos) break;
      w = dash + 1;
    }
    if (dot == std::string_view::npos) break;
    seg_start = dot + 1;
  }
  return out;
}

namespace {

// jsonenc's values as the envelope check sees them.
class ValueView {
 public:
  // Holds only a pointer, so the viewed Value must outlive this view and every view Find returns.
  explicit ValueView(const Value& v) : v_(&v) {}
  bool IsObject() const { return v_->is_object(); }
  bool IsArray() const { return v_->is_array(); }
  std::optional<ValueView> Find(std::string_view key) const {
    auto it = v_->find(std::string(key));
    if (it == v_->end()) return std::nullopt;
    return ValueView(*it);
  }
  template <class F>
  bool AllOf(F pred) const {
    return std::all_of(v_->begin(), v_->end(), [&](const Value& e) { return pred(ValueView(e)); });
  }

 private:
  const Value* v_;
};

}  // namespace

// For jq, a text no deeper than kJQSafeDepth is read by jq directly and jsonenc never builds it.
// Otherwise jsonenc parses it, and for jq the text is also kept in body_ for RawJSONPayload. A
// parse failure or a missing envelope shape gives ErrNotJSONAPI. When EnvelopeShape returns a
// value, it becomes collection_.
errors::Result<JSONAPIDisplayer> NewJSONAPIDisplayer(std::string body, log::Logger logger, DecodeFor use) {
  JSONAPIDisplayer d;
  d.logger_ = std::move(logger);
  std::optional<bool> shape;
  // jq is loaded before anything is read, so a load failure is reported as itself rather than as
  // ErrNotJSONAPI.
  if (use == DecodeFor::JQ)
    if (auto st = LoadJQ(); !st) return errors::Fail(st.error());
  if (use == DecodeFor::JQ && jsonenc::CheckDepth(body, kJQSafeDepth)) {
    auto in = JQInput::Read(std::move(body));
    if (!in) return errors::Fail(ErrNotJSONAPI);
    shape = EnvelopeShape(*in);
    d.jq_ = std::move(*in);
  } else {
    auto doc = jsonenc::Parse(body);
    if (!doc) return errors::Fail(ErrNotJSONAPI);
    shape = EnvelopeShape(ValueView(*doc));
    d.raw_ = std::move(*doc);
    // Nested deeper: jq gets the text as received and reads it, or says why not.
    if (use == DecodeFor::JQ) d.body_ = std::move(body);
  }
  if (!shape) return errors::Fail(ErrNotJSONAPI);
  d.collection_ = *shape;
  return d;
}

errors::Result<JSONAPIDisplayer> NewJSONAPIDocumentDisplayer(Value doc, log::Logger logger, DecodeFor use) {
  // The result is the document's depth, used below. A document that cannot be encoded fails here
  // with that error.
  auto depth = jsonenc::CheckEncodable(doc);
  if (!depth) return errors::Fail(depth.error());
  // Deeper than jq surely reads: through the text, as a body is.
  if (use == DecodeFor::JQ && *depth > kJQSafeDepth) {
    // A deep document is encoded compactly (indent -1) and sent through the body path, which keeps
    // this text for jq.
    auto text = jsonenc::Encode(doc, {.indent = -1});
    if (!text) return errors::Fail(text.error());
    return NewJSONAPIDisplayer(std::move(*text), std::move(logger), use);
  }
  JSONAPIDisplayer d;
  d.logger_ = std::move(logger);
  std::optional<bool> shape;
  if (use == DecodeFor::JQ) {
    auto in = JQInput::FromValue(std::move(doc));
    if (!in) return errors::Fail(in.error());
    shape = EnvelopeShape(*in);
    d.jq_ = std::move(*in);
  } else {
    jsonenc::Reparse(doc);
    shape = EnvelopeShape(ValueView(doc));
    d.raw_ = std::move(doc);
  }
  if (!shape) return errors::Fail(ErrNotJSONAPI);
  d.collection_ = *shape;
  return d;
}

// Reads the body's blocks in order, on a thread of its own once the body
// proves large; the few blocks waiting for it bound what is held as text.
struct JSONAPIBodyReader::Parser {
  // Blocks are 256 KiB and at most four wait to be read, which bounds the queued text to about 1
  // MiB.
  static constexpr std::size_t kBlock = std::size_t{256} << 10;
  static constexpr std::size_t kMaxWaiting = 4;

  JQInput::Reader jq;
  jsonenc::DepthScanner depth{kJQSafeDepth};

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> waiting;
  bool closed = false;
  std::thread worker;

  ~Parser() { close(); }

  // Runs on the worker, or on the caller for a body under one block. Once the depth scan fails,
  // jq's reader is abandoned and every later block is ignored, because Finish then reparses the
  // whole text.
  void read(std::string_view block) {
    if (depth.Exceeded()) return;
    // Too deep: jq's reading is of no use, as the text decides.
    if (!depth.Scan(block)) {
      jq.Abandon();
      return;
    }
    jq.Write(block);
  }
  // The worker starts with the first full block. The caller blocks while four blocks wait, which
  // holds Write to the speed of reading.
  void push(std::string block) {
    if (!worker.joinable()) worker = std::thread([this] { loop(); });
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return waiting.size() < kMaxWaiting; });
    waiting.push_back(std::move(block));
    cv.notify_all();
  }
  void loop() {
    for (;;) {
      std::string block;
      {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return !waiting.empty() || closed; });
        // Closed with an empty queue ends the thread. Blocks still waiting at close are read
        // first.
        if (waiting.empty()) return;
        block = std::move(waiting.front());
        waiting.pop_front();
      }
      // Wakes a push waiting for room. The block is read outside the lock, so pushes can queue
      // meanwhile.
      cv.notify_all();
      read(block);
    }
  }
  // Waits until every block pushed is read.
  void close() {
    // There is nothing to wait for when no worker was ever started.
    if (!worker.joinable()) return;
    {
      std::lock_guard<std::mutex> l(mu);
      closed = true;
    }
    cv.notify_all();
    worker.join();
  }
};

JSONAPIBodyReader::JSONAPIBodyReader() : parser_(std::make_unique<Parser>()) {}
JSONAPIBodyReader::JSONAPIBodyReader(JSONAPIBodyReader&&) noexcept = default;
JSONAPIBodyReader& JSONAPIBodyReader::operator=(JSONAPIBodyReader&&) noexcept = default;
JSONAPIBodyReader::~JSONAPIBodyReader() = default;

// Each piece goes two ways. It goes into text_ while the body stays within kKeepText, and into
// pending_ for the parser. Once the limit would be passed, the kept text is freed and kept_ stays
// false for good. pending_ is handed off whenever it reaches a full block.
void JSONAPIBodyReader::Write(std::string_view piece) {
  if (kept_) {
    if (text_.size() + piece.size() <= kKeepText) {
      text_.append(piece);
    } else {
      kept_ = false;
      std::string().swap(text_);
    }
  }
  pending_.append(piece);
  if (pending_.size() >= Parser::kBlock) {
    parser_->push(std::move(pending_));
    // A moved-from string has unspecified contents, so it is reset explicitly.
    pending_ = std::string();
  }
}

// Flushes the partial block, then close waits for the worker, so the depth scan and jq's reader
// are complete on return. A second call finds nothing pending and no worker, and returns at once.
JSONAPIBodyReader::Parser& JSONAPIBodyReader::parsed() {
  Parser& p = *parser_;
  if (!pending_.empty()) {
    // A body that never filled a block is read here, with no thread.
    if (p.worker.joinable()) p.push(std::move(pending_));
    else p.read(pending_);
    std::string().swap(pending_);
  }
  p.close();
  return p;
}

// True only when the depth scan failed and the text was dropped for size. When the text was kept,
// Finish reparses it itself.
bool JSONAPIBodyReader::NeedsWholeBody() { return parsed().depth.Exceeded() && !kept_; }

// When the body was too deep, the kept text is passed to NewJSONAPIDisplayer. Otherwise the text
// is freed and jq's reader is finished; unreadable input or a non-envelope gives ErrNotJSONAPI.
errors::Result<JSONAPIDisplayer> JSONAPIBodyReader::Finish(log::Logger logger) {
  Parser& p = parsed();
  if (p.depth.Exceeded()) {
    if (!kept_) errors::ProgrammingError("a body read for jq was needed whole but not kept");
    return NewJSONAPIDisplayer(std::move(text_), std::move(logger), DecodeFor::JQ);
  }
  std::string().swap(text_);
  if (auto st = LoadJQ(); !st) return errors::Fail(st.error());
  JSONAPIDisplayer d;
  d.logger_ = std::move(logger);
  auto in = p.jq.Finish();
  if (!in) return errors::Fail(ErrNotJSONAPI);
  auto shape = EnvelopeShape(*in);
  if (!shape) return errors::Fail(ErrNotJSONAPI);
  d.jq_ = std::move(*in);
  d.collection_ = *shape;
  return d;
}

namespace {

// Decodes a document kept as text on first use; the text is no longer
// needed then.
const Value& decodeOnce(std::string& text, std::optional<Value>& value) {
  // A text that fails to parse leaves a null value, so later calls do not parse it again.
  if (!value) {
    auto doc = jsonenc::Parse(text);
    value = doc ? std::move(*doc) : Value();
    std::string().swap(text);
  }
  return *value;
}

}  // namespace

const Value& JSONAPIDisplayer::Payload() const {
  // An empty raw_ means the document went only to jq's reader, so no jsonenc value exists.
  if (!raw_) errors::ProgrammingError("a JSON:API document decoded for jq was displayed another way");
  return *raw_;
}

// Empty unless the body was too deep for jq to be given it already read.
std::string_view JSONAPIDisplayer::RawJSONPayload() const { return body_; }

std::optional<JQInput> JSONAPIDisplayer::TakeJQPayload() const {
  // The optional is reset after the move, since a moved-from optional still holds a value. A
  // second call gets nullopt.
  std::optional<JQInput> out = std::move(jq_);
  jq_.reset();
  return out;
}

errors::Result<JSONDisplayer> NewJSONDisplayer(std::string_view text) {
  // accept validates without building a value; decoding waits for Payload.
  if (!nlohmann::json::accept(text)) return errors::Fail(errors::New("not JSON"));
  JSONDisplayer d;
  d.text_ = std::string(text);
  return d;
}

const Value& JSONDisplayer::Payload() const { return decodeOnce(text_, value_); }

std::string_view JSONDisplayer::RawJSONPayload() const {
  // Once decoded, the text has been freed, so the raw payload is reported as empty.
  if (value_) return {};
  return text_;
}

// Built on the first call and cached in rows_. A single resource gives one row object, which is
// empty when data is missing. A collection gives one row per element of data, and an empty array
// when data is not an array. resource_type_ takes the first string type met.
const Value& JSONAPIDisplayer::TemplatedPayload() const {
  if (rows_) return *rows_;
  const Value& doc = Payload();
  const Value* data = nullptr;
  if (auto it = doc.find("data"); it != doc.end()) data = &*it;
  auto typeOf = [this](const Value& row) {
    if (!resource_type_.empty()) return;
    if (auto t = row.find(kResourceTypeKey); t != row.end() && t->is_string()) resource_type_ = t->get<std::string>();
  };
  if (!collection_) {
    rows_ = data ? rowOf(*data) : Value::object();
    typeOf(*rows_);
  } else {
    rows_ = Value::array();
    if (data && data->is_array()) {
      rows_->get_ref<Value::array_t&>().reserve(data->size());
      for (const auto& el : *data) {
        rows_->push_back(rowOf(el));
        typeOf(rows_->back());
      }
    }
  }
  return *rows_;
}

const std::string& JSONAPIDisplayer::ResourceType() const {
  // Called for its side effect, since building the rows sets resource_type_.
  TemplatedPayload();
  return resource_type_;
}

// Defaults and exclusions come from the first resource whose name matches this document's type;
// with no match both lists are empty. The type key becomes a "Resource" field only for single
// rows, and "external-id" is labelled "ID".
std::vector<Field> JSONAPIDisplayer::FieldTemplates() const {
  std::vector<std::string> defaults, exclude;
  for (const auto& rt : resource::All()) {
    if (rt.Name == ResourceType()) {
      defaults = rt.DefaultFields;
      exclude = rt.ExcludeFields;
      break;
    }
  }
  const Value& rows = TemplatedPayload();
  auto keys = collection_ ? collectColumns(rows, defaults, exclude) : orderedFields(rows, defaults, exclude);
  std::vector<Field> fields;
  for (const auto& k : keys) {
    if (k == kResourceTypeKey) {
      if (!collection_) fields.push_back({"Resource", "{{ index . \"" + k + "\" }}"});
      continue;
    }
    if (!allowedKey(k)) {
      logger_.Debug("Skipping attribute for display due to invalid characters", {"attribute", k});
      continue;
    }
    if (k == "external-id") {
      fields.push_back({KebabToLabel("id"), "{{ index . \"external-id\" }}"});
      continue;
    }
    // Example: "created-at" gives the label "Created At" and the template {{ index . "created-at"
    // }}.
    fields.push_back({KebabToLabel(k), "{{ index . \"" + k + "\" }}"});
  }
  return fields;
}

}  // namespace draxl::format

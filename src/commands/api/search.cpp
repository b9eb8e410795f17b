/*
 * Ranks the OpenAPI document's operations for a free-text query using an in-memory BM25 index that
 * is built for each search. indexRetrieve turns every operation into a document of analysed
 * fields: operation ID pieces, summary, path words, tag words and method. It parses the query into
 * normalised tokens, a verb and resource words, then scores documents by match clauses on those
 * fields. hybridSchemaSearcher::Search asks for a wider candidate pool, and
 * filterSchemaResultsByResource keeps the operations whose tags, path or ID name a query resource,
 * ordering them deterministically. Query and operations pass through the same tokenize,
 * splitCamelCase and normalizeToken steps, so their words meet in the same postings; results point
 * into `ops` by position.
 */
#include "commands/api/search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <utf8proc.h>

#include "lib/text/text.h"

namespace draxl::commands::api {

// The hybrid searcher has no state of its own: each Search call builds a fresh index, so one
// shared const instance serves every call.
std::shared_ptr<const schemaSearcher> schemaOperationSearcher = std::make_shared<hybridSchemaSearcher>();

namespace {

// BM25 saturation: repeats of a term in one field add less and less, approaching a factor of kK1 +
// 1.
constexpr double kK1 = 1.2;
// BM25 length weighting: 0 would ignore field length, 1 would fully normalise by it.
constexpr double kB = 0.75;

// API text is almost all ASCII: its characters skip the Unicode tables.
bool isASCII(utf8proc_int32_t c) { return c >= 0 && c < 0x80; }

// Code points of a text; bytes that are not UTF-8 become -1.
std::vector<utf8proc_int32_t> decode(std::string_view s) {
  std::vector<utf8proc_int32_t> out;
  out.reserve(s.size());
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    // ASCII bytes skip utf8proc and map straight to their code point.
    if (*p < 0x80) {
      out.push_back(*p++);
      --left;
      continue;
    }
    utf8proc_int32_t c = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    // A malformed or truncated sequence gives n <= 0; one byte is consumed and recorded as -1 so
    // the loop always advances, e.g. a lone 0xFF yields a single -1.
    if (n <= 0) {
      c = -1;
      n = 1;
    }
    out.push_back(c);
    p += n;
    left -= n;
  }
  return out;
}

// Callers never pass -1 here: standardAnalyze treats it as Other, tokenize sees it as no letter,
// and splitCamelCase writes '?' instead.
void append(std::string& out, utf8proc_int32_t c) {
  if (isASCII(c)) {
    out += static_cast<char>(c);
    return;
  }
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(c, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// ASCII categories are looked up once into a 128-entry table on first use; -1 (a bad byte) reports
// as unassigned, so it never counts as a letter or digit.
utf8proc_category_t category(utf8proc_int32_t c) {
  static const auto ascii = [] {
    std::array<utf8proc_category_t, 0x80> t{};
    for (utf8proc_int32_t i = 0; i < 0x80; ++i) t[i] = static_cast<utf8proc_category_t>(utf8proc_category(i));
    return t;
  }();
  if (isASCII(c)) return ascii[c];
  return c < 0 ? UTF8PROC_CATEGORY_CN : static_cast<utf8proc_category_t>(utf8proc_category(c));
}

utf8proc_int32_t toLower(utf8proc_int32_t c) {
  // Adding 'a' - 'A' (32) lowers only A–Z; other ASCII stays as it is.
  if (isASCII(c)) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return utf8proc_tolower(c);
}

bool isLetter(utf8proc_int32_t c) {
  auto k = category(c);
  // Relies on utf8proc's category order: Lu, Ll, Lt, Lm and Lo are consecutive.
  return k >= UTF8PROC_CATEGORY_LU && k <= UTF8PROC_CATEGORY_LO;
}
bool isDigit(utf8proc_int32_t c) { return category(c) == UTF8PROC_CATEGORY_ND; }
// Titlecase counts as upper, so it also starts a new camel-case piece.
bool isUpper(utf8proc_int32_t c) { return category(c) == UTF8PROC_CATEGORY_LU || category(c) == UTF8PROC_CATEGORY_LT; }

// Scripts whose characters are words of their own.
bool isIdeographic(utf8proc_int32_t c) {
  // Kana, CJK extension A, unified and compatibility ideographs, and supplementary planes 2–3.
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

enum class wb { Other, ALetter, Numeric, Extend, ExtendNumLet, MidLetter, MidNum, MidNumLet, Ideo };

// Test order matters: ideographs come first, so CJK letters (category Lo) become Ideo, not
// ALetter; marks become Extend before the letter test; letter numbers (Nl) join words like
// letters.
wb wordBreakClass(utf8proc_int32_t c) {
  if (c < 0) return wb::Other;
  if (isIdeographic(c)) return wb::Ideo;
  auto k = category(c);
  if (k >= UTF8PROC_CATEGORY_MN && k <= UTF8PROC_CATEGORY_ME) return wb::Extend;
  if (isLetter(c) || k == UTF8PROC_CATEGORY_NL) return wb::ALetter;
  if (k == UTF8PROC_CATEGORY_ND) return wb::Numeric;
  // Connector punctuation such as '_' joins words, so "user_id" stays one token.
  if (k == UTF8PROC_CATEGORY_PC) return wb::ExtendNumLet;
  switch (c) {
    case ':': case 0x00B7: case 0x0387: case 0x05F4: case 0x2027: case 0xFE13: case 0xFE55: case 0xFF1A:
      return wb::MidLetter;
    case '.': case '\'': case 0x2018: case 0x2019: case 0x2024: case 0xFE52: case 0xFF07: case 0xFF0E:
      return wb::MidNumLet;
    case ',': case ';': case 0x037E: case 0x0589: case 0x060C: case 0x060D: case 0x066C: case 0x07F8:
    case 0x2044: case 0xFE10: case 0xFE14: case 0xFE50: case 0xFE54: case 0xFF0C: case 0xFF1B:
      return wb::MidNum;
    default:
      return wb::Other;
  }
}

}  // namespace

// The word rules of Unicode text segmentation that matter for API text:
// letters and digits run together (v2, e2e), a word may hold an apostrophe
// or a point between letters (don't, e.g) and a point or comma between
// digits (2.6.0, 1,000); ideographs are words of one character.
std::vector<std::string> standardAnalyze(std::string_view text) {
  auto cps = decode(text);
  std::vector<std::string> out;
  std::string cur;
  wb last = wb::Other;  // class of the last word character in cur
  auto flush = [&] {
    if (!cur.empty()) out.push_back(std::move(cur));
    cur.clear();
    last = wb::Other;
  };
  for (std::size_t i = 0; i < cps.size(); ++i) {
    utf8proc_int32_t c = cps[i];
    wb k = wordBreakClass(c);
    switch (k) {
      // Flushing before and after gives each ideograph a word of its own.
      case wb::Ideo:
        flush();
        append(cur, toLower(c));
        flush();
        break;
      case wb::ALetter:
      case wb::Numeric:
      case wb::ExtendNumLet:
        append(cur, toLower(c));
        last = k;
        break;
      // A mark joins the word before it; a mark with no word before it is dropped.
      case wb::Extend:
        if (!cur.empty()) append(cur, c);
        break;
      case wb::MidLetter:
      case wb::MidNum:
      case wb::MidNumLet: {
        // Looks one code point ahead: in "v2.0" the '.' has Numeric on both sides and is kept,
        // giving "v2.0". In "end." the next class is Other, so the word ends as "end". In "a,b" a
        // comma needs digits, so "a" and "b" are separate.
        wb next = i + 1 < cps.size() ? wordBreakClass(cps[i + 1]) : wb::Other;
        bool letters = (k == wb::MidLetter || k == wb::MidNumLet) && last == wb::ALetter && next == wb::ALetter;
        bool digits = (k == wb::MidNum || k == wb::MidNumLet) && last == wb::Numeric && next == wb::Numeric;
        if (!cur.empty() && (letters || digits)) append(cur, c);
        else flush();
        break;
      }
      default:
        flush();
    }
  }
  // Emits the word still open at the end of the text.
  flush();
  return out;
}

// ---- memoryIndex ---------------------------------------------------------------

void memoryIndex::Add(const indexDocument& doc) {
  std::string id;
  for (const auto& f : doc)
    if (f.Name == "_id") id = f.Content;
  // Replaced slots keep their position; byID_ keeps one entry per id, so later document counts
  // exclude the old version.
  if (auto it = byID_.find(id); it != byID_.end()) {
    // Replace: the old document stops matching and stops counting.
    std::size_t old = it->second;
    for (auto& [_, fs] : fields_) {
      for (auto& [__, plist] : fs.postings)
        std::erase_if(plist, [old](const auto& p) { return p.first == old; });
      if (old < fs.lengths.size()) {
        fs.total -= fs.lengths[old];
        fs.lengths[old] = 0;
      }
    }
    ids_[old].clear();
  }
  // A document's number is its position in ids_; a replacement gets a new number at the end.
  std::size_t n = ids_.size();
  ids_.push_back(id);
  byID_[id] = n;
  for (const auto& f : doc) {
    if (!f.Indexed) continue;
    // A keyword field is one term, its whole content unchanged in case, e.g. "GET"; term clauses
    // must match it exactly.
    std::vector<std::string> terms =
        f.Analysis == fieldAnalysis::Keyword ? std::vector<std::string>{f.Content} : standardAnalyze(f.Content);
    auto& fs = fields_[f.Name];
    fs.analysis = f.Analysis;
    // Resizing to n + 1 gives documents added before this field first appeared a length of 0.
    fs.lengths.resize(n + 1, 0);
    fs.lengths[n] = static_cast<int>(terms.size());
    fs.total += static_cast<long>(terms.size());
    // Counting per document gives each term at most one posting per document, added in ascending
    // document order.
    std::map<std::string, int> tf;
    for (auto& t : terms) ++tf[t];
    for (auto& [t, count] : tf) fs.postings[t].emplace_back(n, count);
  }
}

double memoryIndex::termScore(const FieldStats& f, std::string_view term, std::vector<double>& scores,
                              std::vector<char>& matched) const {
  auto it = f.postings.find(term);
  if (it == f.postings.end() || it->second.empty()) return 0;
  // N is the number of distinct ids, not ids_.size(), so replaced slots do not inflate idf.
  double docs = static_cast<double>(byID_.size());
  double df = static_cast<double>(it->second.size());
  // BM25 idf; e.g. N = 10 and df = 1 gives ln(1 + 9.5/1.5) ≈ 1.99, and tf = 1 in a field of
  // average length then scores 1.99 × 2.2 / 2.2 ≈ 1.99.
  double idf = std::log(1 + (docs - df + 0.5) / (df + 0.5));
  // The average spreads the field's total over all documents, including those without the field.
  double avg = docs > 0 ? static_cast<double>(f.total) / docs : 0;
  for (const auto& [doc, tf] : it->second) {
    // Guards documents beyond the field's lengths vector, treating them as length 0.
    double len = doc < f.lengths.size() ? f.lengths[doc] : 0;
    double norm = kK1 * (1 - kB + (avg > 0 ? kB * len / avg : 0));
    scores[doc] += idf * (tf * (kK1 + 1)) / (tf + norm);
    matched[doc] = 1;
  }
  return idf;
}

std::vector<memoryIndex::Hit> memoryIndex::Search(const indexQuery& q, std::size_t n) const {
  std::vector<double> scores(ids_.size(), 0);
  std::vector<char> matched(ids_.size(), 0);
  if (q.MatchAll()) {
    std::fill(scores.begin(), scores.end(), 1.0);
    std::fill(matched.begin(), matched.end(), 1);
  }
  for (const auto& c : q.Should) {
    auto fit = fields_.find(c.Field);
    // A clause on a field no document has adds nothing.
    if (fit == fields_.end()) continue;
    if (c.kind == queryClause::Kind::Term) {
      // Scores add across clauses, so a token that matches both summary and path_tokens counts
      // twice.
      termScore(fit->second, c.Text, scores, matched);
      continue;
    }
    // A match analyses its text like the field: keyword fields keep it whole.
    bool keyword = fit->second.analysis == fieldAnalysis::Keyword;
    for (const auto& t : keyword ? std::vector<std::string>{c.Text} : standardAnalyze(c.Text))
      termScore(fit->second, t, scores, matched);
  }
  std::vector<std::size_t> docs;
  for (std::size_t i = 0; i < ids_.size(); ++i)
    if (matched[i] && !ids_[i].empty()) docs.push_back(i);
  std::stable_sort(docs.begin(), docs.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  if (docs.size() > n) docs.resize(n);
  std::vector<Hit> out;
  out.reserve(docs.size());
  for (auto d : docs) out.push_back({ids_[d], scores[d]});
  return out;
}

// ---- Text functions ------------------------------------------------------------

std::vector<std::string> tokenize(std::string_view text) {
  // Only letters and digits form tokens, unlike standardAnalyze: "user_id" gives "user" and "id",
  // and "2.6.0" gives "2", "6" and "0".
  std::vector<std::string> out;
  std::string cur;
  for (auto c : decode(text)) {
    if (isLetter(c) || isDigit(c)) {
      append(cur, toLower(c));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Each uppercase code point after the first starts a piece: "listWorkspaceVars" gives "list",
// "workspace" and "variable", and "getURL" gives "get", "u", "r" and "l". Other characters stay
// inside pieces.
std::vector<std::string> splitCamelCase(std::string_view text) {
  std::vector<std::string> pieces;
  std::string cur;
  auto cps = decode(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    auto c = cps[i];
    if (i > 0 && isUpper(c)) {
      pieces.push_back(std::move(cur));
      cur.clear();
    }
    if (c < 0) cur += '?';
    else append(cur, toLower(c));
  }
  // An empty text gives no pieces; otherwise the last open piece is added.
  if (!cps.empty()) pieces.push_back(std::move(cur));
  for (auto& p : pieces)
    if (p == "var" || p == "vars") p = "variable";
  return pieces;
}

std::string normalizeToken(const std::string& t) {
  static const std::set<std::string, std::less<>> dropped = {"",   "a",  "an",  "in",  "me",   "of",
                                                             "on", "to", "the", "for", "with", "please"};
  static const std::map<std::string, std::string, std::less<>> synonyms = {
      {"new", "create"},       {"add", "create"},     {"set", "update"},      {"edit", "update"},
      {"modify", "update"},    {"var", "variable"},   {"vars", "variable"},   {"variables", "variable"},
      {"all", "list"},         {"index", "list"},     {"browse", "list"},     {"collection", "list"},
      {"show", "get"},         {"find", "get"},       {"read", "get"},        {"fetch", "get"},
      {"stop", "cancel"},      {"abort", "cancel"},   {"remove", "delete"},   {"destroy", "delete"},
  };
  // Steps run in this order: stop words become empty, then synonyms apply, then plurals are cut. A
  // synonym's result is never cut further, e.g. "variables" maps straight to "variable".
  if (dropped.contains(t)) return "";
  if (auto it = synonyms.find(t); it != synonyms.end()) return it->second;
  // "policies" becomes "policy"; "ies" alone (3 characters) is left unchanged.
  if (t.size() > 3 && t.ends_with("ies")) return t.substr(0, t.size() - 3) + "y";
  // "workspaces" becomes "workspace"; "class" (ending "ss") and "bus" (under 4 characters) are
  // kept.
  if (t.size() >= 4 && t.ends_with("s") && !t.ends_with("ss")) return t.substr(0, t.size() - 1);
  return t;
}

std::vector<std::string> normalizeTokens(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& t : tokens) {
    auto n = normalizeToken(t);
    // Drops emptied tokens and later duplicates and keeps first-seen order: "add new item" gives
    // "create" and "item".
    if (n.empty() || !seen.insert(n).second) continue;
    out.push_back(std::move(n));
  }
  return out;
}

// Leading and trailing slashes are trimmed, so "/workspaces/{id}/runs/" gives three segments.
std::vector<std::string> pathSegments(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return {};
  return text::Split(path, '/');
}

searchIntent parseSchemaSearchIntent(std::string_view query) {
  static const std::set<std::string, std::less<>> verbs = {"get", "list", "delete", "update", "cancel", "create"};
  searchIntent in;
  in.Tokens = normalizeTokens(tokenize(query));
  for (const auto& t : in.Tokens) {
    // Only the first verb is the verb; later verbs count as resources. "delete the workspace runs"
    // gives verb "delete" and resources "workspace" and "run".
    if (in.Verb.empty() && verbs.contains(t)) in.Verb = t;
    else in.Resources.push_back(t);
  }
  // Resources with no verb default to "get"; a query of only stop words leaves both the verb and
  // the resources empty.
  if (in.Verb.empty() && !in.Resources.empty()) in.Verb = "get";
  return in;
}

// ---- Retrieval and ranking -------------------------------------------------------

indexDocument indexDocumentForOperation(const std::string& id, const openapi::Operation& op) {
  // Only the *_tokens fields are normalised like the query; operation_id and summary are matched
  // with standardAnalyze alone, so "listWorkspaces" is the single term "listworkspaces" there.
  std::string tags = text::Join(op.Tags(), " ");
  return {
      {"_id", id, fieldAnalysis::Keyword, true, true},
      {"operation_id", op.OperationID(), fieldAnalysis::Standard, true, true},
      {"operation_tokens", text::Join(normalizeTokens(splitCamelCase(op.OperationID())), " "), fieldAnalysis::Standard,
       true, false},
      {"summary", op.Summary(), fieldAnalysis::Standard, true, false},
      {"path_tokens", text::Join(normalizeTokens(tokenize(op.Path)), " "), fieldAnalysis::Standard, true, false},
      {"tag_tokens", text::Join(normalizeTokens(tokenize(tags)), " "), fieldAnalysis::Standard, true, false},
      {"method", op.Method, fieldAnalysis::Keyword, true, false},
      {"path", op.Path, fieldAnalysis::Keyword, false, true},
  };
}

indexQuery indexQueryForIntent(const std::vector<std::string>& tokens, const std::string& verb,
                               const std::vector<std::string>& resources) {
  indexQuery q;
  // Every token is tried against all five text fields, and the scores of its matches add up.
  for (const auto& t : tokens)
    for (const char* f : {"operation_id", "operation_tokens", "summary", "path_tokens", "tag_tokens"})
      q.Should.push_back({queryClause::Kind::Match, f, t});
  static const std::map<std::string, std::string, std::less<>> methods = {
      {"get", "GET"}, {"list", "GET"}, {"delete", "DELETE"}, {"update", "PATCH"}, {"cancel", "POST"}, {"create", "POST"}};
  // The verb adds a term clause on the method, e.g. "list" adds "GET", so operations with that
  // method gain score even without matching words.
  if (auto it = methods.find(verb); it != methods.end())
    q.Should.push_back({queryClause::Kind::Term, "method", it->second});
  return q;
}

errors::Result<std::vector<schemaSearchResult>> indexRetrieve(const context::Context& ctx, const std::string& query,
                                                              const std::vector<openapi::Operation>& ops,
                                                              int limit) {
  // A limit of zero or less, or one beyond the operation count, means every operation.
  if (limit <= 0 || static_cast<std::size_t>(limit) > ops.size()) limit = static_cast<int>(ops.size());
  memoryIndex idx;
  // The id is the operation's position, so std::stoul maps a hit back to its element of `ops`.
  for (std::size_t i = 0; i < ops.size(); ++i) idx.Add(indexDocumentForOperation(std::to_string(i), ops[i]));
  // Cancellation is checked once, after the index is built and before scoring.
  if (ctx.Done()) return errors::Fail(ctx.Cause());
  auto intent = parseSchemaSearchIntent(query);
  auto hits = idx.Search(indexQueryForIntent(intent.Tokens, intent.Verb, intent.Resources),
                         static_cast<std::size_t>(limit));
  std::vector<schemaSearchResult> out;
  out.reserve(hits.size());
  // Confidence is the raw BM25 sum; ResourceKey stays empty until filtering.
  for (const auto& h : hits) out.push_back({&ops[std::stoul(h.ID)], h.Score, ""});
  return out;
}

bool isNestedSubresourceOperation(const std::string& resource, const openapi::Operation& op) {
  auto segs = pathSegments(op.Path);
  // True when a segment normalises to the resource, the next is a placeholder and the one after is
  // not. An operation on something nested under the resource therefore qualifies.
  for (std::size_t i = 0; i + 2 < segs.size(); ++i)
    if (normalizeToken(segs[i]) == resource && openapi::IsPlaceholder(segs[i + 1]) &&
        !openapi::IsPlaceholder(segs[i + 2]))
      return true;
  return false;
}

std::string resourceKeyForOperation(const std::vector<std::string>& resources, const openapi::Operation& op) {
  auto opWords = normalizeTokens(splitCamelCase(op.OperationID()));
  auto pathWords = normalizeTokens(tokenize(op.Path));
  auto tagWords = normalizeTokens(tokenize(text::Join(op.Tags(), " ")));
  // Within one word source, the query's resource order decides which resource is returned.
  auto firstIn = [&](const std::vector<std::string>& words) -> std::string {
    for (const auto& r : resources)
      if (!r.empty() && std::find(words.begin(), words.end(), r) != words.end()) return r;
    return "";
  };
  // Tags are tried first, then path words, then operation ID words.
  std::string key = firstIn(tagWords);
  if (key.empty()) key = firstIn(pathWords);
  if (key.empty()) key = firstIn(opWords);
  // With a single resource, operations nested under it get no key and are filtered out.
  if (key.empty() || (resources.size() == 1 && isNestedSubresourceOperation(key, op))) return "";
  return key;
}

std::vector<schemaSearchResult> filterSchemaResultsByResource(const searchIntent& intent, int limit,
                                                              std::vector<schemaSearchResult> candidates) {
  if (limit <= 0 || static_cast<std::size_t>(limit) > candidates.size()) limit = static_cast<int>(candidates.size());
  bool anyKey = false;
  for (auto& c : candidates) {
    c.ResourceKey = resourceKeyForOperation(intent.Resources, *c.Operation);
    anyKey = anyKey || !c.ResourceKey.empty();
  }
  // Keyless candidates are dropped only if some candidate has a key; otherwise plain BM25 results
  // survive for queries naming no known resource.
  if (anyKey) std::erase_if(candidates, [](const auto& c) { return c.ResourceKey.empty(); });
  // Equal confidences fall back to operation ID, then method, then path, so output order does not
  // depend on index order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.Confidence != b.Confidence) return a.Confidence > b.Confidence;
    if (a.Operation->OperationID() != b.Operation->OperationID())
      return a.Operation->OperationID() < b.Operation->OperationID();
    if (a.Operation->Method != b.Operation->Method) return a.Operation->Method < b.Operation->Method;
    return a.Operation->Path < b.Operation->Path;
  });
  if (candidates.size() > static_cast<std::size_t>(limit)) candidates.resize(static_cast<std::size_t>(limit));
  return candidates;
}

errors::Result<std::vector<schemaSearchResult>> hybridSchemaSearcher::Search(const context::Context& ctx,
                                                                             const std::string& query,
                                                                             const std::vector<openapi::Operation>& ops,
                                                                             int limit) const {
  // The pool is three times the limit but at least 10, capped by the operation count: limit 5
  // gives 15, limit 2 gives 10, and 8 operations give 8.
  int n = std::min(std::max(3 * limit, 10), static_cast<int>(ops.size()));
  auto candidates = indexRetrieve(ctx, query, ops, n);
  // A retrieval failure, such as cancellation, is returned unchanged.
  if (!candidates) return candidates;
  // The query is parsed again here; indexRetrieve's intent is not passed out.
  return filterSchemaResultsByResource(parseSchemaSearchIntent(query), limit, std::move(*candidates));
}

}  // namespace draxl::commands::api

// Operation search: a BM25 full-text index over the operations of the
// OpenAPI document finds candidates; a small intent parser (verb and
// resource words) keeps the operations about those resources and orders
// them. Everything is built per search and thrown away.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "pkg/openapi/openapi.h"

namespace draxl::commands::api {

struct schemaSearchResult {
  const openapi::Operation* Operation = nullptr;
  double Confidence = 0;
  std::string ResourceKey;
};

class schemaSearcher {
 public:
  virtual ~schemaSearcher() = default;
  // At most `limit` results; `ops` must outlive them.
  virtual errors::Result<std::vector<schemaSearchResult>> Search(const context::Context& ctx, const std::string& query,
                                                                 const std::vector<openapi::Operation>& ops,
                                                                 int limit) const = 0;
};

class hybridSchemaSearcher final : public schemaSearcher {
 public:
  errors::Result<std::vector<schemaSearchResult>> Search(const context::Context& ctx, const std::string& query,
                                                         const std::vector<openapi::Operation>& ops,
                                                         int limit) const override;
};

// The searcher `api schema search` uses.
extern std::shared_ptr<const schemaSearcher> schemaOperationSearcher;

struct searchIntent {
  std::vector<std::string> Tokens;
  std::string Verb;  // "get", "list", "delete", "update", "cancel", "create" or empty
  std::vector<std::string> Resources;
};

// ---- The index -------------------------------------------------------------

enum class fieldAnalysis { Standard, Keyword };

struct indexField {
  std::string Name;
  std::string Content;
  fieldAnalysis Analysis = fieldAnalysis::Standard;
  bool Indexed = true;
  bool Stored = false;
};

using indexDocument = std::vector<indexField>;

// One clause of the query: a match (the text analysed like the field) or a
// term (the text as it is).
struct queryClause {
  enum class Kind { Match, Term } kind = Kind::Match;
  std::string Field;
  std::string Text;
};

// A disjunction of clauses, at least one of which must match; no clauses
// means every document matches with the same score.
struct indexQuery {
  std::vector<queryClause> Should;
  bool MatchAll() const { return Should.empty(); }
};

// In-memory index scored with BM25 per field (k1 1.2, b 0.75), each
// field's length normalised against that field's average length; a
// document's score is the sum over the clauses it matches.
class memoryIndex {
 public:
  // Adds the document, replacing one with the same "_id".
  void Add(const indexDocument& doc);
  struct Hit {
    std::string ID;
    double Score;
  };
  // The best `n` hits, highest score first; equal scores in insertion order.
  std::vector<Hit> Search(const indexQuery& q, std::size_t n) const;

 private:
  struct FieldStats {
    std::map<std::string, std::vector<std::pair<std::size_t, int>>, std::less<>> postings;  // term -> (doc, tf)
    std::vector<int> lengths;  // per document
    long total = 0;
    fieldAnalysis analysis = fieldAnalysis::Standard;
  };
  double termScore(const FieldStats& f, std::string_view term, std::vector<double>& scores,
                   std::vector<char>& matched) const;
  std::map<std::string, FieldStats, std::less<>> fields_;
  std::vector<std::string> ids_;
  std::map<std::string, std::size_t> byID_;
};

// Words split at Unicode word boundaries, lower-cased.
std::vector<std::string> standardAnalyze(std::string_view text);

// ---- Text functions --------------------------------------------------------

std::vector<std::string> tokenize(std::string_view text);
std::vector<std::string> splitCamelCase(std::string_view text);
std::string normalizeToken(const std::string& token);
std::vector<std::string> normalizeTokens(const std::vector<std::string>& tokens);
std::vector<std::string> pathSegments(std::string_view path);
searchIntent parseSchemaSearchIntent(std::string_view query);

indexDocument indexDocumentForOperation(const std::string& id, const openapi::Operation& op);
indexQuery indexQueryForIntent(const std::vector<std::string>& tokens, const std::string& verb,
                               const std::vector<std::string>& resources);
errors::Result<std::vector<schemaSearchResult>> indexRetrieve(const context::Context& ctx, const std::string& query,
                                                              const std::vector<openapi::Operation>& ops, int limit);
std::vector<schemaSearchResult> filterSchemaResultsByResource(const searchIntent& intent, int limit,
                                                              std::vector<schemaSearchResult> candidates);
std::string resourceKeyForOperation(const std::vector<std::string>& resources, const openapi::Operation& op);
bool isNestedSubresourceOperation(const std::string& resource, const openapi::Operation& op);

}  // namespace draxl::commands::api

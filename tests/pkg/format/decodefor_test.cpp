// A JSON:API document decoded straight into jq's values behaves as one
// decoded for display: the same envelope rules, the same jq results.
#include <gtest/gtest.h>

#include "pkg/format/jsonapi.h"

namespace draxl::format {
namespace {

struct JQRun {
  bool ok;
  std::string out, err;
};

JQRun runJQ(const Displayer& d, const std::string& expr) {
  auto io = std::make_shared<iostreams::Testing>();
  Outputter o(io);
  o.SetFormat(Format::JSON);
  o.SetJQFilter(expr);
  EXPECT_TRUE(o.RunsJQ());
  auto st = o.Display(d);
  return {static_cast<bool>(st), io->Output.String(), st ? "" : st.error().Text()};
}

TEST(DecodeForJQ, EnvelopeRulesAreTheSame) {
  const std::string docs[] = {
      "",
      "not json",
      "[]",
      "{}",
      "{} {}",
      R"({"data":null})",
      R"({"data":1})",
      R"({"data":"x"})",
      R"({"data":[1]})",
      R"({"data":{}})",
      R"({"data":{"id":"1","attributes":"s"}})",
      R"({"data":[{"id":"1"},{"id":"2","attributes":[1]}]})",
      R"({"errors":[{"status":"404"}]})",
      R"({"data":[{"id":"1"}],"data":{"type":"t"}})",
      R"({"data":{"attributes":{}}})",
      R"({"data":[]})",
      R"({"data":[{"type":"t"},{"id":"2","attributes":{"a":1}}],"meta":{}})",
      "\xef\xbb\xbf{\"data\":{\"id\":\"1\"}}",
  };
  for (const auto& doc : docs) {
    auto shown = NewJSONAPIDisplayer(doc, {});
    auto read = NewJSONAPIDisplayer(doc, {}, DecodeFor::JQ);
    ASSERT_EQ(static_cast<bool>(shown), static_cast<bool>(read)) << doc;
    if (!shown) {
      EXPECT_TRUE(read.error().Is(ErrNotJSONAPI)) << doc;
      continue;
    }
    EXPECT_EQ(shown->IsCollection(), read->IsCollection()) << doc;
    auto a = runJQ(*shown, ".");
    auto b = runJQ(*read, ".");
    EXPECT_EQ(a.out, b.out) << doc;
  }
}

// A body read as it arrives, cut anywhere, gives what the whole body gave.
TEST(DecodeForJQ, ReadAsItArrives) {
  auto deep = [](int depth) {
    return R"({"data":{"id":"1","attributes":{"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}}}";
  };
  const std::string docs[] = {
      "",
      "not json",
      "{} {}",
      R"({"data":1})",
      R"({"data":[{"id":"1"},{"id":"2","attributes":{"a":"é"\\
"}}]})",
      R"({"data":{"id":"1","attributes":{"n":[1.5e3,-0,1e400,nan]}}})",
      "\xef\xbb\xbf{\"data\":{\"id\":\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\"}}",
      deep(kJQSafeDepth - 3),
      deep(kJQSafeDepth),
      deep(300),
  };
  for (const auto& doc : docs) {
    for (std::size_t piece : {1, 7, 1000}) {
      auto whole = NewJSONAPIDisplayer(doc, {}, DecodeFor::JQ);
      JSONAPIBodyReader r;
      for (std::size_t i = 0; i < doc.size(); i += piece) r.Write(std::string_view(doc).substr(i, piece));
      EXPECT_FALSE(r.NeedsWholeBody());
      auto read = r.Finish({});
      ASSERT_EQ(static_cast<bool>(whole), static_cast<bool>(read)) << doc << " in pieces of " << piece;
      if (!whole) {
        EXPECT_EQ(whole.error().Text(), read.error().Text());
        continue;
      }
      EXPECT_EQ(whole->IsCollection(), read->IsCollection());
      auto a = runJQ(*whole, ".");
      auto b = runJQ(*read, ".");
      EXPECT_EQ(a.out, b.out) << doc;
      EXPECT_EQ(a.err, b.err) << doc;
    }
  }
}

TEST(DecodeForJQ, DeepDocuments) {
  auto nested = [](int depth) {
    return R"({"data":{"id":"1","attributes":{"x":)" + std::string(depth - 3, '[') + std::string(depth - 3, ']') +
           "}}}";
  };
  // Read straight for jq, given to jq as text, and too deep for jq.
  for (int depth : {kJQSafeDepth, kJQSafeDepth + 1, 300}) {
    auto shown = NewJSONAPIDisplayer(nested(depth), {});
    auto read = NewJSONAPIDisplayer(nested(depth), {}, DecodeFor::JQ);
    ASSERT_TRUE(shown && read) << depth;
    auto a = runJQ(*shown, ".data.id");
    auto b = runJQ(*read, ".data.id");
    EXPECT_EQ(a.ok, b.ok) << depth;
    EXPECT_EQ(a.out, b.out) << depth;
    if (depth <= kJQSafeDepth) EXPECT_EQ(b.out, "1\n");
    if (!b.ok) EXPECT_EQ(b.err.rfind("failed to unmarshal payload: ", 0), 0u) << b.err;
  }
  EXPECT_FALSE(NewJSONAPIDisplayer(nested(jsonenc::kMaxDepth + 1), {}, DecodeFor::JQ));
}

// Large documents are read in pieces; characters and escapes cut at a
// piece boundary come out whole.
TEST(DecodeForJQ, LargeDocumentsReadInPieces) {
  const std::string tail = "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80";  // three, four and five bytes
  std::string doc = R"({"data":[)";
  std::string ids;
  for (int i = 0; doc.size() < (std::size_t{5} << 20); ++i) {
    if (i) doc += ',';
    std::string id = "ws-" + std::to_string(i);
    doc += R"({"id":")" + id + R"(","attributes":{"name":"n\u00e9\"\\\n)" + std::string(i % 7, 'x') + tail + "\"}}";
    ids += id + "\n";
  }
  doc += "]}";
  auto read = NewJSONAPIDisplayer(doc, {}, DecodeFor::JQ);
  ASSERT_TRUE(read);
  auto r = runJQ(*read, "(.data[].id), ([.data[].attributes.name] | unique)");
  ASSERT_TRUE(r.ok) << r.err;
  std::string names = "[";
  for (int x = 6; x >= 0; --x) {
    names += x < 6 ? ",\n  " : "\n  ";
    jsonenc::EncodeString(names, "n\xc3\xa9\"\\\n" + std::string(x, 'x') + tail);
  }
  names += "\n]\n";
  EXPECT_TRUE(r.out == ids + names) << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 400));
}

}  // namespace
}  // namespace draxl::format

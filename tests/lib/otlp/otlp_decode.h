// Decodes OTLP export requests with protoc against the message definitions
// below, and reads protoc's text output back into a tree.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace draxl::testing {

// One text-format node: scalar fields by name, nested messages by name.
struct PbNode {
  std::multimap<std::string, std::string> scalars;
  std::multimap<std::string, PbNode> messages;

  std::string Scalar(const std::string& name) const;
  std::vector<const PbNode*> All(const std::string& name) const;
  const PbNode* One(const std::string& name) const;
  // Attribute value of a KeyValue list as protoc prints it ("\"x\"" stays
  // unquoted; ints and bools as text); "" when absent.
  std::string Attr(const std::string& key) const;
  bool HasAttr(const std::string& key) const;
  std::vector<std::string> AttrKeys() const;
};

// Decodes with protoc; fails the current test on a decoding error.
PbNode DecodeExportRequest(const std::string& body, std::string* text = nullptr);

// Every span of a decoded request.
std::vector<const PbNode*> Spans(const PbNode& req);

// The hex form of a bytes field as protoc prints it.
std::string BytesHex(const std::string& protocEscaped);

}  // namespace draxl::testing

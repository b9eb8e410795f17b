// What makes a decoded document a JSON:API envelope, written once for both
// value models the displayers decode into (jsonenc's and jq's).
#pragma once

#include <optional>
#include <string_view>

#include "pkg/format/format.h"

namespace draxl::format {

// V is a cheap view of one decoded value with IsObject(), IsArray(),
// Find(key) -> std::optional<V> (an object's member; the last of equal
// keys) and AllOf(pred) (over an array's elements).
//
// A resource can become a row when it is an object with an object as
// "attributes", or without "attributes" but with an "id" or a "type".
template <class V>
bool IsRowResource(const V& el) {
  if (!el.IsObject()) return false;
  if (auto attrs = el.Find("attributes")) return attrs->IsObject();
  return el.Find("id").has_value() || el.Find("type").has_value();
}

// The envelope is an object whose "data" is one such resource or an array
// of them. Tells whether it is a collection; nothing when it is no envelope.
template <class V>
std::optional<bool> EnvelopeShape(const V& doc) {
  if (!doc.IsObject()) return std::nullopt;
  auto data = doc.Find("data");
  if (!data) return std::nullopt;
  if (data->IsObject()) {
    if (!IsRowResource(*data)) return std::nullopt;
    return false;
  }
  if (data->IsArray() && data->AllOf([](const V& el) { return IsRowResource(el); })) return true;
  return std::nullopt;
}

// The shape of a document read for jq (defined beside the jq code).
std::optional<bool> EnvelopeShape(const JQInput& doc);

}  // namespace draxl::format

// Percent-encoding of URL parts, in the forms the service and its query
// strings expect.
#pragma once

#include <string>
#include <string_view>

namespace draxl::urlenc {

// Letters, digits and "-._~".
bool IsUnreserved(unsigned char c);

// Percent-encodes (upper-case hex) every byte `keep` refuses; NUL always.
std::string Escape(std::string_view s, bool (*keep)(unsigned char));

// A query key or value: unreserved bytes kept, space as "+", the rest escaped.
std::string QueryEscape(std::string_view s);
// The reverse: "+" is a space; malformed escapes stay as they are.
std::string QueryUnescape(std::string_view s);
// Percent-decodes once ("+" stays); malformed escapes stay as they are.
std::string Unescape(std::string_view s);

// One path segment: unreserved bytes and "$&+:=@" kept, "/" and the rest escaped.
std::string PathEscape(std::string_view s);

}  // namespace draxl::urlenc

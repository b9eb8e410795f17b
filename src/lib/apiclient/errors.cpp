/*
 * Text, matching and redaction for the client's error kinds. APIError prints as "404 Not Found"
 * and matches by status alone. RedirectError keeps only the scheme, host and path of a Location,
 * and StatusText supplies the reason phrases for its text.
 */
#include "lib/apiclient/errors.h"

#include "lib/strfmt/strfmt.h"

namespace draxl::apiclient {

std::string APIError::Text() const { return std::to_string(StatusCode) + " " + Message; }

// Message and details are ignored, so any 404 APIError matches ErrNotFound.
bool APIError::Matches(const errors::Cause& target) const {
  auto* t = dynamic_cast<const APIError*>(&target);
  return t && t->StatusCode == StatusCode;
}

RedirectError::RedirectError(int status, std::string_view location) : StatusCode(status) {
  // The query and fragment may carry secrets (signed addresses), and so may
  // user information in the authority.
  location = location.substr(0, location.find_first_of("?#"));
  std::size_t authority = location.find("//");
  if (authority != std::string_view::npos) {
    authority += 2;
    std::size_t end = location.find('/', authority);
    std::string_view host = location.substr(authority, end == std::string_view::npos ? end : end - authority);
    // The last "@" is used so that an "@" inside the user information is removed as well.
    if (auto at = host.rfind('@'); at != std::string_view::npos) {
      Location = std::string(location.substr(0, authority)) + std::string(location.substr(authority + at + 1));
      return;
    }
  }
  Location = std::string(location);
}

std::string RedirectError::Text() const {
  std::string status = std::to_string(StatusCode);
  if (std::string reason = StatusText(StatusCode); !reason.empty()) status += " " + reason;
  if (Location.empty()) return strfmt::Sprintf("%s: redirect without a location not followed", status);
  return strfmt::Sprintf("%s: redirect to %q not followed", status, Location);
}

// These exist only as comparison targets; Is against them goes through APIError::Matches.
const errors::Error ErrNotFound = errors::Make<APIError>(404, "Not Found");
const errors::Error ErrUnauthorized = errors::Make<APIError>(401, "Unauthorized");

std::string StatusText(int s) {
  switch (s) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // For an unlisted status this returns "", and RedirectError's text then shows the number
    // alone, as in "399: redirect to ... not followed".
    default: return "";
  }
}

}  // namespace draxl::apiclient

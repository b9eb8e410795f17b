#include "lib/apiclient/errors.h"

namespace draxl::apiclient {

std::string APIError::Text() const { return std::to_string(StatusCode) + " " + Message; }

bool APIError::Matches(const errors::Cause& target) const {
  auto* t = dynamic_cast<const APIError*>(&target);
  return t && t->StatusCode == StatusCode;
}

const errors::Error ErrNotFound = errors::Make<APIError>(404, "Not Found");
const errors::Error ErrUnauthorized = errors::Make<APIError>(401, "Unauthorized");

std::string StatusText(int s) {
  switch (s) {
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
    default: return "";
  }
}

}  // namespace draxl::apiclient

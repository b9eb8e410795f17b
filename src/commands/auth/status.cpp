/*
 * Reports whether the active profile's token works. It calls the account-details endpoint and
 * takes the username, the kind of authenticated resource and, when a link is given, the token's
 * expiry, then displays a StatusResult through the output formatter. statusDisplayer serves the
 * result's JSON record as payload and builds pretty or Markdown text. A missing profile, token or
 * client, a failed call or an unparsable body all go through displayUnauthorized.
 */
#include <cctype>

#include <nlohmann/json.hpp>

#include "commands/auth/auth.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"

namespace draxl::commands::auth {

using strfmt::Errorf;
using strfmt::Sprintf;

namespace {

// Renders the result in pretty and Markdown form, the record under JSON.
class statusDisplayer final : public format::Displayer, public format::StringPayloadDisplayer {
 public:
  // payload_ is built from result_ in the initializer list; this works because result_ is declared
  // before payload_ and so is already filled when JSON() runs.
  statusDisplayer(StatusResult r, std::shared_ptr<iostreams::IOStreams> io)
      : result_(std::move(r)), io_(std::move(io)), payload_(result_.JSON()) {}
  format::Format DefaultFormat() const override { return format::Format::Pretty; }
  std::vector<format::Field> FieldTemplates() const override { return {}; }
  const format::Value& Payload() const override { return payload_; }
  std::string StringPayload(format::Format f) const override {
    std::string expires;
    // The stored expiry is shown without its fraction of a second; a value rfc3339 rejects is
    // shown raw.
    if (!result_.ExpiresAt.empty()) expires = rfc3339(result_.ExpiresAt, true).value_or(result_.ExpiresAt);
    // The username is the service's text.
    std::string user = text::StripControls(result_.Username);
    if (f == format::Format::Markdown) {
      std::string out = Sprintf("Logged in to %s (%s: %s)", result_.Hostname, result_.TokenType, user);
      if (!expires.empty()) out += Sprintf("\nToken expires: %s", expires);
      return out;
    }
    auto cs = io_->GetColorScheme();
    std::string out = Sprintf("%s Logged in to %s (%s: %s)", cs.SuccessIcon().str(), result_.Hostname,
                              result_.TokenType, cs.MakeString(user).Bold().str());
    if (!expires.empty()) out += Sprintf("\n%s Token expires: %s", cs.SuccessIcon().str(), expires);
    return out;
  }

 private:
  StatusResult result_;
  std::shared_ptr<iostreams::IOStreams> io_;
  format::Value payload_;
};

// Null for a non-object or a missing key, so chains of lookups stop at the first gap instead of
// throwing.
const nlohmann::json* member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Follows relationships, authenticated-resource, data, type. Only the four listed kinds pass
// through; a missing, non-string or other value gives "user".
std::string tokenType(const nlohmann::json& data) {
  const nlohmann::json* rels = member(data, "relationships");
  const nlohmann::json* res = rels ? member(*rels, "authenticated-resource") : nullptr;
  const nlohmann::json* d = res ? member(*res, "data") : nullptr;
  const nlohmann::json* t = d ? member(*d, "type") : nullptr;
  if (t && t->is_string()) {
    std::string s = t->get<std::string>();
    if (s == "organizations" || s == "runs" || s == "users" || s == "teams") return s;
  }
  return "user";
}

// The token's expiry from the auth-token link, or nothing when it cannot be
// learnt.
std::string fetchExpiry(const context::Context& ctx, client::Client& c, std::string link) {
  // The fragment goes first, so a link like "/x#y" is checked and fetched as "/x".
  if (auto hash = link.find('#'); hash != std::string::npos) link.resize(hash);
  // Only a path on the service itself: the token must not travel elsewhere.
  if (link.empty() || link[0] != '/' || link.starts_with("//")) return "";
  auto resp = c.GetStream(ctx, link);
  // Any failure here leaves the expiry empty, while the status is still shown as active.
  if (!resp || resp->StatusCode != 200) return "";
  auto parsed = jsonenc::ParsePlain(resp->Body);
  if (!parsed) return "";
  try {
    const auto& doc = *parsed;
    const nlohmann::json* data = member(doc, "data");
    const nlohmann::json* attrs = data ? member(*data, "attributes") : nullptr;
    const nlohmann::json* at = attrs ? member(*attrs, "expired-at") : nullptr;
    if (!at || !at->is_string()) return "";
    return rfc3339(at->get<std::string>(), false).value_or("");
  } catch (const std::exception&) {
    return "";
  }
}

// In JSON and agent formats, a record with only the hostname is displayed first. The failure line
// always goes to the error stream, and ErrUnderlyingError is returned as the failure.
errors::Status displayUnauthorized(StatusOpts& opts, const std::string& hostname) {
  if (format::IsJSONOrAgent(opts.Output->GetFormat())) {
    StatusResult r;
    r.Hostname = hostname;
    if (auto st = opts.Output->Display(statusDisplayer(r, opts.IO)); !st) return st;
  }
  (void)opts.IO->Err().Write(
      Sprintf("%s Unauthorized for %s\n", opts.IO->GetColorScheme().FailureIcon().str(), hostname));
  return errors::Fail(cmd::ErrUnderlyingError);
}

// Gives the value of exactly n decimal digits starting at pos, or -1 when the span runs past the
// end or holds a non-digit; for "0930" at pos 2 with n 2 it gives 30.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

format::Value StatusResult::JSON() const {
  format::Value v = format::Value::object();
  v["hostname"] = Hostname;
  if (!Username.empty()) v["username"] = Username;
  if (!TokenType.empty()) v["token_type"] = TokenType;
  if (!ExpiresAt.empty()) v["expires_at"] = ExpiresAt;
  v["active"] = Active;
  return v;
}

// Validates a strict RFC 3339 timestamp and rewrites it. A lower-case t becomes T, z or a zero
// offset becomes Z, and trailing zeros leave the fraction; seconds set to true drops the fraction
// entirely. A value ending in .500+00:00 thus ends in .5Z, or with no fraction when seconds is
// true.
std::optional<std::string> rfc3339(std::string_view s, bool seconds) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // All six fields are read before the length check; a read past the end only yields -1, which the
  // checks below then reject.
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return std::nullopt;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: a year divisible by 100 but not by 400 has no February 29.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > mdays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  std::size_t i = 19;
  std::string frac;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) frac += s[i++];
    if (frac.empty() || frac.size() > 9) return std::nullopt;
  }
  std::string zone;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    zone = "Z";
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
    // The offset must be HH:MM no later than 23:59; digits() returns -1 when the tail is too
    // short.
    if (oh < 0 || oh > 23 || om < 0 || om > 59 || i + 3 >= s.size() || s[i + 3] != ':') return std::nullopt;
    zone = oh == 0 && om == 0 ? "Z" : std::string(s.substr(i, 6));
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string out = std::string(s.substr(0, 10)) + "T" + std::string(s.substr(11, 8));
  if (!seconds && !frac.empty()) out += "." + frac;
  return out + zone;
}

errors::Status runStatus(const context::Context& ctx, StatusOpts& opts) {
  std::string hostname = opts.Profile ? opts.Profile->GetHostname() : profile::kDefaultHostname;
  if (!opts.Profile || opts.Profile->GetToken().empty() || !opts.APIClient) return displayUnauthorized(opts, hostname);
  auto body = opts.APIClient->Api().Call(ctx, "GET", {"account", "details"}, {}, nullptr);
  if (!body) return displayUnauthorized(opts, hostname);
  auto parsed = jsonenc::ParsePlain(*body);
  if (!parsed) return displayUnauthorized(opts, hostname);
  const nlohmann::json& doc = *parsed;
  const nlohmann::json* data = member(doc, "data");
  // Unlike a failed call, a response whose shape is wrong is an error of its own, not an
  // unauthorized report.
  if (!data || !data->is_object()) return errors::Fail(errors::New("empty response from account details"));
  const nlohmann::json* attrs = member(*data, "attributes");
  const nlohmann::json* user = attrs ? member(*attrs, "username") : nullptr;
  if (!user || !user->is_string() || user->get<std::string>().empty())
    return errors::Fail(errors::New("no username in account details response"));

  StatusResult r;
  r.Hostname = hostname;
  r.Username = user->get<std::string>();
  r.TokenType = tokenType(*data);
  const nlohmann::json* links = member(*data, "links");
  const nlohmann::json* link = links ? member(*links, "auth-token") : nullptr;
  // The expiry is looked up only for a non-empty string link; fetchExpiry's failures leave it
  // empty.
  if (link && link->is_string() && !link->get<std::string>().empty())
    r.ExpiresAt = fetchExpiry(ctx, *opts.APIClient, link->get<std::string>());
  r.Active = true;
  return opts.Output->Display(statusDisplayer(r, opts.IO));
}

}  // namespace draxl::commands::auth

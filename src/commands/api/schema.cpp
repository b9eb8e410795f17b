/*
 * Builds the "schema" command group with its "search" and "get" subcommands over an OpenAPI
 * schema. Options are functions applied to a config, and one of them can supply the schema loader;
 * without it, the invocation's schema factory is used. Search joins the arguments into one query,
 * asks the searcher for matches with a limit of 10, and shows them through a displayer that keeps
 * both a template-friendly view and a lazily built payload. Get chooses path or operation lookup
 * by a leading slash, then sends the JSON through the outputter when it shapes output, or writes
 * it raw.
 */
#include "commands/api/schema.h"

#include "commands/cmdutil/cmdutil.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/format/jsonapi.h"

namespace draxl::commands::api {

using strfmt::Errorf;
using strfmt::Sprintf;

namespace {

// Options apply in order, so a later option that sets the same field overwrites an earlier one.
schemaCmdConfig configFrom(const std::vector<schemaCmdOption>& opts) {
  schemaCmdConfig cfg;
  for (const auto& o : opts) o(cfg);
  return cfg;
}

// A loader set through withSchemaLoader takes precedence, and each call loads the schema again;
// otherwise the schema comes from the invocation's factory.
std::shared_ptr<const openapi::Schema> loadSchema(cmd::Invocation& inv, const schemaCmdConfig& cfg) {
  if (cfg.loadSchema) return cfg.loadSchema();
  return openapi::SchemaFactory(&inv);
}

// Joins with single spaces: {"list", "workspaces"} gives "list workspaces", and an empty list
// gives an empty query.
std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? " " : "") + args[i];
  return out;
}

}  // namespace

schemaCmdOption withSchemaLoader(std::function<std::shared_ptr<const openapi::Schema>()> load) {
  return [load = std::move(load)](schemaCmdConfig& c) { c.loadSchema = load; };
}

std::vector<format::Field> SchemaSearchResultsDisplayer::FieldTemplates() const {
  return {
      {"Operation ID", "{{ .Operation.OperationID }}"},
      {"Method", "{{ .Operation.Method }}"},
      {"Path", "{{ .Operation.Path }}"},
      {"Summary", "{{ .Operation.Summary }}"},
  };
}

// Builds templated_ up front: one row per result, in result order, with the operation's ID,
// method, path and summary nested under "Operation", matching the paths used by FieldTemplates.
SchemaSearchResultsDisplayer::SchemaSearchResultsDisplayer(std::shared_ptr<const std::vector<openapi::Operation>> ops,
                                                           std::vector<schemaSearchResult> results)
    : ops_(std::move(ops)), results_(std::move(results)), templated_(format::Value::array()) {
  for (const auto& r : results_) {
    nlohmann::ordered_json op;
    op["OperationID"] = r.Operation->OperationID();
    op["Method"] = r.Operation->Method;
    op["Path"] = r.Operation->Path;
    op["Summary"] = r.Operation->Summary();
    nlohmann::ordered_json row;
    row["Operation"] = std::move(op);
    row["Confidence"] = r.Confidence;
    row["ResourceKey"] = r.ResourceKey;
    templated_.push_back(std::move(row));
  }
}

// Built on the first call and cached in payload_, so later calls return the same value. Unlike
// templated_, each item carries the operation's full object rather than four picked fields.
const format::Value& SchemaSearchResultsDisplayer::Payload() const {
  if (payload_) return *payload_;
  payload_ = format::Value::array();
  for (const auto& r : results_) {
    nlohmann::ordered_json item;
    // The operation object with its members in sorted order, as the
    // document encoder writes them.
    item["Operation"] = nlohmann::ordered_json::parse(r.Operation->Object().dump());
    item["Confidence"] = r.Confidence;
    item["ResourceKey"] = r.ResourceKey;
    payload_->push_back(std::move(item));
  }
  return *payload_;
}

errors::Status runSchemaSearch(cmd::Invocation& inv, const schemaCmdConfig& cfg, const std::vector<std::string>& args) {
  std::string query = joinArgs(args);
  auto schema = loadSchema(inv, cfg);
  // The operations are held in a shared pointer so the displayer can keep them alongside the
  // results it is given.
  auto ops = std::make_shared<const std::vector<openapi::Operation>>(schema->Operations());
  auto results = schemaOperationSearcher->Search(inv.ShutdownCtx, query, *ops, 10);
  if (!results) return errors::Fail(results.error());
  // No match is reported as a failure, not as an empty table.
  if (results->empty())
    return errors::Fail(Errorf("%s No API operations matched %q", inv.IO->GetColorScheme().FailureIcon().str(), query));
  return inv.Output->Display(SchemaSearchResultsDisplayer(ops, std::move(*results)));
}

errors::Status runSchemaGet(cmd::Invocation& inv, const schemaCmdConfig& cfg, const std::string& arg) {
  auto schema = loadSchema(inv, cfg);
  // A leading "/" selects lookup by exact path, covering every operation on it; any other argument
  // is taken as an operationId.
  auto atom = arg.starts_with("/") ? schema->AtomizePath(arg) : schema->AtomizeOperation(arg);
  if (!atom) return errors::Fail(atom.error());
  auto text = (*atom)->MarshalJSON();
  if (!text) return errors::Fail(Errorf("failed to marshal operation schema: %w", text.error()));
  // When the outputter shapes output, the JSON is wrapped in a displayer so that shaping applies;
  // otherwise the text is written unchanged, followed by a newline.
  if (inv.Output->Shapes()) {
    auto doc = format::NewJSONDisplayer(*text);
    if (!doc) return errors::Fail(Errorf("failed to marshal operation schema: %w", doc.error()));
    return inv.Output->Display(*doc);
  }
  return inv.IO->Out().Write(*text + "\n");
}

std::shared_ptr<cmd::Command> NewCmdAPISchema(cmd::Invocation& inv, std::vector<schemaCmdOption> opts) {
  auto c = cmd::NewGroup(
      "schema", "Search and inspect API operations",
      cmdutil::LongHelp(inv, R"(
          The {{ template "mdCodeOrBold" "draxl api schema" }} command group lets you search for API operations
          from the OpenAPI spec and inspect a single operation schema.
      )"),
      {newCmdAPISchemaSearch(inv, opts), newCmdAPISchemaGet(inv, opts)});
  c->NoAuthRequired = true;
  return c;
}

std::shared_ptr<cmd::Command> newCmdAPISchemaSearch(cmd::Invocation& inv, std::vector<schemaCmdOption> opts) {
  auto cfg = configFrom(opts);
  auto c = cmd::NewCommand("search", "Search API operations", "Search API operations by keywords.");
  c->Args.Args = {{"QUERY", "The search query to match against API operations.", false, true}};
  c->Examples = {{"Search for workspace operations", Sprintf("$ %s api schema search workspace", "draxl")}};
  // The lambda captures inv by reference, so the invocation must outlive the command, while cfg is
  // copied in.
  c->RunF = [&inv, cfg](cmd::Command&, const std::vector<std::string>& args) -> errors::Status {
    return runSchemaSearch(inv, cfg, args);
  };
  return c;
}

std::shared_ptr<cmd::Command> newCmdAPISchemaGet(cmd::Invocation& inv, std::vector<schemaCmdOption> opts) {
  auto cfg = configFrom(opts);
  auto c = cmd::NewCommand(
      "get", "Show API operation schema by operation ID or path",
      "Show a trimmed OpenAPI document for a single operationId or all operations on an exact API path.");
  c->Args.Args = {{"OPERATION_ID_OR_PATH", "An exact OpenAPI operationId or an API path (starting with /) to inspect."}};
  c->Examples = {
      {"Inspect the getWorkspace operation", Sprintf("$ %s api schema get getWorkspace", "draxl")},
      {"Show all operations on a path", Sprintf("$ %s api schema get /organizations/{organization}/workspaces", "draxl")},
  };
  c->RunF = [&inv, cfg](cmd::Command&, const std::vector<std::string>& args) -> errors::Status {
    // args.at(0) throws std::out_of_range when the argument list is empty.
    return runSchemaGet(inv, cfg, args.at(0));
  };
  return c;
}

}  // namespace draxl::commands::api

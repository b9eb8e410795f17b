#!/usr/bin/env python3
"""Expands api.def into the service's OpenAPI 3.0.0 document (openapi.json).

Usage: python3 data/openapi/gen.py [--check]
  --check  fails when openapi.json is not what api.def generates
"""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "api.def")
OUT = os.path.join(HERE, "openapi.json")

SERVER = "https://app.zarnvorlent.io/api/v2"
MEDIA = "application/vnd.api+json"
SINGLE_KINDS = {"get", "create", "update", "put", "action"}


class Resource:
    def __init__(self, name, rtype, prefix, noun, tag):
        self.name, self.type, self.prefix, self.noun, self.tag = name, rtype, prefix, noun, tag
        self.attrs, self.rels, self.split = [], [], False


def parse(path):
    tags, resources, ops = [], {}, []
    tag = res = None
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{lineno}"
            if line.startswith("tag "):
                name, _, desc = line[4:].partition(":")
                tag = name.strip()
                tags.append({"name": tag, "description": desc.strip()})
            elif line.startswith("resource "):
                m = re.match(r'resource (\w+) ([\w-]+)(?: ([\w-]+))? "([^"]+)"$', line)
                if not m:
                    sys.exit(f"{where}: bad resource line")
                res = Resource(m[1], m[2], m[3] or "", m[4], tag)
                if res.name in resources:
                    sys.exit(f"{where}: resource {res.name} declared twice")
                resources[res.name] = res
            elif line.startswith("attrs "):
                for a in line[6:].split():
                    key, _, typ = a.partition(":")
                    res.attrs.append((key, typ or "str"))
            elif line.startswith("rels "):
                for r in line[5:].split():
                    key, _, typ = r.partition(":")
                    res.rels.append((key, typ.rstrip("*"), typ.endswith("*")))
            elif line == "split":
                res.split = True
            else:
                head, _, summary = line.partition("|")
                words = head.split()
                if len(words) < 4 or not summary.strip():
                    sys.exit(f"{where}: bad operation line")
                method, opath, opid, kind = words[:4]
                kind, _, schema = kind.partition(":")
                query = [w[1:] for w in words[4:] if w.startswith("?")]
                ops.append({"method": method.lower(), "path": opath, "id": opid, "kind": kind,
                            "res": schema or res, "query": query,
                            "summary": summary.strip(), "where": where})
    for op in ops:
        if isinstance(op["res"], str):
            if op["res"] not in resources:
                sys.exit(f"{op['where']}: unknown resource {op['res']}")
            op["res"] = resources[op["res"]]
    return tags, resources, ops


def words(key):
    return key.replace("-", " ").replace("_", " ").replace(".", " ")


def sample(res, key, typ):
    if typ == "int":
        return 3 if "count" in key else 0
    if typ == "num":
        return 1.5
    if typ == "bool":
        return key in ("enabled", "global", "sensitive", "speculative-enabled", "queue-all-runs")
    if typ == "time":
        return "2026-03-02T14:05:09.123Z"
    if typ == "list":
        return []
    if typ == "obj":
        return {}
    if typ.startswith("enum("):
        return typ[5:-1].split("|")[0]
    return {
        "name": "my-" + res.type.rstrip("s").replace("ie", "y") if res.type.endswith("ies") else "my-" + res.type.rstrip("s"),
        "email": "admin@example.com", "username": "jdoe", "key": "AWS_REGION", "value": "eu-west-1",
        "description": f"An example {res.noun}", "message": "Triggered via API", "url": "https://example.com/hook",
        "organization-name": "acme", "engine-version": "1.9.2", "version": "1.0.0",
    }.get(key, f"example-{key}")


def attr_schema(key, typ):
    desc = f"The {words(key)}."
    if typ == "int":
        s = {"type": "integer"}
    elif typ == "num":
        s = {"type": "number"}
    elif typ == "bool":
        s = {"type": "boolean"}
    elif typ == "time":
        s = {"type": "string", "format": "date-time"}
    elif typ == "list":
        s = {"type": "array", "items": {"type": "string"}}
    elif typ == "obj":
        s = {"type": "object", "additionalProperties": True}
    elif typ.startswith("enum("):
        s = {"type": "string", "enum": typ[5:-1].split("|")}
    else:
        s = {"type": "string"}
    s["description"] = desc
    return s


def ref(name):
    return {"$ref": f"#/components/schemas/{name}"}


def example_id(res, n=1):
    return f"{res.prefix}{'AbCdEf12345678'[:14 - n]}{n}" if res.prefix else f"example-{n}"


def example_resource(res, n=1):
    attrs = {k: sample(res, k, t) for k, t in res.attrs}
    rels = {}
    for key, typ, many in res.rels:
        rid = {"id": f"{typ[:3]}-XyZ{n}", "type": typ}
        rels[key] = {"data": [rid] if many else rid}
    out = {"id": example_id(res, n), "type": res.type, "attributes": attrs}
    if rels:
        out["relationships"] = rels
    out["links"] = {"self": f"/api/v2/{res.type}/{example_id(res, n)}"}
    return out


REL_LINKS = {"type": "object", "properties": {"related": {"type": "string"}, "self": {"type": "string"}}}
ACTION_REQUEST = {"type": "object", "description": "Optional body of an action: a comment.",
                  "properties": {"comment": {"type": "string"}}}


def build_schemas(resources, ops):
    used_single = {o["res"].name for o in ops if o["kind"] in SINGLE_KINDS}
    used_list = {o["res"].name for o in ops if o["kind"] == "list"}
    identifier = {"type": "object", "description": "A reference to one resource.", "required": ["id", "type"],
                  "properties": {"id": {"type": "string"}, "type": {"type": "string"}}}
    s = {
        "ResourceIdentifier": identifier,
        # OpenAPI 3.0 ignores members beside a $ref, and nullable only widens a type written in the same
        # schema, so the one nullable reference is spelled out in place.
        "RelationshipToOne": {"type": "object", "description": "A to-one relationship.",
                              "properties": {"data": {**identifier, "nullable": True,
                                                      "description": "A reference to one resource, or null."},
                                             "links": REL_LINKS}},
        "RelationshipToMany": {"type": "object", "description": "A to-many relationship.",
                               "properties": {"data": {"type": "array", "items": ref("ResourceIdentifier")},
                                              "links": REL_LINKS}},
        "RelationshipRequest": {"type": "object", "description": "A list of resource references to add or remove.",
                                "required": ["data"],
                                "properties": {"data": {"type": "array", "items": ref("ResourceIdentifier")}}},
        "PaginationLinks": {"type": "object", "description": "Links between the pages of a list.",
                            "properties": {k: {"type": "string", "nullable": True}
                                           for k in ("self", "first", "prev", "next", "last")}},
        "PaginationMeta": {"type": "object", "description": "Meta member of a list document.",
                           "properties": {"pagination": {
                               "type": "object", "description": "Where a page lies in a list.",
                               "properties": {k: {"type": "integer", "nullable": k in ("prev-page", "next-page")}
                                              for k in ("current-page", "page-size", "prev-page", "next-page",
                                                        "total-pages", "total-count")}}}},
        "Error": {"type": "object", "description": "One error of a failed request.",
                  "properties": {"status": {"type": "string"}, "title": {"type": "string"},
                                 "detail": {"type": "string"},
                                 "source": {"type": "object", "description": "Where the error was found.",
                                            "properties": {"pointer": {"type": "string"},
                                                           "parameter": {"type": "string"}}}}},
        "ErrorDocument": {"type": "object", "description": "The body of a failed request.",
                          "required": ["errors"],
                          "properties": {"errors": {"type": "array", "items": ref("Error")}}},
        "StatusTimestamps": {"type": "object", "description": "When a resource entered each of its statuses.",
                             "additionalProperties": {"type": "string", "format": "date-time"}},
    }
    for res in resources.values():
        props = {}
        for k, t in res.attrs:
            if k in ("status-timestamps",):
                props[k] = ref("StatusTimestamps")
            elif k == "permissions":
                props[k] = {"type": "object", "description": "What the caller may do with it.",
                            "additionalProperties": {"type": "boolean"}}
            else:
                props[k] = attr_schema(k, t)
        attrs = {"type": "object", "description": f"Attributes of a {res.noun}.", "properties": props}
        rels = {k: ref("RelationshipToMany" if many else "RelationshipToOne") for k, _, many in res.rels}
        obj = {"type": "object", "description": f"A {res.noun} resource.", "required": ["type"],
               "properties": {"id": {"type": "string", "readOnly": True,
                                     "example": example_id(res)},
                              "type": {"type": "string", "enum": [res.type]},
                              "attributes": ref(f"{res.name}Attributes") if res.split else attrs}}
        if rels:
            obj["properties"]["relationships"] = {"type": "object", "properties": rels}
        obj["properties"]["links"] = {"type": "object", "properties": {"self": {"type": "string"}}}
        if res.split:
            s[f"{res.name}Attributes"] = attrs
        s[res.name] = obj
        if res.name in used_single:
            s[f"{res.name}Document"] = {"type": "object", "description": f"A document holding one {res.noun}.",
                                        "required": ["data"],
                                        "properties": {"data": ref(res.name),
                                                       "included": {"type": "array",
                                                                    "items": {"type": "object"}}}}
        if res.name in used_list:
            s[f"{res.name}ListDocument"] = {"type": "object", "description": f"A page of {res.noun} resources.",
                                            "required": ["data"],
                                            "properties": {"data": {"type": "array", "items": ref(res.name)},
                                                           "links": ref("PaginationLinks"),
                                                           "meta": ref("PaginationMeta")}}
    return dict(sorted(s.items()))


PARAM_TEXTS = {
    "organization_name": "The name of the organization.",
    "workspace_id": "The ID of the workspace (\"ws-\" followed by letters and digits).",
    "run_id": "The ID of the run (\"run-\" followed by letters and digits).",
    "project_id": "The ID of the project (\"prj-\" followed by letters and digits).",
    "team_id": "The ID of the team (\"team-\" followed by letters and digits).",
    "varset_id": "The ID of the variable set (\"varset-\" followed by letters and digits).",
    "page[number]": "The page to return, starting at 1.",
    "page[size]": "The number of records per page (at most 100).",
}


def path_param(name):
    if name in PARAM_TEXTS:
        desc = PARAM_TEXTS[name]
    elif name.endswith("_id"):
        desc = f"The ID of the {words(name[:-3])}."
    else:
        desc = f"The {words(name)}."
    return {"name": name, "in": "path", "required": True, "description": desc, "schema": {"type": "string"}}


def query_param(name):
    if name in PARAM_TEXTS:
        desc = PARAM_TEXTS[name]
        schema = {"type": "integer", "minimum": 1}
        if name == "page[size]":
            schema["maximum"] = 100
        return {"name": name, "in": "query", "required": False, "description": desc, "schema": schema}
    base = name.split("[")[0]
    inner = " ".join(words(x) for x in re.findall(r"\[([^\]]+)\]", name))
    desc = {"q": "Free-text search over names.", "sort": "Field to sort by; a leading - sorts descending.",
            "since": "Only return records created at or after this time.",
            "type": "The kind of rows to query.", "fields": "The fields to return."}.get(name)
    if not desc:
        desc = f"{'Filter' if base == 'filter' else 'Search'} by {inner}."
    return {"name": name, "in": "query", "required": False, "description": desc, "schema": {"type": "string"}}


ERRORS = {
    "401": "The token is missing or not valid.",
    "404": "The resource does not exist or the token may not see it.",
    "422": "The request body is not valid.",
    "429": "Too many requests; retry after the time given in the Retry-After header.",
}


def error_response(code):
    return {"description": ERRORS[code],
            "content": {MEDIA: {"schema": ref("ErrorDocument"),
                                "example": {"errors": [{"status": code, "title": ERRORS[code].split(";")[0]}]}}}}


def describe(op):
    res, kind = op["res"], op["kind"]
    noun = res.noun
    scope = ""
    m = re.match(r"/(\w[\w-]*)/\{(\w+)\}/", op["path"])
    if m and kind == "list":
        scope = f" of the {words(m[1].rstrip('s'))} given by {m[2]}"
    text = {
        "list": f"Returns a page of {noun} resources{scope}. Use page[number] and page[size] to walk the pages; "
                f"the links member of the response names the next page.",
        "get": f"Returns one {noun} as a JSON:API document, with its attributes and relationships.",
        "create": f"Creates a {noun}. Send a JSON:API document whose data has the type \"{res.type}\" and the "
                  f"attributes to set; the response holds the new {noun}.",
        "update": f"Updates the {noun}. Only the attributes present in the request body change; the response "
                  f"holds the updated {noun}.",
        "put": f"Replaces the {noun} with the one given in the request body.",
        "delete": f"Deletes the {noun}. This cannot be undone.",
        "action": f"Performs this action on the {noun}. An optional comment may be given in the request body.",
        "relpost": "Adds the referenced resources to the relationship. The body lists them as resource references.",
        "relpatch": "Replaces the relationship with the referenced resources.",
        "reldelete": "Removes the referenced resources from the relationship. The resources themselves are kept.",
        "raw": f"Returns the content as it is stored, not as a JSON:API document.",
        "text": "Returns plain text.",
        "upload": "Uploads the content as the request body. The content type is application/octet-stream.",
    }[kind]
    return f"{op['summary']}. {text}"


def build_operation(op, schemas):
    res, kind = op["res"], op["kind"]
    o = {"operationId": op["id"], "summary": op["summary"], "description": describe(op), "tags": [res.tag]}
    params = [path_param(p) for p in re.findall(r"\{(\w+)\}", op["path"])]
    if kind == "list":
        params += [query_param("page[number]"), query_param("page[size]")]
    params += [query_param(q) for q in op["query"]]
    if params:
        o["parameters"] = params
    single = {"data": example_resource(res)}
    body_example = {"data": {"type": res.type, "attributes": {k: sample(res, k, t) for k, t in res.attrs[:3]}}}
    rel_example = {"data": [{"id": "ws-AbCdEf12345671", "type": "workspaces"}]}
    if kind in ("create", "update", "put"):
        o["requestBody"] = {"required": True, "content": {MEDIA: {"schema": ref(f"{res.name}Document"),
                                                                  "example": body_example}}}
    elif kind in ("relpost", "relpatch", "reldelete"):
        o["requestBody"] = {"required": True, "content": {MEDIA: {"schema": ref("RelationshipRequest"),
                                                                  "example": rel_example}}}
    elif kind == "action":
        o["requestBody"] = {"required": False, "content": {MEDIA: {"schema": ACTION_REQUEST,
                                                                   "example": {"comment": "Approved"}}}}
    elif kind == "upload":
        o["requestBody"] = {"required": True, "content": {"application/octet-stream": {
            "schema": {"type": "string", "format": "binary"}}}}
    responses = {}
    if kind == "list":
        responses["200"] = {"description": f"A page of {res.noun} resources.", "content": {MEDIA: {
            "schema": ref(f"{res.name}ListDocument"),
            "example": {"data": [example_resource(res, 1)],
                        "links": {"self": "/api/v2/example?page%5Bnumber%5D=1&page%5Bsize%5D=20",
                                  "first": "/api/v2/example?page%5Bnumber%5D=1&page%5Bsize%5D=20",
                                  "prev": None, "next": None,
                                  "last": "/api/v2/example?page%5Bnumber%5D=1&page%5Bsize%5D=20"},
                        "meta": {"pagination": {"current-page": 1, "page-size": 20, "prev-page": None,
                                                "next-page": None, "total-pages": 1, "total-count": 1}}}}}}
    elif kind == "create":
        responses["201"] = {"description": f"The new {res.noun}.", "content": {MEDIA: {
            "schema": ref(f"{res.name}Document"), "example": single}}}
        responses["422"] = error_response("422")
    elif kind in ("get", "update", "put"):
        responses["200"] = {"description": f"The {res.noun}.", "content": {MEDIA: {
            "schema": ref(f"{res.name}Document"), "example": single}}}
        if kind != "get":
            responses["422"] = error_response("422")
    elif kind == "action":
        responses["202"] = {"description": "The action was accepted.", "content": {MEDIA: {
            "schema": ref(f"{res.name}Document"), "example": single}}}
        responses["409"] = {"description": "The action is not possible in the resource's current state.",
                            "content": {MEDIA: {"schema": ref("ErrorDocument")}}}
    elif kind == "raw":
        responses["200"] = {"description": "The stored content.", "content": {
            "application/json": {"schema": {"type": "object", "additionalProperties": True}},
            "application/octet-stream": {"schema": {"type": "string", "format": "binary"}}}}
        responses["307"] = {"description": "A redirect to a temporary download address."}
    elif kind == "text":
        responses["200"] = {"description": "The text.", "content": {"text/plain": {"schema": {"type": "string"}}}}
    else:  # delete, rel*, upload
        responses["204"] = {"description": "Done; no content."}
    for code in ("401", "404", "429"):
        responses[code] = error_response(code)
    o["responses"] = dict(sorted(responses.items()))
    if op["id"] == "ping":
        o["security"] = []
    return o


def build(tags, resources, ops):
    schemas = build_schemas(resources, ops)
    paths = {}
    seen = {}
    for op in ops:
        if op["id"] in seen:
            sys.exit(f"{op['where']}: operationId {op['id']} already used at {seen[op['id']]}")
        seen[op["id"]] = op["where"]
        item = paths.setdefault(op["path"], {})
        if op["method"] in item:
            sys.exit(f"{op['where']}: {op['method'].upper()} {op['path']} declared twice")
        item[op["method"]] = build_operation(op, schemas)
    return {
        "openapi": "3.0.0",
        "info": {"title": "Zarn Vorlent API", "version": "2.6.0",
                 "description": "The version 2 HTTP API of Zarn Vorlent and Vorlent Enterprise. Requests and "
                                "responses are JSON:API documents with the media type application/vnd.api+json; "
                                "every request carries a bearer token.",
                 "contact": {"name": "Zarn Vorlent support", "url": "https://app.zarnvorlent.io/support"}},
        "servers": [{"url": SERVER, "description": "Zarn Vorlent"},
                    {"url": "https://{hostname}/api/v2", "description": "Vorlent Enterprise",
                     "variables": {"hostname": {"default": "vorlent.example.com"}}}],
        "security": [{"bearerAuth": []}],
        "tags": tags,
        "paths": dict(sorted(paths.items())),
        "components": {
            "schemas": schemas,
            "securitySchemes": {"bearerAuth": {"type": "http", "scheme": "bearer",
                                               "description": "A user, team, organization or agent token."}},
        },
    }


def encode(doc):
    """Compact JSON with one path item, schema or top-level member per line, so diffs stay readable."""
    def c(v):
        return json.dumps(v, ensure_ascii=False, separators=(",", ":"))

    def table(t):
        return "{\n" + ",\n".join(f"{c(k)}:{c(v)}" for k, v in t.items()) + "\n}"

    parts = []
    for k, v in doc.items():
        if k == "paths":
            parts.append(f"{c(k)}:{table(v)}")
        elif k == "components":
            inner = ",\n".join(f"{c(ck)}:{table(cv) if ck == 'schemas' else c(cv)}" for ck, cv in v.items())
            parts.append(f"{c(k)}:{{\n{inner}\n}}")
        else:
            parts.append(f"{c(k)}:{c(v)}")
    text = "{\n" + ",\n".join(parts) + "\n}\n"
    assert json.loads(text) == doc
    return text


def main():
    tags, resources, ops = parse(SRC)
    doc = build(tags, resources, ops)
    text = encode(doc)
    counts = {}
    for item in doc["paths"].values():
        for m in item:
            counts[m.upper()] = counts.get(m.upper(), 0) + 1
    print(f"paths {len(doc['paths'])}, operations {sum(counts.values())} {dict(sorted(counts.items()))}, "
          f"schemas {len(doc['components']['schemas'])}, {len(text)} bytes", file=sys.stderr)
    if "--check" in sys.argv:
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("openapi.json is out of date: run python3 data/openapi/gen.py")
        return
    with open(OUT + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(OUT + ".tmp", OUT)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks every example of an OpenAPI 3.0 document against its schema.

Usage: python3 check_examples.py DOCUMENT
       python3 check_examples.py --self-test

Examples are the "example" and "examples" members of media types, parameters,
headers and schemas. Schemas are read as OpenAPI 3.0 reads them, not as plain
JSON Schema: members beside a "$ref" are ignored, "nullable" only widens a
"type" written in the same schema, and readOnly members do not belong in
requests (writeOnly ones not in responses). A schema that cannot be read that
way is a fault of its own, and fails every example whose value reaches it.
"""
import json
import re
import sys

TYPES = {"string", "number", "integer", "boolean", "array", "object"}
ANNOTATIONS = {"description", "title", "example", "default", "deprecated", "readOnly", "writeOnly",
               "externalDocs", "xml", "discriminator"}
ASSERTIONS = {"type", "format", "nullable", "enum", "properties", "required", "additionalProperties", "items",
              "allOf", "anyOf", "oneOf", "not", "minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum",
              "multipleOf", "minLength", "maxLength", "pattern", "minItems", "maxItems", "uniqueItems",
              "minProperties", "maxProperties"}
DATE_TIME = re.compile(r"\d{4}-\d\d-\d\d[Tt]\d\d:\d\d:\d\d(\.\d+)?([Zz]|[+-]\d\d:\d\d)$")
DATE = re.compile(r"\d{4}-\d\d-\d\d$")


class Checker:
    def __init__(self, doc):
        self.doc = doc

    def resolve(self, ref):
        if not ref.startswith("#/"):
            raise LookupError(f"reference {ref} is not local")
        node = self.doc
        for part in ref[2:].split("/"):
            part = part.replace("~1", "/").replace("~0", "~")
            if not isinstance(node, dict) or part not in node:
                raise LookupError(f"reference {ref} does not resolve")
            node = node[part]
        return node

    def schema_fault(self, schema):
        """Why OpenAPI 3.0 cannot read this one schema object as written, or None."""
        if not isinstance(schema, dict):
            return "schema is not an object"
        if "$ref" in schema:
            siblings = sorted(k for k in schema if k != "$ref")
            if siblings:
                return f"{', '.join(siblings)} beside $ref is ignored"
            try:
                self.resolve(schema["$ref"])
            except LookupError as e:
                return str(e)
            return None
        unknown = sorted(k for k in schema if k not in ASSERTIONS | ANNOTATIONS and not k.startswith("x-"))
        if unknown:
            return f"unknown keyword {', '.join(unknown)}"
        typ = schema.get("type")
        if typ is not None and typ not in TYPES:
            return f"type {typ!r} is not an OpenAPI 3.0 type"
        if schema.get("nullable") is True and typ is None:
            return "nullable without type"
        if typ == "array" and "items" not in schema:
            return "array without items"
        return None

    def lint(self, schema, where, out, seen):
        """Appends the schema faults of schema and of every schema it holds or refers to, each place once."""
        if id(schema) in seen:
            return
        seen.add(id(schema))
        fault = self.schema_fault(schema)
        if fault:
            out.append(f"{where}: {fault}")
            return
        if "$ref" in schema:
            self.lint(self.resolve(schema["$ref"]), schema["$ref"], out, seen)
            return
        for key in ("items", "additionalProperties", "not"):
            if isinstance(schema.get(key), dict):
                self.lint(schema[key], f"{where}/{key}", out, seen)
        for key in ("allOf", "anyOf", "oneOf"):
            for i, sub in enumerate(schema.get(key, [])):
                self.lint(sub, f"{where}/{key}/{i}", out, seen)
        for name, sub in schema.get("properties", {}).items():
            self.lint(sub, f"{where}/properties/{escape(name)}", out, seen)

    def check(self, schema, value, where, ctx, out, depth=0):
        """Appends to out one text per fault of value against schema; where names the value's place."""
        if depth > 64:
            out.append(f"{where}: references nest too deep")
            return
        fault = self.schema_fault(schema)
        if fault:
            out.append(f"{where}: schema fault: {fault}")
            return
        if "$ref" in schema:
            self.check(self.resolve(schema["$ref"]), value, where, ctx, out, depth + 1)
            return
        typ = schema.get("type")
        for key in ("allOf", "anyOf", "oneOf"):
            if key in schema:
                self.combine(key, schema[key], value, where, ctx, out, depth)
        if "not" in schema:
            sub = []
            self.check(schema["not"], value, where, ctx, sub, depth + 1)
            if not sub:
                out.append(f"{where}: matches the schema under not")
        if value is None:
            if typ is not None and schema.get("nullable") is not True:
                out.append(f"{where}: null where {typ} is wanted")
            return
        if "enum" in schema and value not in schema["enum"]:
            out.append(f"{where}: {json.dumps(value)} is not one of {json.dumps(schema['enum'])}")
        if typ is not None and not self.is_type(typ, value):
            out.append(f"{where}: {json.dumps(value)[:60]} is not of type {typ}")
            return
        if isinstance(value, str):
            self.check_string(schema, value, where, out)
        elif isinstance(value, (int, float)) and not isinstance(value, bool):
            self.check_number(schema, value, where, out)
        elif isinstance(value, list):
            self.check_array(schema, value, where, ctx, out, depth)
        elif isinstance(value, dict):
            self.check_object(schema, value, where, ctx, out, depth)

    def combine(self, key, subs, value, where, ctx, out, depth):
        results = []
        for sub in subs:
            faults = []
            self.check(sub, value, where, ctx, faults, depth + 1)
            results.append(faults)
        matched = sum(1 for r in results if not r)
        if key == "allOf":
            for r in results:
                out.extend(r)
        elif key == "anyOf" and matched == 0:
            out.append(f"{where}: matches none of anyOf ({'; '.join(r[0] for r in results)})")
        elif key == "oneOf" and matched != 1:
            out.append(f"{where}: matches {matched} of oneOf, not exactly one")

    @staticmethod
    def is_type(typ, value):
        if typ == "integer":
            return (isinstance(value, int) and not isinstance(value, bool)) or (
                isinstance(value, float) and value.is_integer())
        if typ == "number":
            return isinstance(value, (int, float)) and not isinstance(value, bool)
        return isinstance(value, {"string": str, "boolean": bool, "array": list, "object": dict}[typ])

    @staticmethod
    def check_string(schema, value, where, out):
        fmt = schema.get("format")
        if fmt == "date-time" and not DATE_TIME.match(value):
            out.append(f"{where}: {value!r} is not a date-time")
        if fmt == "date" and not DATE.match(value):
            out.append(f"{where}: {value!r} is not a date")
        if len(value) < schema.get("minLength", 0) or len(value) > schema.get("maxLength", len(value)):
            out.append(f"{where}: length of {value!r} is out of bounds")
        if "pattern" in schema and not re.search(schema["pattern"], value):
            out.append(f"{where}: {value!r} does not match {schema['pattern']}")

    @staticmethod
    def check_number(schema, value, where, out):
        if "minimum" in schema and (value < schema["minimum"] or (
                schema.get("exclusiveMinimum") is True and value == schema["minimum"])):
            out.append(f"{where}: {value} is below the minimum {schema['minimum']}")
        if "maximum" in schema and (value > schema["maximum"] or (
                schema.get("exclusiveMaximum") is True and value == schema["maximum"])):
            out.append(f"{where}: {value} is above the maximum {schema['maximum']}")
        if "multipleOf" in schema and (value / schema["multipleOf"]) % 1 != 0:
            out.append(f"{where}: {value} is not a multiple of {schema['multipleOf']}")

    def check_array(self, schema, value, where, ctx, out, depth):
        if len(value) < schema.get("minItems", 0) or len(value) > schema.get("maxItems", len(value)):
            out.append(f"{where}: {len(value)} items is out of bounds")
        if schema.get("uniqueItems") is True and len({json.dumps(v, sort_keys=True) for v in value}) != len(value):
            out.append(f"{where}: items are not unique")
        if "items" in schema:
            for i, item in enumerate(value):
                self.check(schema["items"], item, f"{where}[{i}]", ctx, out, depth + 1)

    def check_object(self, schema, value, where, ctx, out, depth):
        props = schema.get("properties", {})
        for name in schema.get("required", []):
            if name not in value and not self.skipped(props.get(name), ctx):
                out.append(f"{where}: required member {name!r} is missing")
        if len(value) < schema.get("minProperties", 0) or len(value) > schema.get("maxProperties", len(value)):
            out.append(f"{where}: {len(value)} members is out of bounds")
        extra = schema.get("additionalProperties", True)
        for name, member in value.items():
            at = f"{where}.{name}"
            if name in props:
                if self.skipped(props[name], ctx):
                    out.append(f"{at}: {'read' if ctx == 'request' else 'write'}-only member in a {ctx}")
                self.check(props[name], member, at, ctx, out, depth + 1)
            elif extra is False:
                out.append(f"{at}: member not allowed")
            elif isinstance(extra, dict):
                self.check(extra, member, at, ctx, out, depth + 1)

    def skipped(self, prop, ctx):
        """Whether a property schema does not apply in this context (readOnly in requests, writeOnly in responses)."""
        while isinstance(prop, dict) and "$ref" in prop:
            try:
                prop = self.resolve(prop["$ref"])
            except LookupError:
                return False
        if not isinstance(prop, dict):
            return False
        return (ctx == "request" and prop.get("readOnly") is True) or (
            ctx == "response" and prop.get("writeOnly") is True)


# Members whose values map names to objects: their keys are names, never keywords.
NAME_MAPS = {"paths", "properties", "schemas", "responses", "content", "headers", "examples", "parameters",
             "requestBodies", "securitySchemes", "links", "callbacks", "encoding", "variables"}


def escape(key):
    return key.replace("~", "~0").replace("/", "~1")


def walk(node, where, ctx, names=False, in_schemas=False):
    """Yields ("schema", schema, place) for every top schema of the document (component schemas and the
    schemas of media types, parameters and headers) and ("example", schema, example, place, context) for
    every example."""
    if isinstance(node, list):
        for i, v in enumerate(node):
            yield from walk(v, f"{where}/{i}", ctx)
        return
    if not isinstance(node, dict):
        return
    if in_schemas:
        for key, v in node.items():
            yield ("schema", v, f"{where}/{escape(key)}")
    elif not names and isinstance(node.get("schema"), dict):
        yield ("schema", node["schema"], f"{where}/schema")
        if "example" in node:
            yield ("example", node["schema"], node["example"], f"{where}/example", ctx)
        for name, ex in (node.get("examples") or {}).items():
            if isinstance(ex, dict) and "value" in ex:
                yield ("example", node["schema"], ex["value"], f"{where}/examples/{escape(name)}", ctx)
    for key, v in node.items():
        here = f"{where}/{escape(key)}"
        if names:
            yield from walk(v, here, ctx)
        elif key == "example":
            if "schema" not in node:
                yield ("example", node, v, here, None)  # a schema's own example
        elif key == "examples":
            continue
        elif key in ("requestBody", "parameters") and ctx is None:
            yield from walk(v, here, "request", key in NAME_MAPS)
        elif key == "responses":
            yield from walk(v, here, "response", True)
        else:
            yield from walk(v, here, ctx, key in NAME_MAPS and key != "schemas", key == "schemas")


def check_document(doc):
    """Returns (schema faults, number of examples, number of faulty ones, example fault texts)."""
    checker = Checker(doc)
    schema_faults, seen = [], set()
    count, faulty, faults = 0, 0, []
    for item in walk(doc, "#", None):
        if item[0] == "schema":
            checker.lint(item[1], item[2], schema_faults, seen)
            continue
        _, schema, example, where, ctx = item
        count += 1
        found = []
        checker.check(schema, example, "value", ctx, found)
        faulty += bool(found)
        faults.extend(f"{where}: {f}" for f in found)
    return schema_faults, count, faulty, faults


def self_test():
    """Cases a checker that accepted anything would pass; each names the fault it must find."""
    ident = {"type": "object", "required": ["id", "type"],
             "properties": {"id": {"type": "string", "readOnly": True}, "type": {"type": "string"}}}
    schemas = {"Ident": ident, "Stamp": {"type": "string", "format": "date-time"}}
    ref = {"$ref": "#/components/schemas/Ident"}
    cases = [
        # (schema, value, context, fault expected or None)
        (ref, {"id": "a", "type": "b"}, "response", None),
        ({**ref, "nullable": True}, {"id": "a", "type": "b"}, "response", "nullable beside $ref is ignored"),
        ({"nullable": True, "allOf": [ref]}, {"id": "a", "type": "b"}, "response", "nullable without type"),
        ({**ident, "nullable": True}, None, "response", None),
        (ident, None, "response", "null where object is wanted"),
        ({"type": "object", "nullable": True, "allOf": [ref]}, None, None, "null where object is wanted"),
        (ref, {"id": "a"}, "response", "required member 'type' is missing"),
        (ref, {"type": "b"}, "request", None),
        (ref, {"id": "a", "type": "b"}, "request", "read-only member in a request"),
        ({"type": "object", "properties": {"n": {"type": "integer"}}}, {"n": "3"}, None, "is not of type integer"),
        ({"type": "integer"}, True, None, "is not of type integer"),
        ({"type": "string", "enum": ["x", "y"]}, "z", None, "is not one of"),
        ({"type": "integer", "minimum": 1, "maximum": 100}, 0, None, "below the minimum"),
        ({"type": "array", "items": ref}, [{"id": "a", "type": "b"}, 3], "response", "value[1]: 3 is not of type"),
        ({"type": "array"}, [], None, "array without items"),
        ({"type": "object", "additionalProperties": {"$ref": "#/components/schemas/Stamp"}}, {"a": "yesterday"},
         None, "is not a date-time"),
        ({"type": "object", "additionalProperties": False}, {"a": 1}, None, "member not allowed"),
        ({"type": "null"}, None, None, "is not an OpenAPI 3.0 type"),
        ({"$ref": "#/components/schemas/Nope"}, 1, None, "does not resolve"),
        ({"oneOf": [{"type": "string"}, {"type": "string", "enum": ["a"]}]}, "a", None, "matches 2 of oneOf"),
    ]
    checker = Checker({"components": {"schemas": schemas}})
    failed = 0
    for schema, value, ctx, want in cases:
        found = []
        checker.check(schema, value, "value", ctx, found)
        ok = (not found) if want is None else any(want in f for f in found)
        if not ok:
            failed += 1
            print(f"case {json.dumps(schema)} with {json.dumps(value)}: want {want or 'no fault'}, got {found}")
    # The walk finds examples of media types, parameters and schemas, in requests and responses.
    doc = {"paths": {"/a": {"post": {
        "parameters": [{"name": "p", "in": "query", "schema": {"type": "integer"}, "example": "x"}],
        "requestBody": {"content": {"application/json": {"schema": ref, "example": {"id": "a", "type": "b"}}}},
        "responses": {"200": {"description": "ok", "content": {"application/json": {
            "schema": ref, "examples": {"one": {"value": {"id": 1, "type": "b"}}}}}}}}}},
        "components": {"schemas": {**schemas, "S": {"type": "string", "format": "date-time", "example": "now"},
                                   "Holder": {"type": "object", "properties": {"x": {**ref, "nullable": True}}}}}}
    schema_faults, count, _, faults = check_document(doc)
    if schema_faults != ["#/components/schemas/Holder/properties/x: nullable beside $ref is ignored"]:
        failed += 1
        print(f"schema walk: faults {schema_faults}")
    wants = ["parameters/0/example: value: \"x\" is not of type integer",
             "requestBody/content/application~1json/example: value.id: read-only member in a request",
             "examples/one: value.id: 1 is not of type string",
             "#/components/schemas/S/example: value: 'now' is not a date-time"]
    if count != 4 or any(not any(w in f for f in faults) for w in wants):
        failed += 1
        print(f"document walk: {count} examples, faults {faults}")
    print(f"{len(cases) + 2 - failed} of {len(cases) + 2} checker cases pass")
    return failed == 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(0 if self_test() else 1)
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    schema_faults, count, faulty, faults = check_document(doc)
    for fault in schema_faults:
        print(f"{fault} (schema fault)")
    for fault in faults:
        print(fault)
    if count == 0:
        sys.exit(f"{sys.argv[1]}: no examples found")
    if schema_faults or faults:
        sys.exit(f"{len(schema_faults)} schema faults; "
                 f"{faulty} of {count} examples do not match their schemas ({len(faults)} faults)")
    print(f"{count} examples match their schemas")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Checks step.yaml files against a JSON Schema, all in one run.

Usage: schema_verdicts.py SCHEMA.json STEP.yaml...
Prints one line per file, in order: "valid", or "invalid: " and why.

The YAML is read into JSON as YAML 1.1 reads it, like the tool's reader:
y/Y/n/N are booleans too, dates and other non-JSON values stay text (dates as
written), tags the safe loader does not know are taken as plain values, and only
the first document counts (later ones must still parse). A file that does not
load is invalid.
"""
import datetime
import json
import re
import sys

import jsonschema
import yaml


class Loader(yaml.SafeLoader):
    pass


# Implicit types as YAML 1.1 resolves them, less dates (kept as their text)
# and "=" (a value key no constructor builds).
Loader.yaml_implicit_resolvers = {
    first: [(tag, regexp) for tag, regexp in resolvers
            if tag not in ("tag:yaml.org,2002:timestamp", "tag:yaml.org,2002:value")]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()
}
Loader.add_implicit_resolver("tag:yaml.org,2002:bool", re.compile(r"^(?:y|Y|n|N)$"), list("yYnN"))
Loader.bool_values = dict(yaml.SafeLoader.bool_values, y=True, n=False)


def construct_untagged(loader, suffix_or_node, node=None):
    node = node if node is not None else suffix_or_node
    if isinstance(node, yaml.MappingNode):
        return loader.construct_mapping(node)
    if isinstance(node, yaml.SequenceNode):
        return loader.construct_sequence(node)
    return loader.construct_scalar(node)


Loader.add_constructor(None, construct_untagged)


def to_json(value):
    if isinstance(value, dict):
        return {json_key(k): to_json(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [to_json(v) for v in value]
    if value is None or isinstance(value, (str, bool, int, float)):
        return value
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.isoformat()
    return str(value)


def json_key(key):
    if key is None:
        return ""
    if isinstance(key, bool):
        return "true" if key else "false"
    return str(to_json(key))


def first_document(text):
    loader = Loader(text)
    try:
        first = loader.get_node() if loader.check_node() else None
        while loader.check_node():
            loader.get_node()
        return loader.construct_document(first) if first is not None else None
    finally:
        loader.dispose()


def verdict(validator, path):
    try:
        with open(path, encoding="utf-8") as file:
            document = to_json(first_document(file.read()))
    except (yaml.YAMLError, UnicodeDecodeError, TypeError, ValueError) as error:
        return "invalid: does not load: " + " ".join(str(error).split())
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    if not errors:
        return "valid"
    first = errors[0]
    where = "/".join(str(part) for part in first.absolute_path) or "(top)"
    return "invalid: " + where + ": " + " ".join(first.message.split())


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    for path in sys.argv[2:]:
        print(verdict(validator, path))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks that every *.json file in a folder parses as strict JSON and
validates against the schema: validate_json.py SCHEMA FOLDER [DEF]. The
schema may refer to the other *.schema.json files beside it by their file
names. With DEF each file is checked against that definition of the schema's
$defs (such as "atom", for the subtree that --get prints) instead of the
whole document. Prints one line per failure and exits 1 when there is any, 2
when nothing was checked."""
import json
import os
import sys

import jsonschema


def strict(text):
    def no_constant(name):
        raise ValueError("not JSON: " + name)
    return json.loads(text, parse_constant=no_constant)


def main():
    # Documents nest atoms up to 1024 deep; the parser and validator recurse.
    sys.setrecursionlimit(100000)
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    if len(sys.argv) > 3:
        if sys.argv[3] not in schema.get("$defs", {}):
            print(f"the schema has no definition '{sys.argv[3]}'")
            return 2
        schema = {"$schema": schema.get("$schema"), "$defs": schema["$defs"],
                  "$ref": "#/$defs/" + sys.argv[3]}
    folder = os.path.dirname(os.path.abspath(sys.argv[1]))
    store = {n: json.load(open(os.path.join(folder, n), encoding="utf-8"))
             for n in os.listdir(folder) if n.endswith(".schema.json")}
    try:
        from referencing import Registry, Resource
        registry = Registry().with_resources((n, Resource.from_contents(s)) for n, s in store.items())
        validator = jsonschema.Draft202012Validator(schema, registry=registry)
    except ImportError:
        # Debian's jsonschema (4.10) resolves references the older way.
        uri = "file://" + folder + "/"
        resolver = jsonschema.RefResolver(base_uri=uri + os.path.basename(sys.argv[1]), referrer=schema,
                                          store={uri + n: s for n, s in store.items()})
        validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
    names = sorted(n for n in os.listdir(sys.argv[2]) if n.endswith(".json"))
    failures = 0
    for name in names:
        path = os.path.join(sys.argv[2], name)
        try:
            with open(path, encoding="utf-8") as f:
                doc = strict(f.read())
        except ValueError as e:
            print(f"{name}: does not parse: {e}")
            failures += 1
            continue
        for error in validator.iter_errors(doc):
            print(f"{name}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")
            failures += 1
    if not names:
        print("no documents")
        return 2
    return 1 if failures else 0


sys.exit(main())

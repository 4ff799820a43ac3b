#!/usr/bin/env python3
"""Validates JSON results of mesfit against the schema document.

usage: validate_json.py SCHEMA FILE...

Prints "valid FILE" for each file that the schema accepts and, for one it
refuses, "invalid FILE: " and the first error with its place; exits with 1
when any file is invalid, with 77 when python3-jsonschema is missing.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: no jsonschema")
    sys.exit(77)


def main():
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failed = False
    for name in sys.argv[2:]:
        with open(name) as f:
            doc = json.load(f)
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
        if errors:
            e = errors[0]
            print("invalid %s: %s at %s" % (name, e.message, "/".join(str(p) for p in e.absolute_path)))
            failed = True
        else:
            print("valid %s" % name)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Two snapshots of a small web shop's project state, a day apart, and the delta between them.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/monday.zelkorstate" <<'JSON'
{
  "metadata": {"schema_version": 2, "project": "shop-web", "commit": "4be1f0c"},
  "rules": {
    "no-eval": {"severity": "high", "languages": ["js", "ts"], "description": "Never call eval."},
    "sql-params": {"severity": "high", "languages": ["py"], "description": "Bind SQL parameters."},
    "max-line": {"severity": "low", "limit": 100}
  },
  "findings": {
    "F-101": {"rule": "no-eval", "file": "src/legacy/loader.js", "line": 42, "status": "open"},
    "F-102": {"rule": "sql-params", "file": "api/orders.py", "line": 17, "status": "open"}
  },
  "memories": {
    "deploy-window": {"category": "process", "content": "Deploy on weekdays before 16:00.", "tags": ["ops", "deploy"]}
  },
  "data_model": {
    "entities": {
      "Order": {"table": "orders", "fields": {"id": "int", "total": "decimal", "status": "text"}},
      "Customer": {"table": "customers", "fields": {"id": "int", "email": "text"}}
    }
  }
}
JSON

cat >"$work/tuesday.zelkorstate" <<'JSON'
{
  "metadata": {"schema_version": 2, "project": "shop-web", "commit": "9d03a7e"},
  "rules": {
    "no-eval": {"severity": "high", "languages": ["ts", "js"], "description": "Never call eval."},
    "sql-params": {"severity": "critical", "languages": ["py", "sql"], "description": "Bind SQL parameters."},
    "max-line": {"severity": "low", "limit": 100.0},
    "no-console": {"severity": "low", "languages": ["ts"]}
  },
  "findings": {
    "F-102": {"rule": "sql-params", "file": "api/orders.py", "line": 17, "status": "fixed"},
    "F-103": {"rule": "no-console", "file": "src/cart/Cart.tsx", "line": 88, "status": "open"}
  },
  "memories": {
    "deploy-window": {"category": "process", "content": "Deploy on weekdays before 16:00.", "tags": ["deploy", "ops"]}
  },
  "data_model": {
    "entities": {
      "Order": {"table": "orders", "fields": {"id": "uuid", "total": "decimal", "status": "text"}},
      "Customer": {"table": "customers", "fields": {"id": "int", "email": "text"}}
    }
  }
}
JSON

echo "\$ zelkor state diff monday.zelkorstate tuesday.zelkorstate"
(cd "$work" && "$ZELKOR" state diff monday.zelkorstate tuesday.zelkorstate)
echo
echo "\$ zelkor state diff - tuesday.zelkorstate < tuesday.zelkorstate"
(cd "$work" && "$ZELKOR" state diff - tuesday.zelkorstate <tuesday.zelkorstate)

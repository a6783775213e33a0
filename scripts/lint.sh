#!/usr/bin/env bash
# clang-tidy (.clang-tidy) on the C++ files changed since the merge base with
# main, or on every file when there is no main to compare with (LINT_ALL=1
# forces that). A changed header brings in the source file beside it.
# Usage: scripts/lint.sh [build dir with compile_commands.json]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
jobs=${JOBS:-$(nproc)}
cd "$root"
[ -f "$build/compile_commands.json" ] || { echo "lint: no $build/compile_commands.json; configure first" >&2; exit 1; }

base=""
if [ "${LINT_ALL:-0}" != 1 ]; then
  for ref in main origin/main; do
    base=$(git merge-base HEAD "$ref" 2>/dev/null) && break || base=""
  done
fi
if [ -n "$base" ]; then
  # Committed changes since the base plus those in the working tree.
  mapfile -t changed < <( { git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h';
                            git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
else
  mapfile -t changed < <(git ls-files -- '*.cpp')
fi

# Layout first: changed files must already be as clang-format leaves them.
fmt=()
for f in "${changed[@]}"; do [ -n "$f" ] && [ -f "$f" ] && fmt+=("$f"); done
if [ ${#fmt[@]} -gt 0 ] && command -v clang-format-14 >/dev/null 2>&1; then
  if ! clang-format-14 --dry-run -Werror "${fmt[@]}" 2>/dev/null; then
    clang-format-14 --dry-run "${fmt[@]}" 2>&1 | grep -E '^[^ ]+:[0-9]+:[0-9]+: warning' | cut -d: -f1 | sort -u | sed 's/^/lint: not formatted: /' >&2
    echo "lint: run clang-format-14 -i on the files above" >&2
    exit 1
  fi
fi

# A batched (unity) build lists its batches, not the files in them: give each
# file its batch's command in a database of our own.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'PY'
import json, os, re, sys
entries = []
for e in json.load(open(sys.argv[1])):
    if not re.search(r'\.batches/batch_\d+\.cpp$', e["file"]):
        entries.append(e)
        continue
    # Members are named relative to their batch file.
    for rel in re.findall(r'^#include "(.+)"$', open(e["file"]).read(), re.M):
        src = os.path.normpath(os.path.join(os.path.dirname(e["file"]), rel))
        entries.append({"directory": e["directory"], "file": src,
                        "command": e["command"].replace(e["file"], src)})
json.dump(entries, open(sys.argv[2], "w"))
PY

# Files the build compiles (tests included), so each has its flags.
files=()
for f in "${changed[@]}"; do
  [ -n "$f" ] || continue
  case "$f" in *.h) f="${f%.h}.cpp" ;; esac
  [ -f "$f" ] || continue
  grep -q "\"file\": \"$root/$f\"" "$db/compile_commands.json" && files+=("$f")
done
if [ ${#files[@]} -eq 0 ]; then
  echo "lint: no changed C++ files${base:+ since ${base:0:12}}"
  exit 0
fi
echo "lint: clang-tidy on ${#files[@]} files${base:+ changed since ${base:0:12}}"
out=$db/out
status=0
printf '%s\n' "${files[@]}" | sort -u |
  xargs -P "$jobs" -n 1 clang-tidy -p "$db" --quiet --extra-arg=-Wno-unknown-warning-option >"$out" 2>&1 || status=1
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$out" || true
# The analyzer follows our calls into Qt's headers and reports there, e.g. a
# "leak" of the slot object QTimer::singleShot hands to Qt. A finding located
# in a system header is not ours to fix and NOLINT on our line cannot reach
# it, so it is shown but does not fail the run.
diag='^[^ ]+:[0-9]+:[0-9]+: (warning|error): '
ours=$(grep -E "$diag" "$out" | grep -v '^/usr/' || true)
theirs=$(grep -E "$diag" "$out" | grep '^/usr/' || true)
[ -z "$theirs" ] || echo "lint: findings inside system headers, not counted: $(printf '%s\n' "$theirs" | wc -l)"
if [ -n "$ours" ] || { [ $status -ne 0 ] && [ -z "$theirs" ]; }; then
  echo "lint: clang-tidy found faults (fix them, or NOLINT(check) with a reason)" >&2
  exit 1
fi
echo "lint: clean"

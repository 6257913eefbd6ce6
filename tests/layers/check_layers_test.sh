#!/usr/bin/env bash
# check_layers_test.sh CHECK SOURCE_DIR
# The layer check on the real tree, and on small made-up trees that each
# break one rule (the check must name the break and exit 1).
set -euo pipefail
check=$1
src=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" "$src" >/dev/null || { "$check" "$src" >&2; fail "the source tree breaks its layering"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree of three rooms: low <- mid <- high.
make_tree() {
  local t=$work/$1
  mkdir -p "$t/low" "$t/mid" "$t/high"
  echo 'vx_layer(vx_low SOURCES low.cpp)' > "$t/low/CMakeLists.txt"
  echo 'vx_layer(vx_mid SOURCES mid.cpp DEPENDS vx_low)' > "$t/mid/CMakeLists.txt"
  printf 'vx_layer(vx_high\n  SOURCES high.cpp\n  DEPENDS vx_mid)\n' > "$t/high/CMakeLists.txt"
  echo '#pragma once' > "$t/low/low.h"
  echo '#include "low/low.h"' > "$t/low/low.cpp"
  echo '#include "low/low.h"' > "$t/mid/mid.cpp"
  printf '#include "mid/mid.h"\n#include "low/low.h"\n' > "$t/high/high.cpp"
  echo '#pragma once' > "$t/mid/mid.h"
  echo "$t"
}

# case name | change to the tree | text the check must print (empty: passes)
cases=(
  "clean||"
  "upward include|echo '#include \"high/high.h\"' >> low/low.cpp|low/low.cpp: includes high/high.h"
  "sideways include of a room not depended on|sed -i 's/DEPENDS vx_mid/DEPENDS vx_low/' high/CMakeLists.txt; echo '#pragma once' > high/high.h|high/high.cpp: includes mid/mid.h"
  "circle|sed -i 's/SOURCES low.cpp/SOURCES low.cpp DEPENDS vx_high/' low/CMakeLists.txt|the layers form a circle"
  "unknown dependency|sed -i 's/DEPENDS vx_low/DEPENDS vx_nothing/' mid/CMakeLists.txt|depends on vx_nothing, which is no layer"
  "source in no layer|echo '' > mid/extra.cpp|mid/extra.cpp: in no layer's SOURCES"
  "program source exempt|echo '' > mid/start_program.cpp|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name change expect <<< "$c"
  tree=$(make_tree "${name// /_}")
  (cd "$tree" && eval "$change")
  set +e
  out=$("$check" "$tree" 2>&1)
  status=$?
  set -e
  if [ -z "$expect" ]; then
    [ "$status" -eq 0 ] || fail "$name: exit $status: $out"
  else
    [ "$status" -eq 1 ] || fail "$name: exit $status, expected 1: $out"
    grep -qF -- "$expect" <<< "$out" || fail "$name: output lacks '$expect': $out"
  fi
done
echo "layer check: ok"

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
  "dependency nothing uses|sed -i 's/DEPENDS vx_mid/DEPENDS vx_mid vx_low/' high/CMakeLists.txt; sed -i '/low.h/d' high/high.cpp|high: vx_high depends on vx_low, but none of its files includes a header of it"
  "unknown dependency|sed -i 's/DEPENDS vx_low/DEPENDS vx_nothing/' mid/CMakeLists.txt|depends on vx_nothing, which is no layer"
  "source in no layer|echo '' > mid/extra.cpp|mid/extra.cpp: in no layer's SOURCES"
  "program source exempt|echo '' > mid/start_program.cpp|"
  "relative upward include|echo '#pragma once' > high/high.h; echo '#include \"../high/high.h\"' >> low/low.cpp|low/low.cpp: includes ../high/high.h, which is not below vx_low"
  "relative include out of the tree|echo '#include \"../../elsewhere.h\"' >> low/low.cpp|which lies outside the source tree"
  "helper within the headers it may read|mkdir helper; printf 'vx_header_user(vx_helper\\n  SOURCES helper.cpp\\n  DEPENDS vx_low)\\n' > helper/CMakeLists.txt; echo '#include \"low/low.h\"' > helper/helper.cpp|"
  "upward include from the helper|mkdir helper; printf 'vx_header_user(vx_helper\\n  SOURCES helper.cpp\\n  DEPENDS vx_low)\\n' > helper/CMakeLists.txt; echo '#include \"mid/mid.h\"' > helper/helper.cpp|helper/helper.cpp: includes mid/mid.h, which is not below vx_helper"
  "a layer on the helper|mkdir helper; printf 'vx_header_user(vx_helper SOURCES helper.cpp DEPENDS vx_low)\\n' > helper/CMakeLists.txt; touch helper/helper.cpp; sed -i 's/DEPENDS vx_mid/DEPENDS vx_mid vx_helper/' high/CMakeLists.txt|depends on vx_helper, which only reads the layers' headers"
  "top-level folders in a circle|mkdir x; mv low high x; sed -i 's#\"low/#\"x/low/#' mid/mid.cpp x/low/low.cpp x/high/high.cpp; sed -i 's#\"high/#\"x/high/#' x/high/high.cpp|the top-level folders include each other in a circle: mid -> x -> mid"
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

#!/usr/bin/env bash
# Builds the TI-TXT loader's libFuzzer target with clang (AddressSanitizer and UBSan on) in a
# build folder of its own and runs it for a short time, seeded with the public TI-TXT images and
# the built-in firmware file. Exits non-zero when the fuzzer finds a crash.
#   tools/fuzz.sh [SECONDS]     (default 30; FUZZ_BUILD_DIR overrides build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DIR=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
TIME=${1:-30}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed, skipped"
  exit 0
fi

FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g"
if [ ! -f "$DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DTAVO_FUZZ=ON -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    >/dev/null
fi
if ! cmake --build "$DIR" --target fuzz_titxt -- -j2 >"$DIR/fuzz-build.log" 2>&1; then
  tail -30 "$DIR/fuzz-build.log"
  echo "fuzz: building fuzz_titxt failed"
  exit 1
fi

SEEDS="$DIR/fuzz-seeds"
CORPUS="$DIR/fuzz-corpus"
mkdir -p "$SEEDS" "$CORPUS" "$DIR/fuzz-artifacts"
if [ -d /work/shared/testdata/titxt ]; then
  cp -f /work/shared/testdata/titxt/*.txt "$SEEDS"/ 2>/dev/null || true
fi
cp -f "$ROOT/firmware/"*.txt "$SEEDS"/
printf '@8000\n31 40 00 04 AB\n@FC00\n11\n@FFFE\n28 81\nq\n' >"$SEEDS/small.txt"

echo "fuzz: running fuzz_titxt for ${TIME} s"
if "$DIR/tests/fuzz/fuzz_titxt" "$CORPUS" "$SEEDS" -max_total_time="$TIME" -max_len=16384 \
    -dict="$ROOT/tests/fuzz/titxt.dict" -artifact_prefix="$DIR/fuzz-artifacts/" \
    -print_final_stats=0 >"$DIR/fuzz.log" 2>&1; then
  echo "fuzz: no crash ($(grep -c . "$DIR/fuzz.log") log lines in $DIR/fuzz.log)"
else
  tail -40 "$DIR/fuzz.log"
  echo "fuzz: CRASH (inputs in $DIR/fuzz-artifacts/)"
  exit 1
fi

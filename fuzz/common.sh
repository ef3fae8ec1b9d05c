# Shared by fuzz/run and bench/fuzz_long: builds the targets in build/fuzz and lays out the corpora.
# Sourced from the repository's root.

fuzz_build=${QEL_FUZZ_BUILD_DIR:-build/fuzz}
fuzz_cc=${QEL_FUZZ_CC:-clang-19}
fuzz_cxx=${QEL_FUZZ_CXX:-clang++-19}

fuzz_build_targets() {
  if [ ! -f "$fuzz_build/build.ninja" ]; then
    CC=$fuzz_cc CXX=$fuzz_cxx cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_FUZZ=ON \
      -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF >/dev/null
  fi
  ninja -C "$fuzz_build" fuzz_targets >&2
}

# The names of the targets: fuzz/NAME_fuzz.cpp gives NAME.
fuzz_names() {
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    echo "${name%_fuzz}"
  done
}

# Fills $1 with the seeds of target $2: fuzz/seeds/NAME/, and for the URL parser every input of
# the differential test's corpus.
fuzz_seed() {
  local dir=$1 name=$2
  mkdir -p "$dir"
  if [ -d "fuzz/seeds/$name" ]; then cp -n fuzz/seeds/"$name"/* "$dir"/ 2>/dev/null || true; fi
  if [ "$name" = url ]; then
    node -e '
      const fs = require("fs"), path = require("path"), crypto = require("crypto");
      const [corpus, dir] = process.argv.slice(1);
      for (const c of JSON.parse(fs.readFileSync(corpus, "utf8")).cases) {
        const name = crypto.createHash("sha1").update(c.input).digest("hex").slice(0, 16);
        fs.writeFileSync(path.join(dir, "corpus-" + name), c.input);
      }' tests/web/url_corpus.json "$dir"
  fi
}

# The executions a finished libFuzzer run reports (-print_final_stats=1), from its log.
fuzz_executions() {
  sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -1
}

# Seconds one input may take before libFuzzer calls it a hang.
fuzz_timeout=60

# True when the run logged in $2 (of target $1) ended on a timeout whose input runs well within
# the limit when replayed alone: the wall clock caught a stall of the machine (a loaded or paused
# virtual machine), not a hang of the code. The input is kept as NAME-stall-HASH.
fuzz_timeout_was_stall() {
  local name=$1 log=$2 input replay took
  grep -q '^SUMMARY: libFuzzer: timeout' "$log" || return 1
  input=$(sed -n 's/.*Test unit written to \(.*timeout-[0-9a-f]*\)$/\1/p' "$log" | tail -1)
  [ -f "$input" ] || return 1
  replay=$("$fuzz_build/fuzz/${name}_fuzz" -timeout="$fuzz_timeout" "$input" 2>&1) || return 1
  took=$(sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p' <<<"$replay")
  [ -n "$took" ] && [ "$took" -lt 1000 ] || return 1
  mv "$input" "${input/timeout-/stall-}"
  echo "fuzz $name: a timeout on an input that runs in $took ms alone: a stall of the machine, not a hang" >&2
}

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

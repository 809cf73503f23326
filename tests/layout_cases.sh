# Sourced by the tests that try a layout check on small trees of their own.
fail() { echo "FAILED: $*" >&2; exit 1; }

# Runs a check and holds its outcome: expect_outcome NAME MUST_PASS TEXTS OUT COMMAND...
# MUST_PASS is yes or no; what the command prints goes to OUT and must hold each of TEXTS (`;`
# between them).
expect_outcome() {
  local name=$1 must_pass=$2 texts=$3 out=$4 passed text
  shift 4
  if "$@" >"$out" 2>&1; then passed=yes; else passed=no; fi
  [ "$passed" = "$must_pass" ] || { cat "$out"; fail "$name: passed=$passed, expected $must_pass"; }
  IFS=';' read -r -a wanted <<<"$texts"
  for text in "${wanted[@]}"; do
    grep -qF -- "$text" "$out" || { cat "$out"; fail "$name: the message does not hold '$text'"; }
  done
}

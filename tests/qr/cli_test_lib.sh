# Sourced by the veldrin-cli test scripts here, after their skip checks: a temporary folder $dir
# (removed at exit) and the checks that record a failure in $fail.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
run() {  # run WANTED-EXIT DESCRIPTION -- command...
  local want=$1 what=$2
  shift 3
  "$@" >"$dir/out" 2>"$dir/err"
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: exit $got, wanted $want"; cat "$dir/out" "$dir/err"; fail=1
  fi
}
has() {  # has FILE TEXT DESCRIPTION
  grep -qF -- "$2" "$1" || { echo "FAIL: $3: no '$2' in"; cat "$1"; fail=1; }
}

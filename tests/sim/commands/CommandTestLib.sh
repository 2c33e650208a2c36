# Shared by the command-line tests: a scratch folder, failure counting and running a command
# with its status and output kept. Source it, then finish with `finish`.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

# run PROGRAM ARGS...: keeps the exit status in $status, stdout in $work/out, stderr in $work/err.
run_program() {
    "$@" >"$work/out" 2>"$work/err"
    status=$?
}

# finish MESSAGE: exits 1 if anything failed, else prints MESSAGE.
finish() {
    [ "$failures" -eq 0 ] || exit 1
    echo "$1"
}

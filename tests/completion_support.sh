# Shared by the bash completion tests: asks the completion functions as bash asks them,
# and names that would run commands or expand if the completion expanded them. Sourced
# after data/bash-completion/magicpacket; sets `failed` to 1 on a failed check.
# The names must not expand here, and the variables serve the scripts that source this:
# shellcheck disable=SC2016,SC2034

# Names no longer than an interface name may be (15 characters) that the shell would turn
# into something else: command substitutions (which create p and q in the working
# directory), a glob, quotes and a backslash, tilde, brace and arithmetic expansions, and
# control operators.
hostile_names=('$(touch${IFS}p)' '`touch${IFS}q`' '*' "a'b\"c\\d" '~root' '{a,b}'
  '$((6*7))' ';x&y<z>')

# What the completion function offers for the last of the words, sorted, on one line.
offers() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

# Checks that the completion offers `want` and writes nothing on standard error: a
# completion function that speaks there has run something it should not have.
expect() {
  local name=$1 want=$2
  shift 2
  local got errors errors_file
  errors_file=$(mktemp)
  got=$(offers "$@" 2>"$errors_file")
  errors=$(<"$errors_file")
  rm -f "$errors_file"
  if [[ $got != "$want" ]]; then
    echo "FAIL $name: '${*:2}' offers '$got', expected '$want'"
    failed=1
  fi
  if [[ -n $errors ]]; then
    echo "FAIL $name: '${*:2}' wrote on standard error: $errors"
    failed=1
  fi
}

# The words the shell reads back from what the completion function offers, as the command
# line holds them once completed and run: one a line, sorted.
read_back() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$function"
  local -a words
  eval "words=(${COMPREPLY[*]})"
  ((${#words[@]} == 0)) || printf '%s\n' "${words[@]}" | LC_ALL=C sort
}

# Checks that the words read back are `want`, one a line (in any order).
expect_words() {
  local name=$1 want=$2
  shift 2
  local got
  got=$(read_back "$@")
  want=$(printf '%s' "$want" | LC_ALL=C sort)
  if [[ $got != "$want" ]]; then
    echo "FAIL $name: '${*:2}' reads back as"
    printf '  %q\n' "$got"
    echo "expected"
    printf '  %q\n' "$want"
    failed=1
  fi
}

# Checks that none of the hostile names ran its command in the working directory.
expect_nothing_ran() {
  local marker
  for marker in p q; do
    if [[ -e $marker ]]; then
      echo "FAIL $1: a hostile name ran 'touch $marker'"
      failed=1
      rm -f "$marker"
    fi
  done
}

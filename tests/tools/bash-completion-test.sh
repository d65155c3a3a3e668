#!/usr/bin/env bash
# The bash completion of updater-cli (packaging/linux/updater-cli.bash-completion): it completes
# the commands and each command's options, offers every option the command's --help names (so it
# cannot fall behind the program), and completes --in/--out with the port names `list --json`
# gives, quoted for the shell. It passes shellcheck.
# Usage: tests/tools/bash-completion-test.sh COMPLETION_FILE UPDATER_CLI
set -uo pipefail
completion=$1
cli=$2
failed=0
fail() {
  echo "bash-completion-test: $*" >&2
  failed=1
}

shellcheck -s bash "$completion" || fail "shellcheck finds fault with $completion"

# shellcheck source=/dev/null
source "$completion"
# complete WORDS...: what the completion offers for the last word, one per line.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _updater_cli
  printf '%s\n' "${COMPREPLY[@]}"
}
offers() {  # offers EXPECTED WORDS...
  local expected=$1
  shift
  grep -qxF -- "$expected" <<<"$(complete_words "$@")" || fail "\"$*\" does not offer \"$expected\": $(complete_words "$@" | tr '\n' ' ')"
}

offers update updater-cli up
offers --if-newer updater-cli update --if
offers --json updater-cli list --j
offers 20 updater-cli update --instance 2
offers report updater-cli rep
# The report's file: after the command, and after --report.
here=$(mktemp -d)
touch "$here/support.txt"
offers "$here/support.txt" updater-cli report "$here/supp"
offers "$here/support.txt" updater-cli update --report "$here/supp"
rm -rf "$here"
[ -z "$(complete_words updater-cli list --if)" ] || fail "list is offered --if-newer"

# Every option a command's help names is offered for it.
for command in version update report; do
  offered=$(complete_words updater-cli "$command" -)
  while read -r option; do
    grep -qxF -- "$option" <<<"$offered" || fail "$command: --help names $option, the completion does not offer it"
  done < <("$cli" "$command" --help | grep -oE '^  (-[a-z], )?--[a-z-]+(=full)?' | grep -oE -- '-{1,2}[a-z=-]+')
done

# Port names from `list --json`, quoted for the shell.
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat >"$fake/updater-cli" <<'FAKE'
#!/usr/bin/env bash
echo '{"event":"port","direction":"in","index":0,"name":"VEXO KTD-4 MIDIIN2"}'
echo '{"event":"port","direction":"out","index":0,"name":"VEXO KTD-4 MIDIOUT2"}'
FAKE
chmod +x "$fake/updater-cli"
PATH=$fake:$PATH offers 'VEXO\ KTD-4\ MIDIIN2' updater-cli update --in VEXO
PATH=$fake:$PATH offers 'VEXO\ KTD-4\ MIDIOUT2' updater-cli update --out ''

[ "$failed" = 0 ] && echo "bash-completion-test: passed"
exit "$failed"

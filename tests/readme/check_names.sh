#!/usr/bin/env bash
# Checks what the README names against the source tree it describes:
# - every `##` section is linked from the Contents paragraph;
# - every link to `#anchor` leads to a heading, and every relative file link to a file;
# - every path in backquotes that starts with a folder of the source tree exists
#   (`host/profiles/`, `sim/periph/boot_session.h`; build outputs such as `build/…` are not
#   checked, since no such folder is part of the source);
# - every file in scripts/ is named in the Layout section;
# - every Glossary entry "`Name` (`file`)" names something its file holds.
# Prints one line per fault; exit status 1 if there is any.
#   check_names.sh README_FILE SOURCE_DIR
set -uo pipefail
readme=$1
src=$2
faults=0
fault() {
  echo "README: $*" >&2
  faults=1
}

# The README without its code blocks: what they hold is commands, not names.
prose=$(awk '/^ *```/ { inside = !inside; next } !inside' "$readme")

# GitHub's anchor for a heading: lower case, punctuation but `-` and `_` dropped, spaces to `-`.
anchor() {
  printf '%s' "$1" | tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

anchors=$(printf '%s\n' "$prose" | sed -n 's/^#\{1,6\} \(.*\)$/\1/p' | while IFS= read -r h; do
  anchor "$h"
  echo
done)
contents=$(printf '%s\n' "$prose" | awk '/^Contents:/ { on = 1 } on && /^$/ { exit } on')
[ -n "$contents" ] || fault "no Contents paragraph"

while IFS= read -r heading; do
  a=$(anchor "$heading")
  [[ $contents == *"(#$a)"* ]] || fault "section \"$heading\" is not in Contents (#$a)"
done < <(printf '%s\n' "$prose" | sed -n 's/^## \(.*\)$/\1/p')

while IFS= read -r a; do
  grep -qxF -- "$a" <<<"$anchors" || fault "link to #$a leads to no heading"
done < <(printf '%s\n' "$prose" | grep -o '](#[^)]*)' | sed 's/^](#//; s/)$//' | sort -u)

while IFS= read -r target; do
  [ -e "$src/$target" ] || fault "link to $target: no such file in the source"
done < <(printf '%s\n' "$prose" | grep -o '](\([^#):/][^):]*\))' | sed 's/^](//; s/)$//' | sort -u)

while IFS= read -r path; do
  top=${path%%/*}
  # Build folders (build/, build-win/, …) may stand in the source folder, but are not source.
  [[ $top == build* ]] && continue
  [ -d "$src/$top" ] || continue
  [ -e "$src/$path" ] || fault "\`$path\` does not exist in the source"
done < <(printf '%s\n' "$prose" | grep -o '`[A-Za-z0-9_.-][A-Za-z0-9_.-]*/[A-Za-z0-9_./-]*`' | tr -d '`' | sort -u)

layout=$(printf '%s\n' "$prose" | awk '/^### Layout$/ { on = 1; next } on && /^#/ { exit } on')
[ -n "$layout" ] || fault "no Layout section"
for f in "$src"/scripts/*; do
  name=$(basename "$f")
  [[ $layout == *"\`$name\`"* ]] || fault "scripts/$name is not named in Layout"
done

glossary=$(printf '%s\n' "$prose" | awk '/^### Glossary$/ { on = 1; next } on && /^#/ { exit } on')
[ -n "$glossary" ] || fault "no Glossary section"
while IFS=$'\t' read -r name file; do
  if [ ! -f "$src/$file" ]; then
    fault "Glossary: $file (for $name) does not exist"
  elif ! grep -qw -- "$name" "$src/$file"; then
    fault "Glossary: $file holds no $name"
  fi
done < <(printf '%s\n' "$glossary" |
  sed -n 's/^- `\([A-Za-z_][A-Za-z0-9_]*\)` (`\([^`]*\)`).*/\1\t\2/p')

[ $faults -eq 0 ] && echo "README names checked"
exit $faults

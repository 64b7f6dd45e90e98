# Each product folder includes only itself, the floors its floor may use and resources/ (ids and data). The
# floors and what each may use are in floors.txt (beside tools/): foundation/'s own floors (kpl, services, tasks,
# win32, fs), then shell, metadata, the two format floors beside each other (inputs, compressed_inputs),
# playback, library, ui and properties.
# Every `#include "…"` naming a floor its own may not use is listed as FILE:LINE -> INCLUDED, and so is every
# include without a folder (`#include "x.h"`) that names no file of the including file's own folder; the status
# is then 1.
#     bash tools/floors.sh            (from the checkout; or VORN_SOURCE_DIR=CHECKOUT; VORN_FLOORS_FILE=FILE reads
#                                     another floors file)

floors_file=${VORN_FLOORS_FILE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/floors.txt}
[ -f "$floors_file" ] || { echo "no floors file $floors_file" >&2; exit 1; }
floors=()
folders=()
declare -A floor_of reach
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  if ! [[ $line =~ ^([a-z0-9_/]+):([a-z0-9_/ ]*)$ ]]; then
    echo "$floors_file: not a floor line: '$line'" >&2; exit 1
  fi
  floor=${BASH_REMATCH[1]}
  set -f; uses=(${BASH_REMATCH[2]}); set +f
  all=" $floor "
  for used in "${uses[@]}"; do
    [ -n "${floor_of[$used]+set}" ] || { echo "$floors_file: $floor uses $used, which is not a floor listed before it" >&2; exit 1; }
    for f in $used ${reach[$used]}; do [[ $all == *" $f "* ]] || all+="$f "; done
  done
  floor_of[$floor]=${#floors[@]}
  reach[$floor]=$all
  floors+=("$floor")
  top=${floor%%/*}
  [[ " ${folders[*]} " == *" $top "* ]] || folders+=("$top")
done < "$floors_file"

# The floor of a path inside the checkout into REPLY (empty: resources/ or a library's own header). A path in a
# folder holding floors of its own (foundation/) but outside them counts as that folder's last floor.
floor_of_path() {
  local path=$1 top=${1%%/*} f
  REPLY=
  [ "$top" != "$path" ] || return 0
  if [ -n "${floor_of[$top]+set}" ]; then REPLY=$top; return 0; fi
  for f in "${floors[@]}"; do
    if [[ $f == "$top"/* ]]; then
      REPLY=$f
      [[ $path == "$f"/* ]] && return 0
    fi
  done
}

cd "${VORN_SOURCE_DIR:-.}"
upward=()
folderless=()
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || { echo "no folder $folder/" >&2; exit 1; }
  for sub in "${floors[@]}"; do
    [[ $sub != "$folder"/* ]] || [ -d "$sub" ] || { echo "no folder $sub/" >&2; exit 1; }
  done
  while IFS=: read -r file line text; do
    [[ $text =~ \"([^\"]*)\" ]] || continue
    target=${BASH_REMATCH[1]}
    if [ "${target%%/*}" = "$target" ]; then       # no folder: a file beside the including one
      [ -f "$(dirname "$file")/$target" ] || folderless+=("$file:$line -> $target")
      continue
    fi
    floor_of_path "$target"; to=$REPLY
    [ -n "$to" ] || continue                       # resources/ or a library's own header
    floor_of_path "$file"; from=$REPLY
    if [[ ${reach[$from]} != *" $to "* ]]; then
      upward+=("$file:$line -> $target")
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.hpp' \
             --include='*.cpp' --include='*.c' --include='*.inl' "$folder")
done

# A GUID written out in two floors is one dependency the linker cannot see (a class, a page or a kind named by
# a copy): each is defined once, on the lowest floor that uses it, and the others include that header.
declare -A guid_floors
while IFS=: read -r file text; do
  floor_of_path "$file"
  key=$(tr -d ' \t' <<< "$text" | tr 'a-f' 'A-F' | sed 's/0X/0x/g')
  [[ ${guid_floors[$key]-} == *" $REPLY "* ]] || guid_floors[$key]+=" $REPLY "
done < <(grep -rhoE --include='*.h' --include='*.cpp' --include='*.c' -H \
           '\{ *0x[0-9A-Fa-f]+, *0x[0-9A-Fa-f]+, *0x[0-9A-Fa-f]+, *\{ *0x[0-9A-Fa-f]+( *, *0x[0-9A-Fa-f]+){7} *\} *\}' \
           "${folders[@]}")
twice=()
for key in "${!guid_floors[@]}"; do
  set -f; in_floors=(${guid_floors[$key]}); set +f
  (( ${#in_floors[@]} > 1 )) || continue
  ordered=()
  for f in "${floors[@]}"; do [[ ${guid_floors[$key]} == *" $f "* ]] && ordered+=("$f"); done
  twice+=("$key in ${ordered[*]}")
done

if (( ${#twice[@]} )); then
  printf '%s\n' "${twice[@]}" | sort >&2
  echo "${#twice[@]} GUIDs are written out in more than one floor" >&2
fi
if (( ${#upward[@]} + ${#folderless[@]} + ${#twice[@]} )); then
  (( ${#upward[@]} + ${#folderless[@]} )) && printf '%s\n' "${upward[@]}" "${folderless[@]}" | grep . >&2
  (( ${#upward[@]} )) && echo "${#upward[@]} includes reach a floor theirs may not use ($floors_file)" >&2
  (( ${#folderless[@]} )) && echo "${#folderless[@]} includes without a folder name no file of their own folder" >&2
  exit 1
fi
echo "floors: every include reaches its own floor or one it may use, and no GUID is written out in two floors"

# Each product folder includes only itself, the folders below it and resources/ (ids and data). Floors from
# the ground up: foundation, shell, metadata, inputs, playback, library, ui, compressed_inputs, properties; inside
# foundation/ its own floors, from the ground up:
#     kpl       the base library (strings, containers, exceptions, locks, the crash path)
#     services  the service registry and the services every floor shares
#     tasks     threads, abort signals, the main-thread queue and timers
#     win32     the Win32 layer (windows, dialogs, controls, shell helpers)
#     fs        files and streams, and what is built on them (the configuration file, the progress dialog)
# Every `#include "…"` naming a higher floor is listed as FILE:LINE -> INCLUDED, and so is every include without
# a folder (`#include "x.h"`) that names no file of the including file's own folder; the status is then 1.
#     bash tools/floors.sh            (from the checkout; or VORN_SOURCE_DIR=CHECKOUT)

folders=(foundation shell metadata inputs playback library ui compressed_inputs properties)
floors=(foundation/kpl foundation/services foundation/tasks foundation/win32 foundation/fs
        shell metadata inputs playback library ui compressed_inputs properties)
declare -A floor_of
for i in "${!floors[@]}"; do floor_of[${floors[$i]}]=$i; done

# The floor of a path inside the checkout into REPLY, as its index in `floors` (empty: resources/ or a library's
# own header). A foundation path outside foundation's floor folders counts as foundation's top floor.
floor_index() {
  local path=$1 top=${1%%/*}
  REPLY=
  [ "$top" != "$path" ] || return 0
  if [ "$top" = foundation ]; then
    local rest=${path#foundation/}
    local sub=${rest%%/*}
    if [ "$sub" != "$rest" ] && [ -n "${floor_of[foundation/$sub]+set}" ]; then
      REPLY=${floor_of[foundation/$sub]}
    else
      REPLY=${floor_of[foundation/fs]}
    fi
  elif [ -n "${floor_of[$top]+set}" ]; then
    REPLY=${floor_of[$top]}
  fi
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
    floor_index "$target"; to=$REPLY
    [ -n "$to" ] || continue                       # resources/ or a library's own header
    floor_index "$file"; from=$REPLY
    if (( to > from )); then
      upward+=("$file:$line -> $target")
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.hpp' \
             --include='*.cpp' --include='*.c' --include='*.inl' "$folder")
done

if (( ${#upward[@]} + ${#folderless[@]} )); then
  printf '%s\n' "${upward[@]}" "${folderless[@]}" | grep . >&2
  (( ${#upward[@]} )) && echo "${#upward[@]} includes reach a higher floor (order: ${floors[*]})" >&2
  (( ${#folderless[@]} )) && echo "${#folderless[@]} includes without a folder name no file of their own folder" >&2
  exit 1
fi
echo "floors: every include reaches its own floor or a lower one"

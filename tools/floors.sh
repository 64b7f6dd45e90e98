# Each product folder includes only itself, the folders below it and resources/ (ids and data). Floors from
# the ground up: foundation, shell, metadata, inputs, playback, library, ui, compressed_inputs, properties.
# Every `#include "…"` naming a higher floor is listed as FILE:LINE -> INCLUDED, and the status is 1.
#     bash tools/floors.sh            (from the checkout; or VORN_SOURCE_DIR=CHECKOUT)

floors=(foundation shell metadata inputs playback library ui compressed_inputs properties)
declare -A floor_of
for i in "${!floors[@]}"; do floor_of[${floors[$i]}]=$i; done

cd "${VORN_SOURCE_DIR:-.}"
upward=()
for folder in "${floors[@]}"; do
  [ -d "$folder" ] || { echo "no folder $folder/" >&2; exit 1; }
  while IFS=: read -r file line text; do
    [[ $text =~ \"([^\"]*)\" ]] || continue
    target=${BASH_REMATCH[1]}
    top=${target%%/*}
    [ "$top" != "$target" ] || continue           # a file of the same folder
    [ -n "${floor_of[$top]+set}" ] || continue     # resources/ or a library's own header
    if (( floor_of[$top] > floor_of[$folder] )); then
      upward+=("$file:$line -> $target")
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.hpp' \
             --include='*.cpp' --include='*.c' --include='*.inl' "$folder")
done

if (( ${#upward[@]} )); then
  printf '%s\n' "${upward[@]}" >&2
  echo "${#upward[@]} includes reach a higher floor (order: ${floors[*]})" >&2
  exit 1
fi
echo "floors: every include reaches its own floor or a lower one"

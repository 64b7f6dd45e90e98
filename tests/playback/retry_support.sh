# Sourced by the scripts that record what the player plays from the null sink: `retry FUNCTION` and `end_unshown`.
#
# Under load the sound system now and then drops or adds a period; a check that fails is run again, four times at
# most (retry_attempts), before the test fails; retry_cleanup, where a script defines it, runs after each failed
# attempt. The player says when its output ran dry while more audio was coming (the machine did not keep up): an
# "underruns N" line in vorn-inspect play's output (out.raw), a "device: underrun" mark in the program's debug
# output (first.log). An attempt may also say itself that the machine was too slow for what it checks (a file
# slow.txt). A gap heard then shows nothing about the player, so an attempt that failed that way is not
# held against it: when every attempt of a check failed so, the check is left unshown (not failed), the script
# goes on, and end_unshown, at its end, skips the test naming what could not be shown. A failure without an
# underrun stays a failure.
retry_attempts=4
unshown=()

underran() {  # the player of the last attempt ran dry in the middle of the sound, or it was too slow to show
    [ -e slow.txt ] || grep -q 'underruns [1-9]' out.raw 2> /dev/null || grep -q 'device: underrun' first.log 2> /dev/null
}

retry() {  # retry FUNCTION
    local n words=(zero once twice three four five) dry=0
    for ((n = 1; n <= retry_attempts; n++)); do
        rm -f out.raw first.log slow.txt
        if ( "$1" ) 2> attempt.err; then return 0; fi
        if underran; then
            dry=$((dry + 1))
            echo "attempt $n of $1 (the machine did not keep up: $(cat slow.txt 2> /dev/null || echo "the output ran dry")): $(cat attempt.err)" >&2
        else
            echo "attempt $n of $1: $(cat attempt.err)" >&2
        fi
        if declare -F retry_cleanup > /dev/null; then retry_cleanup; fi
    done
    if [ "$dry" = "$retry_attempts" ]; then
        unshown+=("$1")
        return 0
    fi
    fail "$1 failed ${words[$retry_attempts]} times"
}

end_unshown() {
    [ ${#unshown[@]} = 0 ] ||
        skip "this machine did not keep up with real-time playback in every attempt of ${unshown[*]} (the player's output ran dry, or the commands came too late to show anything); the other checks passed"
}

#!/bin/bash
# The bash completion as bash runs it: COMP_WORDS and COMP_CWORD set as the
# shell sets them for a line, _ovmhost called, COMPREPLY compared.
#   completion_test.sh COMPLETION_SCRIPT OVMHOST TAPWELL.ovm PROBEGOOD.ovm MODULE_FOLDER
set -u
script=$1 ovmhost=$2 tapwell=$3 probe=$4 folder=$5
source "$script"
failures=0

# expect "WORDS..." -- "REPLIES...": the last word is the one completed.
expect() {
    local -a words=() wanted=()
    while [[ $1 != -- ]]; do words+=("$1"); shift; done
    shift
    wanted=("$@")
    COMP_WORDS=("$ovmhost" "${words[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _ovmhost
    local got wanted_text
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    wanted_text=$(printf '%s\n' "${wanted[@]}" | sort)
    if [[ $got != "$wanted_text" ]]; then
        printf 'FAIL: ovmhost %s<TAB>\n  wanted: %s\n  got:    %s\n' "${words[*]}" \
            "$(printf '[%s] ' "${wanted[@]}")" "$(printf '[%s] ' "${COMPREPLY[@]}")"
        failures=$((failures + 1))
    fi
}

# Commands, and the commands of patch.
expect "" -- demo info list patch process render response validate
expect "re" -- render response
expect "--v" -- --version
expect patch "" -- check render run
# A command's options, from its own --help.
expect process --pl -- --plugin
expect process "$tapwell" --a -- --automate --automate-file --automate-step
expect patch run --inp -- --input
expect response "$tapwell" --c -- --compare --csv
# Plug-in ids from the module on the line, quoted for it; or in the quote
# the word opens.
expect process "$tapwell" --plugin "" -- 'Orvo\ Sinc\ Lowpass\ Filter' 'Orvo\ Sinc\ Highpass\ Filter'
expect process "$tapwell" --plugin '"Orvo Sinc H' -- 'Orvo Sinc Highpass Filter'
expect info "$probe" --plugin "" -- 'Ulma\ Test\ Probe' 'Ulma\ Test\ Panel'
# list: the ids of the folders on the line, or of OVM_PATH.
expect list "$folder" --plugin 'Orvo\ Sinc\ L' -- 'Orvo\ Sinc\ Lowpass\ Filter'
OVM_PATH=$folder expect list --plugin 'Orvo\ C' -- 'Orvo\ Cordwatch'
# Pins that take a value, of the plug-in named by --plugin.
expect process "$tapwell" --plugin '"Orvo Sinc Lowpass Filter"' --set "" -- 'Pitch\ kHz=' 'Taps='
expect response "$tapwell" --plugin 'Orvo\ Sinc\ Lowpass\ Filter' --set T -- 'Taps='
expect response "$probe" --plugin '"Ulma Test Probe"' --compare "" -- 'Gain=' 'Steps=' 'plugin='
expect process "$probe" --automate "" -- 'Gain=' 'Steps='
# No module on the line: no ids to offer (bash then offers files).
expect process --plugin "" --
expect info "$tapwell" "" --

if ((failures > 0)); then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "every completion as wanted"

# The texts next to the documentation's pictures (NAME.png -> NAME.txt, written
# by the programs that take them): compared with the committed ones, so that a
# text change without new pictures is seen.

# compare_shot_texts FRESH COMMITTED [GLOB [PASSING]]: every committed NAME.txt
# of a picture that matches GLOB (default *) against the fresh one; prints each
# picture whose texts differ or are missing and returns 1 if there is any.
# Pictures matching PASSING are of a passing moment (a copy's progress): whether
# one is taken and what it shows depends on the machine's speed, so they are
# not compared.
compare_shot_texts() {
    local fresh=$1 committed=$2 glob=${3:-*} passing=${4:-} png txt differ=0
    for png in "$committed"/$glob.png; do
        [ -e "$png" ] || continue
        # Taken of the real program by the main job (scripts/run.sh), which has no widget tree to read.
        [[ $(basename "$png") == main-job-user.png ]] && continue
        # shellcheck disable=SC2053 # a pattern on purpose
        [[ -n $passing && $(basename "$png") == $passing ]] && continue
        txt="${png%.png}.txt"
        if [ ! -e "$txt" ]; then
            echo "shot texts: $png has no committed $(basename "$txt")" >&2
            differ=1
        elif [ ! -e "$fresh/$(basename "$txt")" ]; then
            echo "shot texts: $png was not made afresh (no $(basename "$txt"))" >&2
            differ=1
        elif ! diff -u "$txt" "$fresh/$(basename "$txt")" >&2; then
            echo "shot texts: $png shows other texts than the committed picture: run scripts/screenshots.sh" >&2
            differ=1
        fi
    done
    return "$differ"
}

# Placeholders for what differs from run to run in a terminal transcript.
normalise_shot_text() {
    sed -E -e 's#/dev/loop[0-9]+#/dev/loopN#g' -e 's#(/tmp|/var/tmp)(/[^]/[:space:][]+)+#<temporary>#g'
}

# compare_manual_texts FRESH COMMITTED: the manuals' page texts, joined per
# manual with every run of white space made one blank, so that a page break or a
# line that a font wraps elsewhere is no difference, a changed word is.
compare_manual_texts() {
    local fresh=$1 committed=$2 name differ=0
    for name in manual manual.de; do
        if ! diff -u <(cat "$committed/$name"-*.txt 2>/dev/null | tr -s '[:space:]' '\n') \
            <(cat "$fresh/$name"-*.txt 2>/dev/null | tr -s '[:space:]' '\n') >&2; then
            echo "shot texts: $committed/$name-*.png show another text than the manual: run scripts/screenshots.sh manual" >&2
            differ=1
        fi
    done
    return "$differ"
}

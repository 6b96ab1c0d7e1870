#!/bin/sh
# `make lint`: shellcheck on the shell scripts, pyflakes on the Python, cppcheck
# on the C and C++ (its errors and warnings, and a few style checks that find
# real faults: conditions and expressions that cannot be what was meant,
# assignments that are lost). Fails on any finding.
# Usage: tools/lint.sh [JOBS [CACHE]]   (CACHE: a folder where cppcheck keeps
# what it found per file, so that a second run reads only the changed files again)
set -u
jobs=${1:-$(nproc)}
cache=${2:-}
cd "$(dirname "$0")/.." || exit 1
for tool in shellcheck pyflakes3 cppcheck; do
    command -v "$tool" >/dev/null || { echo "lint: $tool is missing (tools/install-deps.sh test installs it)"; exit 1; }
done
status=0

# Files as git knows them: tracked ones, and new ones not ignored.
files() { git ls-files --cached --others --exclude-standard "$@" | while read -r f; do [ -e "$f" ] && echo "$f"; done; }

scripts=$(files '*.sh' .ci/run)
# Warnings and errors; SC2010 (ls | grep) is left out: the scripts list
# folders whose names the tools write themselves.
# shellcheck disable=SC2086  # one word a file
shellcheck -S warning -e SC2010 $scripts || status=1
echo "lint: shellcheck $(echo "$scripts" | wc -w) scripts"

python=$(files '*.py')
# shellcheck disable=SC2086
pyflakes3 $python || status=1
echo "lint: pyflakes3 $(echo "$python" | wc -w) files"

style="duplicateExpression duplicateCondition duplicateConditionalAssign oppositeInnerCondition
identicalConditionAfterEarlyExit identicalInnerCondition redundantAssignment redundantAssignInSwitch
selfAssignment duplicateBreak duplicateBranch clarifyCalculation clarifyCondition comparisonOfBoolWithInt
badBitmaskCheck incorrectLogicOperator moduloAlwaysTrueFalse unsignedLessThanZero pointerLessThanZero"
cpp=$(files '*.cpp' '*.c')
log=$(mktemp)
cached=
if [ -n "$cache" ]; then
    mkdir -p "$cache" && cached="--cppcheck-build-dir=$cache"
fi
# shellcheck disable=SC2086
cppcheck -q -j "$jobs" $cached --language=c++ --std=c++17 --library=googletest --library=windows \
    --enable=warning,style --inline-suppr --template='{file}:{line}: {severity} {id}: {message}' \
    -I . -I music -I tests/native \
    --suppress='negativeContainerIndex:tools/artgen.cpp' \
    $cpp 2>"$log"
# Errors and warnings, and the style checks above.
found=$(awk -v style="$style" 'BEGIN { n = split(style, s); for (i = 1; i <= n; i++) keep[s[i]] = 1 }
    { id = $3; sub(/:$/, "", id) }
    $2 == "error" || $2 == "warning" || keep[id]' "$log")
rm -f "$log"
if [ -n "$found" ]; then
    echo "$found"
    status=1
fi
echo "lint: cppcheck $(echo "$cpp" | wc -w) files"
[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"

#!/usr/bin/env bash
# The version a build reports (cmake/VornVersion.cmake), for each kind of checkout: only the
# commit tagged with the project's version, unchanged, is a release; every other build names
# the release it follows and its commit.
#
#   check_version.sh <scratch folder>
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
scratch="$1"
failures=0
# The scratch folder may lie inside another checkout, which git must not find.
export GIT_CEILING_DIRECTORIES="$scratch"

version_of() {
    cmake -DSOURCE_DIR="$scratch/repo" -DPROJECT_VERSION=2.0.1 -P "$here/../../cmake/VornVersion.cmake"
}

expect() {
    local got
    got="$(version_of)"
    if [[ "$got" =~ ^$2$ ]]; then
        echo "ok: $1: $got"
    else
        echo "FAIL: $1: $got, not $2"
        failures=$((failures + 1))
    fi
}

rm -rf "$scratch"
mkdir -p "$scratch/repo"
cd "$scratch/repo"
expect "not a git checkout" '2\.0\.1\+nogit'

git init -q
git -c user.name=t -c user.email=t@t commit -q --allow-empty -m one
hash="$(git rev-parse --short=7 HEAD)"
expect "no release tag" "2\.0\.1\+g$hash"

git tag v2.0.0
expect "on the tag of an earlier release" "2\.0\.0\+0\.g$hash"

git tag v2.0.1
expect "on the release's tag" '2\.0\.1'

echo changed > file
git add file
expect "the release's tag with uncommitted changes" "2\.0\.1\+0\.g$hash\.dirty"

git -c user.name=t -c user.email=t@t commit -q -m two
expect "two commits after the release" "2\.0\.1\+1\.g$(git rev-parse --short=7 HEAD)"

[ "$failures" = 0 ]

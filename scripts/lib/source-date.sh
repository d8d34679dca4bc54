# Sourced by scripts/package and scripts/package-windows: every time either writes into a file
# is SOURCE_DATE_EPOCH, in UTC. A caller's value is kept (a build outside a git checkout, or of
# a release at a time of its own); else it is the last commit's. Needs bash.

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$(dirname "${BASH_SOURCE[0]}")" log -1 --format=%ct) ||
    { echo "outside a git checkout: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH TZ=UTC

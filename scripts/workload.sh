# Sourced by the scripts that write a bound-workload file: quorel_workload ROOT LINES... prints the
# file with the given header lines, one "hle" line per row of the cost list
# (runtime/ps2_hle_costs.txt, its comments and blank lines left out) and the closing line count.
quorel_workload() {
  local list="$1/runtime/ps2_hle_costs.txt"
  shift
  [ -f "$list" ] || { echo "$(basename "$0"): no cost list at $list" >&2; exit 1; }
  local body
  body=$(printf '%s\n' "$@"; sed -e '/^#/d' -e '/^[[:space:]]*$/d' -e 's/^/hle /' "$list")
  printf '%s\n' "$body"
  echo "end $(printf '%s\n' "$body" | wc -l)"
}

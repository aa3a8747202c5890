# Sourced by the build scripts: quorel_jobs ARGS... takes "-j N", "-jN", "--jobs N" or "--jobs=N"
# out of ARGS into $quorel_jobs (else QUOREL_JOBS, else one job per core) and leaves the other
# arguments, in their order, in the array quorel_rest. A count that is not a positive number stops
# the script.
quorel_jobs() {
  quorel_jobs=${QUOREL_JOBS:-}
  quorel_rest=()
  while [ $# -gt 0 ]; do
    case "$1" in
      -j|--jobs)
        [ $# -ge 2 ] || { echo "$(basename "$0"): $1 needs a number of jobs" >&2; exit 2; }
        quorel_jobs=$2; shift 2 ;;
      -j*) quorel_jobs=${1#-j}; shift ;;
      --jobs=*) quorel_jobs=${1#--jobs=}; shift ;;
      *) quorel_rest+=("$1"); shift ;;
    esac
  done
  if [ -z "$quorel_jobs" ]; then
    quorel_jobs=$(nproc)
  elif ! [[ "$quorel_jobs" =~ ^[1-9][0-9]{0,3}$ ]]; then
    echo "$(basename "$0"): the number of jobs must be a positive number, not '$quorel_jobs'" >&2
    exit 2
  fi
}

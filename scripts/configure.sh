# Sourced by the build scripts: configure_build SOURCE BUILD [-DNAME=VALUE ...]
# runs cmake's configure step only when BUILD is new or its cache does not
# hold every -D setting asked for (a folder that another script configured
# otherwise); an existing build re-configures itself on its own when a
# CMakeLists.txt changed, so its "-- Found ..." lines are not printed on every
# run. -G and other options are passed on when it does configure.
configure_build() {
  local src=$1 build=$2
  shift 2
  local fresh=0 arg name value
  if [ -f "$build/build.ninja" ] && [ -f "$build/CMakeCache.txt" ]; then
    for arg in "$@"; do
      case "$arg" in
        -D*=*)
          name=${arg#-D}
          value=${name#*=}
          name=${name%%=*}
          grep -qE "^${name}(:[A-Z]+)?=${value}\$" "$build/CMakeCache.txt" || fresh=1
          ;;
      esac
    done
  else
    fresh=1
  fi
  [ "$fresh" = 1 ] || return 0
  cmake -S "$src" -B "$build" "$@"
}

# Sourced by the scripts: one place for the build folder, ccache and the
# headless GL/OpenCL/audio settings that tests and the editor share.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELVO_BUILD_DIR:-$root/build}
# ccache lives outside the checkout; paths are made relative to the checkout so
# a fresh clone in another folder still hits the cache.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zelvo-ccache}
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# The compiler's own dependency list (every build here writes one) keys the
# cache instead of a second, preprocessing run of every file that misses.
export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
export OPENCV_OPENCL_DEVICE=${OPENCV_OPENCL_DEVICE:-:CPU:}
export ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null}
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
jobs=${ZELVO_JOBS:-$(nproc)}
# What the scripts' builds share: line tables are all that backtraces and the
# tests use, and they compile and link in far less time than full debug info.
cmake_options=(-G Ninja -DZELVO_DEBUG_INFO=lines)

configure_and_build() {
  cmake -S "$root" -B "$build" "${cmake_options[@]}" \
    ${ZELVO_SANITIZE:+-DZELVO_SANITIZE=$ZELVO_SANITIZE} "$@"
  cmake --build "$build" -j "$jobs"
}

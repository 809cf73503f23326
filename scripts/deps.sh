# Sourced by run.sh and test.sh: makes sure the Debian packages the build needs are present.
ZV_PACKAGES=(
  build-essential clang cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libzstd-dev nlohmann-json3-dev libre2-dev libicu-dev libstb-dev libpng-dev zlib1g-dev libsdl2-dev libsdl2-mixer-dev libsdl2-image-dev libgif-dev libsndfile1-dev libmpg123-dev libwebp-dev
  libboost-dev libxtst-dev libfreetype-dev
  fonts-pc-extra fonts-liberation2 fonts-open-sans fonts-roboto-unhinted fonts-inter fonts-noto-color-emoji
  xvfb xauth libegl1 libegl-mesa0 libgles2 libgl1-mesa-dri libvulkan1 mesa-vulkan-drivers
  libimgui-dev libpng-dev libgl1 libglx-mesa0 fonts-dejavu-core zenity xdotool lld libxdamage-dev
)

zv_ensure_deps() {
  local missing=() p installed
  # One query for all of them: a package counts when dpkg has it installed.
  installed=" $(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${ZV_PACKAGES[@]}" 2>/dev/null |
    awk '$1 == "installed" { printf "%s ", $2 }' || true) "
  for p in "${ZV_PACKAGES[@]}"; do
    [[ $installed == *" $p "* ]] || missing+=("$p")
  done
  # npm fetches the GPU library; any Node.js that brings npm will do.
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq </dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
  else
    echo "These Debian packages are missing; install them as root:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    return 1
  fi
}

# Configures (once) and builds one build folder. zv_build DIR [cmake options...]
zv_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir" --parallel "$(nproc)"
}

# As zv_build, but skips the build when no file of the sources changed since the last one that
# succeeded (a stamp in DIR, taken when that build started): ./run.sh then starts the player at once.
zv_build_if_changed() {
  local dir=$1; shift
  local stamp="$dir/.zv-built"
  if [ -f "$stamp" ] && [ -f "$dir/build.ninja" ] &&
    [ -z "$(find CMakeLists.txt cmake src -newer "$stamp" -print -quit 2>/dev/null)" ]; then
    return 0
  fi
  mkdir -p "$dir"
  : >"$dir/.zv-build-started"
  zv_build "$dir" "$@"
  mv -f "$dir/.zv-build-started" "$stamp"
}

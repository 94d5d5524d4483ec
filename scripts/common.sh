# Shared by run.sh and test.sh: installs the Debian packages the project needs
# when some are missing, then configures and builds into build/.
# Sourced, not run; the caller sets -e.

VQ_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Every Debian package the project builds with or calls at run time.
VQ_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtscript5-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  rapidjson-dev
  curl openssl libssl-dev zlib1g-dev
  qtkeychain-qt5-dev libsecret-1-0 dbus gnome-keyring
  p7zip-full iputils-ping adb fastboot dfu-util
  python3 procps
  fonts-liberation2
  xvfb xauth xdotool
)

vq_install_packages() {
  # One query for all packages: every call of dpkg-query reads dpkg's whole
  # database, and one call per package made most of the time of a run that
  # builds nothing. A package dpkg does not know is missing from the answer.
  local -A installed=()
  local pkg status
  while read -r pkg status; do
    if [ "$status" = "install ok installed" ]; then
      installed["$pkg"]=1
    fi
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${VQ_PACKAGES[@]}" 2>/dev/null || true)
  local missing=()
  for pkg in "${VQ_PACKAGES[@]}"; do
    if [ -z "${installed[$pkg]:-}" ]; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

vq_build() {
  local jobs
  jobs="$(nproc 2>/dev/null || echo 2)"
  # Configure once; later builds let Ninja re-run CMake when a CMakeLists.txt
  # changes, so the libraries' build date stays that of the configured build.
  if [ ! -f "$VQ_ROOT/build/build.ninja" ]; then
    cmake -S "$VQ_ROOT" -B "$VQ_ROOT/build" -G Ninja
  fi
  cmake --build "$VQ_ROOT/build" --parallel "$jobs"
}

# Debian 12 packages, sourced by the run and test commands.

# Building the program.
QEL_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang
  nlohmann-json3-dev libicu-dev libbrotli-dev libpng-dev libssl-dev
  libcurl4-openssl-dev libsodium-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
)

# Running it: the user interface speaks Korean, which needs a Korean font.
QEL_RUN_PACKAGES=(fonts-nanum)

# The tests need these.
QEL_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils libx11-dev libxtst-dev dbus dbus-x11 python3 python3-dbusmock
  chromium openssl iproute2 util-linux ca-certificates
)

# Prints the packages of "$@" that are not installed.
qel_missing_packages() {
  local pkg
  for pkg in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]; then
      printf '%s\n' "$pkg"
    fi
  done
}

# Installs what is missing, or, when not root, prints the exact apt-get line and stops.
qel_ensure_packages() {
  local missing
  missing=$(qel_missing_packages "$@" | tr '\n' ' ')
  missing=${missing% }
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y $missing" >&2
    exit 1
  fi
  echo "Installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
}

# Node.js and npm for the browser tests, unless a node is already on the PATH.
qel_ensure_node() {
  if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
    return 0
  fi
  qel_ensure_packages nodejs npm
}

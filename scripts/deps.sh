# shellcheck shell=bash disable=SC2034
# Debian 12 packages, sourced by the run and test commands.

# Building the program.
QEL_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang
  # The debug build links with it (cmake/QelBuildTime.cmake).
  lld
  nlohmann-json3-dev libicu-dev libbrotli-dev libpng-dev libssl-dev
  libsoup-3.0-dev glib-networking libsodium-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
)

# Running it: the user interface speaks Korean, which needs a Korean font.
QEL_RUN_PACKAGES=(fonts-nanum)

# The tests need these.
QEL_TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils libx11-dev libxtst-dev dbus dbus-x11 python3 python3-dbusmock
  chromium openssl iproute2 util-linux ca-certificates
  # The tree's formatting is checked with it.
  clang-format
  # The package and its validators.
  dpkg-dev desktop-file-utils appstream lintian
  # The GSettings colour-scheme key the desktop scenario changes.
  gsettings-desktop-schemas
  # The Wayland scenario's compositor (headless) and its screenshots.
  sway grim
)

# Says what a long step is doing.
qel_step() {
  printf '==> %s\n' "$*"
}

# Prints the packages of "$@" that are not installed, asking dpkg once.
qel_missing_packages() {
  local installed
  # Unknown names make dpkg-query fail; they are missing, and what it found is printed.
  installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null |
    awk '$1 == "ii" { print $2 }') || true
  local pkg
  for pkg in "$@"; do
    if ! grep -qxF -- "$pkg" <<<"$installed"; then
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
  export DEBIAN_FRONTEND=noninteractive
  qel_step "Updating the package lists (apt-get update)"
  qel_quietly apt-get update -q
  qel_step "Installing Debian packages: $missing"
  # shellcheck disable=SC2086
  qel_quietly apt-get install -y -q -o DPkg::Lock::Timeout=300 --no-install-recommends $missing
}

# Runs "$@" with what it prints on its standard output kept in a file (apt and dpkg print a line
# for every package); its errors reach the terminal, and when it fails so do the last lines it
# printed.
qel_quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$* failed (exit $status); its last lines:" >&2
    tail -n 40 "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}

# Configures a preset; the first time (no build folder yet) checks the compiler and
# every library, later runs only pick up changed settings.
qel_configure() {
  local preset=$1
  shift
  [ -f "build/$preset/CMakeCache.txt" ] ||
    qel_step "Configuring build/$preset (once; later runs reuse it)"
  cmake --preset "$preset" "$@" >/dev/null
}

# Node.js and npm for the browser tests, unless a node is already on the PATH.
qel_node_packages() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    printf '%s\n' nodejs npm
  fi
}

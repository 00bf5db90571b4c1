# Installs the Debian packages named in the arguments that are not installed
# yet; runs `apt-get update` once, and only when something is missing.
# Sourced by scripts/run, scripts/test and scripts/fuzz.

kivo_build_packages=(
    g++ cmake make pkg-config git rclone
    libcli11-dev libtomlplusplus-dev libsqlite3-dev libssl-dev libsodium-dev libsecret-1-dev
)

kivo_test_packages=(
    libgtest-dev g++-mingw-w64-x86-64-posix clang-tidy-14
    python3 python3-cryptography libargon2-1
    dbus dbus-bin gnome-keyring libsecret-tools
    nlohmann-json3-dev systemd rclone
)

# Only for the Windows build (scripts/build-windows, scripts/test-windows): the
# MinGW-w64 cross compilers, what builds the dependencies from Debian's source
# packages, and Wine to run the tests.
kivo_windows_packages=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev tcl
    autoconf automake libtool make perl libgtest-dev
    wine wine64
)

# Only for scripts/package and the checks of what it makes: the Debian package
# tools, the zip, and what renders the manual page.
kivo_package_packages=(
    dpkg-dev lintian zip unzip groff-base man-db
    "${kivo_windows_packages[@]}"
)

# Only for scripts/fuzz: clang with libFuzzer and the sanitizer runtimes.
kivo_fuzz_packages=(
    clang libclang-rt-14-dev
)

kivo_install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

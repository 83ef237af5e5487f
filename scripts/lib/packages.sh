# SPDX-License-Identifier: MIT
# What scripts/test and scripts/demo share: the Debian packages the project
# needs, installed when missing (as root) or named with the command that
# installs them, and the configuration of the normal build. Source it.

zq_packages=(cmake g++ make pkg-config libssl-dev openssl ca-certificates libgtest-dev libgmock-dev
             libbenchmark-dev python3 python3-aiosmtpd tzdata netbase
             dpkg-dev file                          # cpack -G DEB and its dependency scan
             lintian                                # the install test lints the packages
             # ca-certificates: --no-install-recommends leaves it out, and the
             # benchmarks trust /etc/ssl/certs/ca-certificates.crt
             libcurl4-openssl-dev curl hyperfine)   # the last three: benchmarks only

# The normal build, CMakePresets.json's "default": where scripts/test builds
# and tests, and where scripts/demo and the README find zqmail
# (build/test/bin/zqmail, the preset's binary directory). Installed under
# /usr, its library directory is Debian's (lib/x86_64-linux-gnu).
zq_build_preset=default
zq_build_dir=build/test

zq_jobs=$(nproc 2>/dev/null || echo 2)

zq_ensure_packages() {
  local missing=() package
  for package in "${zq_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
}

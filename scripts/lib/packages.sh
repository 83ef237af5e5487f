# The Debian packages the project needs, installed when missing (as root), or
# named with the command that installs them. Source it and call
# zq_ensure_packages.

zq_packages=(cmake g++ make pkg-config libssl-dev openssl libgtest-dev libgmock-dev
             libbenchmark-dev python3 python3-aiosmtpd tzdata netbase dpkg-dev file)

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

// The POSIX stand-in VBoxManage: a shell script.
#include <sys/stat.h>

#include "stand_in_vboxmanage.hpp"

namespace pelira::testing {

std::string makeStandInVBoxManage(const TempDir& dir) {
  const std::string path = dir.file("VBoxManage");
  writeFile(path, R"(#!/bin/sh
if [ "$1" = guestcontrol ]; then
  while [ $# -gt 0 ]; do
    if [ "$1" = --passwordfile ]; then printf '%s|' "$2"; stat -c '%a|' "$2"; cat "$2"; fi
    shift
  done
  exit 0
fi
line=""
for a in "$@"; do line="$line[$a]"; done
[ $# -gt 0 ] && printf '%s\n' "$line"
printf 'o1\n'; printf 'e1\n' >&2; printf 'o2\n'; printf 'e2\n' >&2
exit "$1"
)");
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace pelira::testing

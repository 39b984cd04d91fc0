#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Writes into TREE the debian/ folder a distribution's maintainer would write for this source
# (debhelper 13, "dh $@ --buildsystem=cmake"), for the tests and CI to build the package as a
# distribution does. Upstream ships no debian/: this is made in scratch copies only.
# usage: tests/debian_dir.sh TREE [VERSION]
set -euo pipefail
tree=$1
version=${2:-0}
mkdir "$tree/debian"
cat > "$tree/debian/control" <<'END'
Source: crossrun
Section: utils
Priority: optional
Maintainer: The Crossrun project <maintainers@crossrun.invalid>
Build-Depends: debhelper-compat (= 13), cmake, libgtest-dev
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: crossrun
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Description: test whether a disk path returns wrong data while other I/O runs
 Built by the project's own tests of a distribution's package build.
END
printf 'crossrun (%s-1) unstable; urgency=medium\n\n  * Test.\n\n -- The Crossrun project <maintainers@crossrun.invalid>  Thu, 24 Dec 2026 00:00:00 +0000\n' \
  "$version" > "$tree/debian/changelog"
printf '#!/usr/bin/make -f\n%%:\n\tdh $@ --buildsystem=cmake\n' > "$tree/debian/rules"
chmod 0755 "$tree/debian/rules"
mkdir "$tree/debian/source"
echo '3.0 (quilt)' > "$tree/debian/source/format"
cat > "$tree/debian/copyright" <<'END'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: crossrun

Files: *
Copyright: 2026 the Crossrun project authors
License: 0BSD
END
sed -n '/^Permission/,$p' "$(dirname "$0")/../LICENSE" | sed 's/^$/./; s/^/ /' >> "$tree/debian/copyright"

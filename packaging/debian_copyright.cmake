# cmake -DLICENSE=<LICENSE> -DMAINTAINER=<name <address>> -DOUTPUT=<copyright> -P debian_copyright.cmake
# Writes the package's copyright file in Debian's machine-readable format,
# its licence text taken from the project's LICENSE (the MIT licence, which
# Debian names Expat), so that the two cannot differ.
cmake_minimum_required(VERSION 3.25)
file(READ "${LICENSE}" licence)
# LICENSE: a title, the copyright line, then the licence's paragraphs.
if(NOT licence MATCHES "^[^\n]+\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "${LICENSE}: not a title, a copyright line and the licence")
endif()
set(holder "${CMAKE_MATCH_1}")
set(text "${CMAKE_MATCH_2}")
# Debian's format: every line indented by one space, a blank one written " .".
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
file(WRITE "${OUTPUT}"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kestimar
Upstream-Contact: ${MAINTAINER}

Files: *
Copyright: ${holder}
License: Expat
 ${text}
")
